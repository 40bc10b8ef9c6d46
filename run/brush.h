#pragma once
// Painting a run path with the brush: which cursor hits become painted points. Points closer
// than the brush spacing to the last painted one are dropped, so a slow drag does not pile
// points up, and the spacing follows the run's scale (a tenth of a clip spacing, at least
// three wire diameters).

#include <vector>

#include "core/geometry.h"

namespace kestrin {

// The least distance between painted points: max(0.1 x clipSpacing, 6 x wireRadius).
float brushSpacing(float clipSpacing, float wireRadius);

// True when a hit at p becomes a painted point: nothing painted yet, or p lies at least
// spacing from the last painted point.
bool brushTakes(const std::vector<V3>& painted, V3 p, float spacing);

}  // namespace kestrin
