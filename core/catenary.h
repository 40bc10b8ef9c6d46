#pragma once
// The catenary of a hanging span: fitted from a sag (percent of the chord) or a cable length
// (multiple of the chord), and sampled at equal arc length. The solve is double precision.

#include "core/geometry.h"

namespace kestrin {

// The first three fields of CableSettings; a CableSettings may be passed wherever a SagSpec
// is read.
struct SagSpec {
    int32_t sagMode = 0;       // 0 percent of span, otherwise cable length
    float sagPercent = 5.0f;
    float lengthFactor = 1.02f;
};

inline SagSpec sagSpecOf(const CableSettings& s) { return {s.sagMode, s.sagPercent, s.lengthFactor}; }

// y(x) = a cosh((x - x0) / a) + C in the span's vertical plane, x from 0 at the start anchor
// to H at the end, y(0) = 0 and y(H) = rise.
struct CatenaryFit {
    double a = 0.0;
    double span = 0.0;
    double rise = 0.0;
    double vertexX = 0.0;
    double offset = 0.0;
};

// False when the span is to be drawn straight (no sag or no slack); fit is then not valid.
bool solveCatenary(double H, double dz, const SagSpec& sag, CatenaryFit& fit);

// Replaces out with max(segments, 1) + 1 points from start to end along the hanging cable,
// equally spaced in arc length, the ends exactly start and end. Returns the drawn length
// (arc length, or the chord when straight).
float sampleSpan(V3 start, V3 end, const SagSpec& sag, int32_t segments, Polyline& out);

}  // namespace kestrin
