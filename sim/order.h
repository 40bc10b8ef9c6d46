#pragma once
// The space order of a large tangle's cables. Such a set's cables lie in memory in no order of
// space, so the candidates of a run of segments are spread over the whole set: the contact
// pass and the neighbour search read them from all over memory, far beyond the caches and the
// translation buffers. The step takes such a set's cables sorted by the Morton code of their
// centroids, which puts most of a run's candidates a few runs away, in copies of its arrays
// in that order. Where a cable sits changes nothing in the step but the order of each list's
// entries, which the neighbour lists keep as the set's own indices order them
// (buildNeighbourListsInto with cableAt), so the result is the same bit for bit.

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "sim/pool.h"
#include "sim/records.h"

namespace kestrin {

struct CableOrder {
    std::vector<uint32_t> cableAt;  // per slot, the set's cable stepped there
    std::vector<uint64_t> keys;     // (Morton code << 32) | cable, sorted
    std::vector<V3> centroids;
    // The set's arrays in slot order, those the step reads or advances; the optional ones
    // only when in use.
    std::vector<V3> positions, velocities, pinStart, pinEnd, extAccel;
    std::vector<float> restLengths;
    std::vector<uint8_t> pinned, segAlive;
};

// Fills order.cableAt: the set's cables sorted by the Morton code of their centroids on a
// 1024^3 lattice over the centroids' bounds (ties, and cables with a non-finite centroid,
// which go last, by index). The set must hold cableCount x pointsPerCable positions.
void orderCables(const CableSet& set, WorkerPool& pool, CableOrder& order);

// Copies what the step reads of the set into order's arrays, cable by cable in slot order:
// positions, velocities and rest lengths, and the pins, extAccel and segAlive only when asked
// for (each in use at its full length).
void gatherCables(const CableSet& set, bool pins, bool ext, bool alive, WorkerPool& pool, CableOrder& order);

// The positions and velocities the step advanced, back to the set's own order.
void scatterCables(const CableOrder& order, WorkerPool& pool, CableSet& set);

}  // namespace kestrin
