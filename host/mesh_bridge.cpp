#include "host/mesh_bridge.h"

#include <algorithm>

#include "sim/pool.h"

namespace kestrin {

using namespace platform;

void toHostMesh(const CableMesh& src, const Matrix3& tm, Mesh& dst) {
    // A mesh that holds only what this function leaves (an object's own mesh, frame after
    // frame) is written over in place: cleared, its lists would be zeroed again and its
    // mapping channel freed and allocated again, megabytes a frame for a tangle. Anything else
    // is cleared first.
    const bool ours = dst.getNumMaps() == 2 && !dst.mapSupport(0) && dst.Map(0).tv.empty() &&
                      dst.Map(0).tf.empty() && dst.mapSupport(1);
    if (!ours) dst.Clear();
    const size_t nv = src.verts.size();
    const size_t nf = src.faces.size();
    const size_t nt = src.uvVerts.size();
    dst.setNumVerts(int(nv));
    dst.setNumFaces(int(nf));
    dst.setMapSupport(1);
    dst.setNumMapVerts(1, int(nt));
    dst.setNumMapFaces(1, int(nf));
    Point3* tv = dst.mapVerts(1);
    TVFace* tf = dst.mapFaces(1);
    // A render mesh of a tangle runs to hundreds of thousands of faces: the lists are sized
    // above and filled here on the pool, item i of every list by the chunk that holds i. Every
    // field of every item is written, whatever the item held before.
    parallelFor(std::max({nv, nf, nt}), [&](size_t b, size_t e) {
        for (size_t i = b; i < std::min(e, nv); ++i) {
            const V3& v = src.verts[i];
            dst.verts[i] = Point3{v.x, v.y, v.z} * tm;
        }
        for (size_t i = b; i < std::min(e, nf); ++i) {
            const Tri& f = src.faces[i];
            Face h;
            h.setVerts(uint32_t(f.a), uint32_t(f.b), uint32_t(f.c));
            h.setEdgeVisFlags(1, 1, 1);
            h.setSmGroup(src.faceSmoothing[i]);
            h.setMatID(MtlID(src.faceMatIDs[i]));
            dst.faces[i] = h;
            const Tri& u = src.uvFaces[i];
            tf[i].setTVerts(uint32_t(u.a), uint32_t(u.b), uint32_t(u.c));
        }
        for (size_t i = b; i < std::min(e, nt); ++i) tv[i] = Point3{src.uvVerts[i].x, src.uvVerts[i].y, src.uvVerts[i].z};
    });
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
