#pragma once
// The wall run's triangle mesh: every wire a capped round tube, every clip station a zip tie
// (band and lock head) or a screwed saddle clip (arch, legs, feet, screw heads), or nothing.

#include <cstdint>

#include "core/geometry.h"
#include "run/bundle.h"

namespace kestrin {

// Clears target and appends the wires (material wireColour), then the clips (clipMatID) and
// screws (screwMatID) of settings.clipKind. Reads sides, clip sizes, standoff, genUV and
// uvLength of settings. A finished mesh always has a mapping vertex.
void buildRunMesh(const RunBundle& bundle, const RunSettings& settings, CableMesh& target);

// The host material of a face of colour c: wire colours 0..colors - 1 shift to start at the
// one-based firstMatID when it is above 1; clip and screw IDs, already computed from it, stay.
int32_t runFaceMatID(int32_t c, int32_t colors, int32_t firstMatID);

}  // namespace kestrin
