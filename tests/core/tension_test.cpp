#include "core/tension.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/catenary.h"

namespace kestrin {
namespace {

// The textbook level span: sag d over span S fixes a by d = a (cosh(S / 2a) - 1), solved
// here by plain bisection, independently of the product's fit.
double textbookA(double S, double d) {
    double lo = 1e-3 * S, hi = 1e6 * S;
    for (int i = 0; i < 200; ++i) {
        const double mid = std::sqrt(lo * hi);
        (mid * (std::cosh(S / (2.0 * mid)) - 1.0) > d ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}

TEST(SpanTension, LevelSpanMatchesTheTextbookCatenary) {
    struct Case {
        float span;           // metres
        float sagPercent;
        float unitsPerMetre;  // 1 metres, 100 centimetres
        float w;              // N per metre
    };
    const Case cases[] = {{100, 5, 1, 2.0f}, {100, 5, 100, 2.0f}, {40, 1, 1, 0.3f}, {250, 20, 100, 11.0f},
                          {12, 0.5f, 1000, 0.05f}};
    for (const Case& c : cases) {
        const float u = c.unitsPerMetre;
        const V3 a{3 * u, -7 * u, 10 * u}, b{a.x + 0.6f * c.span * u, a.y + 0.8f * c.span * u, a.z};
        const SpanTension t = spanTension(a, b, {0, c.sagPercent, 1.02f}, c.w, u);
        const double sag = c.span * c.sagPercent / 100.0;
        const double A = textbookA(c.span, sag);
        SCOPED_TRACE(testing::Message() << c.span << " m at " << c.sagPercent << " %, " << u << " units/m");
        EXPECT_NEAR(t.horizontal, c.w * A, 1e-3 * c.w * A);
        EXPECT_NEAR(t.startTension, c.w * (A + sag), 1e-3 * c.w * (A + sag));
        EXPECT_NEAR(t.endTension, c.w * (A + sag), 1e-3 * c.w * (A + sag));
        EXPECT_FALSE(t.taut);
    }
}

TEST(SpanTension, PullsCarryTheWholeWeightAndTheHigherEndPullsHarder) {
    // Along the curve T = w (a + height above the lowest point), so the ends differ by w dz;
    // the anchors share the arc's weight and their horizontal pulls cancel.
    const float w = 4.0f, u = 100.0f;
    const V3 a{0, 0, 0}, b{3000, 4000, 1500};  // 50 m across, 15 m up
    const SagSpec sag{0, 6.0f, 1.02f};
    const SpanTension t = spanTension(a, b, sag, w, u);
    Polyline pts;
    const double arc = sampleSpan(a, b, sag, 8, pts) / u;
    EXPECT_NEAR(t.endTension - t.startTension, w * 15.0, 1e-3 * w * 15.0);
    EXPECT_NEAR(t.startPull.z + t.endPull.z, -w * arc, 1e-4 * w * arc);
    EXPECT_NEAR(t.startPull.x + t.endPull.x, 0.0, 1e-3);
    EXPECT_NEAR(t.startPull.y + t.endPull.y, 0.0, 1e-3);
    EXPECT_NEAR(length(t.startPull), t.startTension, 1e-4 * t.startTension);
    EXPECT_NEAR(length(t.endPull), t.endTension, 1e-4 * t.endTension);
    // The start pull points toward the end, horizontally.
    EXPECT_NEAR(t.startPull.x / t.horizontal, 0.6, 1e-5);
    EXPECT_NEAR(t.startPull.y / t.horizontal, 0.8, 1e-5);
}

TEST(SpanTension, StraightVerticalAndEmptySpans) {
    const float w = 2.0f;
    // No sag, no slack: figured as the least sag any span has, and said so.
    for (const SagSpec& straight : {SagSpec{0, 0.0f, 1.02f}, SagSpec{1, 5.0f, 1.0f}}) {
        const SpanTension t = spanTension({0, 0, 0}, {100, 0, 0}, straight, w, 1.0f);
        const SpanTension least = spanTension({0, 0, 0}, {100, 0, 0}, {0, 0.2f, 1.02f}, w, 1.0f);
        EXPECT_TRUE(t.taut);
        EXPECT_FLOAT_EQ(t.horizontal, least.horizontal);
        EXPECT_NEAR(t.horizontal, w * 100.0 * 100.0 / (8.0 * 0.2), 0.01 * t.horizontal);
    }
    // Hanging straight down: the higher anchor carries it all, whichever end it is.
    for (bool startHigh : {true, false}) {
        const V3 hi{5, 5, 30}, lo{5, 5, 10};
        const SpanTension t = spanTension(startHigh ? hi : lo, startHigh ? lo : hi, {0, 5.0f, 1.02f}, w, 1.0f);
        EXPECT_FLOAT_EQ(t.horizontal, 0.0f);
        EXPECT_FLOAT_EQ(startHigh ? t.startTension : t.endTension, w * 20.0f);
        EXPECT_FLOAT_EQ(startHigh ? t.endTension : t.startTension, 0.0f);
        EXPECT_FLOAT_EQ((startHigh ? t.startPull : t.endPull).z, -w * 20.0f);
    }
    const SpanTension none = spanTension({1, 2, 3}, {1, 2, 3}, {0, 5.0f, 1.02f}, w, 1.0f);
    EXPECT_EQ(none.horizontal, 0.0f);
    EXPECT_EQ(none.startTension + none.endTension, 0.0f);
    const SpanTension badUnits = spanTension({0, 0, 0}, {100, 0, 0}, {0, 5.0f, 1.02f}, w, 0.0f);
    EXPECT_EQ(badUnits.horizontal, 0.0f);
}

}  // namespace
}  // namespace kestrin
