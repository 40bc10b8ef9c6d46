// ctest: threaded (the thread-sanitizer pass runs this file: the tubes are swept on a pool)
// What a tangle shows: polylines split at tears and thinned by the display stride, the tube
// mesh with its cycling materials, the viewport's lines and dots, and the box.

#include "tangle/display.h"

#include <gtest/gtest.h>

#include <set>

#include "core/sweep.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

// A cache holding the start layout of `cables` cables of `points` points and one frame in
// which cable 1 tore at segments 2 and 3 (live off: nothing is solved).
struct Shown {
    TangleInputs in;
    TangleCache cache;
    TangleHostOps ops;
    Shown(int cables, int points) {
        in.sim.cables = cables;
        in.sim.points = points;
        in.live = false;
        refreshLayout(cache, in);
        cache.frames = {cache.startLayout};
        std::vector<uint8_t> alive(size_t(cables * (points - 1)), 1);
        alive[size_t(points - 1) + 2] = alive[size_t(points - 1) + 3] = 0;
        cache.frameAlive = {alive};
    }
};

TEST(TangleDisplay, PolylinesSplitAtTornSegments) {
    Shown s(3, 8);
    const std::vector<Polyline> lines = displayPolylines(s.cache, s.in, 0, 1, s.ops);
    // Cable 0 whole, cable 1 as points 0..2 and 4..7 (segments 2 and 3 gone), cable 2 whole.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<V3>& p = s.cache.startLayout;
    EXPECT_EQ(lines[0], Polyline(p.begin(), p.begin() + 8));
    EXPECT_EQ(lines[1], Polyline(p.begin() + 8, p.begin() + 11));
    EXPECT_EQ(lines[2], Polyline(p.begin() + 12, p.begin() + 16));
    EXPECT_EQ(lines[3], Polyline(p.begin() + 16, p.end()));

    // Tear flags of another length are not a snapshot: whole cables.
    s.cache.frameAlive[0].pop_back();
    EXPECT_EQ(displayPolylines(s.cache, s.in, 0, 1, s.ops).size(), 3u);
    // Positions that do not match the counts show nothing.
    s.cache.frames[0].pop_back();
    EXPECT_TRUE(displayPolylines(s.cache, s.in, 0, 1, s.ops).empty());
}

TEST(TangleDisplay, StrideFollowsDisplayPercent) {
    struct Case {
        float percent;
        int64_t stride;
    };
    for (const Case& c : {Case{100, 1}, Case{25, 4}, Case{30, 3}, Case{0, int64_t{1} << 30}, Case{0.5f, 200},
                          Case{-5, int64_t{1} << 30}})
        EXPECT_EQ(displayStride(c.percent), c.stride) << c.percent;

    Shown s(10, 4);
    s.cache.frameAlive.clear();
    EXPECT_EQ(displayPolylines(s.cache, s.in, 0, displayStride(25), s.ops).size(), 3u);  // cables 0, 4, 8
    EXPECT_EQ(displayPolylines(s.cache, s.in, 0, displayStride(0), s.ops).size(), 1u);
}

TEST(TangleDisplay, TubesCycleTheirMaterials) {
    Shown s(6, 8);
    s.cache.frameAlive.clear();
    const std::vector<Polyline> lines = displayPolylines(s.cache, s.in, 0, 1, s.ops);
    TangleTubeStyle style;
    style.matID = 3;
    style.colors = 4;
    style.sides = 2;  // raised to 3
    CableMesh mesh;
    tangleTubeMesh(lines, style, mesh);
    // Per tube: 3 x 8 ring vertices and two cap centres; 2 x 3 x 7 side faces and 2 x 3 cap faces.
    ASSERT_EQ(mesh.verts.size(), 6u * 26u);
    ASSERT_EQ(mesh.faces.size(), 6u * 48u);
    std::vector<int32_t> firstOfEach;
    for (size_t i = 0; i < 6; ++i) firstOfEach.push_back(mesh.faceMatIDs[i * 48] + 1);  // one-based
    EXPECT_EQ(firstOfEach, (std::vector<int32_t>{3, 4, 5, 6, 3, 4}));
    EXPECT_EQ(std::set<int32_t>(mesh.faceMatIDs.begin(), mesh.faceMatIDs.begin() + 48).size(), 1u);
    // Mapping is tiled every quarter of the length (300 / 4 = 75): v grows with arc length.
    EXPECT_FALSE(mesh.uvVerts.empty());

    // Nothing to sweep still leaves one mapping vertex.
    tangleTubeMesh({}, style, mesh);
    EXPECT_TRUE(mesh.faces.empty());
    EXPECT_EQ(mesh.uvVerts.size(), 1u);
}

std::vector<int32_t> corners(const std::vector<Tri>& faces) {
    std::vector<int32_t> out;
    for (const Tri& f : faces) out.insert(out.end(), {f.a, f.b, f.c});
    return out;
}

TEST(TangleDisplay, TubesSweptOnAPoolAreTheTubesSweptInTurn) {
    // Enough points to be cut into chunks, polylines of uneven lengths, some too short to
    // sweep, so that every part's indices must be moved to land right.
    std::vector<Polyline> lines;
    for (int i = 0; i < 700; ++i) {
        Polyline l;
        for (int j = 0; j < 1 + (i * 7) % 13; ++j) l.push_back({float(i), float(j) * 2.0f, float((i * j) % 5)});
        lines.push_back(l);
    }
    TangleTubeStyle style;
    style.matID = 2;
    style.colors = 3;
    CableMesh inTurn;
    WorkerPool none(0), four(4);
    tangleTubeMesh(lines, style, inTurn, none);
    CableMesh byHand;
    CableSettings tube;
    tube.uvLength = 75.0f;
    for (size_t i = 0; i < lines.size(); ++i)
        sweepTube(lines[i], style.radius, style.sides, tube, Round, 1 + int32_t(i % 3), true, byHand);
    EXPECT_EQ(inTurn.verts, byHand.verts);
    EXPECT_EQ(corners(inTurn.faces), corners(byHand.faces));

    CableMesh pooled;
    pooled.verts.assign(5, V3{9, 9, 9});  // what the mesh held before is gone
    size_t points = 0;
    for (const Polyline& l : lines) points += l.size();
    ASSERT_LT(four.chunkFor(points), points) << "the points are cut into chunks";
    tangleTubeMesh(lines, style, pooled, four);
    EXPECT_EQ(pooled.verts, inTurn.verts);
    EXPECT_EQ(corners(pooled.faces), corners(inTurn.faces));
    EXPECT_EQ(pooled.uvVerts, inTurn.uvVerts);
    EXPECT_EQ(corners(pooled.uvFaces), corners(inTurn.uvFaces));
    EXPECT_EQ(pooled.faceMatIDs, inTurn.faceMatIDs);
    EXPECT_EQ(pooled.faceSmoothing, inTurn.faceSmoothing);
}

// The tubes of a default-size tangle (400 cables of 64 points, one cable torn in two), pinned
// bit for bit, swept in turn and on a pool: the tube sweep is rewritten for speed from time to
// time, and what it makes must not move.
TEST(TangleDisplay, TubesOfADefaultSizeTangleArePinned) {
    Shown s(400, 64);
    const std::vector<Polyline> lines = displayPolylines(s.cache, s.in, 0, 1, s.ops);
    ASSERT_EQ(lines.size(), 401u);
    WorkerPool none(0), four(4);
    for (WorkerPool* pool : {&none, &four}) {
        CableMesh mesh;
        tangleTubeMesh(lines, TangleTubeStyle{}, mesh, *pool);
        EXPECT_EQ(fixture::meshHash(mesh), 0xdc8e839acce3a03dull) << pool->workerCount() << " workers";
    }
}

TEST(TangleDisplay, LinesAndDots) {
    const std::vector<Polyline> lines = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{5, 5, 5}}, Polyline(17, V3{1, 1, 1})};
    const std::vector<V3> segs = tangleSegments(lines, 1, 0.5f);
    ASSERT_EQ(segs.size(), 4u + 32u);
    EXPECT_EQ(segs[1], (V3{1, 0, 0}));
    EXPECT_EQ(segs[2], (V3{1, 0, 0}));

    // Dots: points 0, 8, 16 of each polyline, a cross of half size 2 x radius.
    const std::vector<V3> dots = tangleSegments(lines, 0, 0.5f);
    ASSERT_EQ(dots.size(), 4u * (1 + 1 + 3));
    EXPECT_EQ(dots[0], (V3{-1, 0, 0}));
    EXPECT_EQ(dots[1], (V3{1, 0, 0}));
    EXPECT_EQ(dots[2], (V3{0, -1, 0}));
    EXPECT_EQ(dots[3], (V3{0, 1, 0}));
    EXPECT_EQ(tangleSegments(lines, 2, 0.0f)[1], (V3{0.001f, 0, 0}));
}

TEST(TangleDisplay, BoxOfThePoints) {
    const TangleBox empty = tangleBounds({}, 300, 64, 0.6f);
    EXPECT_EQ(empty.min, (V3{-10, -10, 0}));
    EXPECT_EQ(empty.max, (V3{10, 10, 20}));
    const TangleBox b = tangleBounds({{0, 0, 0}, {10, 20, 30}}, 40, 4, 1);
    EXPECT_EQ(b.min, (V3{-11, -11, -11}));
    EXPECT_EQ(b.max, (V3{21, 31, 41}));
}

}  // namespace
}  // namespace kestrin
