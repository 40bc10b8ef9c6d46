// ctest: threaded (the thread-sanitizer pass runs this file)
// Tearing of held spans (on hand-made sets and driven by the step) and the contact measures.

#include "sim/tear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/field.h"
#include "sim/phases.h"
#include "sim/step.h"
#include "tangle/layout.h"

namespace kestrin {
namespace {

// Cables laid along x, one after another in y, with the given segment lengths (every cable
// gets the same lengths) and rest length 1. Pins at the listed points of every cable.
CableSet cablesAlongX(int cables, const std::vector<float>& segLengths, const std::vector<int>& pinsAt) {
    // Velocities, pins and positions are filled here, but segAlive and tearCounters stay as a new
    // set has them, so the tests can check that the pass sizes them itself.
    CableSet s;
    const int P = static_cast<int>(segLengths.size()) + 1;
    s.cableCount = cables;
    s.pointsPerCable = P;
    for (int c = 0; c < cables; ++c) {
        float x = 0.0f;
        for (int j = 0; j < P; ++j) {
            // Neighbouring cables lie 10 apart in y. Along x the points are running sums of the
            // lengths: {1.4, 1.5} gives x = 0, 1.4, 2.9.
            s.positions.push_back({x, 10.0f * static_cast<float>(c), 0.0f});
            // There is one length fewer than there are points, so the last point must not read
            // one.
            if (j + 1 < P) x += segLengths[static_cast<size_t>(j)];
        }
        s.restLengths.push_back(1.0f);
    }
    s.velocities.assign(s.positions.size(), V3{});
    s.pinned.assign(s.positions.size(), 0);
    // Pin numbers count from the start of a cable, so point j of cable c is flagged at c * P + j.
    for (int c = 0; c < cables; ++c)
        for (int j : pinsAt) s.pinned[static_cast<size_t>(c * P + j)] = 1;
    // Both pin arrays are copies of the laid positions, so start and end agree for each point.
    // setLengths later moves positions alone and leaves these two as they were.
    s.pinStart = s.positions;
    s.pinEnd = s.positions;
    return s;
}

// Moves the points of cable c to the given segment lengths (pins stay flagged).
void setLengths(CableSet& s, int c, const std::vector<float>& segLengths) {
    // Positions are rebuilt from x = 0 rather than scaled, so repeated calls don't add up. Lengths
    // {2, 2, 2, 2} put the points at 0, 2, 4, 6 and 8, held points included; y and z keep their
    // values.
    float x = 0.0f;
    for (int j = 0; j < s.pointsPerCable; ++j) {
        s.positions[static_cast<size_t>(c * s.pointsPerCable + j)].x = x;
        if (j + 1 < s.pointsPerCable) x += segLengths[static_cast<size_t>(j)];
    }
}

// The step's frame advance, then the pass, as the step runs it.
void pass(const SimSettings& st, CableSet& s) {
    // The frame must advance before the pass, because the event takes its frame number from it:
    // the second call on a new set records frame 2.
    s.frame += 1;
    tearPass(st, s);
}

// With the default spread of 0, tests can use the given stretch as the threshold of all cables. A
// positive spread gives each cable its own.
SimSettings tearing(float stretch, float spread = 0.0f) {
    SimSettings st;
    st.tearStretch = stretch;
    st.tearRandom = spread;
    return st;
}

TEST(TearPass, CutsTheMostStrainedSegmentOnTheSecondOverStretchedPass) {
    struct Case {
        const char* name;
        std::vector<float> lengths;
        int worst;
    };
    // The decision is made on the whole span, the cut on a single segment. In the first case the
    // lengths add up to 7.5 over 5 segments, a mean strain of 0.5 against the threshold of 0.3,
    // while segment 2 alone is strained by 0.7.
    const Case cases[] = {
        {"uneven", {1.4f, 1.5f, 1.7f, 1.5f, 1.4f}, 2},
        {"equal strain: the first wins", {1.5f, 1.5f, 1.5f, 1.5f, 1.5f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableSet s = cablesAlongX(1, c.lengths, {0, 5});
        const SimSettings st = tearing(0.3f);
        pass(st, s);
        EXPECT_TRUE(s.tears.empty());
        ASSERT_EQ(s.segAlive.size(), 5u);
        // A span's counter sits at the index of its first segment: 0 here, and 4 for the second
        // half of a cable pinned in its middle.
        EXPECT_EQ(s.tearCounters[0], 1);
        pass(st, s);
        ASSERT_EQ(s.tears.size(), 1u);
        const TearEvent& ev = s.tears[0];
        EXPECT_EQ(ev.frame, 2);
        EXPECT_EQ(ev.cable, 0);
        EXPECT_EQ(ev.segment, c.worst);
        // The event reports the strain of the span, not of the segment cut: 0.5 in both cases,
        // even where the worst segment has 0.7.
        EXPECT_NEAR(ev.stretch, 0.5f, 1e-5f);
        const V3 mid = (s.positions[c.worst] + s.positions[c.worst + 1]) * 0.5f;
        // Exact equality, with no tolerance: the event must hold the midpoint of the cut segment's
        // two points as they stand after the pass.
        EXPECT_EQ(ev.position, mid);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(s.segAlive[k], k == c.worst ? 0 : 1);
        // Each piece now holds one pin: no span is left to tear.
        for (int f = 0; f < 4; ++f) pass(st, s);
        EXPECT_EQ(s.tears.size(), 1u);
    }
}

TEST(TearPass, OverStretchOnAlternateFramesNeverTears) {
    CableSet s = cablesAlongX(1, {1.0f, 1.0f, 1.0f, 1.0f}, {0, 4});
    const SimSettings st = tearing(0.3f);
    for (int f = 0; f < 10; ++f) {
        // Even frames strain the span by 1.0, far over 0.3, and odd ones bring it back to rest.
        // Five of the ten frames are over the threshold, so a counter that summed them without
        // resetting would cut.
        setLengths(s, 0, f % 2 == 0 ? std::vector<float>{2, 2, 2, 2} : std::vector<float>{1, 1, 1, 1});
        pass(st, s);
        EXPECT_EQ(s.tearCounters[0], f % 2 == 0 ? 1 : 0);
    }
    EXPECT_TRUE(s.tears.empty());
}

TEST(TearPass, CablesWithoutTwoPinsNeverTear) {
    struct Case {
        const char* name;
        std::vector<int> pins;
        bool pinsInUse;
    };
    const Case cases[] = {
        {"start end held", {0}, true},
        {"far end held", {4}, true},
        {"pinned array not in use", {0, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableSet s = cablesAlongX(2, {3, 3, 3, 3}, c.pins);
        // Two cables of 5 points need 10 flags. With 3 left the array doesn't fit the set and
        // counts as no pins at all, although the flag of point 0 is still 1.
        if (!c.pinsInUse) s.pinned.resize(3);
        const SimSettings st = tearing(0.1f);
        for (int f = 0; f < 6; ++f) pass(st, s);
        EXPECT_TRUE(s.tears.empty());
        // The flags are still created, one for each of the 2 x 4 segments and all intact, even
        // though no span qualifies.
        EXPECT_EQ(s.segAlive, std::vector<uint8_t>(8, 1));
    }
}

TEST(TearPass, MiddlePinMakesTwoSpansWithTheirOwnCounters) {
    const SimSettings st = tearing(0.3f);
    const std::vector<float> rest4(4, 1.0f), over4(4, 1.6f);
    auto join = [](std::vector<float> a, const std::vector<float>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    {
        SCOPED_TRACE("first half over-stretched one frame earlier");
        // Pins at 0, 4 and 8 split the 8 segments into spans 0 to 3 and 4 to 7. The shared pin at
        // 4 ends one span and starts the next.
        CableSet s = cablesAlongX(1, join(over4, rest4), {0, 4, 8});
        pass(st, s);
        setLengths(s, 0, join(over4, over4));
        // The first half is now over for the second time and is cut; the second half is over for
        // the first time, so it only counts to 1 and is cut a pass later, at frame 3.
        pass(st, s);
        ASSERT_EQ(s.tears.size(), 1u);
        EXPECT_LT(s.tears[0].segment, 4);
        EXPECT_EQ(s.tearCounters[4], 1);
        pass(st, s);
        ASSERT_EQ(s.tears.size(), 2u);
        EXPECT_GE(s.tears[1].segment, 4);
        EXPECT_EQ(s.tears[1].frame, 3);
    }
    {
        SCOPED_TRACE("both halves over-stretched: two cuts in one pass, start to end");
        // Segment numbers run along the whole cable, so the worst of the second half, its fourth,
        // is reported as 4 + 3 = 7.
        CableSet s = cablesAlongX(1, join({1.6f, 1.9f, 1.6f, 1.6f}, {1.6f, 1.6f, 1.6f, 1.8f}), {0, 4, 8});
        pass(st, s);
        pass(st, s);
        ASSERT_EQ(s.tears.size(), 2u);
        EXPECT_EQ(s.tears[0].segment, 1);
        EXPECT_EQ(s.tears[1].segment, 7);
        EXPECT_EQ(s.tears[0].frame, s.tears[1].frame);
    }
}

TEST(TearPass, ThresholdVariesPerCableByAFixedDraw) {
    // With tearRandom 1 each cable's threshold is (0.5 + u) x tearStretch, u drawn from the
    // cable index with the fixed seed 32421; the user's seed does not enter.
    SimSettings st = tearing(0.3f, 1.0f);
    // This differs from the fixed seed of the draw, so thresholds that took it in would no longer
    // match those worked out below.
    st.seed = 77;
    const int cables = 6;
    CableSet s = cablesAlongX(cables, {1, 1, 1}, {0, 3});
    for (int c = 0; c < cables; ++c) {
        // The draw is repeated here with the pass's own key and seed, so changing either there
        // means changing it here too.
        const float u = hashUnit(0x51ED27u + static_cast<uint32_t>(c), 32421u);
        const float threshold = (0.5f + u) * 0.3f;
        // Even cables end up 0.01 over their own threshold and odd ones 0.01 under. A draw of 0.5
        // gives a threshold of 0.3, so such a cable is strained by 0.31 or 0.29.
        const float stretch = threshold + (c % 2 == 0 ? 0.01f : -0.01f);
        setLengths(s, c, std::vector<float>(3, 1.0f + stretch));
    }
    pass(st, s);
    pass(st, s);
    std::vector<int> torn;
    for (const TearEvent& ev : s.tears) torn.push_back(ev.cable);
    // The order matters in this comparison: events are appended by rising cable index within a
    // pass.
    EXPECT_EQ(torn, (std::vector<int>{0, 2, 4}));
}

TEST(TearPass, ResizesItsBookkeepingAndLeavesBadSetsAlone) {
    const SimSettings st = tearing(0.3f);
    {
        SCOPED_TRACE("segAlive of the wrong length resets the flags and the counters");
        CableSet s = cablesAlongX(1, {2, 2, 2}, {0, 3});
        s.segAlive.assign(4, 0);     // one per point, not per segment
        s.tearCounters.assign(3, 1); // stale history of other segments
        // If the old counters survived, this pass would bring the span from 1 to 2 and cut it at
        // once. After the reset it counts from 0 to 1.
        pass(st, s);
        EXPECT_EQ(s.segAlive, std::vector<uint8_t>(3, 1));
        EXPECT_TRUE(s.tears.empty());
        EXPECT_EQ(s.tearCounters[0], 1);
    }
    {
        SCOPED_TRACE("no tearing: nothing is touched");
        CableSet s = cablesAlongX(1, {2, 2, 2}, {0, 3});
        // A stretch setting of 0 switches tearing off instead of meaning that the least strain
        // tears: these segments are at twice their rest length.
        pass(tearing(0.0f), s);
        pass(tearing(0.0f), s);
        EXPECT_TRUE(s.segAlive.empty());
        EXPECT_TRUE(s.tearCounters.empty());
        EXPECT_TRUE(s.tears.empty());
    }
    {
        SCOPED_TRACE("missing rest lengths, zero rest length");
        CableSet s = cablesAlongX(2, {2, 2, 2}, {0, 3});
        s.restLengths = {0.0f};
        // Three passes are one more than a cut needs, so an empty event list can't be due to a
        // counter that is still waiting.
        for (int f = 0; f < 3; ++f) pass(st, s);
        s.restLengths = {0.0f, -1.0f};
        for (int f = 0; f < 3; ++f) pass(st, s);
        EXPECT_TRUE(s.tears.empty());
    }
}

// A cable of 9 points laid straight along x at 1.5 times its rest length, both ends held.
CableSet stretchedCable() {
    CableSet s = cablesAlongX(1, std::vector<float>(8, 1.5f), {0, 8});
    return s;
}

SimSettings calm() {
    SimSettings st;
    // Without turbulence or a random spread, the pull between the held ends decides the outcome,
    // against one threshold of 0.3.
    st.turbulence = 0.0f;
    st.tearStretch = 0.3f;
    st.tearRandom = 0.0f;
    return st;
}

TEST(TearStep, StretchedCableTearsAfterTheSecondFrameNotTheFirst) {
    const SimSettings st = calm();
    CableSet s = stretchedCable();
    ASSERT_TRUE(stepFrame(st, s));
    EXPECT_TRUE(s.tears.empty());
    ASSERT_TRUE(stepFrame(st, s));
    ASSERT_EQ(s.tears.size(), 1u);
    const TearEvent& ev = s.tears[0];
    EXPECT_EQ(ev.frame, 2);
    // The tolerance is wider than in the pass tests because the step also moves points before the
    // strain is measured.
    EXPECT_NEAR(ev.stretch, 0.5f, 0.02f);
    // A strain on rest length 1 can't fall below -1, so this start value is never above a real
    // one.
    float maxStrain = -1.0f;
    for (int k = 0; k < 8; ++k) maxStrain = std::max(maxStrain, length(s.positions[k + 1] - s.positions[k]) - 1.0f);
    // The strains are measured after stepFrame returns, so this also requires that the points stay
    // put once the pass has chosen its segment.
    EXPECT_FLOAT_EQ(length(s.positions[ev.segment + 1] - s.positions[ev.segment]) - 1.0f, maxStrain);
    EXPECT_EQ(s.segAlive[static_cast<size_t>(ev.segment)], 0);
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(stepFrame(st, s));
    EXPECT_EQ(s.tears.size(), 1u);
}

TEST(TearStep, PulledBundleTearsOnlyWhenBothEndsAreHeld) {
    SimSettings st = calm();
    st.cables = 6;
    st.points = 12;
    st.startMode = 3;
    st.sizeX = 60.0f;
    st.sizeY = st.sizeZ = 30.0f;
    st.radius = 0.3f;
    st.pullSpeed = 240.0f;  // 10 units a frame on a 60 unit bundle
    for (int hold : {1, 2}) {
        SCOPED_TRACE(hold);
        st.holdEnds = hold;
        CableSet s;
        layoutCables(st, s);
        for (int f = 0; f < 8; ++f) {
            // The pins move first, so that the step works with this frame's held positions.
            updatePins(st, s);
            ASSERT_TRUE(stepFrame(st, s));
        }
        if (hold == 2) {
            EXPECT_TRUE(s.tears.empty());
            continue;
        }
        EXPECT_EQ(s.tears.size(), static_cast<size_t>(st.cables));  // one span each, cut once
        std::vector<int> cables;
        for (const TearEvent& ev : s.tears) {
            // Two over-stretched passes in a row are needed, so no cut can come before frame 2.
            EXPECT_GE(ev.frame, 2);
            EXPECT_GT(ev.stretch, st.tearStretch);
            cables.push_back(ev.cable);
        }
        // std::unique compares neighbours only, so the list must be sorted for it to reveal a
        // cable cut twice.
        std::sort(cables.begin(), cables.end());
        EXPECT_EQ(std::unique(cables.begin(), cables.end()), cables.end());
    }
}

// Two crossing cables of 3 unit segments: a along x at z 0, b along y at height h, crossing at
// the middles of their middle segments.
CableSet crossing(float h) {
    CableSet s;
    s.cableCount = 2;
    s.pointsPerCable = 4;
    // The middle segments cross at distance h. The next nearest pairs, a middle with an outer
    // segment, are sqrt(0.5² + h²) apart: 0.986 at h = 0.85, over the limit of 0.9, so exactly one
    // pair counts.
    for (float x : {-1.5f, -0.5f, 0.5f, 1.5f}) s.positions.push_back({x, 0.0f, 0.0f});
    for (float y : {-1.5f, -0.5f, 0.5f, 1.5f}) s.positions.push_back({0.0f, y, h});
    s.restLengths = {1.0f, 1.0f};
    return s;
}

TEST(Measure, CrossingCablesCountAsTouchingBelowNineTenthsOfTheContactDistance) {
    struct Case {
        float fraction;
        int touching;
        float overlap;
    };
    const float radius = 0.5f;  // contact distance 1
    // At 0.85 the overlap is (1 - 0.85) / 1 = 0.15. At 0.95 the cables are within the contact
    // distance but over nine tenths of it, so neither the count nor the overlap registers them.
    for (const Case& c : {Case{0.85f, 1, 0.15f}, Case{0.95f, 0, 0.0f}}) {
        SCOPED_TRACE(c.fraction);
        const CableSet s = crossing(c.fraction * 2.0f * radius);
        const SolveMeasure m = measureContacts(s.positions, 2, 4, s.restLengths, radius, nullptr);
        EXPECT_EQ(m.touching, c.touching);
        EXPECT_NEAR(m.maxOverlap, c.overlap, 1e-5f);
        EXPECT_EQ(m.maxStretch, 0.0f);
        // A torn segment still counts for contacts.
        const std::vector<uint8_t> alive = {1, 0, 1, 1, 1, 1};
        // Flag 1 is the middle segment of the first cable, one of the two that cross.
        EXPECT_EQ(measureContacts(s.positions, 2, 4, s.restLengths, radius, &alive).touching, c.touching);
    }
    const CableSet s = crossing(0.85f);
    EXPECT_EQ(measureContacts(s.positions, 2, 4, s.restLengths, 0.0f, nullptr).touching, 0);
}

TEST(Measure, NearNeighboursOnOneCableNeverTouch) {
    // A flat zigzag of unit segments 0.01 apart: segments 1 or 2 apart are nearly on top of
    // each other but never count; segments 3 apart do.
    for (int points : {4, 5}) {
        SCOPED_TRACE(points);
        std::vector<V3> p;
        for (int j = 0; j < points; ++j) p.push_back({j % 2 == 0 ? 0.0f : 1.0f, 0.0f, 0.01f * static_cast<float>(j)});
        const SolveMeasure m = measureContacts(p, 1, points, {1.0f}, 0.5f, nullptr);
        // Four points make segments 0 to 2, at most 2 apart. The fifth adds segment 3, and the
        // pair 0 and 3 is the one that counts.
        EXPECT_EQ(m.touching, points == 5 ? 1 : 0);
    }
}

TEST(Measure, StretchLooksOnlyAtIntactSegments) {
    // Segments of 1, 2 (stretched by 1) and 0.5 (squeezed by 0.5) on rest 1.
    const std::vector<V3> p = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3.5f, 0, 0}};
    struct Case {
        const char* name;
        std::vector<uint8_t> alive;
        bool given;
        float maxStretch;
    };
    // Stretch is measured by size, whichever its sign: with the long segment torn, the squeezed
    // one gives |0.5 - 1| = 0.5. With no intact segment the result is 0.
    const Case cases[] = {
        {"no flags", {}, false, 1.0f},
        {"stretched segment torn", {1, 0, 1}, true, 0.5f},
        {"flags of the wrong length are ignored", {1, 0}, true, 1.0f},
        {"all torn", {0, 0, 0}, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SolveMeasure m = measureContacts(p, 1, 4, {1.0f}, 0.1f, c.given ? &c.alive : nullptr);
        EXPECT_FLOAT_EQ(m.maxStretch, c.maxStretch);
    }
    // Two cables of 4 points need 8 positions and 2 rest lengths, but 4 and 1 are given; the
    // measure must return zero contacts for such input.
    EXPECT_EQ(measureContacts(p, 2, 4, {1.0f}, 0.1f, nullptr).touching, 0);  // short arrays
}

TEST(Measure, GridSearchAgreesWithEveryPairChecked) {
    // A dense random tangle: the hashed search must find exactly the pairs a full scan finds.
    SimSettings st;
    st.cables = 24;
    st.points = 30;
    st.length = 80.0f;
    st.sizeX = st.sizeY = st.sizeZ = 12.0f;
    st.boxCentre = {0, 0, 6};
    CableSet s;
    layoutCables(st, s);
    const float radius = 0.4f, contact = 0.8f;
    const int P = s.pointsPerCable, spc = P - 1;
    int touching = 0;
    float overlap = 0.0f;
    for (int i = 0; i < s.cableCount * spc; ++i)
        for (int j = i + 1; j < s.cableCount * spc; ++j) {
            // Segments are numbered through all cables, but a cable has one point more than it has
            // segments. With 29 segments and 30 points, segment 30 is segment 1 of cable 1 and
            // starts at point 31.
            const int ci = i / spc, cj = j / spc;
            // Since j is above i, this skips neighbours one or two segments along the same cable,
            // the same exclusion as in the measure.
            if (ci == cj && j - i <= 2) continue;
            const V3* a = &s.positions[static_cast<size_t>(ci * P + i % spc)];
            const V3* b = &s.positions[static_cast<size_t>(cj * P + j % spc)];
            const float d = closestSegmentPoints(a[0], a[1], b[0], b[1]).distance;
            if (d < 0.9f * contact) {
                ++touching;
                // The limit for counting is 0.72, but the overlap is taken against the full 0.8: a
                // pair 0.4 apart overlaps by 0.5.
                overlap = std::max(overlap, (contact - d) / contact);
            }
        }
    // Two empty results would agree as well, so the scene must hold enough contacts for the
    // comparison to mean something.
    ASSERT_GT(touching, 10);
    const SolveMeasure m = measureContacts(s.positions, s.cableCount, P, s.restLengths, radius, &s.segAlive);
    EXPECT_EQ(m.touching, touching);
    EXPECT_FLOAT_EQ(m.maxOverlap, overlap);
    // The layout places points at their rest spacing, so what remains is rounding.
    EXPECT_NEAR(m.maxStretch, 0.0f, 1e-4f);
}

}  // namespace
}  // namespace kestrin
