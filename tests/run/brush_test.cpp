#include "run/brush.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(BrushSpacing, TenthOfAClipSpacingOrThreeDiameters) {
    struct Case {
        float clipSpacing, wireRadius, want;
    } cases[] = {
        {40.0f, 0.35f, 4.0f},   // the defaults: 0.1 x 40 > 6 x 0.35
        {10.0f, 0.35f, 2.1f},   // thick wires on close clips
        {0.1f, 0.001f, 0.01f},  // the smallest sizes the rollout allows
    };
    for (const Case& k : cases) EXPECT_FLOAT_EQ(brushSpacing(k.clipSpacing, k.wireRadius), k.want);
}

TEST(BrushTakes, DropsHitsCloserThanTheSpacingToTheLastPoint) {
    std::vector<V3> painted;
    EXPECT_TRUE(brushTakes(painted, {5, 5, 5}, 4.0f));  // the first hit always counts
    painted = {{0, 0, 0}, {10, 0, 0}};
    struct Case {
        V3 p;
        bool want;
    } cases[] = {
        {{13.9f, 0, 0}, false},
        {{14, 0, 0}, true},    // exactly the spacing away
        {{10, 0, 4.5f}, true},
        {{0, 0, 0}, true},     // near an earlier point but far from the last one
    };
    for (const Case& k : cases) EXPECT_EQ(brushTakes(painted, k.p, 4.0f), k.want) << k.p.x << " " << k.p.z;
}

}  // namespace
}  // namespace kestrin
