#include "host/mesh_bridge.h"

namespace kestrin {

using namespace platform;

void toHostMesh(const CableMesh& src, const Matrix3& tm, Mesh& dst) {
    dst.Clear();
    dst.setNumVerts(int(src.verts.size()));
    for (size_t i = 0; i < src.verts.size(); ++i) {
        const V3& v = src.verts[i];
        dst.verts[i] = Point3{v.x, v.y, v.z} * tm;
    }
    const int nf = int(src.faces.size());
    dst.setNumFaces(nf);
    for (int i = 0; i < nf; ++i) {
        const Tri& f = src.faces[size_t(i)];
        Face& h = dst.faces[size_t(i)];
        h.setVerts(uint32_t(f.a), uint32_t(f.b), uint32_t(f.c));
        h.setEdgeVisFlags(1, 1, 1);
        h.setSmGroup(src.faceSmoothing[size_t(i)]);
        h.setMatID(MtlID(src.faceMatIDs[size_t(i)]));
    }
    dst.setMapSupport(1);
    dst.setNumMapVerts(1, int(src.uvVerts.size()));
    Point3* tv = dst.mapVerts(1);
    for (size_t i = 0; i < src.uvVerts.size(); ++i) tv[i] = Point3{src.uvVerts[i].x, src.uvVerts[i].y, src.uvVerts[i].z};
    dst.setNumMapFaces(1, nf);
    TVFace* tf = dst.mapFaces(1);
    for (int i = 0; i < nf; ++i) {
        const Tri& f = src.uvFaces[size_t(i)];
        tf[i].setTVerts(uint32_t(f.a), uint32_t(f.b), uint32_t(f.c));
    }
}

CableMesh fromHostMesh(const Mesh& mesh, const Matrix3& tm) {
    CableMesh out;
    out.verts.reserve(mesh.verts.size());
    for (const Point3& p : mesh.verts) {
        const Point3 w = p * tm;
        out.verts.push_back(V3{w.x, w.y, w.z});
    }
    // A channel that does not cover every face cannot be trusted for any of them.
    const MeshMap* map = mesh.MapIfOn(1);
    const bool mapped = map && !map->tv.empty() && map->tf.size() == mesh.faces.size();
    if (mapped)
        for (const Point3& t : map->tv) out.uvVerts.push_back(V3{t.x, t.y, t.z});
    else
        out.uvVerts.push_back(V3{});
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        const Face& f = mesh.faces[i];
        Tri uv{};
        if (mapped) uv = Tri{int32_t(map->tf[i].t[0]), int32_t(map->tf[i].t[1]), int32_t(map->tf[i].t[2])};
        appendFace(out, Tri{int32_t(f.v[0]), int32_t(f.v[1]), int32_t(f.v[2])}, f.getMatID(), f.getSmGroup(), uv);
    }
    return out;
}

}  // namespace kestrin
