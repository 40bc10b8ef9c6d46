// Span terms, loose ends and contact passes of a wall run. The contact passes are the solver's
// neighbour lists and point correction with stiffness and bend 0, so only contacts move
// points; each pass is Jacobi (every point reads the previous pass), which lets the points be
// corrected in parallel with results independent of the thread count. The lists are kept to
// the pairs that can touch before the next search (nearNeighbourLists), which changes no
// correction, and each segment's contacts are found once for both its points: the cost of a
// pass follows the wires' own segments and neighbours, not the longest step of any wire.

#include "run/mess.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "sim/correct.h"
#include "sim/grid.h"
#include "sim/neighbours.h"
#include "sim/phases.h"
#include "sim/pool.h"

namespace kestrin {

namespace {
constexpr uint32_t kStream = 5369127u;
constexpr float kMaxTailSteps = 6000.0f;

// Gravity with its part along the run removed, and its part into the wall; not normalised.
V3 sagDirection(const RunSample& fr) {
    const V3 g{0.0f, 0.0f, -1.0f};
    V3 gp = g - dot(g, fr.T) * fr.T;
    const float into = dot(gp, fr.N);
    if (into < 0.0f) gp = gp - into * fr.N;
    if (length(gp) <= 1e-12f) gp = V3{};
    return gp;
}

bool isStray(const RunSettings& st, int32_t m) {
    return st.stray > 0.0f && st.stray > runRandom(kStream + 3u + 29u * static_cast<uint32_t>(m), st.seed);
}
}  // namespace

MessTerms messTerms(const RunSettings& st, const MessSample& s, int32_t m, float slotRadius) {
    MessTerms t;
    const float lam1 = std::min(s.lambda, 1.0f);
    t.H = 1.0f + st.looseness * s.G * lam1;

    const uint32_t j = static_cast<uint32_t>(s.j);
    const float spread =
        std::max(0.0f, (2.0f * runRandom(kStream + 3u + 41u * j, st.seed) - 1.0f) * st.slackRandom + 1.0f);
    const V3 gp = sagDirection(s.frame);
    t.V = (spread * st.slack * s.G * s.lambda) * gp;

    const float A = st.messy * 0.45f * s.sigma * t.H * s.G;
    if (A != 0.0f) {
        const uint32_t um = static_cast<uint32_t>(m);
        const uint32_t seed = static_cast<uint32_t>(st.seed);
        const int32_t streamTheta = static_cast<int32_t>(um + 31u * seed);
        const int32_t streamRadial = static_cast<int32_t>(um + 77u * seed);
        t.dTheta = valueNoise(streamTheta, s.x / (0.35f * s.u)) * A / std::max(s.sigma, t.H * slotRadius);
        t.dR = valueNoise(streamRadial, s.x / (0.3f * s.u)) * A * 0.5f;
    }

    if (isStray(st, m)) {
        const float draw = runRandom(kStream + j + 31u * static_cast<uint32_t>(m), st.seed);
        t.D = (st.strayDrop * st.slack * spread * s.G * lam1 * (draw + 0.5f)) * gp;
    }
    return t;
}

void addLooseEnds(RunBundle& bundle, const RunSample& last, const RunSettings& st, float h) {
    if (!(st.tail > 0.0f) || bundle.wires.empty()) return;
    const V3 centre = last.Q + (bundle.bundleRadius + st.standoff) * last.N;
    // At most as many steps as a run has samples: a long tail on hair-thin wires would
    // otherwise ask for millions of points per wire.
    const int32_t q = std::max(static_cast<int32_t>(std::min(st.tail / h, kMaxTailSteps)), 2);
    for (size_t wi = 0; wi < bundle.wires.size(); ++wi) {
        Polyline& wire = bundle.wires[wi];
        if (wire.empty()) continue;
        const uint32_t m = static_cast<uint32_t>(wi);
        V3 p = wire.back();
        V3 d = normalise(normalise(p - centre) * 0.8f + last.T);
        const float len = (0.4f + 0.6f * runRandom(kStream + 11u + 3u * m, st.seed)) * st.tail;
        const float e = len / static_cast<float>(q);
        const float droop = 6.0f * 0.25f * h / std::max(len, 0.001f);
        wire.reserve(wire.size() + static_cast<size_t>(q));
        for (int32_t i = 0; i < q; ++i) {
            const float wob = (runRandom(kStream + 1u + 997u * m + static_cast<uint32_t>(i), st.seed) - 0.5f) * 0.15f;
            d = normalise(d + wob * last.B + V3{0.0f, 0.0f, -droop});
            p = p + e * d;
            wire.push_back(p);
        }
    }
}

namespace {

// The search behind nearNeighbourLists, in two steps. The solver's lists reach 1.5 times the
// longest segment of any wire round every segment's midpoint; round a corner the outer wires
// take one long step, and every segment of the bundle would then list hundreds of wires it
// can never touch. So first the pairs whose boxes lie within the reach are found in a grid:
// each segment is entered in every cell its box covers and looks in the cells its box, grown
// by the reach, covers, and a pair is taken only in the first cell the two ranges share. A
// long segment costs its own cells and no more. This runs only when points have moved beyond
// the margin. Then, whenever the listed positions change, those pairs are kept to the ones
// the solver's rules list: midpoints closer than its radius, in neighbouring cells of its
// size.
constexpr int32_t kNoCell = std::numeric_limits<int32_t>::min();
constexpr int32_t kWide = kNoCell + 1;
// A segment whose box covers more cells (a stray far point) is tested against every segment
// instead of being entered in its cells.
constexpr uint64_t kWideCells = 4096;
// The contact test's distance falls short of the true one by at most about 2^-21 of the
// largest coordinate (see boxesApart); the box test here allows 2^-18 of it.
constexpr float kBoxSlack = 1.0f / 262144.0f;

// Whether the boxes [alo, ahi] and [blo, bhi] are closer than gap on every axis.
inline bool boxesNear(V3 alo, V3 ahi, V3 blo, V3 bhi, float gap) {
    return (blo.x - ahi.x < gap) & (alo.x - bhi.x < gap) & (blo.y - ahi.y < gap) & (alo.y - bhi.y < gap) &
           (blo.z - ahi.z < gap) & (alo.z - bhi.z < gap);
}

// A segment entered in a cell; the top three bits of word say on which axes the cell is the
// segment's first, the rest is the segment.
struct CellEntry {
    int32_t cell[3];
    uint32_t word;
    V3 lo, hi;  // the segment's box, read with the entry rather than looked up
};
constexpr uint32_t kFirstX = 1u << 31, kFirstY = 1u << 30, kFirstZ = 1u << 29;
constexpr uint32_t kSegmentBits = kFirstZ - 1;

// Exclusive prefix sums of v[0 .. n) in place, over the pool's chunks; returns the total.
uint32_t prefixSums(uint32_t* v, size_t n, WorkerPool& pool, std::vector<uint32_t>& chunkSum) {
    if (n == 0) return 0;
    const size_t chunk = pool.chunkFor(n);
    const size_t chunks = (n + chunk - 1) / chunk;
    chunkSum.assign(chunks + 1, 0);
    pool.parallelFor(n, [&](size_t b, size_t e) {
        uint32_t sum = 0;
        for (size_t i = b; i < e; ++i) sum += v[i];
        chunkSum[b / chunk + 1] = sum;
    });
    for (size_t c = 0; c < chunks; ++c) chunkSum[c + 1] += chunkSum[c];
    pool.parallelFor(n, [&](size_t b, size_t e) {
        uint32_t run = chunkSum[b / chunk];
        for (size_t i = b; i < e; ++i) {
            const uint32_t x = v[i];
            v[i] = run;
            run += x;
        }
    });
    return chunkSum[chunks];
}

class NearListSearch {
public:
    // The pairs of segments whose boxes at near lie within reach, not on one wire within two
    // segments; each segment's ascending.
    void findNear(const V3* near, int32_t W, int32_t P, float reach, WorkerPool& pool);
    // The pairs found, kept to those the solver's lists of listed hold, into out.
    void keepListed(const V3* listed, int32_t P, float maxRest, float Dc, WorkerPool& pool,
                    NeighbourLists& out);

private:
    // Per segment: its box at near; the first and last cell of the box (range[0] = kWide:
    // none, tested against every segment).
    std::vector<V3> lo_, hi_;
    std::vector<int32_t> range_;
    std::vector<uint32_t> count_;
    std::vector<uint32_t> bucketStart_, cursor_;
    std::vector<CellEntry> entries_;
    std::vector<uint32_t> wide_;
    std::vector<float> chunkExtent_, chunkSize_;
    std::vector<uint32_t> chunkSum_;
    std::vector<std::vector<uint32_t>> slots_;
    std::vector<uint32_t> found_;  // per segment: slot, first, count
    // The pairs found: segment k's are pairList_[pairOffsets_[k] .. pairOffsets_[k + 1]).
    std::vector<uint32_t> pairOffsets_, pairList_;
    // Of the listed positions: midpoints and their cells of the solver's search.
    std::vector<V3> mid_;
    std::vector<int32_t> midCell_;
    std::vector<uint8_t> kept_;
};

void NearListSearch::findNear(const V3* near, int32_t W, int32_t P, float reach, WorkerPool& pool) {
    const size_t segs = (W > 0 && P >= 2) ? static_cast<size_t>(W) * static_cast<size_t>(P - 1) : 0;
    pairOffsets_.assign(segs + 1, 0);
    pairList_.clear();
    if (segs == 0 || !(reach >= 0.0f)) return;
    const size_t spc = static_cast<size_t>(P - 1);

    // Boxes, and the extent that sizes the cells.
    lo_.resize(segs);
    hi_.resize(segs);
    const size_t chunk = pool.chunkFor(segs);
    const size_t chunks = (segs + chunk - 1) / chunk;
    chunkExtent_.assign(chunks, 0.0f);
    chunkSize_.assign(chunks, 0.0f);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        float extent = 0.0f, size = 0.0f;
        for (size_t k = b; k < e; ++k) {
            const V3 y0 = near[k + k / spc], y1 = near[k + k / spc + 1];
            lo_[k] = vmin(y0, y1);
            hi_[k] = vmax(y0, y1);
            const V3 d = hi_[k] - lo_[k];
            const float ext = std::max({d.x, d.y, d.z});
            const float sz = maxAbs(y0, y1);
            if (std::isfinite(ext) && std::isfinite(sz)) {
                extent += ext;
                size = std::max(size, sz);
            }
        }
        chunkExtent_[b / chunk] = extent;
        chunkSize_[b / chunk] = size;
    });
    double extentSum = 0.0;
    float sizeMax = 0.0f;
    for (size_t c = 0; c < chunks; ++c) {
        extentSum += chunkExtent_[c];
        sizeMax = std::max(sizeMax, chunkSize_[c]);
    }
    // Cells about as long as a typical segment and no shorter than the reach: a segment then
    // lies in two or three of them, and its grown box covers a few more.
    const float cell = std::max({reach, static_cast<float>(extentSum / static_cast<double>(segs)), 1e-6f});
    // The widest gap the box test lets pass, and a little for the rounding of the cells.
    const float pad = (reach + sizeMax * kBoxSlack) * 1.001f + sizeMax * 1e-6f;

    // Cell ranges and entry counts.
    range_.resize(6 * segs);
    count_.resize(segs + 1);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            int32_t* r = &range_[6 * k];
            count_[k] = 0;
            uint64_t n = 1;
            if (segs <= kSegmentBits && segmentCell(lo_[k], cell, r[0], r[1], r[2]) &&
                segmentCell(hi_[k], cell, r[3], r[4], r[5]))
                for (int a = 0; a < 3; ++a) n *= static_cast<uint64_t>(static_cast<int64_t>(r[3 + a]) - r[a] + 1);
            else
                n = kWideCells + 1;
            if (n > kWideCells) {
                r[0] = kWide;
                continue;
            }
            count_[k] = static_cast<uint32_t>(n);
        }
    });
    count_[segs] = 0;
    const uint32_t total = prefixSums(count_.data(), segs + 1, pool, chunkSum_);
    wide_.clear();
    for (size_t k = 0; k < segs; ++k)
        if (range_[6 * k] == kWide) wide_.push_back(static_cast<uint32_t>(k));

    // The entries grouped by bucket, counted and placed through atomic cursors: the order in
    // a bucket does not matter, since each segment's pairs are sorted at the end.
    const uint32_t tableSize = std::bit_ceil(std::max<uint32_t>(total, 1u));
    const uint32_t mask = tableSize - 1;
    bucketStart_.assign(static_cast<size_t>(tableSize) + 1, 0);
    auto forCells = [&](size_t k, auto f) {
        const int32_t* r = &range_[6 * k];
        for (int32_t z = r[2]; z <= r[5]; ++z)
            for (int32_t y = r[1]; y <= r[4]; ++y)
                for (int32_t x = r[0]; x <= r[3]; ++x) f(x, y, z);
    };
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            if (range_[6 * k] == kWide) continue;
            forCells(k, [&](int32_t x, int32_t y, int32_t z) {
                std::atomic_ref<uint32_t>(bucketStart_[cellBucket(x, y, z, mask)])
                    .fetch_add(1, std::memory_order_relaxed);
            });
        }
    });
    prefixSums(bucketStart_.data(), static_cast<size_t>(tableSize) + 1, pool, chunkSum_);
    cursor_.assign(bucketStart_.begin(), bucketStart_.end() - 1);
    entries_.resize(total);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            if (range_[6 * k] == kWide) continue;
            forCells(k, [&](int32_t x, int32_t y, int32_t z) {
                const uint32_t at = std::atomic_ref<uint32_t>(cursor_[cellBucket(x, y, z, mask)])
                                        .fetch_add(1, std::memory_order_relaxed);
                const int32_t* r = &range_[6 * k];
                entries_[at] = {{x, y, z},
                                static_cast<uint32_t>(k) | (x == r[0] ? kFirstX : 0u) | (y == r[1] ? kFirstY : 0u) |
                                    (z == r[2] ? kFirstZ : 0u),
                                lo_[k],
                                hi_[k]};
            });
        }
    });

    // The pairs of every segment, into the buffer of its chunk.
    if (slots_.size() < chunks) slots_.resize(chunks);
    found_.resize(3 * segs);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        const uint32_t slot = static_cast<uint32_t>(b / chunk);
        std::vector<uint32_t> buf = std::move(slots_[slot]);
        buf.clear();
        auto keepBox = [&](size_t k, uint32_t o, V3 olo, V3 ohi) {
            // Not on the same wire within two segments (nor k itself).
            const int64_t d = static_cast<int64_t>(o) - static_cast<int64_t>(k);
            const int64_t j = static_cast<int64_t>(k % spc);
            if (d >= -2 && d <= 2 && j + d >= 0 && j + d < static_cast<int64_t>(spc)) return false;
            const float size = std::max(maxAbs(lo_[k], hi_[k]), maxAbs(olo, ohi));
            // Not finite: kept, as the contact test itself decides.
            return boxesNear(lo_[k], hi_[k], olo, ohi, reach + size * kBoxSlack) || !std::isfinite(size);
        };
        auto keep = [&](size_t k, uint32_t o) { return keepBox(k, o, lo_[o], hi_[o]); };
        auto keepAll = [&](size_t k) {
            for (size_t o = 0; o < segs; ++o)
                if (keep(k, static_cast<uint32_t>(o))) buf.push_back(static_cast<uint32_t>(o));
        };
        for (size_t k = b; k < e; ++k) {
            const size_t at = buf.size();
            int32_t q[6];
            const bool inGrid = range_[6 * k] != kWide &&
                                segmentCell(lo_[k] - V3{pad, pad, pad}, cell, q[0], q[1], q[2]) &&
                                segmentCell(hi_[k] + V3{pad, pad, pad}, cell, q[3], q[4], q[5]);
            if (!inGrid) {
                keepAll(k);
            } else {
                for (int32_t z = q[2]; z <= q[5]; ++z)
                    for (int32_t y = q[1]; y <= q[4]; ++y)
                        for (int32_t x = q[0]; x <= q[3]; ++x) {
                            const uint32_t bk = cellBucket(x, y, z, mask);
                            for (uint32_t n = bucketStart_[bk]; n < bucketStart_[bk + 1]; ++n) {
                                const CellEntry& en = entries_[n];
                                // Taken only in the first cell both ranges share: on each axis
                                // the first of one of them.
                                const bool first = (en.cell[0] == x) & (en.cell[1] == y) & (en.cell[2] == z) &
                                                   ((x == q[0]) | ((en.word & kFirstX) != 0)) &
                                                   ((y == q[1]) | ((en.word & kFirstY) != 0)) &
                                                   ((z == q[2]) | ((en.word & kFirstZ) != 0));
                                if (!first) continue;
                                const uint32_t o = en.word & kSegmentBits;
                                if (keepBox(k, o, en.lo, en.hi)) buf.push_back(o);
                            }
                        }
                for (const uint32_t o : wide_)
                    if (keep(k, o)) buf.push_back(o);
            }
            std::sort(buf.begin() + static_cast<std::ptrdiff_t>(at), buf.end());
            found_[3 * k] = slot;
            found_[3 * k + 1] = static_cast<uint32_t>(at);
            found_[3 * k + 2] = static_cast<uint32_t>(buf.size() - at);
        }
        slots_[slot] = std::move(buf);
    });

    // Packed in segment order.
    for (size_t k = 0; k < segs; ++k) pairOffsets_[k] = found_[3 * k + 2];
    pairOffsets_[segs] = 0;
    pairList_.resize(prefixSums(pairOffsets_.data(), segs + 1, pool, chunkSum_));
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            const uint32_t* from = slots_[found_[3 * k]].data() + found_[3 * k + 1];
            std::copy(from, from + found_[3 * k + 2], pairList_.begin() + pairOffsets_[k]);
        }
    });
}

void NearListSearch::keepListed(const V3* listed, int32_t P, float maxRest, float Dc, WorkerPool& pool,
                                NeighbourLists& out) {
    const size_t segs = pairOffsets_.size() - 1;
    out.offsets.assign(segs + 1, 0);
    out.list.clear();
    const float R = 1.5f * maxRest + Dc;
    if (segs == 0 || !(R > 0.0f) || !std::isfinite(R)) return;
    const float R2 = R * R;
    mid_.resize(segs);
    midCell_.resize(3 * segs);
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        forSegmentMidpoints(listed, P, b, e, [&](size_t k, V3 m) {
            mid_[k] = m;
            int32_t* c = &midCell_[3 * k];
            if (!segmentCell(m, R, c[0], c[1], c[2])) c[0] = kNoCell;
        });
    });
    // The solver's rules on each pair found: both midpoints with a cell, the cells
    // neighbours, the midpoints closer than R.
    kept_.resize(pairList_.size());
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            const int32_t* ck = &midCell_[3 * k];
            uint32_t n = 0;
            for (uint32_t at = pairOffsets_[k]; at < pairOffsets_[k + 1]; ++at) {
                const uint32_t o = pairList_[at];
                const int32_t* co = &midCell_[3 * static_cast<size_t>(o)];
                const V3 dm = mid_[o] - mid_[k];
                const bool keep = ck[0] != kNoCell && co[0] != kNoCell && std::abs(co[0] - ck[0]) <= 1 &&
                                  std::abs(co[1] - ck[1]) <= 1 && std::abs(co[2] - ck[2]) <= 1 && dot(dm, dm) < R2;
                kept_[at] = keep;
                n += keep;
            }
            out.offsets[k] = n;
        }
    });
    out.list.resize(prefixSums(out.offsets.data(), segs + 1, pool, chunkSum_));
    pool.parallelFor(segs, [&](size_t b, size_t e) {
        uint32_t w = b < segs ? out.offsets[b] : 0;
        for (uint32_t at = pairOffsets_[b]; at < pairOffsets_[e]; ++at)
            if (kept_[at]) out.list[w++] = pairList_[at];
    });
}

}  // namespace

NeighbourLists nearNeighbourLists(std::span<const V3> listed, std::span<const V3> near, int32_t W, int32_t P,
                                  float maxRest, float Dc, float reach, WorkerPool& pool) {
    NeighbourLists out;
    NearListSearch search;
    search.findNear(near.data(), W, P, reach, pool);
    search.keepListed(listed.data(), P, maxRest, Dc, pool, out);
    return out;
}

void relaxContacts(RunBundle& bundle, const std::vector<V3>& Q, const std::vector<V3>& N, int32_t S,
                   int32_t passes, WorkerPool& pool) {
    if (passes <= 0) return;
    const int32_t W = static_cast<int32_t>(bundle.wires.size());
    if (W < 2) return;
    const int32_t P = static_cast<int32_t>(bundle.wires[0].size());
    for (const Polyline& w : bundle.wires)
        if (static_cast<int32_t>(w.size()) != P) return;
    if (P < 2 || S > P || static_cast<int32_t>(Q.size()) < S || static_cast<int32_t>(N.size()) < S) return;

    const size_t count = static_cast<size_t>(W) * static_cast<size_t>(P);
    std::vector<V3> X(count);
    for (int32_t m = 0; m < W; ++m) std::copy(bundle.wires[m].begin(), bundle.wires[m].end(), X.begin() + m * P);
    const std::vector<V3> X0 = X;

    float longest = 0.0f;
    for (size_t i = 0; i + 1 < count; ++i)
        if ((i + 1) % static_cast<size_t>(P) != 0) longest = std::max(longest, length(X[i + 1] - X[i]));
    const float rhoMax = *std::max_element(bundle.wireRadius.begin(), bundle.wireRadius.end());
    const float Dc = 2.0f * rhoMax * 1.02f;
    const std::vector<float> rest(W, 1.0f);
    const std::vector<float>& rho = bundle.wireRadius;

    // The solver's lists, rebuilt every fourth pass from the positions then, kept to the pairs
    // within a reach of the contact distance plus twice a margin at the positions of the last
    // pair search (near). The pairs are searched again once a point has moved farther than the
    // margin from near, so no touching pair is ever missed. A wider margin means fewer searches
    // but longer lists: each search sets it to a few passes' worth of the fastest point's
    // last step, within bounds.
    float margin = 0.0f;
    float reach = Dc;
    std::vector<V3> listed, near;
    std::vector<V3> next(count);
    const size_t chunk = pool.chunkFor(count);
    std::vector<float> chunkMove((count + chunk - 1) / chunk, 0.0f), chunkStep(chunkMove.size(), 0.0f);
    float moved = std::numeric_limits<float>::infinity();  // farthest any point lies from near, on one axis
    float step = 0.0f;  // farthest any point moved in the last pass, on one axis
    NeighbourLists lists;
    NearListSearch search;
    for (int32_t a = 0; a < passes; ++a) {
        const bool again = !(moved <= margin);
        if (again) {
            margin = std::isfinite(step) ? std::clamp(3.0f * step, Dc / 8.0f, Dc / 2.0f) : Dc / 2.0f;
            reach = Dc + 2.0f * margin;
            near = X;
            search.findNear(near.data(), W, P, reach, pool);
        }
        if (a % 4 == 0) listed = X;
        if (again || a % 4 == 0) search.keepListed(listed.data(), P, longest, Dc, pool, lists);
        const ListedCandidates candidates{lists.list.data(), nullptr, static_cast<uint32_t>(P - 1)};
        pool.parallelFor(count, [&](size_t begin, size_t end) {
            float far = 0.0f, farStep = 0.0f;
            bool finite = true;
            // correctPoint with stiffness and bend 0, term for term in its order, but with each
            // segment's contacts found once: as the start of the segment for one point, then
            // carried to the next point, its end.
            std::vector<ContactHit> carried, found;
            for (size_t i = begin; i < end; ++i) {
                const int32_t wire = static_cast<int32_t>(i / static_cast<size_t>(P));
                const int32_t q = static_cast<int32_t>(i - static_cast<size_t>(wire) * static_cast<size_t>(P));
                const uint32_t segBase = static_cast<uint32_t>(wire) * static_cast<uint32_t>(P - 1);
                const V3 p = X[i];
                PointCorrection c;
                V3 term;
                if (q >= 1 && stretchTerm(p - X[i - 1], rest[wire], 0.0f, term)) {
                    c.delta += term;
                    c.weight += 1.0f;
                }
                if (q + 1 < P && stretchTerm(p - X[i + 1], rest[wire], 0.0f, term)) {
                    c.delta += term;
                    c.weight += 1.0f;
                }
                if (q >= 1) {
                    if (i == begin) {
                        carried.clear();
                        segmentContacts(segBase + static_cast<uint32_t>(q - 1), X[i - 1], p, Dc, X.data(),
                                        lists.offsets.data(), candidates,
                                        [&](const ContactHit& h) { carried.push_back(h); });
                    }
                    for (const ContactHit& h : carried) {
                        c.delta += h.normal * (h.half * h.s);
                        c.weight += h.s;
                    }
                }
                found.clear();
                if (q + 1 < P) {
                    segmentContacts(segBase + static_cast<uint32_t>(q), p, X[i + 1], Dc, X.data(), lists.offsets.data(),
                                    candidates, [&](const ContactHit& h) { found.push_back(h); });
                    for (const ContactHit& h : found) {
                        const float w = 1.0f - h.s;
                        c.delta += h.normal * (h.half * w);
                        c.weight += w;
                    }
                }
                carried.swap(found);

                V3 x = p;
                if (c.weight > 0.0f) x += c.delta / std::max(c.weight, 1.0f);
                x += (X0[i] - x) * (q < S ? 0.08f : 0.01f);
                if (q < S) {
                    const float gap = dot(x - Q[q], N[q]) - rho[wire];
                    if (gap < 0.0f) x -= gap * N[q];
                }
                next[i] = x;
                const V3 d = x - near[i];
                far = std::max({far, std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
                const V3 dp = x - p;
                farStep = std::max({farStep, std::fabs(dp.x), std::fabs(dp.y), std::fabs(dp.z)});
                finite &= std::isfinite(d.x + d.y + d.z);
            }
            // A point gone astray forces a new search.
            chunkMove[begin / chunk] = finite ? far : std::numeric_limits<float>::infinity();
            chunkStep[begin / chunk] = farStep;
        });
        moved = *std::max_element(chunkMove.begin(), chunkMove.end());
        step = *std::max_element(chunkStep.begin(), chunkStep.end());
        X.swap(next);
    }

    bundle.minClearance = 1e30f;
    for (int32_t m = 0; m < W; ++m) {
        std::copy(X.begin() + m * P, X.begin() + (m + 1) * P, bundle.wires[m].begin());
        for (int32_t q = 0; q < S; ++q)
            bundle.minClearance = std::min(bundle.minClearance, dot(X[m * P + q] - Q[q], N[q]) - rho[m]);
    }
}

}  // namespace kestrin
