#pragma once
// The cable build pipeline: anchors and settings in, the finished cable mesh out. Spans on
// their catenaries (or swaying, or in tornado wind), parallel wires, tubes or chains, end
// fittings, string lights, the face budget, and the status line of the tools rollout.

#include <string>
#include <vector>

#include "core/chain.h"
#include "core/geometry.h"

namespace kestrin {

// The user's bulb geometry in the bulb node's own space; used when valid and non-empty. A mesh
// whose faces point past its vertices is not used (the built-in bulb hangs instead); one whose
// mapping is missing or out of range is mapped to a single (0, 0, 0) mapping vertex.
struct CustomBulb {
    CableMesh mesh;
    bool valid = false;
};

// Limits of one build, on top of the face budget (which raises sizes and still builds). A
// cable that would make more than maxTriangles triangles is not built at all: each triangle
// costs about 50 bytes here and as much again in the host mesh, so the default keeps one
// object to a few gigabytes at most.
struct CableBuildLimits {
    int64_t maxTriangles = 20'000'000;  // per object
};

struct CableBuildResult {
    int32_t wires = 0;  // 0 when fewer than two usable anchors, or when refused
    int32_t bulbs = 0;
    // True when there were anchors enough but nothing was built: the cable would be over the
    // triangle limit, a position is not finite, or memory ran out. refusal is the status text.
    bool refused = false;
    std::string refusal;
};

// What a build settles before it makes any geometry: the cleaned anchors, the direction
// parallel wires are offset along at each anchor, and the sizes the face budget may have
// raised (never lowered) so that one cable stays at about 20,000 segments per span run,
// 1,500 chain links and 2,000 bulbs per wire, and 256 wires.
struct CablePlan {
    Polyline anchors;          // consecutive anchors more than 1e-4 apart
    std::vector<int32_t> rawSpans;  // per cleaned span, the index of the stored span it is
    std::vector<V3> sides;     // horizontal unit side direction per anchor
    int32_t wires = 0;         // 1..256; 0 when fewer than two anchors remain
    int32_t columns = 1;       // wires per row: ceil(sqrt(wires)) for the grid layout
    int32_t segments = 1;      // per span
    double estimatedLength = 0.0;  // a generous estimate of one wire's cable length
    float linkLength = 0.0f;   // effective chain link length
    float linkPitch = 0.0f;    // effective distance between chain links
    float bulbSpacing = 0.0f;  // effective distance between bulbs
    bool budgetCapped = false; // some size above was raised
    // False when an anchor, or the estimated length as a single-precision number, is not
    // finite: such a cable has no finite geometry and is not built.
    bool finite = true;
};
CablePlan planCable(const Polyline& anchors, const CableSettings& settings);

// What a build of that plan makes at most, counted before anything is made: every wire's
// tube (or chain links), fittings, bulbs and their cords. customBulb as for buildCable (only
// its counts are read). Counts saturate instead of wrapping.
struct CableSize {
    int64_t verts = 0;
    int64_t faces = 0;
    int64_t uvVerts = 0;
};
CableSize planSize(const CablePlan& plan, const CableSettings& settings, const CableMesh* customBulb);

// Where parallel wire `wire` meets cleaned anchor k of the plan: offset across the cable by
// the anchor's side direction and down by the layout's rows.
V3 wireAnchor(const CablePlan& plan, const CableSettings& settings, int32_t wire, size_t k);

// The sag (percent of the chord) a span hangs with in tornado wind: the cable's own with a
// sag by percent, 5 with a sag by cable length.
float tornadoSagPercent(const CableSettings& settings);

// The centre lines of one parallel wire, hung span by span (swaying when the wind is on),
// before any fitting cuts them: normally one polyline; a span that snaps ends one and starts
// the next.
std::vector<Polyline> hangWire(const CablePlan& plan, const CableSettings& settings, int32_t wire);

// Clears out and builds the cable through the anchors (world space). customBulb may be null.
// Never throws: a cable over limits.maxTriangles, one with a position that is not finite and
// one that runs out of memory leave out empty (with its mapping vertex) and come back
// refused, with the reason as the status text. With copies, every chain link and bulb the
// build places is recorded there too (cleared first; left empty by a refused build); a link
// is one prototype, a bulb one per material it takes.
CableBuildResult buildCable(const Polyline& anchors, const CableSettings& settings,
                            const CustomBulb* customBulb, CableMesh& out,
                            const CableBuildLimits& limits = {}, PlacedCopies* copies = nullptr);

// The status text of a build that ran out of memory (also used by the host object when an
// allocation fails around the build).
std::string cableOutOfMemoryText();

// The tools rollout's status line (at most 400 characters). tornadoMessage may be empty.
// With fewer than two anchors, or no wire built, it asks for anchor points; a refused build
// (refusal not empty, two or more anchors) shows the refusal instead of the counts.
std::string cableStatusText(int32_t anchorCount, int32_t wires, int32_t bulbs, int32_t faces,
                            bool capped, const std::string& tornadoMessage,
                            const std::string& refusal = {});

}  // namespace kestrin
