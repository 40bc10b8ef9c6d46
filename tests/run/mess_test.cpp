// ctest: threaded
#include "run/mess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/pool.h"
#include "tests/run/fixtures.h"

namespace kestrin {
namespace {

using runfix::straightPath;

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

TEST(MessTerms, SagFollowsGravityInTheWallPlane) {
    RunSettings st;
    st.slack = 2.0f;
    st.slackRandom = 0.0f;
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

TEST(MessTerms, SagSpreadPerSpanStaysBetweenNoneAndDouble) {
    RunSettings st;
    st.slack = 1.0f;
    st.slackRandom = 1.0f;
    float lo = 10.0f, hi = -10.0f;
    for (int32_t j = 0; j < 400; ++j) {
        MessSample s = midSpan({1, 0, 0}, {0, -1, 0});
        s.j = j;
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

TEST(MessTerms, StraysHangBelowTheirPlace) {
    RunSettings st;
    st.slack = 1.0f;
    st.stray = 1.0f;
    st.strayDrop = 3.0f;
    int hanging = 0;
    for (int32_t m = 0; m < 64; ++m) {
        const MessTerms t = messTerms(st, midSpan({1, 0, 0}, {0, -1, 0}), m, 1.0f);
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

TEST(LooseEnds, StepsPerEndAndEqualCounts) {
    for (const auto& [tail, steps] : {std::pair{5.0f, 2}, std::pair{50.0f, 15}}) {
        RunSettings st;
        st.tail = tail;
        st.relax = 0;
        const RunBundle b = layoutBundle(straightPath(100.0f), st);
        const RunStations rs = runStations(100.0f, st);
        for (const Polyline& w : b.wires) {
            ASSERT_EQ(w.size(), static_cast<size_t>(rs.samples + steps)) << tail;
            // The end runs on past the run, up to its drawn length.
            const float reach = polylineLength(Polyline(w.begin() + rs.samples - 1, w.end()));
            EXPECT_GE(reach, 0.4f * tail - 1e-3f);
            EXPECT_LE(reach, tail + 1e-3f);
            EXPECT_GT(w.back().x, 100.0f);
        }
    }
}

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
    const int32_t P = 11;
    for (const float z : {1.0f, 1.4f}) {
        Polyline w;
        for (int32_t q = 0; q < P; ++q) w.push_back({static_cast<float>(q), 0.0f, z});
        b.wires.push_back(w);
        b.wireRadius.push_back(0.35f);
    }
    std::vector<V3> Q(P), N(P, V3{0, 0, 1});
    for (int32_t q = 0; q < P; ++q) Q[q] = {static_cast<float>(q), 0, 0};
    const RunBundle before = b;
    relaxContacts(b, Q, N, P, 1, WorkerPool::instance());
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
    for (const V3 normal : {V3{0, -1, 0}, V3{0, 0, 1}}) {
        const RunBundle b = layoutBundle(straightPath(100.0f, 4, normal), st);
        const int32_t S = runStations(100.0f, st).samples;
        for (size_t m = 0; m < b.wires.size(); ++m)
            for (int32_t q = 0; q < S; ++q)
                ASSERT_GE(dot(b.wires[m][q], normal) - b.wireRadius[m], -1e-4f) << m << " " << q;
        EXPECT_GE(b.minClearance, -1e-4f);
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
    EXPECT_GT(before, 0.0f);
    EXPECT_LT(after, 0.5f * before);
}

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

}  // namespace
}  // namespace kestrin
