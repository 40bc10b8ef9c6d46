#pragma once
// The spatial hash of segment midpoints that the neighbour searches and the contact measures
// look segments up in: each midpoint falls in a cubic cell, and each cell in a bucket of a
// table found by hashing the cell's integer coordinates. Bucket b holds the segments of every
// cell that hashes to b, so a lookup visits the buckets of the cells around a point and tests
// what it finds there; cells that share a bucket only cost a few extra tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "sim/pool.h"

namespace kestrin {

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

// Buckets of the table for this many segments: the smallest power of two of at least twice
// as many (1 for none).
uint32_t segmentTableSize(size_t segments);

// Integer cell of a point; false when it has none (see SegmentGrid, or cellSize not > 0).
bool segmentCell(V3 m, float cellSize, int32_t& ix, int32_t& iy, int32_t& iz);
// Bucket of a cell: the three coordinates times 73856093, 19349663 and 83492791 in wrapping
// unsigned 32-bit arithmetic, xor-ed, masked.
inline uint32_t cellBucket(int32_t ix, int32_t iy, int32_t iz, uint32_t mask) {
    return ((static_cast<uint32_t>(ix) * 73856093u) ^ (static_cast<uint32_t>(iy) * 19349663u) ^
            (static_cast<uint32_t>(iz) * 83492791u)) &
           mask;
}

// The grid of the segments of cableCount cables of pointsPerCable points (none for fewer than
// 2 points), on the process-wide pool.
SegmentGrid buildSegmentGrid(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                             float cellSize);

// Calls f(k, midpoint of segment k) for the segments k in [begin, end), in order, of cables of
// pointsPerCable points (segment k of cable c starts at point k + c).
template <class F>
void forSegmentMidpoints(const V3* positions, int32_t pointsPerCable, size_t begin, size_t end, F f) {
    if (begin >= end) return;
    const uint32_t spc = static_cast<uint32_t>(pointsPerCable - 1);
    uint32_t cable = static_cast<uint32_t>(begin) / spc;
    uint32_t j = static_cast<uint32_t>(begin) - cable * spc;
    for (size_t k = begin; k < end; ++k) {
        const V3* p = positions + (cable * static_cast<uint32_t>(pointsPerCable) + j);
        f(k, (p[0] + p[1]) * 0.5f);
        if (++j == spc) {
            j = 0;
            ++cable;
        }
    }
}

// A segment with its midpoint, as both neighbour searches gather them.
struct SegmentEntry {
    V3 mid;
    uint32_t segment;
};

// Marks a segment without a cell in GridScratch::bucket.
inline constexpr uint32_t kNoBucket = 0xFFFFFFFFu;

// Working arrays of the grid's counting sort, kept by the caller from build to build.
struct GridScratch {
    std::vector<V3> mids;
    std::vector<uint32_t> bucket;     // per segment, kNoBucket without a cell
    std::vector<int32_t> cells;       // per segment with a cell: its three cell coordinates
    std::vector<uint32_t> binCounts;  // per segment chunk and bin, then that chunk's cursor in the bin
    std::vector<uint32_t> binStart;   // per bin, its first position in byBin; one more at the end
    std::vector<uint32_t> byBin;      // the segments with a cell, grouped by bin, ascending in each
    std::vector<uint32_t> fill;       // scatter cursors per bucket
    // Entries with their midpoints, in entry order: the neighbour search reads one line per
    // bucket instead of chasing each entry's midpoint.
    std::vector<SegmentEntry> packed;
};

// buildSegmentGrid into grid, on the given pool, working in sc. With searchOnly, only what
// the neighbour search reads is filled: cellStart, sc.packed (with two spare entries at the
// end, read but never used by the search), sc.mids, sc.bucket and sc.cells; grid.entries is
// left empty.
void buildSegmentGridInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize,
                          WorkerPool& pool, SegmentGrid& grid, GridScratch& sc, bool searchOnly = false);

}  // namespace kestrin
