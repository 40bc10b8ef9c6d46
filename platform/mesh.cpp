/*
 * Stores and edits triangle meshes with their mapping channels, answers geometric queries on them
 * and builds box and cylinder meshes. Channels live in a list that grows on demand, and the
 * channel setters check the range before they reach Map. Ray and distance queries scan the faces
 * one by one and skip those whose vertex indices are out of range. The builders append straight to
 * the public arrays, as their new meshes have no channels to keep in step.
 */
#include "platform/mesh.h"

#include <algorithm>
#include <cmath>

namespace kestrin::platform {

// Replaces just the low three bits, so the material id in the upper half survives. Arguments (1,
// 1, 0) leave those bits at 3.
void Face::setEdgeVisFlags(int a, int b, int c) {
    flags = (flags & ~EDGE_ALL) | (a ? EDGE_A : 0u) | (b ? EDGE_B : 0u) | (c ? EDGE_C : 0u);
}

bool Mesh::setNumVerts(int n) {
    if (n < 0) return false;
    verts.resize(size_t(n));
    return true;
}

bool Mesh::setNumFaces(int n) {
    if (n < 0) return false;
    faces.resize(size_t(n));
    // Keeps one map face per face in each active channel. Added map faces start with indices 0, 0,
    // 0.
    for (MeshMap& m : maps_)
        if (m.on) m.tf.resize(size_t(n));
    return true;
}

void Mesh::Clear() {
    verts.clear();
    faces.clear();
    maps_.clear();
}

// Creates missing channels up to ch, switched off. ch must not be negative. Growth can move the
// list, so a reference from an earlier call must not be kept across it.
MeshMap& Mesh::Map(int ch) {
    if (ch >= int(maps_.size())) maps_.resize(size_t(ch) + 1);
    return maps_[size_t(ch)];
}

const MeshMap* Mesh::MapIfOn(int ch) const {
    if (ch < 0 || ch >= int(maps_.size()) || !maps_[size_t(ch)].on) return nullptr;
    return &maps_[size_t(ch)];
}

void Mesh::setMapSupport(int ch, bool on) {
    if (ch < 0 || ch >= MAX_MESHMAPS) return;
    MeshMap& m = Map(ch);
    m.on = on;
    // Map vertices are not sized here, since their count is independent of the mesh;
    // setNumMapVerts does that.
    if (on) m.tf.resize(faces.size());
    else {
        m.tv.clear();
        m.tf.clear();
    }
}

bool Mesh::mapSupport(int ch) const { return MapIfOn(ch) != nullptr; }

void Mesh::setNumMapVerts(int ch, int n) {
    if (ch < 0 || ch >= MAX_MESHMAPS || n < 0) return;
    MeshMap& m = Map(ch);
    m.on = true;
    m.tv.resize(size_t(n));
}

void Mesh::setNumMapFaces(int ch, int n) {
    if (ch < 0 || ch >= MAX_MESHMAPS || n < 0) return;
    MeshMap& m = Map(ch);
    m.on = true;
    m.tf.resize(size_t(n));
}

int Mesh::getNumMapVerts(int ch) const {
    const MeshMap* m = MapIfOn(ch);
    return m ? int(m->tv.size()) : 0;
}

Point3* Mesh::mapVerts(int ch) {
    // Testing support first keeps Map from creating a channel on a mere query. The pointer holds
    // until the channel's array is resized.
    return mapSupport(ch) ? Map(ch).tv.data() : nullptr;
}

TVFace* Mesh::mapFaces(int ch) {
    return mapSupport(ch) ? Map(ch).tf.data() : nullptr;
}

Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
    Box3 b;
    // Transforming each vertex gives a tighter box than transforming the finished box would.
    // Vertices that no face uses count too.
    for (const Point3& p : verts) b += tm ? p * *tm : p;
    return b;
}

// Solves origin + t * dir = a + u * e1 + v * e2 for each face. For the triangle (0,0,0), (1,0,0),
// (0,1,0) and a ray from (0.25, 0.25, 2) along (0, 0, -1), u and v are 0.25 and t is 2. The
// outputs are written only on a hit.
bool Mesh::IntersectRay(const Ray& ray, float& at, Point3& norm, int* faceIndex) const {
    bool hit = false;
    float best = 0.0f;
    for (size_t f = 0; f < faces.size(); ++f) {
        const Face& fc = faces[f];
        if (fc.v[0] >= verts.size() || fc.v[1] >= verts.size() || fc.v[2] >= verts.size()) continue;
        Point3 a = verts[fc.v[0]], b = verts[fc.v[1]], c = verts[fc.v[2]];
        Point3 e1 = b - a, e2 = c - a;
        Point3 pv = CrossProd(ray.dir, e2);
        float det = DotProd(e1, pv);
        // A determinant near 0 means a ray parallel to the face or a face without area. Its sign
        // is not tested, so faces are hit from both sides.
        if (std::fabs(det) < 1e-20f) continue;
        float inv = 1.0f / det;
        Point3 tv = ray.p - a;
        float u = DotProd(tv, pv) * inv;
        if (u < 0.0f || u > 1.0f) continue;
        Point3 qv = CrossProd(tv, e1);
        float v = DotProd(ray.dir, qv) * inv;
        if (v < 0.0f || u + v > 1.0f) continue;
        float t = DotProd(e2, qv) * inv;
        if (t <= 0.0f) continue;
        // On equal distances the face with the lower index wins.
        if (!hit || t < best) {
            hit = true;
            best = t;
            // The normal follows the winding and is not turned towards the ray.
            norm = CrossProd(e1, e2).Normalize();
            if (faceIndex) *faceIndex = int(f);
        }
    }
    if (hit) at = best;
    return hit;
}

namespace {

// Finds which corner, edge or interior region p projects into, using dot products along ab and ac.
// The interior formula holds only after the corner and edge cases have been ruled out. With a =
// (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,-2,0), d1 is 4 and d3 is -12, so edge ab answers
// with 4 / 16 of its length: (1,0,0).
Point3 closestOnTri(Point3 p, Point3 a, Point3 b, Point3 c) {
    Point3 ab = b - a, ac = c - a, ap = p - a;
    float d1 = DotProd(ab, ap), d2 = DotProd(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    Point3 bp = p - b;
    float d3 = DotProd(ab, bp), d4 = DotProd(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    Point3 cp = p - c;
    float d5 = DotProd(ab, cp), d6 = DotProd(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    float den = va + vb + vc;
    if (den == 0.0f) return a;
    return a + ab * (vb / den) + ac * (vc / den);
}

}  // namespace

float Mesh::DistanceTo(Point3 p) const {
    float best = 3.0e38f;
    for (const Face& f : faces) {
        if (f.v[0] >= verts.size() || f.v[1] >= verts.size() || f.v[2] >= verts.size()) continue;
        Point3 q = closestOnTri(p, verts[f.v[0]], verts[f.v[1]], verts[f.v[2]]);
        best = std::min(best, (q - p).Length());
    }
    // Loose vertices count only in a mesh without faces.
    if (faces.empty())
        for (const Point3& v : verts) best = std::min(best, (v - p).Length());
    return best;
}

namespace {

// Splits the quad along c-a. That diagonal is the third edge of both triangles, hence the hidden
// third flag.
void addQuad(Mesh& m, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t sm) {
    Face f1, f2;
    f1.setVerts(a, b, c);
    f1.setEdgeVisFlags(1, 1, 0);
    f2.setVerts(c, d, a);
    f2.setEdgeVisFlags(1, 1, 0);
    f1.setSmGroup(sm);
    f2.setSmGroup(sm);
    m.faces.push_back(f1);
    m.faces.push_back(f2);
}

}  // namespace

Mesh MakeBoxMesh(Point3 lo, Point3 hi) {
    Mesh m;
    // Corner numbers follow Box3's index bits: 5 is x max, y min, z max. lo must not exceed hi, or
    // the winding flips. Each side has its own smoothing bit, which keeps the box edges sharp.
    for (int i = 0; i < 8; ++i)
        m.verts.push_back(Box3(lo, hi)[i]);
    // Faces wound counter-clockwise seen from outside.
    addQuad(m, 0, 2, 3, 1, 2);  // bottom (z min)
    addQuad(m, 4, 5, 7, 6, 4);  // top
    addQuad(m, 0, 1, 5, 4, 8);  // y min
    addQuad(m, 2, 6, 7, 3, 16); // y max
    addQuad(m, 0, 4, 6, 2, 32); // x min
    addQuad(m, 1, 3, 7, 5, 64); // x max
    return m;
}

Mesh MakeCylinderMesh(Point3 base, float radius, float height, int sides) {
    Mesh m;
    sides = std::max(3, sides);
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < sides; ++i) {
            float a = 2.0f * 3.14159265358979f * float(i) / float(sides);
            m.verts.push_back(base + Point3{radius * std::cos(a), radius * std::sin(a), ring * height});
        }
    // The rings take indices 0 to n-1 and n to 2n-1, then come the two centres. Eight sides give
    // 18 vertices and 32 faces.
    uint32_t bottom = uint32_t(m.verts.size());
    m.verts.push_back(base);
    uint32_t top = uint32_t(m.verts.size());
    m.verts.push_back(base + Point3{0, 0, height});
    uint32_t n = uint32_t(sides);
    for (uint32_t i = 0; i < n; ++i) {
        // Wraps the last side back to the first vertex, so the seam needs no duplicates.
        uint32_t j = (i + 1) % n;
        addQuad(m, i, j, n + j, n + i, 1);
        Face b, t;
        b.setVerts(bottom, j, i);
        b.setEdgeVisFlags(0, 1, 0);
        b.setSmGroup(2);
        t.setVerts(top, n + i, n + j);
        t.setEdgeVisFlags(0, 1, 0);
        t.setSmGroup(4);
        m.faces.push_back(b);
        m.faces.push_back(t);
    }
    return m;
}

}  // namespace kestrin::platform
