/*
 * Checks the fitting of a hanging cable between two anchors and the sampling of that curve into a
 * polyline. The first tests fit a curve in span coordinates, with the start anchor at (0, 0) and
 * the end at (span, rise), and put the fit back into the curve equation. The later ones sample
 * between 3D anchors and compare points, spacing and returned length. Spans that cannot sag are
 * refused by the fit but still sampled, as straight lines.
 */
#include "core/catenary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin {
namespace {

// The first field picks the mode: 0 reads the percentage, 1 the length factor. The field not in
// use holds a value that would sag by itself, so the straight cases also show that it is ignored.
SagSpec percent(float p) { return {0, p, 1.02f}; }
SagSpec lengthFactor(float f) { return {1, 5.0f, f}; }

// Curve height at x of a fit.
double curveY(const CatenaryFit& f, double x) {
    return f.a * std::cosh((x - f.vertexX) / f.a) + f.offset;
}

TEST(SolveCatenary, LevelSpanWithFivePercentSag) {
    CatenaryFit fit;
    ASSERT_TRUE(solveCatenary(100.0, 0.0, percent(5.0f), fit));
    EXPECT_NEAR(fit.vertexX, 50.0, 1e-9);
    // Solves a * (cosh(50 / a) - 1) = 5, the drop from an anchor to the lowest point.
    EXPECT_NEAR(fit.a, 250.83, 0.01);
    EXPECT_DOUBLE_EQ(fit.span, 100.0);
    EXPECT_DOUBLE_EQ(fit.rise, 0.0);
    EXPECT_NEAR(curveY(fit, 0.0), 0.0, 1e-9);
    EXPECT_NEAR(curveY(fit, 100.0), 0.0, 1e-9);
    EXPECT_NEAR(curveY(fit, 50.0), -5.0, 1e-9);
}

TEST(SolveCatenary, SlopedSpanMeasuresSagOfTheChordWhereParallel) {
    CatenaryFit fit;
    ASSERT_TRUE(solveCatenary(100.0, 50.0, percent(5.0f), fit));
    const double chord = std::sqrt(100.0 * 100.0 + 50.0 * 50.0);
    // The slope of the curve is sinh((x - vertexX) / a), so it equals the chord's slope of 0.5
    // where the argument is asinh(0.5).
    const double xs = fit.vertexX + fit.a * std::asinh(50.0 / 100.0);
    EXPECT_NEAR(xs, 50.7, 0.05);
    EXPECT_NEAR(xs * 0.5 - curveY(fit, xs), 0.05 * chord, 1e-9);
    EXPECT_NEAR(0.05 * chord, 5.59, 0.005);
    // The lowest point falls before the start anchor, so this span climbs all the way.
    EXPECT_NEAR(fit.vertexX, -69.8, 0.1);
    EXPECT_NEAR(curveY(fit, 0.0), 0.0, 1e-9);
    EXPECT_NEAR(curveY(fit, 100.0), 50.0, 1e-9);
}

TEST(SolveCatenary, StraightWhenThereIsNoSagOrSlack) {
    struct Case {
        double H, dz;
        SagSpec sag;
    };
    // Covers zero and negative sag, cable no longer than the chord, no horizontal distance, and
    // NaN.
    const Case cases[] = {
        {100, 0, percent(0.0f)},       {100, 0, percent(-3.0f)},     {100, 20, lengthFactor(1.0f)},
        {100, 0, lengthFactor(0.5f)},  {0, 50, percent(5.0f)},       {100, 0, percent(NAN)},
    };
    for (const Case& c : cases) {
        CatenaryFit fit;
        EXPECT_FALSE(solveCatenary(c.H, c.dz, c.sag, fit)) << c.H << " " << c.dz;
    }
}

TEST(SampleSpan, LevelSpanPointsHangAtEqualArcLength) {
    Polyline out{{9, 9, 9}};  // replaced, not appended to
    const V3 a{10, 20, 30};
    const V3 b{110, 20, 30};
    const float len = sampleSpan(a, b, percent(5.0f), 24, out);
    ASSERT_EQ(out.size(), 25u);
    // Arc length is 2 * a * sinh(50 / a) with a = 250.83.
    EXPECT_NEAR(len, 100.66f, 0.005f);
    EXPECT_EQ(out.front(), a);
    EXPECT_EQ(out.back(), b);
    EXPECT_NEAR(out[12].x, 60.0f, 1e-4f);
    EXPECT_NEAR(out[12].z, 25.0f, 1e-4f);
    float drawn = 0.0f;
    for (size_t i = 1; i < out.size(); ++i) {
        const float seg = length(out[i] - out[i - 1]);
        EXPECT_NEAR(seg, len / 24.0f, 1e-3f) << i;
        EXPECT_NEAR(out[i].z - 30.0f, out[24 - i].z - 30.0f, 1e-4f) << "symmetric " << i;
        EXPECT_FLOAT_EQ(out[i].y, 20.0f);
        drawn += seg;
    }
    EXPECT_NEAR(drawn, len, 5e-3f);  // chords run a touch inside the arc
}

TEST(SampleSpan, SlopedDiagonalSpanRisesFromTheLowerAnchorInItsVerticalPlane) {
    // 100 horizontally along (0.6, 0.8), the end 50 higher.
    const V3 a{0, 0, 0};
    const V3 b{60, 80, 50};
    Polyline out;
    const float len = sampleSpan(a, b, percent(5.0f), 32, out);
    ASSERT_EQ(out.size(), 33u);
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_GT(out[i].z, out[i - 1].z) << i;
        // Zero when the point's horizontal offset is parallel to (0.6, 0.8).
        EXPECT_NEAR(out[i].x * 0.8f - out[i].y * 0.6f, 0.0f, 1e-4f) << i;
        EXPECT_NEAR(length(out[i] - out[i - 1]), len / 32.0f, 1e-3f) << i;
    }
    EXPECT_GT(len, length(b - a));
}

TEST(SampleSpan, LengthModeReturnsTheRequestedLength) {
    Polyline out;
    const float len = sampleSpan({0, 0, 0}, {100, 0, 0}, lengthFactor(1.02f), 24, out);
    EXPECT_NEAR(len, 102.0f, 1e-3f);
    EXPECT_NEAR(polylineLength(out), 102.0f, 0.01f);
    // Two percent of slack hangs about 8.7 deep, well below what 5 percent sag would give.
    EXPECT_LT(out[12].z, -5.0f);
}

TEST(SampleSpan, StraightSpansAreEvenlyInterpolated) {
    struct Case {
        const char* what;
        V3 a, b;
        SagSpec sag;
    };
    const Case cases[] = {
        {"no sag", {0, 0, 0}, {30, 40, 0}, percent(0.0f)},
        {"no slack", {0, 0, 0}, {30, 40, 10}, lengthFactor(1.0f)},
        {"vertical", {5, 5, 0}, {5, 5, 80}, percent(20.0f)},
        {"all but vertical", {5, 5, 0}, {5.0001f, 5, 100}, percent(20.0f)},
    };
    for (const Case& c : cases) {
        Polyline out;
        const float len = sampleSpan(c.a, c.b, c.sag, 4, out);
        ASSERT_EQ(out.size(), 5u) << c.what;
        EXPECT_NEAR(len, length(c.b - c.a), 1e-4f) << c.what;
        EXPECT_EQ(out.front(), c.a) << c.what;
        EXPECT_EQ(out.back(), c.b) << c.what;
        const V3 mid = c.a + (c.b - c.a) * 0.5f;
        EXPECT_NEAR(length(out[2] - mid), 0.0f, 1e-4f) << c.what;
    }
}

TEST(SampleSpan, CoincidentAnchorsAndTooFewSegments) {
    Polyline out;
    const V3 p{1, 2, 3};
    EXPECT_NEAR(sampleSpan(p, p, percent(5.0f), 6, out), 0.0f, 1e-6f);
    ASSERT_EQ(out.size(), 7u);
    for (const V3& q : out) EXPECT_EQ(q, p);

    for (int32_t segments : {0, 1, -5}) {
        const V3 a{0, 0, 10};
        const V3 b{100, 0, 10};
        // Counts below two leave just the anchors, 100 apart, so the length must come from the
        // curve and not from the points.
        const float len = sampleSpan(a, b, percent(5.0f), segments, out);
        ASSERT_EQ(out.size(), 2u) << segments;
        EXPECT_EQ(out[0], a);
        EXPECT_EQ(out[1], b);
        EXPECT_NEAR(len, 100.66f, 0.005f) << "still the arc length";
    }
}

}  // namespace
}  // namespace kestrin
