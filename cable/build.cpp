// The cable build pipeline. Everything the face budget decides is settled first (planCable),
// so no geometry is made at a size that would later be raised; then every wire is hung span
// by span, cut back for its end fittings, swept or laid as chain links, and hung with bulbs.
#include "cable/build.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/catenary.h"
#include "core/chain.h"
#include "core/fittings.h"
#include "core/response.h"
#include "core/saturate.h"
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
        const WindResponse response = windResponse(s.snapOn, s.strength);
        std::vector<Polyline> pieces;
        spanResponse(s.windField, response, s.evalFrame, start, end, tornadoSagPercent(s), s.radius, segments,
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
    return saturatingCast<int32_t>(std::floor(u * static_cast<float>(levels))) % levels;
}

struct Builder {
    const CablePlan& plan;
    const CableSettings& s;
    const CableMesh* customBulb;  // null: the built-in bulb
    CableMesh& out;
    CableMesh link;
    std::vector<CableMesh> bulbByLevel;  // built lazily, one per brightness level
    int32_t bulbs = 0;
    PlacedCopies* copies = nullptr;       // where placed copies are recorded, or null
    std::vector<int32_t> bulbPrototypes;  // per brightness level: prototype + 1, 0 for none yet

    // Records the copy of tmpl about to be placed at origin with the frame (x, y, z) for a
    // bulb of that level; matID as appendPlaced takes it (-1: the template's own).
    void recordBulb(const CableMesh& tmpl, int32_t level, int32_t matID, V3 origin, V3 x, V3 y, V3 z) {
        if (!copies) return;
        const auto slot = static_cast<size_t>(level);
        if (slot >= bulbPrototypes.size()) bulbPrototypes.resize(slot + 1, 0);
        if (bulbPrototypes[slot] == 0) {
            CableMesh p = tmpl;
            if (matID >= 0) std::fill(p.faceMatIDs.begin(), p.faceMatIDs.end(), matID);
            copies->prototypes.push_back(std::move(p));
            bulbPrototypes[slot] = static_cast<int32_t>(copies->prototypes.size());
        }
        copies->copies.push_back({bulbPrototypes[slot] - 1, origin, x, y, z, out.faces.size(), tmpl.faces.size()});
    }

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
            if (customBulb) {
                recordBulb(*customBulb, level, matID, centre, x, y, z);
                appendPlaced(out, *customBulb, centre, x, y, z, matID);
            } else {
                const CableMesh& tmpl = bulbTemplate(level, matID, scratch);
                recordBulb(tmpl, level, -1, centre, x, y, z);
                appendPlaced(out, tmpl, centre, x, y, z, -1);
            }
            ++bulbs;
        }
    }

    void buildWire(int32_t wire) {
        std::vector<Polyline> polys = hangWire(plan, s, wire);
        fitEnds(polys);
        for (const Polyline& p : polys) {
            if (p.size() < 2) continue;
            if (s.profile == Chain)
                placeLinks(p, plan.linkPitch, link, out, copies, 0);
            else
                sweepTube(p, s.radius, s.sides, s, s.profile, s.matID, true, out);
            if (s.lightsOn && plan.bulbSpacing > 1e-4f) hangLights(p, wire);
        }
    }
};

// Room for what the wires will take, so the lists grow once. The size has passed the
// triangle limit, so every count here is bounded.
void reserveFor(const CableSize& size, CableMesh& out) {
    const auto faces = static_cast<size_t>(size.faces);
    out.verts.reserve(static_cast<size_t>(size.verts));
    out.faces.reserve(faces);
    out.faceMatIDs.reserve(faces);
    out.faceSmoothing.reserve(faces);
    out.uvFaces.reserve(faces);
    out.uvVerts.reserve(static_cast<size_t>(size.uvVerts));
}

bool allFinite(const std::vector<V3>& points) {
    for (const V3& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

constexpr const char* kNotFiniteText =
    "Not built: the anchors are too far apart or too far out for the cable's points to be finite "
    "numbers.";

std::string tooBigText(int64_t faces, int64_t limit) {
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "Not built: this cable would make %lld triangles, over the limit of %lld for one "
                  "object. Use fewer wires, sides or segments, or a longer link length or bulb spacing.",
                  static_cast<long long>(faces), static_cast<long long>(limit));
    return buf;
}

// A refused build leaves nothing behind but the mapping vertex every finished mesh has.
CableBuildResult refuse(std::string text, CableMesh& out) {
    out = CableMesh{};
    ensureMappingVertex(out);
    CableBuildResult r;
    r.refused = true;
    r.refusal = std::move(text);
    return r;
}

}  // namespace

CablePlan planCable(const Polyline& anchors, const CableSettings& s) {
    CablePlan plan;
    plan.finite = allFinite(anchors);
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
    // Anchors 3e38 apart are each finite, but the length between them is not.
    if (!(E < static_cast<double>(std::numeric_limits<float>::max()))) plan.finite = false;
    if (!plan.finite) return plan;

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

CableSize planSize(const CablePlan& plan, const CableSettings& s, const CableMesh* customBulb) {
    CableSize size;
    if (plan.wires <= 0 || plan.anchors.size() < 2 || !plan.finite) return size;
    // Counted in double per wire, so that nothing wraps however large the settings are.
    double verts = 0.0, faces = 0.0, uvs = 0.0;
    auto add = [&](double n, const CableMesh& m) {
        verts += n * static_cast<double>(m.verts.size());
        faces += n * static_cast<double>(m.faces.size());
        uvs += n * static_cast<double>(m.uvVerts.size());
    };
    const double spans = static_cast<double>(plan.anchors.size() - 1);
    // A span that snaps in tornado wind ends one polyline and starts the next, and may bring
    // a point or two more than its segments.
    const double polylines = s.windField ? spans + 1.0 : 1.0;
    const double points = spans * (static_cast<double>(plan.segments) + 2.0) + 1.0;
    const double E = plan.estimatedLength;
    if (s.profile == Chain) {
        CableMesh link;
        buildLinkTemplate(s, plan.linkLength, link);
        add(std::fmin(E / plan.linkPitch, kMaxLinksPerWire) + polylines, link);
    } else {
        const double k = tubeRingSize(s.sides, s, s.profile);
        double n = points;
        // Ropes are swept on a path split into pieces of at least an eighth of the lay
        // length, and at most 20,000 more of them.
        if ((s.profile == SteelWireRope || s.profile == BraidedRope) && s.layLength > 1e-6f)
            n += std::fmin(8.0 * E / static_cast<double>(s.layLength), 20000.0) * polylines + points;
        verts += k * n + 2.0 * polylines;
        faces += 2.0 * k * n;
        uvs += s.genUV ? (k + 1.0) * n + 2.0 * polylines : 0.0;
    }
    if (isFittingKind(s.endFitting) || s.wallPlate) {
        CableMesh fitting;
        buildFitting(s, V3{}, V3{1, 0, 0}, 1.0f, 1.0f, fittingLength(s, 1.0f, 1.0f), fitting);
        add(2.0, fitting);
    }
    if (s.lightsOn && plan.bulbSpacing > 1e-4f) {
        const double bulbs = std::fmin(E / plan.bulbSpacing, kMaxBulbsPerWire) + polylines;
        CableMesh bulb;
        if (!customBulb) buildBulbTemplate(s, 0, bulb);
        add(bulbs, customBulb ? *customBulb : bulb);
        if (s.bulbDrop > 1e-4f) {
            CableMesh cord;
            sweepTube({{0, 0, 0}, {0, 0, -1}}, 1.0f, 4, s, Round, s.matID, false, cord);
            add(bulbs, cord);
        }
    }
    const double wires = plan.wires;
    size.verts = saturatingCast<int64_t>(verts * wires);
    size.faces = saturatingCast<int64_t>(faces * wires);
    size.uvVerts = saturatingCast<int64_t>(uvs * wires + 1.0);
    return size;
}

V3 wireAnchor(const CablePlan& plan, const CableSettings& s, int32_t wire, size_t k) {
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
    return plan.anchors[k] + across * plan.sides[k] + V3{0, 0, down};
}

float tornadoSagPercent(const CableSettings& s) { return s.sagMode != 0 ? 5.0f : s.sagPercent; }

std::vector<Polyline> hangWire(const CablePlan& plan, const CableSettings& s, int32_t wire) {
    std::vector<Polyline> polys;
    const size_t n = plan.anchors.size();
    if (n < 2 || plan.sides.size() != n) return polys;

    polys.emplace_back();
    polys.back().reserve((n - 1) * static_cast<size_t>(plan.segments) + 1);
    Polyline first, second;
    for (size_t k = 0; k + 1 < n; ++k) {
        const V3 start = wireAnchor(plan, s, wire, k);
        const V3 end = wireAnchor(plan, s, wire, k + 1);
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
                            const CustomBulb* customBulb, CableMesh& out,
                            const CableBuildLimits& limits, PlacedCopies* copies) {
    out.clear();
    if (copies) *copies = PlacedCopies{};
    // A refused build leaves no copies behind, as it leaves no mesh.
    auto refused = [copies](CableBuildResult r) {
        if (copies) *copies = PlacedCopies{};
        return r;
    };
    try {
        CableBuildResult result;
        const CablePlan plan = planCable(anchors, settings);
        if (plan.wires == 0) {
            ensureMappingVertex(out);
            return result;
        }
        if (!plan.finite) return refuse(kNotFiniteText, out);

        CableMesh bulb;
        const bool custom = settings.lightsOn && usableCustomBulb(customBulb, bulb);
        const CableSize size = planSize(plan, settings, custom ? &bulb : nullptr);
        if (size.faces > limits.maxTriangles) return refuse(tooBigText(size.faces, limits.maxTriangles), out);
        out.budgetCapped = plan.budgetCapped;
        reserveFor(size, out);

        Builder b{plan, settings, custom ? &bulb : nullptr, out, {}, {}, 0, copies, {}};
        if (settings.profile == Chain) {
            buildLinkTemplate(settings, plan.linkLength, b.link);
            if (copies) copies->prototypes.push_back(b.link);
        }
        const int32_t levels = std::max(1, settings.bulbLevels);
        if (settings.lightsOn && !custom && levels <= 64) b.bulbByLevel.resize(static_cast<size_t>(levels));

        for (int32_t w = 0; w < plan.wires; ++w) b.buildWire(w);
        // Finite anchors can still give points that are not, far enough out.
        if (!allFinite(out.verts) || !allFinite(out.uvVerts)) return refused(refuse(kNotFiniteText, out));

        ensureMappingVertex(out);
        result.wires = plan.wires;
        result.bulbs = b.bulbs;
        return result;
    } catch (const std::bad_alloc&) {
        return refused(refuse(cableOutOfMemoryText(), out));
    } catch (const std::length_error&) {
        return refused(refuse(cableOutOfMemoryText(), out));
    }
}

std::string cableOutOfMemoryText() { return "Not built: out of memory while building this cable."; }

std::string cableStatusText(int32_t anchorCount, int32_t wires, int32_t bulbs, int32_t faces,
                            bool capped, const std::string& tornadoMessage, const std::string& refusal) {
    std::string text;
    // Two stored anchors that coincide build no wire: ask for points as if there were one.
    if (anchorCount >= 2 && !refusal.empty()) {
        text = refusal;
    } else if (anchorCount >= 2 && wires > 0) {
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
