#pragma once
// Hanging spans in tornado wind: the tension of a span loaded by its weight and the crossing
// wind, the span swung out along that load at one frame (or, once snapped, its two loose ends
// hanging from the anchors), and the analysis that decides over the whole wind file which spans
// snap and when. Wind and forces are SI; scene lengths convert with the field's unitsPerMetre
// (1 without a field). Everything here only reads the wind field and may run on any thread.

#include "core/geometry.h"
#include "core/wind.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kestrin {

// The physical constants of the response, handed over as one record.
struct WindResponse {
    bool snapOn = true;            // spans may snap
    float strength = 1.0f;         // strength multiplier of the cable
    float tensileMPa = 150.0f;     // breaking stress of the cable material
    float density = 2700.0f;       // kg/m^3
    float dragCoefficient = 1.2f;  // cylindrical wire
    float fallRate = 2.5f;         // per second: how fast a snapped end turns to hanging
};

// The response of a cable whose tornado parameters are these two; the constants are the
// record's defaults.
inline WindResponse windResponse(bool snapOn, float strength) {
    WindResponse r;
    r.snapOn = snapOn;
    r.strength = strength;
    return r;
}

constexpr int32_t kNeverSnaps = 2147483647;

// One per span. A default record is the reset state: never snaps, breaks at mid-span.
struct SpanState {
    int32_t snapFrame = kNeverSnaps;  // scene frame of the snap
    float breakAt = 0.5f;             // fraction of the span's length from the start anchor
    float peakLoad = 0.0f;            // largest tension met, N
    V3 snapPoint;                     // world position of the break
};
static_assert(sizeof(SpanState) == 24);

// One per span: what the analysis and the events file need of it.
struct TornadoSpanInput {
    V3 a;                   // start anchor, world space
    V3 b;                   // end anchor, world space
    float sagPercent = 0.0f;
    float radius = 0.0f;    // scene units
    int32_t id = 0;         // span index of a cable, or the network span's own id
};
static_assert(sizeof(TornadoSpanInput) == 36);

// Tension (N) of the span at a frame, treated as a shallow cable under its weight and the
// drag of the wind crossing it at mid-span; a sag below 0.2 % of the length counts as 0.2 %.
// loadDir, when given, receives the unit direction of the load per metre. A span shorter than
// 1e-9 m carries no tension (0).
float spanWindLoad(const WindField* field, const WindResponse& response, float frame, V3 start,
                   V3 end, float sagPercent, float radius, V3* loadDir = nullptr);

// The span at a frame. Unsnapped (or snapping off, or no state): one polyline of
// max(segments, 1) + 1 points, the catenary swung about its chord so that its sag points along
// the load; returns the tension. Snapped (snapOn, a state, frame >= its snapFrame): two
// polylines of max(segments, 4) + 1 points, the loose ends from the start and from the end
// anchor; returns 0. out is replaced.
float spanResponse(const WindField* field, const WindResponse& response, float frame, V3 start,
                   V3 end, float sagPercent, float radius, int32_t segments,
                   const SpanState* state, std::vector<Polyline>& out);

// Weight (N per metre) of a solid wire of that radius (scene units) and the response's density,
// under 9.81 m/s^2. The radius in metres counts as at least 0.0001.
float weightPerMetre(const WindResponse& response, float radius, float unitsPerMetre);

// The tension (N) at which a wire of that radius (scene units) breaks: tensileMPa MPa over its
// cross-section, times max(strength, 0.01). The radius in metres counts as at least 0.0001.
float breakingLoad(const WindResponse& response, float radius, float unitsPerMetre);

// One frame of the search for a span's snap, for a span whose state has not snapped: raises
// state.peakLoad to tension and, with snapOn and tension above breaking, snaps the span at this
// frame (snapFrame = frame, peakLoad = tension, breakAt as given, snapPoint the sample point
// nearest breakAt of the span sampled by percent sag with 64 segments). True when it snapped;
// the search of that span then stops.
bool snapStep(const WindResponse& response, int32_t frame, float tension, float breaking, V3 start,
              V3 end, float sagPercent, float breakAt, SpanState& state);

// Where a network span breaks, fixed by its id: 0.2 ... 0.8 of its length.
float spanBreakAt(int32_t id);
// Where span j of a single cable breaks: 0.3 ... 0.7 of its length.
float cableSpanBreakAt(int32_t j);

// Spans are claimed from the shared counter in blocks of this many.
constexpr int64_t kSpanBlock = 64;

// Worker body: claims blocks of span indices from `next` (fetch-and-add of kSpanBlock) until
// they run out, and for each span runs every frame of the field, raising peakLoad and, with
// snapOn, stopping at the first frame whose tension exceeds the breaking load. states must
// hold reset records (at least one per input; spans beyond states.size() are skipped).
// Several workers may run it at once on the same lists; each writes only the states of the
// spans it claimed.
void analyseSpans(std::atomic<int64_t>& next, const std::vector<TornadoSpanInput>& inputs,
                  const WindResponse& response, const WindField& field,
                  std::vector<SpanState>& states);

// Resets states to one record per input and runs analyseSpans on `workers` short-lived threads
// sharing one counter (workers <= 0: the hardware thread count; always clamped to 1 ... 32),
// returning once all have finished.
void analyseSpansParallel(const std::vector<TornadoSpanInput>& inputs,
                          const WindResponse& response, const WindField& field,
                          std::vector<SpanState>& states, int32_t workers = 0);

}  // namespace kestrin
