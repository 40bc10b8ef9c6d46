// Chain links and bulbs: small template meshes swept once and copied along the cable.
#include "core/chain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/sweep.h"

namespace kestrin {

LinkSize linkSize(float linkLength, float radius) {
    LinkSize k;
    k.a = std::max(0.001f, linkLength);
    // A thick cable may not fatten its links past what still leaves an opening.
    k.c = std::min(0.62f * 0.24f * k.a, radius);
    k.d = 0.62f * 0.5f * k.a - k.c;
    k.e = std::max(0.0f, 0.5f * k.a - k.c - k.d);
    k.pitch = std::max(k.c, k.a - 4.0f * k.c);
    return k;
}

float buildLinkTemplate(const CableSettings& s, float linkLength, CableMesh& target) {
    const LinkSize k = linkSize(linkLength, s.radius);
    constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
    Polyline line;
    line.reserve(19);
    for (int i = 0; i < 9; ++i) {
        const float t = (-90.0f + 22.5f * static_cast<float>(i)) * kDeg;
        line.push_back({k.e + k.d * std::cos(t), k.d * std::sin(t), 0.0f});
    }
    for (int i = 0; i < 9; ++i) {
        const float t = (90.0f + 22.5f * static_cast<float>(i)) * kDeg;
        line.push_back({-k.e + k.d * std::cos(t), k.d * std::sin(t), 0.0f});
    }
    line.push_back(line.front());
    target.clear();
    sweepTube(line, k.c, std::clamp(s.sides, 4, 10), s, Round, s.matID, false, target);
    return k.pitch;
}

void placeLinks(const Polyline& p, float pitch, const CableMesh& link, CableMesh& out) {
    const Placements at = placeAlong(p, pitch, 0.0f, 0.0f);
    const size_t n = at.positions.size();
    out.verts.reserve(out.verts.size() + n * link.verts.size());
    out.faces.reserve(out.faces.size() + n * link.faces.size());
    out.faceMatIDs.reserve(out.faceMatIDs.size() + n * link.faces.size());
    out.faceSmoothing.reserve(out.faceSmoothing.size() + n * link.faces.size());
    out.uvFaces.reserve(out.uvFaces.size() + n * link.faces.size());
    out.uvVerts.reserve(out.uvVerts.size() + n * link.uvVerts.size() + 1);
    for (size_t m = 0; m < n; ++m) {
        const V3 t = at.tangents[m];
        const V3 nrm = at.normals[m];
        const V3 b = cross(t, nrm);
        if (m % 2 == 0) {
            appendPlaced(out, link, at.positions[m], t, nrm, b, -1);
            continue;
        }
        // The odd links stand at right angles through the frame (T, B, N), which is a mirror
        // image: reverse their triangles so that they still face outwards.
        const size_t first = out.faces.size();
        appendPlaced(out, link, at.positions[m], t, b, nrm, -1);
        for (size_t f = first; f < out.faces.size(); ++f) {
            std::swap(out.faces[f].b, out.faces[f].c);
            std::swap(out.uvFaces[f].b, out.uvFaces[f].c);
        }
    }
}

void buildBulbTemplate(const CableSettings& s, int32_t matID, CableMesh& target) {
    const float r = 0.5f * std::max(0.001f, s.bulbSize);
    sweepTube({{0, 0, 0}, {0, 0, -0.8f * r}}, 0.42f * r, 10, s, Round, s.matID, true, target);

    constexpr int kRings = 9;
    constexpr int kCols = 12;
    constexpr float kPi = std::numbers::pi_v<float>;
    const auto base = static_cast<int32_t>(target.verts.size());
    target.verts.reserve(target.verts.size() + kRings * kCols);
    for (int i = 0; i < kRings; ++i) {
        const float alpha = static_cast<float>(i) * kPi / 8.0f;
        const float sa = std::sin(alpha);
        const float z = -1.95f * r + 1.2f * r * std::cos(alpha);
        for (int j = 0; j < kCols; ++j) {
            const float beta = 2.0f * kPi * static_cast<float>(j) / static_cast<float>(kCols);
            target.verts.push_back({r * sa * std::cos(beta), r * sa * std::sin(beta), z});
        }
    }
    const auto uvBase = static_cast<int32_t>(target.uvVerts.size());
    if (s.genUV) {
        for (int i = 0; i < kRings; ++i)
            for (int j = 0; j <= kCols; ++j)
                target.uvVerts.push_back({static_cast<float>(j) / 12.0f,
                                          1.0f - static_cast<float>(i) / 8.0f, 0.0f});
    }
    ensureMappingVertex(target);
    auto v = [&](int i, int j) { return base + kCols * i + (j % kCols); };
    auto uv = [&](int i, int j) { return s.genUV ? uvBase + (kCols + 1) * i + j : 0; };
    // Bands touching a pole keep their zero-area triangles: the layout stays regular.
    for (int i = 0; i < kRings - 1; ++i) {
        for (int j = 0; j < kCols; ++j) {
            appendFace(target, {v(i, j), v(i + 1, j + 1), v(i, j + 1)}, matID, 2u,
                       {uv(i, j), uv(i + 1, j + 1), uv(i, j + 1)});
            appendFace(target, {v(i, j), v(i + 1, j), v(i + 1, j + 1)}, matID, 2u,
                       {uv(i, j), uv(i + 1, j), uv(i + 1, j + 1)});
        }
    }
}

}  // namespace kestrin
