// ctest: threaded
#include "net/net_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/sweep.h"
#include "net/spans.h"

namespace kestrin {
namespace {

NetSpan span(V3 a, V3 b, uint8_t mat = 0, float radius = 1.0f, float sag = 5.0f) {
    NetSpan s;
    s.a = a;
    s.b = b;
    s.sagPercent = sag;
    s.radius = radius;
    s.matID = mat;
    s.id = 100;
    return s;
}

// A closed square tray of 5 points, 200 units a side, at height 50.
NetTray squareTray() {
    NetTray t;
    t.points = {{0, 0, 50}, {200, 0, 50}, {200, 200, 50}, {0, 200, 50}, {0, 0, 50}};
    return t;
}

double signedVolume(const CableMesh& m, size_t firstFace, size_t endFace) {
    double v = 0.0;
    for (size_t f = firstFace; f < endFace; ++f) {
        const V3 a = m.verts[m.faces[f].a], b = m.verts[m.faces[f].b], c = m.verts[m.faces[f].c];
        v += dot(a, cross(b, c));
    }
    return v / 6.0;
}

TEST(TrayChannel, SquareTrayFaceCountsAndCables) {
    CableMesh m;
    const NetTray t = squareTray();
    appendTrayChannel(t, m);
    EXPECT_EQ(m.faceCount(), 76u);  // 4 segments x 16 + 12 for the two ends
    for (size_t f = 0; f < m.faceCount(); ++f) {
        EXPECT_EQ(m.faceMatIDs[f], t.trayMatID);
        EXPECT_EQ(m.faceSmoothing[f], 0u);
    }
    EXPECT_EQ(m.verts.size(), 40u);
    EXPECT_FALSE(m.uvVerts.empty());

    CableMesh cables;
    NetEvalSettings s;
    appendTrayCables(t, s, cables);
    // 4 cables of 5 points, 6 sides, capped: 2 x 6 x 4 + 12 faces each.
    EXPECT_EQ(cables.faceCount(), 4u * 60u);
    for (int32_t id : cables.faceMatIDs) EXPECT_EQ(id, t.cableMatID);
}

TEST(TrayChannel, ClosedSolidWoundOutwardsWithFlatEnds) {
    NetTray t;
    t.points = {{0, 0, 0}, {100, 0, 0}};
    t.width = 30;
    t.height = 8;
    t.thickness = 2;
    CableMesh m;
    appendTrayChannel(t, m);
    ASSERT_EQ(m.faceCount(), 28u);
    // Outward faces enclose the U section times the length (a positive volume).
    const double section = 30.0 * 8.0 - (30.0 - 4.0) * (8.0 - 2.0);
    EXPECT_NEAR(signedVolume(m, 0, m.faceCount()), section * 100.0, 1e-2);
    // Each end is covered once by the U's quads: every cap face points the same way along the
    // tray (no face folded back over the open channel), and they add up to the section.
    for (int end = 0; end < 2; ++end) {
        double area = 0.0;
        for (size_t f = 0; f < m.faceCount(); ++f) {
            const V3 a = m.verts[m.faces[f].a], b = m.verts[m.faces[f].b], c = m.verts[m.faces[f].c];
            const bool atEnd = end == 0 ? (a.x == 0 && b.x == 0 && c.x == 0) : (a.x == 100 && b.x == 100 && c.x == 100);
            if (!atEnd) continue;
            const V3 n = cross(b - a, c - a);
            EXPECT_GT(end == 0 ? -n.x : n.x, 0.0f) << "face " << f;
            area += 0.5 * std::abs(n.x);
        }
        EXPECT_NEAR(area, section, 1e-3) << end;
    }
}

TEST(TrayChannel, FewerThanTwoPointsMakeNoChannel) {
    NetTray t;
    t.points = {{0, 0, 0}};
    CableMesh m;
    appendTrayChannel(t, m);
    EXPECT_EQ(m.faceCount(), 0u);
}

TEST(TrayCables, SideBySideOddOnesOnTop) {
    NetTray t;
    t.points = {{0, 0, 10}, {100, 0, 10}};
    t.cableCount = 3;
    NetEvalSettings s;
    s.sides = 3;
    CableMesh m;
    appendTrayCables(t, s, m);
    // Three cables: y offsets -f, 0, +f with f = (30 - 0.8 - 1.6) / 2; z 10 + 0.4 + 0.8 or + 2.4.
    ASSERT_EQ(m.verts.size(), 3u * (2u * 3u + 2u));
    const float half = (30.0f - 0.8f - 1.6f) / 2.0f;
    const float cy[3] = {-half, 0.0f, half};
    const float cz[3] = {11.2f, 12.8f, 11.2f};
    for (int i = 0; i < 3; ++i) {
        V3 centre{};
        for (int k = 0; k < 3; ++k) centre += m.verts[static_cast<size_t>(i * 8 + k)];  // first ring
        centre = centre / 3.0f;
        EXPECT_NEAR(centre.y, cy[i], 1e-4f) << i;
        EXPECT_NEAR(centre.z, cz[i], 1e-4f) << i;
    }
    t.cableCount = 200;  // at most 64 are built
    CableMesh many;
    appendTrayCables(t, s, many);
    EXPECT_EQ(many.verts.size(), 64u * 8u);
}

TEST(BuildNetMesh, EverySpanSweptWithItsMaterial) {
    const std::vector<NetSpan> spans = {span({0, 0, 500}, {1000, 0, 500}, 0), span({0, 0, 500}, {0, 800, 400}, 3)};
    NetEvalSettings s;
    s.segments = 10;
    s.sides = 5;
    CableMesh m;
    m.verts.resize(7);  // cleared first
    buildNetMesh(spans, {}, s, {}, m);
    // Per span 11 rings of 5 and two cap centres; 2 x 5 x 10 side faces and 10 cap faces.
    EXPECT_EQ(m.verts.size(), 2u * 57u);
    EXPECT_EQ(m.faceCount(), 2u * 110u);
    EXPECT_EQ(std::count(m.faceMatIDs.begin(), m.faceMatIDs.end(), 3), 110);
    EXPECT_FALSE(m.uvVerts.empty());

    // The radius scale multiplies, down to at least 1e-4; segments are held to 1 ... 256.
    s.radiusScale = 0.0f;
    s.segments = 1000;
    buildNetMesh({spans[0]}, {}, s, {}, m);
    EXPECT_EQ(m.verts.size(), 257u * 5u + 2u);
    EXPECT_NEAR(length(m.verts[0] - spans[0].a), 1e-4f, 1e-5f);
}

TEST(BuildNetMesh, EmptyNetworkHasOnlyAMappingVertex) {
    CableMesh m;
    buildNetMesh({}, {}, NetEvalSettings{}, {}, m);
    EXPECT_EQ(m.faceCount(), 0u);
    EXPECT_TRUE(m.verts.empty());
    EXPECT_EQ(m.uvVerts.size(), 1u);
}

TEST(BuildNetMesh, TraysAfterSpans) {
    NetEvalSettings s;
    CableMesh m;
    buildNetMesh({span({0, 0, 500}, {1000, 0, 500})}, {squareTray()}, s, {}, m);
    const size_t spanFaces = 2u * 6u * 12u + 12u;
    ASSERT_EQ(m.faceCount(), spanFaces + 76u + 240u);
    EXPECT_EQ(m.faceMatIDs[spanFaces], 0);
    EXPECT_EQ(m.faceMatIDs.back(), 1);
}

// A follow result of three wires of three points over frames 10 and 11; wire k at height
// 100 x frame index, and wire k stands for span kept[k].
FollowResult followOf(std::vector<int32_t> kept) {
    FollowResult r;
    r.startFrame = 10;
    r.frameCount = 2;
    r.wireCount = 3;
    r.pointsPerWire = 3;
    r.radii = {1, 1, 1};
    r.kept = std::move(kept);
    for (int f = 0; f < 2; ++f) {
        std::vector<V3>& pts = r.frames.emplace_back();
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < 3; ++i) pts.push_back({100.0f * i, 50.0f * w, 100.0f * f});
    }
    return r;
}

TEST(FollowPlayback, WiresDrawnAsTheirSpansAndTheOthersAsCatenaries) {
    const std::vector<NetSpan> spans = {span({0, 0, 500}, {1000, 0, 500}, 1), span({0, 0, 500}, {0, 800, 400}, 2),
                                        span({0, 0, 500}, {500, 500, 500}, 3)};
    // Wire 0 is span 2, wire 1 span 0, wire 2 names no span of the list and is not drawn.
    const FollowResult r = followOf({2, 0, 9});
    NetEvalSettings s;
    CableMesh m;
    buildNetMesh(spans, {squareTray()}, s, {&r, 11}, m);
    const size_t wireFaces = 2u * 6u * 2u + 12u, catenaryFaces = 2u * 6u * 15u + 12u;
    ASSERT_EQ(m.faceCount(), 2 * wireFaces + catenaryFaces);  // no trays
    EXPECT_EQ(std::count(m.faceMatIDs.begin(), m.faceMatIDs.end(), 3), static_cast<long>(wireFaces));
    EXPECT_EQ(std::count(m.faceMatIDs.begin(), m.faceMatIDs.end(), 1), static_cast<long>(wireFaces));
    EXPECT_EQ(std::count(m.faceMatIDs.begin(), m.faceMatIDs.end(), 2), static_cast<long>(catenaryFaces));
    EXPECT_NEAR(m.verts[0].z, 100.0f, 1.5f);  // frame 11 is the second stored frame

    // Lines: the wires' segments, then span 1's fifteen; every other span is simulated.
    NetLineList lines;
    fillLineList(spans, {squareTray()}, s, kNetLines, 1, {&r, 11}, lines);
    EXPECT_EQ(lines.size(), (2u + 2u + 15u) * 2u);
    fillLineList(spans, {squareTray()}, s, kNetLines, 2, {&r, 11}, lines);
    EXPECT_EQ(lines.size(), (2u + 2u) * 2u);
    // Dots show the catenary ends whatever is played.
    NetLineList dots, plain;
    fillLineList(spans, {squareTray()}, s, kNetDots, 1, {&r, 11}, dots);
    fillLineList(spans, {squareTray()}, s, kNetDots, 1, {}, plain);
    EXPECT_EQ(dots, plain);

    // Without a kept list wire k is span k: wire 2 has none of two spans.
    const FollowResult all = followOf({});
    buildNetMesh({spans[0], spans[1]}, {}, s, {&all, 10}, m);
    EXPECT_EQ(m.faceCount(), 2 * wireFaces);
    EXPECT_EQ(std::count(m.faceMatIDs.begin(), m.faceMatIDs.end(), 2), static_cast<long>(wireFaces));
}

TEST(NetBounds, SagAllowanceAndTrayExtent) {
    EXPECT_TRUE(netBounds({}, {}).empty);
    const NetBox b = netBounds({span({0, 0, 500}, {1000, 0, 400}, 0, 2.0f, 5.0f)}, {});
    ASSERT_FALSE(b.empty);
    EXPECT_EQ(b.max, (V3{1000, 0, 500}));
    EXPECT_NEAR(b.min.z, 400.0f - (std::sqrt(1000.0f * 1000.0f + 100.0f * 100.0f) * 0.05f * 1.6f + 2.0f), 1e-2f);
    const NetBox t = netBounds({}, {squareTray()});
    EXPECT_EQ(t.min, (V3{-30, -30, 50}));
    EXPECT_EQ(t.max, (V3{230, 230, 58}));
}

TEST(LineList, StrideOfTheThinnedDisplay) {
    struct Case {
        int64_t spans;
        float percent;
        int32_t max;
        int64_t stride;
    };
    const Case cases[] = {
        {10, 100, 200000, 1}, {10, 50, 200000, 2}, {10, 0, 200000, 11}, {10, 100, 3, 3},
        {10, 100, 0, 11},     {0, 100, 100, 1},    {10, -5, 100, 11},   {10, 250, 100, 1},
        {1000000, 100, 200000, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineStride(c.spans, c.percent, c.max), c.stride) << c.spans << " " << c.percent << " " << c.max;
}

std::vector<NetSpan> row(int n) {
    std::vector<NetSpan> spans;
    for (int i = 0; i < n; ++i)
        spans.push_back(span({static_cast<float>(i) * 100, 0, 500}, {static_cast<float>(i) * 100 + 90, 0, 500}));
    return spans;
}

TEST(LineList, LinesDrawTheStrideSpansAndTrayRims) {
    const std::vector<NetSpan> spans = row(10);
    NetEvalSettings s;
    s.segments = 4;
    NetLineList list;
    fillLineList(spans, {}, s, kNetLines, lineStride(10, 50, 200000), {}, list);
    ASSERT_EQ(list.size(), 5u * 4u * 2u);  // spans 0, 2, 4, 6, 8
    for (int j = 0; j < 5; ++j) EXPECT_EQ(list[static_cast<size_t>(j) * 8], spans[static_cast<size_t>(j) * 2].a);
    fillLineList(spans, {}, s, kNetLines, lineStride(10, 100, 3), {}, list);
    ASSERT_EQ(list.size(), 4u * 8u);  // spans 0, 3, 6, 9
    EXPECT_EQ(list[24], spans[9].a);
    fillLineList(spans, {}, s, kNetLines, lineStride(10, 0, 200000), {}, list);
    EXPECT_EQ(list.size(), 8u);  // span 0 alone

    // Tray rims: two segments per pair of points, half the width either side, not thinned.
    fillLineList({}, {squareTray()}, s, kNetLines, 1, {}, list);
    ASSERT_EQ(list.size(), 4u * 4u);
    EXPECT_EQ(list[0], (V3{0, -15, 50}));
    EXPECT_EQ(list[1], (V3{200, -15, 50}));
    EXPECT_EQ(list[2], (V3{0, 15, 50}));
}

// A city's worth of spans: the list is spread over the worker threads in batches, and must
// still hold every stride-th span's own points, swaying, in span order.
TEST(LineList, ManySpansAreEachSpansOwnPointsInOrder) {
    std::vector<NetSpan> spans;
    for (int i = 0; i < 3001; ++i) {
        NetSpan s = span({static_cast<float>(i % 100) * 4000, static_cast<float>(i / 100) * 800, 800},
                         {static_cast<float>(i % 100) * 4000 + 3500, static_cast<float>(i / 100) * 800 + 300,
                          760.0f + static_cast<float>(i % 7) * 10});
        s.sagPercent = 1.5f + static_cast<float>(i % 9) * 0.5f;
        s.id = 7920 + i;
        spans.push_back(s);
    }
    NetEvalSettings s;
    s.segments = 12;
    s.windAmp = 20;
    s.time = 17;
    auto ulps = [](float a, float b) {
        int32_t i, j;
        std::memcpy(&i, &a, 4);
        std::memcpy(&j, &b, 4);
        return std::abs((i < 0 ? INT32_MIN - i : i) - (j < 0 ? INT32_MIN - j : j));
    };
    for (int64_t stride : {1, 3}) {
        NetLineList list;
        fillLineList(spans, {}, s, kNetLines, stride, {}, list);
        const size_t drawn = (spans.size() + static_cast<size_t>(stride) - 1) / static_cast<size_t>(stride);
        ASSERT_EQ(list.size(), drawn * 24);
        Polyline p;
        int worst = 0;
        for (size_t j = 0; j < drawn; ++j) {
            spanPoints(spans[j * static_cast<size_t>(stride)], s, 12, p);
            for (size_t i = 0; i < 12; ++i)
                for (const auto& [got, want] : {std::pair{list[j * 24 + 2 * i], p[i]}, std::pair{list[j * 24 + 2 * i + 1], p[i + 1]}})
                    worst = std::max({worst, ulps(got.x, want.x), ulps(got.y, want.y), ulps(got.z, want.z)});
        }
        EXPECT_LE(worst, 2) << "stride " << stride;
    }
}

TEST(LineList, DotsAreCrossesAtSpanEndsAndTrayPoints) {
    const std::vector<NetSpan> spans = row(4);
    NetLineList list;
    fillLineList(spans, {squareTray()}, NetEvalSettings{}, kNetDots, 2, {}, list);
    ASSERT_EQ(list.size(), (2u * 2u + 5u) * 6u);
    const NetBox box = netBounds(spans, {squareTray()});
    const float r = 0.0015f * length(box.max - box.min);
    EXPECT_EQ(list[0], (spans[0].a - V3{r, 0, 0}));
    EXPECT_EQ(list[5], (spans[0].a + V3{0, 0, r}));
    EXPECT_EQ(list[12], (spans[2].a - V3{r, 0, 0}));
    // The mesh mode asked for a list draws the dots too; an empty network draws nothing.
    NetLineList mesh;
    fillLineList(spans, {squareTray()}, NetEvalSettings{}, kNetMesh, 2, {}, mesh);
    EXPECT_EQ(mesh, list);
    fillLineList({}, {}, NetEvalSettings{}, kNetDots, 1, {}, list);
    EXPECT_TRUE(list.empty());
}

TEST(LineList, KeyChangesWithTimeOnlyWhenSomethingMoves) {
    EXPECT_EQ(lineListKey(100, 1, 1, 200000, 0, false, false), lineListKey(100, 1, 1, 200000, 4800, false, false));
    EXPECT_NE(lineListKey(100, 1, 1, 200000, 0, true, false), lineListKey(100, 1, 1, 200000, 4800, true, false));
    EXPECT_NE(lineListKey(100, 1, 1, 200000, 0, false, true), lineListKey(100, 1, 1, 200000, 4800, false, true));
    EXPECT_NE(lineListKey(100, 1, 1, 200000, 0, false, false), lineListKey(100, 2, 1, 200000, 0, false, false));
    EXPECT_NE(lineListKey(100, 1, 1, 200000, 0, false, false), lineListKey(50, 1, 1, 200000, 0, false, false));
    EXPECT_NE(lineListKey(100, 1, 1, 200000, 0, false, false), lineListKey(100, 1, 0, 200000, 0, false, false));
    // Any input gives a defined key.
    (void)lineListKey(std::numeric_limits<float>::quiet_NaN(), ~0ull, -5, -7, INT64_MIN, true, true);
}

}  // namespace
}  // namespace kestrin
