#pragma once
// The one copy between the logic's CableMesh and the host's Mesh, in both directions, for
// every object: an object's build goes out to its host mesh, and the host meshes the objects
// read (a custom bulb, the exporters' evaluated scene) come in. Material IDs are zero-based on
// both sides; map channel 1 carries the UVs.

#include "core/geometry.h"
#include "platform/matrix.h"
#include "platform/mesh.h"

namespace kestrin {

// Replaces dst by src with every vertex multiplied by tm: each face with its material ID,
// smoothing bits and all three edges visible, and map channel 1 on with src's UV vertices and
// one map face per face, filled on the process-wide worker pool. The caller invalidates dst's
// caches.
void toHostMesh(const CableMesh& src, const platform::Matrix3& tm, platform::Mesh& dst);

// The host mesh with every vertex multiplied by tm, faces keeping their material IDs and
// smoothing bits. Map channel 1 becomes the UVs when it is on, holds vertices and has one map
// face per face; otherwise the result has one UV vertex (0, 0, 0) that every corner uses.
CableMesh fromHostMesh(const platform::Mesh& mesh, const platform::Matrix3& tm);

}  // namespace kestrin
