/*
 * Checks the triangle meshes made for a cable run, from single clip parts up to whole runs.
 * Bundles come from layoutBundle on a straight path, go through buildRunMesh and are judged by
 * counts, material IDs and extents rather than by stored meshes. Normals and signed volumes catch
 * faces wound the wrong way, while expectValid checks that the per-face arrays and the indices
 * agree. Two figures worked out apart from the mesh, the triangle count and the material IDs, are
 * held to the same numbers.
 */
#include "run/run_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/sweep.h"
#include "run/clips.h"
#include "tests/run/fixtures.h"

namespace kestrin {
namespace {

using runfix::straightPath;

constexpr float kPi = 3.14159265358979f;

// The cross product of two edges, not normalised: its length is twice the face's area, so callers
// should rely on its direction only.
V3 faceNormal(const CableMesh& m, size_t i) {
    const Tri f = m.faces[i];
    const V3 a = m.verts[f.a];
    return cross(m.verts[f.b] - a, m.verts[f.c] - a);
}

// Six times the signed volume of a closed mesh: positive when its faces point outwards.
float signedVolume6(const CableMesh& m) {
    // Each face adds the signed tetrahedron it spans with the origin. On a closed mesh the parts
    // outside cancel, so the mesh may lie anywhere; double keeps that cancelling accurate.
    double v = 0.0;
    for (const Tri f : m.faces) v += dot(m.verts[f.a], cross(m.verts[f.b], m.verts[f.c]));
    return static_cast<float>(v);
}

// A failed ASSERT leaves only this helper, not the test that called it. The size checks come first
// because the loop indexes uvFaces by face number.
void expectValid(const CableMesh& m) {
    ASSERT_EQ(m.faceMatIDs.size(), m.faces.size());
    ASSERT_EQ(m.faceSmoothing.size(), m.faces.size());
    ASSERT_EQ(m.uvFaces.size(), m.faces.size());
    ASSERT_FALSE(m.uvVerts.empty());
    for (size_t i = 0; i < m.faces.size(); ++i) {
        for (const int32_t v : {m.faces[i].a, m.faces[i].b, m.faces[i].c})
            ASSERT_TRUE(v >= 0 && v < static_cast<int32_t>(m.verts.size()));
        for (const int32_t v : {m.uvFaces[i].a, m.uvFaces[i].b, m.uvFaces[i].c})
            ASSERT_TRUE(v >= 0 && v < static_cast<int32_t>(m.uvVerts.size()));
    }
}

TEST(ClipBox, CornersGrowFromTheCentreAndFacesPointOut) {
    CableMesh m;
    // The given point is the middle of the base: 2 and 4 spread to both sides of it, but 5 goes
    // one way, so z runs from 3 to 8 and the box's own centre is at 5.5.
    clipBox(m, {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2.0f, 4.0f, 5.0f, 7);
    ASSERT_EQ(m.verts.size(), 8u);
    ASSERT_EQ(m.faces.size(), 12u);
    expectValid(m);
    EXPECT_TRUE(m.verts[0] == (V3{0, 0, 3}));
    EXPECT_TRUE(m.verts[7] == (V3{2, 4, 8}));
    const V3 centre{1, 2, 5.5f};
    for (size_t i = 0; i < m.faces.size(); ++i) {
        EXPECT_GT(dot(faceNormal(m, i), m.verts[m.faces[i].a] - centre), 0.0f) << i;
        EXPECT_EQ(m.faceMatIDs[i], 7);
        EXPECT_EQ(m.faceSmoothing[i], 0u);
    }
    EXPECT_NEAR(signedVolume6(m), 6.0f * 40.0f, 1e-3f);
}

TEST(ClipBand, ArcOfRectanglesWithInnerFaceAtItsRadius) {
    CableMesh m;
    clipBand(m, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 2.0f, 1.0f, 0.2f, 0.0f, kPi, 12, 3);
    // Twelve steps need 13 rings of 4 corners, 52 vertices; 12 x 4 sides of two triangles make 96
    // faces and the two ends add 4.
    ASSERT_EQ(m.verts.size(), 52u);
    ASSERT_EQ(m.faces.size(), 100u);
    expectValid(m);
    for (size_t i = 0; i < m.verts.size(); ++i) {
        const V3 v = m.verts[i];
        const float r = std::hypot(v.x, v.z);
        const int q = static_cast<int>(i % 4);
        // Corners 0 and 3 of each ring lie half the 0.2 thickness inside the radius 2, corners 1
        // and 2 half of it outside.
        EXPECT_NEAR(r, (q == 0 || q == 3) ? 1.9f : 2.1f, 1e-5f) << i;
        EXPECT_NEAR(std::fabs(v.y), 0.5f, 1e-6f);
        EXPECT_GE(v.z, -1e-5f);  // half a ring over the top
    }
    // The volume checked after this loop is that of twelve flat pieces: the sine factor takes the
    // smooth 1.2566 down to 1.2423, a gap far over the tolerance.
    for (size_t i = 0; i < m.faces.size(); ++i) {
        EXPECT_EQ(m.faceSmoothing[i], 4u);
        EXPECT_EQ(m.faceMatIDs[i], 3);
    }
    // Closed and consistently wound: the half ring's volume, pi * (2.1^2 - 1.9^2) / 2 * 1.
    EXPECT_NEAR(signedVolume6(m) / 6.0f, kPi * 0.8f * 0.5f * std::sin(kPi / 12) / (kPi / 12), 1e-3f);
}

RunSettings meshSettings(int32_t clipKind) {
    RunSettings s;
    s.clipKind = clipKind;
    s.clipMatID = 3;
    s.screwMatID = 4;
    s.relax = 0;
    return s;
}

TEST(BuildRunMesh, ClipCountsPerKind) {
    const RunPath path = straightPath(400.0f);
    const RunBundle b = layoutBundle(path, meshSettings(2));
    const size_t clips = b.clipPositions.size();
    ASSERT_EQ(clips, 10u);
    CableMesh none, zip, saddle;
    buildRunMesh(b, meshSettings(2), none);
    buildRunMesh(b, meshSettings(1), zip);
    buildRunMesh(b, meshSettings(0), saddle);
    expectValid(none);
    expectValid(zip);
    expectValid(saddle);

    // The wires swept on their own with 6 sides are the baseline: clip kind 2 must add nothing to
    // them, so the differences below are the clips alone.
    CableMesh wiresOnly;
    CableSettings style;
    for (size_t m = 0; m < b.wires.size(); ++m)
        sweepTube(b.wires[m], b.wireRadius[m], 6, style, Round, b.wireColour[m], true, wiresOnly);
    EXPECT_EQ(none.verts.size(), wiresOnly.verts.size());
    EXPECT_EQ(none.faces.size(), wiresOnly.faces.size());

    EXPECT_EQ(zip.verts.size() - none.verts.size(), 92u * clips);
    EXPECT_EQ(zip.faces.size() - none.faces.size(), 176u * clips);

    CableMesh screw;
    // A saddle clip is the 52-vertex, 100-face band, 32 vertices and 48 faces (what four boxes
    // have) and two screws. The screw is swept here so that its counts need not be written down.
    sweepTube({{0, 0, 0}, {0, 0, 1}}, 0.24f, 8, style, Round, 4, true, screw);
    EXPECT_EQ(saddle.verts.size() - none.verts.size(), (52u + 32u + 2u * screw.verts.size()) * clips);
    EXPECT_EQ(saddle.faces.size() - none.faces.size(), (100u + 48u + 2u * screw.faces.size()) * clips);
    EXPECT_EQ(runSummary(b, path), "12 wires along 400 units, 10 clips.");
    // Counted before a mesh is made, the same.
    EXPECT_EQ(runMeshTriangles(b, meshSettings(2)), int64_t(none.faces.size()));
    // The count must match exactly, not roughly, because the triangle limit is compared with it.
    EXPECT_EQ(runMeshTriangles(b, meshSettings(1)), int64_t(zip.faces.size()));
    EXPECT_EQ(runMeshTriangles(b, meshSettings(0)), int64_t(saddle.faces.size()));
}

TEST(BuildRunMesh, SaddleClipSitsOnTheWallAroundTheBundle) {
    RunSettings s = meshSettings(0);
    s.standoff = 0.5f;
    const RunBundle b = layoutBundle(straightPath(30.0f), s);
    CableMesh m;
    buildRunMesh(b, s, m);
    const float R = b.bundleRadius;
    float lo = 1e30f, hi = -1e30f;
    for (size_t i = 0; i < m.faces.size(); ++i) {
        // The wall is at y = 0 and the bundle lies towards -y, so -y is the height off the wall.
        // Only clip faces count; wires and screws have other IDs.
        if (m.faceMatIDs[i] != 3) continue;
        for (const int32_t v : {m.faces[i].a, m.faces[i].b, m.faces[i].c}) {
            lo = std::min(lo, -m.verts[v].y);
            hi = std::max(hi, -m.verts[v].y);
        }
    }
    EXPECT_NEAR(lo, 0.0f, 1e-4f);                                 // feet on the wall
    EXPECT_NEAR(hi, 2.0f * R + 0.5f + s.clipThick, 1e-3f);        // arch over the bundle
}

TEST(BuildRunMesh, MaterialIDs) {
    const RunSettings s = meshSettings(0);
    RunSettings many = s;
    many.wires = 60;
    const RunBundle b = layoutBundle(straightPath(100.0f), many);
    CableMesh m;
    buildRunMesh(b, s, m);
    std::set<int32_t> ids(m.faceMatIDs.begin(), m.faceMatIDs.end());
    EXPECT_EQ(ids, (std::set<int32_t>{0, 1, 2, 3, 4}));

    // Shifted on export: first ID 1 leaves them; first ID 5 moves the wire colours to 4..6,
    // the clip and screw IDs (computed from the first ID beforehand) stay.
    struct Case {
        // Only colours below 3 shift, by first - 1: colour 2 with first ID 5 gives 2 + 4 = 6,
        // while 7 stays 7. A first ID of 0 shifts nothing.
        int32_t c, first, want;
    } cases[] = {{0, 1, 0}, {2, 1, 2}, {3, 1, 3}, {0, 5, 4}, {2, 5, 6}, {7, 5, 7}, {8, 5, 8}, {1, 0, 1}};
    for (const Case& k : cases) EXPECT_EQ(runFaceMatID(k.c, 3, k.first), k.want) << k.c << " " << k.first;
}

TEST(RunMaterialIDs, ClipsAndScrewsFollowTheWireColours) {
    // The parameters count from 1 and the results from 0. A parameter of 0 means automatic: 5 - 1
    // + 3 = 7 for clips and one more for screws. A clip ID of its own leaves the screws' automatic
    // one where it was.
    struct Case {
        int32_t first, colors, clipParam, screwParam, clip, screw;
    } cases[] = {
        {1, 3, 0, 0, 3, 4},    // wires 0-2, clips 3, screws 4
        {0, 3, 0, 0, 3, 4},    // below 2 counts as 1
        {5, 3, 0, 0, 7, 8},    // wires shift to 4-6 on export; clips 7, screws 8
        {1, 3, 12, 0, 11, 4},  // a clip ID of its own, whatever colors says
        {1, 16, 0, 2, 16, 1},
    };
    for (const Case& k : cases) {
        const RunMaterialIDs ids = runMaterialIDs(k.first, k.colors, k.clipParam, k.screwParam);
        EXPECT_EQ(ids.clipMatID, k.clip) << k.first << " " << k.clipParam;
        EXPECT_EQ(ids.screwMatID, k.screw) << k.first << " " << k.screwParam;
    }
}

TEST(BuildRunMesh, EmptyBundleStillHasAMappingVertex) {
    CableMesh m;
    // The stray vertex shows that buildRunMesh replaces what the mesh held, where sweepTube adds
    // to it.
    m.verts.push_back({1, 1, 1});
    buildRunMesh(RunBundle{}, RunSettings{}, m);
    EXPECT_TRUE(m.verts.empty());
    EXPECT_EQ(m.uvVerts.size(), 1u);
}

}  // namespace
}  // namespace kestrin
