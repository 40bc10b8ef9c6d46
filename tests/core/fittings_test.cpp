#include "core/fittings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "tests/core/seam_check.h"

namespace kestrin {
namespace {

// One separately swept part of a fitting: the vertices its faces share, and its material.
struct Piece {
    std::vector<int32_t> verts;
    int32_t matID = -1;
    bool mixed = false;
    float lo(V3 axis, const CableMesh& m) const {
        float v = FLT_MAX;
        for (int32_t i : verts) v = std::min(v, dot(m.verts[i], axis));
        return v;
    }
    float hi(V3 axis, const CableMesh& m) const { return -lo(-axis, m); }
};

std::vector<Piece> piecesOf(const CableMesh& m) {
    std::vector<int32_t> parent(m.verts.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const Tri& f : m.faces) {
        EXPECT_TRUE(f.a >= 0 && f.b >= 0 && f.c >= 0);
        EXPECT_TRUE(static_cast<size_t>(std::max({f.a, f.b, f.c})) < m.verts.size());
        parent[root(f.a)] = root(f.b);
        parent[root(f.b)] = root(f.c);
    }
    std::vector<int32_t> slot(m.verts.size(), -1);
    std::vector<Piece> pieces;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const int32_t r = root(m.faces[f].a);
        if (slot[r] < 0) {
            slot[r] = static_cast<int32_t>(pieces.size());
            pieces.push_back({{}, m.faceMatIDs[f], false});
        }
        Piece& p = pieces[slot[r]];
        if (p.matID != m.faceMatIDs[f]) p.mixed = true;
    }
    for (size_t v = 0; v < m.verts.size(); ++v)
        if (slot[root(static_cast<int32_t>(v))] >= 0) pieces[slot[root(static_cast<int32_t>(v))]].verts.push_back(static_cast<int32_t>(v));
    return pieces;
}

CableSettings fittingSettings(int32_t kind, bool plate) {
    CableSettings s;
    s.endFitting = kind;
    s.wallPlate = plate;
    s.matID = 4;
    s.fittingMatID = 7;
    return s;
}

constexpr V3 kX{1, 0, 0};

TEST(Primitives, RodRingAndPlateShapes) {
    const CableSettings s;
    CableMesh m;
    rod({0, 0, 0}, {0, 0, 3}, 0.5f, 2, 6, s, m);
    EXPECT_EQ(m.verts.size(), 2u * 6u + 2u);
    EXPECT_EQ(m.faces.size(), 2u * 6u + 2u * 6u);

    // A full ring is 21 rings of 10, closed and uncapped; an arc is capped.
    for (const bool full : {true, false}) {
        CableMesh r;
        const V3 c{1, 2, 3};
        ringArc(c, {1, 0, 0}, {0, 0, 1}, 3.0f, 0.5f, 1, 0.0f, full ? 1.0f : 0.5f, s, r);
        EXPECT_EQ(r.verts.size(), 210u + (full ? 0u : 2u));
        EXPECT_EQ(r.faces.size(), 400u + (full ? 0u : 20u));
        for (size_t i = 0; i < 210; ++i) {
            const V3 q = r.verts[i] - c;
            EXPECT_NEAR(std::fabs(q.y), 0.0f, 0.5f + 1e-4f);
            const float inPlane = std::sqrt(q.x * q.x + q.z * q.z);
            EXPECT_GE(inPlane, 2.5f - 1e-4f);
            EXPECT_LE(inPlane, 3.5f + 1e-4f);
            if (!full) {
                EXPECT_GE(q.z, -0.5f - 1e-4f);  // half a turn from U through V
            }
        }
    }

    CableMesh p;
    squarePlate({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f, 0.5f, 3, s, p);
    ASSERT_EQ(p.verts.size(), 10u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(std::fabs(p.verts[i].x), 0.25f, 1e-6f);
        EXPECT_NEAR(std::fabs(p.verts[i].y), 2.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(p.verts[i].z), 2.0f, 1e-6f);
    }
    // Still a closed, outward-facing slab after its corners were moved: volume 4 x 4 x 0.5.
    double vol = 0.0;
    for (const Tri& f : p.faces) vol += dot(p.verts[f.a], cross(p.verts[f.b], p.verts[f.c]));
    EXPECT_NEAR(vol / 6.0, 8.0, 1e-4);
}

TEST(FittingLength, PerKindAndPlate) {
    struct Row { int32_t kind; float length; };
    // K = 1, L = 1.6: an eye of radius 3 adds 2 (3 - 1.6) to every kind with an eye.
    const Row rows[] = {{0, 0.0f}, {1, 14.0f}, {2, 14.0f}, {3, 16.24f}, {4, 27.44f}, {9, 0.0f}, {-1, 0.0f}};
    for (const Row& r : rows) {
        for (const bool plate : {false, true}) {
            EXPECT_NEAR(fittingLength(fittingSettings(r.kind, plate), 1.6f, 1.0f),
                        r.length + (plate ? 5.6f : 0.0f), 1e-4f)
                << "kind " << r.kind << " plate " << plate;
        }
    }
    EXPECT_FALSE(isFittingKind(0));
    EXPECT_TRUE(isFittingKind(4));
    EXPECT_FALSE(isFittingKind(5));
}

TEST(BuildFitting, EyeThimbleFerruleDistances) {
    const CableSettings s = fittingSettings(EyeThimbleFerrule, false);
    CableMesh m;
    buildFitting(s, {0, 0, 0}, kX, 1.6f, 1.0f, 14.0f, m);
    const std::vector<Piece> pieces = piecesOf(m);
    ASSERT_EQ(pieces.size(), 6u);  // loop, thimble, two legs, ferrule, closing piece
    const Piece& loop = pieces[0];
    const Piece& ferrule = pieces[4];
    const Piece& closing = pieces[5];
    EXPECT_EQ(loop.matID, s.matID);
    EXPECT_EQ(pieces[1].matID, s.fittingMatID);
    EXPECT_EQ(ferrule.matID, s.fittingMatID);
    EXPECT_EQ(closing.matID, s.matID);

    // The eye: radius 3 around a centre 1.56 along the cable, in the vertical plane (Q is up).
    const V3 C{1.56f, 0, 0};
    for (int32_t i : loop.verts) {
        const V3 q = m.verts[i] - C;
        const float inPlane = std::sqrt(q.x * q.x + q.z * q.z);
        EXPECT_LE(std::fabs(q.y), 1.0f + 1e-4f);
        EXPECT_GE(inPlane, 2.0f - 1e-4f);
        EXPECT_LE(inPlane, 4.0f + 1e-4f);
    }
    EXPECT_NEAR(loop.hi(kX, m) + loop.lo(kX, m), 2 * 1.56f, 0.1f);
    EXPECT_NEAR(ferrule.lo(kX, m), 4.56f, 1e-4f);
    EXPECT_NEAR(ferrule.hi(kX, m), 8.72f, 1e-4f);
    EXPECT_NEAR(ferrule.hi({0, 0, 1}, m), 2.1f, 1e-4f);
    EXPECT_NEAR(closing.lo(kX, m), 8.72f, 1e-4f);
    EXPECT_NEAR(closing.hi(kX, m), 14.0f, 1e-4f);
    EXPECT_NEAR(closing.hi({0, 0, 1}, m), 1.0f, 1e-4f);
    for (const Piece& p : pieces) EXPECT_FALSE(p.mixed);
}

TEST(BuildFitting, WallPlateAloneEndsAtTwoAndThreeQuarterScales) {
    const float L = 1.6f;
    const CableSettings s = fittingSettings(NoFitting, true);
    CableMesh m;
    buildFitting(s, {0, 0, 0}, kX, L, 1.0f, 3.5f * L, m);
    const std::vector<Piece> pieces = piecesOf(m);
    ASSERT_EQ(pieces.size(), 6u);  // plate, two screws, shank, ring, closing piece
    const Piece& plate = pieces[0];
    // Flat against the wall (normal along the cable), square across it.
    EXPECT_NEAR(plate.lo(kX, m), 0.0f, 1e-5f);
    EXPECT_NEAR(plate.hi(kX, m), 0.5f * L, 1e-5f);
    EXPECT_NEAR(plate.hi({0, 1, 0}, m), 2.2f * L, 1e-5f);
    EXPECT_NEAR(plate.hi({0, 0, 1}, m), 2.2f * L, 1e-5f);
    const Piece& closing = pieces.back();
    EXPECT_EQ(closing.matID, s.matID);
    EXPECT_NEAR(closing.lo(kX, m), 2.75f * L, 1e-4f);
    EXPECT_NEAR(closing.hi(kX, m), 3.5f * L, 1e-4f);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].matID, s.fittingMatID);
}

TEST(BuildFitting, VerticalCableLaysThePlateFlat) {
    const float L = 1.0f;
    const CableSettings s = fittingSettings(EyeThimbleFerrule, true);
    CableMesh m;
    const float K = 0.5f;
    const float d = fittingLength(s, L, K);
    buildFitting(s, {0, 0, 10}, {0, 0, -1}, L, K, d, m);  // hanging from a ceiling
    const std::vector<Piece> pieces = piecesOf(m);
    const Piece& plate = pieces[0];
    EXPECT_NEAR(plate.hi({0, 0, 1}, m), 10.0f, 1e-5f);
    EXPECT_NEAR(plate.lo({0, 0, 1}, m), 10.0f - 0.5f * L, 1e-5f);
    // P = (0, 1, 0) and the plate's edges run along x and y.
    EXPECT_NEAR(plate.hi(kX, m), 2.2f * L, 1e-5f);
    EXPECT_NEAR(plate.hi({0, 1, 0}, m), 2.2f * L, 1e-5f);
    // The eye bolt ring and the eye lie in the plane of D and Q = D x P = (1, 0, 0).
    const Piece& ring = pieces[4];
    EXPECT_LE(ring.hi({0, 1, 0}, m), 0.35f * L + 1e-4f);
    EXPECT_NEAR(ring.hi(kX, m), 1.45f * L, 0.02f);
    const Piece& eye = pieces[5];
    EXPECT_LE(eye.hi({0, 1, 0}, m), K + 1e-4f);
    // The closing piece ends where the cable was cut.
    EXPECT_NEAR(pieces.back().lo({0, 0, 1}, m), 10.0f - d, 1e-4f);
}

TEST(BuildFitting, EveryKindHasItsPartsInTheRightMaterials) {
    struct Row { int32_t kind; size_t hardware; };
    // Hardware parts: thimble and ferrule, plus bow, legs and pin; body and gate; two rings, two
    // shanks, two sides and two end blocks. The plate adds plate, screws, shank and ring.
    const Row rows[] = {{1, 2}, {2, 6}, {3, 4}, {4, 10}};
    for (const Row& r : rows) {
        for (const bool plate : {false, true}) {
            const CableSettings s = fittingSettings(r.kind, plate);
            const float L = 1.6f, K = 1.0f;
            const float d = fittingLength(s, L, K);
            CableMesh m;
            buildFitting(s, {3, 4, 5}, normalise({1, 1, -0.5f}), L, K, d, m);
            size_t cable = 0, hardware = 0;
            for (const Piece& p : piecesOf(m)) {
                EXPECT_FALSE(p.mixed);
                if (p.matID == s.matID) ++cable;
                else if (p.matID == s.fittingMatID) ++hardware;
                else ADD_FAILURE() << "stray material " << p.matID;
            }
            EXPECT_EQ(cable, 4u) << "kind " << r.kind;  // eye loop, two legs, closing piece
            EXPECT_EQ(hardware, r.hardware + (plate ? 5u : 0u)) << "kind " << r.kind << " plate " << plate;
            float far = -FLT_MAX;
            for (const V3& v : m.verts) far = std::max(far, dot(v - V3{3, 4, 5}, normalise({1, 1, -0.5f})));
            EXPECT_NEAR(far, d, 1e-3f) << "kind " << r.kind;
            EXPECT_FALSE(m.uvVerts.empty());
        }
    }
}

TEST(BuildFitting, NothingBeyondTheCut) {
    // A cut at the anchor itself, or behind the hardware, closes nothing.
    CableMesh m;
    buildFitting(fittingSettings(NoFitting, false), {0, 0, 0}, kX, 1.0f, 1.0f, 0.0f, m);
    EXPECT_TRUE(m.faces.empty());
    CableMesh e;
    const CableSettings s = fittingSettings(EyeThimbleFerrule, false);
    buildFitting(s, {0, 0, 0}, kX, 1.6f, 1.0f, 5.0f, e);
    for (const Piece& p : piecesOf(e)) EXPECT_LT(p.hi(kX, e), 8.73f);
    EXPECT_EQ(piecesOf(e).size(), 5u);
}

TEST(BuildFitting, EveryPartIsClosedButForMappingSeams) {
    // Eye loops, eye-bolt rings, turnbuckle rings and the snap hook's body are loops: their
    // closing ring is their first, so every open edge has a twin at the same positions and both
    // sides shade alike. Everything else is capped.
    const V3 directions[] = {kX, {0, 0, 1}, {0, 0, -1}, normalise({1, 1, -0.5f}), normalise({-0.2f, 0.1f, 3})};
    for (int32_t kind = NoFitting; kind <= Turnbuckle; ++kind) {
        for (const bool plate : {false, true}) {
            for (const V3 D : directions) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " plate " << plate << " D "
                                                << D.x << "," << D.y << "," << D.z);
                const CableSettings s = fittingSettings(kind, plate);
                const float L = 1.6f, K = 1.0f;
                CableMesh m;
                buildFitting(s, {3, 4, 5}, D, L, K, fittingLength(s, L, K), m);
                const SeamReport seam = checkSeams(m);
                // Ten-sided rings: the eye loop, the plate's ring, the turnbuckle's two, the hook.
                const size_t loops = (kind != NoFitting ? 1u : 0u) + (plate ? 1u : 0u) +
                                     (kind == Turnbuckle ? 2u : 0u) + (kind == SnapHook ? 1u : 0u);
                EXPECT_EQ(seam.openEdges, loops * 2 * 10);
                EXPECT_EQ(seam.withoutTwin, 0u) << seam.first;
                EXPECT_EQ(seam.normalsApart, 0u) << seam.first;
            }
        }
    }
}

}  // namespace
}  // namespace kestrin
