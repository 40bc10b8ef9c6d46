#include "core/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin {
namespace {

void expectNear(V3 a, V3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Frames, CoincidentPointsFallBackToXAxis) {
    const Frames f = computeFrames({{2, 3, 4}, {2, 3, 4}});
    for (int i = 0; i < 2; ++i) {
        expectNear(f.T[i], {1, 0, 0});
        expectNear(f.N[i], {0, 0, 1});
        expectNear(f.B[i], {0, -1, 0});
    }
}

TEST(Frames, VerticalPathStartsFromXReference) {
    const Frames f = computeFrames({{0, 0, 0}, {0, 0, 5}});
    expectNear(f.N[0], {1, 0, 0});
    expectNear(f.B[0], {0, 1, 0});
}

TEST(Frames, RightAngleTurnOntoNormalCarriesTheBinormal) {
    // Start level along x: N0 = (0,0,1). Points 1 and 2 coincide, so the one-sided tangent at
    // point 2 is straight up, onto the previous normal, and the projected normal vanishes.
    const Polyline p{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}};
    const Frames f = computeFrames(p);
    // Point 3: tangent (0,0,1), which is the normal carried so far.
    expectNear(f.T[3], {0, 0, 1});
    expectNear(f.N[3], f.B[2]);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(length(f.N[i]), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(f.N[i], f.T[i]), 0.0f, 1e-5f);
        EXPECT_NEAR(length(f.B[i]), 1.0f, 1e-5f);
    }
}

TEST(TrimStart, CutsInsideASegmentAndBeyondTheEnd) {
    Polyline p{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
    trimStart(p, 12.5f);
    ASSERT_EQ(p.size(), 2u);
    expectNear(p[0], {10, 2.5f, 0});

    Polyline q{{0, 0, 0}, {10, 0, 0}};
    trimStart(q, 0.0f);
    EXPECT_EQ(q.size(), 2u);
    trimStart(q, 50.0f);
    ASSERT_EQ(q.size(), 1u);
    expectNear(q[0], {10, 0, 0});
}

TEST(PlaceAlong, SpacingAndMargins) {
    const Polyline p{{0, 0, 0}, {40, 0, 0}, {100, 0, 0}};
    const Placements lights = placeAlong(p, 50.0f, 25.0f, 12.5f);
    ASSERT_EQ(lights.positions.size(), 2u);
    expectNear(lights.positions[0], {25, 0, 0});
    expectNear(lights.positions[1], {75, 0, 0});
    expectNear(lights.tangents[1], {1, 0, 0});

    const Placements one = placeAlong(p, 500.0f, 0.0f, 0.0f);
    ASSERT_EQ(one.positions.size(), 1u);
    expectNear(one.positions[0], {0, 0, 0});

    EXPECT_TRUE(placeAlong(p, 0.0f, 0.0f, 0.0f).positions.empty());
}

CableMesh triangleTemplate(bool withUV) {
    CableMesh t;
    t.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    if (withUV) t.uvVerts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    appendFace(t, {0, 1, 2}, 7, 1, withUV ? Tri{0, 1, 2} : Tri{0, 0, 0});
    return t;
}

TEST(AppendPlaced, MapsAxesOffsetsIndicesAndMaterials) {
    CableMesh target;
    const CableMesh t = triangleTemplate(true);
    appendPlaced(target, t, {10, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 0, 0}, -1);
    appendPlaced(target, t, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 4);
    ASSERT_EQ(target.verts.size(), 6u);
    expectNear(target.verts[1], {10, 2, 0});  // x mapped onto axisX, unnormalised
    expectNear(target.verts[2], {10, 0, 1});
    EXPECT_EQ(target.faceMatIDs, (std::vector<int32_t>{7, 4}));
    EXPECT_EQ(target.faces[1].a, 3);
    EXPECT_EQ(target.uvFaces[1].c, 5);
    EXPECT_EQ(target.faceSmoothing, (std::vector<uint32_t>{1, 1}));
}

TEST(AppendPlaced, TemplateWithoutMappingGetsOneZeroVertex) {
    CableMesh target;
    appendPlaced(target, triangleTemplate(false), {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -1);
    ASSERT_EQ(target.uvVerts.size(), 1u);
    expectNear(target.uvVerts[0], {0, 0, 0});
    EXPECT_EQ(target.uvFaces[0].a, 0);
    EXPECT_EQ(target.uvFaces[0].c, 0);
    target.budgetCapped = true;
    target.clear();
    EXPECT_TRUE(target.verts.empty() && target.uvVerts.empty() && target.faces.empty());
    EXPECT_FALSE(target.budgetCapped);
}

TEST(Hash, FixedPointsAndRange) {
    EXPECT_EQ(mix32(0), 0u);
    EXPECT_EQ(unit24(0), 0.0f);
    for (uint32_t x : {1u, 2u, 12345u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_GE(unit24(x), 0.0f);
        EXPECT_LE(unit24(x), 1.0f);
    }
    EXPECT_NE(mix32(1), mix32(2));
}

// Two triangles folded along the edge from (0, 0, 0) to (0, 1, 0), one in the plane z = 0 and
// one in x = 0; with shareEdge the second reuses the first's vertices, otherwise it has copies.
CableMesh roof(bool shareEdge, uint32_t bits0, uint32_t bits1) {
    CableMesh m;
    m.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    int32_t a = 0, b = 2;
    if (!shareEdge) {
        m.verts.push_back({-0.0f, 0, 0});  // -0 and +0 are one position
        m.verts.push_back({0, 1, 0});
        a = 3;
        b = 4;
    }
    m.verts.push_back({0, 0, 1});
    const auto top = static_cast<int32_t>(m.verts.size() - 1);
    m.uvVerts = {{}};
    appendFace(m, {0, 1, 2}, 0, bits0, {});
    appendFace(m, {a, b, top}, 0, bits1, {});
    return m;
}

TEST(FaceCornerNormals, SmoothGroupsAverageAcrossEqualPositions) {
    const V3 flat0{0, 0, 1}, flat1{1, 0, 0};
    const V3 halfway = normalise(V3{1, 0, 1});
    struct Case {
        const char* name;
        bool share;
        uint32_t bits0, bits1;
        V3 atEdge0, atEdge1;  // normals at (0, 0, 0) in the first face and in the second
    };
    const Case cases[] = {
        {"shared edge, one group", true, 1, 1, halfway, halfway},
        {"copied edge, one group", false, 1, 1, halfway, halfway},
        {"groups apart", false, 1, 2, flat0, flat1},
        {"faceted", true, 0, 0, flat0, flat1},
        {"one faceted", true, 3, 0, flat0, flat1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CableMesh m = roof(c.share, c.bits0, c.bits1);
        const std::vector<V3> n = faceCornerNormals(m);
        ASSERT_EQ(n.size(), 6u);
        expectNear(n[0], c.atEdge0);
        expectNear(n[3], c.atEdge1);
        // The far corners see only their own face.
        expectNear(n[1], flat0);
        expectNear(n[5], flat1);
    }
    // Welded copies shade exactly as shared vertices do.
    const std::vector<V3> shared = faceCornerNormals(roof(true, 1, 1));
    const std::vector<V3> copied = faceCornerNormals(roof(false, 1, 1));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(shared[i], copied[i]) << i;
}

TEST(FaceCornerNormals, ZeroAreaFacesAddNothing) {
    CableMesh m = roof(true, 1, 1);
    const std::vector<V3> before = faceCornerNormals(m);
    appendFace(m, {0, 2, 0}, 0, 1, {});  // no area, on the fold
    const std::vector<V3> after = faceCornerNormals(m);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(before[i], after[i]) << i;
    expectNear(after[6], normalise(V3{1, 0, 1}));  // its corners take the surface's normal
    // A zero-area face alone, faceted or smooth, gets a usable normal.
    for (uint32_t bits : {0u, 1u}) {
        SCOPED_TRACE(bits);
        CableMesh alone;
        alone.verts = {{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        alone.uvVerts = {{}};
        appendFace(alone, {0, 1, 2}, 0, bits, {});
        appendFace(alone, {3, 4, 5}, 0, bits, {});  // three vertices at one point
        for (const V3& n : faceCornerNormals(alone)) expectNear(n, {0, 0, 1});
    }
}

TEST(FaceCornerNormals, NonFinitePositionsWeldToNothing) {
    // Faces on NaN and infinite positions (a mesh gone bad upstream) leave the others' normals
    // as they were and are answered, not looped on.
    CableMesh m = roof(false, 1, 1);
    const std::vector<V3> before = faceCornerNormals(m);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto first = static_cast<int32_t>(m.verts.size());
    m.verts.insert(m.verts.end(), {{nan, 0, 0}, {nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}});
    appendFace(m, {first, first + 1, first + 2}, 0, 1, {});
    appendFace(m, {first + 1, first + 2, first + 3}, 0, 1, {});
    const std::vector<V3> after = faceCornerNormals(m);
    ASSERT_EQ(after.size(), 12u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(before[i], after[i]) << i;
}

// A ridge roof: two slopes of two triangles each meeting along x at vertices 2 and 3. Left
// slope faces (0, 1, 3), (0, 3, 2); right slope (2, 3, 5), (2, 5, 4).
CableMesh ridge(uint32_t leftBits, uint32_t rightBits) {
    CableMesh m;
    m.verts = {{0, -1, 0}, {1, -1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    m.uvVerts = {{}};
    const Tri tris[] = {{0, 1, 3}, {0, 3, 2}, {2, 3, 5}, {2, 5, 4}};
    for (int i = 0; i < 4; ++i) appendFace(m, tris[i], 0, i < 2 ? leftBits : rightBits, {});
    return m;
}

// The normal at vertex 2 (the ridge) seen from face 1 (left) and face 2 (right), and at
// vertex 0, seen from face 0.
TEST(FaceCornerNormals, FollowSmoothingBits) {
    const V3 up{0, 0, 1}, left = normalise({0, -1, 1}), right = normalise({0, 1, 1});
    const struct {
        const char* name;
        uint32_t left, right;
        V3 ridgeFromLeft, ridgeFromRight;
    } cases[] = {
        {"one group: averaged across the ridge", 1, 1, up, up},
        {"bits 0: flat", 0, 0, left, right},
        {"different groups: sharp ridge", 1, 2, left, right},
        {"groups 1+2 and 2 share bit 2", 3, 2, up, up},
        {"smooth beside flat: the flat face is left out", 1, 0, left, right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<V3> n = faceCornerNormals(ridge(c.left, c.right));
        ASSERT_EQ(n.size(), 12u);
        expectNear(n[3 * 1 + 2], c.ridgeFromLeft);   // face 1 = (0, 3, 2)
        expectNear(n[3 * 2 + 0], c.ridgeFromRight);  // face 2 = (2, 3, 5)
        expectNear(n[0], left);                      // vertex 0 touches only the left slope
    }
}

TEST(FaceCornerNormals, QuadSplitDoesNotTiltTheAverage) {
    // Vertex 2 has one left corner of 90 degrees and two right corners summing to 90, so an
    // unweighted average would lean right; the angle weighting keeps it straight up.
    const std::vector<V3> n = faceCornerNormals(ridge(1, 1));
    expectNear(n[3 * 3 + 0], {0, 0, 1});  // face 3 at vertex 2
}

TEST(FaceCornerNormals, AFoldedFaceKeepsItsOwnNormal) {
    // A face up with a right angle at the origin and, in the same group, a thin face down with
    // a small angle there: the average at the origin points up, against the thin face. With
    // the thin face's corner on a copy of the origin (a seam) the fold is found just the same.
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "origin copied" : "origin shared");
        CableMesh m;
        m.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1f, 0, 0}, {0.1f, -0.02f, 0}, {0, 0, 0}};
        m.uvVerts = {{}};
        appendFace(m, {0, 1, 2}, 0, 1, {});
        appendFace(m, {copied ? 5 : 0, 3, 4}, 0, 1, {});
        const std::vector<V3> n = faceCornerNormals(m);
        expectNear(n[0], {0, 0, 1});   // the upward face
        expectNear(n[3], {0, 0, -1});  // the folded face
    }
}

}  // namespace
}  // namespace kestrin
