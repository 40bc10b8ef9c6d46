#include "core/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tests/core/seam_check.h"

namespace kestrin {
namespace {

struct Box {
    V3 lo{FLT_MAX, FLT_MAX, FLT_MAX};
    V3 hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    void add(V3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
};

Box boxOf(const CableMesh& m, size_t first = 0, size_t count = SIZE_MAX) {
    Box b;
    for (size_t i = first; i < m.verts.size() && i - first < count; ++i) b.add(m.verts[i]);
    return b;
}

// Six times the signed volume enclosed by faces [first, last): positive when they face out.
double signedVolume(const CableMesh& m, size_t first, size_t last) {
    double v = 0.0;
    for (size_t f = first; f < last; ++f) {
        const V3 a = m.verts[m.faces[f].a], b = m.verts[m.faces[f].b], c = m.verts[m.faces[f].c];
        v += dot(a, cross(b, c));
    }
    return v;
}

TEST(LinkSize, WorkedSizes) {
    struct Row { float length, radius, c, d, e, pitch; };
    const Row rows[] = {
        {8, 1, 1.0f, 1.48f, 1.52f, 4.0f},
        {8, 5, 1.1904f, 1.2896f, 1.52f, 3.2384f},   // the link's own limit on the wire wins
        {0, 1, 0.0001488f, 0.0001612f, 0.00019f, 0.0004048f},  // clamped to 0.001 long
    };
    for (const Row& r : rows) {
        const LinkSize k = linkSize(r.length, r.radius);
        EXPECT_NEAR(k.c, r.c, 1e-4f * std::max(1.0f, r.c)) << r.length << " " << r.radius;
        EXPECT_NEAR(k.d, r.d, 1e-4f * std::max(1.0f, r.d));
        EXPECT_NEAR(k.e, r.e, 1e-4f * std::max(1.0f, r.e));
        EXPECT_NEAR(k.pitch, r.pitch, 1e-4f * std::max(1.0f, r.pitch));
    }
    // Pitch never drops below the wire radius, even for a very fat link wire.
    EXPECT_GE(linkSize(1.0f, 100.0f).pitch, linkSize(1.0f, 100.0f).c);
}

TEST(LinkTemplate, IsEightLongAndOpensAcrossY) {
    CableSettings s;
    s.radius = 1.0f;
    CableMesh link;
    link.verts.push_back({99, 99, 99});  // the template replaces what was there
    EXPECT_NEAR(buildLinkTemplate(s, 8.0f, link), 4.0f, 1e-5f);
    const Box b = boxOf(link);
    EXPECT_NEAR(b.hi.x - b.lo.x, 8.0f, 1e-3f);
    EXPECT_NEAR(b.lo.x + b.hi.x, 0.0f, 1e-4f);
    // The ring at the straight part's ends is slightly tilted, so the width is at most 4.96.
    EXPECT_LE(b.hi.y - b.lo.y, 4.96f + 1e-3f);
    EXPECT_GT(b.hi.y - b.lo.y, 4.96f - 0.1f);
    EXPECT_NEAR(b.hi.z, 1.0f, 1e-4f);
    EXPECT_NEAR(b.lo.z, -1.0f, 1e-4f);
    EXPECT_GT(signedVolume(link, 0, link.faces.size()), 0.0);
    for (int32_t id : link.faceMatIDs) EXPECT_EQ(id, s.matID);
}

TEST(LinkTemplate, WireSidesAreClampedToFourToTen) {
    struct Row { int32_t sides, ring; };
    for (const Row r : {Row{1, 4}, Row{3, 4}, Row{4, 4}, Row{7, 7}, Row{10, 10}, Row{24, 10}}) {
        CableSettings s;
        s.sides = r.sides;
        CableMesh link;
        buildLinkTemplate(s, 8.0f, link);
        EXPECT_EQ(link.verts.size(), 19u * r.ring) << "sides " << r.sides;
        EXPECT_EQ(link.faces.size(), 18u * 2u * r.ring) << "sides " << r.sides;
    }
}

TEST(LinkTemplate, SeamClosesOnTheFirstRing) {
    // The wire's only open edges are the two sides of its mapping seam, at the same positions
    // and shading alike; a placed chain, odd links mirrored, keeps every seam closed.
    struct Case { float length, radius; int32_t sides; bool uv; };
    const Case cases[] = {{8, 1, 8, true}, {8, 5, 4, false}, {3, 0.2f, 10, true}, {20, 0.5f, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " radius " << c.radius << " sides " << c.sides);
        CableSettings s;
        s.radius = c.radius;
        s.sides = c.sides;
        s.genUV = c.uv;
        CableMesh link;
        const float pitch = buildLinkTemplate(s, c.length, link);
        const size_t k = link.verts.size() / 19;
        ASSERT_EQ(link.verts.size(), 19 * k);
        ASSERT_EQ(link.faces.size(), 36 * k);
        for (size_t l = 0; l < k; ++l) ASSERT_EQ(link.verts[18 * k + l], link.verts[l]);
        const SeamReport seam = checkSeams(link);
        EXPECT_EQ(seam.openEdges, 2 * k);
        EXPECT_EQ(seam.withoutTwin, 0u) << seam.first;
        EXPECT_EQ(seam.normalsApart, 0u) << seam.first;
        if (c.uv) {
            // A mapping seam: the closing row has run on by the link's centre-line length.
            EXPECT_EQ(link.uvVerts.size(), 19 * (k + 1));
            EXPECT_EQ(link.uvVerts[0].y, 0.0f);
            EXPECT_GT(link.uvVerts.back().y, 0.0f);
        }
        CableMesh chain;
        placeLinks({{0, 0, 50}, {30, 5, 40}, {60, 0, 45}}, pitch, link, chain);
        const SeamReport placed = checkSeams(chain);
        const size_t links = chain.verts.size() / link.verts.size();
        EXPECT_GT(links, 3u);
        EXPECT_EQ(placed.openEdges, links * 2 * k);
        EXPECT_EQ(placed.withoutTwin, 0u) << placed.first;
        EXPECT_EQ(placed.normalsApart, 0u) << placed.first;
    }
}

TEST(PlaceLinks, AlternateLinksStandAtRightAnglesAndAllFaceOut) {
    CableSettings s;
    CableMesh link;
    const float pitch = buildLinkTemplate(s, 8.0f, link);
    CableMesh out;
    placeLinks({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, pitch, link, out);
    const size_t nv = link.verts.size(), nf = link.faces.size();
    ASSERT_EQ(out.verts.size(), 6 * nv);  // links at 0, 4, 8, 12, 16, 20
    for (size_t m = 0; m < 6; ++m) {
        const Box b = boxOf(out, m * nv, nv);
        EXPECT_NEAR(0.5f * (b.lo.x + b.hi.x), 4.0f * static_cast<float>(m), 1e-3f);
        // A level chain: even links open upwards (local y on the normal, +z), odd ones sideways.
        const float up = b.hi.z - b.lo.z, side = b.hi.y - b.lo.y;
        if (m % 2 == 0) {
            EXPECT_GT(up, 4.8f) << m;
            EXPECT_NEAR(side, 2.0f, 1e-3f) << m;
        } else {
            EXPECT_GT(side, 4.8f) << m;
            EXPECT_NEAR(up, 2.0f, 1e-3f) << m;
        }
        EXPECT_GT(signedVolume(out, m * nf, (m + 1) * nf), 0.0) << "link " << m << " inside out";
    }
}

TEST(PlaceLinks, ShortPolylineGetsOneLinkAtItsStart) {
    CableSettings s;
    CableMesh link;
    const float pitch = buildLinkTemplate(s, 8.0f, link);
    CableMesh out;
    placeLinks({{5, 5, 5}, {6, 5, 5}}, pitch, link, out);
    ASSERT_EQ(out.verts.size(), link.verts.size());
    const Box b = boxOf(out);
    EXPECT_NEAR(0.5f * (b.lo.x + b.hi.x), 5.0f, 1e-3f);
    EXPECT_NEAR(0.5f * (b.lo.z + b.hi.z), 5.0f, 1e-3f);
}

TEST(BulbTemplate, CountsHeightsMaterialsAndOrientation) {
    for (const bool uv : {true, false}) {
        CableSettings s;
        s.bulbSize = 4.0f;  // R = 2
        s.matID = 6;
        s.genUV = uv;
        CableMesh bulb;
        buildBulbTemplate(s, 9, bulb);
        ASSERT_EQ(bulb.verts.size(), 22u + 108u);
        ASSERT_EQ(bulb.faces.size(), 40u + 192u);
        ASSERT_EQ(bulb.uvFaces.size(), bulb.faces.size());
        EXPECT_EQ(bulb.uvVerts.size(), uv ? 22u + 2u + 117u : 1u);

        const Box socket = boxOf(bulb, 0, 22);
        EXPECT_NEAR(socket.hi.z, 0.0f, 1e-6f);
        EXPECT_NEAR(socket.lo.z, -1.6f, 1e-5f);
        EXPECT_NEAR(socket.hi.x, 0.84f, 1e-4f);
        const Box glass = boxOf(bulb, 22, 108);
        EXPECT_NEAR(glass.hi.z, -1.5f, 1e-5f);
        EXPECT_NEAR(glass.lo.z, -6.3f, 1e-5f);
        EXPECT_NEAR(glass.hi.x, 2.0f, 1e-5f);

        for (size_t f = 0; f < bulb.faces.size(); ++f) {
            const bool isGlass = f >= 40;
            EXPECT_EQ(bulb.faceMatIDs[f], isGlass ? 9 : 6);
            if (isGlass) {
                EXPECT_EQ(bulb.faceSmoothing[f], 2u);
            }
            if (!uv) {
                EXPECT_EQ(bulb.uvFaces[f].a + bulb.uvFaces[f].b + bulb.uvFaces[f].c, 0);
            }
            for (int32_t i : {bulb.uvFaces[f].a, bulb.uvFaces[f].b, bulb.uvFaces[f].c})
                EXPECT_LT(static_cast<size_t>(i), bulb.uvVerts.size());
        }
        // Both closed parts face out; the glass holds close to its ellipsoid's volume.
        EXPECT_GT(signedVolume(bulb, 0, 40), 0.0);
        const double glassVolume = signedVolume(bulb, 40, 232) / 6.0;
        const double ellipsoid = 4.0 / 3.0 * 3.14159265 * 2.0 * 2.0 * 2.4;
        EXPECT_GT(glassVolume, 0.8 * ellipsoid);
        EXPECT_LT(glassVolume, ellipsoid);
    }
}

TEST(BulbTemplate, GlassIsClosedOnItsEllipsoidAndShadesOutward) {
    struct Case { float size; bool uv; };
    for (const Case c : {Case{4.0f, true}, Case{0.5f, false}, Case{30.0f, true}}) {
        SCOPED_TRACE(testing::Message() << "bulb size " << c.size);
        CableSettings s;
        s.bulbSize = c.size;
        s.genUV = c.uv;
        CableMesh bulb;
        buildBulbTemplate(s, 3, bulb);
        ASSERT_EQ(bulb.verts.size(), 130u);
        ASSERT_EQ(bulb.faces.size(), 232u);
        const float r = 0.5f * c.size;
        // Every glass vertex lies on the ellipsoid, so the outline is the ellipsoid's.
        for (size_t v = 22; v < 130; ++v) {
            const V3 p = bulb.verts[v];
            const float e = (p.x * p.x + p.y * p.y) / (r * r) +
                            (p.z + 1.95f * r) * (p.z + 1.95f * r) / (1.44f * r * r);
            EXPECT_NEAR(e, 1.0f, 1e-5f) << "vertex " << v;
        }
        // No face is without area, and every corner shades to the side its face looks at.
        const std::vector<V3> normals = faceCornerNormals(bulb);
        for (size_t f = 0; f < bulb.faces.size(); ++f) {
            const V3 a = bulb.verts[bulb.faces[f].a], b = bulb.verts[bulb.faces[f].b],
                     cc = bulb.verts[bulb.faces[f].c];
            const V3 n = cross(b - a, cc - a);
            ASSERT_GT(length(n), 1e-3f * r * r) << "face " << f;
            for (size_t corner = 0; corner < 3; ++corner)
                EXPECT_GT(dot(normals[3 * f + corner], normalise(n)), 0.1f) << "face " << f;
        }
        // The poles shade with the axis as their normal.
        for (size_t f = 40; f < bulb.faces.size(); ++f) {
            const int32_t v[3] = {bulb.faces[f].a, bulb.faces[f].b, bulb.faces[f].c};
            for (size_t corner = 0; corner < 3; ++corner) {
                const V3 p = bulb.verts[static_cast<size_t>(v[corner])];
                if (p.x != 0.0f || p.y != 0.0f) continue;
                const float up = p.z > -1.95f * r ? 1.0f : -1.0f;
                EXPECT_NEAR(normals[3 * f + corner].z, up, 1e-6f) << "face " << f;
            }
        }
        // Closed but for mapping seams, which shade alike on both sides.
        const SeamReport seam = checkSeams(bulb);
        EXPECT_EQ(seam.withoutTwin, 0u) << seam.first;
        EXPECT_EQ(seam.normalsApart, 0u) << seam.first;
    }
}

TEST(BulbTemplate, GlassMappingWrapsWithASeam) {
    CableSettings s;
    CableMesh bulb;
    buildBulbTemplate(s, 1, bulb);
    const size_t uvBase = bulb.uvVerts.size() - 117;
    // Rows of thirteen; the last column of a ring repeats its first at u = 1. The top row holds
    // the pole's six (v = 1) and the hexagon's seven, the bottom row likewise with v = 0.
    for (const size_t ring : {1u, 4u, 7u}) {
        EXPECT_FLOAT_EQ(bulb.uvVerts[uvBase + 13 * ring].x, 0.0f);
        EXPECT_FLOAT_EQ(bulb.uvVerts[uvBase + 13 * ring + 12].x, 1.0f);
        EXPECT_FLOAT_EQ(bulb.uvVerts[uvBase + 13 * ring + 12].y, 1.0f - static_cast<float>(ring) / 8.0f);
    }
    EXPECT_FLOAT_EQ(bulb.uvVerts[uvBase].y, 1.0f);
    EXPECT_FLOAT_EQ(bulb.uvVerts[uvBase + 12].x, 1.0f);
    EXPECT_FLOAT_EQ(bulb.uvVerts[uvBase + 13 * 8].y, 0.0f);
    // No mapping face spans the seam the long way round.
    for (size_t f = 40; f < bulb.faces.size(); ++f) {
        const Tri t = bulb.uvFaces[f];
        const float u[3] = {bulb.uvVerts[t.a].x, bulb.uvVerts[t.b].x, bulb.uvVerts[t.c].x};
        EXPECT_LE(std::max({u[0], u[1], u[2]}) - std::min({u[0], u[1], u[2]}), 1.0f / 6.0f + 1e-6f) << f;
    }
}

}  // namespace
}  // namespace kestrin
