#include "host/mesh_bridge.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using namespace platform;

// Two triangles with their own materials, smoothing and UVs.
CableMesh twoFaces() {
    CableMesh m;
    m.verts = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 2}};
    m.uvVerts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}};
    appendFace(m, Tri{0, 1, 2}, 0, 1, Tri{0, 1, 2});
    appendFace(m, Tri{0, 2, 3}, 4, 2, Tri{0, 4, 3});
    return m;
}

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
    EXPECT_EQ(map->tf[1].t[1], 4u);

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
        for (const Tri& f : out.uvFaces) EXPECT_TRUE(f.a == 0 && f.b == 0 && f.c == 0);
    }
}

}  // namespace
}  // namespace kestrin
