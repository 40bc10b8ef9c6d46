#include <gtest/gtest.h>

#include <limits>

#include "cable/anchors_host.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/material_refresh.h"
#include "platform/fpinterface.h"
#include "platform/interface.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

// A top view 1000 units across 640 pixels: pixel (320 + x / 1.5625, 240 - y / 1.5625) sees
// world (x, y). A pole of radius 5 and height 100 stands at (100, 0).
struct Anchors : ::testing::Test {
    Interface* ip = GetCOREInterface();
    INode* pole = nullptr;
    void SetUp() override {
        ResetPlatform();
        stopMaterialRefresh();
        ip->RegisterClassDesc(GetCableObjDesc());
        ip->GetActiveViewExp()->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 1000.0f, {0, 1, 0});
        pole = ip->CreateObjectNode(new TriObject(MakeCylinderMesh({0, 0, 0}, 5, 100, 8)), "Pole");
        pole->SetNodeTM(0, TransMatrix({100, 0, 0}));
        ip->GetISceneEventManager().RegisterCallback(&cableNodeEvents(), false, 50, false);
    }
    void TearDown() override {
        stopMaterialRefresh();
        ResetPlatform();
    }
    static IPoint2 px(float x, float y) { return {int(320 + x / 1.5625f), int(240 - y / 1.5625f)}; }
    CableObject* made() { return cableOf(ip->GetINodeByName("KestrinCable")); }
    // Clicks the pixels in turn (moving there first) and right-clicks.
    int create(std::initializer_list<IPoint2> clicks) {
        ip->StartCreating(GetCableObjDesc());
        for (IPoint2 p : clicks) {
            ip->CreationMove(p.x, p.y);
            ip->CreationClick(p.x, p.y);
        }
        return ip->CreationRightClick(0, 0);
    }
    static void expectNear(V3 a, Point3 b, float tol = 1e-3f) {
        EXPECT_NEAR(a.x, b.x, tol);
        EXPECT_NEAR(a.y, b.y, tol);
        EXPECT_NEAR(a.z, b.z, tol);
    }
};

}  // namespace

TEST_F(Anchors, ClickingAPoleAndTheGridHangsACableThatFollowsBoth) {
    ASSERT_EQ(create({px(100, 0), px(-100, 0)}), CREATE_STOP);
    CableObject* cable = made();
    ASSERT_NE(cable, nullptr);
    INode* node = cableNode(cable);
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    ASSERT_EQ(pb->Count(kCableAnchorPoints), 2);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 0), pole) << "first anchor on the clicked pole";
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 1), nullptr);
    Point3 at = node->GetNodeTM(0).GetTrans();
    expectNear(V3{at.x, at.y, at.z}, {100, 0, 100});  // the node sits at the first click

    Polyline a;
    ASSERT_TRUE(anchorPositions(cable, 0, a));
    expectNear(a[0], {100, 0, 100});  // the top of the pole under the cursor
    expectNear(a[1], {-100, 0, 0});   // the grid
    cable->UpdateMesh(0);
    ASSERT_GT(cable->mesh.getNumFaces(), 0);
    Box3 local = cable->mesh.getBoundingBox();
    EXPECT_NEAR(local.pmax.x, 0.0f, 2.0f) << "the mesh lies in the cable's own space";
    EXPECT_NEAR(local.pmin.x, -200.0f, 2.0f);

    // Moving the pole moves that end.
    int builds = cable->buildCount;
    pole->SetNodeTM(0, TransMatrix({150, 0, 0}));
    cable->UpdateMesh(0);
    EXPECT_EQ(cable->buildCount, builds + 1);
    anchorPositions(cable, 0, a);
    expectNear(a[0], {150, 0, 100});
    expectNear(a[1], {-100, 0, 0});

    // Moving the cable's node moves the grid end and rebuilds through the node events.
    builds = cable->buildCount;
    node->SetNodeTM(0, TransMatrix({100, 50, 100}));
    AdvanceClock(60);
    cable->UpdateMesh(0);
    EXPECT_EQ(cable->buildCount, builds + 1);
    anchorPositions(cable, 0, a);
    expectNear(a[0], {150, 0, 100});
    expectNear(a[1], {-100, 50, 0});

    // An animated pole narrows the mesh to the instant, so scrubbing follows it.
    SetAnimateMode(true);
    pole->SetNodeTM(1600, TransMatrix({250, 0, 0}));
    SetAnimateMode(false);
    cable->UpdateMesh(800);
    EXPECT_TRUE(cable->ObjectValidity(800) == Interval(800, 800));
}

TEST_F(Anchors, ClicksThatAddNoSecondAnchorLeaveNoCable) {
    EXPECT_EQ(create({px(0, 0)}), CREATE_ABORT);
    EXPECT_EQ(made(), nullptr);
    EXPECT_EQ(create({px(0, 0), px(0, 0)}), CREATE_ABORT) << "a second click at the same pixel adds nothing";
    EXPECT_EQ(made(), nullptr);
    EXPECT_EQ(ip->AllNodes().size(), 1u) << "only the pole";

    IPoint2 p = px(-200, 0);
    ASSERT_EQ(create({p, IPoint2{p.x + 1, p.y + 1}, px(-100, 100)}), CREATE_STOP);
    CableObject* cable = made();
    ASSERT_NE(cable, nullptr);
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    EXPECT_EQ(pb->Count(kCableAnchorPoints), 2) << "two pixels away is the same click";
    EXPECT_LE(pb->Count(kCableAnchorNodes), 2);
    Polyline a;
    anchorPositions(cable, 0, a);
    expectNear(a[1], {-100, 100, 0}, 1.0f);
}

TEST_F(Anchors, SnapsNearAPoleVertexAttachToThePoleAtTheVertex) {
    // Four pixels right of the vertex at (105, 0): off the pole's silhouette.
    IPoint2 near = px(105, 0);
    near.x += 4;
    SurfacePick off = pickSurfacePoint(ip->GetActiveViewExp(), near);
    EXPECT_EQ(off.node, nullptr) << "without snaps the click is on the grid";
    EXPECT_NEAR(off.point.z, 0.0f, 1e-4f);

    ip->SetSnapState(true);
    SurfacePick on = pickSurfacePoint(ip->GetActiveViewExp(), near);
    EXPECT_EQ(on.node, pole);
    EXPECT_NEAR(on.point.x, 105.0f, 1e-3f);
    EXPECT_NEAR(on.point.y, 0.0f, 1e-3f);
    EXPECT_TRUE(std::fabs(on.point.z) < 1e-3f || std::fabs(on.point.z - 100.0f) < 1e-3f) << "a pole vertex";

    ASSERT_EQ(create({near, px(-100, 0)}), CREATE_STOP);
    CableObject* cable = made();
    ASSERT_NE(cable, nullptr);
    EXPECT_EQ(cable->GetParamBlockByID(0)->GetINode(kCableAnchorNodes, 0, 0), pole);

    // Far from any object, the snap is a grid point without a node.
    SurfacePick grid = pickSurfacePoint(ip->GetActiveViewExp(), px(-301, 203));
    EXPECT_EQ(grid.node, nullptr);
    EXPECT_NEAR(grid.point.x, -300.0f, 1e-3f);
    EXPECT_NEAR(grid.point.y, 200.0f, 1e-3f);
}

TEST_F(Anchors, CablesAreNeverPickedAsAnchorObjects) {
    ASSERT_EQ(create({px(-300, 0), px(-100, 0)}), CREATE_STOP);
    INode* first = cableNode(made());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(NotCableFilter(first));
    EXPECT_TRUE(NotCableFilter(pole));
    INode* line = ip->CreateObjectNode(new LineShape({{0, 0, 0}, {10, 0, 0}}), "Line");
    EXPECT_FALSE(NotCableFilter(line)) << "a shape is not a geometric object";

    // A click on the first cable lands on the grid under it.
    SurfacePick p = pickSurfacePoint(ip->GetActiveViewExp(), px(-200, 0));
    EXPECT_EQ(p.node, nullptr);
    EXPECT_NEAR(p.point.z, 0.0f, 1e-4f);
    // Hidden and frozen poles are not picked either.
    pole->Hide(true);
    EXPECT_EQ(pickSurfacePoint(ip->GetActiveViewExp(), px(100, 0)).node, nullptr);
    pole->Hide(false);
    pole->Freeze(true);
    EXPECT_EQ(pickSurfacePoint(ip->GetActiveViewExp(), px(100, 0)).node, nullptr);
}

TEST_F(Anchors, ProbeAnswersScriptsWithTheSurfaceUnderAScreenPoint) {
    FPValue r;
    std::string err;
    ASSERT_TRUE(CallFunction("KestrinCablesPick", "probe", {FPValue::Point2D({320.7f, 240.2f})}, r, err)) << err;
    EXPECT_EQ(r.s, "grid 0.000 0.000 0.000");
    IPoint2 p = px(100, 0);
    ASSERT_TRUE(CallFunction("KestrinCablesPick", "probe", {FPValue::Point2D({float(p.x), float(p.y)})}, r, err));
    EXPECT_EQ(r.s, "Pole 100.000 0.000 100.000");
    EXPECT_FALSE(CallFunction("KestrinCablesPick", "probe", {}, r, err));
    EXPECT_EQ(err, "-- Argument count error: probe wanted 1, got 0");
    FPInterfaceDesc* d = GetFPInterface(kCablesPickProbeID);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetName(), "KestrinCablesPick");
    EXPECT_EQ(d->GetFlags(), FP_CORE);
}

// Screen points far outside the integer range are held at its edge; one that is not a number
// is a failed call. Snapping is on so that the neighbouring pixels are tried as well.
TEST_F(Anchors, ProbeTakesAnyScreenPoint) {
    ip->SetSnapState(true);
    const float inf = std::numeric_limits<float>::infinity();
    FPValue r;
    std::string err;
    for (Point2 at : {Point2{1e30f, 1e30f}, Point2{inf, -inf}, Point2{-1e30f, 5.0f}, Point2{2147483647.0f, 0.0f}}) {
        EXPECT_TRUE(CallFunction("KestrinCablesPick", "probe", {FPValue::Point2D(at)}, r, err)) << err;
        EXPECT_EQ(r.s.rfind("grid ", 0), 0u) << r.s;
    }
    EXPECT_FALSE(CallFunction("KestrinCablesPick", "probe",
                              {FPValue::Point2D({inf, std::numeric_limits<float>::quiet_NaN()})}, r, err));
    EXPECT_EQ(err, "-- Runtime error: probe failed");
}

TEST_F(Anchors, PlacedAnchorsLandWhereGivenAndLeaveACreationInProgressAlone) {
    // A cable being clicked: its first anchor is on the pole and the next follows the mouse.
    ip->StartCreating(GetCableObjDesc());
    ip->CreationMove(px(100, 0).x, px(100, 0).y);
    ip->CreationClick(px(100, 0).x, px(100, 0).y);
    ASSERT_NE(made(), nullptr);

    // Meanwhile a scene builder places the anchors of another cable, whose node is moved.
    auto* placed = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    INode* node = ip->CreateObjectNode(placed, "Placed");
    node->SetNodeTM(0, TransMatrix({0, 300, 0}));
    placeCableAnchors(node, {{pole, {100, 0, 60}}, {nullptr, {-200, 0, 10}}, {nullptr, {-300, 50, 20}}});
    IParamBlock2* pb = placed->GetParamBlockByID(0);
    ASSERT_EQ(pb->Count(kCableAnchorPoints), 3);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 0), pole);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 2), nullptr);
    expectNear(V3{0, 0, 60}, pb->GetPoint3(kCableAnchorPoints, 0, 0));       // in the pole's space
    expectNear(V3{-200, -300, 10}, pb->GetPoint3(kCableAnchorPoints, 0, 1));  // in the cable's own
    Polyline a;
    ASSERT_TRUE(anchorPositions(placed, 0, a));
    expectNear(a[0], {100, 0, 60});
    expectNear(a[2], {-300, 50, 20});
    placed->UpdateMesh(0);
    EXPECT_GT(placed->mesh.getNumFaces(), 0);
    // Placing again replaces them.
    placeCableAnchors(node, {{nullptr, {0, 0, 0}}, {nullptr, {10, 0, 0}}});
    EXPECT_EQ(pb->Count(kCableAnchorPoints), 2);
    EXPECT_EQ(pb->Count(kCableAnchorNodes), 2);

    // The clicked cable carries on as if nothing had happened.
    ip->CreationMove(px(-100, 0).x, px(-100, 0).y);
    ip->CreationClick(px(-100, 0).x, px(-100, 0).y);
    ASSERT_EQ(ip->CreationRightClick(0, 0), CREATE_STOP);
    CableObject* clicked = made();
    ASSERT_TRUE(anchorPositions(clicked, 0, a));
    ASSERT_EQ(a.size(), 2u);
    expectNear(a[0], {100, 0, 100});
    expectNear(a[1], {-100, 0, 0});
    EXPECT_EQ(clicked->GetParamBlockByID(0)->GetINode(kCableAnchorNodes, 0, 0), pole);

    // A node without a cable is left alone.
    placeCableAnchors(pole, {{nullptr, {0, 0, 0}}, {nullptr, {10, 0, 0}}});
}
