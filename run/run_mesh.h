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

// The triangles buildRunMesh makes of that bundle and settings, counted without making them.
int64_t runMeshTriangles(const RunBundle& bundle, const RunSettings& settings);

// The host material of a face of colour c: wire colours 0..colors - 1 shift to start at the
// one-based firstMatID when it is above 1; clip and screw IDs, already computed from it, stay.
int32_t runFaceMatID(int32_t c, int32_t colors, int32_t firstMatID);

// The zero-based clip and screw material IDs of a run: with b the first material ID (one-based,
// counted as 1 below 2), screws get colors + b and clips the ID before; a clip or screw
// parameter above 0 (one-based) names its ID instead.
struct RunMaterialIDs {
    int32_t clipMatID = 0;
    int32_t screwMatID = 0;
};
RunMaterialIDs runMaterialIDs(int32_t firstMatID, int32_t colors, int32_t clipMatIDParam, int32_t screwMatIDParam);

}  // namespace kestrin
