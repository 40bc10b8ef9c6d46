// Network mesh and line display. Spans and tray cables are swept by the one tube sweep;
// only the tray channel is geometry of its own: a U section of eight points, side faces wound
// outwards and each end closed by the three quads the U is made of (wall, floor, wall), which
// cover the section exactly, so the open channel stays open.
#include "net/net_mesh.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "core/sweep.h"
#include "net/span_batch.h"
#include "net/spans.h"
#include "sim/pool.h"

namespace kestrin {

namespace {

CableSettings tubeStyle(const NetEvalSettings& s) {
    CableSettings style;
    style.genUV = s.genUV;
    style.uvLength = s.uvLength;
    return style;
}

// The left perpendicular of the plan direction from a to b; fallback when they coincide.
V3 acrossOf(V3 a, V3 b, V3 fallback) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float l = std::sqrt(dx * dx + dy * dy);
    if (!(l > 0.0f)) return fallback;
    return {-dy / l, dx / l, 0.0f};
}

// Across direction at tray point i, from its neighbours (clamped at the ends).
V3 trayAcross(const std::vector<V3>& pts, size_t i) {
    const size_t lo = i > 0 ? i - 1 : 0;
    const size_t hi = std::min(i + 1, pts.size() - 1);
    return acrossOf(pts[lo], pts[hi], V3{0, 1, 0});
}

void addSegment(NetLineList& out, V3 a, V3 b) {
    out.push_back(a);
    out.push_back(b);
}

void addPolyline(NetLineList& out, const Polyline& p) {
    for (size_t i = 1; i < p.size(); ++i) addSegment(out, p[i - 1], p[i]);
}

void addCross(NetLineList& out, V3 p, float r) {
    addSegment(out, p - V3{r, 0, 0}, p + V3{r, 0, 0});
    addSegment(out, p - V3{0, r, 0}, p + V3{0, r, 0});
    addSegment(out, p - V3{0, 0, r}, p + V3{0, 0, r});
}

void grow(NetBox& box, V3 p) {
    if (box.empty) {
        box.min = box.max = p;
        box.empty = false;
        return;
    }
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

// The segments of spans 0, stride, 2 stride, ... (drawn of them) without tornado: a span is
// one polyline of segments + 1 points, so each writes its 2 x segments points in its own place
// of out, and batches of spans are sampled together on the worker threads.
void appendSpanLines(const std::vector<NetSpan>& spans, size_t stride, size_t drawn, const NetEvalSettings& settings,
                     int32_t segments, NetLineList& out) {
    const auto per = static_cast<size_t>(segments);
    const size_t at = out.size();
    out.resize(at + drawn * per * 2);
    V3* lines = out.data() + at;
    parallelFor(drawn, [&](size_t begin, size_t end) {
        std::vector<V3> points(kSpanBatch * (per + 1));
        for (size_t j = begin; j < end; j += kSpanBatch) {
            const size_t lanes = std::min(kSpanBatch, end - j);
            sampleSpanBatch(spans.data(), j * stride, stride, lanes, settings.sagScale, segments, points.data());
            for (size_t k = 0; k < lanes; ++k) {
                V3* p = points.data() + k * (per + 1);
                swaySpan(spans[(j + k) * stride], settings, p, per + 1);
                V3* o = lines + (j + k) * per * 2;
                for (size_t i = 0; i < per; ++i) {
                    o[2 * i] = p[i];
                    o[2 * i + 1] = p[i + 1];
                }
            }
        }
    });
}

// The segments a follow result draws next to its wires: the spans it did not simulate.
constexpr int32_t kFollowSegments = 15;

// The span simulated wire k stands for, or -1 when it names none of the list.
int64_t playedSpan(const FollowResult& r, int32_t wire, size_t spanCount) {
    int64_t span = wire;
    if (!r.kept.empty()) span = wire >= 0 && static_cast<size_t>(wire) < r.kept.size() ? r.kept[wire] : -1;
    return span >= 0 && static_cast<uint64_t>(span) < spanCount ? span : -1;
}

// Per span: whether the result simulated it (entries of kept outside the list are ignored).
std::vector<uint8_t> simulatedSpans(const FollowResult& r, size_t spanCount) {
    std::vector<uint8_t> in(spanCount, 0);
    for (int32_t k : r.kept)
        if (k >= 0 && static_cast<size_t>(k) < spanCount) in[static_cast<size_t>(k)] = 1;
    return in;
}

}  // namespace

void appendTrayChannel(const NetTray& tray, CableMesh& out) {
    const std::vector<V3>& pts = tray.points;
    if (pts.size() < 2) return;
    const float w = tray.width, h = tray.height, e = std::max(0.01f, tray.thickness);
    // The outside of the U (u across, v up), counter-clockwise seen from the path's forward end.
    const float u[8] = {-w / 2, -w / 2, w / 2, w / 2, w / 2 - e, w / 2 - e, e - w / 2, e - w / 2};
    const float v[8] = {h, 0, 0, h, h, e, e, h};

    ensureMappingVertex(out);
    const auto base = static_cast<int32_t>(out.verts.size());
    const size_t n = pts.size();
    out.verts.reserve(out.verts.size() + 8 * n);
    for (size_t i = 0; i < n; ++i) {
        const V3 across = trayAcross(pts, i);
        for (int k = 0; k < 8; ++k) out.verts.push_back(pts[i] + across * u[k] + V3{0, 0, v[k]});
    }
    const auto V = [base](size_t i, int k) { return base + static_cast<int32_t>(8 * i) + k; };
    const int32_t mat = tray.trayMatID;
    const Tri uv{0, 0, 0};
    for (size_t i = 0; i + 1 < n; ++i) {
        for (int k = 0; k < 8; ++k) {
            const int kn = (k + 1) % 8;
            appendFace(out, {V(i, k), V(i, kn), V(i + 1, kn)}, mat, 0, uv);
            appendFace(out, {V(i, k), V(i + 1, kn), V(i + 1, k)}, mat, 0, uv);
        }
    }
    // The U as three quads: left wall, floor, right wall; each counter-clockwise in (u, v).
    constexpr int kQuads[3][4] = {{0, 1, 6, 7}, {1, 2, 5, 6}, {2, 3, 4, 5}};
    for (const auto& q : kQuads) {
        // The first end faces backwards, the last forwards.
        appendFace(out, {V(0, q[0]), V(0, q[2]), V(0, q[1])}, mat, 0, uv);
        appendFace(out, {V(0, q[0]), V(0, q[3]), V(0, q[2])}, mat, 0, uv);
        appendFace(out, {V(n - 1, q[0]), V(n - 1, q[1]), V(n - 1, q[2])}, mat, 0, uv);
        appendFace(out, {V(n - 1, q[0]), V(n - 1, q[2]), V(n - 1, q[3])}, mat, 0, uv);
    }
}

namespace {

// Every cable of the tray: its centre line and radius.
void forEachTrayCable(const NetTray& tray, const NetEvalSettings& settings, const NetWireVisit& visit) {
    const int32_t c = std::clamp(tray.cableCount, 0, 64);
    const std::vector<V3>& pts = tray.points;
    if (pts.empty()) return;
    const float radius = settings.radiusScale * tray.cableRadius;
    Polyline cable(pts.size());
    for (int32_t i = 0; i < c; ++i) {
        const float f = c >= 2 ? (tray.width - 2 * tray.thickness - 2 * tray.cableRadius) *
                                     (static_cast<float>(i) / static_cast<float>(c - 1) - 0.5f)
                               : 0.0f;
        const float lift = tray.thickness + tray.cableRadius * (i % 2 == 0 ? 1.0f : 3.0f);
        for (size_t k = 0; k < pts.size(); ++k) {
            const size_t lo = k > 0 ? k - 1 : 0;
            const size_t hi = std::min(k + 1, pts.size() - 1);
            const V3 across = acrossOf(pts[lo], pts[hi], V3{0, 1, 0});  // plan direction (1, 0) when still
            cable[k] = pts[k] + across * f;
            cable[k].z = pts[k].z + lift;
        }
        visit(cable, radius, tray.cableMatID);
    }
}

}  // namespace

void appendTrayCables(const NetTray& tray, const NetEvalSettings& settings, CableMesh& out) {
    const CableSettings style = tubeStyle(settings);
    const int32_t sides = std::max(3, settings.sides);
    forEachTrayCable(tray, settings, [&](const Polyline& cable, float radius, int32_t matID) {
        sweepTube(cable, radius, sides, style, Round, matID, true, out);
    });
}

void forEachNetWire(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays,
                    const NetEvalSettings& settings, const NetFollowPlay& play, const NetWireVisit& wire,
                    const std::function<void(const NetTray&)>& beforeTray) {
    const int32_t segments = std::clamp(settings.segments, 1, 256);
    const auto radiusOf = [&](const NetSpan& s) { return std::max(1e-4f, settings.radiusScale * s.radius); };
    if (play.result != nullptr) {
        const FollowResult& r = *play.result;
        std::vector<int32_t> wireOf;
        const std::vector<Polyline> wires = followFrameWires(r, play.frame, wireOf);
        for (size_t i = 0; i < wires.size(); ++i) {
            const int64_t k = playedSpan(r, wireOf[i], spans.size());
            if (k < 0) continue;
            const NetSpan& s = spans[static_cast<size_t>(k)];
            wire(wires[i], radiusOf(s), s.matID);
        }
        if (!r.kept.empty()) {
            const std::vector<uint8_t> simulated = simulatedSpans(r, spans.size());
            Polyline p;
            for (size_t k = 0; k < spans.size(); ++k) {
                if (simulated[k]) continue;
                spanPoints(spans[k], settings, kFollowSegments, p);
                wire(p, radiusOf(spans[k]), spans[k].matID);
            }
        }
        return;
    }
    std::vector<Polyline> pieces;
    for (size_t k = 0; k < spans.size(); ++k) {
        spanPieces(spans, k, settings, segments, pieces);
        for (const Polyline& p : pieces) wire(p, radiusOf(spans[k]), spans[k].matID);
    }
    for (const NetTray& t : trays) {
        if (beforeTray) beforeTray(t);
        forEachTrayCable(t, settings, wire);
    }
}

void buildNetMesh(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays,
                  const NetEvalSettings& settings, const NetFollowPlay& play, CableMesh& out) {
    out.clear();
    const CableSettings style = tubeStyle(settings);
    if (play.result == nullptr) {
        const int32_t segments = std::clamp(settings.segments, 1, 256);
        const int64_t perSpan = int64_t{segments + 1} * std::max(3, settings.sides);
        // Reserved once for the common case; a network too big for that grows as it goes.
        const int64_t want = perSpan * static_cast<int64_t>(spans.size()) + 64;
        out.verts.reserve(static_cast<size_t>(std::min<int64_t>(want, int64_t{1} << 26)));
    }
    // Tray cables are swept with at least three sides, spans with the sides as set.
    bool inTray = false;
    forEachNetWire(
        spans, trays, settings, play,
        [&](const Polyline& p, float radius, int32_t matID) {
            sweepTube(p, radius, inTray ? std::max(3, settings.sides) : settings.sides, style, Round, matID, true, out);
        },
        [&](const NetTray& t) {
            inTray = true;
            appendTrayChannel(t, out);
        });
    ensureMappingVertex(out);
}

NetBox netBounds(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays) {
    NetBox box;
    for (const NetSpan& s : spans) {
        grow(box, s.a);
        grow(box, s.b);
        const float drop = length(s.b - s.a) * s.sagPercent * 0.01f * 1.6f + s.radius;
        grow(box, V3{std::min(s.a.x, s.b.x), std::min(s.a.y, s.b.y), std::min(s.a.z, s.b.z) - drop});
    }
    for (const NetTray& t : trays) {
        for (V3 p : t.points) {
            grow(box, p - V3{t.width, t.width, 0});
            grow(box, p + V3{t.width, t.width, t.height});
        }
    }
    return box;
}

int64_t lineStride(int64_t spanCount, float vpPercent, int32_t vpMax) {
    const double share = std::isnan(vpPercent) ? 0.0 : std::clamp(static_cast<double>(vpPercent), 0.0, 100.0);
    const int64_t n = std::min(saturatingCast<int64_t>(share * static_cast<double>(spanCount) / 100.0),
                               int64_t{std::max(vpMax, 0)});
    return n > 0 ? std::max<int64_t>(1, spanCount / n) : spanCount + 1;
}

uint64_t lineListKey(float vpPercent, uint64_t displayVersion, int32_t vpMode, int32_t vpMax, int64_t t,
                     bool moving, bool follow) {
    const auto ut = static_cast<uint64_t>(t);
    return static_cast<uint64_t>(saturatingCast<int64_t>(static_cast<double>(vpPercent) * 100.0)) * 31u ^
           displayVersion * 1000003u ^ static_cast<uint64_t>(static_cast<int64_t>(vpMode)) * 7919u ^
           static_cast<uint64_t>(static_cast<int64_t>(vpMax)) ^ (moving ? ut * 2654435761u : 0u) ^
           (follow ? ut * 40503u + 17u : 0u);
}

void fillLineList(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays,
                  const NetEvalSettings& settings, int32_t vpMode, int64_t stride, const NetFollowPlay& play,
                  NetLineList& out) {
    out.clear();
    const auto count = static_cast<int64_t>(spans.size());
    stride = std::max<int64_t>(stride, 1);
    if (vpMode == kNetLines && play.result != nullptr) {
        const FollowResult& r = *play.result;
        std::vector<int32_t> wireOf;
        const std::vector<Polyline> wires = followFrameWires(r, play.frame, wireOf);
        for (size_t i = 0; i < wires.size(); ++i)
            if (playedSpan(r, wireOf[i], spans.size()) >= 0) addPolyline(out, wires[i]);
        if (r.kept.empty()) return;
        const std::vector<uint8_t> simulated = simulatedSpans(r, spans.size());
        Polyline p;
        for (int64_t k = 0; k < count; k += stride) {
            if (simulated[static_cast<size_t>(k)]) continue;
            spanPoints(spans[static_cast<size_t>(k)], settings, kFollowSegments, p);
            addPolyline(out, p);
        }
        return;
    }
    if (vpMode == kNetLines) {
        const int32_t segments = std::clamp(settings.segments, 1, 64);
        const auto drawn = static_cast<size_t>((count + stride - 1) / stride);
        if (settings.windField == nullptr) {
            appendSpanLines(spans, static_cast<size_t>(stride), drawn, settings, segments, out);
        } else {
            std::vector<Polyline> pieces;
            out.reserve(drawn * static_cast<size_t>(segments) * 2);
            for (int64_t k = 0; k < count; k += stride) {
                spanPieces(spans, static_cast<size_t>(k), settings, segments, pieces);
                for (const Polyline& p : pieces) addPolyline(out, p);
            }
        }
        for (const NetTray& t : trays) {
            for (size_t i = 1; i < t.points.size(); ++i) {
                const V3 a = t.points[i - 1], b = t.points[i];
                const V3 off = acrossOf(a, b, V3{0, 1, 0}) * (t.width / 2);
                addSegment(out, a - off, b - off);
                addSegment(out, a + off, b + off);
            }
        }
        return;
    }
    const NetBox box = netBounds(spans, trays);
    const float r = box.empty ? 1.0f : std::max(0.001f, 0.0015f * length(box.max - box.min));
    for (int64_t k = 0; k < count; k += stride) {
        addCross(out, spans[static_cast<size_t>(k)].a, r);
        addCross(out, spans[static_cast<size_t>(k)].b, r);
    }
    for (const NetTray& t : trays)
        for (V3 p : t.points) addCross(out, p, r);
}

}  // namespace kestrin
