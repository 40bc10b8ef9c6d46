// The space order: cables sorted by the Morton code of their centroids (the Z-order curve,
// Morton 1966), which keeps cables near in space near in memory at every scale without a
// tuned cell size. The codes interleave 10 bits per axis, enough for a tangle's cables to
// share a code only when their centroids nearly coincide.

#include "sim/order.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "sim/phases.h"

namespace kestrin {

namespace {

// Bits 0, 3, 6, ... of the result are bits 0, 1, 2, ... of x (10 bits).
uint32_t spreadBits3(uint32_t x) {
    // Each step copies the upper half of every bit group further left and masks off the leftovers,
    // so the groups shrink from 10 bits to single bits two zeros apart. For x = 5 (bits 0 and 2)
    // the result is 65 (bits 0 and 6).
    x &= 0x3ffu;
    x = (x | (x << 16)) & 0x030000ffu;
    x = (x | (x << 8)) & 0x0300f00fu;
    x = (x | (x << 4)) & 0x030c30c3u;
    x = (x | (x << 2)) & 0x09249249u;
    return x;
}

// Cable fromCable's `per` entries of from, to cable toCable's place in to.
template <class T>
void copyCable(const std::vector<T>& from, size_t fromCable, std::vector<T>& to, size_t toCable, size_t per) {
    // The destination must already have its full size, since nothing is appended. Different
    // toCable values write disjoint ranges, which lets pool chunks copy at the same time.
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(fromCable * per), per,
                to.begin() + static_cast<std::ptrdiff_t>(toCable * per));
}

}  // namespace

void orderCables(const CableSet& set, WorkerPool& pool, CableOrder& order) {
    const size_t C = static_cast<size_t>(set.cableCount);
    const size_t P = static_cast<size_t>(set.pointsPerCable);
    assert(set.positions.size() >= C * P);
    order.centroids.resize(C);
    pool.parallelFor(C, [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            V3 sum;
            for (size_t j = 0; j < P; ++j) sum += set.positions[c * P + j];
            order.centroids[c] = sum * (1.0f / static_cast<float>(P));
        }
    });
    // One test covers three coordinates: a NaN or infinity in any of them makes the sum
    // non-finite, and opposite infinities add up to NaN.
    auto finite = [](V3 v) { return std::isfinite(v.x + v.y + v.z); };
    // The bounds start inverted, so the first finite centroid sets both. With no finite centroid
    // they stay inverted and every scale below becomes 0.
    V3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    V3 hi = -lo;
    for (const V3& m : order.centroids)
        if (finite(m)) {
            lo = vmin(lo, m);
            hi = vmax(hi, m);
        }
    // An axis without extent gets scale 0 instead of a division by zero, and so adds nothing to
    // the order. With bounds 2 to 6 the scale is 255.75, and a centroid at 4 lands in lattice cell
    // 511.
    auto scaleOf = [](float a, float b) { return b > a ? 1023.0f / (b - a) : 0.0f; };
    const V3 scale{scaleOf(lo.x, hi.x), scaleOf(lo.y, hi.y), scaleOf(lo.z, hi.z)};
    order.keys.resize(C);
    for (size_t c = 0; c < C; ++c) {
        const V3 m = order.centroids[c];
        // One above the largest 30-bit code, so cables that keep this value sort behind all finite
        // ones.
        uint32_t code = 1u << 30;
        if (finite(m)) {
            // The clamp matters at the upper bound: a product rounded up to 1024 would lose its
            // top bit in spreadBits3 and wrap to cell 0.
            auto q = [](float v, float a, float k) { return static_cast<uint32_t>(std::clamp((v - a) * k, 0.0f, 1023.0f)); };
            code = (spreadBits3(q(m.x, lo.x, scale.x)) << 2) | (spreadBits3(q(m.y, lo.y, scale.y)) << 1) |
                   spreadBits3(q(m.z, lo.z, scale.z));
        }
        // The index in the low half makes every key distinct, so equal codes sort by index and the
        // unstable std::sort still has just one possible result.
        order.keys[c] = (static_cast<uint64_t>(code) << 32) | c;
    }
    std::sort(order.keys.begin(), order.keys.end());
    order.cableAt.resize(C);
    // The cast drops the code and keeps the cable index.
    for (size_t c = 0; c < C; ++c) order.cableAt[c] = static_cast<uint32_t>(order.keys[c]);
    assert(std::adjacent_find(order.keys.begin(), order.keys.end()) == order.keys.end());
}

// Needs cableAt from orderCables for this same set. Optional arrays not asked for are left as they
// were, possibly filled by an earlier call.
void gatherCables(const CableSet& set, bool pins, bool ext, bool alive, WorkerPool& pool, CableOrder& order) {
    const size_t C = static_cast<size_t>(set.cableCount);
    const size_t P = static_cast<size_t>(set.pointsPerCable);
    const size_t N = C * P;
    // All sizing happens before the parallel loop, so the chunks write into storage that no longer
    // moves.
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
    assert(order.cableAt.size() == C && set.positions.size() == N && set.velocities.size() == N &&
           set.restLengths.size() >= C);
    assert(!pins || (set.pinned.size() == N && set.pinStart.size() == N && set.pinEnd.size() == N));
    assert(!ext || set.extAccel.size() == N);
    assert(!alive || set.segAlive.size() == C * (P - 1));
    pool.parallelFor(C, [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            // Slot c receives cable o: with cableAt = {2, 0, 1} and 4 points per cable, slot 0
            // takes the set's points 8 to 11.
            const size_t o = order.cableAt[c];
            assert(o < C);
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

// The inverse of gatherCables, with slot and cable swapped in the copies. The chunks write to
// scattered cables, but never to the same one, because cableAt is a permutation; it must be
// unchanged since the gather.
void scatterCables(const CableOrder& order, WorkerPool& pool, CableSet& set) {
    const size_t P = static_cast<size_t>(set.pointsPerCable);
    pool.parallelFor(static_cast<size_t>(set.cableCount), [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            copyCable(order.positions, c, set.positions, order.cableAt[c], P);
            copyCable(order.velocities, c, set.velocities, order.cableAt[c], P);
        }
    });
}

}  // namespace kestrin
