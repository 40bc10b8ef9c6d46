#pragma once
// Geometry types shared by every builder: points, centre lines, the triangle mesh that
// all geometry is assembled into, the record of one cable's build inputs, and the small
// polyline and mesh operations built on them. Plain data and arithmetic; nothing fails.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin {

// Three single-precision floats: a point or direction (scene units, z up), or a mapping
// coordinate (u, v, w).
struct V3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

constexpr V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
constexpr V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr V3 operator*(float s, V3 a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr V3 operator/(V3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr V3& operator+=(V3& a, V3 b) { a = a + b; return a; }
constexpr V3& operator-=(V3& a, V3 b) { a = a - b; return a; }
constexpr V3& operator*=(V3& a, float s) { a = a * s; return a; }
constexpr bool operator==(V3 a, V3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

constexpr float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(V3 a);
// Unit vector along a; the zero vector when |a| <= 1e-12.
V3 normalise(V3 a);

// A cable's centre line. Fewer than two points draws nothing.
using Polyline = std::vector<V3>;

struct Tri {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
};

// The triangle mesh every builder appends to. Invariants: faces, faceMatIDs, faceSmoothing
// and uvFaces have one entry per triangle; every index is valid in its list; a finished
// mesh has at least one mapping vertex.
struct CableMesh {
    std::vector<V3> verts;
    std::vector<Tri> faces;
    std::vector<int32_t> faceMatIDs;      // zero-based
    std::vector<uint32_t> faceSmoothing;  // 0 faceted, 1 group 1, 2 group 2
    std::vector<V3> uvVerts;              // w is always 0
    std::vector<Tri> uvFaces;
    bool budgetCapped = false;            // a face-budget limit raised a requested size

    // Empties the lists (keeping their capacity) and resets budgetCapped.
    void clear();
    size_t faceCount() const { return faces.size(); }
};

struct WindField;
struct SpanState;

// The build inputs of one cable. The first three fields are the SagSpec of a span.
struct CableSettings {
    int32_t sagMode = 0;          // 0 sag by percent of span, otherwise by cable length
    float sagPercent = 5.0f;
    float lengthFactor = 1.02f;
    float radius = 1.0f;
    int32_t sides = 8;
    int32_t segments = 24;        // per span
    int32_t matID = 0;            // zero-based
    bool genUV = true;
    float uvLength = 100.0f;
    int32_t profile = 0;          // ProfileKind
    int32_t ropeStrands = 3;
    float layLength = 20.0f;
    int32_t wires = 1;
    float wireSpacing = 30.0f;
    int32_t wireLayout = 0;       // 0 side by side, 1 stacked, 2 grid
    bool windOn = false;
    float windAmp = 10.0f;
    float windPeriod = 60.0f;     // frames, at least 2
    int32_t windSeed = 1;
    float evalFrame = 0.0f;       // evaluation time in frames
    bool lightsOn = false;
    float lightSpacing = 50.0f;
    float bulbSize = 4.0f;
    int32_t bulbMatID = 1;        // zero-based, first brightness level
    int32_t bulbLevels = 5;
    float bulbDrop = 5.0f;
    int32_t bulbSeed = 1;
    float linkLength = 8.0f;
    int32_t endFitting = 0;
    bool wallPlate = false;
    float fittingSize = 1.0f;
    int32_t fittingMatID = 2;     // zero-based
    float minFittingSize = 0.0f;  // 0.45 cm in scene units, set by the host layer
    const WindField* windField = nullptr;   // tornado wind; not owned, may be empty
    const SpanState* spanStates = nullptr;  // per-span snap state; not owned, may be empty
    int32_t spanStateCount = 0;
    bool snapOn = true;
    float strength = 1.0f;
};

float polylineLength(const Polyline& p);

// Unit tangent, normal and binormal per point, by projection transport (no twist).
struct Frames {
    std::vector<V3> T;
    std::vector<V3> N;
    std::vector<V3> B;
};
Frames computeFrames(const Polyline& p);
// The same into f, reusing its storage (a sweep of many small tubes allocates nothing).
void computeFrames(const Polyline& p, Frames& f);

// computeFrames one point at a time, for a sweep that carries the frame along as it writes
// rings. The tangent at point i of p (n >= 1 points): the central difference made unit, or
// `previous` where that is zero ((1, 0, 0) at the start).
inline V3 frameTangent(const Polyline& p, size_t i, V3 previous) {
    const size_t n = p.size();
    const V3 d = p[i + 1 < n ? i + 1 : n - 1] - p[i > 0 ? i - 1 : 0];
    const float len = std::sqrt(dot(d, d));
    const V3 t = len > 1e-12f ? d / len : V3{};
    return t == V3{} ? (i > 0 ? previous : V3{1, 0, 0}) : t;
}
// The first normal: z, or x where the first tangent is nearly upright, made square to it.
inline V3 firstNormal(V3 t0) {
    const V3 r = std::fabs(t0.z) < 0.95f ? V3{0, 0, 1} : V3{1, 0, 0};
    return normalise(r - dot(r, t0) * t0);
}
// The normal n of the frame before (binormal b) carried onto tangent t. Where the path turned
// by about a right angle onto the normal, it carries on from the binormal.
inline V3 carryNormal(V3 n, V3 b, V3 t) {
    const V3 np = n - dot(t, n) * t;
    const float len = std::sqrt(dot(np, np));
    if (len < 1e-6f) return normalise(b);
    return len > 1e-12f ? np / len : V3{};
}

// Removes the first d units of length; more than the whole length leaves the last point.
void trimStart(Polyline& p, float d);

// Items at arc lengths o, o + s, o + 2s, ... up to L - m, with the segment direction and the
// transported normal at each; at most about two million items.
struct Placements {
    std::vector<V3> positions;
    std::vector<V3> tangents;
    std::vector<V3> normals;
};
Placements placeAlong(const Polyline& p, float spacing, float startOffset, float endMargin);

// Appends a copy of tmpl with its local x, y, z mapped onto the axes (used as given, not
// normalised) at origin. matID >= 0 overrides every copied face's material; -1 keeps them.
void appendPlaced(CableMesh& target, const CableMesh& tmpl, V3 origin, V3 axisX, V3 axisY,
                  V3 axisZ, int32_t matID);

// Appends one triangle with its material, smoothing bits and mapping face.
inline void appendFace(CableMesh& m, Tri f, int32_t matID, uint32_t smoothing, Tri uv) {
    m.faces.push_back(f);
    m.faceMatIDs.push_back(matID);
    m.faceSmoothing.push_back(smoothing);
    m.uvFaces.push_back(uv);
}

// Appends the mapping vertex (0, 0, 0) when the mesh has none, as a finished mesh needs.
void ensureMappingVertex(CableMesh& m);

// Per-corner shading normals (three per face, in face order) from the smoothing bits; the one
// rule the exporter and the renderer shade by.
// - A corner of a face with bits b != 0 averages the unit normals of the faces around its
//   position that share a bit with b, weighted by their corner angles (a quad's diagonal does
//   not tilt it).
// - Vertices at equal positions (-0 and +0 alike) count as one, so a mapping seam (a closed
//   tube's first and last ring, a chain link's, a bulb's pole) shades as one smooth surface
//   and both sides of it get bit-identical normals.
// - A face with bits 0 keeps its own normal, as does a corner whose average points against its
//   face (a fold): no corner is ever shaded from behind.
// - A zero-area face adds nothing to the average and its corners take the average around
//   them; with nothing to average they get (0, 0, 1).
// Indices must be valid. A vertex with a coordinate that is not finite (NaN, infinity) is
// welded to no other; the normals of its faces are then not finite either, and its neighbours
// keep their own face normals where they meet it.
std::vector<V3> faceCornerNormals(const CableMesh& m);

// The integer hash behind every seeded choice, and its reduction to 0..1 (inclusive).
constexpr uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}
constexpr float unit24(uint32_t x) {
    return static_cast<float>(mix32(x) & 0xFFFFFFu) / 16777215.0f;
}

}  // namespace kestrin
