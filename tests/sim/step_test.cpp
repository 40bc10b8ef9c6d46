// ctest: threaded (the thread-sanitizer pass runs this file)
#include "sim/step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "sim/correct.h"
#include "sim/grid.h"
#include "sim/neighbours.h"
#include "sim/phases.h"
#include "sim/pool.h"
#include "sim/records.h"
#include "sim/tear.h"
#include "tests/support/neighbour_reference.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

using fixture::stateHash;
using fixture::straightCables;

// Settings in which the field has no turbulence and no velocity is lost to damping. Drag keeps its
// default, so a test that must not lose speed to the still medium has to set it to zero as well.
SimSettings stillSettings() {
    SimSettings s;
    s.turbulence = 0.0f;
    s.damping = 0.0f;
    s.gravity = 0.0f;
    return s;
}

// Pins the first and last point of each cable where they are now. Positions must therefore be
// final before the call. Both target arrays get one entry per point, also for free points, because
// pins are ignored unless all three arrays have full length. For 20 points per cable, cable 1 has
// its pins at points 20 and 39.
void pinEnds(CableSet& set) {
    const size_t n = set.positions.size();
    set.pinned.assign(n, 0);
    for (int c = 0; c < set.cableCount; ++c) {
        set.pinned[static_cast<size_t>(c * set.pointsPerCable)] = 1;
        set.pinned[static_cast<size_t>(c * set.pointsPerCable + set.pointsPerCable - 1)] = 1;
    }
    set.pinStart = set.positions;
    set.pinEnd = set.positions;
}

TEST(SubstepCount, DemandMinimumAndCap) {
    struct Case { float flowX; float turbulence; float swirl; int substeps; float fastest; int expect; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0, 60, 0, 4, 0, 4},          // 36 units/s over 24 fps and 0.48: ceil(3.125) = 4
        {0, 60, 0, 1, 0, 4},
        {0, 0, 0, 0, 0, 1},           // values below 1 count as 1
        {0, 0, 0, -3, 0, 1},
        {100, 0, 0, 4, 0, 9},         // 100 / 24 / 0.48 = 8.68
        {0, 0, 0, 4, 200, 18},        // the fastest point counts: 200 / 24 / 0.48 = 17.4
        {1e6f, 0, 0, 4, 0, 64},       // capped
        {1e6f, 0, 0, 100, 0, 100},    // but never under the user's minimum
        {0, 0, 0, 4, nan, 4},         // a NaN speed is no demand
        {std::numeric_limits<float>::infinity(), 0, 0, 4, 0, 4},
        {0, 0, 1.0f, 4, 0, 28},       // swirl: |(400, 400, 300)| * 0.5 = 320 -> ceil(27.8)
    };
    // Frame rate and radius stay at their defaults, so the 24 fps and the 0.48 in the worked
    // numbers hold for all rows. A change of either default shifts the expected counts.
    for (const Case& c : cases) {
        SimSettings s;
        s.velX = c.flowX;
        s.turbulence = c.turbulence;
        s.swirl = c.swirl;
        s.substeps = c.substeps;
        CableSet set = straightCables(2, 4, 1.0f, 10.0f);
        // Only one of the eight points gets the speed, so the count has to look for the fastest
        // point and cannot rely on an average or on the first point.
        set.velocities[3] = V3{c.fastest, 0.0f, 0.0f};
        EXPECT_EQ(substepCount(s, set), c.expect) << c.flowX << " " << c.fastest << " " << c.swirl;
    }
}

TEST(StepFrame, NothingToSimulateLeavesTheSetAlone) {
    const std::pair<int, int> shapes[] = {{0, 64}, {0, 0}, {3, 1}, {5, 0}};
    for (auto [cables, points] : shapes) {
        CableSet set = straightCables(cables, std::max(points, 0), 1.0f, 10.0f);
        set.time = 2.5f;
        set.frame = 60;
        const CableSet before = set;
        // Having nothing to simulate is a success, not an error: the call returns true, yet time
        // stays at 2.5 and frame at 60. A cable needs at least two points to count as something to
        // step.
        EXPECT_TRUE(stepFrame(SimSettings{}, set));
        EXPECT_EQ(set.time, 2.5f);
        EXPECT_EQ(set.frame, 60);
        EXPECT_EQ(set.positions.size(), before.positions.size());
        EXPECT_TRUE(std::equal(set.positions.begin(), set.positions.end(), before.positions.begin()));
    }
}

TEST(StepFrame, SetsThatBreakTheirSizeRulesAreNotStepped) {
    CableSet good = straightCables(3, 8, 1.0f, 10.0f);
    CableSet shortVel = good, fewRest = good, wrongCount = good;
    shortVel.velocities.pop_back();
    fewRest.restLengths.pop_back();
    // Four cables of 8 points would need 32 positions, but the set holds 24. The other two sets
    // lack one velocity and one rest length, so each breaks a different size rule.
    wrongCount.cableCount = 4;
    for (CableSet* bad : {&shortVel, &fewRest, &wrongCount}) {
        const std::vector<V3> before = bad->positions;
        // The refusal has to come before anything is written, since the positions are compared
        // with the copy taken just above.
        EXPECT_FALSE(stepFrame(SimSettings{}, *bad));
        EXPECT_EQ(bad->frame, 0);
        EXPECT_TRUE(bad->positions == before);
    }
}

TEST(StepFrame, AdvancesTimeAndFrame) {
    SimSettings s = stillSettings();
    s.fps = 30.0f;
    CableSet set = straightCables(3, 10, 2.0f, 50.0f);
    ASSERT_TRUE(stepFrame(s, set));
    ASSERT_TRUE(stepFrame(s, set));
    EXPECT_EQ(set.frame, 2);
    // Time is a sum of float substeps, so it is compared with a tolerance, while the frame counter
    // must be exact.
    EXPECT_NEAR(set.time, 2.0f / 30.0f, 1e-6f);
}

// The points start at their rest spacing with no velocity and no field, so the stretch corrections
// should be close to zero. The tolerance leaves room for rounding that builds up over 20 frames.
TEST(StepFrame, StraightCableAtRestStaysPut) {
    SimSettings s = stillSettings();
    CableSet set = straightCables(1, 32, 3.0f, 50.0f);
    const std::vector<V3> start = set.positions;
    for (int f = 0; f < 20; ++f) ASSERT_TRUE(stepFrame(s, set));
    float worst = 0.0f;
    for (size_t i = 0; i < start.size(); ++i) worst = std::max(worst, length(set.positions[i] - start[i]));
    EXPECT_LT(worst, 1e-3f);
}

TEST(StepFrame, WithoutDragTheFieldHasNoEffect) {
    CableSet base = straightCables(4, 16, 2.0f, 30.0f);
    for (V3& v : base.velocities) v = V3{5.0f, -1.0f, 2.0f};  // a rigid translation
    SimSettings calm = stillSettings();
    calm.drag = 0.0f;
    calm.damping = 0.1f;
    SimSettings stormy = calm;
    stormy.velX = 40.0f;
    stormy.turbulence = 90.0f;
    stormy.swirl = 0.3f;
    // A stronger field asks for more substeps, and damping works once per substep, so the two runs
    // would differ without the field touching a point. Fixing both minimums to the larger count
    // removes that difference.
    stormy.substeps = substepCount(stormy, base);
    calm.substeps = stormy.substeps;  // same substeps, so only the field differs
    CableSet a = base, b = base;
    ASSERT_TRUE(stepFrame(calm, a));
    ASSERT_TRUE(stepFrame(stormy, b));
    // The hashes must be equal, not just close: with zero drag the field may not even add a
    // rounding error to the state.
    EXPECT_EQ(stateHash(a), stateHash(b));
    // The finish phase scales the velocity by (1 - damping) once per substep.
    const float keep = std::pow(0.9f, static_cast<float>(calm.substeps));
    for (const V3& v : a.velocities) {
        EXPECT_NEAR(v.x, 5.0f * keep, 1e-3f);
        EXPECT_NEAR(v.z, 2.0f * keep, 1e-3f);
    }
}

// Pins that move between values where start + (end - start) * 1 is not end in floats.
TEST(StepFrame, PinsEndEveryFrameExactlyOnPinEnd) {
    float from = 0.0f, to = 0.0f;
    for (float a = 0.1f; a < 20.0f && from == to; a += 0.37f)
        for (float b = -7.3f; b < 9.0f; b += 1.13f) {
            // The volatile factor keeps the compiler from dropping the multiplication by one, so
            // the expression is evaluated as written. A hit also implies that a and b differ,
            // because equal values would give back b exactly. That makes from != to a valid sign
            // that a pair was found.
            volatile float one = 1.0f;
            if (a + (b - a) * one != b) { from = a; to = b; break; }
        }
    ASSERT_NE(from, to) << "no pair where the linear glide misses its end";

    SimSettings s;  // turbulence on, contacts, bending: corrections all around the pins
    s.substeps = 3;
    CableSet set = straightCables(6, 20, 2.0f, 20.0f);
    pinEnds(set);
    for (int f = 0; f < 5; ++f) {
        for (size_t i = 0; i < set.positions.size(); ++i)
            if (set.pinned[i]) {
                // Each frame starts its glide where the last one ended, so the pins keep
                // travelling. Point 0 is overwritten after this loop and runs the same awkward
                // pair every frame.
                set.pinStart[i] = set.pinEnd[i];
                set.pinEnd[i] = set.pinStart[i] + V3{to - from, from - to, 0.5f * (to - from)} * 0.3f;
            }
        // One pin gets exactly the awkward pair.
        set.pinStart[0] = V3{from, from, from};
        set.pinEnd[0] = V3{to, to, to};
        ASSERT_TRUE(stepFrame(s, set));
        for (size_t i = 0; i < set.positions.size(); ++i)
            if (set.pinned[i]) {
                // This is exact equality. A pin that arrives by interpolation alone, or that takes
                // a share of the corrections around it, would be off by a rounding error or more.
                ASSERT_EQ(set.positions[i], set.pinEnd[i]) << "frame " << f << " point " << i;
            }
    }
}

TEST(StepFrame, GroundKeepsPointsAboveItsRadius) {
    SimSettings s = stillSettings();
    s.gravity = 980.0f;
    s.ground = true;
    s.groundHeight = 5.0f;
    CableSet set = straightCables(8, 16, 2.0f, 20.0f);
    for (V3& p : set.positions) p.z += 30.0f;  // some start above, some below the ground
    // One point in the middle of a cable starts far below the ground, so it must be lifted during
    // the first frame, although its neighbours and gravity act on it too.
    set.positions[3].z = -50.0f;
    for (int f = 0; f < 30; ++f) {
        ASSERT_TRUE(stepFrame(s, set));
        // The cable's surface rests on the ground, so the centre line stays a radius higher: 5 +
        // 0.6 = 5.6. It is checked after every frame, without tolerance.
        for (const V3& p : set.positions) ASSERT_GE(p.z, 5.0f + s.radius) << "frame " << f;
    }
}

TEST(StepFrame, CrossingCablesArePushedApart) {
    SimSettings s = stillSettings();
    s.radius = 1.0f;
    s.substeps = 4;
    CableSet set;
    set.cableCount = 2;
    set.pointsPerCable = 11;
    for (int j = 0; j < 11; ++j) set.positions.push_back(V3{static_cast<float>(j) - 5.0f, 0.0f, 0.0f});
    // The cables cross at the origin: point 5 of the first lies at z = 0 and point 5 of the
    // second, index 11 + 5 = 16, at z = 0.5. They start 0.5 apart, well inside the two radii of 2,
    // and the small offset in z gives the push a direction.
    for (int j = 0; j < 11; ++j) set.positions.push_back(V3{0.0f, static_cast<float>(j) - 5.0f, 0.5f});
    set.velocities.assign(22, V3{});
    set.restLengths = {1.0f, 1.0f};
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(stepFrame(s, set));
    // Only used as extra output if the gap check fails. It measures one segment pair next to the
    // crossing.
    const SegmentClosest cl = closestSegmentPoints(set.positions[5], set.positions[6], set.positions[16], set.positions[17]);
    float gap = std::numeric_limits<float>::max();
    // Point 10 ends the first cable and point 21 the second, so neither starts a segment. Going
    // one further would make up a segment from the end of one cable to the start of the other.
    for (int a = 0; a < 10; ++a)
        for (int b = 11; b < 21; ++b)
            gap = std::min(gap, closestSegmentPoints(set.positions[a], set.positions[a + 1], set.positions[b],
                                                     set.positions[b + 1]).distance);
    EXPECT_GT(gap, 0.9f * 2.0f * s.radius) << cl.distance;
    // The first cable went down, the second up: contacts push along the separation.
    EXPECT_LT(set.positions[5].z, 0.0f);
    EXPECT_GT(set.positions[16].z, 0.5f);
}

TEST(StepFrame, NaNOnAFreePointFailsPromptlyAndKeepsTimeAndFrame) {
    SimSettings s;
    CableSet set = straightCables(60, 64, 2.0f, 40.0f);
    set.time = 1.0f;
    set.frame = 24;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN velocities on many points: their segments would all share one bucket if they got a cell.
    for (size_t i = 0; i < set.velocities.size(); i += 3) set.velocities[i] = V3{nan, 0.0f, 0.0f};
    CableSet ordered = set;
    // Failure is reported by the return value, and the clock does not advance. The positions and
    // velocities may have changed by then, so a caller who wants to go on needs its own copy.
    EXPECT_FALSE(stepFrame(s, set));
    EXPECT_EQ(set.time, 1.0f);
    EXPECT_EQ(set.frame, 24);
    // Stepped with its cables in space order, the set is left in the same broken state, in its
    // own order.
    StepScratch scratch;
    // The last argument is the size from which sets are stepped in space order, so 0 forces that
    // order on this set too.
    EXPECT_FALSE(stepFrame(s, ordered, scratch, WorkerPool::instance(), 0));
    // Hashes are compared because a NaN is unequal to itself, so comparing the vectors with ==
    // would fail even for identical states.
    EXPECT_EQ(stateHash(ordered), stateHash(set));
}

TEST(StepFrame, NaNOnAPinnedPointIsOverwrittenByThePin) {
    SimSettings s;
    CableSet set = straightCables(3, 12, 2.0f, 20.0f);
    pinEnds(set);
    set.velocities[0] = V3{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
    EXPECT_TRUE(stepFrame(s, set));
    EXPECT_EQ(set.frame, 1);
    // One test covers all three coordinates: a NaN or an infinity in any of them makes the sum
    // non-finite, and opposite infinities add up to NaN.
    for (const V3& p : set.positions) EXPECT_TRUE(std::isfinite(p.x + p.y + p.z));
    EXPECT_TRUE(std::isfinite(set.velocities[0].x));
}

TEST(StepFrame, OptionalArraysOfTheWrongLengthAreIgnored) {
    SimSettings s;
    CableSet plain = straightCables(5, 20, 2.0f, 20.0f);
    CableSet odd = plain;
    odd.pinned.assign(odd.positions.size(), 1);  // pinStart missing: no pins
    odd.pinEnd.assign(odd.positions.size(), V3{});
    // The ignored arrays hold values that would show if they were read: a strong sideways
    // acceleration here, and below it flags that mark everything as torn. The set has 100 points
    // and 95 segments, so lengths of 3 and 100 both miss.
    odd.extAccel.assign(3, V3{1000.0f, 0.0f, 0.0f});
    odd.segAlive.assign(odd.positions.size(), 0);  // one per point, not per segment
    ASSERT_TRUE(stepFrame(s, plain));
    ASSERT_TRUE(stepFrame(s, odd));
    EXPECT_EQ(plain.positions == odd.positions, true);
    EXPECT_EQ(plain.velocities == odd.velocities, true);
}

TEST(StepFrame, ExtraAccelerationAndContainment) {
    SimSettings s = stillSettings();
    // With drag left on, the still medium would slow the cable and the speed would stay below the
    // 2 units/s expected below.
    s.drag = 0.0f;
    CableSet set = straightCables(1, 8, 1.0f, 5.0f);
    set.extAccel.assign(set.positions.size(), V3{0.0f, 0.0f, 48.0f});
    ASSERT_TRUE(stepFrame(s, set));
    for (const V3& v : set.velocities) EXPECT_NEAR(v.z, 2.0f, 1e-3f);  // 48 units/s^2 over 1/24 s

    SimSettings c = stillSettings();
    c.drag = 0.0f;
    c.containRadius = 10.0f;
    c.fieldCentre = V3{0.0f, 0.0f, 0.0f};
    CableSet far = straightCables(1, 8, 1.0f, 1.0f);
    // The whole cable is moved far outside the containment radius of 10 around the origin, so each
    // point should gain speed in the negative x direction.
    for (V3& p : far.positions) p.x += 100.0f;
    ASSERT_TRUE(stepFrame(c, far));
    for (const V3& v : far.velocities) EXPECT_LT(v.x, -1.0f);  // pulled back towards the centre
}

TEST(StepFrame, HeldSpansTearAfterTheStep) {
    SimSettings s = stillSettings();
    s.tearStretch = 0.3f;
    CableSet set = straightCables(1, 11, 1.0f, 5.0f);
    const V3 a = set.positions[0];
    // Stretches the cable about its first point, from a spacing of 1 to 1.5 at a rest length of 1.
    // That is a stretch of 0.5, above the limit of 0.3. The origin is copied beforehand, since the
    // loop writes to the positions it is taken from.
    for (int j = 0; j < 11; ++j) set.positions[static_cast<size_t>(j)] = a + (set.positions[static_cast<size_t>(j)] - a) * 1.5f;
    // Pinned after stretching, so the pins hold the long shape. Free ends would let the cable
    // shrink back below the limit before it could tear.
    pinEnds(set);
    ASSERT_TRUE(stepFrame(s, set));
    EXPECT_TRUE(set.tears.empty());
    EXPECT_EQ(set.segAlive.size(), 10u);  // set up by the step for the tear bookkeeping
    // The limit is already exceeded in the first frame without a tear; the second frame brings
    // exactly one, although all ten segments are stretched alike.
    ASSERT_TRUE(stepFrame(s, set));
    ASSERT_EQ(set.tears.size(), 1u);
    EXPECT_EQ(set.tears[0].frame, 2);
    EXPECT_NEAR(set.tears[0].stretch, 0.5f, 0.05f);
    EXPECT_EQ(set.segAlive[static_cast<size_t>(set.tears[0].segment)], 0);
}

// The default tangle at 40 cables after four frames, pinned: every worker count, and the
// space order of large sets, must reach exactly this state, whatever the machine's cores.
constexpr uint64_t kSmallTangleAfter4Frames = 0x1af6962c5dba8900ull;

// Compares hashes, so the result must not depend on how work is divided. Float addition is not
// associative: even summing the same corrections in another order can change the last bit, and
// with it the hash. A deliberate change to the arithmetic therefore needs a new constant above.
TEST(StepFrame, EveryWorkerCountReachesThePinnedState) {
    const fixture::Tangle start = fixture::defaultTangle(40);  // 2560 points: phases run in chunks
    // Each run gets a new scratch and a fresh copy of the starting set, so only the pool and the
    // space order threshold vary between runs.
    auto fourFrames = [&](WorkerPool& pool, size_t spaceOrderFrom) {
        StepScratch scratch;
        CableSet set = start.set;
        for (int f = 0; f < 4; ++f) EXPECT_TRUE(stepFrame(start.settings, set, scratch, pool, spaceOrderFrom));
        return stateHash(set);
    };
    for (int workers : {0, 1, 3, 7, 15}) {
        WorkerPool pool(workers);
        EXPECT_EQ(fourFrames(pool, kSpaceOrderFrom), kSmallTangleAfter4Frames) << workers << " workers";
        // Space order is repeated for one pool without workers and one with several, which covers
        // both orders with and without sharing between threads.
        if (workers == 0 || workers == 7) {
            EXPECT_EQ(fourFrames(pool, 0), kSmallTangleAfter4Frames) << workers << " workers, space order";
        }
    }
    EXPECT_EQ(fourFrames(WorkerPool::instance(), kSpaceOrderFrom), kSmallTangleAfter4Frames) << "process pool";
}

TEST(StepScratch, AScratchThatSteppedAnotherSetChangesNothing) {
    // Sets of other sizes and with other optional arrays in use, through one scratch: what the
    // scratch still holds of the one before must not reach the next.
    SimSettings s;
    s.radius = 1.0f;
    s.tearStretch = 0.05f;
    CableSet big = straightCables(60, 40, 1.5f, 14.0f);
    pinEnds(big);
    for (int c = 0; c < big.cableCount; ++c)
        big.pinEnd[static_cast<size_t>((c + 1) * big.pointsPerCable - 1)] += V3{8.0f, 0.0f, 0.0f};
    CableSet small = straightCables(7, 12, 1.0f, 5.0f);
    // The small set uses extra acceleration and no pins, the big one pins and no extra
    // acceleration. Either would be disturbed if the scratch still carried the other's optional
    // data.
    small.extAccel.assign(small.positions.size(), V3{0.0f, 0.0f, 30.0f});
    WorkerPool pool(3);
    StepScratch shared;
    CableSet bigShared = big, smallShared = small, bigFresh = big, smallFresh = small;
    for (int f = 0; f < 4; ++f) {
        // The two sets take turns on the scratch, and their order flips every frame in opposite
        // phase. Whatever mapping space order leaves in the scratch is thus followed by a step in
        // the other order and by a set of another size.
        ASSERT_TRUE(stepFrame(s, bigShared, shared, pool, f % 2 == 0 ? kSpaceOrderFrom : 0));
        ASSERT_TRUE(stepFrame(s, smallShared, shared, pool, f % 2 == 0 ? 0 : kSpaceOrderFrom));
        // The reference runs take a new scratch for every frame, so nothing can be carried over
        // from one step to the next.
        StepScratch a, b;
        ASSERT_TRUE(stepFrame(s, bigFresh, a, pool));
        ASSERT_TRUE(stepFrame(s, smallFresh, b, pool));
    }
    EXPECT_EQ(stateHash(bigShared), stateHash(bigFresh));
    EXPECT_EQ(stateHash(smallShared), stateHash(smallFresh));
    EXPECT_EQ(bigShared.segAlive, bigFresh.segAlive);
    // Makes sure the comparison above included tearing; with no tear, equal flags would prove
    // little.
    EXPECT_GT(bigFresh.tears.size(), 0u);

    // The buffers come with the first step and go with release; a copy starts empty.
    EXPECT_TRUE(shared.holdsBuffers());
    const StepScratch copy = shared;
    EXPECT_FALSE(copy.holdsBuffers());
    shared.release();
    EXPECT_FALSE(shared.holdsBuffers());
    // A released scratch has to be usable again without further setup. The reference takes the
    // call without scratch or pool, so that form is held to the same result after five frames.
    ASSERT_TRUE(stepFrame(s, smallShared, shared, pool));
    ASSERT_TRUE(stepFrame(s, smallFresh));
    EXPECT_EQ(stateHash(smallShared), stateHash(smallFresh));
}

// Each thread has its own set, pool and scratch, and shares only the settings, which are read.
// Equal hashes show that the steps do not disturb each other; hidden shared state would show up as
// a data race or a different result.
TEST(StepScratch, StepsOnTheirOwnScratchAndPoolRunAtTheSameTime) {
    SimSettings s;
    s.radius = 1.0f;
    const CableSet start = straightCables(40, 64, 2.0f, 50.0f);  // 2560 points: phases run in chunks
    CableSet alone = start;
    for (int f = 0; f < 6; ++f) ASSERT_TRUE(stepFrame(s, alone));
    std::vector<CableSet> sets(3, start);
    // Elements of a vector<int> are separate objects, so threads may write different ones at once.
    // A vector<bool> packs its flags into shared words, and the same writes would be a race.
    std::vector<int> ok(sets.size(), 0);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop has moved on by the time a thread reads it.
    // The vectors are captured by reference and keep their size while the threads run.
    for (size_t t = 0; t < sets.size(); ++t)
        threads.emplace_back([&, t] {
            WorkerPool pool(2);
            StepScratch scratch;
            int good = 0;
            for (int f = 0; f < 6; ++f) good += stepFrame(s, sets[t], scratch, pool) ? 1 : 0;
            ok[t] = good;
        });
    // All threads must be joined before the results are read, and also before the vector goes
    // away: destroying a joinable std::thread ends the program.
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < sets.size(); ++t) {
        EXPECT_EQ(ok[t], 6);
        EXPECT_EQ(stateHash(sets[t]), stateHash(alone)) << t;
    }
}

TEST(StepFrame, ACopiedSetEvolvesLikeItsOriginal) {
    SimSettings s;
    CableSet original = straightCables(10, 30, 3.0f, 30.0f);
    pinEnds(original);
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(stepFrame(s, original));
    // Copied in mid-run, after five frames with their own velocities and time. Any state the step
    // kept outside the set would be missing from the copy, and the two would drift apart.
    CableSet copy = original;
    for (int f = 0; f < 10; ++f) {
        ASSERT_TRUE(stepFrame(s, original));
        ASSERT_TRUE(stepFrame(s, copy));
    }
    EXPECT_EQ(stateHash(original), stateHash(copy));
}

// The correction of point i exactly as the rules read: every candidate goes through
// closestSegmentPoints.
PointCorrection literalCorrect(int32_t i, int32_t P, const std::vector<V3>& pos, const std::vector<float>& restLengths,
                               float stiffness, float bend, float cd, const NeighbourLists& lists,
                               const uint8_t* alive) {
    // Points and segments are numbered differently, as a cable has one segment fewer than points.
    // With P = 40, point 85 is point 5 of cable 2, and the segment starting there is 2 * 39 + 5 =
    // 83.
    const int32_t cable = i / P, c = i % P, segs = P - 1;
    const float rest = restLengths[static_cast<size_t>(cable)];
    auto intact = [&](int32_t j) { return alive == nullptr || alive[cable * segs + j] == 1; };
    auto at = [&](int32_t point) { return pos[static_cast<size_t>(point)]; };
    const V3 p = at(i);
    PointCorrection out;
    for (int32_t side : {-1, 1}) {
        const int32_t seg = side < 0 ? c - 1 : c;
        // The range tests must come before intact: for the first point of a cable, seg is -1,
        // which would read the flag of another cable or lie before the array.
        if (c + side < 0 || c + side >= P || !intact(seg)) continue;
        const V3 d3 = p - at(i + side);
        const float d = len3(d3);
        // Points that coincide give no direction and would divide by zero, so they are skipped and
        // add no weight. A NaN distance fails the comparison as well.
        if (d > 1e-9f) {
            // Each end takes half of the error. With rest 1, d = 2 and full stiffness the factor
            // is -1 / 2 * 0.5 = -0.25; times a d3 of length 2 this moves the point 0.5 towards its
            // neighbour.
            out.delta += d3 * ((rest - d) / d * 0.5f * stiffness);
            out.weight += 1.0f;
        }
    }
    for (int32_t side : {-1, 1}) {
        if (!(bend > 0.0f) || c + 2 * side < 0 || c + 2 * side >= P) continue;
        // A bend spans two segments, and s0 is the first of them on either side: c - 2 and c - 1
        // backwards, c and c + 1 forwards. If one is torn, the outer point no longer has a hold on
        // this one.
        const int32_t s0 = side < 0 ? c - 2 : c;
        if (!intact(s0) || !intact(s0 + 1)) continue;
        const V3 d3 = p - at(i + 2 * side);
        const float d = len3(d3);
        // Works in one direction only: second neighbours closer than two rest lengths are pushed
        // apart, but never pulled together, so a straight or stretched cable gets nothing from
        // bending.
        if (d > 1e-9f && d < 2.0f * rest) {
            out.delta += d3 * ((2.0f * rest - d) / d * 0.5f * bend * 0.25f);
            out.weight += 0.25f * bend;
        }
    }
    // A point belongs to at most two segments, the one that ends in it and the one that starts in
    // it. Both are tested against their own candidates, and the torn ones take no part in
    // contacts.
    for (int32_t j = c - 1; j <= c; ++j) {
        if (j < 0 || j >= segs || !intact(j)) continue;
        const uint32_t k = static_cast<uint32_t>(cable * segs + j);
        const V3 a0 = at(cable * P + j), a1 = at(cable * P + j + 1);
        for (uint32_t n = lists.offsets[k]; n < lists.offsets[k + 1]; ++n) {
            const uint32_t o = lists.list[n];
            if (alive != nullptr && alive[o] != 1) continue;
            // Turns a segment number back into the index of its first point. With P = 40, segment
            // 83 is 83 / 39 = 2, remainder 5, hence point 2 * 40 + 5 = 85.
            const int32_t ob = static_cast<int32_t>(o) / segs * P + static_cast<int32_t>(o) % segs;
            const V3 b0 = at(ob), b1 = at(ob + 1);
            const SegmentClosest cl = closestSegmentPoints(a0, a1, b0, b1);
            const float D = cl.distance;
            // Contact ends just below the contact distance. The lower bound excludes axes that
            // meet, where A - B has no usable direction.
            if (D >= 1e-9f && D < cd) {
                // The share follows the position of the closest point along the segment. For j ==
                // c this point is the segment's start and gets 1 - s, otherwise it is the end and
                // gets s. At s = 0.25 the start takes 0.75 and the end 0.25.
                const float w = j == c ? 1.0f - cl.s : cl.s;
                const V3 A = a0 + (a1 - a0) * cl.s;
                const V3 B = b0 + (b1 - b0) * cl.t;
                // The unit vector from the other cable times half the overlap times the share.
                // With cd = 2, D = 0.5 and w = 0.5 the point moves 1.5 * 0.5 * 0.5 = 0.375.
                out.delta += (A - B) / D * ((cd - D) * 0.5f * w);
                out.weight += w;
            }
        }
    }
    return out;
}

// The step taken literally: every phase a separate pass over all points, the field sampled
// per point, corrections (literalCorrect) and weights stored and then applied, the neighbour
// lists from buildNeighbourLists. The optimised step must agree with it bit for bit.
bool literalStep(const SimSettings& settings, CableSet& set) {
    const int32_t C = set.cableCount;
    const int32_t P = set.pointsPerCable;
    if (C <= 0 || P < 2) return true;
    const size_t N = set.positions.size();
    // Counted once from the velocities at the start of the frame. They change in every substep, so
    // counting again inside the loop could alter the step size midway.
    const int32_t n = substepCount(settings, set);
    // At 24 fps and 4 substeps this is 1/96 s. The frame rate is limited to at least 1, so zero or
    // negative rates cannot divide by zero or run time backwards.
    const float dt = 1.0f / std::max(settings.fps, 1.0f) / static_cast<float>(n);
    float maxRest = 0.0f;
    for (float r : set.restLengths) maxRest = std::max(maxRest, r);
    const bool pins = pinsInUse(set);
    const bool ext = extAccelInUse(set);
    const size_t segs = segmentCount(set);
    // The flags must be set up before their address is taken in the next statement, because assign
    // can reallocate. Flags of the wrong length are replaced only if tearing is on; otherwise they
    // are left alone and ignored.
    if (settings.tearStretch > 0.0f && set.segAlive.size() != segs) set.segAlive.assign(segs, 1);
    const uint8_t* alive = set.segAlive.size() == segs ? set.segAlive.data() : nullptr;
    KP kp = kernelParams(settings, set, n);
    const FieldPhases ph = fieldPhases(static_cast<uint32_t>(settings.seed));
    std::vector<V3> predicted(N), corrections(N);
    std::vector<float> weights(N);
    const uint8_t* pinned = pins ? set.pinned.data() : nullptr;
    for (int32_t s = 0; s < n; ++s) {
        kp.substep = s;
        // Computed from the start of the frame rather than summed up per substep. The two round
        // differently, and the comparison with the real step is exact.
        const float t0 = set.time + static_cast<float>(s) * dt;
        for (size_t i = 0; i < N; ++i)
            predictPoint(kp, ph, static_cast<int32_t>(i), t0, set.positions.data(), set.velocities.data(),
                         predicted.data(), pinned, pins ? set.pinStart.data() : nullptr,
                         pins ? set.pinEnd.data() : nullptr, ext ? set.extAccel.data() : nullptr);
        // Built once per substep from the predicted positions and then used in all iterations,
        // although the points keep moving. The distance test in the correction therefore uses
        // current positions.
        const NeighbourLists lists = buildNeighbourLists(predicted, C, P, maxRest, kp.contactDist, alive);
        for (int32_t it = 0; it < std::max(settings.iterations, 1); ++it) {
            // All corrections are computed from the same positions before any is applied. Merging
            // this loop with the next would let later points see neighbours already moved, so the
            // result would depend on the order of points.
            for (size_t i = 0; i < N; ++i) {
                const PointCorrection pc = literalCorrect(static_cast<int32_t>(i), P, predicted, set.restLengths,
                                                          kp.stiffness, kp.bend, kp.contactDist, lists, alive);
                corrections[i] = pc.delta;
                weights[i] = pc.weight;
            }
            for (size_t i = 0; i < N; ++i)
                applyPoint(kp, static_cast<int32_t>(i), predicted.data(), corrections.data(), weights.data(), pinned);
        }
        // The &= evaluates finishPoint for every point even after one has failed, whereas && would
        // stop there. The set is then left in the same state whatever point failed first.
        bool ok = true;
        for (size_t i = 0; i < N; ++i)
            ok &= finishPoint(kp, ph, static_cast<int32_t>(i), t0 + dt, set.positions.data(), set.velocities.data(),
                              predicted.data());
        // Returns before time and frame are advanced, as a failed step must leave both unchanged.
        if (!ok) return false;
    }
    set.time += static_cast<float>(n) * dt;
    // Advanced before the tear pass: the tearing test expects a tear made in the second step to
    // carry frame 2.
    set.frame += 1;
    if (settings.tearStretch > 0.0f) tearPass(settings, set);
    return true;
}

TEST(StepFrame, AgreesBitForBitWithThePhasesTakenLiterally) {
    struct Case {
        const char* name;
        std::function<void(SimSettings&, CableSet&)> setUp;
    };
    const Case cases[] = {
        {"dense tangle", [](SimSettings& s, CableSet&) { s.radius = 1.0f; }},
        {"pins, ground, gravity, extra acceleration, containment and swirl",
         [](SimSettings& s, CableSet& set) {
             s.radius = 0.8f;
             s.gravity = 300.0f;
             s.ground = true;
             s.groundHeight = -20.0f;
             s.swirl = 0.4f;
             s.containRadius = 30.0f;
             s.fieldCentre = V3{};
             pinEnds(set);
             // The targets differ from the starts, so the pins really glide during the frame and
             // pull their neighbours along.
             for (V3& p : set.pinEnd) p += V3{0.5f, 0.0f, 0.25f};
             set.extAccel.assign(set.positions.size(), V3{0.0f, 40.0f, 0.0f});
         }},
        {"torn segments, no bend, no drag",
         [](SimSettings& s, CableSet& set) {
             s.radius = 1.0f;
             s.bend = 0.0f;
             s.drag = 0.0f;
             set.segAlive.assign(segmentCount(set), 1);
             // Tears segments 3, 20, 37 and so on. A cable has 39 segments and 17 does not divide
             // that, so the gaps fall at different places along the cables.
             for (size_t k = 3; k < set.segAlive.size(); k += 17) set.segAlive[k] = 0;
         }},
        {"held ends pulled apart until spans tear",
         [](SimSettings& s, CableSet& set) {
             s.radius = 1.0f;
             s.tearStretch = 0.05f;
             pinEnds(set);
             for (int c = 0; c < set.cableCount; ++c)
                 set.pinEnd[static_cast<size_t>((c + 1) * set.pointsPerCable - 1)] += V3{8.0f, 0.0f, 0.0f};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSettings s;
        s.iterations = 3;
        // 60 cables of 40 points: long enough chunks that the step's work is cut up and
        // shared between threads, dense enough for many contacts.
        CableSet start = straightCables(60, 40, 1.5f, 14.0f);
        // The set-up runs on the finished cables, since pinEnds copies their positions. The three
        // copies are taken afterwards and start equal.
        c.setUp(s, start);
        // ordered: stepped with its cables in space order, as large sets are.
        CableSet fast = start, literal = start, ordered = start;
        StepScratch scratch;
        // Compared after every frame, so a mismatch is reported in the first frame where it
        // appears, before it spreads through contacts.
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(stepFrame(s, fast));
            ASSERT_TRUE(literalStep(s, literal));
            ASSERT_TRUE(stepFrame(s, ordered, scratch, WorkerPool::instance(), 0));
            ASSERT_EQ(stateHash(fast), stateHash(literal)) << "frame " << f;
            ASSERT_EQ(stateHash(ordered), stateHash(literal)) << "frame " << f;
        }
        EXPECT_EQ(ordered.segAlive, literal.segAlive);
        ASSERT_EQ(fast.tears.size(), literal.tears.size());
        for (size_t k = 0; k < fast.tears.size(); ++k) EXPECT_EQ(fast.tears[k].segment, literal.tears[k].segment);
        EXPECT_EQ(fast.segAlive, literal.segAlive);
        if (s.tearStretch > 0.0f) {
            EXPECT_GT(fast.tears.size(), 0u);
        }
        // Guards against agreement for the wrong reason: three steps that did nothing would match
        // each other too.
        EXPECT_NE(stateHash(fast), stateHash(start));
    }
}

TEST(ClosestSegmentPoints, Cases) {
    struct Case { V3 p1, q1, p2, q2; float distance, s, t; };
    const Case cases[] = {
        {{-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, 2.0f, 0.5f, 0.5f},     // crossing
        {{0, 0, 0}, {4, 0, 0}, {-1, 1, 0}, {3, 1, 0}, 1.0f, 0.0f, 0.25f},     // parallel: s = 0, t from it
        {{0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {3, 1, 0}, 1.0f, 0.25f, 0.0f},      // parallel, t clamped, s again
        {{0, 0, 0}, {4, 0, 0}, {-3, 1, 0}, {-1, 1, 0}, std::sqrt(2.0f), 0.0f, 1.0f},  // parallel, beyond the start
        {{0, 0, 0}, {2, 0, 0}, {5, 0, 0}, {9, 0, 0}, 3.0f, 1.0f, 0.0f},       // collinear apart
        {{1, 1, 1}, {1, 1, 1}, {4, 5, 1}, {4, 5, 1}, 5.0f, 0.0f, 0.0f},       // two points
        {{0, 0, 3}, {0, 0, 3}, {-2, 0, 0}, {2, 0, 0}, 3.0f, 0.0f, 0.5f},      // a point and a segment
        {{-2, 0, 0}, {2, 0, 0}, {1, 0, 3}, {1, 0, 3}, 3.0f, 0.75f, 0.0f},     // a segment and a point
        {{0, 0, 0}, {1, 0, 0}, {2, -1, 1}, {2, 1, 1}, std::sqrt(2.0f), 1.0f, 0.5f},  // clamped end
    };
    for (const Case& c : cases) {
        // Parallel segments have many closest pairs, so s and t are checked too, since contacts
        // share their push by them. In the third case s = 0 gives t = -1 / 2, which is clamped to
        // 0; s is then found again as 1 / 4 = 0.25.
        const SegmentClosest r = closestSegmentPoints(c.p1, c.q1, c.p2, c.q2);
        EXPECT_NEAR(r.distance, c.distance, 1e-5f);
        EXPECT_NEAR(r.s, c.s, 1e-6f);
        EXPECT_NEAR(r.t, c.t, 1e-6f);
    }
}

TEST(ClosestSegmentPoints, BoxesApartOnlyWhenTheDistanceIsAtLeastTheContactDistance) {
    // Pairs placed so that their boxes are close to the contact distance apart, at coordinates
    // up to 1e5 where rounding is coarse: a pair declared apart must never touch.
    const float cd = 1.2f;
    int apart = 0, close = 0;
    for (float offset : {0.0f, 1.0e3f, 1.0e5f}) {
        for (uint32_t n = 0; n < 20000; ++n) {
            // Every pair has its own block of 16 input numbers, of which 12 are used, so pairs
            // share no inputs and a failing n can be reproduced.
            auto h = [&](uint32_t k) { return unit24(mix32(n * 16u + k)) * 2.0f - 1.0f; };
            const V3 base{offset, -offset, 0.5f * offset};
            const V3 a0 = base + V3{h(0), h(1), h(2)} * 3.0f;
            const V3 a1 = a0 + V3{h(3), h(4), h(5)} * 4.0f;
            const V3 b0 = base + V3{h(6), h(7), h(8)} * 5.0f;
            const V3 b1 = b0 + V3{h(9), h(10), h(11)} * 4.0f;
            // The largest coordinate tells the test how coarse rounding is. Near 1e5 neighbouring
            // floats are 1/128 apart, about 0.008, which is not negligible against a contact
            // distance of 1.2.
            const float size = std::max(maxAbs(a0, a1), maxAbs(b0, b1));
            if (boxesApart(vmin(a0, a1), vmax(a0, a1), vmin(b0, b1), vmax(b0, b1), cd, size)) {
                ++apart;
                // The promise goes one way. Declaring a touching pair apart would lose a contact,
                // while failing to separate a distant pair only costs an exact test.
                ASSERT_GE(closestSegmentPoints(a0, a1, b0, b1).distance, cd) << n << " at " << offset;
            } else if (closestSegmentPoints(a0, a1, b0, b1).distance >= cd) {
                ++close;  // boxes near, segments not touching: the exact test decides
            }
        }
    }
    // Both outcomes must be common among the 60000 pairs; otherwise the loop could pass without
    // having tested either branch much.
    EXPECT_GT(apart, 1000);
    EXPECT_GT(close, 1000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN boxes must not count as apart, so that such a pair goes on to the exact test instead of
    // being dropped here.
    EXPECT_FALSE(boxesApart(V3{nan, 0, 0}, V3{nan, 0, 0}, V3{5, 5, 5}, V3{6, 6, 6}, cd, nan));
}

TEST(CorrectPoint, StretchBendAndTornSegments) {
    // A three-point cable stretched to twice its rest length of 1.
    const std::vector<V3> pos = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
    const std::vector<float> rest = {1.0f};
    NeighbourLists none;
    // Two segments need three offsets. All are zero, so both candidate ranges are empty and
    // contacts add nothing to the numbers below.
    none.offsets = {0, 0, 0};
    const PointCorrection end = correctPoint(0, 3, pos, rest, 1.0f, 0.3f, 1.2f, none, nullptr);
    // Pulled towards its neighbour by half the excess; bend never pulls second neighbours in.
    EXPECT_NEAR(end.delta.x, 0.5f, 1e-6f);
    EXPECT_EQ(end.weight, 1.0f);
    const PointCorrection mid = correctPoint(1, 3, pos, rest, 1.0f, 0.3f, 1.2f, none, nullptr);
    // The middle point is pulled by 0.5 each way, which cancels, but both sides still count in the
    // weight.
    EXPECT_NEAR(mid.delta.x, 0.0f, 1e-6f);
    EXPECT_EQ(mid.weight, 2.0f);
    // A torn first segment cuts point 0 loose.
    const uint8_t alive[] = {0, 1};
    const PointCorrection cut = correctPoint(0, 3, pos, rest, 1.0f, 0.3f, 1.2f, none, alive);
    // Point 0 also loses its bend partner, point 2, because that link runs over the torn segment.
    // No constraint is left, hence weight zero.
    EXPECT_EQ(cut.weight, 0.0f);
    // Bend pushes apart second neighbours closer than twice the rest length.
    const std::vector<V3> folded = {{0, 0, 0}, {1, 0, 0}, {0, 0.5f, 0}};
    const PointCorrection b = correctPoint(0, 3, folded, rest, 1.0f, 0.4f, 0.0f, none, nullptr);
    // Points 0 and 1 are at rest length, which adds weight 1 but no movement. Points 0 and 2 are
    // 0.5 apart instead of 2, so bending adds weight 0.1 and pushes point 0 by 1.5 * 0.5 * 0.4 *
    // 0.25 = 0.075 in negative y.
    EXPECT_NEAR(b.weight, 1.0f + 0.25f * 0.4f, 1e-6f);
    EXPECT_NEAR(b.delta.y, -(2.0f - 0.5f) * 0.5f * 0.4f * 0.25f, 1e-6f);
}

TEST(NeighbourLists, MatchTheCandidateRules) {
    // Dense: short cables crammed in a small box, one coiled tightly on itself.
    CableSet set = straightCables(30, 12, 1.0f, 4.0f);
    for (int j = 0; j < 12; ++j)
        set.positions[static_cast<size_t>(j)] = V3{std::cos(0.9f * j), std::sin(0.9f * j), 0.05f * j} * 0.9f;
    std::vector<uint8_t> alive(30 * 11, 1);
    // With 11 segments per cable these are segment 5 of the coiled cable and segment 1 of cable 9.
    alive[5] = 0;
    alive[100] = 0;
    WorkerPool pool(3);
    for (const uint8_t* a : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(alive.data())}) {
        const NeighbourLists lists = buildNeighbourLists(set.positions, 30, 12, 1.0f, 1.2f, a, pool);
        // Exactly the segments with midpoints closer than the search radius 1.5 maxRest +
        // contact distance, less those on the same cable within 2 and torn ones; ascending.
        ASSERT_EQ(lists.offsets.size(), 30u * 11u + 1u);
        EXPECT_EQ(lists.offsets[0], 0u);
        EXPECT_EQ(lists.offsets.back(), lists.list.size());
        // The reference compares all pairs directly, with the radius 1.5 * 1 + 1.2 = 2.7. Matching
        // it rules out both missed neighbours and surplus ones.
        EXPECT_EQ(fixture::unpackCandidates(lists.offsets, lists.list), fixture::bruteForceCandidates(set, 1.5f + 1.2f, a));
    }
    // The coiled cable meets itself: segments 3 apart are candidates, 2 apart never.
    const NeighbourLists lists = buildNeighbourLists(set.positions, 30, 12, 1.0f, 1.2f, nullptr);
    // Binary search needs the ascending order within each range, which the comparison with the
    // reference covers above.
    auto has = [&](uint32_t k, uint32_t o) {
        return std::binary_search(lists.list.begin() + lists.offsets[k], lists.list.begin() + lists.offsets[k + 1], o);
    };
    EXPECT_TRUE(has(0, 3));
    EXPECT_TRUE(has(4, 7));
    EXPECT_FALSE(has(0, 2));
    EXPECT_FALSE(has(4, 4));
}

TEST(NeighbourLists, LargeSetsAgreeAcrossWorkerCounts) {
    CableSet set = straightCables(400, 16, 2.0f, 30.0f);
    WorkerPool none(0), some(5);
    const NeighbourLists a = buildNeighbourLists(set.positions, 400, 16, 2.0f, 1.2f, nullptr, none);
    const NeighbourLists b = buildNeighbourLists(set.positions, 400, 16, 2.0f, 1.2f, nullptr, some);
    // The lists are integers and must match in order as well as content. Corrections are summed in
    // list order, so another order could change the rounding of a step.
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.list, b.list);
    EXPECT_GT(a.list.size(), 0u);
}

TEST(NeighbourLists, NonFiniteSegmentsHaveNoCellAndNoCandidates) {
    CableSet set = straightCables(4, 8, 1.0f, 0.5f);  // all close together
    const float nan = std::numeric_limits<float>::quiet_NaN();
    set.positions[2] = V3{nan, 0.0f, 0.0f};           // segments 1 and 2 of cable 0
    // Point 12 is point 4 of cable 1. It ends segment 7 + 3 = 10 and starts segment 11.
    set.positions[12] = V3{1e35f, 0.0f, 0.0f};        // finite, but no 32-bit cell: segments 10, 11
    const NeighbourLists lists = buildNeighbourLists(set.positions, 4, 8, 1.0f, 1.2f, nullptr);
    for (uint32_t k : {1u, 2u, 10u, 11u}) EXPECT_EQ(lists.offsets[k], lists.offsets[k + 1]) << k;
    // The segments without a cell must not appear in the lists of others either, not just have
    // empty lists themselves.
    for (uint32_t o : lists.list) EXPECT_TRUE(o != 1 && o != 2 && o != 10 && o != 11) << o;
    EXPECT_GT(lists.list.size(), 0u);

    const SegmentGrid grid = buildSegmentGrid(set.positions, 4, 8, 2.2f);
    // Four cables of 7 segments make 28, less the four that have no cell. The table size still
    // follows from all 28.
    EXPECT_EQ(grid.entries.size(), 28u - 4u);
    EXPECT_EQ(grid.mask, 63u);  // 2 x 28 segments -> 64 buckets
    EXPECT_EQ(grid.cellStart.size(), 65u);
}

TEST(SegmentGrid, BucketsHoldTheirSegmentsInOrder) {
    // A table small enough to be sorted in one piece, and one sorted in bins by the pool.
    struct Case { int cables; uint32_t mask; };
    for (const Case c : {Case{50, 1023u}, Case{1000, 32767u}}) {
    SCOPED_TRACE(c.cables);
    const CableSet set = straightCables(c.cables, 10, 3.0f, 40.0f);
    const float cell = 4.2f;
    const SegmentGrid grid = buildSegmentGrid(set.positions, c.cables, 10, cell);
    // 50 cables have 450 segments, and twice that, 900, rounds up to 1024 buckets. For 1000 cables
    // it is 18000, rounded up to 32768. The mask is one less, so a bitwise AND picks the bucket.
    EXPECT_EQ(grid.mask, c.mask);  // 9 segments per cable, twice that many buckets or more
    ASSERT_EQ(grid.entries.size(), 9u * static_cast<uint32_t>(c.cables));
    ASSERT_EQ(grid.cellStart.back(), grid.entries.size());
    for (uint32_t b = 0; b <= grid.mask; ++b) {
        for (uint32_t n = grid.cellStart[b]; n < grid.cellStart[b + 1]; ++n) {
            const uint32_t k = grid.entries[n];
            if (n > grid.cellStart[b]) {
                EXPECT_LT(grid.entries[n - 1], k);
            }
            // Back from segment to first point: segment 25 is segment 7 of cable 2 and starts at
            // point 27.
            const uint32_t p = (k / 9) * 10 + k % 9;
            const V3 m = (set.positions[p] + set.positions[p + 1]) * 0.5f;
            int32_t ix, iy, iz;
            ASSERT_TRUE(segmentCell(m, cell, ix, iy, iz));
            // Different cells can fall into the same bucket, so the check is that each entry
            // hashes to its bucket, not that the entries of a bucket share a cell.
            ASSERT_EQ(cellBucket(ix, iy, iz, grid.mask), b);
        }
    }
    }
    // Negative cells hash in wrapping unsigned arithmetic.
    EXPECT_EQ(cellBucket(-1, -1, -1, 0xFFFFFFFFu), (0xFFFFFFFFu * 73856093u) ^ (0xFFFFFFFFu * 19349663u) ^ (0xFFFFFFFFu * 83492791u));
}

}  // namespace
}  // namespace kestrin
