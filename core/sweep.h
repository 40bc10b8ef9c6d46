#pragma once
// The tube sweep: a ring of vertices at every point of a centre line, oriented by its moving
// frames and shaped by the profile (round, twisted rope, flat strap, steel wire rope, braid),
// joined into outward-facing triangles, with optional end caps and tiled mapping.

#include "core/geometry.h"

namespace kestrin {

enum ProfileKind : int32_t {
    Round = 0,
    TwistedRope = 1,
    FlatStrap = 2,
    Chain = 3,          // built from links; the sweep treats it as Round
    SteelWireRope = 4,
    BraidedRope = 5,
};

// Appends the tube of path to target (never clears it). Reads genUV, uvLength, ropeStrands
// and layLength of style. Nothing happens for fewer than two points or radius <= 0.
void sweepTube(const Polyline& path, float radius, int32_t sides, const CableSettings& style,
               int32_t profile, int32_t matID, bool caps, CableMesh& target);

}  // namespace kestrin
