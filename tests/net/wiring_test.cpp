#include "net/wiring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace kestrin {
namespace {

// A 9 m pole (plan in metres) standing at (x, y), with the reader's default attachments.
CityPole pole(float x, float y) {
    CityPole p;
    p.pos = {x, y, 0.0f};
    p.height = 9.0f;
    p.low = {x, y, 6.3f};
    p.attach = {{x, y, 8.28f}};
    return p;
}

CityBuilding box(float x0, float y0, float x1, float y1, float top) {
    CityBuilding b;
    b.footprint = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};  // counter-clockwise
    b.top = top;
    computeFootprintBox(b);
    return b;
}

CityPlan planOf(std::vector<CityPole> poles, std::vector<std::vector<int32_t>> runs = {}) {
    CityPlan plan;
    plan.scale = 1.0f;
    plan.poles = std::move(poles);
    for (size_t i = 0; i < plan.poles.size(); ++i) plan.poleIndexById[static_cast<int32_t>(i)] = static_cast<int32_t>(i);
    plan.powerRuns = std::move(runs);
    return plan;
}

struct Wired {
    NetLayerOutputs out;
    CityWireReport report;
};

Wired wire(const CityPlan& plan, CityWireOptions o = {}) {
    Wired w;
    wireCity(plan, o, w.out, w.report);
    return w;
}

TEST(WirePairs, NeighboursFurtherThanTheLongestSpanAreAGap) {
    for (float gap : {120.0f, 121.0f}) {
        const Wired w = wire(planOf({pole(0, 0), pole(gap, 0)}, {{0, 1}}));
        const bool wired = gap <= 120.0f;
        EXPECT_EQ(w.report.longGaps, wired ? 0 : 1) << gap;
        EXPECT_EQ(w.out[kNetPower].spans.size(), wired ? 1u : 0u) << gap;
        EXPECT_EQ(w.out[kNetTelephone].spans.size(), wired ? 1u : 0u) << gap;
        EXPECT_EQ(w.report.runs, 1);
    }
    // At 100 scene units per metre the limit is 12,000 units.
    CityPlan cm = planOf({pole(0, 0), pole(12100, 0)}, {{0, 1}});
    cm.scale = 100.0f;
    EXPECT_EQ(wire(cm).report.longGaps, 1);
}

TEST(WirePairs, PowerAndTelephoneSpansOfAPair) {
    const Wired w = wire(planOf({pole(0, 0), pole(50, 0)}, {{0, 1}}));
    ASSERT_EQ(w.out[kNetPower].spans.size(), 1u);
    ASSERT_EQ(w.out[kNetTelephone].spans.size(), 1u);
    const NetSpan& p = w.out[kNetPower].spans[0];
    EXPECT_EQ(p.a, (V3{0, 0, 8.28f}));
    EXPECT_EQ(p.b, (V3{50, 0, 8.28f}));
    EXPECT_EQ(p.id, 7920);  // the first span of seed 1
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.matID, 0);
    EXPECT_FLOAT_EQ(p.radius, 0.009f);
    EXPECT_GE(p.sagPercent, 1.6f);
    EXPECT_LE(p.sagPercent, 2.8f);
    const NetSpan& t = w.out[kNetTelephone].spans[0];
    EXPECT_EQ(t.a, (V3{0, 0, 6.3f}));
    EXPECT_EQ(t.b, (V3{50, 0, 6.3f}));
    EXPECT_EQ(t.id, 7921);
    EXPECT_EQ(t.kind, 1);
    EXPECT_EQ(t.matID, 1);
    EXPECT_FLOAT_EQ(t.radius, 0.012f);
    EXPECT_GE(t.sagPercent, 2.5f);
    EXPECT_LE(t.sagPercent, 4.0f);
    EXPECT_EQ(w.report.layerSpans[kNetPower], 1);
    EXPECT_EQ(w.report.layerSpans[kNetTelephone], 1);
}

TEST(WirePairs, AttachmentsPairedAcrossTheLineSoWiresDoNotCross) {
    // A at the origin with three arms given left to right in file order; B with one point.
    CityPole a = pole(0, 0);
    a.attach = {{0, 1, 8}, {0, 0, 8}, {0, -1, 8}};
    CityPole b = pole(40, 0);
    const Wired one = wire(planOf({b, a}, {{0, 1}}));  // B -> A: B's single point, A's rightmost
    ASSERT_EQ(one.out[kNetPower].spans.size(), 1u);
    EXPECT_EQ(one.out[kNetPower].spans[0].b, (V3{0, 1, 8}));  // right of B->A is +y
    const Wired other = wire(planOf({a, b}, {{0, 1}}));
    ASSERT_EQ(other.out[kNetPower].spans.size(), 1u);
    EXPECT_EQ(other.out[kNetPower].spans[0].a, (V3{0, -1, 8}));  // right of A->B is -y

    // Three arms on both: the k-th from the right of each pole meet, in that order.
    b.attach = {{40, -1, 8}, {40, 1, 8}, {40, 0, 8}};
    const Wired three = wire(planOf({a, b}, {{0, 1}}));
    ASSERT_EQ(three.out[kNetPower].spans.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const NetSpan& s = three.out[kNetPower].spans[static_cast<size_t>(k)];
        EXPECT_EQ(s.a.y, s.b.y) << k;
        EXPECT_EQ(s.a.y, static_cast<float>(k - 1)) << k;
        EXPECT_EQ(s.sagPercent, three.out[kNetPower].spans[0].sagPercent);  // one sag per pair
    }
}

TEST(WirePairs, ShortRunsAndUnknownIdsMakeNothing) {
    const Wired single = wire(planOf({pole(0, 0), pole(50, 0)}, {{0}, {}}));
    EXPECT_EQ(single.report.runs, 2);
    EXPECT_TRUE(single.out[kNetPower].spans.empty());
    // Id 9 is no pole: both pairs that use it are skipped, the rest of the run is wired.
    const Wired unknown = wire(planOf({pole(0, 0), pole(50, 0), pole(100, 0)}, {{0, 9, 1, 2}}));
    ASSERT_EQ(unknown.out[kNetPower].spans.size(), 1u);
    EXPECT_EQ(unknown.out[kNetPower].spans[0].a.x, 50.0f);
    EXPECT_EQ(unknown.report.longGaps, 0);
}

TEST(WirePairs, LayerSwitchesPickWhatIsMade) {
    CityWireOptions o;
    o.power = false;
    o.messyAmount = 1.0f;
    o.messy = true;
    const Wired w = wire(planOf({pole(0, 0), pole(50, 0), pole(100, 0), pole(150, 0)}, {{0, 1, 2, 3}}), o);
    EXPECT_TRUE(w.out[kNetPower].spans.empty());
    EXPECT_EQ(w.out[kNetTelephone].spans.size(), 3u);
    EXPECT_FALSE(w.out[kNetMessy].spans.empty());
    o.telephone = o.messy = false;
    const Wired none = wire(planOf({pole(0, 0), pole(50, 0)}, {{0, 1}}), o);
    for (const NetLayerOutput& layer : none.out) EXPECT_TRUE(layer.spans.empty());
    EXPECT_EQ(none.report.runs, 1);
}

// A street of poles 40 m apart along x with a row of houses 6 m to the north (+y).
CityPlan street(int poles) {
    std::vector<CityPole> ps;
    std::vector<int32_t> run;
    for (int i = 0; i < poles; ++i) {
        ps.push_back(pole(40.0f * static_cast<float>(i), 0));
        run.push_back(i);
    }
    CityPlan plan = planOf(ps, {run});
    for (int i = 0; i < poles; ++i) {
        const float x = 40.0f * static_cast<float>(i);
        plan.buildings.push_back(box(x - 8, 6, x + 8, 20, 12));
        plan.buildings.push_back(box(x - 8, -20, x + 8, -6, 12));
    }
    return plan;
}

TEST(WireMessy, AmountDecidesMessyWiresAndStrays) {
    CityWireOptions o;
    o.messyAmount = 0.0f;
    EXPECT_TRUE(wire(street(30), o).out[kNetMessy].spans.empty());

    // No runs: every messy span would be a stray, and strays need more than 0.3.
    CityPlan noRuns = street(30);
    noRuns.powerRuns.clear();
    o.messyAmount = 0.3f;
    EXPECT_TRUE(wire(noRuns, o).out[kNetMessy].spans.empty());
    EXPECT_FALSE(wire(street(30), o).out[kNetMessy].spans.empty());  // between the poles
    o.messyAmount = 1.0f;
    const Wired strays = wire(noRuns, o);
    ASSERT_FALSE(strays.out[kNetMessy].spans.empty());
    for (const NetSpan& s : strays.out[kNetMessy].spans) {
        EXPECT_EQ(s.kind, 3);
        EXPECT_GE(s.matID, 3);
        EXPECT_LE(s.matID, 6);
        EXPECT_GE(s.radius, 0.005f);
        EXPECT_LE(s.radius, 0.013f);
        EXPECT_NEAR(std::abs(s.b.y), 5.95f, 1e-4f);  // 5 cm off a wall
    }
    const Wired pairs = wire(street(30), o);
    for (const NetSpan& s : pairs.out[kNetMessy].spans) {
        EXPECT_GE(s.matID, 3);
        EXPECT_GE(s.sagPercent, 3.0f);
    }
    // An absurd amount is held to a bounded count per pole pair.
    o.messyAmount = std::numeric_limits<float>::infinity();
    o.drops = false;
    const Wired wild = wire(planOf({pole(0, 0), pole(50, 0)}, {{0, 1}}), o);
    EXPECT_EQ(static_cast<int64_t>(wild.out[kNetMessy].spans.size()), kMaxMessyPerPair);
}

TEST(WireDrops, NearestWallWithinReach) {
    CityWireOptions o;
    o.dropChance = 1.0f;  // every pole tries
    CityPlan plan = planOf({pole(0, 0)});
    plan.buildings = {box(5, -5, 15, 5, 10)};
    const Wired w = wire(plan, o);
    ASSERT_EQ(w.out[kNetServiceDrops].spans.size(), 1u);
    const NetSpan& d = w.out[kNetServiceDrops].spans[0];
    EXPECT_EQ(d.a, (V3{0, 0, 6.0f}));       // 30 cm under the low point
    EXPECT_FLOAT_EQ(d.b.x, 4.95f);          // 5 cm off the wall, outwards
    EXPECT_FLOAT_EQ(d.b.y, 0.0f);
    EXPECT_GE(d.b.z, 3.2f);
    EXPECT_LE(d.b.z, 5.2f);
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.matID, 2);
    EXPECT_FLOAT_EQ(d.radius, 0.007f);
    EXPECT_EQ(w.report.layerSpans[kNetServiceDrops], 1);

    plan.buildings = {box(26, -5, 36, 5, 10)};  // 26 m away: out of reach
    EXPECT_TRUE(wire(plan, o).out[kNetServiceDrops].spans.empty());
    // A roof at most 1.3 m above the ground is too low for a drop.
    plan.buildings = {box(5, -5, 15, 5, 1.3f)};
    EXPECT_TRUE(wire(plan, o).out[kNetServiceDrops].spans.empty());
    plan.buildings = {box(5, -5, 15, 5, 1.4f)};
    EXPECT_EQ(wire(plan, o).out[kNetServiceDrops].spans.size(), 1u);

    o.dropChance = 0.0f;
    plan.buildings = {box(5, -5, 15, 5, 10)};
    EXPECT_TRUE(wire(plan, o).out[kNetServiceDrops].spans.empty());
}

TEST(WireDrops, AboutTheDropChanceOfPolesGetOne) {
    const Wired w = wire(street(200));
    const auto drops = static_cast<double>(w.out[kNetServiceDrops].spans.size());
    EXPECT_GT(drops, 0.45 * 200);
    EXPECT_LT(drops, 0.75 * 200);
}

TEST(NearestFootprint, ClosestEdgePointAndOutwardNormal) {
    const CityBuilding b = box(0, 0, 10, 10, 5);
    const FootprintHit h = nearestFootprint(b, {5, -3, 0});
    EXPECT_FLOAT_EQ(h.distance, 3.0f);
    EXPECT_EQ(h.closest, (V3{5, 0, 0}));
    EXPECT_EQ(h.normal, (V3{0, -1, 0}));
    const FootprintHit corner = nearestFootprint(b, {13, 14, 0});
    EXPECT_FLOAT_EQ(corner.distance, 5.0f);
    EXPECT_EQ(corner.closest, (V3{10, 10, 0}));
}

TEST(NearestBuilding, SideOfTheDirectionFilters) {
    std::vector<CityBuilding> bs = {box(-5, 4, 5, 10, 5), box(-5, -12, 5, -6, 5)};  // north 4, south 6
    const BuildingGrid grid = buildBuildingGrid(bs, 50.0f);
    FootprintHit h;
    EXPECT_EQ(nearestBuilding(grid, bs, {0, 0, 0}, 25, 0, {}, h), 0);
    EXPECT_EQ(nearestBuilding(grid, bs, {0, 0, 0}, 25, -1, {1, 0, 0}, h), 1);  // right of +x
    EXPECT_FLOAT_EQ(h.distance, 6.0f);
    EXPECT_EQ(nearestBuilding(grid, bs, {0, 0, 0}, 25, 1, {1, 0, 0}, h), 0);
    EXPECT_EQ(nearestBuilding(grid, bs, {0, 0, 0}, 3, 0, {}, h), -1);
}

TEST(NearestBuilding, BuildingOverManyCellsFoundFromItsFarCorner) {
    std::vector<CityBuilding> bs = {box(0, 0, 400, 30, 5)};
    const BuildingGrid grid = buildBuildingGrid(bs, 50.0f);
    FootprintHit h;
    EXPECT_EQ(nearestBuilding(grid, bs, {390, 40, 0}, 25, 0, {}, h), 0);
    // A box over more cells than any building covers is left out of the grid rather than filled.
    std::vector<CityBuilding> huge = {box(-1e9f, -1e9f, 1e9f, 1e9f, 5)};
    EXPECT_GT(buildingCellCount(huge[0], 50.0f), kMaxBuildingCells);
    EXPECT_TRUE(buildBuildingGrid(huge, 50.0f).cells.empty());
}

TEST(WireTrays, OneTrayPerSlabAboveTheLowest) {
    CityPlan plan = planOf({});
    CityBuilding b = box(0, 0, 20, 10, 9);
    b.unfinished = true;
    b.slabZ = {0, 3, 6};
    plan.buildings = {b};
    const Wired w = wire(plan);
    ASSERT_EQ(w.out[kNetTrays].trays.size(), 2u);
    EXPECT_EQ(w.report.trays, 2);
    const float heights[] = {2.3f, 5.3f};
    for (size_t k = 0; k < 2; ++k) {
        const NetTray& t = w.out[kNetTrays].trays[k];
        ASSERT_EQ(t.points.size(), 5u);
        EXPECT_EQ(t.points.front(), t.points.back());
        for (V3 p : t.points) EXPECT_FLOAT_EQ(p.z, heights[k]);
        EXPECT_FLOAT_EQ(t.width, 0.3f);
        EXPECT_FLOAT_EQ(t.height, 0.08f);
        EXPECT_FLOAT_EQ(t.thickness, 0.004f);
        EXPECT_EQ(t.cableCount, 4);
        EXPECT_FLOAT_EQ(t.cableRadius, 0.012f);
        EXPECT_EQ(t.trayMatID, 5);
        EXPECT_EQ(t.cableMatID, 6);
    }
    // Corners 11.18 m from the centroid move 1.5 m towards it.
    const V3 p0 = w.out[kNetTrays].trays[0].points[0];
    EXPECT_NEAR(std::hypot(p0.x - 10.0f, p0.y - 5.0f), std::hypot(10.0f, 5.0f) - 1.5f, 1e-4f);

    // Finished, or a single slab: no tray. The tray switch off: none either.
    plan.buildings[0].unfinished = false;
    EXPECT_TRUE(wire(plan).out[kNetTrays].trays.empty());
    plan.buildings[0].unfinished = true;
    plan.buildings[0].slabZ = {3};
    EXPECT_TRUE(wire(plan).out[kNetTrays].trays.empty());
    plan.buildings[0].slabZ = {0, 3, 6};
    CityWireOptions o;
    o.trays = false;
    EXPECT_TRUE(wire(plan, o).out[kNetTrays].trays.empty());
}

TEST(WireTrays, SmallOutlinesDrawInByThirty) {
    CityPlan plan = planOf({});
    CityBuilding b = box(0, 0, 2, 2, 9);  // corners 1.41 m from the centroid
    b.unfinished = true;
    b.slabZ = {0, 3};
    plan.buildings = {b};
    const Wired w = wire(plan);
    ASSERT_EQ(w.out[kNetTrays].trays.size(), 1u);
    EXPECT_FLOAT_EQ(w.out[kNetTrays].trays[0].points[0].x, 0.3f);
    EXPECT_FLOAT_EQ(w.out[kNetTrays].trays[0].points[0].y, 0.3f);
}

bool sameSpans(const std::vector<NetSpan>& a, const std::vector<NetSpan>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(NetSpan)) == 0);
}

TEST(WireCity, SamePlanTwiceGivesIdenticalLists) {
    CityPlan plan = street(60);
    plan.buildings[3].unfinished = true;
    plan.buildings[3].slabZ = {0, 3, 6, 9};
    CityWireOptions o;
    o.messyAmount = 0.8f;
    Wired first = wire(plan, o);
    // Reusing the outputs and the report clears and recounts them.
    wireCity(plan, o, first.out, first.report);
    const Wired second = wire(plan, o);
    for (int i = 0; i < kNetLayerCount; ++i) {
        EXPECT_TRUE(sameSpans(first.out[i].spans, second.out[i].spans)) << i;
        EXPECT_EQ(first.out[i].trays.size(), second.out[i].trays.size()) << i;
    }
    EXPECT_EQ(first.report.runs, 1);
    EXPECT_EQ(first.report.trays, 3);
    // Ids are unique and follow creation order within each layer.
    std::vector<int32_t> ids;
    for (const NetLayerOutput& l : first.out) {
        for (size_t k = 0; k < l.spans.size(); ++k) {
            ids.push_back(l.spans[k].id);
            if (k > 0) {
                EXPECT_GT(l.spans[k].id, l.spans[k - 1].id);
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(WireCity, ExtremeSeedsWrap) {
    CityWireOptions o;
    o.seed = INT32_MAX;
    o.messyAmount = 1.0f;
    const Wired w = wire(street(10), o);
    ASSERT_FALSE(w.out[kNetPower].spans.empty());
    EXPECT_EQ(w.out[kNetPower].spans[0].id,
              static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) * 7919u + 1u));
}

TEST(WireCity, EmptyPlanGivesEmptyLayers) {
    const Wired w = wire(CityPlan{});
    for (const NetLayerOutput& l : w.out) {
        EXPECT_TRUE(l.spans.empty());
        EXPECT_TRUE(l.trays.empty());
    }
    EXPECT_EQ(w.report.runs, 0);
}

}  // namespace
}  // namespace kestrin
