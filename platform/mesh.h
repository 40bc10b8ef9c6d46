#pragma once
// The host mesh: vertices, triangular faces and mapping channels. A face keeps three
// vertex indices, a smoothing group (32 bits) and a flag word holding the edge
// visibility bits and, in its upper 16 bits, the material id. Channel 1 is the first
// mapping channel; channel 0 is the vertex-colour channel. Map faces index map vertices,
// one map face per face.

#include <cstdint>
#include <vector>

#include "platform/matrix.h"

namespace kestrin::platform {

using MtlID = uint16_t;
constexpr uint32_t EDGE_A = 1, EDGE_B = 2, EDGE_C = 4, EDGE_ALL = 7;
constexpr int MAX_MESHMAPS = 100;

class Face {
public:
    uint32_t v[3] = {0, 0, 0};
    uint32_t smGroup = 0;
    uint32_t flags = 0;

    void setVerts(uint32_t a, uint32_t b, uint32_t c) { v[0] = a; v[1] = b; v[2] = c; }
    void setSmGroup(uint32_t g) { smGroup = g; }
    uint32_t getSmGroup() const { return smGroup; }
    void setMatID(MtlID id) { flags = (flags & 0xffffu) | (uint32_t(id) << 16); }
    MtlID getMatID() const { return MtlID(flags >> 16); }
    void setEdgeVisFlags(int a, int b, int c);
    bool getEdgeVis(int i) const { return (flags >> i) & 1u; }
};

struct TVFace {
    uint32_t t[3] = {0, 0, 0};
    void setTVerts(uint32_t a, uint32_t b, uint32_t c) { t[0] = a; t[1] = b; t[2] = c; }
};

struct MeshMap {
    bool on = false;
    std::vector<Point3> tv;
    std::vector<TVFace> tf;
};

class Mesh {
public:
    std::vector<Point3> verts;
    std::vector<Face> faces;

    bool setNumVerts(int n);
    bool setNumFaces(int n);
    int getNumVerts() const { return int(verts.size()); }
    int getNumFaces() const { return int(faces.size()); }
    void setVert(int i, Point3 p) { verts[size_t(i)] = p; }
    Point3 getVert(int i) const { return verts[size_t(i)]; }
    void Clear();

    // Map channels; turning a channel on sizes its faces to the face count.
    void setMapSupport(int ch, bool on = true);
    bool mapSupport(int ch) const;
    void setNumMapVerts(int ch, int n);
    void setNumMapFaces(int ch, int n);
    int getNumMapVerts(int ch) const;
    Point3* mapVerts(int ch);
    TVFace* mapFaces(int ch);
    MeshMap& Map(int ch);
    const MeshMap* MapIfOn(int ch) const;
    int getNumMaps() const { return int(maps_.size()); }

    // Cache invalidation; counted so tests can see a rebuilt mesh was announced.
    void InvalidateGeomCache() { ++geomInvalidations; }
    void InvalidateTopologyCache() { ++topoInvalidations; }
    int geomInvalidations = 0;
    int topoInvalidations = 0;

    // Box of the vertices, optionally through tm.
    Box3 getBoundingBox(const Matrix3* tm = nullptr) const;
    // Nearest hit with positive distance along the ray (in mesh space): distance in units
    // of ray.dir and the face normal at the hit. False when nothing is hit.
    bool IntersectRay(const Ray& ray, float& at, Point3& norm, int* faceIndex = nullptr) const;
    // Distance from p to the nearest face (or vertex when there are no faces); a huge
    // value for an empty mesh.
    float DistanceTo(Point3 p) const;

private:
    std::vector<MeshMap> maps_;
};

// Plain scene geometry: an axis-aligned box from min to max, and a vertical cylinder
// (a pole) standing on base, with the given radius, height and number of sides.
Mesh MakeBoxMesh(Point3 min, Point3 max);
Mesh MakeCylinderMesh(Point3 base, float radius, float height, int sides);

}  // namespace kestrin::platform
