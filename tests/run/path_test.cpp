/*
 * Checks how a run's path is made: source points are projected onto wall triangles, cut from them
 * at a height or taken from paint, and the result is then trimmed. A path is a list of points with
 * one normal for each, so the tests look at both lists together. The cases go from the
 * closest-point search up to the builder, which picks a source by mode, trims its path and reports
 * a failure through a status text. Expected values follow by hand from one flat wall or from box
 * rooms with known perimeters.
 */
#include "run/path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/run/fixtures.h"

namespace kestrin {
namespace {

using runfix::addQuad;
using runfix::boxRoom;

// The tolerance applies to each coordinate on its own, not to the distance between the points.
void expectNear(V3 a, V3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Each sample falls in a different region of a right triangle in the plane z = 0, and its height
// must drop out. For edge bc, the line x + y = 10, the point (8, 8) moves back by (3, 3) to (5,
// 5).
TEST(ClosestPointOnTriangle, EveryRegion) {
    const V3 a{0, 0, 0}, b{10, 0, 0}, c{0, 10, 0};
    struct Case {
        V3 p;
        V3 want;
    } cases[] = {
        {{-1, -1, 5}, a},            // vertex a
        {{12, -1, 0}, b},            // vertex b
        {{-1, 13, -2}, c},           // vertex c
        {{4, -3, 1}, {4, 0, 0}},     // edge ab
        {{-2, 6, 0}, {0, 6, 0}},     // edge ac
        {{8, 8, 0}, {5, 5, 0}},      // edge bc
        {{2, 3, 7}, {2, 3, 0}},      // interior
    };
    for (const Case& k : cases) expectNear(closestPointOnTriangle(k.p, a, b, c), k.want);
}

// The three corners lie on one line, so the area is zero and a division by it would give NaN. The
// answer has to come from the edges: (5, 3, 0) drops to (5, 0, 0).
TEST(ClosestPointOnTriangle, DegenerateTriangleGivesAPointOfItsEdges) {
    const V3 q = closestPointOnTriangle({5, 3, 0}, {0, 0, 0}, {10, 0, 0}, {20, 0, 0});
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    EXPECT_NEAR(q.y, 0.0f, 1e-5f);
    EXPECT_NEAR(q.x, 5.0f, 1e-4f);
}

// The wall x in [0, 100], z in [0, 200] at y = 0, wound so its normal is -y.
WallTriangles wallAtY0() {
    // The order of the corners sets the normal: (100, 0, 0) x (100, 0, 200) = (0, -20000, 0),
    // which points to -y.
    WallTriangles t;
    addQuad(t, {0, 0, 0}, {100, 0, 0}, {100, 0, 200}, {0, 0, 200});
    return t;
}

TEST(PathFromSpline, NormalsFaceTheSampleAndOnTheSurfaceKeepTheWinding) {
    const WallTriangles wall = wallAtY0();
    // The samples lie in front of, behind and on the wall. The third has no side to turn the
    // normal towards, so the winding decides.
    const RunPath p = pathFromSpline({{50, -20, 100}, {50, 15, 100}, {40, 0, 60}}, wall);
    ASSERT_EQ(p.points.size(), 3u);
    expectNear(p.points[0], {50, 0, 100});
    expectNear(p.normals[0], {0, -1, 0});
    expectNear(p.normals[1], {0, 1, 0});  // behind the wall: turned towards the sample
    expectNear(p.points[2], {40, 0, 60});
    expectNear(p.normals[2], {0, -1, 0});  // on the wall: as wound
}

TEST(PathFromSpline, SamplesBeyondTheWallCollapseOntoItsEdgeAndRepeat) {
    // Both samples past x = 100 land on the same edge point. The repeat is kept, so the path still
    // has one point per sample.
    const RunPath p = pathFromSpline({{150, -5, 100}, {170, -5, 100}, {50, -5, 100}}, wallAtY0());
    ASSERT_EQ(p.points.size(), 3u);
    expectNear(p.points[0], {100, 0, 100});
    expectNear(p.points[1], {100, 0, 100});
    expectNear(p.points[2], {50, 0, 100});
}

TEST(PathFromSpline, FirstOfEquallyNearTrianglesWins) {
    // Two copies of one triangle wound opposite ways: the first one's normal is used.
    WallTriangles t{{0, 0, 0}, {10, 0, 0}, {0, 0, 10}, {0, 0, 0}, {0, 0, 10}, {10, 0, 0}};
    // The sample lies on both triangles at distance zero, so only their order can decide. The
    // first one's normal is -y and the second's +y, which makes a wrong choice visible.
    const RunPath p = pathFromSpline({{2, 0, 2}}, t);
    ASSERT_EQ(p.normals.size(), 1u);
    expectNear(p.normals[0], normalise(cross(t[1] - t[0], t[2] - t[0])));
    EXPECT_TRUE(pathFromSpline({{2, 0, 2}}, WallTriangles{}).points.empty());
}

// Gives 0 for an empty path or a single point, as the sum starts at the second point.
float pathLength(const RunPath& p) {
    float s = 0.0f;
    for (size_t i = 1; i < p.points.size(); ++i) s += length(p.points[i] - p.points[i - 1]);
    return s;
}

TEST(PathAtHeight, BoxRoomGivesOneClosedLoop) {
    RunPath p;
    // The perimeter is 2 * (400 + 300) = 1400. A closed loop repeats its first point at the end,
    // otherwise the closing side would be missing from the length.
    ASSERT_TRUE(pathAtHeight(boxRoom(0, 0, 400, 300, 250), 120.0f, p));
    ASSERT_EQ(p.points.size(), p.normals.size());
    EXPECT_NEAR(pathLength(p), 1400.0f, 1e-2f);
    expectNear(p.points.front(), p.points.back(), 1e-3f);
    for (const V3 q : p.points) EXPECT_EQ(q.z, 120.0f);
    for (const V3 n : p.normals) {
        EXPECT_NEAR(length(n), 1.0f, 1e-5f);
        EXPECT_EQ(n.z, 0.0f);
    }
    // The walls face into the room: every normal points at the room's middle.
    for (size_t i = 0; i < p.points.size(); ++i)
        EXPECT_GT(dot(p.normals[i], V3{200, 150, 120} - p.points[i]), 0.0f) << i;
}

TEST(PathAtHeight, TwoRoomsGiveTheLongerChain) {
    // The small room comes first and has a perimeter of 400, the big one 2 * (300 + 200) = 1000.
    // Length has to win over order, and the x check shows that no point of the small room was
    // mixed in.
    WallTriangles t = boxRoom(0, 0, 100, 100, 250);
    const WallTriangles big = boxRoom(500, 0, 800, 200, 250);
    t.insert(t.end(), big.begin(), big.end());
    RunPath p;
    ASSERT_TRUE(pathAtHeight(t, 100.0f, p));
    EXPECT_NEAR(pathLength(p), 1000.0f, 1e-2f);
    for (const V3 q : p.points) EXPECT_GE(q.x, 500.0f);
}

TEST(PathAtHeight, HeightOnARowOfVerticesStillCuts) {
    // Two rows of quads meeting at z = 150, the default height: each triangle touching the row
    // has an edge lying in the plane.
    WallTriangles t;
    // Three panels of 100 make a row 300 long. The triangles below and above share the edges in
    // the plane, so counting both sides would give 600.
    for (float x = 0; x < 300; x += 100) {
        addQuad(t, {x + 100, 0, 0}, {x, 0, 0}, {x, 0, 150}, {x + 100, 0, 150});
        addQuad(t, {x + 100, 0, 150}, {x, 0, 150}, {x, 0, 300}, {x + 100, 0, 300});
    }
    RunPath p;
    ASSERT_TRUE(pathAtHeight(t, 150.0f, p));
    EXPECT_NEAR(pathLength(p), 300.0f, 1e-3f);
    // A cut exactly along a wall's top edge: the edge lies in the plane, its neighbour
    // triangle crosses it once at each end.
    ASSERT_TRUE(pathAtHeight(wallAtY0(), 200.0f, p));
    EXPECT_NEAR(pathLength(p), 100.0f, 1e-3f);
}

TEST(PathAtHeight, AboveEveryWallFails) {
    RunPath p;
    // The old point must be gone after a failure, so that a caller cannot mistake it for a result.
    p.points.push_back({1, 2, 3});
    EXPECT_FALSE(pathAtHeight(boxRoom(0, 0, 100, 100, 250), 260.0f, p));
    EXPECT_TRUE(p.points.empty());
    // Only floors and ceilings: nothing to cut.
    WallTriangles flat;
    addQuad(flat, {0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0});
    EXPECT_FALSE(pathAtHeight(flat, 0.0f, p));
}

TEST(PathFromPaint, TwoPointsStayAndMissingNormalsPointUp) {
    // The given normal is scaled to unit length, and the second point, which has none, gets +z.
    // Two points are both ends, so smoothing has nothing to move.
    const RunPath p = pathFromPaint({{0, 0, 0}, {10, 0, 0}}, {{0, -3, 0}});
    ASSERT_EQ(p.points.size(), 2u);
    expectNear(p.points[1], {10, 0, 0});
    expectNear(p.normals[0], {0, -1, 0});
    expectNear(p.normals[1], {0, 0, 1});
}

TEST(PathFromPaint, MoreThanTwoPointsAreSmoothedTwiceWithEndsFixed) {
    // A pass weighs a point twice and its neighbours once. In x this gives (0 + 20 + 20) / 4 = 10,
    // so an evenly spaced point keeps its place along the run.
    const RunPath p = pathFromPaint({{0, 0, 0}, {10, 8, 0}, {20, 0, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    ASSERT_EQ(p.points.size(), 3u);
    expectNear(p.points[0], {0, 0, 0});
    expectNear(p.points[2], {20, 0, 0});
    // 8 -> (16 + 0 + 0) / 4 = 4 -> 2.
    expectNear(p.points[1], {10, 2, 0});
}

TEST(TrimPath, KeepsTheInnerPointsBetweenTheCuts) {
    // The points are 10 apart, so both cuts fall inside segments: new ends appear at 25 and 75,
    // and the points from 30 to 70 stay.
    RunPath p = runfix::straightPath(100.0f, 11);
    trimPath(p, 0.25f, 0.75f);
    const float want[] = {25, 30, 40, 50, 60, 70, 75};
    ASSERT_EQ(p.points.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) EXPECT_NEAR(p.points[i].x, want[i], 1e-4f) << i;
    for (const V3 n : p.normals) expectNear(n, {0, -1, 0});
}

TEST(TrimPath, StartPastTheEndGivesATinyRunFromTheStart) {
    RunPath p = runfix::straightPath(100.0f, 11);
    // The end is moved to just past the start, 0.01 on a length of 100, so two distinct points
    // remain and the run still has a direction.
    trimPath(p, 0.9f, 0.2f);
    ASSERT_EQ(p.points.size(), 2u);
    EXPECT_NEAR(p.points[0].x, 90.0f, 1e-4f);
    EXPECT_NEAR(p.points[1].x, 90.01f, 1e-3f);
}

TEST(TrimPath, FullRangeDropsOnlyRepeatedEnds) {
    RunPath p = runfix::straightPath(100.0f, 3);
    // Points and normals are doubled together to keep the lists matched. The range is clamped to 0
    // and 1, and the five points 0, 0, 50, 100, 100 come out as three.
    p.points.insert(p.points.begin(), p.points.front());
    p.normals.insert(p.normals.begin(), p.normals.front());
    p.points.push_back(p.points.back());
    p.normals.push_back(p.normals.back());
    trimPath(p, -1.0f, 3.0f);
    ASSERT_EQ(p.points.size(), 3u);
    EXPECT_NEAR(p.points[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.points[1].x, 50.0f, 1e-5f);
    EXPECT_NEAR(p.points[2].x, 100.0f, 1e-4f);
}

TEST(BuildRunPath, FailuresLeaveTheMessageAndAnEmptyPath) {
    // Has walls but no spline, and one paint point, which is too few for a path.
    RunPathInputs withWalls;
    withWalls.triangles = wallAtY0();
    withWalls.paintPoints = {{1, 0, 1}};
    RunPathInputs none;
    // The spline row without walls expects the text about walls, so surfaces are checked before
    // the spline. Height 250 lies above the wall's top at 200.
    struct Case {
        RunPathMode mode;
        const RunPathInputs* in;
        float height;
        const char* text;
    } cases[] = {
        {Painted, &withWalls, 150, "Press PAINT ON A SURFACE and drag on a wall / ceiling / floor."},
        {AtHeight, &none, 150, "Add the walls / surfaces the run goes along."},
        {AlongSpline, &none, 150, "Add the walls / surfaces the run goes along."},
        {AtHeight, &withWalls, 250, "No wall crosses that height - change Height."},
        {AlongSpline, &withWalls, 150, "Pick the spline the run follows."},
    };
    for (const Case& k : cases) {
        RunPathInputs in = *k.in;
        in.height = k.height;
        std::string status = "before";
        const RunPath p = buildRunPath(k.mode, in, status);
        EXPECT_EQ(status, k.text);
        EXPECT_TRUE(p.points.empty());
        EXPECT_TRUE(p.normals.empty());
    }
}

TEST(BuildRunPath, SuccessTrimsAndLeavesTheStatus) {
    RunPathInputs in;
    in.triangles = wallAtY0();
    // Half of the 100 wide wall is cut away, which leaves 50.
    in.trimStart = 0.5f;
    std::string status = "kept";
    RunPath p = buildRunPath(AtHeight, in, status);
    EXPECT_EQ(status, "kept");
    EXPECT_NEAR(pathLength(p), 50.0f, 1e-3f);

    // The same inputs are used again, so the trim has to be reset or it would shorten the spline
    // path too.
    in.hasSpline = true;
    in.splineSamples = {{0, -5, 10}, {100, -5, 10}};
    in.trimStart = 0.0f;
    p = buildRunPath(AlongSpline, in, status);
    ASSERT_EQ(p.points.size(), 2u);
    expectNear(p.points[1], {100, 0, 10});

    // Painted needs no surfaces.
    in.triangles.clear();
    in.paintPoints = {{0, 0, 0}, {0, 0, 30}};
    p = buildRunPath(Painted, in, status);
    EXPECT_EQ(p.points.size(), 2u);
    EXPECT_EQ(status, "kept");
}

TEST(SplineIntervals, AboutTwoDiametersApartWithinBounds) {
    struct Case {
        float L, r, scale;
        int32_t want;
    } cases[] = {
        {0.0f, 0.35f, 1.0f, 32},      // a zero-length curve still gives 33 samples
        {100.0f, 0.35f, 1.0f, 71},    // 100 / 1.4
        {100.0f, 0.35f, 0.0f, 200},   // scale floors at 0.001, then the step at 0.5
        {1e7f, 0.35f, 1.0f, 4000},
        {NAN, 0.35f, 1.0f, 32},
    };
    for (const Case& k : cases) EXPECT_EQ(splineIntervals(k.L, k.r, k.scale), k.want) << k.L;
}

}  // namespace
}  // namespace kestrin
