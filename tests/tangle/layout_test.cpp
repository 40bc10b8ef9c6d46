// ctest: threaded (the thread-sanitizer pass runs this file)
// Start layouts and held ends: shapes of the four start modes, the seeded draws behind them,
// run-to-run identity, and the pin paths of held, wrung and pulled ends.

#include "tangle/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sim/field.h"

namespace kestrin {
namespace {

// Every draw recomputed by hand in these tests uses this base plus a small offset as its first
// hashUnit argument, with the seed, or the seed plus a constant, as the second.
constexpr uint32_t K = 0x51ED27u;

// Folds positions and then rest lengths into one value, in order, in the manner of FNV-1a but a
// whole 32-bit word at a time instead of a byte. It works on bit patterns, so a change in the last
// bit of one float changes the result. The pinned hashes below hold only for this exact mixing and
// order; velocities, pins and time are not covered.
uint64_t hashPositions(const CableSet& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const V3& p : s.positions) {
        // Reads each point as three consecutive 32-bit words, which relies on V3 starting with its
        // three floats packed without padding.
        uint32_t w[3];
        std::memcpy(w, &p, sizeof w);
        for (uint32_t x : w) {
            h ^= x;
            h *= 0x100000001b3ull;
        }
    }
    for (float r : s.restLengths) {
        uint32_t x;
        std::memcpy(&x, &r, sizeof x);
        h ^= x;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Selects a component by axis index so the tests can loop over axes. Any index other than 0 or 1
// gives z, so callers must reduce sums such as axis + 2 modulo 3 first.
float comp(V3 v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

// Sets only the counts, length and start mode. Box, seed, axis and hold settings stay at the
// SimSettings defaults, so changing those defaults moves the pinned hashes and the numbers the
// tests expect.
SimSettings smallBox(int mode) {
    SimSettings s;
    s.cables = 12;
    s.points = 40;
    s.length = 300.0f;
    s.startMode = mode;
    return s;
}

V3 boxMin(const SimSettings& s) { return s.boxCentre - V3{s.sizeX, s.sizeY, s.sizeZ} * 0.5f; }
V3 boxMax(const SimSettings& s) { return s.boxCentre + V3{s.sizeX, s.sizeY, s.sizeZ} * 0.5f; }

// The walls themselves count as inside, and eps widens the box on both sides. With eps 0 a point
// exactly on a wall still passes.
bool inBox(V3 p, V3 lo, V3 hi, float eps) {
    for (int a = 0; a < 3; ++a)
        if (comp(p, a) < comp(lo, a) - eps || comp(p, a) > comp(hi, a) + eps) return false;
    return true;
}

TEST(Layout, SameSettingsGiveBitIdenticalLayouts) {
    // Caches are rebuilt frame for frame from the layout, so it must never vary. The pinned
    // hashes of the walks also guard the draw assignment that saved layouts depend on.
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        const SimSettings s = smallBox(mode);
        CableSet a, b;
        layoutCables(s, a);
        layoutCables(s, b);
        EXPECT_EQ(hashPositions(a), hashPositions(b));
        // Only the seed differs from the first two layouts, so a changed hash shows that the seed
        // reaches the draws of that mode.
        SimSettings other = s;
        other.seed = 2;
        CableSet c;
        layoutCables(other, c);
        if (mode != 2) {  // the row has no draws
            EXPECT_NE(hashPositions(a), hashPositions(c));
        }
        // Indexed by start mode. Mode 3 has no entry, so the guard below also keeps the index
        // inside the array.
        const uint64_t pinned[3] = {0x2355334fdd0d5944ull, 0x1ff5fd121c9575b2ull, 0x7ce5ebe3dcd41f36ull};
        if (mode < 3) {  // the bundle goes through the library's cos and sin
            EXPECT_EQ(hashPositions(a), pinned[mode]);
        }
    }
}

TEST(Layout, CountsAndFreshState) {
    SimSettings s = smallBox(0);
    s.cables = 0;
    s.points = 2;
    CableSet set;
    // Leaves state from a supposed earlier run, in sizes that fit no layout, to show that
    // layoutCables resets a reused set completely instead of only resizing it.
    set.anchors.assign(5, V3{1, 2, 3});
    set.tears.push_back(TearEvent{});
    set.frame = 9;
    set.time = 4.0f;
    set.pinned.assign(3, 1);
    layoutCables(s, set);
    // Counts below the minimum are raised, not rejected: 0 cables become 1, and 2 points become 3.
    EXPECT_EQ(set.cableCount, 1);
    EXPECT_EQ(set.pointsPerCable, 3);
    EXPECT_EQ(set.positions.size(), 3u);
    EXPECT_EQ(set.restLengths.size(), 1u);
    ASSERT_EQ(set.velocities.size(), 3u);
    for (const V3& v : set.velocities) EXPECT_EQ(v, (V3{0, 0, 0}));
    EXPECT_EQ(set.time, 0.0f);
    EXPECT_EQ(set.frame, 0);
    EXPECT_TRUE(set.anchors.empty());
    EXPECT_TRUE(set.tears.empty());
    EXPECT_TRUE(set.pinned.empty());
}

TEST(Layout, DrawsUseTheirDocumentedStreams) {
    SimSettings s = smallBox(0);
    s.seed = 5;
    // Has to be non-zero, or the length factor is 1 whatever the draw and the rest length check
    // would not notice a wrong stream.
    s.lengthRandom = 0.3f;
    CableSet set;
    layoutCables(s, set);
    const V3 lo = boxMin(s), hi = boxMax(s), ext = hi - lo;
    const float segs = static_cast<float>(set.pointsPerCable - 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Start positions use a stride of 11 per cable. For cable 2, k is K + 22, so x, y and z
        // come from K + 23, K + 24 and K + 25.
        const uint32_t k = K + 11u * static_cast<uint32_t>(i);
        const V3 p0 = set.positions[static_cast<size_t>(i) * set.pointsPerCable];
        EXPECT_FLOAT_EQ(p0.x, lo.x + hashUnit(k + 1, 5) * ext.x);
        EXPECT_FLOAT_EQ(p0.y, lo.y + hashUnit(k + 2, 5) * ext.y);
        EXPECT_FLOAT_EQ(p0.z, lo.z + hashUnit(k + 3, 5) * ext.z);
        // Length draws use their own stride of 3. The draw maps linearly around the set length: u
        // = 0.75 gives a factor of 1 + 0.3 x 0.5 = 1.15, so 345 units over 39 segments, about 8.85
        // each.
        const float u = hashUnit(K + 3u * static_cast<uint32_t>(i), 5);
        EXPECT_FLOAT_EQ(set.restLengths[i], 300.0f * (1.0f + 0.3f * (2.0f * u - 1.0f)) / segs);
    }
    // Second point of cable 0: start direction turned by the walk draws of point 0.
    V3 d = normalise({hashUnit(K + 4, 5) - 0.5f, hashUnit(K + 5, 5) - 0.5f, hashUnit(K + 6, 5) - 0.5f});
    // The second argument is 106 because the walk draws use seed + 101, which keeps them apart
    // from the start draws at seed 5. A draw of 0.5 leaves a component unturned; the sum is
    // normalised again so that the step is exactly one rest length.
    d = normalise({d.x + (hashUnit(K + 0, 106) - 0.5f) * 0.7f, d.y + (hashUnit(K + 1, 106) - 0.5f) * 0.7f,
                   d.z + (hashUnit(K + 2, 106) - 0.5f) * 0.7f});
    const V3 expect = set.positions[0] + d * set.restLengths[0];
    // The hand calculation has no wall handling, so it holds only while the step ends inside the
    // box. If another seed or box broke that, the test stops here instead of blaming the walk.
    ASSERT_TRUE(inBox(expect, lo, hi, 0.0f));  // no wall fold at this seed
    {
        EXPECT_NEAR(set.positions[1].x, expect.x, 1e-3f);
        EXPECT_NEAR(set.positions[1].y, expect.y, 1e-3f);
        EXPECT_NEAR(set.positions[1].z, expect.z, 1e-3f);
    }
}

TEST(Layout, WalksStayInTheBoxAtRestSpacing) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        SimSettings s = smallBox(mode);
        s.points = 200;
        // Over 199 segments this is about 15 units a step.
        s.length = 3000.0f;  // long enough to hit the walls many times
        CableSet set;
        layoutCables(s, set);
        const V3 lo = boxMin(s), hi = boxMax(s);
        for (int i = 0; i < set.cableCount; ++i) {
            const V3* p = &set.positions[static_cast<size_t>(i) * set.pointsPerCable];
            const float rest = set.restLengths[i];
            if (mode == 1) {
                // Mode 1 starts its cables in the lowest 30 percent of the box height. Only the
                // first point is bound by this; the rest may go anywhere in the box.
                EXPECT_LE(p[0].z, lo.z + 0.3f * s.sizeZ + 1e-3f);
            }
            for (int j = 0; j < set.pointsPerCable; ++j) {
                ASSERT_TRUE(inBox(p[j], lo, hi, 1e-2f)) << "cable " << i << " point " << j;
                if (j > 0) {
                    // Folding at a wall must turn the step, not clip it: a clipped point would lie
                    // inside the box but closer than one rest length to its neighbour.
                    EXPECT_NEAR(length(p[j] - p[j - 1]), rest, rest * 1e-4f);
                }
            }
        }
    }
}

// With no room at all, each step leaves the box, so folding cannot bring it back in. Spacing must
// win over containment here, otherwise the points would pile up on one spot and segments would
// have no direction.
TEST(Layout, WalkInADegenerateBoxStillAdvances) {
    SimSettings s = smallBox(0);
    s.sizeX = s.sizeY = s.sizeZ = 0.0f;
    CableSet set;
    layoutCables(s, set);
    for (int j = 1; j < set.pointsPerCable; ++j)
        EXPECT_NEAR(length(set.positions[j] - set.positions[j - 1]), set.restLengths[0],
                    set.restLengths[0] * 1e-4f);
}

TEST(Layout, RowRunsAlongXAndFoldsOnItsLine) {
    SimSettings s = smallBox(2);
    s.lengthRandom = 0.0f;
    s.length = 300.0f;  // longer than the 200 units from the centre to the +x wall
    CableSet set;
    layoutCables(s, set);
    const V3 lo = boxMin(s), hi = boxMax(s);
    for (int i = 0; i < set.cableCount; ++i) {
        const V3* p = &set.positions[static_cast<size_t>(i) * set.pointsPerCable];
        // Each cable sits in the middle of its own equal slot across y. With 12 cables, cable 0
        // lies 1/24 of the way across and cable 11 lies 23/24. The comparison below is exact, so
        // the order of these float operations matters.
        const float y = lo.y + (hi.y - lo.y) * (static_cast<float>(i) + 0.5f) / static_cast<float>(s.cables);
        float maxX = p[0].x;
        for (int j = 0; j < set.pointsPerCable; ++j) {
            EXPECT_EQ(p[j].y, y);
            EXPECT_EQ(p[j].z, s.boxCentre.z);
            EXPECT_LE(p[j].x, hi.x + 1e-3f);
            maxX = std::max(maxX, p[j].x);
        }
        EXPECT_EQ(p[0].x, s.boxCentre.x);
        // The row must come within one step of the wall before it turns. A step is 300 / 39, about
        // 7.69, so 26 steps cover the 200 units to the wall and the other 13 run back.
        EXPECT_GT(maxX, hi.x - set.restLengths[i]);
        EXPECT_LT(p[set.pointsPerCable - 1].x, maxX);  // folded back
    }
    SimSettings one = s;
    // A lone cable has the slot middle 0.5 / 1, which is the box centre.
    one.cables = 1;
    CableSet single;
    layoutCables(one, single);
    EXPECT_EQ(single.positions[0].y, s.boxCentre.y);
}

TEST(Layout, BundleSpansTheBoxAlongTheWringAxis) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        SimSettings s = smallBox(3);
        s.wringAxis = axis;
        s.sizeX = 400.0f;
        s.sizeY = 250.0f;
        s.sizeZ = 300.0f;
        CableSet set;
        layoutCables(s, set);
        const V3 lo = boxMin(s), hi = boxMax(s);
        // The two cross axes in cyclic order, so axis 2 gives 0 and 1.
        const int b1 = (axis + 1) % 3, b2 = (axis + 2) % 3;
        const float extent = comp(hi, axis) - comp(lo, axis);
        // The disc must fit the narrower cross side. Along x the sides are 250 and 300, so the
        // radius is 125.
        const float discR = std::min(comp(hi, b1) - comp(lo, b1), comp(hi, b2) - comp(lo, b2)) * 0.5f;
        const int P = set.pointsPerCable;
        for (int i = 0; i < set.cableCount; ++i) {
            const V3* p = &set.positions[static_cast<size_t>(i) * P];
            const float rest = set.restLengths[i];
            // The bundle ignores the length setting of 300: its rest length is the box extent
            // shared among the segments, 400 / 39 or about 10.26 along x.
            EXPECT_FLOAT_EQ(rest, extent / static_cast<float>(P - 1));
            EXPECT_EQ(comp(p[0], axis), comp(lo, axis));
            EXPECT_NEAR(comp(p[P - 1], axis), comp(hi, axis), 1e-3f);
            // The ends carry no jitter and share the cable's place in the disc.
            EXPECT_EQ(comp(p[0], b1), comp(p[P - 1], b1));
            EXPECT_EQ(comp(p[0], b2), comp(p[P - 1], b2));
            const float du = comp(p[0], b1) - comp(s.boxCentre, b1);
            const float dw = comp(p[0], b2) - comp(s.boxCentre, b2);
            EXPECT_LE(std::sqrt(du * du + dw * dw), discR * 1.0001f);
            for (int j = 1; j < P - 1; ++j) {
                const float jb1 = comp(p[j], b1) - comp(p[0], b1);
                const float jb2 = comp(p[j], b2) - comp(p[0], b2);
                // The jitter is a centred draw times a fifth of the rest length, so at most a
                // tenth of it to either side.
                EXPECT_LE(std::fabs(jb1), 0.1f * rest + 1e-3f);
                EXPECT_NEAR(jb1, -jb2, 1e-3f);  // jitter moves b1 and b2 oppositely
            }
        }
    }
}

TEST(Layout, DegenerateSizesKeepRestLengthsPositive) {
    struct Case {
        const char* name;
        int mode;
        float length, lengthRandom, sizeY;
        int axis;
    };
    const Case cases[] = {
        {"tiny length, full random", 0, 1e-6f, 1.0f, 400.0f, 0},
        {"negative length", 1, -50.0f, 0.0f, 400.0f, 0},
        {"bundle along a flat axis", 3, 300.0f, 0.3f, 0.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings s = smallBox(c.mode);
        s.length = c.length;
        s.lengthRandom = c.lengthRandom;
        s.sizeY = c.sizeY;
        s.wringAxis = c.axis;
        CableSet set;
        layoutCables(s, set);
        // The total length has a floor of 0.001, applied before dividing by the segments. The
        // three cases reach it by a tiny length, a negative one and a box with no extent along the
        // bundle, and all end at 0.001 / 39.
        for (float r : set.restLengths) EXPECT_FLOAT_EQ(r, 0.001f / static_cast<float>(s.points - 1));
    }
}

TEST(Layout, SeedsWrapWithoutOverflow) {
    // Seed sums (seed + 7, seed + 101) and seed x constant wrap in 32 bits; the sanitizer
    // build turns any signed overflow here into a failure.
    const int32_t seeds[] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), -1};
    for (int32_t seed : seeds) {
        SCOPED_TRACE(seed);
        // Conversion to unsigned is defined modulo 2 to the 32nd, so the sum below can wrap: seed
        // -1 becomes 4294967295, and adding 7 gives 6.
        const uint32_t us = static_cast<uint32_t>(seed);
        for (int mode = 0; mode < 4; ++mode) {
            SimSettings s = smallBox(mode);
            s.seed = seed;
            CableSet set;
            layoutCables(s, set);
            for (const V3& p : set.positions) ASSERT_TRUE(std::isfinite(p.x + p.y + p.z));
            if (mode == 0) {
                const V3 lo = boxMin(s);
                EXPECT_FLOAT_EQ(set.positions[0].x, lo.x + hashUnit(K + 1, us) * s.sizeX);
            }
            if (mode == 3) {
                // Inner point 1 of cable 0 is offset by the jitter drawn with seed + 7.
                const float rest = set.restLengths[0];
                // Along the x axis the first cross axis is y, so the y offset from the unjittered
                // end point shows this draw directly.
                const float j = (hashUnit(K + 1, us + 7u) - 0.5f) * rest * 0.2f;
                EXPECT_NEAR(set.positions[1].y - set.positions[0].y, j, 1e-3f);
            }
        }
    }
}

// A hand-made set of one cable from a to b (two points).
CableSet twoPoints(V3 a, V3 b) {
    CableSet s;
    s.positions = {a, b};
    s.velocities.assign(2, V3{});
    s.restLengths = {length(b - a)};
    s.cableCount = 1;
    // Two points are fewer than layoutCables would produce, hence the set built by hand. Index 0
    // is the first end and index 1 the far end.
    s.pointsPerCable = 2;
    return s;
}

// Adding the flags counts pins only because each flag is 0 or 1. An empty array counts as none.
int pinnedCount(const CableSet& s) {
    int n = 0;
    for (uint8_t f : s.pinned) n += f;
    return n;
}

TEST(Pins, HoldModesPinTheRightEnds) {
    SimSettings s = smallBox(3);
    CableSet set;
    layoutCables(s, set);
    const int P = set.pointsPerCable;

    // Mode 2 holds first ends only, mode 1 both ends, mode 0 none. The same set passes through all
    // three, so each call must replace what the one before it left.
    s.holdEnds = 2;
    updatePins(s, set);
    ASSERT_EQ(set.pinned.size(), set.positions.size());
    EXPECT_EQ(pinnedCount(set), set.cableCount);
    for (int i = 0; i < set.cableCount; ++i) {
        const size_t first = static_cast<size_t>(i) * P;
        EXPECT_EQ(set.pinned[first], 1);
        EXPECT_EQ(set.pinStart[first], set.positions[first]);
        EXPECT_EQ(set.pinEnd[first], set.positions[first]);
    }

    s.holdEnds = 1;
    updatePins(s, set);
    EXPECT_EQ(pinnedCount(set), 2 * set.cableCount);
    for (int i = 0; i < set.cableCount; ++i) EXPECT_EQ(set.pinned[static_cast<size_t>(i) * P + P - 1], 1);

    s.holdEnds = 0;
    updatePins(s, set);
    EXPECT_TRUE(set.pinned.empty());
    EXPECT_TRUE(set.pinStart.empty());
    EXPECT_TRUE(set.pinEnd.empty());

    CableSet empty;
    s.holdEnds = 1;
    updatePins(s, empty);
    EXPECT_TRUE(empty.pinned.empty());
    // One cable of five points would need five positions but there are two. Pinning by these
    // counts would write past the end, so updatePins must leave the set unpinned.
    CableSet broken = twoPoints({0, 0, 0}, {1, 0, 0});
    broken.pointsPerCable = 5;  // counts that do not match the positions
    updatePins(s, broken);
    EXPECT_TRUE(broken.pinned.empty());
}

TEST(Pins, AnchorsAreRecordedOnceAndEndsStayWithoutWringOrPull) {
    SimSettings s;
    s.holdEnds = 1;
    s.fps = 24.0f;
    const V3 a{-50, 3, 100}, b{50, 3, 100};
    CableSet set = twoPoints(a, b);
    for (int f = 0; f < 30; ++f) {
        updatePins(s, set);
        EXPECT_EQ(set.pinStart[0], a);
        EXPECT_EQ(set.pinEnd[0], a);
        EXPECT_EQ(set.pinStart[1], b);
        EXPECT_EQ(set.pinEnd[1], b);
        // The cable drifts; the pins keep to where the ends were first held.
        set.positions[0] += V3{1, 1, 1};
        // If pins followed the current positions, the second pass would already find the first end
        // one unit off in each component.
        set.positions[1] += V3{-1, 2, 0};
        set.time += 1.0f / s.fps;
    }
    EXPECT_EQ(set.anchors[0], a);
    EXPECT_EQ(set.anchors[1], b);
}

TEST(Pins, FarEndsPullAlongTheWringAxis) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        SimSettings s;
        s.holdEnds = 1;
        s.pullSpeed = 10.0f;
        s.fps = 25.0f;
        s.wringAxis = axis;
        CableSet set = twoPoints({1, 2, 3}, {4, 5, 6});
        set.time = 2.0f;
        updatePins(s, set);
        // pinStart is the held position at the set's time and pinEnd the one a frame later, so the
        // gap is the travel of one step: 10 / 25 = 0.4 along the axis.
        const V3 move = set.pinEnd[1] - set.pinStart[1];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(comp(move, c), c == axis ? 0.4f : 0.0f, 1e-5f);
        // Travel is measured from the recorded anchor by elapsed time, not added up per call: 10
        // units a second for 2 seconds gives 20 even on the first update.
        EXPECT_NEAR(comp(set.pinStart[1], axis), comp(V3{4, 5, 6}, axis) + 20.0f, 1e-4f);
        EXPECT_EQ(set.pinStart[0], (V3{1, 2, 3}));
        EXPECT_EQ(set.pinEnd[0], (V3{1, 2, 3}));
    }
}

TEST(Pins, FarEndsTurnAboutTheAxisThroughTheBoxCentre) {
    struct Case {
        int axis;
        V3 anchor;  // 10 units off the axis through the centre (5, -5, 100)
        V3 quarter; // after a quarter turn
    };
    const Case cases[] = {
        {2, {15, -5, 30}, {5, 5, 30}},      // about z: +x turns to +y
        {0, {7, 5, 100}, {7, -5, 110}},     // about x: +y turns to +z
        {1, {5, 40, 110}, {15, 40, 100}},   // about y: +z turns to +x
    };
    // For the z case, the anchor is (10, 0, -70) from the centre, turns to (0, 10, -70) and lands
    // on (5, 5, 30). The part along the axis never changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        SimSettings s;
        s.holdEnds = 1;
        s.boxCentre = {5, -5, 100};
        s.wringAxis = c.axis;
        s.wringSpeed = 3.14159265f / 2.0f;  // a quarter turn per second
        s.fps = 4.0f;
        CableSet set = twoPoints({0, 0, 0}, c.anchor);
        // One step of a quarter second brings the time to 1 second, so pinEnd has made exactly the
        // quarter turn listed in the case.
        set.time = 0.75f;
        updatePins(s, set);
        EXPECT_NEAR(set.pinEnd[1].x, c.quarter.x, 1e-4f);
        EXPECT_NEAR(set.pinEnd[1].y, c.quarter.y, 1e-4f);
        EXPECT_NEAR(set.pinEnd[1].z, c.quarter.z, 1e-4f);
        // Three eighths of a turn at the step's start: still 10 units from the axis.
        const V3 off = set.pinStart[1] - s.boxCentre;
        // Taking the part along the axis out of the squared length leaves the squared distance
        // from the axis. For the z case, 4900 is removed and 100 remains.
        const float r2 = dot(off, off) - comp(off, c.axis) * comp(off, c.axis);
        EXPECT_NEAR(std::sqrt(r2), 10.0f, 1e-4f);
        // The first end lies off the axis too, yet it must not turn: only far ends are wrung.
        EXPECT_EQ(set.pinEnd[0], (V3{0, 0, 0}));
    }
}

}  // namespace
}  // namespace kestrin
