#pragma once
// The CPU solver step: advances a CableSet by one frame, 1 / max(fps, 1) seconds, in
// substeps of predict, neighbour lists, Jacobi constraint iterations and finish. The same
// phases (sim/phases.h) run on the GPU; the neighbour-list builder here serves both.

#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "sim/phases.h"
#include "sim/pool.h"
#include "sim/records.h"

namespace kestrin {

// Substeps of the next step: enough that the fastest point (the flow plus 0.6 of the
// turbulence, or the fastest current velocity, plus the swirl over the box) moves under
// 0.8 radius per substep, at most 64 from that demand, never fewer than max(substeps, 1).
int32_t substepCount(const SimSettings& settings, const CableSet& set);

// The parameters of every phase of a step of `substeps` substeps (substep itself left at 0).
KP kernelParams(const SimSettings& settings, const CableSet& set, int32_t substeps);

// Advances the set by one frame. True when the frame was simulated, or there was nothing to
// simulate (no cables, or fewer than 2 points per cable: nothing changes). False when a
// point's position became non-finite: the step stops after that substep, time and frame are
// not advanced and the positions hold the broken state. Positions and velocities must hold
// cableCount x pointsPerCable entries and restLengths cableCount entries; a set that does not
// is left untouched and gives false rather than being read past its arrays.
// Uses the process-wide worker pool, or the given one; the result is the same bit for bit.
bool stepFrame(const SimSettings& settings, CableSet& set);
bool stepFrame(const SimSettings& settings, CableSet& set, WorkerPool& pool);

// Sets of this many points or more are stepped with their cables in space order (see
// sim/step.cpp), which leaves the result as it is, bit for bit, and saves memory traffic.
inline constexpr size_t kSpaceOrderFrom = size_t{1} << 20;
// stepFrame taking the cables in space order from spaceOrderFrom points on; for tests, which
// step a set both ways.
bool stepFrame(const SimSettings& settings, CableSet& set, WorkerPool& pool, size_t spaceOrderFrom);

// Spatial hash of segment midpoints. The table size is the smallest power of two of at least
// 2 x segments; bucket b holds entries[cellStart[b] .. cellStart[b + 1]) in ascending order.
// A segment whose midpoint has no cell (not finite, or too far out for 32-bit cell
// coordinates) is in no bucket, so entries may be shorter than the segment count.
struct SegmentGrid {
    float cellSize = 0.0f;
    uint32_t mask = 0;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> entries;
};

// Integer cell of a point; false when it has none (see SegmentGrid, or cellSize not > 0).
bool segmentCell(V3 m, float cellSize, int32_t& ix, int32_t& iy, int32_t& iz);
// Bucket of a cell: the three coordinates times 73856093, 19349663 and 83492791 in wrapping
// unsigned 32-bit arithmetic, xor-ed, masked.
inline uint32_t cellBucket(int32_t ix, int32_t iy, int32_t iz, uint32_t mask) {
    return ((static_cast<uint32_t>(ix) * 73856093u) ^ (static_cast<uint32_t>(iy) * 19349663u) ^
            (static_cast<uint32_t>(iz) * 83492791u)) &
           mask;
}

SegmentGrid buildSegmentGrid(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                             float cellSize);

// Contact candidates per segment: those of segment k are list[offsets[k] .. offsets[k + 1]),
// ascending, without duplicates; offsets has segments + 1 entries starting at 0.
struct NeighbourLists {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> list;
};

// Candidates are segments whose midpoints lie closer than 1.5 maxRest + contactDistance,
// except those on the same cable within 2 segment indices (the segment itself included) and,
// when segAlive is given (one flag per segment), torn ones. A segment without a cell (for
// example with a NaN point) has no candidates and is nobody's candidate.
NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive);
NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive,
                                   WorkerPool& pool);

// Phase b for point i on whole arrays (see sim/phases.h); segAlive may be null.
inline PointCorrection correctPoint(int32_t i, int32_t pointsPerCable, std::span<const V3> positions,
                                    std::span<const float> restLengths, float stiffness, float bend,
                                    float contactDistance, const NeighbourLists& lists,
                                    const uint8_t* segAlive) {
    return correctPoint(i, pointsPerCable, positions.data(), restLengths.data(), stiffness, bend,
                        contactDistance, lists.offsets.data(), lists.list.data(), segAlive);
}

}  // namespace kestrin
