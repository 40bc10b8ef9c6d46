#pragma once
// Solver scenes shared by the suites and the benchmarks, and the hashes that pin a state or a
// mesh.

#include <cstdint>

#include "core/geometry.h"
#include "sim/records.h"

namespace kestrin::fixture {

// cables straight cables of `points` points at their rest length, in directions drawn from
// hashes of the cable index (and seed), starting inside a box of half-size `box` around the
// origin. Velocities zero, no optional arrays.
CableSet straightCables(int cables, int points, float rest, float box, uint32_t seed = 1);

// cables random walks of `points` points in steps of `rest`, from starts inside a box of
// half-size `box` around centre: crumpled, so that they meet themselves and each other.
CableSet crumpledWalks(int cables, int points, float rest, float box, V3 centre = {});

// The tangle of the default settings with `cables` cables in its start layout, in a box scaled
// with the cable count so that the density of points stays that of the default tangle of
// 400 cables (the layout's walks fold back at the box walls).
struct Tangle {
    SimSettings settings;
    CableSet set;
};
Tangle defaultTangle(int cables = 400);

// FNV-1a over the bytes of the positions, the velocities, the time and the frame.
uint64_t stateHash(const CableSet& set);

// FNV-1a over the bytes of every list of the mesh, in the order CableMesh declares them, each
// preceded by its length.
uint64_t meshHash(const CableMesh& mesh);

}  // namespace kestrin::fixture
