/*
 * Checks how swaySpan moves the points of a span in place. The tests build a straight polyline
 * with levelSpan and settings with windy, sway a copy, and compare it with the untouched line,
 * with another frame, or with expectedOffset, which works the waves out again in double precision.
 * Comparisons are exact where a result must repeat or stay put, and use a tolerance only against
 * the formulas.
 */
#include "core/sway.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace kestrin {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Gives n + 1 evenly spaced points, both ends included. n must be above 0, since it is the
// divisor.
Polyline levelSpan(V3 a, V3 b, int n) {
    Polyline p;
    for (int i = 0; i <= n; ++i) p.push_back(a + (b - a) * (static_cast<float>(i) / static_cast<float>(n)));
    return p;
}

CableSettings windy(float frame, int32_t seed = 1) {
    CableSettings s;
    s.windOn = true;
    s.windAmp = 10.0f;
    s.windPeriod = 60.0f;
    s.windSeed = seed;
    s.evalFrame = frame;
    return s;
}

// Sizes are compared first, so memcmp never reads past the shorter list. Bytes are stricter than
// ==: 0.0f and -0.0f differ here.
bool bitIdentical(const Polyline& a, const Polyline& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(V3)) == 0;
}

// The sway offset of point m of n, written out from the wave formulas.
V3 expectedOffset(int32_t k, int32_t wire, const CableSettings& s, V3 side, int m, int n) {
    // Unsigned arithmetic wraps, so even span number 2147483647 multiplies without undefined
    // overflow.
    const uint32_t b = static_cast<uint32_t>(k) * 0x9E3779B9u - static_cast<uint32_t>(s.windSeed) * 0x099CB655u;
    const double w = 2.0 * kPi / s.windPeriod;
    const double t = s.evalFrame;
    const double p1 = 2.0 * kPi * unit24(b ^ 0xA2DF37C9u) + 0.35 * wire;
    const double p2 = 2.0 * kPi * unit24(b ^ 0x8089068Au);
    const double p3 = 2.0 * kPi * unit24(b ^ 0x2806E11Fu);
    const double u = static_cast<double>(m) / n;
    // Both shapes are zero at the ends. Halfway, u = 0.5 gives a = 1 and c = 0, leaving just the
    // slow wave and the bob.
    const double a = std::sin(kPi * u);
    const double c = std::sin(2.0 * kPi * u);
    const double X = (0.25 * c * std::sin(2 * w * t + p3) + a * std::sin(w * t + p1)) * s.windAmp;
    const double up = 0.2 * s.windAmp * a * std::sin(2 * w * t + p2);
    return side * static_cast<float>(X) + V3{0, 0, static_cast<float>(up)};
}

TEST(SwaySpan, MovesInnerPointsByTheWaves) {
    struct Case {
        V3 a, b;
        V3 side;
        int32_t k, wire, seed;
        float frame;
    };
    // Unless the span is vertical, side is the horizontal direction square to it: a run of (-30,
    // 40) gives (-40, -30) / 50 = (-0.8, -0.6).
    const Case cases[] = {
        {{0, 0, 0}, {100, 0, 0}, {0, 1, 0}, 0, 0, 1, 7.25f},
        {{0, 0, 0}, {0, 50, 20}, {-1, 0, 0}, 3, 2, 42, 33.0f},
        {{0, 0, 0}, {0, 0, 80}, {1, 0, 0}, 1, 0, 7, 12.5f},  // vertical: sways along x
        {{5, 5, 0}, {-25, 45, 0}, {-0.8f, -0.6f, 0}, 2147483647, 5, 99999, 59.0f},
    };
    for (const Case& c : cases) {
        const Polyline before = levelSpan(c.a, c.b, 8);
        Polyline p = before;
        const CableSettings s = windy(c.frame, c.seed);
        swaySpan(p, c.a, c.b, c.k, c.wire, s);
        EXPECT_EQ(p.front(), before.front());
        EXPECT_EQ(p.back(), before.back());
        for (int m = 1; m < 8; ++m) {
            const V3 moved = p[static_cast<size_t>(m)] - before[static_cast<size_t>(m)];
            const V3 want = expectedOffset(c.k, c.wire, s, c.side, m, 8);
            EXPECT_NEAR(length(moved - want), 0.0f, 2e-4f) << "span " << c.k << " point " << m;
        }
    }
}

TEST(SwaySpan, LoopsExactlyEveryPeriod) {
    const V3 a{0, 0, 10};
    const V3 b{120, 30, 10};
    const Polyline base = levelSpan(a, b, 24);
    auto at = [&](float frame) {
        Polyline p = base;
        swaySpan(p, a, b, 4, 1, windy(frame, 9));
        return p;
    };
    const float period = 60.0f;
    // Adding 60 to each of these floats is exact, so a mismatch can't come from rounding in t +
    // period.
    for (float t : {0.0f, 7.25f, 59.5f, 100000.5f, 2.5e6f, -10.0f}) {
        EXPECT_TRUE(bitIdentical(at(t), at(t + period))) << t;
        EXPECT_FALSE(bitIdentical(at(t), base)) << t;
    }
    // A late frame shows exactly what the first loop showed.
    EXPECT_TRUE(bitIdentical(at(100000.5f), at(40.5f)));
    // A negative frame wraps upward into the loop: -10 + 60 = 50.
    EXPECT_TRUE(bitIdentical(at(-10.0f), at(50.0f)));
}

TEST(SwaySpan, PhasesDependOnSpanWireAndSeed) {
    const V3 a{0, 0, 0};
    const V3 b{100, 0, 0};
    const Polyline base = levelSpan(a, b, 10);
    auto mid = [&](int32_t k, int32_t wire, int32_t seed) {
        Polyline p = base;
        swaySpan(p, a, b, k, wire, windy(13.0f, seed));
        // Point 5 of 10 is the middle. With the span along x, y shows the sideways move and z the
        // bob.
        return p[5];
    };
    const V3 ref = mid(0, 0, 1);
    EXPECT_NE(ref, mid(1, 0, 1));
    EXPECT_NE(ref, mid(0, 0, 2));
    // Another wire of the same span shifts only the slow sideways wave: the bob is the same.
    const V3 other = mid(0, 3, 1);
    EXPECT_NE(ref.y, other.y);
    EXPECT_EQ(ref.z, other.z);
}

TEST(SwaySpan, ShortSpansAndZeroAmountStayPut) {
    const V3 a{0, 0, 0};
    const V3 b{100, 0, 0};
    Polyline two{a, b};
    swaySpan(two, a, b, 0, 0, windy(10.0f));
    EXPECT_EQ(two[0], a);
    EXPECT_EQ(two[1], b);

    Polyline p = levelSpan(a, b, 6);
    const Polyline before = p;
    CableSettings s = windy(10.0f);
    s.windAmp = 0.0f;
    swaySpan(p, a, b, 0, 0, s);
    EXPECT_TRUE(bitIdentical(p, before));
}

}  // namespace
}  // namespace kestrin
