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
    sweepLoop(line, k.c, std::clamp(s.sides, 4, 10), s, Round, s.matID, target);
    return k.pitch;
}

void placeLinks(const Polyline& p, float pitch, const CableMesh& link, CableMesh& out, PlacedCopies* copies,
                int32_t prototype) {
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
        if (copies) {
            const V3 y = m % 2 == 0 ? nrm : b, z = m % 2 == 0 ? b : nrm;
            copies->copies.push_back({prototype, at.positions[m], t, y, z, out.faces.size(), link.faces.size()});
        }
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

namespace {

// The glass: an ellipsoid with radii R, R, 1.2R round (0, 0, -1.95R), smooth in group 2. Rings
// 1 to 7 sit at polar angles i pi / 8 with twelve vertices each. Each pole is closed by a cap of
// 24 triangles on the ellipsoid, none of zero area: a fan of six round the pole vertex to a
// hexagon at pi / 16 from it, and a band from the hexagon to the twelve of the nearest ring.
// The pole vertex is kept as six vertices at one point (one per fan triangle, for their
// mapping), the hexagon as the other six of the pole's twelve, so the glass keeps 108 vertices
// in rows of twelve, 192 triangles and 117 mapping vertices in rows of thirteen.
void glass(float r, bool genUV, int32_t matID, CableMesh& target) {
    constexpr int kRows = 9;
    constexpr int kCols = 12;
    constexpr int kHex = 6;
    constexpr double kPi = std::numbers::pi;
    const float zc = -1.95f * r;
    const float zr = 1.2f * r;
    auto at = [&](double alpha, double beta) {
        const auto sa = static_cast<float>(std::sin(alpha));
        return V3{r * sa * static_cast<float>(std::cos(beta)), r * sa * static_cast<float>(std::sin(beta)),
                  zc + zr * static_cast<float>(std::cos(alpha))};
    };
    auto beta = [](int j, int of) { return 2.0 * kPi * j / of; };
    const auto base = static_cast<int32_t>(target.verts.size());
    target.verts.reserve(target.verts.size() + kRows * kCols);
    for (int i = 0; i < kRows; ++i) {
        if (i == 0 || i == kRows - 1) {
            // Poles exactly on the axis; hexagon a sixteenth of a turn off it.
            const bool top = i == 0;
            const V3 pole{0.0f, 0.0f, top ? zc + zr : zc - zr};
            const double alpha = top ? kPi / 16.0 : kPi - kPi / 16.0;
            for (int m = 0; m < kHex; ++m) target.verts.push_back(pole);
            for (int m = 0; m < kHex; ++m) target.verts.push_back(at(alpha, beta(m, kHex)));
            continue;
        }
        for (int j = 0; j < kCols; ++j) target.verts.push_back(at(i * kPi / 8.0, beta(j, kCols)));
    }
    const auto uvBase = static_cast<int32_t>(target.uvVerts.size());
    if (genUV) {
        for (int i = 0; i < kRows; ++i) {
            if (i == 0 || i == kRows - 1) {
                const float vPole = i == 0 ? 1.0f : 0.0f;
                const float vHex = i == 0 ? 1.0f - 0.5f / 8.0f : 0.5f / 8.0f;
                for (int m = 0; m < kHex; ++m)
                    target.uvVerts.push_back({(static_cast<float>(m) + 0.5f) / kHex, vPole, 0.0f});
                for (int m = 0; m <= kHex; ++m)
                    target.uvVerts.push_back({static_cast<float>(m) / kHex, vHex, 0.0f});
                continue;
            }
            for (int j = 0; j <= kCols; ++j)
                target.uvVerts.push_back({static_cast<float>(j) / kCols, 1.0f - static_cast<float>(i) / 8.0f, 0.0f});
        }
    }
    ensureMappingVertex(target);
    auto v = [&](int i, int j) { return base + kCols * i + (j % kCols); };
    auto uv = [&](int i, int j) { return genUV ? uvBase + (kCols + 1) * i + j : 0; };
    // A corner is a vertex and its mapping vertex. Cap slots of row i: the pole vertex of fan m,
    // and hexagon corner m (whose mapping m may be 6, the seam's copy of 0).
    struct Corner {
        int32_t v, uv;
    };
    auto pole = [&](int i, int m) { return Corner{v(i, m), uv(i, m)}; };
    auto hex = [&](int i, int m) { return Corner{v(i, kHex + m % kHex), uv(i, kHex + m)}; };
    auto ring = [&](int i, int j) { return Corner{v(i, j), uv(i, j)}; };
    // The bottom cap mirrors the top one, so it turns its corners the other way round.
    auto face = [&](Corner a, Corner b, Corner c, bool flip) {
        if (flip) std::swap(b, c);
        appendFace(target, {a.v, b.v, c.v}, matID, 2u, {a.uv, b.uv, c.uv});
    };
    auto cap = [&](int row, int next, bool flip) {
        for (int m = 0; m < kHex; ++m) face(pole(row, m), hex(row, m), hex(row, m + 1), flip);
        for (int m = 0; m < kHex; ++m) {
            face(hex(row, m), ring(next, 2 * m), ring(next, 2 * m + 1), flip);
            face(hex(row, m), ring(next, 2 * m + 1), hex(row, m + 1), flip);
            face(hex(row, m + 1), ring(next, 2 * m + 1), ring(next, 2 * m + 2), flip);
        }
    };
    cap(0, 1, false);
    for (int i = 1; i < kRows - 2; ++i) {
        for (int j = 0; j < kCols; ++j) {
            appendFace(target, {v(i, j), v(i + 1, j + 1), v(i, j + 1)}, matID, 2u,
                       {uv(i, j), uv(i + 1, j + 1), uv(i, j + 1)});
            appendFace(target, {v(i, j), v(i + 1, j), v(i + 1, j + 1)}, matID, 2u,
                       {uv(i, j), uv(i + 1, j), uv(i + 1, j + 1)});
        }
    }
    cap(kRows - 1, kRows - 2, true);
}

}  // namespace

void buildBulbTemplate(const CableSettings& s, int32_t matID, CableMesh& target) {
    const float r = 0.5f * std::max(0.001f, s.bulbSize);
    sweepTube({{0, 0, 0}, {0, 0, -0.8f * r}}, 0.42f * r, 10, s, Round, s.matID, true, target);

    glass(r, s.genUV, matID, target);
}

}  // namespace kestrin
