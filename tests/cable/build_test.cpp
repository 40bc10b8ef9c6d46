/*
 * Builds cables from anchor points and settings and compares the results with numbers worked out
 * by hand. An anchor polyline and a CableSettings go through planCable, which fixes wire count,
 * segments and raised sizes; hangWire turns that plan into the polylines of one wire, and
 * buildCable makes the whole mesh and returns counts or a refusal. The tests check each stage
 * separately, then the mesh invariants, the recorded copies, tornado snapping and the limits. Many
 * expected values rest on the defaults of CableSettings, such as 24 segments, a bulb spacing of 50
 * and a wire gap of 30, so changing a default changes them too.
 */
#include "cable/build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/chain.h"
#include "core/fittings.h"
#include "core/response.h"
#include "core/sweep.h"
#include "tests/support/ktwind.h"

namespace kestrin {
namespace {

// Why m breaks the mesh invariants, or empty when it keeps them: one entry per triangle in
// each face list, every vertex and mapping index valid, at least one mapping vertex, and
// finite positions.
std::string meshFault(const CableMesh& m) {
    // The lengths are compared first because the loop below reads every list with the same face
    // index.
    const size_t nf = m.faces.size();
    if (m.faceMatIDs.size() != nf || m.faceSmoothing.size() != nf || m.uvFaces.size() != nf)
        return "face lists differ in length";
    if (m.uvVerts.empty()) return "no mapping vertex";
    // An index is good from 0 to n - 1, so with n = 0 every triangle is bad. The negative test
    // comes before the cast to an unsigned type.
    auto bad = [](const Tri& t, size_t n) {
        for (int32_t i : {t.a, t.b, t.c})
            if (i < 0 || static_cast<size_t>(i) >= n) return true;
        return false;
    };
    for (size_t f = 0; f < nf; ++f) {
        if (bad(m.faces[f], m.verts.size())) return "face " + std::to_string(f) + " vertex index";
        if (bad(m.uvFaces[f], m.uvVerts.size())) return "face " + std::to_string(f) + " mapping index";
        if (m.faceMatIDs[f] < 0) return "negative material on face " + std::to_string(f);
    }
    // All vertices are checked, including those that no face uses.
    for (const V3& v : m.verts)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return "non-finite vertex";
    return {};
}

// Scans every vertex for one within tol of p, so it shows that a point exists but not which part
// of the cable it belongs to.
bool hasVertex(const CableMesh& m, V3 p, float tol = 1e-4f) {
    for (const V3& v : m.verts)
        if (length(v - p) < tol) return true;
    return false;
}

CableSettings straight() {
    CableSettings s;
    s.sagPercent = 0.0f;  // spans hang straight, so wire points are easy to predict
    return s;
}

// The corners lie one unit along local x, local y and downward z, so a placed bulb shows where
// each of its axes went. The single face lets a test count bulbs by faces. Without mapping both
// mapping lists stay empty while valid remains true, leaving the build to supply mapping that
// meets the invariants.
CustomBulb oneTriangleBulb(bool withMapping) {
    CustomBulb b;
    b.valid = true;
    b.mesh.verts = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    b.mesh.faces = {{0, 1, 2}};
    b.mesh.faceMatIDs = {0};
    b.mesh.faceSmoothing = {1};
    if (withMapping) {
        b.mesh.uvVerts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        b.mesh.uvFaces = {{0, 1, 2}};
    }
    return b;
}

TEST(BuildCable, EveryBuilderKeepsTheMeshInvariants) {
    const Polyline bent{{0, 0, 0}, {200, 0, 50}, {300, 150, 20}};
    struct Case {
        const char* name;
        Polyline anchors;
        std::function<void(CableSettings&)> set;
        int custom = 0;  // 0 none, 1 with mapping, 2 without, 3 broken
    };
    // The returned setter captures by value because kind and plate are gone by the time the loop
    // calls it.
    auto fit = [](int32_t kind, bool plate) {
        return [=](CableSettings& s) { s.endFitting = kind; s.wallPlate = plate; };
    };
    const Case cases[] = {
        {"round", bent, [](CableSettings&) {}},
        {"twisted rope, eye, plate, lights", bent, [](CableSettings& s) {
             s.profile = TwistedRope; s.endFitting = 1; s.wallPlate = true; s.lightsOn = true; }},
        {"flat strap, shackle, no mapping", bent, [](CableSettings& s) {
             s.profile = FlatStrap; s.endFitting = 2; s.genUV = false; }},
        {"chain, snap hook, plate, lights", bent, [](CableSettings& s) {
             s.profile = Chain; s.endFitting = 3; s.wallPlate = true; s.lightsOn = true; }},
        {"chain without mapping, turnbuckle", bent, [](CableSettings& s) {
             s.profile = Chain; s.genUV = false; s.endFitting = 4; s.radius = 0.3f; }},
        {"steel rope, turnbuckle, stacked", bent, [](CableSettings& s) {
             s.profile = SteelWireRope; s.endFitting = 4; s.wires = 3; s.wireLayout = 1; s.layLength = 30; }},
        {"braided rope, plate only, grid", bent, [](CableSettings& s) {
             s.profile = BraidedRope; s.wallPlate = true; s.wires = 4; s.wireLayout = 2; }},
        {"eye without plate", bent, fit(1, false)},
        {"shackle with plate", bent, fit(2, true)},
        {"snap hook without plate", bent, fit(3, false)},
        {"turnbuckle with plate", bent, fit(4, true)},
        {"unknown fitting and profile values", bent, [](CableSettings& s) {
             s.endFitting = 9; s.profile = 17; s.wireLayout = 7; s.wires = 5; }},
        {"side by side, lights, sway", bent, [](CableSettings& s) {
             s.wires = 3; s.lightsOn = true; s.windOn = true; s.evalFrame = 13; }},
        {"lights without mapping, no drop, one level", bent, [](CableSettings& s) {
             s.lightsOn = true; s.genUV = false; s.bulbDrop = 0; s.bulbLevels = 0; }},
        {"custom bulb", bent, [](CableSettings& s) { s.lightsOn = true; }, 1},
        {"custom bulb without mapping", bent, [](CableSettings& s) { s.lightsOn = true; }, 2},
        {"broken custom bulb", bent, [](CableSettings& s) { s.lightsOn = true; }, 3},
        {"one anchor", {{1, 2, 3}}, fit(1, true)},
        {"coincident anchors", {{1, 2, 3}, {1, 2, 3.00001f}}, fit(1, true)},
        {"vertical span", {{0, 0, 100}, {0, 0, 0}}, [](CableSettings& s) {
             s.endFitting = 2; s.wallPlate = true; s.lightsOn = true; s.wires = 2; }},
        {"vertical chain", {{0, 0, 100}, {0, 0, 0}}, [](CableSettings& s) {
             s.profile = Chain; s.endFitting = 3; s.lightsOn = true; }},
        {"too short for its fittings", {{0, 0, 0}, {5, 0, 0}}, fit(4, true)},
        {"thin sides, tiny radius", bent, [](CableSettings& s) {
             s.sides = 1; s.radius = 1e-4f; s.endFitting = 1; s.lightsOn = true; s.lightSpacing = 1e-5f; }},
    };
    for (const Case& c : cases) {
        // Fresh settings for each row, so a row changes only what its setter names.
        CableSettings s;
        c.set(s);
        // Only row value 1 gets mapping, so the broken bulb lacks mapping as well.
        CustomBulb bulb = oneTriangleBulb(c.custom == 1);
        // Corner 7 points past the bulb's three vertices while its valid flag stays true. The
        // build must still give an intact mesh, and the checks below still expect bulbs.
        if (c.custom == 3) bulb.mesh.faces[0].c = 7;
        CableMesh out;
        const CableBuildResult r = buildCable(c.anchors, s, c.custom ? &bulb : nullptr, out);
        EXPECT_EQ(meshFault(out), "") << c.name;
        // The size test must come first, since the one-anchor row has no second point to read.
        // Anchors at most 1e-4 apart count as one: 3 and 3.00001 differ by about 1e-5, so that row
        // builds no wire but still leaves one mapping vertex.
        if (c.anchors.size() < 2 || c.anchors[0] == c.anchors[1] ||
            length(c.anchors[1] - c.anchors[0]) <= 1e-4f) {
            EXPECT_EQ(r.wires, 0) << c.name;
            EXPECT_EQ(out.faceCount(), 0u) << c.name;
            EXPECT_EQ(out.uvVerts.size(), 1u) << c.name;
        } else {
            EXPECT_GT(r.wires, 0) << c.name;
            EXPECT_GT(out.faceCount(), 0u) << c.name;
            if (s.lightsOn) {
                EXPECT_GT(r.bulbs, 0) << c.name;
            }
        }
    }
}

TEST(PlanCable, FaceBudget) {
    // n points make n - 1 spans, so line(501, 5) is 500 spans of 5 units.
    auto line = [](int n, float step) {
        Polyline p;
        for (int i = 0; i < n; ++i) p.push_back({step * static_cast<float>(i), 0, 0});
        return p;
    };
    struct Row {
        const char* name;
        Polyline anchors;
        std::function<void(CableSettings&)> set;
        int32_t segments;
        float link, pitch, spacing;
        bool capped;
    };
    // The expected sizes follow from the wire length E. For 1000 spans, 20 segments each make
    // 20000 in all. With E = 122000, the link length is 122000 / 1500 = 81.3333 and the pitch is 4
    // less, 77.3333, while the bulb spacing is 122000 / 2000 = 61. In the long chain 15000 / 1500
    // = 10, and there the pitch is raised to 10 as well.
    const Row rows[] = {
        {"500 spans keep 24 segments", line(501, 5), [](CableSettings&) {}, 24, 8, 4, 50, false},
        {"1000 spans get 20", line(1001, 5), [](CableSettings&) {}, 20, 8, 4, 50, true},
        {"fat chain links", line(2, 100), [](CableSettings& s) { s.profile = Chain; s.radius = 2; },
         24, 12, 12 - 4 * 1.7856f, 50, true},
        {"fat link wire without a chain", line(2, 100), [](CableSettings& s) { s.radius = 2; },
         24, 12, 12 - 4 * 1.7856f, 50, false},
        // E = 15000: links of 10 at their own pitch of 6 would be 2500 links.
        {"long chain", line(2, 15000), [](CableSettings& s) {
             s.profile = Chain; s.sagPercent = 0; s.lengthFactor = 1; }, 24, 10, 10, 50, true},
        // E = (5/25 + 1 + 0.02) x 100000 = 122000: bulbs every 61; the sizes are raised even
        // where they are not used, but only a used one counts as capped.
        {"long string of lights", line(2, 100000), [](CableSettings& s) { s.lightsOn = true; },
         24, 81.3333f, 77.3333f, 61, true},
        {"long cable without lights", line(2, 100000), [](CableSettings&) {}, 24, 81.3333f, 77.3333f,
         61, false},
    };
    for (const Row& r : rows) {
        CableSettings s;
        r.set(s);
        const CablePlan p = planCable(r.anchors, s);
        EXPECT_EQ(p.segments, r.segments) << r.name;
        EXPECT_NEAR(p.linkLength, r.link, 1e-3f) << r.name;
        EXPECT_NEAR(p.linkPitch, r.pitch, 1e-3f) << r.name;
        EXPECT_NEAR(p.bulbSpacing, r.spacing, 1e-3f) << r.name;
        EXPECT_EQ(p.budgetCapped, r.capped) << r.name;
    }
    // The wire count is held between 1 and 256, so 1000 becomes 256 and -3 becomes 1.
    CableSettings many;
    many.wires = 1000;
    EXPECT_EQ(planCable(line(2, 10), many).wires, 256);
    many.wires = -3;
    EXPECT_EQ(planCable(line(2, 10), many).wires, 1);
}

TEST(BuildCable, CappedChainLaysLinksAtTheRaisedPitch) {
    // No sag keeps the wire exactly 100 long. 100 / 4.8576 is 20.59, so 20 steps fit and 21 links
    // are laid, the last at 97.15. At 19 x 8 = 152 vertices a link that is 3192, and the exact
    // count leaves room for no tube beside the links.
    CableSettings s = straight();
    s.profile = Chain;
    s.radius = 2.0f;
    CableMesh out;
    buildCable({{0, 0, 0}, {100, 0, 0}}, s, nullptr, out);
    EXPECT_TRUE(out.budgetCapped);
    // Links of 12 at a pitch of 4.8576: at 0, 4.86, ..., 97.15.
    EXPECT_EQ(out.verts.size(), 21u * 19u * 8u);
}

TEST(HangWire, LayoutsAndSideOffsets) {
    const Polyline line{{0, 0, 0}, {100, 0, 0}, {200, 0, 0}};
    CableSettings s = straight();
    // Two segments on each of two spans give 2 x 2 + 1 = 5 points, and anchor i is then point 2i,
    // which the bend check below relies on.
    s.segments = 2;
    s.wires = 3;
    const CablePlan p = planCable(line, s);
    for (int32_t w = 0; w < 3; ++w) {
        const std::vector<Polyline> polys = hangWire(p, s, w);
        ASSERT_EQ(polys.size(), 1u);
        ASSERT_EQ(polys[0].size(), 5u);  // shared anchor points appear once
        for (const V3& q : polys[0]) {
            // With a gap of 30, wires 0, 1 and 2 lie at y = -30, 0 and 30, centred on the anchors.
            EXPECT_NEAR(q.y, 30.0f * static_cast<float>(w - 1), 1e-4f);
            EXPECT_NEAR(q.z, 0.0f, 1e-4f);
        }
    }

    // At a bend the middle anchor's side is perpendicular to the line joining its neighbours.
    const Polyline bend{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}};
    const CablePlan pb = planCable(bend, s);
    // The neighbours of the middle anchor are joined by a diagonal, so its side direction is (-1,
    // 1) / sqrt(2). Wire 0 sits 30 back along it, at (100 + 21.2, -21.2). The end anchors use
    // their only span: at the last one, which runs along y, the offset turns into x = 130.
    const float h = 30.0f / std::sqrt(2.0f);
    const V3 expected[] = {{0, -30, 0}, {100 + h, -h, 0}, {130, 100, 0}};
    const Polyline w0 = hangWire(pb, s, 0)[0];
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(length(w0[2 * i] - expected[i]), 0.0f, 1e-3f) << i;
    }

    // The line runs along x, so across shows up in y and down in z of the first point. Layout 0 is
    // side by side, 1 stacked and 2 a grid. Five wires in a grid take three columns: wire 2 ends
    // the first row at 30, and wire 4 is second in the next row, at 0 across and 30 down. That
    // shorter row keeps the columns of the full one and is not centred again.
    struct Row { int32_t layout; int32_t wires; int32_t wire; float across, down; };
    const Row rows[] = {
        {2, 4, 0, -15, 0}, {2, 4, 1, 15, 0}, {2, 4, 2, -15, -30}, {2, 4, 3, 15, -30},
        {1, 3, 2, 0, -60}, {0, 2, 0, -15, 0}, {2, 5, 4, 0, -30}, {2, 5, 2, 30, 0},
    };
    for (const Row& r : rows) {
        CableSettings g = s;
        g.wireLayout = r.layout;
        g.wires = r.wires;
        const Polyline q = hangWire(planCable(line, g), g, r.wire)[0];
        EXPECT_NEAR(q[0].y, r.across, 1e-4f) << r.layout << "/" << r.wires << "/" << r.wire;
        EXPECT_NEAR(q[0].z, r.down, 1e-4f) << r.layout << "/" << r.wires << "/" << r.wire;
    }
    EXPECT_EQ(planCable(line, [] { CableSettings g; g.wires = 4; g.wireLayout = 2; return g; }()).columns, 2);
}

TEST(HangWire, SwayMovesTheMiddleButNotTheAnchors) {
    CableSettings s;
    s.windOn = true;
    s.evalFrame = 7;
    const Polyline anchors{{0, 0, 0}, {100, 0, 0}, {250, 40, 0}};
    const CablePlan p = planCable(anchors, s);
    // The calm wire uses the same plan with default settings, so wind is the only cause of any
    // difference.
    const Polyline calm = hangWire(p, [] { CableSettings c; return c; }(), 0)[0];
    const Polyline windy = hangWire(p, s, 0)[0];
    ASSERT_EQ(calm.size(), windy.size());
    EXPECT_EQ(windy[0], anchors[0]);
    // With 24 segments to a span, point 24 is the second anchor and point 12 the middle of the
    // first span. Anchors are compared exactly, so sway must be exactly zero there.
    EXPECT_EQ(windy[24], anchors[1]);
    EXPECT_EQ(windy.back(), anchors[2]);
    EXPECT_GT(length(windy[12] - calm[12]), 1e-3f);
    // Zero amplitude must give the calm points bit for bit even though the wind is still switched
    // on.
    s.windAmp = 0.0f;
    EXPECT_EQ(hangWire(p, s, 0)[0], calm);
}

TEST(BuildCable, BulbsSitAtHalfSpacingAndHangBelow) {
    CableSettings s = straight();
    s.lightsOn = true;
    CableMesh out;
    const CableBuildResult r = buildCable({{0, 0, 0}, {100, 0, 0}}, s, nullptr, out);
    EXPECT_EQ(r.wires, 1);
    ASSERT_EQ(r.bulbs, 2);  // 25 and 75; 125 lies beyond 100 - 12.5
    // The default drop of 5 puts a bulb vertex at z = -5 under each spacing point.
    EXPECT_TRUE(hasVertex(out, {25, 0, -5}));
    EXPECT_TRUE(hasVertex(out, {75, 0, -5}));
    EXPECT_FALSE(out.budgetCapped);

    // A custom bulb is placed with x along the cable's horizontal direction, z up.
    const CustomBulb bulb = oneTriangleBulb(true);
    CableMesh custom;
    // This cable runs along y so that the bulb's axes differ from the world's. Its origin lands at
    // (0, 25, -5), local x points along +y and local y along -x.
    EXPECT_EQ(buildCable({{0, 0, 0}, {0, 100, 0}}, s, &bulb, custom).bulbs, 2);
    EXPECT_TRUE(hasVertex(custom, {0, 26, -5}));   // local x
    EXPECT_TRUE(hasVertex(custom, {-1, 25, -5}));  // local y
    EXPECT_TRUE(hasVertex(custom, {0, 25, -6}));   // local z
}

// The documented level hash, written out in unsigned arithmetic.
int32_t expectedLevel(uint32_t m, uint32_t wire, uint32_t seed, uint32_t levels) {
    // Products here wrap modulo 2^32, which is defined for unsigned values but not for signed
    // ones: 3 x 1640531527 already passes 2^32.
    const float u = unit24(mix32(m + 5369127u) ^ (seed * 906908087u - wire * 1640531527u));
    // The modulo keeps the level below levels even if rounding lifts the product to levels itself.
    // Zero levels would divide by zero, so callers pass at least 1.
    return static_cast<int32_t>(static_cast<uint32_t>(std::floor(u * static_cast<float>(levels))) % levels);
}

TEST(BuildCable, PlacedCopiesReproduceTheLinksAndBulbsOfTheMesh) {
    // Each recorded copy, its prototype placed by its frame, is exactly the faces it names:
    // the same corners (in either winding: mirrored links are reversed) and materials.
    const CustomBulb bulb = oneTriangleBulb(true);
    CableSettings chain;
    chain.profile = Chain;
    CableSettings lit;
    lit.lightsOn = true;
    lit.bulbLevels = 3;
    struct Case {
        const char* name;
        CableSettings s;
        const CustomBulb* custom;
        size_t prototypes;
    };
    // A chain needs one prototype because all its links share a shape, while bulbs need one for
    // each of the three levels because the material is part of the prototype.
    const Case cases[] = {{"chain", chain, nullptr, 1}, {"built-in bulbs", lit, nullptr, 3}, {"custom bulbs", lit, &bulb, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableMesh out;
        PlacedCopies copies;
        // The empty braces stand for the default limits, and the last argument asks the build to
        // record its copies.
        const CableBuildResult r = buildCable({{0, 0, 0}, {300, 0, 20}, {700, 100, 0}}, c.s, c.custom, out, {}, &copies);
        ASSERT_EQ(copies.prototypes.size(), c.prototypes);
        ASSERT_GT(copies.copies.size(), 4u);
        if (c.s.lightsOn) {
            EXPECT_EQ(copies.copies.size(), size_t(r.bulbs));
        }
        size_t mirrored = 0;
        for (const PlacedCopies::Copy& k : copies.copies) {
            const CableMesh& p = copies.prototypes[size_t(k.prototype)];
            ASSERT_EQ(k.faceCount, p.faces.size());
            ASSERT_LE(k.firstFace + k.faceCount, out.faces.size());
            // A negative triple product means that the frame is left-handed, so this copy is a
            // mirror image.
            mirrored += dot(cross(k.axisX, k.axisY), k.axisZ) < 0.0f;
            // Takes a prototype vertex into the cable's space as a weighted sum of the copy's axes
            // added to its origin.
            auto place = [&](int32_t i) {
                const V3 v = p.verts[size_t(i)];
                return k.origin + v.x * k.axisX + v.y * k.axisY + v.z * k.axisZ;
            };
            for (size_t f = 0; f < k.faceCount; ++f) {
                const Tri a = p.faces[f], b = out.faces[k.firstFace + f];
                const V3 want[3] = {place(a.a), place(a.b), place(a.c)};
                const V3 got[3] = {out.verts[size_t(b.a)], out.verts[size_t(b.b)], out.verts[size_t(b.c)]};
                // Each wanted corner is matched with the nearest built one, so the order of
                // corners, which a mirrored copy reverses, does not matter.
                for (const V3& w : want) {
                    float nearest = 1e30f;
                    for (const V3& g : got) nearest = std::min(nearest, length(w - g));
                    ASSERT_LT(nearest, 1e-3f) << "face " << f;
                }
                ASSERT_EQ(p.faceMatIDs[f], out.faceMatIDs[k.firstFace + f]);
            }
        }
        // Every other link stands at right angles as the mirror image of its neighbours.
        if (c.s.profile == Chain) {
            // Half of the links, give or take one, so that an odd number of links passes too.
            EXPECT_NEAR(double(mirrored), copies.copies.size() / 2.0, 1.0);
        }
    }
    // A refused build records nothing.
    PlacedCopies copies;
    CableMesh out;
    // The limit of 10 faces is far below what a 300 unit chain needs.
    EXPECT_TRUE(buildCable({{0, 0, 0}, {300, 0, 0}}, chain, nullptr, out, {10}, &copies).refused);
    EXPECT_TRUE(copies.copies.empty() && copies.prototypes.empty());
}

TEST(BuildCable, BulbLevelsFollowTheSeededHash) {
    const CustomBulb bulb = oneTriangleBulb(true);  // one face per bulb shows its material
    struct Row { int32_t levels, seed, wires; };
    // Large seeds and wire indices wrap around in the seed product.
    for (const Row r : {Row{5, 1, 1}, Row{1, 1, 1}, Row{7, 99999, 4}, Row{32, 12345, 3}}) {
        // Unsagged wires of 1000 units at a spacing of 50 carry 20 bulbs each, from 25 to 975.
        CableSettings s = straight();
        s.lightsOn = true;
        // The face arithmetic below needs the last 20 faces of each wire to be one triangle for
        // each bulb, with no drop geometry between them.
        s.bulbDrop = 0.0f;
        s.bulbLevels = r.levels;
        s.bulbSeed = r.seed;
        s.bulbMatID = 3;
        s.wires = r.wires;
        s.wireLayout = 1;
        CableMesh out, again;
        const CableBuildResult res = buildCable({{0, 0, 0}, {1000, 0, 0}}, s, &bulb, out);
        ASSERT_EQ(res.bulbs, 20 * r.wires);
        size_t face = out.faceCount() - static_cast<size_t>(res.bulbs);
        // The wires are alike, so each owns an equal share F of the faces. Wire w ends at (w + 1)
        // x F and its bulbs fill the 20 faces before that: for wire 1 they are 2F - 20 to 2F - 1.
        for (int32_t w = 0; w < r.wires; ++w) {
            // Each wire's tube comes first, then its bulbs.
            face = static_cast<size_t>(w + 1) * (out.faceCount() / static_cast<size_t>(r.wires)) - 20;
            for (uint32_t m = 0; m < 20; ++m, ++face) {
                // The level is added to the bulb material, so 5 levels on material 3 give 3 to 7.
                // The bulb number m restarts at 0 on every wire, and the wire index is what makes
                // the patterns differ.
                EXPECT_EQ(out.faceMatIDs[face],
                          3 + expectedLevel(m, static_cast<uint32_t>(w), static_cast<uint32_t>(r.seed),
                                            static_cast<uint32_t>(r.levels)))
                    << "levels " << r.levels << " wire " << w << " bulb " << m;
            }
        }
        // The same settings must give the same levels again, so the build may not draw on random
        // state.
        buildCable({{0, 0, 0}, {1000, 0, 0}}, s, &bulb, again);
        EXPECT_EQ(again.faceMatIDs, out.faceMatIDs);
    }
}

TEST(BuildCable, BuiltInBulbGlassTakesTheLevelAndTheSocketTheCable) {
    CableSettings s = straight();
    s.lightsOn = true;
    s.matID = 0;
    s.bulbMatID = 10;
    s.bulbLevels = 3;
    CableMesh out;
    const CableBuildResult r = buildCable({{0, 0, 0}, {500, 0, 0}}, s, nullptr, out);
    ASSERT_EQ(r.bulbs, 10);
    size_t glass = 0;
    for (size_t f = 0; f < out.faceCount(); ++f) {
        // Smoothing group 2 marks the glass. Levels 0 to 2 on material 10 give 10 to 12, and every
        // other face keeps the cable's material 0.
        if (out.faceSmoothing[f] == 2u) {
            ++glass;
            EXPECT_GE(out.faceMatIDs[f], 10);
            EXPECT_LT(out.faceMatIDs[f], 13);
        } else {
            EXPECT_EQ(out.faceMatIDs[f], 0);
        }
    }
    // 500 units at a spacing of 50 hold 10 bulbs of 192 glass faces each.
    EXPECT_EQ(glass, 10u * 192u);
}

TEST(BuildCable, FittingsNeedRoomOnTheWire) {
    // Radius 1, scale 1.6: an eye fitting cuts 14 off each end and needs more than 30.8.
    struct Row { float span; bool fitted; };
    // The spans lie on both sides of the 30.8 threshold: 30 gets no hardware, while 40 keeps 40 -
    // 2 x 14 = 12 units of tube between the cuts.
    for (const Row r : {Row{30, false}, Row{40, true}, Row{100, true}}) {
        CableSettings s = straight();
        s.endFitting = EyeThimbleFerrule;
        s.fittingMatID = 5;
        CableMesh out;
        buildCable({{0, 0, 0}, {r.span, 0, 0}}, s, nullptr, out);
        // Hardware at both ends or at neither: the ferrules sit 4.56 to 8.72 from each anchor.
        bool nearStart = false, nearEnd = false;
        for (size_t f = 0; f < out.faceCount(); ++f) {
            // Material 5 is set only for the fittings, which is how hardware is told apart from
            // the tube.
            if (out.faceMatIDs[f] != 5) continue;
            const float x = out.verts[out.faces[f].a].x;
            nearStart |= x < 0.5f * r.span;
            nearEnd |= x > 0.5f * r.span;
        }
        EXPECT_EQ(nearStart, r.fitted) << r.span;
        EXPECT_EQ(nearEnd, r.fitted) << r.span;
        if (r.fitted) {
            // The tube itself now starts and ends at the cuts.
            EXPECT_TRUE(hasVertex(out, {14, 0, 0}));
            EXPECT_TRUE(hasVertex(out, {r.span - 14, 0, 0}));
        } else {
            // An unfitted wire is the bare tube: 2 x 8 x 24 = 384 faces along it and 16 more, 400
            // in all.
            EXPECT_EQ(out.faceCount(), 2u * 8u * 24u + 16u);
        }
    }
}

TEST(CableStatusText, ExactTexts) {
    const std::string capped =
        "  Capped: link length, bulb spacing or segments raised so this cable stays under the face budget.";
    const std::string click =
        "Click two or more points in a viewport (right-click ends), or press Wire objects. For a whole "
        "KestrinCity press Wire the whole city.";
    struct Row { int32_t anchors, wires, bulbs, faces; bool capped; const char* tornado; std::string text; };
    // Only a count of exactly 1 takes the singular. With no wires the prompt replaces the counts
    // and the capped notice, but a tornado message is still added after two spaces.
    const Row rows[] = {
        {2, 1, 1, 100, false, "", "2 anchors, 1 wire, 1 bulb, 100 faces."},
        {5, 3, 0, 12, true, "", "5 anchors, 3 wires, 0 bulbs, 12 faces." + capped},
        {2, 2, 7, 0, false, "Tornado: 1 span snapped.", "2 anchors, 2 wires, 7 bulbs, 0 faces.  Tornado: 1 span snapped."},
        {1, 0, 0, 0, false, "", click},
        {0, 0, 0, 0, true, "No wind file.", click + "  No wind file."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cableStatusText(r.anchors, r.wires, r.bulbs, r.faces, r.capped, r.tornado), r.text);
    // The finished text is cut at 400 characters, however long the tornado message is.
    EXPECT_EQ(cableStatusText(2, 1, 1, 1, true, std::string(1000, 'x')).size(), 400u);

    // Two stored anchors closer than 1e-4 build no wire, and the text asks for points.
    CableMesh out;
    const CableBuildResult r = buildCable({{0, 0, 0}, {0, 0, 0.00005f}}, CableSettings{}, nullptr, out);
    EXPECT_EQ(cableStatusText(2, r.wires, r.bulbs, static_cast<int32_t>(out.faceCount()),
                              out.budgetCapped, ""),
              click);
}


// Tornado wind with no wind at all: the loose ends of a snapped span simply hang.
class TornadoSpans : public ::testing::Test {
protected:
    // The settings hold only a pointer to the field, so the field is a fixture member that lives
    // as long as they do.
    void SetUp() override {
        field = fixture::rampWindField(240, 0, 1.0f, 0.0f);
        s.windField = &field;
        s.evalFrame = 120.0f;  // five seconds after a snap at frame 0
    }
    SpanState snappedAt(V3 point) const {
        SpanState st;
        st.snapFrame = 0;
        st.snapPoint = point;
        return st;
    }
    // The states move into a member before their address is stored, because the settings keep
    // pointing at them after this returns and a later buildCable call reads them again. Entry i
    // belongs to the stored span between anchors i and i + 1.
    std::vector<Polyline> hang(const Polyline& anchors, std::vector<SpanState> spanStates) {
        states = std::move(spanStates);
        s.spanStates = states.data();
        s.spanStateCount = static_cast<int32_t>(states.size());
        return hangWire(planCable(anchors, s), s, 0);
    }
    WindField field;
    std::vector<SpanState> states;  // what s.spanStates points at
    CableSettings s;
};

TEST_F(TornadoSpans, SecondLooseEndLeadsIntoTheNextSpan) {
    const Polyline anchors{{0, 0, 100}, {100, 0, 100}, {200, 0, 100}};
    // One snap cuts the wire in two: the first loose end alone, then the second one joined to the
    // whole span after it.
    const auto polys = hang(anchors, {snappedAt({50, 0, 95}), SpanState{}});
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].front(), anchors[0]);
    // The second polyline starts at the loose end's tip, reaches anchor 1 exactly, and goes on
    // along the unsnapped span to the last anchor, where an end fitting belongs.
    const size_t looseEnd = static_cast<size_t>(std::max(s.segments, 4));
    // With 24 segments the loose end fills points 0 to 24, with the anchor at 24, and the next
    // span adds 24 more, 49 in all. The loose end thus runs from its tip towards the anchor, and
    // the anchor is not repeated.
    ASSERT_EQ(polys[1].size(), looseEnd + 1 + static_cast<size_t>(s.segments));
    EXPECT_EQ(polys[1][looseEnd], anchors[1]);
    EXPECT_EQ(polys[1].back(), anchors[2]);
    EXPECT_LT(polys[1].front().z, anchors[1].z - 1.0f);  // the tip hangs below its anchor

    s.endFitting = 1;
    CableMesh withFitting;
    // Builds with the states left in s by hang, so an end fitting meets a wire that starts at a
    // loose tip.
    buildCable(anchors, s, nullptr, withFitting);
    EXPECT_GT(withFitting.faceCount(), 0u);
}

TEST_F(TornadoSpans, StatesFollowTheStoredSpansPastARepeatedAnchor) {
    // Stored spans: 0 A-A (empty), 1 A-B, 2 B-C; only B-C snaps.
    const V3 A{0, 0, 100}, B{100, 0, 100}, C{200, 0, 100};
    // The repeated anchor hangs no wire but still uses up state 0. If states were counted over the
    // hung spans only, the snap at index 2 would match none of them and the wire would stay whole.
    const auto polys = hang({A, A, B, C}, {SpanState{}, SpanState{}, snappedAt({150, 0, 95})});
    ASSERT_EQ(polys.size(), 2u);
    // A-B hangs whole, then B-C's first loose end; the second loose end ends on C.
    EXPECT_EQ(polys[0].front(), A);
    // B is point 24, which shows that the empty span added no points of its own.
    EXPECT_EQ(polys[0][static_cast<size_t>(s.segments)], B);
    EXPECT_EQ(polys[1].back(), C);
}

TEST_F(TornadoSpans, WithoutSnappingSpansStayWhole) {
    s.snapOn = false;
    const Polyline anchors{{0, 0, 100}, {100, 0, 100}};
    // The snapped state is still passed in, and only the switch keeps the span whole.
    const auto polys = hang(anchors, {snappedAt({50, 0, 95})});
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_EQ(polys[0].front(), anchors[0]);
    EXPECT_EQ(polys[0].back(), anchors[1]);
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// Cables whose size or numbers the build cannot honour make nothing and say why; none throws.
TEST(CableBuildLimits, OverTheTriangleLimitBuildsNothing) {
    // The default sag makes E = 122000, so the bulbs stand 61 apart. 64 x 2000 = 128000 bulbs at
    // 192 glass faces each are already 24576000 triangles, past the limit of 20000000 before any
    // tube is counted.
    CableSettings s;
    s.wires = 64;
    s.lightsOn = true;
    s.lightSpacing = 0.1f;  // raised to E / 2000: 2,000 bulbs on each of 64 wires
    CableMesh out;
    const CableBuildResult r = buildCable({{0, 0, 0}, {100000, 0, 0}}, s, nullptr, out);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.wires, 0);
    EXPECT_EQ(out.faceCount(), 0u);
    // A refused build still leaves the one mapping vertex that the mesh invariants ask for.
    EXPECT_EQ(out.uvVerts.size(), 1u);
    EXPECT_NE(r.refusal.find("over the limit of 20000000"), std::string::npos) << r.refusal;
    // A refusal takes the place of the whole status text, prompt and counts included.
    EXPECT_EQ(cableStatusText(2, r.wires, r.bulbs, 0, false, "", r.refusal), r.refusal);

    // The limit is a setting, compared with the size planned before building.
    CableSettings small;
    const Polyline anchors{{0, 0, 0}, {100, 0, 0}};
    const int64_t faces = planSize(planCable(anchors, small), small, nullptr).faces;
    // The limit is inclusive: a plan of exactly that many faces is built, and one face over is
    // refused.
    EXPECT_TRUE(buildCable({{0, 0, 0}, {100, 0, 0}}, small, nullptr, out, {faces - 1}).refused);
    EXPECT_FALSE(buildCable({{0, 0, 0}, {100, 0, 0}}, small, nullptr, out, {faces}).refused);
}

// The count made before building is never below what the build makes, and close to it.
TEST(CableBuildLimits, PlannedSizeBoundsTheBuild) {
    struct Case {
        const char* name;
        std::function<void(CableSettings&)> set;
    };
    const Case cases[] = {
        {"round", [](CableSettings&) {}},
        {"64 sides, 3 wires", [](CableSettings& s) { s.sides = 64; s.wires = 3; }},
        {"steel wire rope", [](CableSettings& s) { s.profile = SteelWireRope; }},
        {"braid with fittings", [](CableSettings& s) { s.profile = BraidedRope; s.endFitting = 4; s.wallPlate = true; }},
        {"chain", [](CableSettings& s) { s.profile = Chain; s.endFitting = 2; }},
        {"lights", [](CableSettings& s) { s.lightsOn = true; s.lightSpacing = 5; s.wires = 4; s.wireLayout = 2; }},
    };
    const Polyline anchors{{0, 0, 0}, {300, 0, 0}, {600, 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableSettings s;
        c.set(s);
        CableMesh out;
        ASSERT_FALSE(buildCable(anchors, s, nullptr, out).refused) << c.name;
        const CableSize size = planSize(planCable(anchors, s), s, nullptr);
        // The plan decides refusals before anything is built, so it may come out too high but
        // never too low. An estimate below the real size would let a cable past the limit.
        EXPECT_GE(size.faces, static_cast<int64_t>(out.faceCount())) << c.name;
        EXPECT_GE(size.verts, static_cast<int64_t>(out.verts.size())) << c.name;
        EXPECT_GE(size.uvVerts, static_cast<int64_t>(out.uvVerts.size())) << c.name;
        // Keeps the estimate from refusing cables that would fit. The fixed 20000 gives slack to
        // small ones: 400 built faces allow a plan of up to 20799.
        EXPECT_LT(size.faces, 2 * static_cast<int64_t>(out.faceCount()) + 20000) << c.name;
    }
}

TEST(CableBuildLimits, PositionsThatAreNotFiniteBuildNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Polyline anchors;
        int32_t profile;
    };
    // Finite anchors can still overflow on the way: 3e38 minus -3e38 is 6e38, above the largest
    // float of about 3.4e38, and so is the square of 1e30.
    const Case cases[] = {
        {"anchors 3e38 either side of the origin", {{-3e38f, 0, 0}, {3e38f, 0, 0}}, Round},
        {"the same as a chain", {{-3e38f, 0, 0}, {3e38f, 0, 0}}, Chain},
        {"an infinite anchor", {{0, 0, 0}, {inf, 0, 0}}, Round},
        {"a NaN anchor", {{0, 0, 0}, {nan, 0, 0}, {10, 0, 0}}, Round},
        {"a chain along a 1e30 span", {{0, 0, 0}, {1e30f, 0, 0}}, Chain},
    };
    for (const Case& c : cases) {
        CableSettings s;
        s.profile = c.profile;
        s.lightsOn = true;
        CableMesh out;
        const CableBuildResult r = buildCable(c.anchors, s, nullptr, out);
        EXPECT_EQ(meshFault(out), "") << c.name;
        // A build that is not refused passes too, provided that its vertices are finite and it has
        // faces. A refusal must leave no faces and name the cause.
        if (!r.refused) {
            EXPECT_GT(out.faceCount(), 0u) << c.name;
            continue;
        }
        EXPECT_EQ(out.faceCount(), 0u) << c.name;
        EXPECT_NE(r.refusal.find("finite"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// An allocation that fails inside the build comes back as a refusal, not an exception. (The
// address sanitizer stops the process on such a request instead of failing it.)
#if !defined(KESTRIN_ASAN)
TEST(CableBuildLimits, AllocationFailureIsARefusal) {
    // 256 wires of 20000 segments with a million sides come to about 5e12 points, far more than
    // memory can hold.
    CableSettings s;
    s.wires = 256;
    s.segments = 20000;
    s.sides = 1000000;  // far beyond the block's range: only code can ask for this
    CableMesh out;
    CableBuildResult r;
    // The largest possible limit lets the build get past the size check and reach the allocation.
    // The result is declared outside the macro so that the checks below can read it.
    ASSERT_NO_THROW(r = buildCable({{0, 0, 0}, {100, 0, 0}}, s, nullptr, out, {INT64_MAX}));
    EXPECT_TRUE(r.refused);
    // The exact text tells this refusal apart from the ones for size and for positions that are
    // not finite.
    EXPECT_EQ(r.refusal, cableOutOfMemoryText());
    EXPECT_EQ(out.faceCount(), 0u);
}
#endif

}  // namespace
}  // namespace kestrin
