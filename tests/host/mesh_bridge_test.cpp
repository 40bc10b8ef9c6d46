/*
 * Checks the conversion between the cable mesh and the host's mesh in both directions. toHostMesh
 * applies a transform and writes vertices, faces, materials, smoothing and map channel 1 into a
 * mesh that may already hold something else; fromHostMesh reads them back through the transform it
 * is given. One small two-face mesh serves as the source, and results are compared with it or with
 * a conversion into an empty mesh.
 */
#include "host/mesh_bridge.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using namespace platform;

// Two triangles with their own materials, smoothing and UVs.
CableMesh twoFaces() {
    CableMesh m;
    m.verts = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 2}};
    // Five UVs against four vertices, so a mix-up of the two counts shows.
    m.uvVerts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}};
    appendFace(m, Tri{0, 1, 2}, 0, 1, Tri{0, 1, 2});
    appendFace(m, Tri{0, 2, 3}, 4, 2, Tri{0, 4, 3});
    return m;
}

// Turned and shifted, so a conversion that drops either part gives wrong vertices.
Matrix3 placed() {
    Matrix3 tm = RotateZMatrix(0.7f);
    tm.SetTrans({3, -4, 12});
    return tm;
}

TEST(MeshBridge, OutAndBackInKeepsEveryFaceAndUV) {
    const CableMesh src = twoFaces();
    Mesh host;
    host.setNumVerts(9);  // earlier content is replaced
    host.setNumFaces(7);
    toHostMesh(src, placed(), host);

    ASSERT_EQ(host.getNumVerts(), 4);
    ASSERT_EQ(host.getNumFaces(), 2);
    // The comparison is exact, with no rounding allowed between this product and the bridge's own.
    const Point3 moved = Point3{10, 5, 0} * placed();
    EXPECT_EQ(host.verts[2].x, moved.x);
    EXPECT_EQ(host.verts[2].z, moved.z);
    EXPECT_EQ(host.faces[1].getMatID(), 4);
    EXPECT_EQ(host.faces[1].getSmGroup(), 2u);
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(host.faces[0].getEdgeVis(e));
    const MeshMap* map = host.MapIfOn(1);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->tv.size(), 5u);
    ASSERT_EQ(map->tf.size(), 2u);
    // Corner 1 of this face uses vertex 2 but UV 4, so UV indexes copied from the vertices would
    // fail here.
    EXPECT_EQ(map->tf[1].t[1], 4u);

    // The inverse undoes the placement only up to float rounding, hence the tolerance on
    // positions; materials, smoothing and indexes must match exactly.
    const CableMesh back = fromHostMesh(host, Inverse(placed()));
    ASSERT_EQ(back.verts.size(), src.verts.size());
    for (size_t i = 0; i < src.verts.size(); ++i) {
        EXPECT_NEAR(back.verts[i].x, src.verts[i].x, 1e-4f) << i;
        EXPECT_NEAR(back.verts[i].y, src.verts[i].y, 1e-4f) << i;
        EXPECT_NEAR(back.verts[i].z, src.verts[i].z, 1e-4f) << i;
    }
    EXPECT_EQ(back.faceMatIDs, src.faceMatIDs);
    EXPECT_EQ(back.faceSmoothing, src.faceSmoothing);
    EXPECT_EQ(back.uvVerts.size(), src.uvVerts.size());
    ASSERT_EQ(back.uvFaces.size(), 2u);
    EXPECT_EQ(back.uvFaces[1].b, 4);
    for (size_t i = 0; i < src.faces.size(); ++i) {
        EXPECT_EQ(back.faces[i].a, src.faces[i].a);
        EXPECT_EQ(back.faces[i].c, src.faces[i].c);
    }
}

TEST(MeshBridge, AMeshWithoutAUsableChannelGetsOneUVAtTheOrigin) {
    Mesh box = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    Mesh noChannel = box;
    // Three ways to be unusable: the channel off, the channel on without vertices, and a channel
    // with one map face fewer than the mesh has faces.
    noChannel.setMapSupport(1, false);
    Mesh emptyChannel = box;
    emptyChannel.setMapSupport(1, true);
    emptyChannel.Map(1).tv.clear();
    Mesh shortChannel = box;
    shortChannel.setMapSupport(1, true);
    shortChannel.Map(1).tv.assign(3, Point3{1, 1, 0});
    shortChannel.Map(1).tf.assign(box.faces.size() - 1, TVFace{});
    for (const Mesh* m : {&noChannel, &emptyChannel, &shortChannel}) {
        const CableMesh out = fromHostMesh(*m, Matrix3());
        ASSERT_EQ(out.uvVerts.size(), 1u);
        EXPECT_TRUE(out.uvVerts[0] == V3{});
        ASSERT_EQ(out.uvFaces.size(), box.faces.size());
        // Index 0 at each corner stays inside the single UV, whatever the channel held before.
        for (const Tri& f : out.uvFaces) EXPECT_TRUE(f.a == 0 && f.b == 0 && f.c == 0);
    }
}

// What a host mesh holds, field by field, channels included.
void expectSameHostMesh(const Mesh& a, const Mesh& b) {
    // Sizes are asserted first because the loops below index both meshes by the sizes of the
    // first. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.getNumVerts(), b.getNumVerts());
    ASSERT_EQ(a.getNumFaces(), b.getNumFaces());
    ASSERT_EQ(a.getNumMaps(), b.getNumMaps());
    for (size_t i = 0; i < a.verts.size(); ++i) EXPECT_TRUE(a.verts[i] == b.verts[i]) << "vertex " << i;
    for (size_t i = 0; i < a.faces.size(); ++i) {
        const Face &f = a.faces[i], &g = b.faces[i];
        EXPECT_TRUE(f.v[0] == g.v[0] && f.v[1] == g.v[1] && f.v[2] == g.v[2]) << "face " << i;
        EXPECT_EQ(f.smGroup, g.smGroup) << "face " << i;
        EXPECT_EQ(f.flags, g.flags) << "face " << i;
    }
    for (int ch = 0; ch < a.getNumMaps(); ++ch) {
        const MeshMap *m = a.MapIfOn(ch), *n = b.MapIfOn(ch);
        // A channel has to be on in both or off in both; after this, one null check covers the two
        // pointers.
        ASSERT_EQ(m == nullptr, n == nullptr) << "channel " << ch;
        if (!m) continue;
        ASSERT_EQ(m->tv.size(), n->tv.size());
        ASSERT_EQ(m->tf.size(), n->tf.size());
        for (size_t i = 0; i < m->tv.size(); ++i) EXPECT_TRUE(m->tv[i] == n->tv[i]) << "map vertex " << i;
        for (size_t i = 0; i < m->tf.size(); ++i)
            EXPECT_TRUE(m->tf[i].t[0] == n->tf[i].t[0] && m->tf[i].t[1] == n->tf[i].t[1] && m->tf[i].t[2] == n->tf[i].t[2])
                << "map face " << i;
    }
}

TEST(MeshBridge, WhateverTheHostMeshHeldTheResultIsTheFreshOne) {
    const CableMesh src = twoFaces();
    Mesh fresh;
    toHostMesh(src, placed(), fresh);

    // Our own earlier output, larger, with hidden edges and stray flag bits on its faces.
    Mesh bigger;
    CableMesh more = twoFaces();
    more.verts.push_back({7, 7, 7});
    appendFace(more, Tri{1, 2, 4}, 9, 4, Tri{1, 2, 3});
    more.uvVerts.push_back({0.25f, 0.75f, 0});
    toHostMesh(more, Matrix3(), bigger);
    // Sets bits 3 to 15 and leaves the low three as they are. It comes before the copies below, so
    // they carry the stray bits too.
    for (Face& f : bigger.faces) f.flags |= 0xFFF8u;
    // Another channel on, or data in an unused one.
    Mesh vertexColours = bigger;
    vertexColours.setMapSupport(0, true);
    vertexColours.setNumMapVerts(0, 3);
    Mesh secondChannel = bigger;
    secondChannel.setNumMapVerts(2, 4);
    Mesh strayData = bigger;
    strayData.Map(0).tv.assign(2, Point3{1, 2, 3});
    Mesh box = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    // The targets start in different states and have to end equal to the mesh that began empty, so
    // none of the old content compared here may survive.
    for (Mesh* dst : {&bigger, &vertexColours, &secondChannel, &strayData, &box}) {
        toHostMesh(src, placed(), *dst);
        expectSameHostMesh(*dst, fresh);
    }
}

}  // namespace
}  // namespace kestrin
