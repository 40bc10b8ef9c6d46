// The CPU step. Every phase is one parallelFor over points (or segments), and each completes
// for all items before the next starts, so the only synchronisation is the pool's barrier.
// Corrections are Jacobi: all computed from the same predicted positions, then applied, so
// the result does not depend on how the range is cut up; a step ends bit-identical whatever
// the number of workers, and bit-identical to the phases run one by one as the per-point
// functions of sim/phases.h describe them. The passes are merged where a point's work needs
// nothing but its own earlier results: correct with apply, finish with the next predict.
//
// Contacts come from per-segment neighbour lists built once per substep from a spatial hash
// of segment midpoints (a counting sort by bucket, see buildGridInto). Large tangles find
// exactly the hash's lists by sweeping their occupied cells in sorted order (sim/sweep.h),
// which reads memory in order where their hash table would be read at random far beyond the
// caches. The lists are gathered into one buffer per chunk of the search and then packed at
// their offsets in segment order by a second pass. Large sets are stepped with their cables
// sorted in space (CableOrder), so that the candidates a thread reads are mostly its own.

#include "sim/step.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "sim/field.h"
#include "sim/phases.h"
#include "sim/sweep.h"
#include "sim/tear.h"

namespace kestrin {

namespace {

constexpr uint32_t kNoBucket = std::numeric_limits<uint32_t>::max();
// Cells are kept well inside int32 so that neighbour offsets cannot overflow.
constexpr float kCellLimit = 1073741824.0f;  // 2^30
// Buckets per bin of the grid's counting sort.
constexpr size_t kBinBuckets = 16384;
// Segments from which the sweep searches the neighbours. Below, the hash table and its
// entries fit in a core's cache, and the hash search, with half as many passes over the pool
// as the sweep and its sort, is the faster of the two.
constexpr size_t kSweepFrom = size_t{1} << 16;

// Stores that go to memory without first reading the line into this core's cache (x86; a
// plain store elsewhere, and under the sanitizers, which see only plain stores). The correct
// pass writes every point once per iteration into lines that other cores read in the
// iteration before: a plain store must fetch each such line and take it from them, while a
// streaming store only invalidates their copies. A chunk's streaming stores are made visible
// by streamFence before its completion is signalled.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KESTRIN_STREAM_STORES 1
#endif

inline void streamStore(V3* to, V3 v) {
#ifdef KESTRIN_STREAM_STORES
    asm volatile("movnti %1, %0" : "=m"(to->x) : "r"(std::bit_cast<uint32_t>(v.x)));
    asm volatile("movnti %1, %0" : "=m"(to->y) : "r"(std::bit_cast<uint32_t>(v.y)));
    asm volatile("movnti %1, %0" : "=m"(to->z) : "r"(std::bit_cast<uint32_t>(v.z)));
#else
    *to = v;
#endif
}

inline void streamFence() {
#ifdef KESTRIN_STREAM_STORES
    asm volatile("sfence" ::: "memory");
#endif
}

uint32_t tableSizeFor(size_t segments) {
    uint32_t size = 1;
    while (static_cast<size_t>(size) < 2 * segments) size <<= 1;
    return size;
}

struct GridScratch {
    std::vector<V3> mids;
    std::vector<uint32_t> bucket;   // per segment, kNoBucket without a cell
    std::vector<int32_t> cells;     // per segment with a cell: its three cell coordinates
    std::vector<uint32_t> binCounts;  // per segment chunk and bin, then that chunk's cursor in the bin
    std::vector<uint32_t> binStart;   // per bin, its first position in byBin; one more at the end
    std::vector<uint32_t> byBin;      // the segments with a cell, grouped by bin, ascending in each
    std::vector<uint32_t> fill;       // scatter cursors per bucket
    // Entries with their midpoints, in entry order: the neighbour search reads one line per
    // bucket instead of chasing each entry's midpoint.
    using Packed = SegmentEntry;
    std::vector<Packed> packed;
};

// The counting sort of the segments by bucket, in three passes without atomics. The buckets
// are cut into bins small enough for a core's cache: (1) each chunk of segments
// finds their buckets and counts its segments per bin; a prefix sum over bins and chunks
// then gives every chunk its own run in each bin; (2) each chunk copies its segments to its
// runs, so every bin lists its segments in ascending order; (3) each bin (taken by the chunk
// of a pass over the table in which it starts) sorts its segments into its own buckets,
// which fills that bin's part of cellStart and the entries. Every
// write lands in a range owned by one chunk, so nothing is contended, and the entries come
// out ascending within each bucket.
//
// With searchOnly, only what the neighbour search reads is filled: cellStart, the packed
// entries (with two spare entries at the end, read but never used by the search) and the
// cells.
void buildGridInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize,
                   WorkerPool& pool, SegmentGrid& grid, GridScratch& sc, bool searchOnly = false) {
    const size_t segs = (cableCount > 0 && pointsPerCable >= 2)
                            ? static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1)
                            : 0;
    const uint32_t size = tableSizeFor(segs);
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
    sc.byBin.resize(placed);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        uint32_t* cursor = sc.binCounts.data() + (b / segChunk) * bins;
        for (size_t k = b; k < e; ++k) {
            const uint32_t bk = sc.bucket[k];
            if (bk != kNoBucket) sc.byBin[cursor[bk / binSize]++] = static_cast<uint32_t>(k);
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
                sc.packed[at] = {sc.mids[k], k};
                if (!searchOnly) grid.entries[at] = k;
            }
        }
    });
    cellStart[size] = placed;
}

struct ListScratch {
    SegmentGrid grid;
    GridScratch gridScratch;
    SweepScratch sweep;
    FoundCandidates found;
    std::vector<uint32_t> chunkBase;
};

// The search of the hash itself, segment by segment in index order: for small tangles, and
// for those the sweep does not take (see sweepNeighbours): cells far out or spread too wide,
// or a search radius of two cells or more (a negative contact distance).
void hashNeighbours(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize, float R,
                    const uint8_t* segAlive, WorkerPool& pool, ListScratch& sc) {
    const size_t segs = static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1);
    buildGridInto(positions, cableCount, pointsPerCable, cellSize, pool, sc.grid, sc.gridScratch, true);
    const SegmentGrid& grid = sc.grid;
    const std::vector<V3>& mids = sc.gridScratch.mids;
    const std::vector<uint32_t>& bucket = sc.gridScratch.bucket;
    const int32_t* const cells = sc.gridScratch.cells.data();
    const GridScratch::Packed* packed = sc.gridScratch.packed.data();
    const uint32_t* cellStart = grid.cellStart.data();
    const float R2 = R * R;
    const int32_t spc = pointsPerCable - 1;
    FoundCandidates& found = sc.found;

    const size_t chunk = pool.chunkFor(segs);
    const size_t slotCount = (segs + chunk - 1) / chunk;
    if (found.slots.size() < slotCount) found.slots.resize(slotCount);
    found.records.resize(segs);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        // The shared arrays as locals: stores into buf may not alias them, so the compiler
        // keeps the pointers in registers.
        const GridScratch::Packed* const pk = packed;
        const uint32_t* const cs = cellStart;
        const V3* const md = mids.data();
        const uint32_t* const bu = bucket.data();
        const uint32_t mask = grid.mask;
        // The 27 buckets around segment k's cell; cells can share a bucket, which would give
        // a candidate twice, so the sorted candidates are made unique at the end.
        auto bucketsOf = [&](size_t k, uint32_t* bks) {
            const int32_t ix = cells[3 * k];
            const int32_t iy = cells[3 * k + 1];
            const int32_t iz = cells[3 * k + 2];
            uint32_t hx[3], hy[3], hz[3];
            for (int32_t d = 0; d < 3; ++d) {
                hx[d] = static_cast<uint32_t>(ix + d - 1) * 73856093u;
                hy[d] = static_cast<uint32_t>(iy + d - 1) * 19349663u;
                hz[d] = static_cast<uint32_t>(iz + d - 1) * 83492791u;
            }
            int q = 0;
            for (int32_t dz = 0; dz < 3; ++dz)
                for (int32_t dy = 0; dy < 3; ++dy)
                    for (int32_t dx = 0; dx < 3; ++dx) bks[q++] = (hx[dx] ^ hy[dy] ^ hz[dz]) & mask;
        };
        // The search is bound by cache misses on the bucket table and the packed entries, so
        // it runs as a pipeline over the segments: kAhead segments after the current one,
        // the bucket ranges are read and their entries prefetched; twice as far ahead, the
        // buckets are computed and their table lines prefetched. Large tangles miss all the
        // way to memory, so the prefetches start several segments early.
        constexpr int kAhead = 2;
        constexpr int kRing = 2 * kAhead + 1;
        struct Stage {
            size_t k;
            uint32_t bks[27];
            uint32_t r0[27];
            uint32_t r1[27];
            uint32_t total;
        };
        Stage ring[kRing];
        auto nextWithCell = [&](size_t k) {
            for (; k < e && bu[k] == kNoBucket; ++k) found.records[k] = {0, 0, 0};
            return k;
        };
        auto locate = [&](Stage& st, size_t k) {
            st.k = k;
            if (k >= e) return;
            bucketsOf(k, st.bks);
            for (int q = 0; q < 27; ++q) __builtin_prefetch(cs + st.bks[q]);
        };
        auto readRanges = [&](Stage& st) {
            if (st.k >= e) return;
            st.total = 0;
            for (int q = 0; q < 27; ++q) {
                st.r0[q] = cs[st.bks[q]];
                st.r1[q] = cs[st.bks[q] + 1];
                st.total += st.r1[q] - st.r0[q];
            }
            for (int q = 0; q < 27; ++q) __builtin_prefetch(pk + st.r0[q]);
        };
        size_t last = b;  // where the search for the next segment with a cell starts
        auto locateNext = [&](Stage& st) {
            const size_t k = nextWithCell(last);
            locate(st, k);
            last = k < e ? k + 1 : e;
        };
        for (int r = 0; r < 2 * kAhead; ++r) locateNext(ring[r]);
        for (int r = 0; r < kAhead; ++r) readRanges(ring[r]);
        int head = 0;
        // Filled as a local and handed back at the end: the slot vectors sit side by side,
        // and growing them in place from many threads would share their cache lines. Its
        // size runs ahead of the candidates found (used) so that they are stored unchecked.
        const uint32_t slot = static_cast<uint32_t>(b / chunk);
        std::vector<uint32_t> buf = std::move(found.slots[slot]);
        size_t used = 0;
        // The entries of the 27 buckets, gathered into one array and then tested.
        thread_local std::vector<GridScratch::Packed> gathered(64);
        while (ring[head].k < e) {
            locateNext(ring[(head + 2 * kAhead) % kRing]);
            readRanges(ring[(head + kAhead) % kRing]);
            const Stage& cur = ring[head];
            const size_t k = cur.k;
            const uint32_t* r0 = cur.r0;
            const uint32_t* r1 = cur.r1;
            const uint32_t total = cur.total;
            if (gathered.size() < total + 2) gathered.resize(2 * (total + 2));
            GridScratch::Packed* g = gathered.data();
            uint32_t t = 0;
            for (int q = 0; q < 27; ++q) {
                const uint32_t s0 = r0[q];
                const uint32_t count = r1[q] - s0;
                g[t] = pk[s0];
                g[t + 1] = pk[s0 + 1];
                for (uint32_t u = 2; u < count; ++u) g[t + u] = pk[s0 + u];
                t += count;
            }
            if (buf.size() < used + total) buf.resize(std::max(2 * buf.size(), used + total));
            uint32_t* kept = buf.data() + used;
            const V3 m = md[k];
            const int32_t cable = static_cast<int32_t>(k) / spc;
            const int32_t j = static_cast<int32_t>(k) - cable * spc;
            const uint32_t w = keepCandidates(g, total, static_cast<uint32_t>(k), j, spc, m, R2, segAlive, kept);
            // Cells sharing a bucket give a candidate twice: duplicates dropped.
            uint32_t unique = w > 0 ? 1 : 0;
            for (uint32_t x = 1; x < w; ++x)
                if (kept[x] != kept[unique - 1]) kept[unique++] = kept[x];
            found.records[k] = {slot, static_cast<uint32_t>(used), unique};
            used += unique;
            head = (head + 1) % kRing;
        }
        buf.resize(used);
        found.slots[slot] = std::move(buf);
    });
}

// What the step's contact pass reads of each list entry, laid out like the list: the first
// point of its segment, and the low byte of the segment whose list holds it (a block of the
// contact pass spans fewer than 256 segments, so the byte tells them apart).
struct EntryTables {
    std::vector<uint32_t> first;
    std::vector<uint8_t> owner;
};

// The neighbour lists into out; with entries given, their tables are filled instead of
// out.list, which is left empty. With cableAt given (see CableOrder), the cables are a
// permutation of the caller's, and each segment's entries are ordered as the caller's lists
// would order them, by their segments' indices in the caller's set.
void buildListsInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float maxRest,
                    float contactDistance, const uint8_t* segAlive, WorkerPool& pool, NeighbourLists& out,
                    ListScratch& sc, EntryTables* entries = nullptr, const uint32_t* cableAt = nullptr) {
    const size_t segs = (cableCount > 0 && pointsPerCable >= 2)
                            ? static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1)
                            : 0;
    out.offsets.assign(segs + 1, 0);
    out.list.clear();
    const float cellSize = maxRest + contactDistance;
    if (segs == 0 || !(cellSize > 0.0f) || !std::isfinite(cellSize)) return;
    const float R = 1.5f * maxRest + contactDistance;
    const int32_t spc = pointsPerCable - 1;
    // The sweep relies on the search radius being under two cells.
    const bool swept = segs >= kSweepFrom && R < 1.75f * cellSize &&
                       sweepNeighbours(positions, cableCount, pointsPerCable, cellSize, R, tableSizeFor(segs) - 1,
                                       segAlive, pool, sc.found, sc.sweep);
    if (!swept) hashNeighbours(positions, cableCount, pointsPerCable, cellSize, R, segAlive, pool, sc);
    const FoundCandidates& found = sc.found;

    // Packed in segment order: each chunk of segments sums its segments' counts; the sums give
    // the offsets, and each chunk copies its lists. The sweep leaves them in cell order, so the
    // copy reads them a few segments ahead of time.
    const size_t chunk = pool.chunkFor(segs);
    const size_t chunks = (segs + chunk - 1) / chunk;
    sc.chunkBase.resize(chunks + 1);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        uint32_t sum = 0;
        for (size_t k = b; k < e; ++k) sum += found.records[k].count;
        sc.chunkBase[b / chunk + 1] = sum;
    });
    sc.chunkBase[0] = 0;
    for (size_t c = 0; c < chunks; ++c) sc.chunkBase[c + 1] += sc.chunkBase[c];
    const uint32_t total = sc.chunkBase[chunks];
    if (entries != nullptr) {
        entries->first.resize(total);
        entries->owner.resize(total);
    } else {
        out.list.resize(total);
    }
    const uint32_t segsPerCable = static_cast<uint32_t>(spc);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        constexpr size_t kAhead = 8;
        thread_local std::vector<uint64_t> reordered(64);
        uint32_t at = sc.chunkBase[b / chunk];
        uint32_t count = 0;
        for (size_t k = b; k < e; ++k) {
            if (k + kAhead < e) {
                uint32_t ahead = 0;
                __builtin_prefetch(found.candidatesOf(k + kAhead, ahead));
            }
            const uint32_t* from = found.candidatesOf(k, count);
            out.offsets[k] = at;
            // A couple of entries each: plain loops, not calls to copy them.
            if (entries != nullptr && cableAt != nullptr && count > 1) {
                // A few entries each: sorted by insertion, as (the caller's index << 32) | first point.
                uint64_t* sorted = reordered.data();
                if (reordered.size() < count) {
                    reordered.resize(2 * count);
                    sorted = reordered.data();
                }
                for (uint32_t n = 0; n < count; ++n) {
                    const uint32_t cable = from[n] / segsPerCable;
                    const uint32_t j = from[n] - cable * segsPerCable;
                    const uint64_t v = (static_cast<uint64_t>(cableAt[cable] * segsPerCable + j) << 32) |
                                       firstPointOf(from[n], segsPerCable);
                    uint32_t m = n;
                    for (; m > 0 && sorted[m - 1] > v; --m) sorted[m] = sorted[m - 1];
                    sorted[m] = v;
                }
                for (uint32_t n = 0; n < count; ++n) {
                    entries->first[at + n] = static_cast<uint32_t>(sorted[n]);
                    entries->owner[at + n] = static_cast<uint8_t>(k);
                }
            } else if (entries != nullptr) {
                for (uint32_t n = 0; n < count; ++n) {
                    entries->first[at + n] = firstPointOf(from[n], segsPerCable);
                    entries->owner[at + n] = static_cast<uint8_t>(k);
                }
            } else {
                for (uint32_t n = 0; n < count; ++n) out.list[at + n] = from[n];
            }
            at += count;
        }
    });
    out.offsets[segs] = total;
}

// The neighbour lists as the contact pass reads them: the offsets, the entry tables, and
// per point whether the segment it starts is intact (pointAlive, 0 at a cable's last point),
// so that a candidate's state is read by its first point. segAlive and pointAlive are null
// when every segment counts as intact.
struct ContactTables {
    const uint32_t* offsets;
    const uint32_t* first;
    const uint8_t* owner;
    const uint8_t* segAlive;
    const uint8_t* pointAlive;
    KESTRIN_HD bool intact(uint32_t n) const { return pointAlive == nullptr || pointAlive[first[n]] == 1; }
    KESTRIN_HD uint32_t firstPoint(uint32_t n) const { return first[n]; }
};

// Stretch and bend terms of a block of points, lane l for point i0 + l: d1 and d2 are the
// differences p - q to the next point and the one after (zero where there is none), t1 and
// t2 the terms, stretchOn and bendOn whether they apply. solve runs stretchTerm and bendTerm
// over the lanes in plain arrays, which the compiler vectorises.
struct PairTerms {
    static constexpr int kLanes = 32;
    float d1[3][kLanes], d2[3][kLanes], t1[3][kLanes], t2[3][kLanes];
    float rest[kLanes];
    // Flags as 32-bit integers, the width of the floats, so that the loops vectorise.
    int32_t stretchOk[kLanes], bendOk[kLanes];  // the pair exists and its segments are intact
    int32_t stretchOn[kLanes], bendOn[kLanes];

    void solve(int lanes, float stiffness, float bend) {
        for (int l = 0; l < lanes; ++l) {
            V3 t;
            const bool on = stretchTerm(V3{d1[0][l], d1[1][l], d1[2][l]}, rest[l], stiffness, t);
            stretchOn[l] = stretchOk[l] & static_cast<int32_t>(on);
            t1[0][l] = t.x;
            t1[1][l] = t.y;
            t1[2][l] = t.z;
        }
        if (!(bend > 0.0f)) return;
        for (int l = 0; l < lanes; ++l) {
            V3 t;
            const bool on = bendTerm(V3{d2[0][l], d2[1][l], d2[2][l]}, rest[l], bend, t);
            bendOn[l] = bendOk[l] & static_cast<int32_t>(on);
            t2[0][l] = t.x;
            t2[1][l] = t.y;
            t2[2][l] = t.z;
        }
    }
};

// Phase b over the points [begin, end) of a chunk, handing correctPointWith's result for each
// point to emit(i, PointCorrection) in order, bit for bit. Two things make it cheaper than one
// call per point:
// - Every stretch and bend term and every contact of a segment is shared by two points;
//   walking the points in order, each is computed once, at the first of its points, and
//   carried to the second (a list with more touching candidates than the carry holds is
//   evaluated again, and so is the segment before the chunk's first point).
// - The bounding-box test that rejects nearly all candidates runs for a block of points at
//   a time over their consecutive list entries, as one loop without branches; only the few
//   candidates it keeps are visited point by point. A branch per segment list and per
//   candidate would cost more in mispredictions than the tests themselves.
template <class Emit>
void correctChunk(int32_t begin, int32_t end, int32_t pointsPerCable, const V3* positions, const float* restLengths,
                  float stiffness, float bend, float contactDistance, const ContactTables& t, Emit emit) {
    constexpr int kCarriedHits = 16;
    constexpr int32_t kBlock = PairTerms::kLanes;
    const int32_t P = pointsPerCable;
    const int32_t segs = P - 1;
    const uint8_t* segAlive = t.segAlive;
    thread_local std::vector<uint32_t> near;  // list entries kept by the box test, ascending
    V3 boxLo[kBlock], boxHi[kBlock];
    float boxSize[kBlock];

    int32_t cable = begin / P;
    int32_t c = begin - cable * P;
    const int32_t lastCable = (end - 1) / P;
    const uint32_t kChunkEnd = static_cast<uint32_t>(end - 1 - lastCable) + ((end - 1) % P < segs ? 1u : 0u);
    // Terms of the previous point (i - 1) and the one before (i - 2) meant for this one.
    V3 stretchCarry;
    bool stretchCarryOn = false;
    V3 bendCarry[2];  // [0]: from i - 2, [1]: from i - 1
    bool bendCarryOn[2] = {false, false};
    ContactHit hits[kCarriedHits];  // the contacts of segment c - 1, found at point c - 1
    int hitCount = 0;
    {
        // The first block's candidates, before its boxes are worked out.
        const uint32_t k0 = static_cast<uint32_t>(begin - cable);
        const uint32_t nEnd = t.offsets[std::min(k0 + static_cast<uint32_t>(kBlock), kChunkEnd)];
        for (uint32_t n = t.offsets[k0]; n < nEnd; ++n) __builtin_prefetch(positions + t.first[n]);
    }
    for (int32_t i0 = begin; i0 < end; i0 += kBlock) {
        const int32_t i1 = std::min(end, i0 + kBlock);
        // Segment k starts at point k + (its cable); the block's points start segments
        // [kFirst, kEnd), a cable's last point starting none. Their boxes, and the stretch term
        // of each point towards its next point and the bend term towards the one after, for
        // the whole block at once, so that the square roots and divisions run several at a
        // time instead of one long chain per point.
        const uint32_t kFirst = static_cast<uint32_t>(i0 - cable);
        uint32_t kEnd = kFirst;
        PairTerms pairs;
        {
            int32_t cc = c;
            int32_t cab = cable;
            for (int32_t l = 0; l < i1 - i0; ++l) {
                const int32_t i = i0 + l;
                const uint32_t base = static_cast<uint32_t>(cab) * static_cast<uint32_t>(segs);
                auto intact = [&](int32_t j) { return segAlive == nullptr || segAlive[base + j] == 1; };
                const V3 p = positions[i];
                const V3 q1 = cc + 1 < P ? positions[i + 1] : p;
                const V3 q2 = cc + 2 < P ? positions[i + 2] : p;
                if (cc < segs) {
                    boxLo[kEnd - kFirst] = vmin(p, q1);
                    boxHi[kEnd - kFirst] = vmax(p, q1);
                    boxSize[kEnd - kFirst] = maxAbs(p, q1);
                    ++kEnd;
                }
                pairs.rest[l] = restLengths[cab];
                pairs.stretchOk[l] = cc + 1 < P && intact(cc) ? 1 : 0;
                pairs.bendOk[l] = cc + 2 < P && intact(cc) && intact(cc + 1) ? 1 : 0;
                pairs.d1[0][l] = p.x - q1.x;
                pairs.d1[1][l] = p.y - q1.y;
                pairs.d1[2][l] = p.z - q1.z;
                pairs.d2[0][l] = p.x - q2.x;
                pairs.d2[1][l] = p.y - q2.y;
                pairs.d2[2][l] = p.z - q2.z;
                if (++cc == P) {
                    cc = 0;
                    ++cab;
                }
            }
            pairs.solve(i1 - i0, stiffness, bend);
        }
        // Which of the block's segments holds list entry n, from 0.
        auto slotOf = [&](uint32_t n) { return static_cast<uint32_t>(static_cast<uint8_t>(t.owner[n] - kFirst)); };
        const uint32_t n0 = t.offsets[kFirst];
        const uint32_t n1 = t.offsets[kEnd];
        if (near.size() < n1 - n0) near.resize(2 * (n1 - n0));
        uint32_t* kept = near.data();
        uint32_t keptCount = 0;
        for (uint32_t n = n0; n < n1; ++n) {
            const uint32_t slot = slotOf(n);
            const uint32_t ob = t.first[n];
            const V3 b0 = positions[ob];
            const V3 b1 = positions[ob + 1];
            const float sizeB = maxAbs(b0, b1);
            const float size = boxSize[slot] > sizeB ? boxSize[slot] : sizeB;
            const bool alive = t.pointAlive == nullptr || t.pointAlive[ob] == 1;
            kept[keptCount] = n;
            keptCount += static_cast<uint32_t>(
                alive & !boxesApart(boxLo[slot], boxHi[slot], vmin(b0, b1), vmax(b0, b1), contactDistance, size));
        }
        // The next block's candidates are mostly on other cables, often written by other
        // threads in the last iteration: ask for them while this block is worked through.
        const uint32_t nNext = t.offsets[std::min(kEnd + static_cast<uint32_t>(kBlock), kChunkEnd)];
        for (uint32_t n = n1; n < nNext; ++n) __builtin_prefetch(positions + t.first[n]);
        uint32_t cursor = 0;

        for (int32_t i = i0; i < i1; ++i) {
            const uint32_t segBase = static_cast<uint32_t>(cable) * static_cast<uint32_t>(segs);
            const float rest = restLengths[cable];
            const V3 p = positions[i];
            auto intact = [&](int32_t j) { return segAlive == nullptr || segAlive[segBase + j] == 1; };
            const bool fromPrev = i > begin && c >= 1;       // point i - 1 was done here, same cable
            const bool fromPrev2 = i > begin + 1 && c >= 2;  // and point i - 2
            PointCorrection out;
            V3 term;

            if (c >= 1 && intact(c - 1)) {
                if (fromPrev) {
                    if (stretchCarryOn) {
                        out.delta += -stretchCarry;
                        out.weight += 1.0f;
                    }
                } else if (stretchTerm(p - positions[i - 1], rest, stiffness, term)) {
                    out.delta += term;
                    out.weight += 1.0f;
                }
            }
            const int32_t lane = i - i0;
            stretchCarryOn = pairs.stretchOn[lane] != 0;
            stretchCarry = V3{pairs.t1[0][lane], pairs.t1[1][lane], pairs.t1[2][lane]};
            if (stretchCarryOn) {
                out.delta += stretchCarry;
                out.weight += 1.0f;
            }

            if (bend > 0.0f) {
                if (c >= 2 && intact(c - 2) && intact(c - 1)) {
                    if (fromPrev2) {
                        if (bendCarryOn[0]) {
                            out.delta += -bendCarry[0];
                            out.weight += 0.25f * bend;
                        }
                    } else if (bendTerm(p - positions[i - 2], rest, bend, term)) {
                        out.delta += term;
                        out.weight += 0.25f * bend;
                    }
                }
                bendCarry[0] = bendCarry[1];
                bendCarryOn[0] = bendCarryOn[1];
                bendCarryOn[1] = pairs.bendOn[lane] != 0;
                bendCarry[1] = V3{pairs.t2[0][lane], pairs.t2[1][lane], pairs.t2[2][lane]};
                if (bendCarryOn[1]) {
                    out.delta += bendCarry[1];
                    out.weight += 0.25f * bend;
                }
            }

            // Segment c - 1, of which this point is the end: carried when it fitted.
            if (c >= 1 && intact(c - 1)) {
                if (fromPrev && hitCount <= kCarriedHits) {
                    for (int h = 0; h < hitCount; ++h) {
                        out.delta += hits[h].normal * (hits[h].half * hits[h].s);
                        out.weight += hits[h].s;
                    }
                } else {
                    segmentContacts(segBase + static_cast<uint32_t>(c - 1), positions[i - 1], p, contactDistance,
                                    positions, t.offsets, t, [&](const ContactHit& h) {
                                        out.delta += h.normal * (h.half * h.s);
                                        out.weight += h.s;
                                    });
                }
            }
            // Segment c, of which it is the start: the candidates the box test kept.
            hitCount = 0;
            if (c < segs) {
                const uint32_t k = segBase + static_cast<uint32_t>(c);
                while (cursor < keptCount && slotOf(kept[cursor]) < k - kFirst) ++cursor;
                if (intact(c)) {
                    const V3 a1 = positions[i + 1];
                    for (; cursor < keptCount && slotOf(kept[cursor]) == k - kFirst; ++cursor) {
                        const uint32_t ob = t.first[kept[cursor]];
                        ContactHit h;
                        if (!contactOf(p, a1, positions[ob], positions[ob + 1], contactDistance, h)) continue;
                        const float w = 1.0f - h.s;
                        out.delta += h.normal * (h.half * w);
                        out.weight += w;
                        if (hitCount < kCarriedHits) hits[hitCount] = h;
                        ++hitCount;
                    }
                }
            }
            emit(i, out);
            if (++c == P) {
                c = 0;
                ++cable;
            }
        }
    }
}

// A large tangle's cables lie in memory in no order of space, so the candidates of a run of
// segments are spread over the whole set: the contact pass and the neighbour search read
// them from all over memory, far beyond the caches and the translation buffers. Such a set
// is stepped with its cables sorted by the Morton code of their centroids, which puts most
// of a run's candidates a few runs away. Where a cable sits changes nothing in the step but
// the order of each list's entries, which the pack keeps as the set's own indices order
// them (buildListsInto), so the result is the same bit for bit.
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

// Bits 0, 3, 6, ... of the result are bits 0, 1, 2, ... of x (10 bits).
uint32_t spreadBits3(uint32_t x) {
    x &= 0x3ffu;
    x = (x | (x << 16)) & 0x030000ffu;
    x = (x | (x << 8)) & 0x0300f00fu;
    x = (x | (x << 4)) & 0x030c30c3u;
    x = (x | (x << 2)) & 0x09249249u;
    return x;
}

// Sorts the cables by the Morton code of their centroids on a 1024^3 lattice over the
// centroids' bounds (ties and cables with a non-finite centroid, which go last, by index).
void orderCables(const CableSet& set, WorkerPool& pool, CableOrder& order) {
    const size_t C = static_cast<size_t>(set.cableCount);
    const size_t P = static_cast<size_t>(set.pointsPerCable);
    order.centroids.resize(C);
    pool.parallelFor(C, [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            V3 sum;
            for (size_t j = 0; j < P; ++j) sum += set.positions[c * P + j];
            order.centroids[c] = sum * (1.0f / static_cast<float>(P));
        }
    });
    auto finite = [](V3 v) { return std::isfinite(v.x + v.y + v.z); };
    V3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    V3 hi = -lo;
    for (const V3& m : order.centroids)
        if (finite(m)) {
            lo = vmin(lo, m);
            hi = vmax(hi, m);
        }
    auto scaleOf = [](float a, float b) { return b > a ? 1023.0f / (b - a) : 0.0f; };
    const V3 scale{scaleOf(lo.x, hi.x), scaleOf(lo.y, hi.y), scaleOf(lo.z, hi.z)};
    order.keys.resize(C);
    for (size_t c = 0; c < C; ++c) {
        const V3 m = order.centroids[c];
        uint32_t code = 1u << 30;
        if (finite(m)) {
            auto q = [](float v, float a, float k) { return static_cast<uint32_t>(std::clamp((v - a) * k, 0.0f, 1023.0f)); };
            code = (spreadBits3(q(m.x, lo.x, scale.x)) << 2) | (spreadBits3(q(m.y, lo.y, scale.y)) << 1) |
                   spreadBits3(q(m.z, lo.z, scale.z));
        }
        order.keys[c] = (static_cast<uint64_t>(code) << 32) | c;
    }
    std::sort(order.keys.begin(), order.keys.end());
    order.cableAt.resize(C);
    for (size_t c = 0; c < C; ++c) order.cableAt[c] = static_cast<uint32_t>(order.keys[c]);
}

// Cable fromCable's `per` entries of from, to cable toCable's place in to.
template <class T>
void copyCable(const std::vector<T>& from, size_t fromCable, std::vector<T>& to, size_t toCable, size_t per) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(fromCable * per), per,
                to.begin() + static_cast<std::ptrdiff_t>(toCable * per));
}

// Copies what the step reads of the set into order's arrays, cable by cable in slot order;
// only the arrays asked for.
void gatherCables(const CableSet& set, bool pins, bool ext, bool alive, WorkerPool& pool, CableOrder& order) {
    const size_t C = static_cast<size_t>(set.cableCount);
    const size_t P = static_cast<size_t>(set.pointsPerCable);
    const size_t N = C * P;
    order.positions.resize(N);
    order.velocities.resize(N);
    order.restLengths.resize(C);
    if (pins) {
        order.pinned.resize(N);
        order.pinStart.resize(N);
        order.pinEnd.resize(N);
    }
    if (ext) order.extAccel.resize(N);
    if (alive) order.segAlive.resize(C * (P - 1));
    pool.parallelFor(C, [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            const size_t o = order.cableAt[c];
            copyCable(set.positions, o, order.positions, c, P);
            copyCable(set.velocities, o, order.velocities, c, P);
            order.restLengths[c] = set.restLengths[o];
            if (pins) {
                copyCable(set.pinned, o, order.pinned, c, P);
                copyCable(set.pinStart, o, order.pinStart, c, P);
                copyCable(set.pinEnd, o, order.pinEnd, c, P);
            }
            if (ext) copyCable(set.extAccel, o, order.extAccel, c, P);
            if (alive) copyCable(set.segAlive, o, order.segAlive, c, P - 1);
        }
    });
}

// The positions and velocities the step advanced, back to the set's own order.
void scatterCables(const CableOrder& order, WorkerPool& pool, CableSet& set) {
    const size_t P = static_cast<size_t>(set.pointsPerCable);
    pool.parallelFor(static_cast<size_t>(set.cableCount), [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            copyCable(order.positions, c, set.positions, order.cableAt[c], P);
            copyCable(order.velocities, c, set.velocities, order.cableAt[c], P);
        }
    });
}

// Scratch of the step, reused from step to step (only one step runs at a time).
struct StepScratch {
    std::vector<V3> predicted;
    std::vector<V3> corrected;  // the other buffer of the correct-and-apply iterations
    std::vector<V3> nextVelocities;  // predicted velocities of the next substep
    EntryTables entries;
    std::vector<uint8_t> pointAlive;  // see ContactTables
    NeighbourLists lists;
    ListScratch listScratch;
    CableOrder order;
};

}  // namespace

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

SegmentGrid buildSegmentGrid(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                             float cellSize) {
    SegmentGrid grid;
    GridScratch sc;
    buildGridInto(positions.data(), cableCount, pointsPerCable, cellSize, WorkerPool::instance(), grid, sc);
    return grid;
}

NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive,
                                   WorkerPool& pool) {
    NeighbourLists out;
    ListScratch sc;
    buildListsInto(positions.data(), cableCount, pointsPerCable, maxRest, contactDistance, segAlive, pool, out,
                   sc);
    return out;
}

NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive) {
    return buildNeighbourLists(positions, cableCount, pointsPerCable, maxRest, contactDistance, segAlive,
                               WorkerPool::instance());
}

int32_t substepCount(const SimSettings& s, const CableSet& set) {
    float S = len3(V3{s.velX, s.velY, s.velZ}) + 0.6f * std::fabs(s.turbulence);
    for (const V3& v : set.velocities) S = std::max(S, len3(v));  // a NaN speed is passed over
    if (s.swirl != 0.0f) S += len3(V3{s.sizeX, s.sizeY, s.sizeZ}) * std::fabs(s.swirl) * 0.5f;
    const float c = std::ceil(S / std::max(s.fps, 1.0f) / std::max(0.8f * s.radius, 1e-6f));
    const int32_t demand = std::isfinite(c) ? static_cast<int32_t>(std::clamp(c, 0.0f, 64.0f)) : 0;
    return std::max(std::max(s.substeps, 1), demand);
}

KP kernelParams(const SimSettings& settings, const CableSet& set, int32_t substeps) {
    KP kp;
    kp.pinsOn = pinsInUse(set) ? 1 : 0;
    kp.substepCount = substeps;
    kp.extAccelOn = extAccelInUse(set) ? 1 : 0;
    kp.field = fieldParamsOf(settings);
    kp.dt = 1.0f / std::max(settings.fps, 1.0f) / static_cast<float>(std::max(substeps, 1));
    kp.drag = settings.drag;
    kp.gravity = settings.gravity;
    kp.containRadius = settings.containRadius;
    kp.containPull = settings.containPull;
    kp.damping = settings.damping;
    kp.stiffness = settings.stiffness;
    kp.bend = settings.bend;
    kp.contactDist = 2.0f * settings.radius;
    kp.radius = settings.radius;
    kp.groundHeight = settings.groundHeight;
    kp.groundOn = settings.ground ? 1 : 0;
    kp.pointsPerCable = set.pointsPerCable;
    kp.containX = settings.fieldCentre.x;
    kp.containY = settings.fieldCentre.y;
    kp.containZ = settings.fieldCentre.z;
    return kp;
}

bool stepFrame(const SimSettings& settings, CableSet& set) {
    return stepFrame(settings, set, WorkerPool::instance());
}

bool stepFrame(const SimSettings& settings, CableSet& set, WorkerPool& pool) {
    return stepFrame(settings, set, pool, kSpaceOrderFrom);
}

bool stepFrame(const SimSettings& settings, CableSet& set, WorkerPool& pool, size_t spaceOrderFrom) {
    const int32_t C = set.cableCount;
    const int32_t P = set.pointsPerCable;
    if (C <= 0 || P < 2) return true;
    const size_t N = static_cast<size_t>(C) * static_cast<size_t>(P);
    // A set that breaks its own size rules cannot be stepped without reading past its arrays.
    if (set.positions.size() != N || set.velocities.size() != N ||
        set.restLengths.size() < static_cast<size_t>(C))
        return false;

    const int32_t n = substepCount(settings, set);
    const float dt = 1.0f / std::max(settings.fps, 1.0f) / static_cast<float>(n);
    const int32_t iterations = std::max(settings.iterations, 1);
    const float contactDistance = 2.0f * settings.radius;
    float maxRest = 0.0f;
    for (int32_t c = 0; c < C; ++c) maxRest = std::max(maxRest, set.restLengths[static_cast<size_t>(c)]);

    const bool pins = pinsInUse(set);
    const bool ext = extAccelInUse(set);
    const size_t segs = segmentCount(set);
    if (settings.tearStretch > 0.0f && set.segAlive.size() != segs) set.segAlive.assign(segs, 1);
    const uint8_t* alive = set.segAlive.size() == segs ? set.segAlive.data() : nullptr;

    KP kp = kernelParams(settings, set, n);
    const FieldPhases phases = fieldPhases(static_cast<uint32_t>(settings.seed));

    static StepScratch sc;
    sc.predicted.resize(N);
    sc.corrected.resize(N);
    V3* pos = set.positions.data();
    V3* vel = set.velocities.data();
    const float* rest = set.restLengths.data();
    const uint8_t* pinned = pins ? set.pinned.data() : nullptr;
    const V3* pinStart = pins ? set.pinStart.data() : nullptr;
    const V3* pinEnd = pins ? set.pinEnd.data() : nullptr;
    const V3* extAccel = ext ? set.extAccel.data() : nullptr;
    const bool inSpaceOrder = N >= spaceOrderFrom;
    const uint32_t* cableAt = nullptr;
    if (inSpaceOrder) {
        CableOrder& o = sc.order;
        orderCables(set, pool, o);
        gatherCables(set, pins, ext, alive != nullptr, pool, o);
        cableAt = o.cableAt.data();
        pos = o.positions.data();
        vel = o.velocities.data();
        rest = o.restLengths.data();
        if (pins) {
            pinned = o.pinned.data();
            pinStart = o.pinStart.data();
            pinEnd = o.pinEnd.data();
        }
        if (ext) extAccel = o.extAccel.data();
        if (alive != nullptr) alive = o.segAlive.data();
    }

    const bool flowIn = dragShare(kp) != 0.0f;
    const bool flowOut = kp.drag > 0.0f;
    // Phase a of substep s over [b, e) of the points, reading velocities from vin (which it
    // overwrites with the predicted velocities); flows, when given, are the field at the
    // points' positions and t0, already sampled.
    auto predictRange = [&](const KP& k, size_t b, size_t e, float t0, V3* vin, V3* out, const V3* flows) {
        V3 flow[kFlowBlock];
        for (size_t i0 = b; i0 < e; i0 += kFlowBlock) {
            const int count = static_cast<int>(std::min<size_t>(kFlowBlock, e - i0));
            const V3* f = flows != nullptr ? flows + (i0 - b) : flow;
            if (flowIn && flows == nullptr) sampleFlowBlock(k.field, phases, pos + i0, count, t0, flow);
            for (int j = 0; j < count; ++j)
                predictPoint(k, static_cast<int32_t>(i0) + j, flowIn ? f[j] : V3{}, pos, vin, out, pinned, pinStart,
                             pinEnd, extAccel);
        }
    };
    if (alive != nullptr) {
        sc.pointAlive.resize(N);
        pool.parallelFor(static_cast<size_t>(C), [&](size_t b, size_t e) {
            for (size_t c = b; c < e; ++c) {
                uint8_t* to = sc.pointAlive.data() + c * static_cast<size_t>(P);
                std::copy_n(alive + c * static_cast<size_t>(P - 1), P - 1, to);
                to[P - 1] = 0;
            }
        });
    }
    sc.nextVelocities.resize(N);
    kp.substep = 0;
    bool finished = true;
    pool.parallelFor(N, [&](size_t b, size_t e) {
        predictRange(kp, b, e, set.time, vel, sc.predicted.data(), nullptr);
    });
    for (int32_t s = 0; s < n; ++s) {
        kp.substep = s;
        const float t0 = set.time + static_cast<float>(s) * dt;
        V3* pred = sc.predicted.data();
        V3* next = sc.corrected.data();
        buildListsInto(pred, C, P, maxRest, contactDistance, alive, pool, sc.lists, sc.listScratch, &sc.entries,
                       cableAt);
        const ContactTables tables{sc.lists.offsets.data(), sc.entries.first.data(), sc.entries.owner.data(), alive,
                                   alive != nullptr ? sc.pointAlive.data() : nullptr};
        // Correct and apply fused into one pass per iteration: every correction reads the
        // positions of the previous iteration and the result goes to the other buffer, which
        // is the same arithmetic as the two separate phases with one barrier fewer.
        // Streaming stores pay only where the points are shared out among threads: on one
        // thread the positions of a small set stay in its cache from one iteration to the next.
        const bool shared = pool.chunkFor(N) < N;
        for (int32_t it = 0; it < iterations; ++it) {
            pool.parallelFor(N, [&](size_t b, size_t e) {
                correctChunk(static_cast<int32_t>(b), static_cast<int32_t>(e), P, pred, rest, kp.stiffness, kp.bend,
                             contactDistance, tables, [&](int32_t i, const PointCorrection& pc) {
                                 const V3 p = applyCorrection(kp, pred[i], pc, pinned != nullptr && pinned[i] == 1);
                                 if (shared) streamStore(next + i, p);
                                 else next[i] = p;
                             });
                if (shared) streamFence();
            });
            std::swap(pred, next);
        }
        // Phase d, fused with phase a of the next substep: a point's prediction needs only its
        // own finished position and velocity, so one pass does both and saves a barrier. The
        // predicted velocities go to a scratch array, not the set: should this substep blow
        // up, the set holds exactly what its phase d wrote. When the next substep's start
        // time is this one's end time to the bit, the flow sampled for phase d at the finished
        // position is the very flow phase a needs, and it is sampled once.
        const float t1 = t0 + dt;
        const bool fuse = s + 1 < n;
        const float t0next = set.time + static_cast<float>(s + 1) * dt;
        const bool shareFlow = fuse && flowIn && flowOut && t1 == t0next;
        KP kpNext = kp;
        kpNext.substep = s + 1;
        V3* predNext = sc.predicted.data();
        V3* velNext = sc.nextVelocities.data();
        std::atomic<bool> blewUp{false};
        pool.parallelFor(N, [&](size_t b, size_t e) {
            bool ok = true;
            V3 flow[kFlowBlock];
            for (size_t i0 = b; i0 < e; i0 += kFlowBlock) {
                const int count = static_cast<int>(std::min<size_t>(kFlowBlock, e - i0));
                if (flowOut) sampleFlowBlock(kp.field, phases, pred + i0, count, t1, flow);
                for (int j = 0; j < count; ++j)
                    ok &= finishPoint(kp, static_cast<int32_t>(i0) + j, flowOut ? flow[j] : V3{}, pos, vel, pred);
                if (fuse) {
                    std::copy(vel + i0, vel + i0 + count, velNext + i0);
                    predictRange(kpNext, i0, i0 + count, t0next, velNext, predNext, shareFlow ? flow : nullptr);
                }
            }
            if (!ok) blewUp.store(true, std::memory_order_relaxed);
        });
        if (blewUp.load(std::memory_order_relaxed)) {
            finished = false;
            break;
        }
    }
    if (inSpaceOrder) scatterCables(sc.order, pool, set);
    if (!finished) return false;
    set.time += static_cast<float>(n) * dt;
    set.frame += 1;
    if (settings.tearStretch > 0.0f) tearPass(settings, set);
    return true;
}

}  // namespace kestrin
