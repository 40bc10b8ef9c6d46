#pragma once
// What a hanging span pulls on its anchors: the tension of a catenary under its own weight.
// The horizontal part of the tension H = w a is the same all along the span (w the weight per
// metre, a the catenary parameter in metres); at a point h above the curve's lowest point the
// tension is w (a + h), so it is largest at the higher anchor. Forces are in newtons; scene
// lengths convert with unitsPerMetre (scene units per metre).

#include "core/catenary.h"
#include "core/geometry.h"

namespace kestrin {

struct SpanTension {
    float horizontal = 0.0f;    // N, the horizontal part, the same all along the span
    float startTension = 0.0f;  // N, along the cable at the start anchor
    float endTension = 0.0f;    // N, at the end anchor
    V3 startPull;               // N, the force on the start anchor (world axes, z up)
    V3 endPull;                 // N, the force on the end anchor
    // Drawn straight (no sag or no slack): a real wire cannot hang straight, so the figures
    // are those of a sag of 0.2 % of the chord, the least any span here is given.
    bool taut = false;
};

// The span from start to end hung as sampleSpan hangs it (scene units), weighing
// weightPerMetre newtons a metre. A span whose anchors are all but above one another
// (sampleSpan's vertical rule) hangs its whole weight on the higher anchor and has no
// horizontal part; coinciding anchors (or a unitsPerMetre that is not positive) give zeros.
SpanTension spanTension(V3 start, V3 end, const SagSpec& sag, float weightPerMetre, float unitsPerMetre);

}  // namespace kestrin
