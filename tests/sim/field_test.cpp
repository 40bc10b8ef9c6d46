#include "sim/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/records.h"

namespace kestrin {
namespace {

FieldParams turbulentField() {
    FieldParams f;
    f.velX = 3.0f;
    f.velY = -2.0f;
    f.velZ = 1.0f;
    f.turbulence = 60.0f;
    f.turbScale = 120.0f;
    f.turbSpeed = 0.3f;
    f.seed = 7;
    return f;
}

TEST(HashUnit, FixedValuesAndRange) {
    // Pure 32-bit arithmetic and one float division: the same on every platform.
    EXPECT_EQ(hashUnit(kHashBase, 1), 0.880473733f);
    EXPECT_EQ(hashUnit(kHashBase, 1), unit24(mix32(kHashBase) ^ 0x9E3779B9u));
    // The seed enters multiplied by phi with wrapping.
    EXPECT_EQ(hashUnit(5u, 3u), unit24(mix32(5u) ^ (3u * 0x9E3779B9u)));
    for (uint32_t n = 0; n < 2000; ++n) {
        const float u = hashUnit(n, 12345u);
        ASSERT_GE(u, 0.0f);
        ASSERT_LE(u, 1.0f);
    }
}

TEST(FieldSin, CloseToTheLibrarySine) {
    double worst = 0.0;
    for (float x = -4000.0f; x < 4000.0f; x += 0.0137f)
        worst = std::fmax(worst, std::fabs(fieldSin(x) - std::sin(static_cast<double>(x))));
    EXPECT_LT(worst, 4e-7);
    EXPECT_EQ(fieldSin(0.0f), 0.0f);
}

TEST(SampleFlow, WithoutTurbulenceOrSwirlIsTheUniformFlow) {
    FieldParams f = turbulentField();
    f.turbulence = 0.0f;
    const V3 flow{3.0f, -2.0f, 1.0f};
    const V3 points[] = {{0, 0, 0}, {1e4f, -3e3f, 7.0f}, {-5.5f, 0.25f, 1e5f}};
    for (V3 p : points)
        for (float t : {0.0f, 1.5f, 1000.0f}) EXPECT_EQ(sampleFlow(f, p, t), flow);
}

TEST(SampleFlow, SwirlIsARotationAboutTheVerticalAxis) {
    FieldParams f;
    f.turbulence = 0.0f;
    f.swirl = 0.5f;
    f.fieldCentre = {10.0f, 20.0f, 150.0f};
    EXPECT_EQ(sampleFlow(f, V3{10.0f, 20.0f, -40.0f}, 3.0f), (V3{0, 0, 0}));  // on the axis
    const V3 v = sampleFlow(f, V3{14.0f, 20.0f, 0.0f}, 0.0f);
    EXPECT_EQ(v, (V3{0.0f, 2.0f, 0.0f}));
    const V3 w = sampleFlow(f, V3{10.0f, 26.0f, 99.0f}, 0.0f);
    EXPECT_EQ(w, (V3{-3.0f, 0.0f, 0.0f}));
}

// The batched sample is the curl of the potential by central differences, term for term.
TEST(SampleFlow, TurbulenceIsTheCurlOfThePotential) {
    const FieldParams f = turbulentField();
    const V3 p{37.0f, -81.0f, 142.0f};
    const float t = 2.25f;
    const V3 q = p / f.turbScale;
    const float tau = t * f.turbSpeed * 6.28318530717958648f;
    const float h = 0.05f;
    auto psi = [&](int k, V3 x) { return turbulencePotential(k, x, tau, static_cast<uint32_t>(f.seed)); };
    const V3 X{h, 0, 0}, Y{0, h, 0}, Z{0, 0, h};
    const float cx = (psi(2, q + Y) - psi(2, q - Y)) - (psi(1, q + Z) - psi(1, q - Z));
    const float cy = (psi(0, q + Z) - psi(0, q - Z)) - (psi(2, q + X) - psi(2, q - X));
    const float cz = (psi(1, q + X) - psi(1, q - X)) - (psi(0, q + Y) - psi(0, q - Y));
    const V3 expect = V3{3.0f, -2.0f, 1.0f} + V3{cx, cy, cz} * (10.0f * 0.35f * f.turbulence);
    const V3 got = sampleFlow(f, p, t);
    EXPECT_NEAR(got.x, expect.x, 1e-4f);
    EXPECT_NEAR(got.y, expect.y, 1e-4f);
    EXPECT_NEAR(got.z, expect.z, 1e-4f);
    // The turbulence is of the documented order of speed, not vanishing or exploding.
    const V3 d = got - V3{3.0f, -2.0f, 1.0f};
    EXPECT_GT(length(d), 1.0f);
    EXPECT_LT(length(d), 10.0f * f.turbulence);
}

// The step samples points in blocks; the GPU one at a time. Both must agree bit for bit.
TEST(SampleFlow, BlocksMatchSingleSamplesExactly) {
    FieldParams f = turbulentField();
    f.swirl = 0.2f;
    f.fieldCentre = {5.0f, -7.0f, 100.0f};
    const FieldPhases ph = fieldPhases(static_cast<uint32_t>(f.seed));
    std::vector<V3> pts;
    for (int i = 0; i < kFlowBlock; ++i)
        pts.push_back(V3{-300.0f + 37.3f * i, 211.0f - 19.1f * i, 3.0f + 17.7f * i});
    for (int count : {1, 5, kFlowBlock}) {
        V3 out[kFlowBlock];
        sampleFlowBlock(f, ph, pts.data(), count, 7.5f, out);
        for (int i = 0; i < count; ++i) {
            const V3 one = sampleFlow(f, ph, pts[static_cast<size_t>(i)], 7.5f);
            EXPECT_EQ(out[i], one) << "lane " << i << " of " << count;
        }
    }
}

TEST(SampleFlow, TurbulenceIsDivergenceFree) {
    FieldParams f = turbulentField();
    f.velX = f.velY = f.velZ = 0.0f;
    const float e = 1.0f;  // units; features are about 120 units
    double worstDiv = 0.0, meanGrad = 0.0;
    int samples = 0;
    for (int s = 0; s < 20; ++s) {
        const V3 p{-200.0f + 21.0f * s, 150.0f - 13.0f * s, 40.0f + 9.0f * s};
        auto dv = [&](V3 axis) { return (sampleFlow(f, p + axis * e, 1.0f) - sampleFlow(f, p - axis * e, 1.0f)) / (2 * e); };
        const V3 gx = dv({1, 0, 0}), gy = dv({0, 1, 0}), gz = dv({0, 0, 1});
        const double div = gx.x + gy.y + gz.z;
        worstDiv = std::fmax(worstDiv, std::fabs(div));
        meanGrad += (std::fabs(gx.x) + std::fabs(gy.y) + std::fabs(gz.z)) / 3.0;
        ++samples;
    }
    meanGrad /= samples;
    // The single derivatives are of order 1/s; their sum cancels to a small fraction of them.
    EXPECT_GT(meanGrad, 0.05);
    EXPECT_LT(worstDiv, 0.02 * meanGrad) << worstDiv << " " << meanGrad;
}

TEST(SampleFlow, TimeScaleAndSeedRules) {
    FieldParams f = turbulentField();
    const V3 p{12.0f, 34.0f, 56.0f};
    // No turbSpeed: frozen in time.
    f.turbSpeed = 0.0f;
    EXPECT_EQ(sampleFlow(f, p, 0.0f), sampleFlow(f, p, 123.0f));
    f.turbSpeed = 0.3f;
    EXPECT_FALSE(sampleFlow(f, p, 0.0f) == sampleFlow(f, p, 1.0f));
    // turbScale of 0 or less counts as 0.001.
    FieldParams tiny = f;
    tiny.turbScale = 0.001f;
    for (float bad : {0.0f, -5.0f}) {
        f.turbScale = bad;
        EXPECT_EQ(sampleFlow(f, p, 2.0f), sampleFlow(tiny, p, 2.0f));
    }
    // A different seed is a different turbulence; precomputed phases give the same sample.
    FieldParams g = turbulentField();
    FieldParams h = g;
    h.seed = 8;
    EXPECT_FALSE(sampleFlow(g, p, 1.0f) == sampleFlow(h, p, 1.0f));
    EXPECT_EQ(sampleFlow(g, fieldPhases(7u), p, 1.0f), sampleFlow(g, p, 1.0f));
}

}  // namespace
}  // namespace kestrin
