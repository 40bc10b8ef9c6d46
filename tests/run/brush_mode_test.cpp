// Painting a wall run as a user does: open its parameters, press the paint button, drag over
// a wall in the viewport, release; the spacing of the points, the surfaces and path mode it
// sets, the undo steps, the normal facing the camera, the cursor, and what cannot be painted.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/undo.h"
#include "run/brush_mode.h"
#include "tests/run/run_scene.h"

namespace kestrin {
namespace {

using namespace platform;

struct Brush : runfix::RunScene {
    ViewExp* view = nullptr;
    void SetUp() override {
        RunScene::SetUp();
        view = ip->GetActiveViewExp();
        view->SetSize(640, 480);
        lookFrom(-1000.0f);
    }
    // An orthographic view of the wall y = 0 from the side y = eyeY, 500 units across.
    void lookFrom(float eyeY) { view->SetOrthographic({200, eyeY, 125}, {200, 0, 125}, 500.0f); }
    IPoint2 pixel(Point3 world) const {
        Point2 s;
        EXPECT_TRUE(view->MapWorldToScreen(world, s));
        return {int(std::lround(s.x)), int(std::lround(s.y))};
    }
    // Press at the first world point, drag through the others, release at the last.
    void stroke(const std::vector<Point3>& points) {
        ip->MouseDown(pixel(points.front()).x, pixel(points.front()).y);
        for (size_t i = 1; i < points.size(); ++i) ip->MouseDrag(pixel(points[i]).x, pixel(points[i]).y);
        ip->MouseUp(pixel(points.back()).x, pixel(points.back()).y);
    }
    // A slow horizontal drag at z = 100 from x0 to x1, one point a unit.
    static std::vector<Point3> slowDrag(float x0, float x1, float y = 0.0f) {
        std::vector<Point3> p;
        for (float x = x0; x <= x1; x += 1.0f) p.push_back({x, y, 100});
        return p;
    }
    HWND startPainting(CableRunObject* run) {
        ip->EditObject(run);
        HWND w = runStatusRollout();
        EXPECT_NE(w, nullptr);
        PressButton(w, kRunPaintButton, true);
        return w;
    }
};

TEST_F(Brush, ADragPaintsSpacedPointsOnTheWallInOneUndoStep) {
    INode* w = flatWall();
    INode* node = nullptr;
    CableRunObject* run = makeRun(&node);
    IParamBlock2* p = pb(run);
    ASSERT_EQ(p->GetInt(kRunPathMode, 0), int(AtHeight));
    HWND rollout = startPainting(run);
    EXPECT_TRUE(runBrushActive());
    EXPECT_TRUE(IsDlgButtonChecked(rollout, kRunPaintButton));
    EXPECT_EQ(GetDlgItemText(rollout, kRunPaintButton), "PAINT ON A SURFACE (brush)");
    EXPECT_EQ(ip->GetCommandMode(), &runBrushMode());
    const int undoBefore = theHold.UndoCount();

    stroke(slowDrag(50, 150));
    EXPECT_FALSE(runStrokeOpen());
    // A point about every 0.1 x 40 = 4 units (more than 6 x 0.35).
    const int n = p->Count(kRunPaintPoints);
    ASSERT_GE(n, 20);
    ASSERT_LE(n, 26);
    ASSERT_EQ(p->Count(kRunPaintNormals), n);
    for (int i = 0; i < n; ++i) {
        const Point3 q = p->GetPoint3(kRunPaintPoints, 0, i);
        EXPECT_NEAR(q.y, 0.0f, 1e-3f);
        EXPECT_NEAR(q.z, 100.0f, 1.0f);
        if (i > 0) EXPECT_GE(q.x - p->GetPoint3(kRunPaintPoints, 0, i - 1).x, 4.0f - 1e-3f);
        EXPECT_NEAR(p->GetPoint3(kRunPaintNormals, 0, i).y, -1.0f, 1e-5f);
    }
    ASSERT_EQ(p->Count(kRunSurfaces), 1);
    EXPECT_EQ(p->GetINode(kRunSurfaces, 0, 0), w);
    EXPECT_EQ(p->GetInt(kRunPathMode, 0), int(Painted));
    ASSERT_EQ(theHold.UndoCount(), undoBefore + 1);
    EXPECT_EQ(theHold.UndoNames().back(), "Paint wall run");
    // The release rebuilt the run and its status line.
    EXPECT_EQ(GetDlgItemText(rollout, kRunStatusText), run->StatusText());
    EXPECT_EQ(run->StatusText().rfind("12 wires along 9", 0), 0u) << run->StatusText();

    // A second stroke goes on from the last point and lists the wall once.
    stroke(slowDrag(200, 240));
    EXPECT_GT(p->Count(kRunPaintPoints), n);
    EXPECT_EQ(p->Count(kRunSurfaces), 1);
    // Undo takes the second stroke back whole, then the first with the mode and the surface.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(p->Count(kRunPaintPoints), n);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(p->Count(kRunPaintPoints), 0);
    EXPECT_EQ(p->Count(kRunSurfaces), 0);
    EXPECT_EQ(p->GetInt(kRunPathMode, 0), int(AtHeight));
}

TEST_F(Brush, ThePaintedNormalFacesTheCamera) {
    flatWall();
    CableRunObject* run = makeRun();
    lookFrom(1000.0f);  // behind the wall, whose normal faces -y
    startPainting(run);
    stroke(slowDrag(50, 100));
    IParamBlock2* p = pb(run);
    ASSERT_GT(p->Count(kRunPaintNormals), 0);
    for (int i = 0; i < p->Count(kRunPaintNormals); ++i)
        EXPECT_NEAR(p->GetPoint3(kRunPaintNormals, 0, i).y, 1.0f, 1e-5f) << i;
    // The bundle lies on the camera's side.
    run->Evaluate(0);
    ASSERT_FALSE(run->Bundle().wires.empty());
    EXPECT_GT(run->Bundle().wires[0][3].y, 0.0f);
}

TEST_F(Brush, AnotherRunIsNoSurfaceAndTheCursorSaysSo) {
    INode* wallNode = flatWall();
    INode* otherNode = nullptr;
    CableRunObject* other = runAtHeight({wallNode}, 100.0f, &otherNode);
    pb(other)->SetValue(kRunVpMode, 0, int(kRunMesh));  // a mesh a ray could hit
    other->Evaluate(0);
    wallNode->Hide(true);  // only the other run is left under the cursor
    CableRunObject* run = makeRun();
    startPainting(run);
    const Point3 onOther{200, other->Bundle().wires[0][30].y, other->Bundle().wires[0][30].z};
    ip->MouseMove(pixel(onOther).x, pixel(onOther).y);
    EXPECT_EQ(GetCursor(), IDC_NO);
    const int undoBefore = theHold.UndoCount();
    stroke({onOther, onOther + Point3{30, 0, 0}});
    EXPECT_EQ(pb(run)->Count(kRunPaintPoints), 0);
    EXPECT_EQ(pb(run)->GetInt(kRunPathMode, 0), int(AtHeight));
    // An empty stroke is still a step in the undo list.
    EXPECT_EQ(theHold.UndoCount(), undoBefore + 1);
    wallNode->Hide(false);
    ip->MouseMove(pixel({100, 0, 50}).x, pixel({100, 0, 50}).y);
    EXPECT_EQ(GetCursor(), IDC_CROSS);
}

TEST_F(Brush, ClearingIsUndoable) {
    flatWall();
    CableRunObject* run = makeRun();
    HWND rollout = startPainting(run);
    stroke(slowDrag(50, 150));
    const int n = pb(run)->Count(kRunPaintPoints);
    ASSERT_GT(n, 0);
    PressButton(rollout, kRunClearButton);
    EXPECT_EQ(pb(run)->Count(kRunPaintPoints), 0);
    EXPECT_EQ(pb(run)->Count(kRunPaintNormals), 0);
    EXPECT_EQ(theHold.UndoNames().back(), "Clear wall run painting");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(pb(run)->Count(kRunPaintPoints), n);
    EXPECT_EQ(pb(run)->Count(kRunPaintNormals), n);
}

TEST_F(Brush, TheBrushEndsWithItsButtonItsRolloutOrAnotherMode) {
    flatWall();
    CableRunObject* run = makeRun();
    HWND rollout = startPainting(run);
    PressButton(rollout, kRunPaintButton, true);  // released
    EXPECT_FALSE(runBrushActive());
    EXPECT_EQ(ip->GetCommandMode(), nullptr);

    PressButton(rollout, kRunPaintButton, true);
    ASSERT_TRUE(runBrushActive());
    struct OtherMode : CommandMode {
        int Class() override { return 1; }
        int ID() override { return 1; }
        MouseCallBack* MouseProc(int*) override { return nullptr; }
    } other;
    ip->PushCommandMode(&other);  // the host switches modes: the button pops out
    EXPECT_FALSE(runBrushActive());
    EXPECT_FALSE(IsDlgButtonChecked(rollout, kRunPaintButton));
    ip->PopCommandMode();

    // Closing the parameters leaves the brush and forgets the run; the mouse then does nothing.
    ip->StopEditing();
    EXPECT_FALSE(runBrushActive());
    EXPECT_EQ(editedRun(), nullptr);
    EXPECT_EQ(runStatusRollout(), nullptr);
    RunBrushMouse mouse;
    EXPECT_EQ(mouse.proc(nullptr, MOUSE_POINT, 0, 0, {320, 240}), 0);
    EXPECT_EQ(pb(run)->Count(kRunPaintPoints), 0);
}

TEST_F(Brush, PickFilter) {
    INode* wallNode = flatWall();
    INode* runNode = nullptr;
    makeRun(&runNode);
    INode* otherRun = nullptr;
    makeRun(&otherRun, "Other");
    INode* line = ip->CreateObjectNode(new LineShape({{0, 0, 0}, {1, 0, 0}}), "Line");
    INode* hidden = flatWall("Hidden");
    hidden->Hide(true);
    struct Case {
        INode* node;
        bool want;
    } cases[] = {{wallNode, true}, {nullptr, false}, {runNode, false}, {otherRun, false}, {line, false}, {hidden, false}};
    for (const Case& k : cases) EXPECT_EQ(RunPickFilter(k.node, runNode), k.want) << (k.node ? k.node->GetName() : "null");
}

}  // namespace
}  // namespace kestrin
