#pragma once
// The logic's points (V3) and the host's (Point3) hold the same three floats; these convert
// where the two meet, and move a logic point through a host transform.

#include "core/geometry.h"
#include "platform/matrix.h"

namespace kestrin {

inline V3 toV3(platform::Point3 p) { return {p.x, p.y, p.z}; }
inline platform::Point3 toPoint(V3 v) { return {v.x, v.y, v.z}; }

// v as a point through tm (rotated, scaled and moved).
inline V3 transformPoint(V3 v, const platform::Matrix3& tm) { return toV3(toPoint(v) * tm); }

}  // namespace kestrin
