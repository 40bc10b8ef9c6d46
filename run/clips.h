#pragma once
// The two primitives clips are made of: a rectangular band swept along an arc, and a box.
// Both append to a mesh (never clear it), give every face mapping (0, 0, 0) and the given
// material, and add the mapping vertex (0, 0, 0) when the mesh has none.

#include <cstdint>

#include "core/geometry.h"

namespace kestrin {

// A width x thickness rectangle swept about axis t through centre c, at radius F (the middle
// of the thickness) from startAngle to endAngle in n segments; direction at angle a is
// cos a * side + sin a * out. n + 1 rings of 4 vertices, 8n side and 4 cap triangles,
// smoothing bits 4. A full ring keeps both caps, lying on each other.
void clipBand(CableMesh& target, V3 c, V3 side, V3 out, V3 along, float F, float width, float thickness,
              float startAngle, float endAngle, int32_t segments, int32_t matID);

// A box centred on c across axis1 and axis2 (extents e1, e2) and growing from c along axis3
// by e3. Axes are used as given, not normalised. 8 vertices, 12 faceted triangles.
void clipBox(CableMesh& target, V3 c, V3 axis1, V3 axis2, V3 axis3, float e1, float e2, float e3, int32_t matID);

}  // namespace kestrin
