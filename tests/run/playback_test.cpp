#include "run/playback.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin {
namespace {

// Points 0..n-1 along x, one apart.
Polyline alongX(int n, float y = 0.0f) {
    Polyline p;
    for (int j = 0; j < n; ++j) p.push_back({static_cast<float>(j), y, 0.0f});
    return p;
}

TEST(ClipHoldPins, EachClipHoldsItsNearestPointAndTheTwoBeside) {
    struct Case {
        std::vector<V3> clips;
        std::vector<int32_t> indices;
        std::vector<int32_t> pins;
    };
    const Case cases[] = {
        {{{5, 0.3f, 0}, {20, -0.2f, 0}}, {5, 20}, {4, 5, 6, 19, 20, 21}},
        {{{-3, 0, 0}}, {0}, {0, 1}},                                     // at the very first point
        {{{40, 0, 0}, {29.9f, 0, 0}}, {30, 30}, {29, 30}},               // past the end, twice
        {{{7.5f, 0, 0}, {8, 0, 0}}, {7, 8}, {6, 7, 8, 9}},               // the first of equally near
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> indices{99};
        std::vector<V3> rest;
        EXPECT_EQ(clipHoldPins(alongX(31), c.clips, indices, rest), c.pins);
        EXPECT_EQ(indices, c.indices);
        ASSERT_EQ(rest.size(), c.indices.size());
        for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i].x, static_cast<float>(c.indices[i]));
    }
}

TEST(PlayedBackBundle, WiresComeFromTheResultAndClipsRideWithTheirPoints) {
    // The bundle now has one wire; the result was made with two of four points, the second
    // snapped after its first segment at frame 11. Stored frame c lifts every point by c.
    RunBundle b;
    b.wires = {alongX(4)};
    b.wireColour = {2};
    b.wireRadius = {9.0f};
    b.clipPositions = {{1, 0, 0}, {3, 0, 0}, {2, 0, 0}};
    b.clipTangents = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    FollowResult r;
    r.startFrame = 10;
    r.frameCount = 3;
    r.wireCount = 2;
    r.pointsPerWire = 4;
    for (int c = 0; c < 3; ++c) {
        std::vector<V3> f;
        for (int i = 0; i < 2; ++i)
            for (const V3 p : alongX(4, static_cast<float>(i))) f.push_back(p + V3{0, 0, static_cast<float>(c)});
        r.frames.push_back(f);
    }
    r.radii = {0.5f, 0.25f};
    r.tears = {{11, 1, 0, {}, 0.1f}};
    // Clip 1 names a point beyond the wire and stays; clip 2 has no clip point.
    const std::vector<int32_t> index{1, 7};
    const std::vector<V3> rest{{1, 0, 0}, {3, 0, 0}};

    const RunBundle p = playedBackBundle(b, r, 12, index, rest);
    ASSERT_EQ(p.wires.size(), 2u);  // wire 0 whole, wire 1 after its snap (3 points)
    EXPECT_EQ(p.wires[1].size(), 3u);
    EXPECT_EQ(p.wireRadius, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(p.wireColour, (std::vector<int32_t>{2, 0}));
    EXPECT_TRUE(p.clipPositions[0] == (V3{1, 0, 2}));
    EXPECT_TRUE(p.clipPositions[1] == (V3{3, 0, 0}));
    EXPECT_TRUE(p.clipPositions[2] == (V3{2, 0, 0}));
    EXPECT_TRUE(p.clipTangents == b.clipTangents);

    // Before the stored range: the first frame, the snap not yet happened.
    const RunBundle early = playedBackBundle(b, r, 0, index, rest);
    ASSERT_EQ(early.wires.size(), 2u);
    EXPECT_EQ(early.wires[1].size(), 4u);
    EXPECT_TRUE(early.clipPositions[0] == (V3{1, 0, 0}));
}

}  // namespace
}  // namespace kestrin
