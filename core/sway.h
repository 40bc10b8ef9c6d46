#pragma once
// Seeded wind sway: a loop of sine waves per span that repeats every windPeriod frames.

#include "core/geometry.h"

namespace kestrin {

// Moves points 1 .. n-1 of a sampled span (n + 1 points) in place; the ends never move.
// k is the span index, wire the parallel wire index.
void swaySpan(Polyline& span, V3 start, V3 end, int32_t k, int32_t wire, const CableSettings& s);

}  // namespace kestrin
