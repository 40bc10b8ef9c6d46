// The cable build pipeline. Everything the face budget decides is settled first (planCable),
// so no geometry is made at a size that would later be raised; then every wire is hung span
// by span, cut back for its end fittings, swept or laid as chain links, and hung with bulbs.
#include "cable/build.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/catenary.h"
#include "core/chain.h"
#include "core/fittings.h"
#include "core/response.h"
#include "core/sway.h"
#include "core/sweep.h"

namespace kestrin {
namespace {

constexpr int32_t kMaxWires = 256;
constexpr int32_t kMaxSegmentsPerWire = 20000;
constexpr double kMaxLinksPerWire = 1500.0;
constexpr double kMaxBulbsPerWire = 2000.0;

V3 horizontalSide(V3 from, V3 to) {
    V3 d = normalise(V3{to.x - from.x, to.y - from.y, 0.0f});
    if (d == V3{}) d = {1, 0, 0};
    return {-d.y, d.x, 0.0f};
}

// Hangs one span into `first`. In tornado wind a snapped span gives two loose ends: the first
// continues the wire, the second (laid tip first, so it ends on the span's end anchor) starts
// the wire's next polyline in `second`. Returns the number of pieces.
int hangSpan(V3 start, V3 end, int32_t k, int32_t wire, int32_t segments, const CableSettings& s,
             const SpanState* state, Polyline& first, Polyline& second) {
    second.clear();
    if (s.windField) {
        const WindResponse response{s.snapOn, s.strength, 150.0f, 2700.0f, 1.2f, 2.5f};
        const float sag = s.sagMode != 0 ? 5.0f : s.sagPercent;
        std::vector<Polyline> pieces;
        spanResponse(s.windField, response, s.evalFrame, start, end, sag, s.radius, segments,
                     state, pieces);
        first = pieces.empty() ? Polyline{start, end} : std::move(pieces[0]);
        if (pieces.size() < 2) return 1;
        second.assign(pieces[1].rbegin(), pieces[1].rend());
        return 2;
    }
    sampleSpan(start, end, sagSpecOf(s), segments, first);
    if (s.windOn && s.windAmp != 0.0f) swaySpan(first, start, end, k, wire, s);
    return 1;
}

void appendSpan(Polyline& wire, const Polyline& span) {
    if (span.empty()) return;
    // Consecutive spans share their anchor point.
    const auto from = wire.empty() ? span.begin() : span.begin() + 1;
    wire.insert(wire.end(), from, span.end());
}

// The bulb mesh the user picked, made safe to copy: its faces must point at its own vertices,
// and a mesh without usable mapping gets the single mapping vertex every finished mesh has.
bool usableCustomBulb(const CustomBulb* bulb, CableMesh& out) {
    if (!bulb || !bulb->valid || bulb->mesh.verts.empty()) return false;
    const CableMesh& m = bulb->mesh;
    const auto nv = static_cast<int64_t>(m.verts.size());
    auto inRange = [](const Tri& t, int64_t n) {
        return t.a >= 0 && t.b >= 0 && t.c >= 0 && t.a < n && t.b < n && t.c < n;
    };
    for (const Tri& f : m.faces)
        if (!inRange(f, nv)) return false;
    out = m;
    out.budgetCapped = false;
    const size_t nf = out.faces.size();
    out.faceMatIDs.resize(nf, 0);
    out.faceSmoothing.resize(nf, 0u);
    bool mappingOk = out.uvFaces.size() == nf && !out.uvVerts.empty();
    const auto nuv = static_cast<int64_t>(out.uvVerts.size());
    for (size_t i = 0; mappingOk && i < nf; ++i) mappingOk = inRange(out.uvFaces[i], nuv);
    if (!mappingOk) {
        out.uvVerts.assign(1, V3{});
        out.uvFaces.assign(nf, Tri{});
    }
    return true;
}

// The bulb level of bulb m on wire I: a seeded hash, the same on every build.
int32_t bulbLevel(int32_t m, int32_t wire, const CableSettings& s, int32_t levels) {
    const uint32_t seed = static_cast<uint32_t>(s.bulbSeed) * 906908087u -
                          static_cast<uint32_t>(wire) * 1640531527u;
    const float u = unit24(mix32(static_cast<uint32_t>(m) + 5369127u) ^ seed);
    return static_cast<int32_t>(std::floor(u * static_cast<float>(levels))) % levels;
}

struct Builder {
    const CablePlan& plan;
    const CableSettings& s;
    const CableMesh* customBulb;  // null: the built-in bulb
    CableMesh& out;
    CableMesh link;
    std::vector<CableMesh> bulbByLevel;  // built lazily, one per brightness level
    int32_t bulbs = 0;

    float thickness() const {
        return s.profile == Chain ? std::min(0.15f * plan.linkLength, s.radius) : s.radius;
    }

    void fitEnds(std::vector<Polyline>& polys) {
        if (!isFittingKind(s.endFitting) && !s.wallPlate) return;
        if (polys.empty() || polys.front().size() < 2 || polys.back().size() < 2) return;
        const float K = thickness();
        const float L = std::max(s.minFittingSize, 1.6f * std::max(1e-4f, K)) *
                        std::max(s.fittingSize, 0.1f);
        const float d = fittingLength(s, L, K);
        // Both ends are judged on the uncut wire, so a single polyline gets both fittings or
        // neither and keeps at least 0.2 d of cable between them.
        const bool fitStart = polylineLength(polys.front()) > 2.2f * d;
        const bool fitEnd = polylineLength(polys.back()) > 2.2f * d;
        auto fit = [&](Polyline& p) {
            const V3 a = p.front();
            trimStart(p, d);
            buildFitting(s, a, normalise(p.front() - a), L, K, d, out);
        };
        if (fitStart) fit(polys.front());
        if (fitEnd) {
            Polyline& p = polys.back();
            std::reverse(p.begin(), p.end());
            fit(p);
            std::reverse(p.begin(), p.end());
        }
    }

    const CableMesh& bulbTemplate(int32_t level, int32_t matID, CableMesh& scratch) {
        if (static_cast<size_t>(level) < bulbByLevel.size()) {
            CableMesh& t = bulbByLevel[static_cast<size_t>(level)];
            if (t.verts.empty()) buildBulbTemplate(s, matID, t);
            return t;
        }
        scratch.clear();
        buildBulbTemplate(s, matID, scratch);
        return scratch;
    }

    void hangLights(const Polyline& p, int32_t wire) {
        const float M = plan.bulbSpacing;
        const Placements at = placeAlong(p, M, 0.5f * M, 0.25f * M);
        const int32_t levels = std::max(1, s.bulbLevels);
        const float drop = std::max(s.bulbDrop, 0.0f);
        const float cord = std::max(0.001f, std::min(0.06f * s.bulbSize, 0.5f * s.radius));
        CableMesh scratch;
        for (size_t m = 0; m < at.positions.size(); ++m) {
            const int32_t level = bulbLevel(static_cast<int32_t>(m), wire, s, levels);
            const auto matID = static_cast<int32_t>(std::min<int64_t>(
                static_cast<int64_t>(s.bulbMatID) + level, INT32_MAX));
            const V3 pos = at.positions[m];
            const V3 centre = pos - V3{0, 0, drop};
            if (s.bulbDrop > 1e-4f) sweepTube({pos, centre}, cord, 4, s, Round, s.matID, false, out);
            const V3 t = at.tangents[m];
            V3 x = normalise(V3{t.x, t.y, 0.0f});
            if (x == V3{}) x = {1, 0, 0};
            const V3 y{-x.y, x.x, 0.0f};
            const V3 z{0, 0, 1};
            if (customBulb)
                appendPlaced(out, *customBulb, centre, x, y, z, matID);
            else
                appendPlaced(out, bulbTemplate(level, matID, scratch), centre, x, y, z, -1);
            ++bulbs;
        }
    }

    void buildWire(int32_t wire) {
        std::vector<Polyline> polys = hangWire(plan, s, wire);
        fitEnds(polys);
        for (const Polyline& p : polys) {
            if (p.size() < 2) continue;
            if (s.profile == Chain)
                placeLinks(p, plan.linkPitch, link, out);
            else
                sweepTube(p, s.radius, s.sides, s, s.profile, s.matID, true, out);
            if (s.lightsOn && plan.bulbSpacing > 1e-4f) hangLights(p, wire);
        }
    }
};

// Room for what the wires will at least take, so the lists grow once.
void reserveFor(const CablePlan& plan, const CableSettings& s, const CableMesh* customBulb,
                CableMesh& out) {
    const auto spans = static_cast<size_t>(plan.anchors.size() - 1);
    const auto wires = static_cast<size_t>(plan.wires);
    const size_t points = spans * static_cast<size_t>(plan.segments) + 1;
    size_t verts = 0, faces = 0, uvs = 1;
    if (s.profile == Chain) {
        const size_t k = static_cast<size_t>(std::clamp(s.sides, 4, 10));
        const auto links = static_cast<size_t>(plan.estimatedLength / std::max(plan.linkPitch, 1e-3f)) + 1;
        verts += links * 19 * k;
        faces += links * 36 * k;
        uvs += s.genUV ? links * 19 * (k + 1) : 0;
    } else {
        int64_t k = s.sides;
        if (s.profile == TwistedRope) k = std::max<int64_t>(k, 6 * static_cast<int64_t>(s.ropeStrands));
        if (s.profile == SteelWireRope) k = std::max<int64_t>(k, 36);
        if (s.profile == BraidedRope) k = std::max<int64_t>(k, 32);
        const auto kk = static_cast<size_t>(std::clamp<int64_t>(k, 3, 4096));
        verts += points * kk + 2;
        faces += 2 * kk * points;
        uvs += s.genUV ? points * (kk + 1) + 2 : 0;
    }
    if (s.lightsOn && plan.bulbSpacing > 1e-4f) {
        const auto n = static_cast<size_t>(std::min(plan.estimatedLength / plan.bulbSpacing, kMaxBulbsPerWire));
        const size_t bv = customBulb ? customBulb->verts.size() + 8 : 130 + 8;
        const size_t bf = customBulb ? customBulb->faces.size() + 8 : 232 + 8;
        verts += n * bv;
        faces += n * bf;
        uvs += s.genUV ? n * (customBulb ? customBulb->uvVerts.size() + 10 : 139 + 10) : 0;
    }
    out.verts.reserve(verts * wires);
    out.faces.reserve(faces * wires);
    out.faceMatIDs.reserve(faces * wires);
    out.faceSmoothing.reserve(faces * wires);
    out.uvFaces.reserve(faces * wires);
    out.uvVerts.reserve(uvs * wires);
}

}  // namespace

CablePlan planCable(const Polyline& anchors, const CableSettings& s) {
    CablePlan plan;
    for (size_t i = 0; i < anchors.size(); ++i) {
        if (!plan.anchors.empty() && length(anchors[i] - plan.anchors.back()) <= 1e-4f) continue;
        // The cleaned span ending here is the stored span that ends at anchor i.
        if (!plan.anchors.empty()) plan.rawSpans.push_back(static_cast<int32_t>(i) - 1);
        plan.anchors.push_back(anchors[i]);
    }
    const size_t n = plan.anchors.size();
    if (n < 2) {
        plan.anchors.clear();
        plan.rawSpans.clear();
        return plan;
    }
    plan.sides.resize(n);
    for (size_t i = 0; i < n; ++i)
        plan.sides[i] = horizontalSide(plan.anchors[i > 0 ? i - 1 : 0], plan.anchors[std::min(i + 1, n - 1)]);

    plan.wires = std::clamp(s.wires, 1, kMaxWires);
    plan.columns = s.wireLayout == 0 || s.wireLayout == 1
                       ? plan.wires
                       : static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(plan.wires))));

    const auto spans = static_cast<int64_t>(n - 1);
    const int64_t perSpan = std::max<int64_t>(2, kMaxSegmentsPerWire / spans);
    plan.segments = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(s.segments, perSpan)));
    if (plan.segments < s.segments) plan.budgetCapped = true;

    double chords = 0.0;
    for (size_t i = 1; i < n; ++i) chords += length(plan.anchors[i] - plan.anchors[i - 1]);
    const double E = (std::max(s.sagPercent, 0.0f) / 25.0 + 1.0 +
                      std::max(static_cast<double>(s.lengthFactor) - 1.0, 0.0)) * chords;
    plan.estimatedLength = E;

    // Sizes are only ever raised; the first listed wins a tie.
    plan.linkLength = s.linkLength;
    if (6.0f * s.radius > plan.linkLength) plan.linkLength = 6.0f * s.radius;
    if (E / kMaxLinksPerWire > plan.linkLength) plan.linkLength = static_cast<float>(E / kMaxLinksPerWire);
    plan.bulbSpacing = s.lightSpacing;
    if (E / kMaxBulbsPerWire > plan.bulbSpacing) plan.bulbSpacing = static_cast<float>(E / kMaxBulbsPerWire);
    if (s.profile == Chain && plan.linkLength != s.linkLength) plan.budgetCapped = true;
    if (s.lightsOn && plan.bulbSpacing != s.lightSpacing) plan.budgetCapped = true;

    plan.linkPitch = linkSize(plan.linkLength, s.radius).pitch;
    if (s.profile == Chain && E / kMaxLinksPerWire > plan.linkPitch) {
        plan.linkPitch = static_cast<float>(E / kMaxLinksPerWire);
        plan.budgetCapped = true;
    }
    return plan;
}

std::vector<Polyline> hangWire(const CablePlan& plan, const CableSettings& s, int32_t wire) {
    std::vector<Polyline> polys;
    const size_t n = plan.anchors.size();
    if (n < 2 || plan.sides.size() != n) return polys;

    const float spacing = s.wireSpacing;
    float down = 0.0f;
    float across = 0.0f;
    if (s.wireLayout == 0) {
        across = (static_cast<float>(wire) - 0.5f * static_cast<float>(plan.wires - 1)) * spacing;
    } else if (s.wireLayout == 1) {
        down = -static_cast<float>(wire) * spacing;
    } else {
        const int32_t cols = std::max(1, plan.columns);
        const int32_t row = wire / cols;
        const int32_t col = wire % cols;
        down = -static_cast<float>(row) * spacing;
        across = (static_cast<float>(col) - 0.5f * static_cast<float>(cols - 1)) * spacing;
    }

    polys.emplace_back();
    polys.back().reserve((n - 1) * static_cast<size_t>(plan.segments) + 1);
    Polyline first, second;
    for (size_t k = 0; k + 1 < n; ++k) {
        const V3 start = plan.anchors[k] + across * plan.sides[k] + V3{0, 0, down};
        const V3 end = plan.anchors[k + 1] + across * plan.sides[k + 1] + V3{0, 0, down};
        // Span states are numbered by the stored anchors, spans here by the cleaned ones.
        const int32_t raw = plan.rawSpans[k];
        const SpanState* state = raw < s.spanStateCount && s.spanStates ? &s.spanStates[raw] : nullptr;
        const int pieces = hangSpan(start, end, static_cast<int32_t>(k), wire, plan.segments, s,
                                    state, first, second);
        appendSpan(polys.back(), first);
        if (pieces > 1) polys.push_back(second);
    }
    return polys;
}

CableBuildResult buildCable(const Polyline& anchors, const CableSettings& settings,
                            const CustomBulb* customBulb, CableMesh& out) {
    out.clear();
    CableBuildResult result;
    const CablePlan plan = planCable(anchors, settings);
    if (plan.wires == 0) {
        ensureMappingVertex(out);
        return result;
    }
    out.budgetCapped = plan.budgetCapped;

    CableMesh bulb;
    const bool custom = settings.lightsOn && usableCustomBulb(customBulb, bulb);
    reserveFor(plan, settings, custom ? &bulb : nullptr, out);

    Builder b{plan, settings, custom ? &bulb : nullptr, out, {}, {}, 0};
    if (settings.profile == Chain) buildLinkTemplate(settings, plan.linkLength, b.link);
    const int32_t levels = std::max(1, settings.bulbLevels);
    if (settings.lightsOn && !custom && levels <= 64) b.bulbByLevel.resize(static_cast<size_t>(levels));

    for (int32_t w = 0; w < plan.wires; ++w) b.buildWire(w);

    ensureMappingVertex(out);
    result.wires = plan.wires;
    result.bulbs = b.bulbs;
    return result;
}

std::string cableStatusText(int32_t anchorCount, int32_t wires, int32_t bulbs, int32_t faces,
                            bool capped, const std::string& tornadoMessage) {
    std::string text;
    // Two stored anchors that coincide build no wire: ask for points as if there were one.
    if (anchorCount >= 2 && wires > 0) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%d anchors, %d wire%s, %d bulb%s, %d faces.%s", anchorCount,
                      wires, wires == 1 ? "" : "s", bulbs, bulbs == 1 ? "" : "s", faces,
                      capped ? "  Capped: link length, bulb spacing or segments raised so this "
                               "cable stays under the face budget."
                             : "");
        text = buf;
    } else {
        text = "Click two or more points in a viewport (right-click ends), or press Wire objects. "
               "For a whole KestrinCity press Wire the whole city.";
    }
    if (!tornadoMessage.empty()) text += "  " + tornadoMessage;
    constexpr size_t kMax = 400;
    if (text.size() > kMax) {
        size_t cut = kMax;
        // Never split a multi-byte character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
        text.resize(cut);
    }
    return text;
}

}  // namespace kestrin
