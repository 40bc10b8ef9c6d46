// What a tangle shows: polylines, tubes, viewport lines and its box.
#include "tangle/display.h"

#include <algorithm>
#include <cmath>

#include "core/sweep.h"

namespace kestrin {

std::vector<Polyline> displayPolylines(TangleCache& c, const TangleInputs& in, int64_t frame, int64_t stride,
                                       const TangleHostOps& ops) {
    const std::vector<V3>& p = frameAt(c, in, frame, ops);
    std::vector<Polyline> out;
    const int64_t cables = c.cacheCables, points = c.cachePoints;
    if (cables <= 0 || points <= 0 || p.size() != static_cast<size_t>(cables * points)) return out;
    stride = std::max<int64_t>(1, stride);

    const std::vector<uint8_t>* alive = nullptr;
    if (!c.frames.empty() && c.frameAlive.size() == c.frames.size()) {
        const std::vector<uint8_t>& a = c.frameAlive[shownFrameIndex(c, frame)];
        if (a.size() == static_cast<size_t>(cables * (points - 1))) alive = &a;
    }
    out.reserve(static_cast<size_t>((cables + stride - 1) / stride));
    for (int64_t cable = 0; cable < cables; cable += stride) {
        const V3* first = p.data() + cable * points;
        if (!alive) {
            out.emplace_back(first, first + points);
            continue;
        }
        const uint8_t* segs = alive->data() + cable * (points - 1);
        int64_t from = 0;
        for (int64_t j = 0; j < points - 1; ++j) {
            if (segs[j]) continue;
            if (j > from) out.emplace_back(first + from, first + j + 1);
            from = j + 1;
        }
        if (points - 1 > from) out.emplace_back(first + from, first + points);
    }
    return out;
}

namespace {

struct TubeCounts {
    size_t verts = 0, uvs = 0, faces = 0;
};

// What sweepTube appends for one polyline (round, capped, mapped).
TubeCounts tubeCounts(const Polyline& l, size_t ring) {
    if (l.size() < 2) return {};
    return {ring * l.size() + 2, (ring + 1) * l.size() + 2, 2 * ring * (l.size() - 1) + 2 * ring};
}

void reserveFor(CableMesh& m, const TubeCounts& n) {
    m.verts.reserve(n.verts);
    m.uvVerts.reserve(n.uvs + 1);
    m.faces.reserve(n.faces);
    m.uvFaces.reserve(n.faces);
    m.faceMatIDs.reserve(n.faces);
    m.faceSmoothing.reserve(n.faces);
}

// Copies part into out from the given list positions on (out already sized), its indices
// moved on by them.
void copyPart(const CableMesh& part, const TubeCounts& at, CableMesh& out) {
    const auto v = static_cast<int32_t>(at.verts), u = static_cast<int32_t>(at.uvs);
    std::copy(part.verts.begin(), part.verts.end(), out.verts.begin() + static_cast<std::ptrdiff_t>(at.verts));
    std::copy(part.uvVerts.begin(), part.uvVerts.end(), out.uvVerts.begin() + static_cast<std::ptrdiff_t>(at.uvs));
    Tri* f = out.faces.data() + at.faces;
    for (const Tri& t : part.faces) *f++ = {t.a + v, t.b + v, t.c + v};
    Tri* uf = out.uvFaces.data() + at.faces;
    for (const Tri& t : part.uvFaces) *uf++ = {t.a + u, t.b + u, t.c + u};
    const auto fa = static_cast<std::ptrdiff_t>(at.faces);
    std::copy(part.faceMatIDs.begin(), part.faceMatIDs.end(), out.faceMatIDs.begin() + fa);
    std::copy(part.faceSmoothing.begin(), part.faceSmoothing.end(), out.faceSmoothing.begin() + fa);
}

}  // namespace

void tangleTubeMesh(const std::vector<Polyline>& lines, const TangleTubeStyle& style, CableMesh& out) {
    tangleTubeMesh(lines, style, out, WorkerPool::instance());
}

void tangleTubeMesh(const std::vector<Polyline>& lines, const TangleTubeStyle& style, CableMesh& out,
                    WorkerPool& pool) {
    out.clear();
    CableSettings tube;
    tube.uvLength = std::max(1.0f, 0.25f * style.length);
    const int32_t sides = std::max(3, style.sides);
    const int32_t first = std::max(1, style.matID) - 1;
    const size_t colours = static_cast<size_t>(std::max(1, style.colors));
    const size_t ring = static_cast<size_t>(tubeRingSize(sides, tube, Round));

    // The tubes are swept in chunks of the points, each chunk's whole polylines (those that
    // start in it) into a part of its own; the parts are then joined in order. Every tube is
    // swept as it would be alone, so the mesh is the same whatever the chunks.
    std::vector<size_t> start(lines.size() + 1, 0);
    TubeCounts total;
    for (size_t i = 0; i < lines.size(); ++i) {
        start[i + 1] = start[i] + lines[i].size();
        const TubeCounts n = tubeCounts(lines[i], ring);
        total = {total.verts + n.verts, total.uvs + n.uvs, total.faces + n.faces};
    }
    const size_t points = start.back();
    const size_t chunk = std::max<size_t>(1, pool.chunkFor(points));
    std::vector<CableMesh> parts((points + chunk - 1) / chunk);
    if (parts.empty()) parts.resize(1);
    std::swap(parts[0], out);  // the first part is the mesh itself: no copy of it
    auto sweepRange = [&](size_t b, size_t e) {
        const size_t from = static_cast<size_t>(std::lower_bound(start.begin(), start.end() - 1, b) - start.begin());
        size_t to = from;
        while (to < lines.size() && start[to] < e) ++to;
        CableMesh& part = parts[b / chunk];
        if (b == 0) reserveFor(part, total);
        else {
            TubeCounts n;
            for (size_t i = from; i < to; ++i) {
                const TubeCounts c = tubeCounts(lines[i], ring);
                n = {n.verts + c.verts, n.uvs + c.uvs, n.faces + c.faces};
            }
            reserveFor(part, n);
        }
        for (size_t i = from; i < to; ++i)
            sweepTube(lines[i], style.radius, sides, tube, Round, first + static_cast<int32_t>(i % colours), true, part);
    };
    if (parts.size() == 1) sweepRange(0, points);
    else pool.parallelFor(points, [&](size_t b, size_t e) { sweepRange(b, e); });
    std::swap(parts[0], out);
    if (parts.size() > 1) {
        // Joined on the pool as well: the lists are sized once, and every part is copied to its
        // place by the chunk that swept it.
        std::vector<TubeCounts> at(parts.size() + 1);
        for (size_t c = 0; c < parts.size(); ++c) {
            const CableMesh& part = c == 0 ? out : parts[c];
            at[c + 1] = {at[c].verts + part.verts.size(), at[c].uvs + part.uvVerts.size(),
                         at[c].faces + part.faces.size()};
        }
        out.verts.resize(at.back().verts);
        out.uvVerts.resize(at.back().uvs);
        out.faces.resize(at.back().faces);
        out.uvFaces.resize(at.back().faces);
        out.faceMatIDs.resize(at.back().faces);
        out.faceSmoothing.resize(at.back().faces);
        pool.parallelFor(points, [&](size_t b, size_t e) {
            for (size_t c = std::max<size_t>(1, b / chunk); c < std::min(parts.size(), (e + chunk - 1) / chunk); ++c)
                copyPart(parts[c], at[c], out);
        });
    }
    if (out.uvVerts.empty()) out.uvVerts.push_back(V3{});
}

int64_t displayStride(float vpPercent) {
    if (!(vpPercent > 0.0f)) return int64_t{1} << 30;
    const double k = std::trunc(100.0 / static_cast<double>(vpPercent));
    return std::max<int64_t>(1, k >= 1e18 ? int64_t{1} << 30 : static_cast<int64_t>(k));
}

std::vector<V3> tangleSegments(const std::vector<Polyline>& lines, int32_t vpMode, float radius) {
    std::vector<V3> out;
    if (vpMode == 1) {
        size_t n = 0;
        for (const Polyline& l : lines) n += l.size() >= 2 ? 2 * (l.size() - 1) : 0;
        out.reserve(n);
        for (const Polyline& l : lines)
            for (size_t j = 1; j < l.size(); ++j) {
                out.push_back(l[j - 1]);
                out.push_back(l[j]);
            }
        return out;
    }
    const float m = std::max(2.0f * radius, 0.001f);
    size_t n = 0;
    for (const Polyline& l : lines) n += 4 * ((l.size() + 7) / 8);
    out.reserve(n);
    for (const Polyline& l : lines)
        for (size_t j = 0; j < l.size(); j += 8) {
            const V3 p = l[j];
            out.push_back(p - V3{m, 0, 0});
            out.push_back(p + V3{m, 0, 0});
            out.push_back(p - V3{0, m, 0});
            out.push_back(p + V3{0, m, 0});
        }
    return out;
}

TangleBox tangleBounds(const std::vector<V3>& p, float length, int32_t points, float radius) {
    if (p.empty()) return {{-10, -10, 0}, {10, 10, 20}};
    const size_t d = std::max<size_t>(1, p.size() / 20000);
    TangleBox b{p[0], p[0]};
    for (size_t i = 0; i < p.size(); i += d) {
        b.min = {std::min(b.min.x, p[i].x), std::min(b.min.y, p[i].y), std::min(b.min.z, p[i].z)};
        b.max = {std::max(b.max.x, p[i].x), std::max(b.max.y, p[i].y), std::max(b.max.z, p[i].z)};
    }
    const float grow = length / static_cast<float>(std::max(1, points)) * static_cast<float>(d) + radius;
    b.min -= V3{grow, grow, grow};
    b.max += V3{grow, grow, grow};
    return b;
}

}  // namespace kestrin
