// The segment grid: a spatial hash of segment midpoints in the manner of Teschner et al.,
// "Optimized Spatial Hashing for Collision Detection of Deformable Objects" (2003), whose
// three large primes pick the bucket of a cell. Only the buckets are stored, never the cells,
// so the table's size follows the segment count however far the cables spread, and a table of
// twice as many buckets as segments keeps collisions between nearby cells rare.
//
// The table is filled by a counting sort, which gives every bucket its segments in ascending
// order: lookups then see the same candidates in the same order whatever the number of
// threads that built the table.

#include "sim/grid.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kestrin {

namespace {

// Cells are kept well inside int32 so that neighbour offsets cannot overflow.
constexpr float kCellLimit = 1073741824.0f;  // 2^30
// Buckets per bin of the grid's counting sort.
constexpr size_t kBinBuckets = 16384;

}  // namespace

uint32_t segmentTableSize(size_t segments) {
    uint32_t size = 1;
    while (static_cast<size_t>(size) < 2 * segments) size <<= 1;
    return size;
}

bool segmentCell(V3 m, float cellSize, int32_t& ix, int32_t& iy, int32_t& iz) {
    if (!(cellSize > 0.0f)) return false;
    const float fx = std::floor(m.x / cellSize);
    const float fy = std::floor(m.y / cellSize);
    const float fz = std::floor(m.z / cellSize);
    // Written so that NaN fails every test: it must never reach the integer conversion.
    if (!(std::fabs(fx) < kCellLimit && std::fabs(fy) < kCellLimit && std::fabs(fz) < kCellLimit))
        return false;
    ix = static_cast<int32_t>(fx);
    iy = static_cast<int32_t>(fy);
    iz = static_cast<int32_t>(fz);
    return true;
}

// The counting sort of the segments by bucket, in three passes without atomics. The buckets
// are cut into bins small enough for a core's cache: (1) each chunk of segments
// finds their buckets and counts its segments per bin; a prefix sum over bins and chunks
// then gives every chunk its own run in each bin; (2) each chunk copies its segments to its
// runs, so every bin lists its segments in ascending order; (3) each bin (taken by the chunk
// of a pass over the table in which it starts) sorts its segments into its own buckets,
// which fills that bin's part of cellStart and the entries. Every
// write lands in a range owned by one chunk, so nothing is contended, and the entries come
// out ascending within each bucket.
void buildSegmentGridInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize,
                          WorkerPool& pool, SegmentGrid& grid, GridScratch& sc, bool searchOnly) {
    const size_t segs = (cableCount > 0 && pointsPerCable >= 2)
                            ? static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1)
                            : 0;
    const uint32_t size = segmentTableSize(segs);
    grid.cellSize = cellSize;
    grid.mask = size - 1;
    grid.cellStart.resize(static_cast<size_t>(size) + 1);
    sc.mids.resize(segs);
    sc.bucket.resize(segs);
    sc.cells.resize(3 * segs);
    sc.fill.resize(size);

    const size_t segChunk = std::max<size_t>(pool.chunkFor(segs), 1);
    const size_t segChunks = (segs + segChunk - 1) / segChunk;
    // A bin's part of cellStart, its scatter cursors and its entries stay in a core's cache
    // while the bin is sorted, however large the table; and the bins are few enough for each
    // chunk's run in a bin to average 16 segments, since shorter runs would have every line
    // of byBin written by several threads.
    const size_t fewestBins = std::max<size_t>(segChunk / 16, 1);
    const size_t binSize = std::clamp<size_t>((size + fewestBins - 1) / fewestBins, 1, kBinBuckets);
    const size_t bins = (size + binSize - 1) / binSize;
    sc.binCounts.assign(std::max<size_t>(segChunks, 1) * bins, 0);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        uint32_t* counts = sc.binCounts.data() + (b / segChunk) * bins;
        forSegmentMidpoints(positions, pointsPerCable, b, e, [&](size_t k, V3 m) {
            sc.mids[k] = m;
            int32_t* cell = &sc.cells[3 * k];
            if (segmentCell(m, cellSize, cell[0], cell[1], cell[2])) {
                const uint32_t bk = cellBucket(cell[0], cell[1], cell[2], grid.mask);
                sc.bucket[k] = bk;
                ++counts[bk / binSize];
            } else {
                sc.bucket[k] = kNoBucket;
            }
        });
    });
    sc.binStart.resize(bins + 1);
    uint32_t placed = 0;
    for (size_t bin = 0; bin < bins; ++bin) {
        sc.binStart[bin] = placed;
        for (size_t ch = 0; ch < segChunks; ++ch) {
            uint32_t& c = sc.binCounts[ch * bins + bin];
            const uint32_t v = c;
            c = placed;
            placed += v;
        }
    }
    sc.binStart[bins] = placed;
    assert(placed <= segs);
    sc.byBin.resize(placed);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        uint32_t* cursor = sc.binCounts.data() + (b / segChunk) * bins;
        for (size_t k = b; k < e; ++k) {
            const uint32_t bk = sc.bucket[k];
            if (bk == kNoBucket) continue;
            assert(cursor[bk / binSize] < sc.binStart[bk / binSize + 1]);
            sc.byBin[cursor[bk / binSize]++] = static_cast<uint32_t>(k);
        }
    });
    sc.packed.resize(static_cast<size_t>(placed) + 2);
    if (searchOnly) grid.entries.clear();
    else grid.entries.resize(placed);
    uint32_t* cellStart = grid.cellStart.data();
    // Each chunk of the table sorts the bins that start in it.
    pool.parallelFor(size, [&](size_t b, size_t e) {
        for (size_t bin = (b + binSize - 1) / binSize; bin * binSize < e; ++bin) {
            const size_t b0 = bin * binSize;
            const size_t b1 = std::min<size_t>(b0 + binSize, size);
            const uint32_t s0 = sc.binStart[bin];
            const uint32_t s1 = sc.binStart[bin + 1];
            std::fill(cellStart + b0, cellStart + b1, 0u);
            for (uint32_t n = s0; n < s1; ++n) ++cellStart[sc.bucket[sc.byBin[n]]];
            uint32_t run = s0;
            for (size_t bk = b0; bk < b1; ++bk) {
                const uint32_t v = cellStart[bk];
                cellStart[bk] = run;
                sc.fill[bk] = run;
                run += v;
            }
            for (uint32_t n = s0; n < s1; ++n) {
                const uint32_t k = sc.byBin[n];
                const uint32_t at = sc.fill[sc.bucket[k]]++;
                assert(at < s1);
                sc.packed[at] = {sc.mids[k], k};
                if (!searchOnly) grid.entries[at] = k;
            }
        }
    });
    cellStart[size] = placed;
}

SegmentGrid buildSegmentGrid(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                             float cellSize) {
    assert(cableCount <= 0 || pointsPerCable < 2 ||
           positions.size() >= static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable));
    SegmentGrid grid;
    GridScratch sc;
    buildSegmentGridInto(positions.data(), cableCount, pointsPerCable, cellSize, WorkerPool::instance(), grid, sc);
    return grid;
}

}  // namespace kestrin
