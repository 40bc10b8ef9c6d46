/*
 * Checks how a bundle of wires and its clips are laid out along a path on a wall, from the seeded
 * random draws up to the one-line summary. Most layout tests take the settings from tidy(), change
 * the field under test and pass them with a straight path to layoutBundle; runStations gives the
 * clip stations for the same settings, so the two can be compared. Each test builds its own
 * settings and paths, so none depends on the order they run in.
 */
#include "run/bundle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "tests/run/fixtures.h"

namespace kestrin {
namespace {

using runfix::straightPath;

// Settings with every mess term and the contact passes off.
RunSettings tidy() {
    // Fields not set here keep their defaults, among them the radius variation, so a test that
    // needs equal wires must also set radiusRandom to 0.
    RunSettings s;
    s.looseness = 0.0f;
    s.messy = 0.0f;
    s.slack = 0.0f;
    s.stray = 0.0f;
    s.relax = 0;
    return s;
}

// Compares bytes instead of values, so even 0.0 against -0.0 counts as a difference. The wire
// counts and point counts are compared first, which keeps the memcmp over the points inside both
// buffers. Clips are not compared; the seed test looks at them separately.
bool sameBits(const RunBundle& a, const RunBundle& b) {
    if (a.wires.size() != b.wires.size() || a.wireColour != b.wireColour) return false;
    for (size_t m = 0; m < a.wires.size(); ++m) {
        if (a.wires[m].size() != b.wires[m].size()) return false;
        if (std::memcmp(a.wires[m].data(), b.wires[m].data(), a.wires[m].size() * sizeof(V3)) != 0) return false;
    }
    return std::memcmp(a.wireRadius.data(), b.wireRadius.data(), a.wireRadius.size() * sizeof(float)) == 0 &&
           std::memcmp(&a.minClearance, &b.minClearance, sizeof(float)) == 0;
}

TEST(RunRandom, LiesInTheUnitRangeAndDependsOnKeyAndSeed) {
    // Starting at the wrong ends lets the first draw replace both bounds. After 20000 keys they
    // must lie within 0.01 of 0 and 1, so a generator stuck in part of the range fails too.
    float lo = 1.0f, hi = 0.0f;
    for (uint32_t k = 0; k < 20000; ++k) {
        const float v = runRandom(5369127u + k, 1);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_LT(lo, 0.01f);
    EXPECT_GT(hi, 0.99f);
    EXPECT_NE(runHash(5369127u, 1), runHash(5369127u, 2));
    EXPECT_NE(runHash(5369127u, 1), runHash(5369128u, 1));
    // Seeds at the ends of the range wrap in unsigned arithmetic (no overflow trap).
    EXPECT_NE(runHash(7u, INT_MAX), runHash(7u, INT_MIN));
    // Equal arguments must give equal hashes: repeatable layouts rest on the hash keeping no state
    // between calls.
    EXPECT_EQ(runHash(7u, -1), runHash(7u, -1));
}

TEST(ValueNoise, SmoothBetweenIntegerValuesWithinRange) {
    for (int32_t stream : {0, 31, -5, INT_MAX}) {
        float prev = valueNoise(stream, -3.0f);
        for (float x = -3.0f; x <= 5.0f; x += 0.01f) {
            const float v = valueNoise(stream, x);
            EXPECT_GE(v, -1.0f);
            EXPECT_LE(v, 1.0f);
            // Neighbouring integer values differ by at most 2, so a straight blend moves up to
            // 0.02 in a step of 0.01. The bound of 0.05 leaves room for an eased curve but catches
            // a jump at an integer.
            EXPECT_LT(std::fabs(v - prev), 0.05f) << x;  // continuous
            prev = v;
        }
        // At an integer it is that integer's own value: 2 runRandom - 1.
        EXPECT_FLOAT_EQ(valueNoise(stream, 2.0f), 2.0f * runRandom(5369127u + 2u, stream) - 1.0f);
    }
}

// Two stations 40 apart, centred on 100 units, leave (100 - 40) / 2 = 30 at each end. The sample
// step is a twelfth of the clip spacing, 3.33 units, so the run has 30 steps and 31 samples.
TEST(LayoutBundle, HundredUnitRunHasClipsAt30And70And31Samples) {
    const RunBundle b = layoutBundle(straightPath(100.0f), tidy());
    ASSERT_EQ(b.clipPositions.size(), 2u);
    EXPECT_NEAR(b.clipPositions[0].x, 30.0f, 1e-4f);
    EXPECT_NEAR(b.clipPositions[1].x, 70.0f, 1e-4f);
    ASSERT_EQ(b.wires.size(), 12u);
    for (const Polyline& w : b.wires) EXPECT_EQ(w.size(), 31u);
    const RunStations st = runStations(100.0f, tidy());
    EXPECT_FLOAT_EQ(st.spacing, 40.0f);
    EXPECT_NEAR(st.step, 40.0f / 12.0f, 1e-5f);
    EXPECT_EQ(st.samples, 31);
    for (size_t i = 0; i < b.clipNormals.size(); ++i) {
        // The straight path runs along +x and its wall faces -y, so distances from the wall are
        // read as -y in these tests.
        EXPECT_NEAR(b.clipNormals[i].y, -1.0f, 1e-6f);
        EXPECT_NEAR(b.clipTangents[i].x, 1.0f, 1e-6f);
    }
}

TEST(LayoutBundle, ShortRunHasOneClipInItsMiddle) {
    const RunBundle b = layoutBundle(straightPath(30.0f), tidy());
    const RunStations st = runStations(30.0f, tidy());
    ASSERT_EQ(st.stations.size(), 1u);
    EXPECT_FLOAT_EQ(st.stations[0], 15.0f);
    // The clip is drawn at the run sample nearest its station.
    ASSERT_EQ(b.clipPositions.size(), 1u);
    // The nearest sample is at most half a sample interval away; the small extra term absorbs
    // float rounding.
    EXPECT_LE(std::fabs(b.clipPositions[0].x - 15.0f), 0.5f * 30.0f / static_cast<float>(st.samples - 1) + 1e-4f);
}

TEST(LayoutBundle, MissingClipsNeverTakeTheEndsAndJitterStaysOnTheRun) {
    RunSettings s = tidy();
    s.clipMissing = 0.9f;
    s.clipSpacing = 10.0f;
    // Uses the default spacing of 40, not the 10 set above: 1000 / 40 = 25 stations, checked at
    // the end.
    const RunStations all = runStations(1000.0f, tidy());
    for (int32_t seed = 1; seed < 20; ++seed) {
        s.seed = seed;
        const RunStations st = runStations(1000.0f, s);
        ASSERT_GE(st.stations.size(), 2u);
        // At a spacing of 10 there are 100 stations, from 5 to 995. Whatever the seed, the first
        // and last must survive so that both ends of the run stay held.
        EXPECT_FLOAT_EQ(st.stations.front(), 5.0f);
        EXPECT_FLOAT_EQ(st.stations.back(), 995.0f);
        EXPECT_LT(st.stations.size(), 60u);  // about nine in ten inner clips fall off
    }
    s = tidy();
    s.clipJitter = 1.0f;
    for (int32_t seed = 1; seed < 20; ++seed) {
        s.seed = seed;
        const RunStations st = runStations(100.0f, s);
        ASSERT_EQ(st.stations.size(), 2u);
        // Full jitter may move the stations off 30 and 70, but they must stay in order and within
        // the run's length.
        EXPECT_TRUE(std::is_sorted(st.stations.begin(), st.stations.end()));
        for (const float x : st.stations) EXPECT_TRUE(x >= 0.0f && x <= 100.0f);
    }
    EXPECT_EQ(all.stations.size(), 25u);
}

TEST(LayoutBundle, SingleWireSitsOnTheAxis) {
    RunSettings s = tidy();
    s.wires = 1;
    s.standoff = 2.0f;
    const float r = s.wireRadius;
    for (const bool flat : {false, true}) {
        s.flat = flat;
        const RunBundle b = layoutBundle(straightPath(100.0f), s);
        ASSERT_EQ(b.wires.size(), 1u);
        // A flat run rests its wire on the wall, one radius out, while a round bundle keeps its
        // axis 2.6 radii out even for a single wire. With r = 0.35 and a standoff of 2 that is
        // 2.35 against 2.91.
        const float want = flat ? r + 2.0f : 2.6f * r + 2.0f;
        for (const V3 p : b.wires[0]) EXPECT_NEAR(-p.y, want, 1e-5f) << flat;
    }
}

TEST(LayoutBundle, WireCountColoursAndRadii) {
    RunSettings s = tidy();
    s.wires = 600;
    s.radiusRandom = 0.0f;
    RunBundle b = layoutBundle(straightPath(50.0f), s);
    // The wire count is clamped to 1..512, so 600 gives 512 and 0 gives 1.
    EXPECT_EQ(b.wires.size(), 512u);
    for (const float r : b.wireRadius) EXPECT_EQ(r, s.wireRadius);
    for (const int32_t c : b.wireColour) EXPECT_TRUE(c >= 0 && c < 3);
    s.wires = 0;
    EXPECT_EQ(layoutBundle(straightPath(50.0f), s).wires.size(), 1u);
    // One colour or fewer, negative counts included, must still give the valid index 0.
    for (const int32_t colours : {1, 0, -4}) {
        s.wires = 40;
        s.colors = colours;
        b = layoutBundle(straightPath(50.0f), s);
        for (const int32_t c : b.wireColour) EXPECT_EQ(c, 0);
    }
    s.colors = 3;
    s.radiusRandom = 1.0f;
    b = layoutBundle(straightPath(50.0f), s);
    // Full variation scales a radius by 0.5 to 1.5, so no wire shrinks to nothing.
    for (const float r : b.wireRadius) EXPECT_TRUE(r >= 0.5f * s.wireRadius && r <= 1.5f * s.wireRadius);
}

TEST(LayoutBundle, SameInputsAreBitIdenticalAndTheSeedMovesOnlyTheDraws) {
    RunSettings s;  // all mess on, contact passes included
    s.tail = 20.0f;
    s.stray = 0.3f;
    s.slackRandom = 0.5f;
    const RunPath path = straightPath(200.0f, 5);
    const RunBundle a = layoutBundle(path, s);
    EXPECT_TRUE(sameBits(a, layoutBundle(path, s)));
    s.seed = 2;
    const RunBundle c = layoutBundle(path, s);
    EXPECT_FALSE(sameBits(a, c));
    EXPECT_NE(a.wireRadius, c.wireRadius);
    ASSERT_EQ(a.clipPositions.size(), c.clipPositions.size());
    // Exact equality is meant: with jitter and missing clips left at their defaults, a new seed
    // changes the wires but not the clips.
    for (size_t i = 0; i < a.clipPositions.size(); ++i) EXPECT_TRUE(a.clipPositions[i] == c.clipPositions[i]);
}

TEST(LayoutBundle, NormalAlongTheTangentFallsBackToUp) {
    // The normal is parallel to the path, so no part of it points sideways and the layout has to
    // choose another direction.
    const RunPath path = straightPath(100.0f, 2, {1, 0, 0});
    RunSettings s = tidy();
    s.wires = 1;
    const RunBundle b = layoutBundle(path, s);
    ASSERT_FALSE(b.clipNormals.empty());
    EXPECT_TRUE(b.clipNormals[0] == (V3{0, 0, 1}));
    EXPECT_NEAR(b.wires[0][3].z, 2.6f * s.wireRadius, 1e-5f);
}

TEST(LayoutBundle, TidyRoundBundleNeverCutsTheWall) {
    RunSettings s = tidy();
    s.radiusRandom = 0.0f;
    // With or without the contact passes, which push wires towards the wall and hold them off it.
    for (const int32_t relax : {0, 40}) {
        s.relax = relax;
        // 512 is the largest count the layout accepts, and 1 and 2 are the smallest bundles.
        for (const int32_t w : {1, 2, 7, 12, 40, 512}) {
            if (relax > 0 && w > 40) continue;  // the passes on 512 wires take seconds
            s.wires = w;
            for (const float twist : {0.0f, 0.5f, 3.0f}) {
                s.twist = twist;
                const RunBundle b = layoutBundle(straightPath(120.0f, 3), s);
                EXPECT_GE(b.minClearance, 0.0f) << w << " " << twist << " " << relax;
                // A cleared bundle carries a clearance of 1e30, which would pass the check above;
                // this bound shows that a distance was really measured.
                EXPECT_LT(b.minClearance, 1e29f);
            }
        }
    }
}

TEST(LayoutBundle, UnusablePathsGiveAClearedBundle) {
    // The four bad inputs are an empty path, a single point, fewer normals than points, and two
    // coincident points that give no length or direction.
    RunPath mismatched = straightPath(100.0f);
    mismatched.normals.pop_back();
    RunPath zero;
    zero.points = {{1, 1, 1}, {1, 1, 1}};
    zero.normals = {{0, 0, 1}, {0, 0, 1}};
    for (const RunPath& p : {RunPath{}, straightPath(100.0f, 1), mismatched, zero}) {
        const RunBundle b = layoutBundle(p, RunSettings{});
        EXPECT_TRUE(b.wires.empty());
        EXPECT_TRUE(b.clipPositions.empty());
        EXPECT_EQ(b.bundleRadius, 0.0f);
        EXPECT_EQ(b.minClearance, 1e30f);
    }
}

TEST(RunSummary, CountsWiresLengthAndClipStations) {
    RunSettings s = tidy();
    s.clipKind = 2;  // no clips drawn, stations still counted
    s.clipSpacing = 10.0f;
    const RunPath path = straightPath(100.4f, 4);
    // The length is printed in whole units, so 100.4 reads as 100, and a spacing of 10 fits ten
    // stations into it.
    EXPECT_EQ(runSummary(layoutBundle(path, s), path), "12 wires along 100 units, 10 clips.");
}

}  // namespace
}  // namespace kestrin
