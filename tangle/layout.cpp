// Start layouts and held ends of a tangle.
//
// Every random choice is hashUnit of a fixed stream index and a seed; the index streams of
// neighbouring cables overlap on purpose (cable 1's length draw is cable 0's start z), and
// layouts saved in caches depend on that exact assignment, so the indices below must not
// change. Index and seed arithmetic wraps in uint32_t.

#include "tangle/layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sim/field.h"

namespace kestrin {

namespace {

// Turns settings into cable points and pin targets. layoutCables empties and sizes the set, then
// fills it cable by cable: start mode 3 goes through layBundle, other modes through layWalk, and
// both write straight into the cable's slice of positions. updatePins works on a finished set
// before a step. It records anchors once, then derives the far ends' targets from them and the
// set's time through farEndAt, so the order is layout first, pins after.
constexpr uint32_t kBase = kHashBase;

float& axisOf(V3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
float axisOf(const V3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// A setting outside 0 to 2 is pulled to the nearest axis, so (a + 1) % 3 and (a + 2) % 3 name the
// other two axes.
int wringAxisOf(const SimSettings& s) { return std::clamp(s.wringAxis, 0, 2); }

// Unit vector, or zero at 1e-12 and below (normalise's rule).
V3 unitOrZero(V3 d) { return normalise(d); }

// Picks one point in a disc across the axis and runs the cable through it from wall to wall. The
// rest length passed in is replaced by extent / segs: a box 100 long with 51 points gives 2.
void layBundle(const SimSettings& s, uint32_t i, uint32_t points, V3 lo, V3 hi, uint32_t seed,
               float& rest, V3* out) {
    const int a = wringAxisOf(s);
    const int b1 = (a + 1) % 3;
    const int b2 = (a + 2) % 3;
    const uint32_t segs = points - 1;
    const float extent = std::max(0.001f, axisOf(hi, a) - axisOf(lo, a));
    rest = extent / static_cast<float>(segs);
    const float u1 = hashUnit(kBase + 11u * i + 1u, seed);
    const float u2 = hashUnit(kBase + 11u * i + 2u, seed);
    // The square root spreads cables evenly over the disc's area, where u1 itself would crowd them
    // at the centre: u1 = 0.25 gives half the full radius, which encloses a quarter of the area.
    const float r = std::sqrt(u1) *
                    std::min(axisOf(hi, b1) - axisOf(lo, b1), axisOf(hi, b2) - axisOf(lo, b2)) *
                    0.5f;
    const float theta = 6.28318530717958647692f * u2;
    const float c1 = std::cos(theta) * r + axisOf(s.boxCentre, b1);
    const float c2 = std::sin(theta) * r + axisOf(s.boxCentre, b2);
    // The jitter indices overlap those of u1 and u2, so a shifted seed keeps the draws apart.
    const uint32_t jitterSeed = seed + 7u;
    for (uint32_t j = 0; j < points; ++j) {
        float jitter = 0.0f;
        // Inner points shift by at most a tenth of rest; the two ends stay exact.
        if (j != 0 && j != points - 1) {
            const uint32_t g = i * points + j;
            jitter = (hashUnit(kBase + g, jitterSeed) - 0.5f) * rest * 0.2f;
        }
        V3 p;
        axisOf(p, a) = axisOf(lo, a) + static_cast<float>(j) * extent / static_cast<float>(segs);
        axisOf(p, b1) = c1 + jitter;
        axisOf(p, b2) = c2 - jitter;
        out[j] = p;
    }
}

void layWalk(const SimSettings& s, uint32_t i, uint32_t cables, uint32_t points, V3 lo, V3 hi,
             uint32_t seed, float rest, V3* out) {
    const bool row = s.startMode == 2;
    const V3 ext = hi - lo;
    V3 cur;
    V3 d;
    if (row) {
        // The half step centres the row: 4 cables lie at 1/8, 3/8, 5/8 and 7/8 of the y size.
        cur = {s.boxCentre.x,
               lo.y + ext.y * (static_cast<float>(i) + 0.5f) / static_cast<float>(cables),
               s.boxCentre.z};
        d = {1.0f, 0.0f, 0.0f};
    } else {
        const uint32_t k = kBase + 11u * i;
        const float zScale = s.startMode == 1 ? 0.3f : 1.0f;
        cur = {lo.x + hashUnit(k + 1u, seed) * ext.x, lo.y + hashUnit(k + 2u, seed) * ext.y,
               lo.z + hashUnit(k + 3u, seed) * ext.z * zScale};
        d = unitOrZero({hashUnit(k + 4u, seed) - 0.5f, hashUnit(k + 5u, seed) - 0.5f,
                        hashUnit(k + 6u, seed) - 0.5f});
    }
    // Turn indices also run up from kBase, so they need a seed of their own.
    const uint32_t turnSeed = seed + 101u;
    for (uint32_t j = 0; j < points; ++j) {
        // Stored before turning, so out[0] is the start point and the turn drawn at j shapes the
        // step to j + 1.
        out[j] = cur;
        if (!row) {
            const uint32_t g3 = 3u * (i * points + j);
            d = unitOrZero({d.x + (hashUnit(kBase + g3, turnSeed) - 0.5f) * 0.7f,
                            d.y + (hashUnit(kBase + g3 + 1u, turnSeed) - 0.5f) * 0.7f,
                            d.z + (hashUnit(kBase + g3 + 2u, turnSeed) - 0.5f) * 0.7f});
        }
        // Fold back at the walls: reversing a component keeps the step length at rest.
        for (int ax = 0; ax < 3; ++ax) {
            // With cur 9, d 0.8, rest 2 and a wall at 10, next is 10.6, so the component flips and
            // the point moves to 7.4.
            const float next = axisOf(cur, ax) + axisOf(d, ax) * rest;
            if (next < axisOf(lo, ax) || next > axisOf(hi, ax)) axisOf(d, ax) = -axisOf(d, ax);
        }
        cur += d * rest;
    }
}

// The far end's pin at time t: anchor turned about the wring axis through c, moved along it.
V3 farEndAt(const SimSettings& s, V3 p, float t) {
    const int a = wringAxisOf(s);
    const int b1 = (a + 1) % 3;
    const int b2 = (a + 2) % 3;
    // The angle comes from absolute time and the anchor, not from the last pin, so rounding does
    // not build up over the frames.
    const float theta = t * s.wringSpeed;
    // Both offsets are read before p is overwritten, since each new coordinate needs both old
    // ones.
    const float u = axisOf(p, b1) - axisOf(s.boxCentre, b1);
    const float w = axisOf(p, b2) - axisOf(s.boxCentre, b2);
    const float cs = std::cos(theta);
    const float sn = std::sin(theta);
    axisOf(p, b1) = cs * u - sn * w + axisOf(s.boxCentre, b1);
    axisOf(p, b2) = sn * u + cs * w + axisOf(s.boxCentre, b2);
    axisOf(p, a) = axisOf(p, a) + t * s.pullSpeed;
    return p;
}

}  // namespace

void layoutCables(const SimSettings& s, CableSet& set) {
    // Old anchors must go too: with an unchanged point count updatePins would keep them and hold
    // the new cables at the old places.
    set = CableSet{};
    const int32_t cables = std::max(s.cables, 1);
    const int32_t points = std::max(s.points, 3);
    const uint32_t c = static_cast<uint32_t>(cables);
    const uint32_t p = static_cast<uint32_t>(points);
    const uint32_t segs = p - 1;
    // Widened before multiplying, because this is a memory size and must not wrap as the hash
    // indices may.
    const size_t total = static_cast<size_t>(c) * p;
    set.cableCount = cables;
    set.pointsPerCable = points;
    set.time = 0.0f;
    set.positions.assign(total, V3{});
    set.velocities.assign(total, V3{});
    set.restLengths.assign(c, 0.0f);

    const V3 half{s.sizeX * 0.5f, s.sizeY * 0.5f, s.sizeZ * 0.5f};
    const V3 lo = s.boxCentre - half;
    const V3 hi = s.boxCentre + half;
    const uint32_t seed = static_cast<uint32_t>(s.seed);

    for (uint32_t i = 0; i < c; ++i) {
        const float u = hashUnit(kBase + 3u * i, seed);
        // Length 300 with lengthRandom 0.2 gives 240 to 360. The floor keeps the rest length above
        // zero when the random part exceeds 1.
        const float len = std::max(0.001f, s.length * (1.0f + s.lengthRandom * (2.0f * u - 1.0f)));
        float rest = len / static_cast<float>(segs);
        V3* out = set.positions.data() + static_cast<size_t>(i) * p;
        if (s.startMode == 3)
            layBundle(s, i, p, lo, hi, seed, rest, out);
        else
            layWalk(s, i, c, p, lo, hi, seed, rest, out);
        // Stored after the layout, because layBundle changes rest through its reference.
        set.restLengths[i] = rest;
    }
}

void updatePins(const SimSettings& s, CableSet& set) {
    const size_t n = set.positions.size();
    const bool shaped = set.cableCount > 0 && set.pointsPerCable >= 2 &&
                        n == static_cast<size_t>(set.cableCount) * static_cast<size_t>(set.pointsPerCable);
    if (s.holdEnds == 0 || !shaped) {
        set.pinned.clear();
        set.pinStart.clear();
        set.pinEnd.clear();
        return;
    }
    // Taken once and then kept, so the first call should see the start layout; later calls must
    // not anchor to cables that have moved.
    if (set.anchors.size() != n) set.anchors = set.positions;
    // Flags are reset in full, but pinStart and pinEnd may keep old values where pinned is 0.
    set.pinned.assign(n, 0);
    set.pinStart.resize(n);
    set.pinEnd.resize(n);
    const float t0 = set.time;
    // At 25 fps and time 2 the targets are those of 2 and 2.04.
    const float t1 = set.time + 1.0f / std::max(s.fps, 1.0f);
    const size_t points = static_cast<size_t>(set.pointsPerCable);
    for (size_t i = 0; i < static_cast<size_t>(set.cableCount); ++i) {
        const size_t first = i * points;
        set.pinned[first] = 1;
        set.pinStart[first] = set.pinEnd[first] = set.anchors[first];
        // Any other non-zero value holds just the start ends.
        if (s.holdEnds == 1) {
            const size_t last = first + points - 1;
            set.pinned[last] = 1;
            set.pinStart[last] = farEndAt(s, set.anchors[last], t0);
            set.pinEnd[last] = farEndAt(s, set.anchors[last], t1);
        }
    }
}

}  // namespace kestrin
