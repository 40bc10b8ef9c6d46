// Polyline and mesh operations shared by every builder.
#include "core/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrin {

float length(V3 a) { return std::sqrt(dot(a, a)); }

V3 normalise(V3 a) {
    const float len = length(a);
    return len > 1e-12f ? a / len : V3{};
}

void CableMesh::clear() {
    verts.clear();
    faces.clear();
    faceMatIDs.clear();
    faceSmoothing.clear();
    uvVerts.clear();
    uvFaces.clear();
    budgetCapped = false;
}

float polylineLength(const Polyline& p) {
    float sum = 0.0f;
    for (size_t i = 1; i < p.size(); ++i) sum += length(p[i] - p[i - 1]);
    return sum;
}

Frames computeFrames(const Polyline& p) {
    Frames f;
    computeFrames(p, f);
    return f;
}

void computeFrames(const Polyline& p, Frames& f) {
    const size_t n = p.size();
    f.T.resize(n);
    f.N.resize(n);
    f.B.resize(n);
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) f.T[i] = frameTangent(p, i, i > 0 ? f.T[i - 1] : V3{});
    f.N[0] = firstNormal(f.T[0]);
    f.B[0] = cross(f.T[0], f.N[0]);
    for (size_t i = 1; i < n; ++i) {
        f.N[i] = carryNormal(f.N[i - 1], f.B[i - 1], f.T[i]);
        f.B[i] = cross(f.T[i], f.N[i]);
    }
}

void trimStart(Polyline& p, float d) {
    if (d <= 0.0f || p.size() < 2) return;
    float before = 0.0f;
    for (size_t i = 1; i < p.size(); ++i) {
        const V3 seg = p[i] - p[i - 1];
        const float len = length(seg);
        if (before + len >= d) {
            const V3 cut = p[i - 1] + seg * ((d - before) / std::max(len, 1e-9f));
            p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(i - 1));
            p[0] = cut;
            return;
        }
        before += len;
    }
    p.erase(p.begin(), p.end() - 1);
}

Placements placeAlong(const Polyline& p, float spacing, float startOffset, float endMargin) {
    constexpr size_t kMaxItems = 2000000;
    Placements out;
    if (p.size() < 2 || spacing <= 1e-6f) return out;
    const Frames frames = computeFrames(p);
    const float total = polylineLength(p);
    float d = startOffset;
    float g = 0.0f;
    for (size_t k = 1; k < p.size(); ++k) {
        const V3 seg = p[k] - p[k - 1];
        const float len = length(seg);
        while (d <= g + len) {
            if (d > total - endMargin || out.positions.size() > kMaxItems) return out;
            const float v = len > 0.0f ? (d - g) / len : 0.0f;
            out.positions.push_back(p[k - 1] + seg * v);
            out.tangents.push_back(normalise(seg));
            out.normals.push_back(normalise((1.0f - v) * frames.N[k - 1] + v * frames.N[k]));
            d += spacing;
        }
        g += len;
    }
    return out;
}

void appendPlaced(CableMesh& target, const CableMesh& tmpl, V3 origin, V3 axisX, V3 axisY,
                  V3 axisZ, int32_t matID) {
    const auto vBase = static_cast<int32_t>(target.verts.size());
    // A template without mapping vertices gets (0, 0, 0) when the target has none either.
    const bool addUV = target.uvVerts.empty() && tmpl.uvVerts.empty();
    const auto uvBase = static_cast<int32_t>(target.uvVerts.size());

    target.verts.reserve(target.verts.size() + tmpl.verts.size());
    for (const V3& v : tmpl.verts)
        target.verts.push_back(origin + v.x * axisX + v.y * axisY + v.z * axisZ);
    if (addUV) target.uvVerts.push_back(V3{});
    target.uvVerts.insert(target.uvVerts.end(), tmpl.uvVerts.begin(), tmpl.uvVerts.end());

    const size_t nf = tmpl.faces.size();
    target.faces.reserve(target.faces.size() + nf);
    target.uvFaces.reserve(target.uvFaces.size() + nf);
    for (size_t i = 0; i < nf; ++i) {
        const Tri f = tmpl.faces[i];
        const Tri u = tmpl.uvFaces[i];
        target.faces.push_back({f.a + vBase, f.b + vBase, f.c + vBase});
        target.uvFaces.push_back({u.a + uvBase, u.b + uvBase, u.c + uvBase});
    }
    if (matID >= 0)
        target.faceMatIDs.insert(target.faceMatIDs.end(), nf, matID);
    else
        target.faceMatIDs.insert(target.faceMatIDs.end(), tmpl.faceMatIDs.begin(), tmpl.faceMatIDs.end());
    target.faceSmoothing.insert(target.faceSmoothing.end(), tmpl.faceSmoothing.begin(),
                                tmpl.faceSmoothing.end());
}

void ensureMappingVertex(CableMesh& m) {
    if (m.uvVerts.empty()) m.uvVerts.push_back(V3{});
}

namespace {

// For every vertex, the smallest index of a vertex at the same position (-0 and +0 alike). A
// vertex with a coordinate that is not finite is welded to none: NaN equals nothing, not even
// itself, so it could not be sorted or grouped.
std::vector<uint32_t> weldedIndices(const std::vector<V3>& verts) {
    std::vector<uint32_t> weld(verts.size());
    std::vector<uint32_t> order;
    order.reserve(verts.size());
    for (size_t i = 0; i < verts.size(); ++i) {
        weld[i] = static_cast<uint32_t>(i);
        const V3 p = verts[i];
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) order.push_back(static_cast<uint32_t>(i));
    }
    auto key = [&](uint32_t i) {
        const V3 p = verts[i];
        return std::array<float, 3>{p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const auto ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a < b;
    });
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && key(order[j]) == key(order[i])) weld[order[j++]] = order[i];
        i = j;
    }
    return weld;
}

}  // namespace

std::vector<V3> faceCornerNormals(const CableMesh& m) {
    const size_t nf = m.faces.size();
    const std::vector<uint32_t> weld = weldedIndices(m.verts);
    // Each face adds its unit normal weighted by its corner angle at the vertex, so a quad split
    // into two triangles does not tilt the result toward its diagonal.
    std::vector<V3> faceN(nf);
    std::vector<float> angle(3 * nf);
    for (size_t f = 0; f < nf; ++f) {
        const V3 p[3] = {m.verts[m.faces[f].a], m.verts[m.faces[f].b], m.verts[m.faces[f].c]};
        faceN[f] = normalise(cross(p[1] - p[0], p[2] - p[0]));
        for (int c = 0; c < 3; ++c) {
            const V3 u = normalise(p[(c + 1) % 3] - p[c]);
            const V3 w = normalise(p[(c + 2) % 3] - p[c]);
            angle[3 * f + c] = std::acos(std::clamp(dot(u, w), -1.0f, 1.0f));
        }
    }
    // Face corners around each welded vertex, in face order, as offsets into one list: every
    // vertex of a weld sums the same corners in the same order.
    std::vector<uint32_t> start(m.verts.size() + 1, 0);
    for (const Tri& t : m.faces)
        for (int32_t v : {t.a, t.b, t.c}) ++start[weld[v] + 1];
    for (size_t v = 0; v < m.verts.size(); ++v) start[v + 1] += start[v];
    std::vector<uint32_t> around(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t f = 0; f < nf; ++f) {
        const int32_t vs[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        for (int c = 0; c < 3; ++c) around[fill[weld[vs[c]]]++] = static_cast<uint32_t>(3 * f + c);
    }

    std::vector<V3> out(3 * nf);
    for (size_t f = 0; f < nf; ++f) {
        const uint32_t bits = m.faceSmoothing[f];
        const int32_t vs[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        for (int c = 0; c < 3; ++c) {
            V3 n = faceN[f];
            if (bits != 0) {
                const uint32_t w = weld[vs[c]];
                V3 sum{};
                for (uint32_t i = start[w]; i < start[w + 1]; ++i) {
                    const uint32_t corner = around[i];
                    const uint32_t g = corner / 3;
                    if ((m.faceSmoothing[g] & bits) != 0) sum += faceN[g] * angle[corner];
                }
                // A face folded against its neighbours (a tight bend in a swept tube) keeps its
                // own normal there: a corner shaded from behind shows as a black spot. A face
                // without area has no side to be behind and takes the surface's normal.
                const bool flatFace = faceN[f].x == 0.0f && faceN[f].y == 0.0f && faceN[f].z == 0.0f;
                if (length(sum) > 1e-12f && (flatFace || dot(sum, faceN[f]) > 0.0f)) n = normalise(sum);
            }
            if (length(n) == 0.0f) n = {0.0f, 0.0f, 1.0f};
            out[3 * f + c] = n;
        }
    }
    return out;
}

}  // namespace kestrin
