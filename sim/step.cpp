// The CPU step. Every phase is one parallelFor over points (or segments), and each completes
// for all items before the next starts, so the only synchronisation is the pool's barrier.
// Corrections are Jacobi: all computed from the same predicted positions, then applied, so
// the result does not depend on how the range is cut up; a step ends bit-identical whatever
// the number of workers.
//
// Contacts come from per-segment neighbour lists built once per substep from a spatial hash
// of segment midpoints. The hash is filled in parallel (atomic counts per bucket, a blocked
// prefix sum, an atomic scatter and a sort of each small bucket, which restores the ascending
// order a serial counting sort would give). The neighbour lists are gathered per chunk into
// one buffer per chunk of the range and then packed at their offsets by a second pass.

#include "sim/step.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "sim/field.h"
#include "sim/phases.h"
#include "sim/tear.h"

namespace kestrin {

namespace {

constexpr uint32_t kNoBucket = std::numeric_limits<uint32_t>::max();
// Cells are kept well inside int32 so that neighbour offsets cannot overflow.
constexpr float kCellLimit = 1073741824.0f;  // 2^30

uint32_t tableSizeFor(size_t segments) {
    uint32_t size = 1;
    while (static_cast<size_t>(size) < 2 * segments) size <<= 1;
    return size;
}

V3 segmentMidpoint(const V3* positions, uint32_t k, uint32_t segsPerCable, uint32_t pointsPerCable) {
    const uint32_t cable = k / segsPerCable;
    const uint32_t p = cable * pointsPerCable + (k - cable * segsPerCable);
    return (positions[p] + positions[p + 1]) * 0.5f;
}

// Exclusive prefix sum of values[0 .. n) in place, returning the total; blocked over the
// pool's chunks so that large tables are scanned in parallel.
uint32_t exclusiveScan(uint32_t* values, size_t n, WorkerPool& pool, std::vector<uint32_t>& blockSums) {
    if (n == 0) return 0;
    const size_t chunk = pool.chunkFor(n);
    const size_t blocks = (n + chunk - 1) / chunk;
    blockSums.assign(blocks, 0);
    pool.parallelFor(n, [&](size_t b, size_t e) {
        uint32_t sum = 0;
        for (size_t i = b; i < e; ++i) sum += values[i];
        blockSums[b / chunk] = sum;
    });
    uint32_t total = 0;
    for (uint32_t& s : blockSums) {
        const uint32_t v = s;
        s = total;
        total += v;
    }
    pool.parallelFor(n, [&](size_t b, size_t e) {
        uint32_t run = blockSums[b / chunk];
        for (size_t i = b; i < e; ++i) {
            const uint32_t v = values[i];
            values[i] = run;
            run += v;
        }
    });
    return total;
}

struct GridScratch {
    std::vector<V3> mids;
    std::vector<uint32_t> bucket;   // per segment, kNoBucket without a cell
    std::vector<uint32_t> fill;     // scatter cursors
    // Entries with their midpoints, in entry order: the neighbour search reads one line per
    // bucket instead of chasing each entry's midpoint.
    struct Packed {
        V3 mid;
        uint32_t segment;
    };
    std::vector<Packed> packed;
    std::vector<uint32_t> blockSums;
};

// With searchOnly, only what the neighbour search reads is filled: cellStart and the packed
// entries, scattered straight into place in whatever order the threads reach them. The
// search sorts each segment's candidates, so the order within a bucket cannot show, and the
// entries array, its per-bucket sort and the packing pass (two barriers per substep) go.
void buildGridInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float cellSize,
                   WorkerPool& pool, SegmentGrid& grid, GridScratch& sc, bool searchOnly = false) {
    const size_t segs = (cableCount > 0 && pointsPerCable >= 2)
                            ? static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1)
                            : 0;
    const uint32_t size = tableSizeFor(segs);
    grid.cellSize = cellSize;
    grid.mask = size - 1;
    grid.cellStart.assign(static_cast<size_t>(size) + 1, 0);
    sc.mids.resize(segs);
    sc.bucket.resize(segs);
    const uint32_t spc = static_cast<uint32_t>(pointsPerCable > 1 ? pointsPerCable - 1 : 1);
    const uint32_t ppc = static_cast<uint32_t>(pointsPerCable);
    uint32_t* counts = grid.cellStart.data();
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            const V3 m = segmentMidpoint(positions, static_cast<uint32_t>(k), spc, ppc);
            sc.mids[k] = m;
            int32_t ix = 0, iy = 0, iz = 0;
            if (segmentCell(m, cellSize, ix, iy, iz)) {
                const uint32_t bk = cellBucket(ix, iy, iz, grid.mask);
                sc.bucket[k] = bk;
                std::atomic_ref<uint32_t>(counts[bk]).fetch_add(1, std::memory_order_relaxed);
            } else {
                sc.bucket[k] = kNoBucket;
            }
        }
    });
    const uint32_t placed = exclusiveScan(counts, size, pool, sc.blockSums);
    counts[size] = placed;
    sc.fill.assign(grid.cellStart.begin(), grid.cellStart.end() - 1);
    if (searchOnly) {
        grid.entries.clear();
        sc.packed.resize(placed);
        pool.parallelFor(segs, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) {
                const uint32_t bk = sc.bucket[k];
                if (bk == kNoBucket) continue;
                const uint32_t at =
                    std::atomic_ref<uint32_t>(sc.fill[bk]).fetch_add(1, std::memory_order_relaxed);
                sc.packed[at] = {sc.mids[k], static_cast<uint32_t>(k)};
            }
        });
        return;
    }
    grid.entries.resize(placed);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            const uint32_t bk = sc.bucket[k];
            if (bk == kNoBucket) continue;
            const uint32_t at = std::atomic_ref<uint32_t>(sc.fill[bk]).fetch_add(1, std::memory_order_relaxed);
            grid.entries[at] = static_cast<uint32_t>(k);
        }
    });
    pool.parallelFor(size, [&](size_t b, size_t e) {
        for (size_t bk = b; bk < e; ++bk) {
            const uint32_t s0 = grid.cellStart[bk];
            const uint32_t s1 = grid.cellStart[bk + 1];
            if (s1 - s0 > 1) std::sort(grid.entries.begin() + s0, grid.entries.begin() + s1);
        }
    });
    sc.packed.resize(placed);
    pool.parallelFor(placed, [&](size_t b, size_t e) {
        for (size_t n = b; n < e; ++n) sc.packed[n] = {sc.mids[grid.entries[n]], grid.entries[n]};
    });
}

struct ListScratch {
    SegmentGrid grid;
    GridScratch gridScratch;
    std::vector<std::vector<uint32_t>> slots;  // gathered candidates, one buffer per chunk
    std::vector<uint32_t> slotBase;
    std::vector<uint32_t> counts;  // candidates per segment
};

void buildListsInto(const V3* positions, int32_t cableCount, int32_t pointsPerCable, float maxRest,
                    float contactDistance, const uint8_t* segAlive, WorkerPool& pool, NeighbourLists& out,
                    ListScratch& sc, std::vector<uint32_t>* firstPoints = nullptr) {
    const size_t segs = (cableCount > 0 && pointsPerCable >= 2)
                            ? static_cast<size_t>(cableCount) * static_cast<size_t>(pointsPerCable - 1)
                            : 0;
    out.offsets.assign(segs + 1, 0);
    out.list.clear();
    const float cellSize = maxRest + contactDistance;
    if (segs == 0 || !(cellSize > 0.0f) || !std::isfinite(cellSize)) return;
    buildGridInto(positions, cableCount, pointsPerCable, cellSize, pool, sc.grid, sc.gridScratch, true);
    const SegmentGrid& grid = sc.grid;
    const std::vector<V3>& mids = sc.gridScratch.mids;
    const std::vector<uint32_t>& bucket = sc.gridScratch.bucket;
    const GridScratch::Packed* packed = sc.gridScratch.packed.data();
    const uint32_t* cellStart = grid.cellStart.data();
    const float R = 1.5f * maxRest + contactDistance;
    const float R2 = R * R;
    const int32_t spc = pointsPerCable - 1;

    const size_t chunk = pool.chunkFor(segs);
    const size_t slotCount = (segs + chunk - 1) / chunk;
    if (sc.slots.size() < slotCount) sc.slots.resize(slotCount);
    sc.counts.assign(segs, 0);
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
            int32_t ix = 0, iy = 0, iz = 0;
            segmentCell(md[k], cellSize, ix, iy, iz);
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
        // the buckets of the next segment are computed and their table lines prefetched while
        // this one is scanned.
        uint32_t bksA[27], bksB[27];
        uint32_t* bks = bksA;
        uint32_t* nextBks = bksB;
        size_t k = b;
        while (k < e && bu[k] == kNoBucket) ++k;
        if (k < e) bucketsOf(k, bks);
        // Filled as a local and handed back at the end: the slot vectors sit side by side,
        // and growing them in place from many threads would share their cache lines.
        std::vector<uint32_t> buf = std::move(sc.slots[b / chunk]);
        buf.clear();
        while (k < e) {
            size_t kn = k + 1;
            while (kn < e && bu[kn] == kNoBucket) ++kn;
            if (kn < e) {
                bucketsOf(kn, nextBks);
                for (int q = 0; q < 27; ++q) __builtin_prefetch(cs + nextBks[q]);
            }
            const V3 m = md[k];
            const int32_t cable = static_cast<int32_t>(k) / spc;
            const int32_t j = static_cast<int32_t>(k) - cable * spc;
            const size_t first = buf.size();
            uint32_t r0[27], r1[27];
            for (int q = 0; q < 27; ++q) {
                r0[q] = cs[bks[q]];
                r1[q] = cs[bks[q] + 1];
            }
            for (int q = 0; q < 27; ++q)
                if (r0[q] < r1[q]) __builtin_prefetch(pk + r0[q]);
            for (int q = 0; q < 27; ++q)
                for (uint32_t n = r0[q]; n < r1[q]; ++n) {
                    const uint32_t o = pk[n].segment;
                    // Within 2 on the same cable is only possible within 2 in index.
                    if (o + 2 >= k && o <= k + 2) {
                        const int32_t oc = static_cast<int32_t>(o) / spc;
                        const int32_t oj = static_cast<int32_t>(o) - oc * spc;
                        if (oc == cable && oj - j <= 2 && j - oj <= 2) continue;
                    }
                    if (segAlive != nullptr && segAlive[o] != 1) continue;
                    const V3 d = pk[n].mid - m;
                    if (!(dot(d, d) < R2)) continue;
                    buf.push_back(o);
                }
            const auto from = buf.begin() + static_cast<std::ptrdiff_t>(first);
            if (buf.end() - from > 1) {
                std::sort(from, buf.end());
                buf.erase(std::unique(from, buf.end()), buf.end());
            }
            sc.counts[k] = static_cast<uint32_t>(buf.size() - first);
            std::swap(bks, nextBks);
            k = kn;
        }
        sc.slots[b / chunk] = std::move(buf);
    });
    sc.slotBase.resize(slotCount);
    uint32_t total = 0;
    for (size_t s = 0; s < slotCount; ++s) {
        sc.slotBase[s] = total;
        total += static_cast<uint32_t>(sc.slots[s].size());
    }
    out.list.resize(total);
    if (firstPoints != nullptr) firstPoints->resize(total);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        const std::vector<uint32_t>& buf = sc.slots[b / chunk];
        uint32_t at = sc.slotBase[b / chunk];
        std::copy(buf.begin(), buf.end(), out.list.begin() + at);
        if (firstPoints != nullptr) {
            const FirstPointBySegment byDivision{static_cast<uint32_t>(spc), static_cast<uint32_t>(pointsPerCable)};
            uint32_t* fp = firstPoints->data() + at;
            for (size_t n = 0; n < buf.size(); ++n) fp[n] = byDivision(0, buf[n]);
        }
        for (size_t k = b; k < e; ++k) {
            out.offsets[k] = at;
            at += sc.counts[k];
        }
    });
    out.offsets[segs] = total;
}

// Scratch of the step, reused from step to step (only one step runs at a time).
struct StepScratch {
    std::vector<V3> predicted;
    std::vector<V3> corrected;  // the other buffer of the correct-and-apply iterations
    std::vector<uint32_t> firstPoints;  // first point of every neighbour-list entry's segment
    NeighbourLists lists;
    ListScratch listScratch;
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

bool stepFrame(const SimSettings& settings, CableSet& set) {
    return stepFrame(settings, set, WorkerPool::instance());
}

bool stepFrame(const SimSettings& settings, CableSet& set, WorkerPool& pool) {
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

    KP kp;
    kp.pinsOn = pins ? 1 : 0;
    kp.substepCount = n;
    kp.extAccelOn = ext ? 1 : 0;
    kp.field = fieldParamsOf(settings);
    kp.dt = dt;
    kp.drag = settings.drag;
    kp.gravity = settings.gravity;
    kp.containRadius = settings.containRadius;
    kp.containPull = settings.containPull;
    kp.damping = settings.damping;
    kp.stiffness = settings.stiffness;
    kp.bend = settings.bend;
    kp.contactDist = contactDistance;
    kp.radius = settings.radius;
    kp.groundHeight = settings.groundHeight;
    kp.groundOn = settings.ground ? 1 : 0;
    kp.pointsPerCable = P;
    kp.containX = settings.fieldCentre.x;
    kp.containY = settings.fieldCentre.y;
    kp.containZ = settings.fieldCentre.z;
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

    const bool flowIn = dragShare(kp) != 0.0f;
    const bool flowOut = kp.drag > 0.0f;
    for (int32_t s = 0; s < n; ++s) {
        kp.substep = s;
        const float t0 = set.time + static_cast<float>(s) * dt;
        V3* pred = sc.predicted.data();
        V3* next = sc.corrected.data();
        pool.parallelFor(N, [&](size_t b, size_t e) {
            V3 flow[kFlowBlock];
            for (size_t i0 = b; i0 < e; i0 += kFlowBlock) {
                const int count = static_cast<int>(std::min<size_t>(kFlowBlock, e - i0));
                if (flowIn) sampleFlowBlock(kp.field, phases, pos + i0, count, t0, flow);
                for (int j = 0; j < count; ++j)
                    predictPoint(kp, static_cast<int32_t>(i0) + j, flowIn ? flow[j] : V3{}, pos, vel, pred, pinned,
                                 pinStart, pinEnd, extAccel);
            }
        });
        buildListsInto(pred, C, P, maxRest, contactDistance, alive, pool, sc.lists, sc.listScratch,
                       &sc.firstPoints);
        const uint32_t* offsets = sc.lists.offsets.data();
        const uint32_t* list = sc.lists.list.data();
        const FirstPointFromTable firstPoint{sc.firstPoints.data()};
        // Correct and apply fused into one pass per iteration: every correction reads the
        // positions of the previous iteration and the result goes to the other buffer, which
        // is the same arithmetic as the two separate phases with one barrier fewer.
        for (int32_t it = 0; it < iterations; ++it) {
            pool.parallelFor(N, [&](size_t b, size_t e) {
                for (size_t i = b; i < e; ++i) {
                    const PointCorrection pc =
                        correctPointWith(static_cast<int32_t>(i), P, pred, rest, kp.stiffness, kp.bend,
                                         contactDistance, offsets, list, alive, firstPoint);
                    next[i] = applyCorrection(kp, pred[i], pc, pinned != nullptr && pinned[i] == 1);
                }
            });
            std::swap(pred, next);
        }
        const float t1 = t0 + dt;
        std::atomic<bool> blewUp{false};
        pool.parallelFor(N, [&](size_t b, size_t e) {
            bool ok = true;
            V3 flow[kFlowBlock];
            for (size_t i0 = b; i0 < e; i0 += kFlowBlock) {
                const int count = static_cast<int>(std::min<size_t>(kFlowBlock, e - i0));
                if (flowOut) sampleFlowBlock(kp.field, phases, pred + i0, count, t1, flow);
                for (int j = 0; j < count; ++j)
                    ok &= finishPoint(kp, static_cast<int32_t>(i0) + j, flowOut ? flow[j] : V3{}, pos, vel, pred);
            }
            if (!ok) blewUp.store(true, std::memory_order_relaxed);
        });
        if (blewUp.load(std::memory_order_relaxed)) return false;
    }
    set.time += static_cast<float>(n) * dt;
    set.frame += 1;
    if (settings.tearStretch > 0.0f) tearPass(settings, set);
    return true;
}

}  // namespace kestrin
