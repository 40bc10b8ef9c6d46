#pragma once
// The neighbour search of large tangles over cells sorted in space. The cells are as large as
// the search radius, so a segment's candidates all lie in the 27 cells around its own cell;
// the sweep walks the occupied cells sorted by x, y and z, a column (one x and y) at a time,
// with one cursor per neighbour column, so that it reads memory in order instead of hashing
// into a table far larger than the caches. It finds exactly the lists of the hash search
// (see buildNeighbourLists): those of the candidate rules, whatever the table.

#include <cassert>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "sim/grid.h"
#include "sim/pool.h"

namespace kestrin {

// Candidates per segment, wherever the search left them: segment k's are records[k].count
// entries of slots[records[k].slot] from records[k].at on, ascending and unique.
struct FoundCandidates {
    struct Record {
        uint32_t slot;
        uint32_t at;
        uint32_t count;
    };
    std::vector<std::vector<uint32_t>> slots;
    std::vector<Record> records;

    const uint32_t* candidatesOf(size_t k, uint32_t& count) const {
        assert(k < records.size());
        const Record& rec = records[k];
        assert(rec.count == 0 || (rec.slot < slots.size() && rec.at + rec.count <= slots[rec.slot].size()));
        count = rec.count;
        return slots[rec.slot].data() + rec.at;
    }
};

// The candidate rules applied to n gathered entries for segment k (index j on its cable of spc
// segments, midpoint m): the segments kept are written to out (room for n) in ascending order,
// and their count returned. A segment gathered twice is kept twice. The test runs without
// branches: the entry counts are small and irregular, and a branch per entry costs more in
// mispredictions than the test itself.
inline uint32_t keepCandidates(const SegmentEntry* g, uint32_t n, uint32_t k, int32_t j, int32_t spc, V3 m, float R2,
                               const uint8_t* segAlive, uint32_t* out) {
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = g[i].segment;
        // On the same cable within 2 segments: within 2 in index, and the index within the
        // cable stays inside the cable.
        const int32_t d = static_cast<int32_t>(o - k);
        const bool sameCable = d >= -2 && d <= 2 && j + d >= 0 && j + d < spc;
        const bool alive = segAlive == nullptr || segAlive[o] == 1;
        const V3 dm = g[i].mid - m;
        out[w] = o;
        w += static_cast<uint32_t>(!sameCable & alive & (dot(dm, dm) < R2));
    }
    // A handful of candidates: an insertion sort is all they need.
    for (uint32_t x = 1; x < w; ++x) {
        const uint32_t v = out[x];
        uint32_t y = x;
        for (; y > 0 && out[y - 1] > v; --y) out[y] = out[y - 1];
        out[y] = v;
    }
    return w;
}

struct SweepScratch {
    using Entry = SegmentEntry;
    std::vector<V3> mids;
    std::vector<int32_t> cells;       // three per segment; the first is kNoCell without a cell
    std::vector<int32_t> chunkBounds;  // per chunk: minimum and maximum cell coordinates
    std::vector<uint64_t> keys[2];     // (cell key << 32) | segment
    std::vector<uint32_t> chunkCounts;
    std::vector<uint32_t> cellKey;    // the occupied cells, ascending
    std::vector<uint32_t> cellFirst;  // per occupied cell its first sorted segment; one more at the end
    std::vector<Entry> sorted;         // the segments with a cell in key order
    // Per chunk of the sweep, taken by the chunk and handed back at its end.
    struct ColumnBuffers {
        std::vector<Entry> byZ;          // the column's neighbourhood sorted by z
        std::vector<uint32_t> zStart;    // per z from zLo, its first entry in byZ
        std::vector<uint32_t> cellsNear;  // the cells counted into byZ
    };
    std::vector<ColumnBuffers> columns;
};

// Fills found with the candidate lists of every segment: those in the 27 cells around its own
// whose midpoints lie closer than R (cellSize at least R). Returns false, with found
// untouched, when the occupied cells lie too far out or span too much space for the sweep's
// 32-bit keys; the caller then searches the hash.
bool sweepNeighbours(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize, float R,
                     const uint8_t* segAlive, WorkerPool& pool, FoundCandidates& found, SweepScratch& sc);

}  // namespace kestrin
