// The brush paints in world space: a hit is the surface under the cursor as the camera sees
// it, with the normal turned to the viewer, so painting the back of a wall lays the wires on
// the side the user looks at.

#include "run/brush_mode.h"

#include <algorithm>
#include <cstdlib>

#include "host/object_node.h"
#include "host/plugin.h"
#include "host/points.h"
#include "platform/undo.h"
#include "run/brush.h"
#include "run/path.h"
#include "run/run_object.h"
#include "run/run_params.h"

namespace kestrin {

using namespace platform;

namespace {

// State shared by the rollout, the command mode and the mouse handler. stroke is true exactly
// while an undo step begun by a press is still open, and active follows the paint button and the
// mode.
struct BrushState {
    HWND window = nullptr;
    CableRunObject* run = nullptr;
    bool active = false;
    bool stroke = false;
};

BrushState& brush() {
    static BrushState s;
    return s;
}

Interface* host() { return GetCOREInterface(); }

// Release, abort, leaving the mode and closing the rollout all end up here, so a second call must
// do nothing: the flag ensures one Accept for each Begin.
void closeStroke() {
    BrushState& s = brush();
    if (!s.stroke) return;
    s.stroke = false;
    theHold.Accept(kPaintUndoName);
}

void leaveBrush() {
    BrushState& s = brush();
    if (!s.active) return;
    closeStroke();
    // Cleared before DeleteMode so that a call back into leaveBrush returns at once.
    s.active = false;
    host()->DeleteMode(&runBrushMode());
    if (s.window) CheckDlgButton(s.window, kRunPaintButton, false);
}

// Empties points and normals inside one undo step, so both lists keep the same length and come
// back together. The surface list and the path mode stay as they are.
void clearPainting(CableRunObject* run) {
    IParamBlock2* pb = run->GetParamBlockByID(0);
    theHold.Begin();
    pb->SetCount(kRunPaintPoints, 0);
    pb->SetCount(kRunPaintNormals, 0);
    theHold.Accept(kClearPaintUndoName);
    host()->RedrawViews(host()->GetTime(), REDRAW_NORMAL);
}

INT_PTR statusProc(HWND w, UINT msg, WPARAM wp, LPARAM) {
    BrushState& s = brush();
    switch (msg) {
        case WM_INITDIALOG:
            // Must be stored before showRunStatus, which writes to this window and does nothing
            // while it is null.
            s.window = w;
            SetDlgItemText(w, kRunPaintButton, kRunPaintButtonText);
            SetDlgItemText(w, kRunClearButton, kRunClearButtonText);
            CheckDlgButton(w, kRunPaintButton, s.active);
            showRunStatus();
            return 1;
        case WM_DESTROY:
            // Only the current rollout may end the brush; the destruction of any other window
            // leaves the state alone.
            if (s.window == w) {
                leaveBrush();
                s.window = nullptr;
            }
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            if (!s.run) return 0;
            if (id == kRunPaintButton) {
                // PressButton toggles the check before sending the command, so a checked button
                // here means the user has just switched the brush on.
                if (IsDlgButtonChecked(w, kRunPaintButton)) {
                    if (!s.active) {
                        s.active = true;
                        host()->PushCommandMode(&runBrushMode());
                    }
                } else {
                    leaveBrush();
                }
                return 1;
            }
            if (id == kRunClearButton) {
                clearPainting(s.run);
                return 1;
            }
            return 0;
        }
        default:
            return 0;
    }
}

// Adds the hit to the painted path when it lies far enough from the last painted point.
void paintAt(CableRunObject* run, const SurfaceHit& hit) {
    IParamBlock2* pb = run->GetParamBlockByID(0);
    const TimeValue t = host()->GetTime();
    const float spacing = brushSpacing(pb->GetFloat(kRunClipSpacing, t), pb->GetFloat(kRunWireRadius, t));
    std::vector<V3> painted;
    const int n = pb->Count(kRunPaintPoints);
    // brushTakes looks only at the last point, so the rest of the path need not be copied.
    if (n > 0) painted.push_back(toV3(pb->GetPoint3(kRunPaintPoints, t, n - 1)));
    if (!brushTakes(painted, toV3(hit.point), spacing)) return;
    // Point and normal are appended as a pair, which keeps equal indices in the two lists
    // belonging to the same hit.
    pb->Append(kRunPaintPoints, hit.point);
    pb->Append(kRunPaintNormals, hit.normal);
    bool listed = false;
    for (int i = 0; i < pb->Count(kRunSurfaces) && !listed; ++i) listed = pb->GetINode(kRunSurfaces, t, i) == hit.node;
    if (!listed) pb->Append(kRunSurfaces, hit.node);
    if (pb->GetInt(kRunPathMode, t) != Painted) pb->SetValue(kRunPathMode, t, int(Painted));
    host()->RedrawViews(t, REDRAW_INTERACTIVE);
}

}  // namespace

void openRunStatus(IObjParam* ip, CableRunObject* run) {
    BrushState& s = brush();
    if (s.window && ip) ip->DeleteRollupPage(s.window);
    // Set before the page is added, because the WM_INITDIALOG branch shows the status of this run.
    s.run = run;
    if (ip) ip->AddRollupPage(pluginModule(), kRunStatusDialogId, statusProc, kRunStatusTitle);
}

void closeRunStatus(IObjParam* ip) {
    BrushState& s = brush();
    // Leaves the brush while the window is still known, so an open stroke is accepted and the
    // button unchecked before the state is wiped.
    leaveBrush();
    if (s.window && ip) ip->DeleteRollupPage(s.window);
    s = BrushState();
}

CableRunObject* editedRun() { return brush().run; }
HWND runStatusRollout() { return brush().window; }
bool runBrushActive() { return brush().active; }
bool runStrokeOpen() { return brush().stroke; }

void showRunStatus() {
    const BrushState& s = brush();
    if (s.window && s.run) SetDlgItemText(s.window, kRunStatusText, s.run->StatusText());
}

bool RunPickFilter(INode* node, INode* own) {
    if (!node || node == own || node->IsHidden()) return false;
    const ObjectState os = node->EvalWorldState(host()->GetTime());
    return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID && os.obj->ClassID() != kRunClassID;
}

// Picks the node through the filter, then intersects the view ray with its object in local space.
// hit is written only once the intersection has succeeded.
bool surfaceHit(HWND, IPoint2 screen, INode* own, SurfaceHit& hit) {
    Interface* ip = host();
    INode* node = ip->PickNode(screen.x, screen.y, [own](INode* n) { return RunPickFilter(n, own); });
    if (!node) return false;
    Ray world;
    ip->GetActiveViewExp()->MapScreenToWorldRay(float(screen.x), float(screen.y), world);
    const TimeValue t = ip->GetTime();
    const ObjectState os = node->EvalWorldState(t);
    if (!os.obj) return false;
    const Matrix3 m = node->GetObjectTM(t);
    const Matrix3 inv = Inverse(m);
    // The direction is normalised after the transform, so the distance found is in local units.
    // Under a uniform scale of 2, a local distance of 3 is 6 in the world, which is why the point
    // is built locally and then transformed.
    const Ray local{world.p * inv, Normalize(inv.VectorTransform(world.dir))};
    float at = 0.0f;
    Point3 normal;
    if (!os.obj->IntersectRay(t, local, at, normal)) return false;
    hit.node = node;
    hit.point = (local.p + local.dir * at) * m;
    hit.normal = Normalize(m.VectorTransform(normal));
    // A positive dot product means the normal points away from the viewer: a ray along (0, 0, -1)
    // meeting a normal of (0, 0, -1) gives 1, and the normal becomes (0, 0, 1).
    if (DotProd(hit.normal, world.dir) > 0.0f) hit.normal = -hit.normal;
    return true;
}

int RunBrushMouse::proc(HWND hwnd, int msg, int point, int, IPoint2 m) {
    BrushState& s = brush();
    CableRunObject* run = s.run;
    if (!run) return 0;
    Interface* ip = host();
    switch (msg) {
        case MOUSE_ABORT:
        case MOUSE_PROPCLICK:
            // Accepts rather than cancels, so points painted before the abort remain and can be
            // undone as one step.
            closeStroke();
            return 0;
        case MOUSE_FREEMOVE: {
            SurfaceHit hit;
            SetCursor(LoadCursor(nullptr, surfaceHit(hwnd, m, objectNode(run), hit) ? IDC_CROSS : IDC_NO));
            return 1;
        }
        case MOUSE_POINT:
        case MOUSE_MOVE:
            break;
        default:
            return 1;
    }
    // The undo step opens before the press falls through to paintAt, so the first point belongs to
    // it.
    if (msg == MOUSE_POINT && point == 0 && !s.stroke) {
        theHold.Begin();
        s.stroke = true;
    }
    if (msg == MOUSE_POINT && point == 1) {
        // An abort during the drag has already closed the stroke, and the release that follows has
        // nothing left to do.
        if (!s.stroke) return 1;
        closeStroke();
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
        if (s.window) {
            // Evaluated first, so the status is read after the run has taken in the new points.
            run->Evaluate(ip->GetTime());
            showRunStatus();
        }
        return 1;
    }
    if (s.stroke) {
        SurfaceHit hit;
        if (surfaceHit(hwnd, m, objectNode(run), hit)) paintAt(run, hit);
    }
    return 1;
}

MouseCallBack* RunBrushMode::MouseProc(int* numPoints) {
    static RunBrushMouse mouse;
    // Two points per cycle: the press arrives as point 0 and the release as point 1.
    if (numPoints) *numPoints = 2;
    return &mouse;
}

void RunBrushMode::EnterMode() {
    BrushState& s = brush();
    s.active = true;
    if (s.window) CheckDlgButton(s.window, kRunPaintButton, true);
}

// Does the same cleanup as leaveBrush but without DeleteMode, since the mode is already being
// left.
void RunBrushMode::ExitMode() {
    BrushState& s = brush();
    closeStroke();
    s.active = false;
    if (s.window) CheckDlgButton(s.window, kRunPaintButton, false);
}

RunBrushMode& runBrushMode() {
    static RunBrushMode mode;
    return mode;
}

void paintRunStroke(INode* node, const std::vector<IPoint2>& stroke) {
    CableRunObject* run = runOf(node);
    if (!run || stroke.empty()) return;
    Interface* ip = host();
    Object* before = ip->EditedObject();
    ip->SelectNode(node);
    ip->EditObject(run);
    HWND w = runStatusRollout();
    if (!w) return;
    // The button is a toggle, so it is pressed only while the brush is off; pressing it again
    // would end the mode.
    if (!runBrushActive()) PressButton(w, kRunPaintButton, true);
    ip->MouseMove(stroke.front().x, stroke.front().y);
    ip->MouseDown(stroke.front().x, stroke.front().y);
    // A hand on a mouse passes every pixel between the points it is steered through.
    for (size_t i = 1; i < stroke.size(); ++i) {
        const IPoint2 a = stroke[i - 1], b = stroke[i];
        // 64-bit differences avoid overflow between distant points, and the minimum of 1 prevents
        // a division by zero when a point repeats. From (0, 0) to (4, 2) there are 4 steps: (1,
        // 0), (2, 1), (3, 1) and (4, 2).
        const int64_t steps = std::max<int64_t>({std::llabs(int64_t(b.x) - a.x), std::llabs(int64_t(b.y) - a.y), 1});
        for (int64_t k = 1; k <= steps; ++k)
            ip->MouseDrag(int(a.x + (int64_t(b.x) - a.x) * k / steps), int(a.y + (int64_t(b.y) - a.y) * k / steps));
    }
    ip->MouseUp(stroke.back().x, stroke.back().y);
    if (runBrushActive()) PressButton(w, kRunPaintButton, true);
    // A run that was already being edited stays open; otherwise the editing started here is ended.
    if (before != run) ip->StopEditing();
}

}  // namespace kestrin
