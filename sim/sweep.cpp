#include "sim/sweep.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

#include "sim/grid.h"

namespace kestrin {

namespace {

constexpr int32_t kNoCell = std::numeric_limits<int32_t>::min();
// Cells within this range on every axis, so that the keys of two far corners of an occupied
// box still fit in 32 bits together in most tangles; beyond, the hash search takes over.
constexpr int32_t kSweepLimit = 1 << 20;

// A cell's key: its coordinates less the smallest occupied ones plus 1, packed with z in the
// low bits, then y, then x. The margin of one cell on each side keeps the keys of all
// neighbour cells of occupied cells in range, so neighbour keys are sums of strides.
struct KeyLayout {
    int32_t lo[3];
    int32_t hi[3];
    uint32_t shiftY;
    uint32_t shiftX;

    uint32_t keyOf(int32_t x, int32_t y, int32_t z) const {
        return (static_cast<uint32_t>(x - lo[0] + 1) << shiftX) | (static_cast<uint32_t>(y - lo[1] + 1) << shiftY) |
               static_cast<uint32_t>(z - lo[2] + 1);
    }
};

// A stable LSD radix sort of (key << 32) | segment by the key's low keyBits bits, each pass a
// counting pass and a scatter pass per chunk of the pool. Each chunk scatters to its own run
// per digit; the digits are kept few enough for those runs to average 16 items or more, since
// runs shorter than a cache line would have every line written by several threads.
void radixSortKeys(std::vector<uint64_t>& a, std::vector<uint64_t>& b, size_t n, uint32_t keyBits, WorkerPool& pool,
                   std::vector<uint32_t>& counts) {
    if (n < 2 || keyBits == 0) return;
    const size_t chunk = pool.chunkFor(n);
    const size_t chunks = (n + chunk - 1) / chunk;
    const uint32_t widest = static_cast<uint32_t>(std::clamp(static_cast<int>(std::bit_width(chunk / 16)) - 1, 1, 11));
    const uint32_t passes = (keyBits + widest - 1) / widest;
    const uint32_t digitBits = (keyBits + passes - 1) / passes;
    const uint32_t bins = 1u << digitBits;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        const uint32_t shift = 32 + pass * digitBits;
        counts.assign(chunks * bins, 0);
        pool.parallelFor(n, [&](size_t s, size_t e) {
            uint32_t* c = counts.data() + (s / chunk) * bins;
            for (size_t p = s; p < e; ++p) ++c[(a[p] >> shift) & (bins - 1)];
        });
        uint32_t run = 0;
        for (uint32_t d = 0; d < bins; ++d)
            for (size_t ch = 0; ch < chunks; ++ch) {
                uint32_t& c = counts[ch * bins + d];
                const uint32_t v = c;
                c = run;
                run += v;
            }
        pool.parallelFor(n, [&](size_t s, size_t e) {
            uint32_t* c = counts.data() + (s / chunk) * bins;
            for (size_t p = s; p < e; ++p) b[c[(a[p] >> shift) & (bins - 1)]++] = a[p];
        });
        std::swap(a, b);
    }
}

}  // namespace

bool sweepNeighbours(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize, float R,
                     const uint8_t* segAlive, WorkerPool& pool, FoundCandidates& found, SweepScratch& sc) {
    const size_t segs = static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1);
    const uint32_t spc = static_cast<uint32_t>(pointsPerCable - 1);
    sc.mids.resize(segs);
    sc.cells.resize(3 * segs);

    // Midpoints and cells, with each chunk's bounds and count of segments with a cell.
    const size_t chunk = pool.chunkFor(segs);
    const size_t chunks = (segs + chunk - 1) / chunk;
    sc.chunkBounds.resize(6 * chunks);
    sc.chunkCounts.resize(chunks + 1);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        int32_t lo[3] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::max()};
        int32_t hi[3] = {kNoCell, kNoCell, kNoCell};
        uint32_t withCell = 0;
        forSegmentMidpoints(positions, pointsPerCable, b, e, [&](size_t k, V3 m) {
            sc.mids[k] = m;
            int32_t* c = &sc.cells[3 * k];
            if (!segmentCell(m, cellSize, c[0], c[1], c[2])) {
                c[0] = kNoCell;
                return;
            }
            ++withCell;
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], c[a]);
                hi[a] = std::max(hi[a], c[a]);
            }
        });
        int32_t* bounds = &sc.chunkBounds[6 * (b / chunk)];
        std::copy(lo, lo + 3, bounds);
        std::copy(hi, hi + 3, bounds + 3);
        sc.chunkCounts[b / chunk] = withCell;
    });
    KeyLayout layout{};
    for (int a = 0; a < 3; ++a) {
        layout.lo[a] = std::numeric_limits<int32_t>::max();
        layout.hi[a] = kNoCell;
        for (size_t ch = 0; ch < chunks; ++ch) {
            layout.lo[a] = std::min(layout.lo[a], sc.chunkBounds[6 * ch + a]);
            layout.hi[a] = std::max(layout.hi[a], sc.chunkBounds[6 * ch + 3 + a]);
        }
    }
    uint32_t M = 0;  // segments with a cell
    for (size_t ch = 0; ch < chunks; ++ch) {
        const uint32_t v = sc.chunkCounts[ch];
        sc.chunkCounts[ch] = M;
        M += v;
    }
    uint32_t bits[3] = {0, 0, 0};
    if (M > 0) {
        for (int a = 0; a < 3; ++a) {
            if (layout.lo[a] <= -kSweepLimit || layout.hi[a] >= kSweepLimit) return false;
            // Keys from 0 to extent + 1: the occupied cells and one more on each side.
            bits[a] = static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(layout.hi[a] - layout.lo[a] + 2)));
        }
        if (bits[0] + bits[1] + bits[2] > 32) return false;
    }
    layout.shiftY = bits[2];
    layout.shiftX = bits[2] + bits[1];
    const uint32_t keyBits = bits[0] + bits[1] + bits[2];

    found.records.resize(segs);
    sc.keys[0].resize(M);
    sc.keys[1].resize(M);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        uint32_t at = sc.chunkCounts[b / chunk];
        for (size_t k = b; k < e; ++k) {
            const int32_t* c = &sc.cells[3 * k];
            if (c[0] == kNoCell) {
                found.records[k] = {0, 0, 0};
                continue;
            }
            sc.keys[0][at++] = (static_cast<uint64_t>(layout.keyOf(c[0], c[1], c[2])) << 32) | k;
        }
        assert(at == (b / chunk + 1 < chunks ? sc.chunkCounts[b / chunk + 1] : M));
    });
    radixSortKeys(sc.keys[0], sc.keys[1], M, keyBits, pool, sc.chunkCounts);
    const std::vector<uint64_t>& keys = sc.keys[0];

    // The sorted segments with their midpoints, and the occupied cells with their first segments.
    const size_t chunkM = pool.chunkFor(M);
    const size_t chunksM = M > 0 ? (M + chunkM - 1) / chunkM : 0;
    sc.sorted.resize(M);
    sc.chunkCounts.resize(chunksM + 1);
    pool.parallelFor(M, [&](size_t b, size_t e) {
        uint32_t starts = 0;
        for (size_t p = b; p < e; ++p) {
            const uint32_t k = static_cast<uint32_t>(keys[p]);
            sc.sorted[p] = {sc.mids[k], k};
            starts += static_cast<uint32_t>(p == 0 || (keys[p] >> 32) != (keys[p - 1] >> 32));
        }
        sc.chunkCounts[b / chunkM] = starts;
    });
    uint32_t U = 0;  // occupied cells
    for (size_t ch = 0; ch < chunksM; ++ch) {
        const uint32_t v = sc.chunkCounts[ch];
        sc.chunkCounts[ch] = U;
        U += v;
    }
    sc.cellKey.resize(U);
    sc.cellFirst.resize(static_cast<size_t>(U) + 1);
    pool.parallelFor(M, [&](size_t b, size_t e) {
        uint32_t u = sc.chunkCounts[b / chunkM];
        for (size_t p = b; p < e; ++p) {
            if (p != 0 && (keys[p] >> 32) == (keys[p - 1] >> 32)) continue;
            sc.cellKey[u] = static_cast<uint32_t>(keys[p] >> 32);
            sc.cellFirst[u] = static_cast<uint32_t>(p);
            ++u;
        }
    });
    sc.cellFirst[U] = M;
    const uint32_t* const cellKey = sc.cellKey.data();
    const uint32_t* const cellFirst = sc.cellFirst.data();
    auto cellIndex = [&](uint32_t key) {
        return static_cast<uint32_t>(std::lower_bound(cellKey, cellKey + U, key) - cellKey);
    };

    // The sweep, a column of cells (one x and y) at a time, over chunks of the sorted segments,
    // so that the work splits evenly however few cells or columns hold them: a chunk takes the
    // cells its segments lie in, and of the cells it shares with the chunks next to it only
    // its own segments. The cells of the nine columns around each of its columns, from one
    // below its lowest cell to one above its highest, are counted and sorted by z into one
    // array, in which the entries of the 27 cells around each of its cells are one run. Each
    // of the nine neighbour columns has a cursor that only moves forward, since the columns do.
    if (found.slots.size() < chunksM) found.slots.resize(chunksM);
    if (sc.columns.size() < chunksM) sc.columns.resize(chunksM);
    const float R2 = R * R;
    const uint32_t strideX = 1u << layout.shiftX;
    const uint32_t strideY = 1u << layout.shiftY;
    const uint32_t zMask = strideY - 1;
    pool.parallelFor(M, [&](size_t b, size_t e) {
        if (b >= e) return;
        const SweepScratch::Entry* const sorted = sc.sorted.data();
        auto columnOf = [&](uint32_t key) { return key >> layout.shiftY; };
        // The cells of segments b and e - 1.
        auto cellOfSegment = [&](size_t p) {
            return static_cast<size_t>(std::upper_bound(cellFirst, cellFirst + U, static_cast<uint32_t>(p)) -
                                       cellFirst) - 1;
        };
        size_t u = cellOfSegment(b);
        const size_t uEnd = cellOfSegment(e - 1) + 1;
        uint32_t colOffset[9];
        uint32_t cursor[9];
        for (int r = 0; r < 9; ++r) {
            colOffset[r] = static_cast<uint32_t>(r / 3 - 1) * strideX + static_cast<uint32_t>(r % 3 - 1) * strideY;
            cursor[r] = cellIndex((cellKey[u] & ~zMask) + colOffset[r] + (cellKey[u] & zMask) - 1);
        }
        const uint32_t slot = static_cast<uint32_t>(b / chunkM);
        std::vector<uint32_t> buf = std::move(found.slots[slot]);
        size_t used = 0;
        SweepScratch::ColumnBuffers buffers = std::move(sc.columns[slot]);
        std::vector<SweepScratch::Entry>& byZ = buffers.byZ;
        std::vector<uint32_t>& zStart = buffers.zStart;
        std::vector<uint32_t>& cellsNear = buffers.cellsNear;
        while (u < uEnd) {
            // The chunk's cells [u, u1) of this column, z from zLo + 1 to zHi - 1.
            const uint32_t column = columnOf(cellKey[u]);
            size_t u1 = u + 1;
            while (u1 < uEnd && columnOf(cellKey[u1]) == column) ++u1;
            const uint32_t zLo = (cellKey[u] & zMask) - 1;
            const uint32_t zHi = (cellKey[u1 - 1] & zMask) + 1;
            const uint32_t span = zHi - zLo + 1;
            zStart.assign(span + 1, 0);
            cellsNear.clear();
            for (int r = 0; r < 9; ++r) {
                const uint32_t lo = (cellKey[u] & ~zMask) + colOffset[r] + zLo;
                const uint32_t hi = lo - zLo + zHi;
                uint32_t c = cursor[r];
                while (c < U && cellKey[c] < lo) ++c;
                cursor[r] = c;
                for (; c < U && cellKey[c] <= hi; ++c) {
                    zStart[(cellKey[c] & zMask) - zLo + 1] += cellFirst[c + 1] - cellFirst[c];
                    cellsNear.push_back(c);
                }
            }
            for (uint32_t z = 1; z <= span; ++z) zStart[z] += zStart[z - 1];
            if (byZ.size() < zStart[span]) byZ.resize(2 * zStart[span]);
            for (const uint32_t c : cellsNear) {
                uint32_t& at = zStart[(cellKey[c] & zMask) - zLo];
                for (uint32_t q = cellFirst[c]; q < cellFirst[c + 1]; ++q) byZ[at++] = sorted[q];
            }
            // The scatter moved each start to the next one's: shift back.
            for (uint32_t z = span; z > 0; --z) zStart[z] = zStart[z - 1];
            zStart[0] = 0;

            for (; u < u1; ++u) {
                const uint32_t key = cellKey[u];
                const uint32_t z = (key & zMask) - zLo;  // from 1 to span - 2
                const SweepScratch::Entry* g = byZ.data() + zStart[z - 1];
                const uint32_t total = zStart[z + 2] - zStart[z - 1];
                const size_t pEnd = std::min<size_t>(cellFirst[u + 1], e);
                for (size_t p = std::max<size_t>(cellFirst[u], b); p < pEnd; ++p) {
                    const uint32_t k = sorted[p].segment;
                    if (buf.size() < used + total) buf.resize(std::max(2 * buf.size(), used + total));
                    // Each cell is taken once, so no segment is gathered twice.
                    const uint32_t w = keepCandidates(g, total, k, static_cast<int32_t>(k % spc),
                                                      static_cast<int32_t>(spc), sorted[p].mid, R2, segAlive,
                                                      buf.data() + used);
                    found.records[k] = {slot, static_cast<uint32_t>(used), w};
                    used += w;
                }
            }
        }
        buf.resize(used);
        found.slots[slot] = std::move(buf);
        sc.columns[slot] = std::move(buffers);
    });
    return true;
}

}  // namespace kestrin
