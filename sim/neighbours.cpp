// The neighbour lists. Contacts are searched once per substep, not per iteration: two segments
// of rest length up to maxRest, stretched by half, touch only when their midpoints lie closer
// than R = 1.5 maxRest + contact distance, so R leaves room for stretch and for the points'
// moves during the substep's iterations. The cells of the search are R wide, so that the 27
// cells around a segment's own hold every segment within R: the lists are those of the
// candidate rules alone, whatever the hash table's size and collisions.
// Small tangles look their segments up in the segment grid (a spatial hash, sim/grid.cpp),
// segment by segment in index order. Large tangles find exactly the same lists by sweeping
// their occupied cells in sorted order (sim/sweep.h), which reads memory in order where their
// hash table would be read at random far beyond the caches. Either search leaves each
// segment's candidates in a buffer of the chunk that found them; a second pass packs them at
// their offsets in segment order.

#include "sim/neighbours.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "sim/phases.h"

namespace kestrin {

namespace {

// Segments from which the sweep searches the neighbours. Below, the hash table and its
// entries fit in a core's cache, and the hash search, with half as many passes over the pool
// as the sweep and its sort, is the faster of the two.
constexpr size_t kSweepFrom = size_t{1} << 16;

// The search of the hash itself, segment by segment in index order: for small tangles, and
// for those the sweep does not take (see sweepNeighbours): cells far out or spread too wide.
void hashNeighbours(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float R,
                    const uint8_t* segAlive, WorkerPool& pool, NeighbourScratch& sc) {
    const float cellSize = R;
    const size_t segs = static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1);
    buildSegmentGridInto(positions, cableCount, pointsPerCable, cellSize, pool, sc.grid, sc.gridScratch, true);
    const SegmentGrid& grid = sc.grid;
    const std::vector<V3>& mids = sc.gridScratch.mids;
    const std::vector<uint32_t>& bucket = sc.gridScratch.bucket;
    const int32_t* const cells = sc.gridScratch.cells.data();
    const SegmentEntry* packed = sc.gridScratch.packed.data();
    const uint32_t* cellStart = grid.cellStart.data();
    const float R2 = R * R;
    const int32_t spc = pointsPerCable - 1;
    FoundCandidates& found = sc.found;

    const size_t chunk = pool.chunkFor(segs);
    const size_t slotCount = (segs + chunk - 1) / chunk;
    if (found.slots.size() < slotCount) found.slots.resize(slotCount);
    if (sc.gathered.size() < slotCount) sc.gathered.resize(slotCount);
    found.records.resize(segs);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        // The shared arrays as locals: stores into buf may not alias them, so the compiler
        // keeps the pointers in registers.
        const SegmentEntry* const pk = packed;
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
        std::vector<SegmentEntry> gathered = std::move(sc.gathered[slot]);
        while (ring[head].k < e) {
            locateNext(ring[(head + 2 * kAhead) % kRing]);
            readRanges(ring[(head + kAhead) % kRing]);
            const Stage& cur = ring[head];
            const size_t k = cur.k;
            const uint32_t* r0 = cur.r0;
            const uint32_t* r1 = cur.r1;
            const uint32_t total = cur.total;
            if (gathered.size() < total + 2) gathered.resize(2 * (total + 2));
            SegmentEntry* g = gathered.data();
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
            // Cells sharing a bucket give a candidate twice: duplicates dropped. A cell beyond
            // the 27 that shares a bucket with one of them brings segments that pass the
            // distance test only by rounding (they lie R or more away on some axis): dropped
            // too, so that the lists are the sweep's and do not depend on the table.
            const int32_t* ck = cells + 3 * k;
            uint32_t unique = 0;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t o = kept[x];
                const int32_t* co = cells + 3 * static_cast<size_t>(o);
                const bool near = std::abs(co[0] - ck[0]) <= 1 && std::abs(co[1] - ck[1]) <= 1 &&
                                  std::abs(co[2] - ck[2]) <= 1;
                if (near && (unique == 0 || kept[unique - 1] != o)) kept[unique++] = o;
            }
            found.records[k] = {slot, static_cast<uint32_t>(used), unique};
            used += unique;
            head = (head + 1) % kRing;
        }
        buf.resize(used);
        found.slots[slot] = std::move(buf);
        sc.gathered[slot] = std::move(gathered);
    });
}

}  // namespace

void buildNeighbourListsInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float maxRest,
                             float contactDistance, const uint8_t* segAlive, WorkerPool& pool, NeighbourLists& out,
                             NeighbourScratch& sc, EntryTables* entries, const uint32_t* cableAt) {
    const size_t segs = (cableCount > 0 && pointsPerCable >= 2)
                            ? static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1)
                            : 0;
    out.offsets.assign(segs + 1, 0);
    out.list.clear();
    const float R = 1.5f * maxRest + contactDistance;
    if (segs == 0 || !(R > 0.0f) || !std::isfinite(R)) return;
    const int32_t spc = pointsPerCable - 1;
    const bool swept = segs >= kSweepFrom &&
                       sweepNeighbours(positions, cableCount, pointsPerCable, R, R, segAlive, pool, sc.found, sc.sweep);
    if (!swept) hashNeighbours(positions, cableCount, pointsPerCable, R, segAlive, pool, sc);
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
    if (sc.reordered.size() < chunks) sc.reordered.resize(chunks);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        constexpr size_t kAhead = 8;
        std::vector<uint64_t> reordered = std::move(sc.reordered[b / chunk]);
        uint32_t at = sc.chunkBase[b / chunk];
        uint32_t count = 0;
        for (size_t k = b; k < e; ++k) {
            if (k + kAhead < e) {
                uint32_t ahead = 0;
                __builtin_prefetch(found.candidatesOf(k + kAhead, ahead));
            }
            const uint32_t* from = found.candidatesOf(k, count);
            assert(at + count <= total);
            assert(count == 0 || (from[0] < segs && from[count - 1] < segs));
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
        sc.reordered[b / chunk] = std::move(reordered);
    });
    out.offsets[segs] = total;
    assert(entries != nullptr ? entries->first.size() == total && out.list.empty() : out.list.size() == total);
}

NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive,
                                   WorkerPool& pool) {
    assert(cableCount <= 0 || pointsPerCable < 2 ||
           positions.size() >= static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable));
    NeighbourLists out;
    NeighbourScratch sc;
    buildNeighbourListsInto(positions.data(), cableCount, pointsPerCable, maxRest, contactDistance, segAlive, pool,
                            out, sc);
    return out;
}

NeighbourLists buildNeighbourLists(std::span<const V3> positions, int32_t cableCount, int32_t pointsPerCable,
                                   float maxRest, float contactDistance, const uint8_t* segAlive) {
    return buildNeighbourLists(positions, cableCount, pointsPerCable, maxRest, contactDistance, segAlive,
                               WorkerPool::instance());
}

}  // namespace kestrin
