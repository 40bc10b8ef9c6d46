#pragma once
// A wall run as a tornado follow left it: the laid-out bundle with its wires replaced by the
// follow result's at a scene frame (cut where they snapped) and its clips carried along with
// the points they hold.

#include <cstdint>
#include <vector>

#include "run/bundle.h"
#include "tornado/follow.h"

namespace kestrin {

// Where a follow holds a run's wires: for each clip position in order, the point of wire0
// nearest it (the first of equally near ones), whose index and position go to clipIndex and
// clipRest; the pins are those indices and the ones either side (within the wire), ascending,
// each once.
std::vector<int32_t> clipHoldPins(const Polyline& wire0, const std::vector<V3>& clipPositions,
                                  std::vector<int32_t>& clipIndex, std::vector<V3>& clipRest);

// A copy of bundle whose wires are followFrameWires (result, frame), each with the radius the
// follow result holds for its wire and the bundle's colour for that wire (colour 0 when the
// bundle has fewer wires now). Clip i, for i below both the clip count and the clip-point
// count, moves by (point clipIndex[i] of wire 0 in the stored frame shown) - clipRest[i]; a
// clip point whose index lies outside the stored wire stays where it was laid out. Clip
// tangents and normals stay as laid out.
RunBundle playedBackBundle(const RunBundle& bundle, const FollowResult& result, int32_t frame,
                           const std::vector<int32_t>& clipIndex, const std::vector<V3>& clipRest);

}  // namespace kestrin
