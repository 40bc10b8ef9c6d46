/*
 * Checks the meshes that sweepTube, sweepTubeAt and sweepLoop build round a centre line: ring
 * sizes, index ranges, winding, mapping, caps, rope shapes and closed seams. Vertices lie ring
 * after ring, k to a ring, with cap centres behind them, so several checks find a ring or side by
 * dividing an index by k. ringSize recovers k from an uncapped mesh, which is why a test that
 * needs k for a capped tube sweeps an open one first. sweepTube and sweepLoop append to the mesh
 * they are given, and some tests rely on that to see indices moved on.
 */
#include "core/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/core/seam_check.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

const Polyline kStraight{{0, 0, 0}, {100, 0, 0}};

// Vertices per ring of an uncapped tube: verts = k n, faces = 2 k (n - 1).
int32_t ringSize(const CableMesh& m) {
    // k n - k (n - 1) leaves k: 16 vertices and 16 faces give 16 - 8 = 8. The mesh must hold one
    // uncapped tube. Caps add 2 vertices and 2 k faces, and the result would then be 2 whatever k
    // is.
    return static_cast<int32_t>(m.verts.size() - m.faces.size() / 2);
}

// The per-face lists must match the face count before the loop indexes them together. A failed
// ASSERT here returns from this helper alone, so the calling test carries on after it.
void expectValidIndices(const CableMesh& m) {
    ASSERT_EQ(m.faceMatIDs.size(), m.faces.size());
    ASSERT_EQ(m.faceSmoothing.size(), m.faces.size());
    ASSERT_EQ(m.uvFaces.size(), m.faces.size());
    ASSERT_FALSE(m.uvVerts.empty());
    const auto nv = static_cast<int32_t>(m.verts.size());
    const auto nu = static_cast<int32_t>(m.uvVerts.size());
    for (size_t i = 0; i < m.faces.size(); ++i) {
        for (int32_t v : {m.faces[i].a, m.faces[i].b, m.faces[i].c}) ASSERT_TRUE(v >= 0 && v < nv) << i;
        for (int32_t v : {m.uvFaces[i].a, m.uvFaces[i].b, m.uvFaces[i].c}) ASSERT_TRUE(v >= 0 && v < nu) << i;
    }
}

// The cross product follows the winding a, b, c and is not normalised: its length is twice the
// face's area. Callers use just its sign against some direction, so the length does not matter.
V3 faceNormal(const CableMesh& m, size_t i) {
    const Tri f = m.faces[i];
    const V3 a = m.verts[static_cast<size_t>(f.a)];
    return cross(m.verts[static_cast<size_t>(f.b)] - a, m.verts[static_cast<size_t>(f.c)] - a);
}

V3 centroid(const CableMesh& m, size_t i) {
    const Tri f = m.faces[i];
    return (m.verts[static_cast<size_t>(f.a)] + m.verts[static_cast<size_t>(f.b)] +
            m.verts[static_cast<size_t>(f.c)]) / 3.0f;
}

TEST(SweepTube, RingCountPerProfile) {
    struct Case {
        int32_t profile, sides, strands, k;
    };
    // The sides asked for are a lower limit that each profile may raise. Round needs at least 3.
    // The twisted rope takes 6 per strand, so 4 strands give 24 unless 30 sides are asked for.
    // Steel wire rope starts at 36 and braided rope at 32. The unknown profile 17 keeps its 5
    // sides, as a round tube would.
    const Case cases[] = {
        {Round, 8, 3, 8},          {Round, 1, 3, 3},          {Round, 2, 3, 3},
        {TwistedRope, 8, 3, 18},   {TwistedRope, 8, 4, 24},   {TwistedRope, 30, 4, 30},
        {FlatStrap, 6, 3, 6},      {Chain, 8, 3, 8},          {SteelWireRope, 8, 3, 36},
        {SteelWireRope, 40, 3, 40}, {BraidedRope, 8, 3, 32},  {BraidedRope, 48, 3, 48},
        {17, 5, 3, 5},
    };
    for (const Case& c : cases) {
        CableSettings s;
        s.ropeStrands = c.strands;
        CableMesh m;
        sweepTube(kStraight, 1.0f, c.sides, s, c.profile, 0, false, m);
        EXPECT_EQ(ringSize(m), c.k) << "profile " << c.profile << " sides " << c.sides;
        expectValidIndices(m);
    }
}

TEST(SweepTube, StraightEightSidedTube) {
    CableSettings s;  // genUV on, uvLength 100
    CableMesh m;
    sweepTube(kStraight, 2.0f, 8, s, Round, 3, false, m);
    // Two rings of 8 make 16 vertices, and one stretch of 8 quads makes 16 triangles. Mapping has
    // 9 columns per ring, one more than the vertices, hence 18.
    ASSERT_EQ(m.verts.size(), 16u);
    ASSERT_EQ(m.faces.size(), 16u);
    ASSERT_EQ(m.uvVerts.size(), 18u);
    expectValidIndices(m);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(m.faceMatIDs[i], 3);
        EXPECT_EQ(m.faceSmoothing[i], 1u);
        const V3 v = m.verts[i];
        EXPECT_NEAR(std::hypot(v.y, v.z), 2.0f, 1e-5f);
        // The first ring, vertices 0 to 7, stands at the start of the path and the second at its
        // end.
        EXPECT_FLOAT_EQ(v.x, i < 8 ? 0.0f : 100.0f);
    }
    for (size_t l = 0; l <= 8; ++l) {
        EXPECT_FLOAT_EQ(m.uvVerts[l].x, static_cast<float>(l) / 8.0f);
        EXPECT_FLOAT_EQ(m.uvVerts[l].y, 0.0f);
        // The second mapping row starts at 9. Its y is arc length over uvLength: 100 / 100 = 1.
        EXPECT_FLOAT_EQ(m.uvVerts[9 + l].y, 1.0f);
        EXPECT_FLOAT_EQ(m.uvVerts[9 + l].z, 0.0f);
    }
    // The last quad wraps to vertex column 0 but uses the seam's mapping column 8.
    EXPECT_EQ(m.faces[14].b, 0);
    EXPECT_EQ(m.uvFaces[14].b, 8);
}

TEST(SweepTube, CapsAddCentresAndFacetedFans) {
    CableSettings s;
    for (bool uv : {true, false}) {
        s.genUV = uv;
        CableMesh open;
        CableMesh capped;
        sweepTube(kStraight, 1.0f, 8, s, Round, 2, false, open);
        sweepTube(kStraight, 1.0f, 8, s, Round, 2, true, capped);
        ASSERT_EQ(capped.verts.size(), open.verts.size() + 2);
        ASSERT_EQ(capped.faces.size(), open.faces.size() + 16);
        // With mapping, each cap centre gets a mapping vertex of its own. Without it, one shared
        // vertex serves the whole mesh, capped or not.
        EXPECT_EQ(capped.uvVerts.size(), uv ? open.uvVerts.size() + 2 : 1u);
        expectValidIndices(capped);
        // The centres follow the 2 * 8 ring vertices, start before end, so they are 16 and 17.
        EXPECT_EQ(capped.verts[16], kStraight.front());
        EXPECT_EQ(capped.verts[17], kStraight.back());
        for (size_t i = open.faces.size(); i < capped.faces.size(); ++i) {
            EXPECT_EQ(capped.faceSmoothing[i], 0u);
            EXPECT_EQ(capped.faceMatIDs[i], 2);
            // Cap faces come after all side faces: 8 for the start, then 8 for the end.
            const bool start = i < open.faces.size() + 8;
            EXPECT_EQ(capped.faces[i].a, start ? 16 : 17);
            // Cap faces look away from the tube: back at the start, forward at the end.
            EXPECT_LT(faceNormal(capped, i).x * (start ? 1.0f : -1.0f), 0.0f) << i;
            if (uv) {
                EXPECT_EQ(capped.uvVerts[static_cast<size_t>(capped.uvFaces[i].a)], (V3{0.5f, 0.5f, 0}));
            }
        }
    }
}

TEST(SweepTube, EverySideFaceLooksAwayFromTheAxis) {
    const V3 dir = normalise(V3{3, -2, 1});
    // The path is straight but slanted to all three axes, so a winding that is right just for
    // level or upright tubes would show. The middle point adds a ring between the ends.
    const Polyline path{{5, 5, 5}, V3{5, 5, 5} + dir * 40.0f, V3{5, 5, 5} + dir * 80.0f};
    CableSettings s;
    s.layLength = 9.0f;
    for (int32_t profile : {Round, TwistedRope, FlatStrap, Chain, SteelWireRope, BraidedRope}) {
        CableMesh open;
        // ringSize works without caps alone, so k and the number of side faces come from this open
        // sweep before the capped one is checked.
        sweepTube(path, 1.5f, 8, s, profile, 0, false, open);
        const auto k = static_cast<size_t>(ringSize(open));
        const size_t sideFaces = open.faces.size();
        CableMesh m;
        sweepTube(path, 1.5f, 8, s, profile, 0, true, m);
        ASSERT_EQ(m.faces.size(), sideFaces + 2 * k);
        for (size_t i = 0; i < sideFaces; ++i) {
            const V3 c = centroid(m, i);
            // Projects the face's centre onto the path's line. dir must have unit length, or the
            // dot product would not be a distance along it. Measured from this point, outward is
            // right even in the grooves of a rope.
            const V3 onAxis = path[0] + dir * dot(c - path[0], dir);
            ASSERT_GT(dot(faceNormal(m, i), c - onAxis), 0.0f) << "profile " << profile << " face " << i;
        }
        for (size_t i = sideFaces; i < m.faces.size(); ++i) {
            const bool start = i < sideFaces + k;
            ASSERT_GT(dot(faceNormal(m, i), dir) * (start ? -1.0f : 1.0f), 0.0f) << "profile " << profile;
        }
    }
}

TEST(SweepTube, FlatStrapLiesFlatAndIsFaceted) {
    CableSettings s;
    CableMesh m;
    // With radius 2 the strap is 2 * 2 = 4 wide and 0.5 * 2 = 1 thick. The path runs along x, so
    // width shows in y and thickness in z.
    sweepTube(kStraight, 2.0f, 16, s, FlatStrap, 0, false, m);
    float minY = 1e9f, maxY = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (const V3& v : m.verts) {
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
        minZ = std::min(minZ, v.z);
        maxZ = std::max(maxZ, v.z);
    }
    EXPECT_NEAR(maxY - minY, 4.0f, 1e-5f) << "2r wide, horizontally";
    EXPECT_NEAR(maxZ - minZ, 1.0f, 1e-5f) << "0.5r thick, vertically";
    // Smoothing group 0 shares no smoothing with its neighbours, which keeps the strap's edges
    // hard.
    for (uint32_t sm : m.faceSmoothing) EXPECT_EQ(sm, 0u);
}

// The rope's radius at side l and arc length t, straight from the profile formulas.
double ropeFactor(int32_t profile, int32_t strands, double lambda, int32_t k, int32_t l, double t) {
    const double th = kTwoPi * l / k;
    // Taking the turn along the rope off the side's angle makes the pattern a helix that comes
    // round once per lay length lambda.
    const double phi = th - kTwoPi * t / lambda;
    switch (profile) {
        // Gives one crest per strand round the ring. For 3 strands phi = 0 gives 1.0, and phi = pi
        // / 3 makes the cosine 0 and the factor 0.78, the bottom of a groove.
        case TwistedRope: return 0.78 + 0.22 * std::sqrt(std::fabs(std::cos(0.5 * strands * phi)));
        case SteelWireRope:
            // Here |cos(3 phi)| gives six strands whatever the strand setting. The smaller term
            // adds finer ridges with a shorter repeat of 0.35 lambda, and the two together reach
            // at most 0.8 + 0.16 + 0.04 = 1.
            return 0.8 + 0.16 * std::sqrt(std::fabs(std::cos(3 * phi))) +
                   0.04 * std::fabs(std::cos(kTwoPi * t / (0.35 * lambda) + 18 * th));
        case BraidedRope:
            // Two helices of opposite hand cross each other. Taking the larger keeps whichever
            // strand is on top, so the factor stays between 0.9 and 1.
            return 0.9 + 0.1 * std::max(std::fabs(std::cos(8 * (kTwoPi * t / lambda + th))),
                                        std::fabs(std::cos(8 * phi)));
        default: return 1.0;
    }
}

TEST(SweepTube, RopeRingsFollowTheirProfiles) {
    struct Case {
        int32_t profile, strands;
        float lay;
    };
    const Case cases[] = {{TwistedRope, 3, 13.0f}, {TwistedRope, 5, 0.0f}, {SteelWireRope, 3, 7.0f},
                          {SteelWireRope, 3, 0.0f}, {BraidedRope, 3, 11.0f}};
    // Level along x from x = 1000: N = +z, B = -y, so side l sits at angle θ from +z towards -y.
    const Polyline path{{1000, 0, 0}, {1030, 0, 0}, {1060, 0, 0}};
    for (const Case& c : cases) {
        CableSettings s;
        s.ropeStrands = c.strands;
        s.layLength = c.lay;
        CableMesh m;
        sweepTube(path, 2.0f, 8, s, c.profile, 0, false, m);
        const int32_t k = ringSize(m);
        // A lay length of 0 stands for no visible twist. With 1e6 in its place, the 60 units of
        // this path turn the pattern by about 0.0004 radians, and nothing is divided by zero.
        const double lambda = c.lay > 1e-6f ? c.lay : 1e6;
        for (size_t i = 0; i < m.verts.size(); ++i) {
            const V3 v = m.verts[i];
            const auto l = static_cast<int32_t>(i % static_cast<size_t>(k));
            const double th = kTwoPi * l / k;
            // Arc length is read back from the vertex as x - 1000, not from the path's points,
            // because fine ropes get extra rings between them. The 2.0 is the swept radius.
            const double rho = 2.0 * ropeFactor(c.profile, c.strands, lambda, k, l, v.x - 1000.0);
            ASSERT_NEAR(v.z, rho * std::cos(th), 2e-4) << c.profile << " vertex " << i;
            ASSERT_NEAR(-v.y, rho * std::sin(th), 2e-4) << c.profile << " vertex " << i;
        }
    }
}

TEST(SweepTube, FineRopesAreDensified) {
    struct Case {
        int32_t profile;
        float lay;
        size_t rings;
    };
    // step = max(length / 20000, lay / 8): 100 units at lay 8 is 100 pieces.
    const Case cases[] = {{SteelWireRope, 8.0f, 101}, {BraidedRope, 8.0f, 101}, {BraidedRope, 0.0f, 2},
                          {TwistedRope, 8.0f, 2},     {SteelWireRope, 2000.0f, 2}};
    for (const Case& c : cases) {
        CableSettings s;
        s.layLength = c.lay;
        CableMesh m;
        sweepTube(kStraight, 1.0f, 8, s, c.profile, 0, false, m);
        EXPECT_EQ(m.verts.size() / static_cast<size_t>(ringSize(m)), c.rings) << c.profile << " " << c.lay;
    }
    // A very long rope is held at 20000 pieces whatever its lay length.
    CableSettings s;
    s.layLength = 0.01f;
    CableMesh m;
    sweepTube({{0, 0, 0}, {1e5f, 0, 0}}, 1.0f, 8, s, SteelWireRope, 0, false, m);
    // The step is max(100000 / 20000, 0.01 / 8) = 5, which gives 20000 pieces and one ring more.
    // Steel wire rope has 36 vertices per ring at 8 sides.
    EXPECT_EQ(m.verts.size() / 36, 20001u);
}

TEST(SweepTube, AppendsAndSkipsDegenerateInput) {
    CableSettings s;
    CableMesh m;
    // A single point, a zero radius and a negative radius each add nothing, not even the shared
    // mapping vertex or a cap centre.
    sweepTube({{0, 0, 0}}, 1.0f, 8, s, Round, 0, true, m);
    sweepTube(kStraight, 0.0f, 8, s, Round, 0, true, m);
    sweepTube(kStraight, -1.0f, 8, s, Round, 0, true, m);
    EXPECT_TRUE(m.verts.empty());
    EXPECT_TRUE(m.faces.empty());
    EXPECT_TRUE(m.uvVerts.empty());

    sweepTube(kStraight, 1.0f, 4, s, Round, 0, true, m);
    // This must be a copy, since the next sweep grows m and the comparison needs the first tube as
    // it was.
    const CableMesh first = m;
    sweepTube(kStraight, 1.0f, 4, s, Round, 1, true, m);
    ASSERT_EQ(m.verts.size(), 2 * first.verts.size());
    ASSERT_EQ(m.faces.size(), 2 * first.faces.size());
    expectValidIndices(m);
    // Vertex and mapping indices move on by separate amounts, the length of each list. The first
    // tube has 2 * 4 + 2 = 10 vertices, so a face corner at 3 becomes 13 in the second.
    const auto dv = static_cast<int32_t>(first.verts.size());
    const auto du = static_cast<int32_t>(first.uvVerts.size());
    for (size_t i = 0; i < first.faces.size(); ++i) {
        const size_t j = first.faces.size() + i;
        EXPECT_EQ(m.faces[j].a, first.faces[i].a + dv);
        EXPECT_EQ(m.uvFaces[j].c, first.uvFaces[i].c + du);
        EXPECT_EQ(m.faceMatIDs[j], 1);
    }
}

// Swept at a given place into lists sized beforehand (and full of rubbish), a tube is what
// sweepTube appends there, entry for entry, and tubeCounts says how much that is.
TEST(SweepTube, SweptAtAPlaceIsWhatAppendingMakes) {
    const Polyline path{{0, 0, 0}, {30, 5, 0}, {60, -5, 20}, {61, -5, 20}, {90, 0, 10}};
    // A tube swept first makes the starting place non-zero in every list, so an index that leaves
    // out its offset shows.
    const Polyline before{{0, 0, 0}, {0, 0, 40}};
    for (int32_t profile : {Round, TwistedRope, FlatStrap, SteelWireRope, BraidedRope})
        for (bool uv : {true, false})
            for (bool caps : {true, false}) {
                SCOPED_TRACE(testing::Message() << "profile " << profile << " uv " << uv << " caps " << caps);
                CableSettings s;
                s.genUV = uv;
                s.layLength = 6.0f;
                CableMesh appended;
                sweepTube(before, 1.0f, 5, s, Round, 0, true, appended);
                // Taken between the two sweeps, these sizes are where the second tube begins.
                const TubeCounts at{appended.verts.size(), appended.uvVerts.size(), appended.faces.size()};
                sweepTube(path, 2.0f, 7, s, profile, 3, caps, appended);
                // With mapping off, the first tube has already brought the one shared mapping
                // vertex, so the count of mapping vertices for this tube must be 0.
                const TubeCounts n = tubeCounts(path, 2.0f, 7, s, profile, caps);
                ASSERT_EQ(at.verts + n.verts, appended.verts.size());
                ASSERT_EQ(at.uvVerts + n.uvVerts, appended.uvVerts.size());
                ASSERT_EQ(at.faces + n.faces, appended.faces.size());

                CableMesh placed;
                sweepTube(before, 1.0f, 5, s, Round, 0, true, placed);
                // The fill values are ones the sweep should not leave behind, so an entry it
                // misses changes the hash. The two calls before and after this block must use the
                // same arguments as the appended mesh.
                placed.verts.resize(appended.verts.size(), V3{9, 9, 9});
                placed.uvVerts.resize(appended.uvVerts.size(), V3{9, 9, 9});
                placed.faces.resize(appended.faces.size(), Tri{-1, -1, -1});
                placed.uvFaces.resize(appended.faces.size(), Tri{-1, -1, -1});
                placed.faceMatIDs.resize(appended.faces.size(), -1);
                placed.faceSmoothing.resize(appended.faces.size(), 99u);
                sweepTubeAt(path, 2.0f, 7, s, profile, 3, caps, at, placed);
                EXPECT_EQ(fixture::meshHash(placed), fixture::meshHash(appended));
            }
    const CableSettings s;
    // The counts must be zero for the same inputs that sweepTube skips, or a caller would set room
    // aside that is never filled.
    EXPECT_EQ(tubeCounts({{1, 2, 3}}, 1.0f, 6, s, Round, true).faces, 0u);
    EXPECT_EQ(tubeCounts(path, 0.0f, 6, s, Round, true).verts, 0u);
}

TEST(SweepTube, WithoutMappingEveryIndexIsZero) {
    CableSettings s;
    s.genUV = false;
    CableMesh m;
    sweepTube(kStraight, 1.0f, 6, s, Round, 0, false, m);
    ASSERT_EQ(m.uvVerts.size(), 1u);
    EXPECT_EQ(m.uvVerts[0], V3{});
    for (const Tri& t : m.uvFaces) EXPECT_TRUE(t.a == 0 && t.b == 0 && t.c == 0);
    // A target that already has mapping gets no extra vertex.
    sweepTube(kStraight, 1.0f, 6, s, Round, 0, false, m);
    EXPECT_EQ(m.uvVerts.size(), 1u);
}

// Closed centre lines of count + 1 points (the last repeats the first).
Polyline loopOf(V3 (*at)(double), int count = 40) {
    Polyline p;
    for (int i = 0; i < count; ++i) p.push_back(at(kTwoPi * i / count));
    p.push_back(p.front());
    return p;
}
V3 flatCircle(double t) { return {static_cast<float>(10 * std::cos(t)), static_cast<float>(10 * std::sin(t)), 0}; }
V3 uprightCircle(double t) {  // starts going straight up: the frame starts from x
    return {static_cast<float>(10 * std::cos(t)), 0, static_cast<float>(10 * std::sin(t))};
}
V3 saddle(double t) {  // not in a plane
    return {static_cast<float>(10 * std::cos(t)), static_cast<float>(10 * std::sin(t)),
            static_cast<float>(6 * std::sin(2 * t))};
}
V3 trefoil(double t) {  // a knot: the frames come round turned by a good fraction of a turn
    return {static_cast<float>(4 * (std::sin(t) + 2 * std::sin(2 * t))),
            static_cast<float>(4 * (std::cos(t) - 2 * std::cos(2 * t))), static_cast<float>(-4 * std::sin(3 * t))};
}
V3 squarish(double t) {  // right-angle corners at the seam and elsewhere
    // The root is taken of the absolute value and the sign put back, since the root of a negative
    // number is NaN. At 45 degrees both x and y come to 8.41 where a circle has 7.07, which pushes
    // the curve out toward a square.
    const double c = std::cos(t), s = std::sin(t);
    return {static_cast<float>(10 * std::copysign(std::sqrt(std::fabs(c)), c)),
            static_cast<float>(10 * std::copysign(std::sqrt(std::fabs(s)), s)), static_cast<float>(2 * s)};
}

struct LoopCase {
    const char* name;
    V3 (*at)(double);
    int32_t profile;
};
// The rope entries ask for more than the round ones: the strand pattern must also meet itself
// where the loop closes.
const LoopCase kLoops[] = {
    {"flat circle", flatCircle, Round},     {"upright circle", uprightCircle, Round},
    {"saddle", saddle, Round},              {"squarish", squarish, Round},
    {"trefoil", trefoil, Round},
    {"saddle rope", saddle, TwistedRope},   {"saddle steel rope", saddle, SteelWireRope},
};

TEST(SweepLoop, ClosingRingIsTheFirstAndTheSeamShadesAsOne) {
    for (const LoopCase& c : kLoops) {
        SCOPED_TRACE(c.name);
        const Polyline path = loopOf(c.at);
        CableSettings s;
        s.layLength = 7.0f;
        CableMesh open;
        sweepTube(path, 1.0f, 8, s, c.profile, 3, false, open);
        CableMesh m;
        sweepLoop(path, 1.0f, 8, s, c.profile, 3, m);
        expectValidIndices(m);
        // Same counts and mapping as the open sweep of the same path.
        ASSERT_EQ(m.verts.size(), open.verts.size());
        ASSERT_EQ(m.faces.size(), open.faces.size());
        ASSERT_EQ(m.uvVerts.size(), open.uvVerts.size());
        EXPECT_EQ(m.uvVerts.back().y, open.uvVerts.back().y);
        const size_t k = static_cast<size_t>(ringSize(m));
        const size_t rings = m.verts.size() / k;
        // The closing ring has vertices of its own, at exactly the positions of the first.
        // Equality with no tolerance means there is no gap, however small.
        for (size_t l = 0; l < k; ++l) ASSERT_EQ(m.verts[(rings - 1) * k + l], m.verts[l]) << "side " << l;

        const SeamReport seam = checkSeams(m);
        // Since the two end rings share no vertices, each leaves k open edges: 2 * 8 = 16 for a
        // round tube.
        EXPECT_EQ(seam.openEdges, 2 * k);
        EXPECT_EQ(seam.withoutTwin, 0u) << seam.first;
        EXPECT_EQ(seam.normalsApart, 0u) << seam.first;
        // The seam ring stands square to the loop: the shading normals there point away from
        // the centre line about as well as anywhere else on a round tube.
        if (c.profile != Round) continue;
        const std::vector<V3> normals = faceCornerNormals(m);
        float seamWorst = 1.0f, elsewhereWorst = 1.0f;
        for (size_t f = 0; f < m.faces.size(); ++f) {
            const int32_t v[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
            for (size_t corner = 0; corner < 3; ++corner) {
                const size_t ring = static_cast<size_t>(v[corner]) / k;
                const V3 out = normalise(m.verts[static_cast<size_t>(v[corner])] - path[ring]);
                // There are three normals per face, in corner order. The dot product of two unit
                // vectors is 1 when the normal points straight out.
                const float agree = dot(normals[3 * f + corner], out);
                float& worst = ring == 0 || ring == rings - 1 ? seamWorst : elsewhereWorst;
                worst = std::min(worst, agree);
            }
        }
        EXPECT_GE(seamWorst, elsewhereWorst - 1e-6f);
        // Allows at most 0.05 radians, about 3 degrees, between the normal and the outward
        // direction.
        EXPECT_GT(seamWorst, std::cos(0.05f));
    }
}

TEST(SweepLoop, TwistGatheredRoundTheLoopIsSpreadEvenly) {
    // Carried straight on round a knot, a ring's normal comes back turned. The sweep's rings are
    // turned against that carried normal by an angle that grows evenly with the arc length, so
    // that they come back to the first ring with no jump at the seam.
    const Polyline path = loopOf(trefoil);
    CableMesh m;
    sweepLoop(path, 0.5f, 8, CableSettings{}, Round, 0, m);
    const size_t n = path.size();
    auto tangent = [&](size_t j) {
        // Index n - 1 repeats index 0, so neighbours are taken modulo n - 1. For n = 41, point 0
        // lies between points 40 - 1 = 39 and 1, and the closing point gets the same tangent.
        j %= n - 1;
        return normalise(path[(j + 1) % (n - 1)] - path[(j + n - 2) % (n - 1)]);
    };
    // Vertex 8 j is side 0 of ring j, and its direction from the centre is that ring's normal.
    auto ringNormal = [&](size_t j) { return normalise(m.verts[8 * (j % (n - 1))] - path[j]); };
    std::vector<double> turned(n, 0.0);
    V3 carried = ringNormal(0);
    for (size_t j = 1; j < n; ++j) {
        const V3 t = tangent(j);
        // Removing the part along the new tangent and normalising carries the normal on with no
        // turn of its own. Each step starts from the last carried normal, so the points must be
        // visited in order.
        carried = normalise(carried - dot(carried, t) * t);
        const V3 w = ringNormal(j);
        // The cross product gives the sine and the dot product the cosine, so atan2 returns a
        // signed angle about the tangent.
        turned[j] = std::atan2(static_cast<double>(dot(t, cross(carried, w))), static_cast<double>(dot(carried, w)));
    }
    // At the last index ringNormal wraps to ring 0, so this is the angle between the first normal
    // and itself carried once round.
    const double loopTwist = turned[n - 1];
    // Without a real twist to share out, the check below would pass for a sweep that does no
    // spreading.
    ASSERT_GT(std::fabs(loopTwist), 0.5) << "the knot should gather some twist";
    const double total = polylineLength(path);
    double s = 0.0;
    for (size_t j = 1; j < n; ++j) {
        s += length(path[j] - path[j - 1]);
        // Each ring is turned by its share of the arc length: a ring halfway round has half the
        // twist.
        EXPECT_NEAR(turned[j], loopTwist * s / total, 1e-4) << "ring " << j;
    }
}

TEST(SweepLoop, TooShortToCloseIsSweptOpen) {
    CableSettings s;
    // Out and back has just two distinct points and encloses nothing, so sweepLoop must give the
    // same vertices as the uncapped open sweep.
    const Polyline there{{0, 0, 0}, {10, 0, 0}, {0, 0, 0}};
    CableMesh loop, open;
    sweepLoop(there, 1.0f, 6, s, Round, 0, loop);
    sweepTube(there, 1.0f, 6, s, Round, 0, false, open);
    EXPECT_EQ(loop.verts, open.verts);
    CableMesh none;
    sweepLoop({{1, 2, 3}}, 1.0f, 6, s, Round, 0, none);
    EXPECT_TRUE(none.verts.empty());
}

// Every profile, with and without mapping and caps, open and closed, appended one after another
// into one mesh (so that every index is moved on by what the mesh already holds), pinned bit for
// bit: the sweep is rewritten for speed from time to time, and what it makes must not move.
// The open path has a hairpin, a repeated point and a right-angle turn onto its normal.
TEST(SweepTube, MeshesOfEveryProfileArePinned) {
    Polyline open;
    for (int i = 0; i < 30; ++i) {
        const float t = 0.3f * static_cast<float>(i);
        open.push_back({12.0f * std::cos(t), 7.0f * std::sin(1.7f * t), 2.5f * t});
    }
    open.push_back(open.back());
    open.push_back(open.back() + V3{0, 0, 5});
    open.push_back(open.back() + V3{0, 4, 0});
    // The path has 33 points here, so this is index 30, the repeated point, and the last stretch
    // leads back to where the climb began.
    open.push_back(open[open.size() - 3]);
    const Polyline loop = loopOf(saddle, 24);
    struct Case {
        int32_t profile;
        uint64_t hash;
    };
    const Case cases[] = {
        {Round, 0x6f00ecf853f9ede6ull},         {TwistedRope, 0xc92d035d0fa0b3c4ull},
        {FlatStrap, 0xf771d0905560073aull},     {Chain, 0x6f00ecf853f9ede6ull},  // swept as round
        {SteelWireRope, 0x93e664af096b8db7ull}, {BraidedRope, 0x84d26005e66510f6ull},
    };
    for (const Case& c : cases) {
        CableMesh m;
        // Mapping on comes first, so the sweeps without mapping are appended to a mesh that
        // already has mapping vertices. Swapping the order would change the mesh and its pinned
        // hash.
        for (bool uv : {true, false}) {
            CableSettings s;
            s.genUV = uv;
            s.uvLength = 37.0f;
            s.layLength = 9.0f;
            // The flag also serves as a number: the uncapped tube gets material 2 and the capped
            // one 3, with 4 left for the loop.
            for (bool caps : {false, true}) sweepTube(open, 1.3f, 7, s, c.profile, 2 + caps, caps, m);
            sweepLoop(loop, 0.8f, 5, s, c.profile, 4, m);
        }
        expectValidIndices(m);
        EXPECT_EQ(fixture::meshHash(m), c.hash) << "profile " << c.profile;
    }
}

}  // namespace
}  // namespace kestrin
