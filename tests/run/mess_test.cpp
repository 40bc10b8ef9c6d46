// ctest: threaded
#include "run/mess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/correct.h"
#include "sim/neighbours.h"
#include "sim/pool.h"
#include "tests/run/fixtures.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

using runfix::straightPath;

// Everything but the two directions and lambda is pinned, so two results differ only through the
// settings, the wire index or a field the test overwrites afterwards. The third frame axis is the
// cross product of T and N, so pass unit vectors that are square to each other or the frame is
// skewed.
MessSample midSpan(V3 T, V3 N, float lambda = 1.0f) {
    MessSample s;
    s.x = 20.0f;
    s.G = 1.0f;
    s.lambda = lambda;
    s.j = 1;
    s.frame = {{0, 0, 0}, T, N, cross(T, N)};
    s.u = 40.0f;
    s.R = 2.0f;
    s.sigma = 1.0f;
    return s;
}

// With G at 1 the expected openings fit 1 + looseness * min(lambda, 1): at looseness 0.6, lambda 3
// gives 1 + 0.6 = 1.6 and lambda 0.5 gives 1 + 0.3 = 1.3. With G at 0 the opening must be exactly
// 1 and both the offset and the angle exactly zero, even though looseness is still 0.6.
TEST(MessTerms, OpeningGrowsWithLoosenessAndShortSpansOpenLess) {
    RunSettings st;
    st.looseness = 0.0f;
    EXPECT_EQ(messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}), 0, 1.0f).H, 1.0f);
    st.looseness = 0.6f;
    EXPECT_FLOAT_EQ(messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}, 3.0f), 0, 1.0f).H, 1.6f);
    EXPECT_FLOAT_EQ(messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}, 0.5f), 0, 1.0f).H, 1.3f);
    MessSample atClip = midSpan({1, 0, 0}, {0, -1, 0});
    atClip.G = 0.0f;
    const MessTerms t = messTerms(st, atClip, 3, 1.0f);
    EXPECT_EQ(t.H, 1.0f);
    EXPECT_TRUE(t.V == V3{});
    EXPECT_EQ(t.dTheta, 0.0f);
}

// Setting slackRandom to 0 takes the per-span draw out, so the sag is slack times lambda: 2 * 1 =
// 2 in the table and 2 * 2.5 = 5 in the last check.
TEST(MessTerms, SagFollowsGravityInTheWallPlane) {
    RunSettings st;
    st.slack = 2.0f;
    st.slackRandom = 0.0f;
    // The expected vectors are gravity without the parts the wire cannot follow. Along a vertical
    // run gravity points down the wire itself, and on a floor it presses into the surface, so both
    // give zero. Under a ceiling the normal points down, gravity pulls away from the surface, and
    // the full sag of 2 stays.
    struct Case {
        const char* name;
        V3 T, N, want;
    } cases[] = {
        {"level run on a wall", {1, 0, 0}, {0, -1, 0}, {0, 0, -2}},
        {"vertical run", {0, 0, 1}, {0, -1, 0}, {0, 0, 0}},
        {"level run on a floor", {1, 0, 0}, {0, 0, 1}, {0, 0, 0}},
        {"level run under a ceiling", {1, 0, 0}, {0, 0, -1}, {0, 0, -2}},
    };
    for (const Case& k : cases) {
        const V3 v = messTerms(st, midSpan(k.T, k.N), 0, 1.0f).V;
        EXPECT_NEAR(v.x, k.want.x, 1e-6f) << k.name;
        EXPECT_NEAR(v.y, k.want.y, 1e-6f) << k.name;
        EXPECT_NEAR(v.z, k.want.z, 1e-6f) << k.name;
    }
    // Longer spans sag proportionally more.
    EXPECT_NEAR(messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}, 2.5f), 0, 1.0f).V.z, -5.0f, 1e-5f);
}

// With slack 1 and slackRandom 1 a span may sag between 0 and twice the slack. The loose bounds
// check that range; the tight ones check that the draws really fill it. Draws spread evenly over
// [0, 2] would put about 400 * 0.05 / 2 = 10 spans within 0.05 of each end, so 400 spans are
// plenty.
TEST(MessTerms, SagSpreadPerSpanStaysBetweenNoneAndDouble) {
    RunSettings st;
    st.slack = 1.0f;
    st.slackRandom = 1.0f;
    // Both start outside the possible range, so the first span replaces them.
    float lo = 10.0f, hi = -10.0f;
    for (int32_t j = 0; j < 400; ++j) {
        MessSample s = midSpan({1, 0, 0}, {0, -1, 0});
        s.j = j;
        // Down is -z, so the sign is flipped to make a sag positive. The second call changes the
        // wire index and the last argument but keeps j, which ties the draw to the span: wires of
        // one span must sink together.
        const float sag = -messTerms(st, s, 0, 1.0f).V.z;
        // The same for every wire of the span.
        EXPECT_EQ(sag, -messTerms(st, s, 9, 0.3f).V.z);
        lo = std::min(lo, sag);
        hi = std::max(hi, sag);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 2.0f);
    EXPECT_LT(lo, 0.05f);
    EXPECT_GT(hi, 1.95f);
}

// The bounds -1.5 and -4.5 are half and one and a half times the strayDrop of 3. The drop must be
// straight down, with x and y exactly zero, because this run is level on an upright wall.
TEST(MessTerms, StraysHangBelowTheirPlace) {
    RunSettings st;
    st.slack = 1.0f;
    st.stray = 1.0f;
    st.strayDrop = 3.0f;
    int hanging = 0;
    for (int32_t m = 0; m < 64; ++m) {
        const MessTerms t = messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}), m, 1.0f);
        // A wire that was not drawn as a stray has no drop and would fail the bounds below. The
        // count taken after this skip keeps the test from passing when no wire hangs at all.
        if (t.D == V3{}) continue;
        ++hanging;
        EXPECT_EQ(t.D.x, 0.0f);
        EXPECT_EQ(t.D.y, 0.0f);
        EXPECT_LE(t.D.z, -1.5f + 1e-5f);
        EXPECT_GE(t.D.z, -4.5f - 1e-5f);
    }
    EXPECT_GE(hanging, 60);  // every wire whose draw is below 1
    st.stray = 0.0f;
    EXPECT_TRUE(messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}), 0, 1.0f).D == V3{});
    st.stray = 1.0f;
    EXPECT_TRUE(messTerms(st, midSpan({0, 0, 1}, {0, -1, 0}), 0, 1.0f).D == V3{});  // vertical run
}

// Wires end at different drawn lengths, yet all get the same number of extra points, because the
// contact passes address the points as wire * count + index. A tail of 5 adds 2 points and one of
// 50 adds 15. Relaxation is off, since it would move the points and change the measured lengths.
TEST(LooseEnds, StepsPerEndAndEqualCounts) {
    for (const auto& [tail, steps] : {std::pair{5.0f, 2}, std::pair{50.0f, 15}}) {
        RunSettings st;
        st.tail = tail;
        st.relax = 0;
        const RunBundle b = layoutBundle(straightPath(100.0f), st);
        const RunStations rs = runStations(100.0f, st);
        for (const Polyline& w : b.wires) {
            // The slice starts at the last run sample, not at the first extra point, so the step
            // that leaves the run counts towards the reach. For a tail of 5 the reach must lie
            // between 0.4 * 5 = 2 and 5.
            ASSERT_EQ(w.size(), static_cast<size_t>(rs.samples + steps)) << tail;
            // The end runs on past the run, up to its drawn length.
            const float reach = polylineLength(Polyline(w.begin() + rs.samples - 1, w.end()));
            EXPECT_GE(reach, 0.4f * tail - 1e-3f);
            EXPECT_LE(reach, tail + 1e-3f);
            EXPECT_GT(w.back().x, 100.0f);
        }
    }
}

// A huge tail on a very thin wire would ask for an enormous number of points. The extra points
// stop at 6000 per wire, which bounds memory and the cost of the later passes.
TEST(LooseEnds, ALongTailOnThinWiresStaysBounded) {
    RunSettings st;
    st.wires = 2;
    st.wireRadius = 0.001f;
    st.clipSpacing = 0.1f;
    st.tail = 100000.0f;
    st.relax = 0;
    const RunBundle b = layoutBundle(straightPath(1.0f), st);
    const RunStations rs = runStations(1.0f, st);
    for (const Polyline& w : b.wires) EXPECT_EQ(w.size(), static_cast<size_t>(rs.samples + 6000));
}

// A lone wire has nothing to touch, so the passes must hand back the layout unchanged. The
// comparison is exact: a wire that drifted by a rounding error would fail.
TEST(RelaxContacts, OneWireIsLeftAsLaidOut) {
    RunSettings st;
    st.wires = 1;
    RunSettings off = st;
    off.relax = 0;
    const RunBundle a = layoutBundle(straightPath(100.0f), st);
    const RunBundle b = layoutBundle(straightPath(100.0f), off);
    EXPECT_EQ(a.minClearance, b.minClearance);
    EXPECT_TRUE(a.wires[0] == b.wires[0]);
}

TEST(RelaxContacts, OnePassPushesOverlappingWiresApartAndBackTowardsTheLayout) {
    // Two straight wires 0.4 apart, radius 0.35: they overlap by 0.314 of the contact distance.
    RunBundle b;
    // The wires have 11 points each, and the same number is passed below as the run sample count,
    // so all points count as run points and none as loose ends.
    const int32_t P = 11;
    for (const float z : {1.0f, 1.4f}) {
        Polyline w;
        for (int32_t q = 0; q < P; ++q) w.push_back({static_cast<float>(q), 0.0f, z});
        b.wires.push_back(w);
        b.wireRadius.push_back(0.35f);
    }
    // The wall is the plane z = 0 facing up. The lower wire sits far enough above it that this
    // single pass never brings the wall into play.
    std::vector<V3> Q(P), N(P, V3{0, 0, 1});
    for (int32_t q = 0; q < P; ++q) Q[q] = {static_cast<float>(q), 0, 0};
    const RunBundle before = b;
    relaxContacts(b, Q, N, P, 1, WorkerPool::instance());
    // The first and last points are left out, as they have a chain neighbour on one side only.
    for (int32_t q = 1; q + 1 < P; ++q) {
        const float lower = b.wires[0][q].z, upper = b.wires[1][q].z;
        EXPECT_LT(lower, 1.0f) << q;
        EXPECT_GT(upper, 1.4f) << q;
        EXPECT_NEAR(1.0f - lower, upper - 1.4f, 1e-5f) << q;  // symmetric
        // At most half the overlap each, less the weight of the chain neighbours and 8 % back.
        const float halfOverlap = (2.0f * 0.35f * 1.02f - 0.4f) * 0.5f;
        EXPECT_LT(1.0f - lower, halfOverlap * 0.92f + 1e-5f) << q;
        EXPECT_EQ(b.wires[0][q].x, before.wires[0][q].x);
    }
    // Clearance is measured from the wire's surface, hence height less radius; the middle point of
    // the lower wire stands for the closest one.
    EXPECT_NEAR(b.minClearance, b.wires[0][5].z - 0.35f, 1e-4f);
}

TEST(RelaxContacts, NoRunPointEndsInsideTheWall) {
    // A dense, messy bundle pressed against a wall y = 0 (normal -y) and a floor: the wall
    // holds every run point off; loose ends are free.
    RunSettings st;
    st.wires = 16;
    st.wireRadius = 0.3f;
    st.radiusRandom = 0.6f;
    st.messy = 1.0f;
    st.looseness = 2.5f;
    st.slack = 4.0f;
    st.twist = 1.5f;
    st.tail = 30.0f;
    st.stray = 0.5f;
    st.relax = 40;
    // Both walls pass through the origin, so the dot product of a point with the normal is already
    // its distance from the wall. The second normal turns the same path into a run on a floor.
    for (const V3 normal : {V3{0, -1, 0}, V3{0, 0, 1}}) {
        const RunBundle b = layoutBundle(straightPath(100.0f, 4, normal), st);
        // Points from this index on belong to the loose ends, which may pass through the wall and
        // must stay out of the check.
        const int32_t S = runStations(100.0f, st).samples;
        for (size_t m = 0; m < b.wires.size(); ++m)
            for (int32_t q = 0; q < S; ++q)
                ASSERT_GE(dot(b.wires[m][q], normal) - b.wireRadius[m], -1e-4f) << m << " " << q;
        EXPECT_GE(b.minClearance, -1e-4f);
        // The plain passes further down start their minimum at 1e30. A value below 1e29 shows that
        // a real point was measured.
        EXPECT_LT(b.minClearance, 1e29f);
    }
}

TEST(RelaxContacts, SeparatesADenseBundle) {
    RunSettings st;
    st.wires = 24;
    st.messy = 1.0f;
    st.looseness = 0.0f;
    st.relax = 0;
    const RunPath path = straightPath(80.0f, 2);
    // Compares points of equal index in each pair of wires, so all wires need the same point
    // count. Plain radius sums are used, without the 2 % margin of the contact distance, and the
    // result stays 0 when nothing overlaps.
    auto worstOverlap = [](const RunBundle& b) {
        float worst = 0.0f;
        const size_t S = b.wires[0].size();
        for (size_t q = 0; q < S; ++q)
            for (size_t m = 0; m < b.wires.size(); ++m)
                for (size_t n = m + 1; n < b.wires.size(); ++n)
                    worst = std::max(worst, b.wireRadius[m] + b.wireRadius[n] - length(b.wires[m][q] - b.wires[n][q]));
        return worst;
    };
    const float before = worstOverlap(layoutBundle(path, st));
    st.relax = 40;
    const float after = worstOverlap(layoutBundle(path, st));
    // The layout has to overlap to begin with, or the halving below would say nothing.
    EXPECT_GT(before, 0.0f);
    EXPECT_LT(after, 0.5f * before);
}

// Floating-point sums depend on their order, so work split between threads must not change the
// order in which a point's corrections are added. Comparing bytes catches even a difference in the
// last bit.
TEST(RelaxContacts, SameBundleOnAnyNumberOfThreads) {
    RunSettings st;
    st.wires = 24;
    st.messy = 1.0f;
    st.tail = 30.0f;
    const RunPath path = straightPath(150.0f, 3);
    WorkerPool none(0), some(3);
    const RunBundle a = layoutBundle(path, st, none);
    const RunBundle b = layoutBundle(path, st, some);
    ASSERT_EQ(a.wires.size(), b.wires.size());
    for (size_t m = 0; m < a.wires.size(); ++m)
        ASSERT_EQ(std::memcmp(a.wires[m].data(), b.wires[m].data(), a.wires[m].size() * sizeof(V3)), 0) << m;
    EXPECT_EQ(a.minClearance, b.minClearance);
}

// The contact passes as the plain rule gives them: the solver's whole lists, rebuilt every
// fourth pass, and correctPoint for every point from the same positions.
void plainContactPasses(RunBundle& b, const std::vector<V3>& Q, const std::vector<V3>& N, int32_t S, int32_t passes) {
    // Needs at least one wire, and the same point count in each, because the count is read from
    // the first wire and used for all.
    const int32_t W = static_cast<int32_t>(b.wires.size());
    const int32_t P = static_cast<int32_t>(b.wires[0].size());
    // All wires go into one array, with point q of wire m at m * P + q. The untouched copy X0 is
    // the layout that each pass pulls back towards.
    std::vector<V3> X;
    for (const Polyline& w : b.wires) X.insert(X.end(), w.begin(), w.end());
    const std::vector<V3> X0 = X;
    // The longest step and the contact distance are taken once, from the layout and the thickest
    // wire, and stay fixed for all passes. With a largest radius of 0.35 the contact distance is
    // 0.714.
    float e = 0.0f;
    for (int32_t m = 0; m < W; ++m)
        for (int32_t q = 0; q + 1 < P; ++q) e = std::max(e, length(X[m * P + q + 1] - X[m * P + q]));
    const float Dc = 2.0f * *std::max_element(b.wireRadius.begin(), b.wireRadius.end()) * 1.02f;
    const std::vector<float> rest(W, 1.0f);
    NeighbourLists lists;
    for (int32_t a = 0; a < passes; ++a) {
        // The lists are declared outside the loop because passes 1 to 3 go on using those built in
        // pass 0, although the points have moved since; pass 4 builds new ones.
        if (a % 4 == 0) lists = buildNeighbourLists(X, W, P, e, Dc, nullptr);
        // Results go to a second array so that each point sees the positions from before the pass.
        // Writing in place would make the outcome depend on the order of the points.
        std::vector<V3> next(X.size());
        for (size_t i = 0; i < X.size(); ++i) {
            const PointCorrection c = correctPoint(static_cast<int32_t>(i), P, X, rest, 0.0f, 0.0f, Dc, lists, nullptr);
            V3 x = X[i];
            // A total weight above 1 turns the sum into an average. A smaller one is not divided
            // out, so a faint contact with weight 0.2 is not blown up fivefold.
            if (c.weight > 0.0f) x += c.delta / std::max(c.weight, 1.0f);
            const int32_t m = static_cast<int32_t>(i) / P, q = static_cast<int32_t>(i) % P;
            // Run points return 8 % of the way to the layout, loose ends 1 %. The wall comes after
            // this pull, since the pull could drag a point back into it: a gap of -0.2 moves the
            // point 0.2 out along the normal.
            x += (X0[i] - x) * (q < S ? 0.08f : 0.01f);
            if (q < S) {
                const float gap = dot(x - Q[q], N[q]) - b.wireRadius[m];
                if (gap < 0.0f) x -= gap * N[q];
            }
            next[i] = x;
        }
        X = next;
    }
    // Only run points count, taken at their final positions. Without any, the start value 1e30
    // remains.
    b.minClearance = 1e30f;
    for (int32_t m = 0; m < W; ++m) {
        std::copy(X.begin() + m * P, X.begin() + (m + 1) * P, b.wires[m].begin());
        for (int32_t q = 0; q < S; ++q)
            b.minClearance = std::min(b.minClearance, dot(X[m * P + q] - Q[q], N[q]) - b.wireRadius[m]);
    }
}

// The run samples of a path: S points evenly along it, with its normals blended between
// points and made square to the run.
void runSamples(const RunPath& path, int32_t S, std::vector<V3>& Q, std::vector<V3>& N) {
    // L holds the distance along the path at each point. For the corner path below it is 0, 60,
    // 120, so a sample at 90 lies in the second segment with f = (90 - 60) / 60 = 0.5, at (60, 30,
    // 150). S must be at least 2, and the path must not begin with a repeated point, or a division
    // by zero follows.
    std::vector<float> L(path.points.size(), 0.0f);
    for (size_t i = 1; i < L.size(); ++i) L[i] = L[i - 1] + length(path.points[i] - path.points[i - 1]);
    Q.assign(S, V3{});
    N.assign(S, V3{});
    size_t seg = 0;
    // The samples only move forward, so seg is kept from one to the next. Its bound stops at the
    // last segment even if rounding puts the final sample slightly past the end.
    for (int32_t k = 0; k < S; ++k) {
        const float x = L.back() * static_cast<float>(k) / static_cast<float>(S - 1);
        while (x > L[seg + 1] && seg + 2 < L.size()) ++seg;
        const float f = (x - L[seg]) / (L[seg + 1] - L[seg]);
        Q[k] = path.points[seg] + (path.points[seg + 1] - path.points[seg]) * f;
        N[k] = normalise(path.normals[seg] * (1.0f - f) + path.normals[seg + 1] * f);
    }
}

// Both versions start from one layout and must agree to the last bit. The fast passes may
// therefore skip work only where it would have added nothing, and must add the rest in the same
// order.
TEST(RelaxContacts, SameBundleAsThePassesOverTheWholeLists) {
    // Round an inside corner the outer wires take one long step; a bundle laid into the wall
    // is pushed out far in the first pass, farther than the lists' margin.
    RunPath corner;
    corner.points = {{0, 0, 150}, {60, 0, 150}, {60, 60, 150}};
    corner.normals = {{0, 1, 0}, {-0.7071f, 0.7071f, 0}, {-1, 0, 0}};
    struct Case {
        const char* name;
        RunPath path;
        int32_t wires;
        bool flat;
        float messy, looseness, slack, stray, tail, standoff;
        int32_t passes;
    };
    // The pass counts end at different places in the four-pass rhythm: 13 and 9 stop right after a
    // rebuild, while 40, 24 and 8 use up the last lists fully. The standoff of -3 is what lays the
    // last bundle into the wall.
    const Case cases[] = {
        {"messy, loose ends", straightPath(150.0f, 3), 40, false, 1.0f, 1.0f, 1.5f, 0.0f, 20.0f, 0.0f, 40},
        {"round a corner", corner, 48, false, 0.6f, 1.0f, 1.5f, 0.0f, 0.0f, 0.0f, 24},
        {"tidy and dense", straightPath(60.0f), 32, false, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 13},
        {"flat with strays", straightPath(120.0f, 2, {0, 0, 1}), 12, true, 1.0f, 2.0f, 4.0f, 0.5f, 30.0f, 0.0f, 9},
        {"laid into the wall", straightPath(80.0f), 24, false, 1.0f, 1.0f, 1.5f, 0.3f, 10.0f, -3.0f, 8},
    };
    for (const Case& c : cases) {
        RunSettings st;
        st.wires = c.wires;
        st.flat = c.flat;
        st.messy = c.messy;
        st.looseness = c.looseness;
        st.slack = c.slack;
        st.stray = c.stray;
        st.tail = c.tail;
        st.standoff = c.standoff;
        st.radiusRandom = 0.6f;
        // The layout must come without passes of its own, as both versions apply them to copies of
        // it.
        st.relax = 0;
        const RunBundle laid = layoutBundle(c.path, st);
        float len = 0.0f;
        for (size_t i = 1; i < c.path.points.size(); ++i) len += length(c.path.points[i] - c.path.points[i - 1]);
        const int32_t S = runStations(len, st).samples;
        std::vector<V3> Q, N;
        runSamples(c.path, S, Q, N);
        RunBundle plain = laid, fast = laid;
        plainContactPasses(plain, Q, N, S, c.passes);
        WorkerPool pool(3);
        relaxContacts(fast, Q, N, S, c.passes, pool);
        for (size_t m = 0; m < plain.wires.size(); ++m)
            ASSERT_EQ(std::memcmp(plain.wires[m].data(), fast.wires[m].data(), plain.wires[m].size() * sizeof(V3)), 0)
                << c.name << ", wire " << m;
        EXPECT_EQ(plain.minClearance, fast.minClearance) << c.name;
        // Two versions that both did nothing would also agree, so the first wire must differ from
        // the layout.
        EXPECT_NE(std::memcmp(plain.wires[0].data(), laid.wires[0].data(), laid.wires[0].size() * sizeof(V3)), 0)
            << c.name << ": the passes moved nothing";
    }
}

TEST(NearNeighbourLists, KeepTheListedPairsWhoseBoxesLieWithinReach) {
    // Crumpled cables with a few long steps and one far too long for cells of its own (tested
    // against every segment), searched where they lie (near) and where they lay a little
    // earlier (listed).
    CableSet set = fixture::crumpledWalks(60, 24, 1.0f, 12.0f, {3.0f, -7.0f, 40.0f});
    const int32_t W = set.cableCount, P = set.pointsPerCable;
    // Moving one point makes the two steps beside it about 11 long. Shifting cable 3 from point 12
    // onwards makes a single step of about 194 and leaves its other steps as they were.
    for (int32_t c = 0; c < W; c += 7) set.positions[c * P + 5] += V3{9.0f, -6.0f, 4.0f};
    for (int32_t q = 12; q < P; ++q) set.positions[3 * P + q] += V3{-150.0f, 120.0f, 30.0f};
    std::vector<V3> listed = set.positions;
    for (size_t i = 0; i < listed.size(); ++i)
        listed[i] += V3{0.3f * std::sin(0.7f * static_cast<float>(i)), 0.2f * std::cos(1.3f * static_cast<float>(i)), 0.0f};
    float e = 0.0f;
    for (int32_t c = 0; c < W; ++c)
        for (int32_t q = 0; q + 1 < P; ++q) e = std::max(e, length(listed[c * P + q + 1] - listed[c * P + q]));
    const float Dc = 0.8f;
    const NeighbourLists whole = buildNeighbourLists(listed, W, P, e, Dc, nullptr);
    // A cable has one segment fewer than points, so the point index runs ahead of the segment
    // index by one per cable passed, which is k / spc. With 24 points, segment 23 is the first of
    // cable 1 and starts at point 23 + 1 = 24.
    const int32_t spc = P - 1;
    auto box = [&](uint32_t k, V3& lo, V3& hi) {
        const V3 a = set.positions[k + k / spc], b = set.positions[k + k / spc + 1];
        lo = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
        hi = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    };
    for (const float reach : {0.8f, 2.4f}) {
        for (const int workers : {0, 3}) {
            WorkerPool pool(workers);
            // The candidate pairs come from the earlier positions and the distance test from the
            // current ones, so the expected result is the whole list filtered by the current
            // boxes.
            const NeighbourLists near = nearNeighbourLists(listed, set.positions, W, P, e, Dc, reach, pool);
            ASSERT_EQ(near.offsets.size(), whole.offsets.size());
            size_t kept = 0, dropped = 0;
            for (uint32_t k = 0; k + 1 < whole.offsets.size(); ++k) {
                const std::vector<uint32_t> got(near.list.begin() + near.offsets[k], near.list.begin() + near.offsets[k + 1]);
                ASSERT_TRUE(std::is_sorted(got.begin(), got.end())) << k;
                std::vector<uint32_t> want;
                for (uint32_t n = whole.offsets[k]; n < whole.offsets[k + 1]; ++n) {
                    const uint32_t o = whole.list[n];
                    V3 alo, ahi, blo, bhi;
                    box(k, alo, ahi);
                    box(o, blo, bhi);
                    // The gap is the largest separation over the three axes, negative when the
                    // boxes overlap on all of them. Boxes 0.5 apart in x and 1.1 in y have a gap
                    // of 1.1: dropped at reach 0.8, kept at 2.4.
                    const float gap = std::max({blo.x - ahi.x, alo.x - bhi.x, blo.y - ahi.y, alo.y - bhi.y,
                                                blo.z - ahi.z, alo.z - bhi.z});
                    if (std::fabs(gap - reach) < 1e-3f) {  // on the edge: either way
                        if (std::binary_search(got.begin(), got.end(), o)) want.push_back(o);
                    } else if (gap < reach) {
                        want.push_back(o);
                    }
                }
                ASSERT_EQ(got, want) << "segment " << k << ", reach " << reach << ", workers " << workers;
                kept += got.size();
                dropped += whole.offsets[k + 1] - whole.offsets[k] - got.size();
            }
            EXPECT_GT(kept, 0u);
            // More pairs must go than stay, or a search that hardly filters would pass.
            EXPECT_GT(dropped, kept) << "reach " << reach;
        }
    }
}

}  // namespace
}  // namespace kestrin
