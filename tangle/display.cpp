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

void tangleTubeMesh(const std::vector<Polyline>& lines, const TangleTubeStyle& style, CableMesh& out) {
    tangleTubeMesh(lines, style, out, WorkerPool::instance());
}

void tangleTubeMesh(const std::vector<Polyline>& lines, const TangleTubeStyle& style, CableMesh& out,
                    WorkerPool& pool) {
    CableSettings tube;
    tube.uvLength = std::max(1.0f, 0.25f * style.length);
    const int32_t sides = std::max(3, style.sides);
    const int32_t first = std::max(1, style.matID) - 1;
    const size_t colours = static_cast<size_t>(std::max(1, style.colors));

    // Every tube's place in the lists, as sweeping them in turn would put it (a tube whose
    // indices would not fit in 32 bits is left out), and the first point of every polyline,
    // by which the pool hands out the work.
    std::vector<TubeCounts> at(lines.size() + 1);
    std::vector<size_t> start(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        start[i + 1] = start[i] + lines[i].size();
        TubeCounts n = tubeCounts(lines[i], style.radius, sides, tube, Round, true);
        if (!tubeFits(at[i], n)) n = {};
        at[i + 1] = {at[i].verts + n.verts, at[i].uvVerts + n.uvVerts, at[i].faces + n.faces};
    }
    // Sized to the tubes and no more, without clearing first: every entry is written below, and
    // a mesh kept from the last frame that already has these sizes (the usual case from frame
    // to frame) is neither shrunk nor zeroed again.
    const TubeCounts& total = at.back();
    out.verts.resize(total.verts);
    out.uvVerts.resize(std::max<size_t>(1, total.uvVerts));
    out.faces.resize(total.faces);
    out.uvFaces.resize(total.faces);
    out.faceMatIDs.resize(total.faces);
    out.faceSmoothing.resize(total.faces);
    out.budgetCapped = false;
    if (total.uvVerts == 0) out.uvVerts[0] = V3{};

    // Each chunk of the points sweeps the polylines that start in it, straight into their places.
    pool.parallelFor(start.back(), [&](size_t b, size_t e) {
        size_t i = static_cast<size_t>(std::lower_bound(start.begin(), start.end() - 1, b) - start.begin());
        for (; i < lines.size() && start[i] < e; ++i)
            if (at[i + 1].faces > at[i].faces)
                sweepTubeAt(lines[i], style.radius, sides, tube, Round, first + static_cast<int32_t>(i % colours), true,
                            at[i], out);
    });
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
