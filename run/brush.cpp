/*
 * Sets the spacing of painted points and accepts a hit whose distance from the last reaches it.
 */
#include "run/brush.h"

#include <algorithm>

namespace kestrin {

float brushSpacing(float clipSpacing, float wireRadius) { return std::max(0.1f * clipSpacing, 6.0f * wireRadius); }

bool brushTakes(const std::vector<V3>& painted, V3 p, float spacing) {
    return painted.empty() || !(length(p - painted.back()) < spacing);
}

}  // namespace kestrin
