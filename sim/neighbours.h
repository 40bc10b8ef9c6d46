#pragma once
// Contact candidates of every segment, found once per substep: the segments whose midpoints
// lie within the search radius, from the segment grid (sim/grid.h) or, for large tangles,
// the sweep over sorted cells (sim/sweep.h), which finds exactly the same lists. The CPU step,
// the GPU path and the wall-run bundle all read these lists.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "sim/grid.h"
#include "sim/pool.h"
#include "sim/sweep.h"

namespace kestrin {

// Contact candidates per segment: those of segment k are list[offsets[k] .. offsets[k + 1]),
// ascending, without duplicates; offsets has segments + 1 entries starting at 0.
struct NeighbourLists {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> list;
};

// Candidates are segments whose midpoints lie closer than R = 1.5 maxRest + contactDistance,
// except those on the same cable within 2 segment indices (the segment itself included) and,
// when segAlive is given (one flag per segment), torn ones. They are looked up in the 27
// cells of size R around a segment's own cell, which hold all of them (but for rounding at
// a cell's edge), so the lists are a function of the positions alone. A segment without a
// cell (for example with a NaN point) has no candidates and is nobody's candidate; with R
// not above 0 there are none at all. positions holds
// cableCount x pointsPerCable points. Uses the process-wide pool, or the given one; the
// lists are the same either way.
NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive);
NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive,
                                   WorkerPool& pool);

// What the step's contact pass reads of each list entry, laid out like the list: the first
// point of its segment, and the low byte of the segment whose list holds it (a block of the
// contact pass spans fewer than 256 segments, so the byte tells them apart).
struct EntryTables {
    std::vector<uint32_t> first;
    std::vector<uint8_t> owner;
};

// Working arrays of the neighbour search, kept by the caller from search to search. The
// per-chunk buffers are taken by the chunk of the pool that works with them and handed back
// at its end.
struct NeighbourScratch {
    SegmentGrid grid;
    GridScratch gridScratch;
    SweepScratch sweep;
    FoundCandidates found;
    std::vector<uint32_t> chunkBase;
    std::vector<std::vector<SegmentEntry>> gathered;  // per chunk of the hash search
    std::vector<std::vector<uint64_t>> reordered;     // per chunk of the pack
};

// buildNeighbourLists into out, working in sc. With entries given, their tables are filled
// instead of out.list, which is left empty. With cableAt given (see sim/order.h), the cables
// are a permutation of the caller's, and each segment's entries are ordered as the caller's
// lists would order them, by their segments' indices in the caller's set.
void buildNeighbourListsInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float maxRest,
                             float contactDistance, const uint8_t* segAlive, WorkerPool& pool, NeighbourLists& out,
                             NeighbourScratch& sc, EntryTables* entries = nullptr,
                             const uint32_t* cableAt = nullptr);

}  // namespace kestrin
