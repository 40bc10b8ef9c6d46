#pragma once
// What a cable's spans pull on its anchors, span by span: each wire's span hung as the build
// hangs it (the same anchors, wire offsets and sag), weighing a solid wire of the cable's
// radius at the tornado response's density (WindResponse::density, 2700 kg/m^3) under
// 9.81 m/s^2. With a tornado wind field active for the build, the span's tension under its
// weight and the wind at the build's frame and the peak of the whole wind file (the tornado
// pass's) come with it. Forces in newtons.

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "core/response.h"
#include "core/tension.h"

namespace kestrin {

struct CableSpanTension {
    int32_t span = 0;      // stored span index: it joins stored anchors span and span + 1
    int32_t wire = 0;      // the wire these figures are of: the one pulling hardest
    SpanTension still;     // under its weight alone, in still air
    bool tornado = false;  // a wind field is active; the fields below hold
    float windTension = 0.0f;   // N at the build's frame, weight and wind (0 once snapped)
    float peakLoad = 0.0f;      // N, the largest over the wind file
    float breakingLoad = 0.0f;  // N
    int32_t snapFrame = kNeverSnaps;
    bool snapped = false;  // snapped at or before the build's frame
};

struct AnchorLoad {
    int32_t anchor = 0;  // stored anchor index
    V3 force;            // N: every wire's still pull from the spans on either side
};

struct CableTensions {
    float weightPerMetre = 0.0f;  // N per metre of one wire
    int32_t wires = 0;            // 0: fewer than two distinct anchors, nothing hangs
    std::vector<CableSpanTension> spans;  // one per span between distinct anchors
    std::vector<AnchorLoad> anchors;      // one per distinct anchor (repeats fold into the first)
};

// anchors in world space and settings as the build gets them (tornado fields included);
// unitsPerMetre is the scene's (the wind figures use the wind field's own, as its pass does).
CableTensions cableTensions(const Polyline& anchors, const CableSettings& settings, float unitsPerMetre);

}  // namespace kestrin
