#pragma once
// Whole-state solver passes: tearing of held spans after a step, and the contact measures
// that tell how well a state keeps its constraints.
//
// A span is a run of points m..e (m < e) of one cable whose two ends are pinned and whose
// segments are all intact; the pinned points of a run of intact segments split it into
// consecutive spans. Points outside the first and last pin of a run belong to no span.

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "sim/records.h"

namespace kestrin {

// Runs once after each successful step when settings.tearStretch > 0; does nothing otherwise
// or when the set holds no cables. Each cable's threshold is tearStretch scaled by a fixed
// per-cable draw within +-tearRandom/2 (the user's seed does not enter). A span whose mean
// stretch (length / rest - 1) is over the threshold at the end of two consecutive steps loses
// its most strained segment (the first on equal strain) and a TearEvent is appended; at most
// one cut per span per pass. Pins count only when `pinned` has one entry per point.
// segAlive and tearCounters are reset (all intact, all 0) when they do not hold one entry per
// segment. A set whose arrays do not match its counts, or a cable whose rest length is not
// positive, is left alone.
void tearPass(const SimSettings& settings, CableSet& set);

struct SolveMeasure {
    int32_t touching = 0;     // unordered segment pairs closer than 0.9 x contact distance
    float maxOverlap = 0.0f;  // largest (contact distance - D) / contact distance of those, 0 if none
    float maxStretch = 0.0f;  // largest |length / rest - 1| over the intact segments
};

// Contact distance is 2 * radius. Segments of one cable within 2 indices of each other never
// count as touching. Torn segments still count for touching; only the stretch skips them.
// segAlive may be null; one of another length than the segment count is ignored (all intact).
// positions holds cableCount x pointsPerCable points and restLengths one entry per cable;
// anything shorter measures as an empty state.
SolveMeasure measureContacts(const std::vector<V3>& positions, int32_t cableCount,
                             int32_t pointsPerCable, const std::vector<float>& restLengths,
                             float radius, const std::vector<uint8_t>* segAlive);

}  // namespace kestrin
