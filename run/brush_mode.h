#pragma once
// Painting a wall run: the "Wall run - status" rollout with its paint and clear buttons and
// the run's status line, the brush command mode that turns a drag over walls, ceilings and
// floors into painted points and normals (world space, in "paintPoints" and "paintNormals"),
// and the surface pick under the cursor. One drag is one undo step. The rollout, the brush
// and the edited run are process-wide: one command panel, one edited object.

#include <string>
#include <vector>

#include "platform/interface.h"

namespace kestrin {

class CableRunObject;

inline constexpr int kRunStatusDialogId = 7900;
inline constexpr const char* kRunStatusTitle = "Wall run - status";
inline constexpr int kRunStatusText = 7901;
inline constexpr int kRunPaintButton = 7902;
inline constexpr int kRunClearButton = 7903;
inline constexpr const char* kRunPaintButtonText = "PAINT ON A SURFACE (brush)";
inline constexpr const char* kRunClearButtonText = "Clear painting";
inline constexpr const char* kPaintUndoName = "Paint wall run";
inline constexpr const char* kClearPaintUndoName = "Clear wall run painting";

// Adds the status rollout for run (removing one still open) and makes run the edited run.
void openRunStatus(platform::IObjParam* ip, CableRunObject* run);
// Leaves the brush, removes the rollout and forgets the edited run.
void closeRunStatus(platform::IObjParam* ip);
// The run whose parameters are open, and its status rollout; null when none.
CableRunObject* editedRun();
platform::HWND runStatusRollout();
// Shows the edited run's status text in the rollout while it is open.
void showRunStatus();
// Whether the brush mode is on, and whether a stroke is being dragged.
bool runBrushActive();
bool runStrokeOpen();

// Accepts a node the brush may paint on: a visible geometric object that is neither the run's
// own node nor any wall run.
bool RunPickFilter(platform::INode* node, platform::INode* own);

// What lies under a screen point of the active viewport: the node, the world point and the
// world normal turned to face the viewer.
struct SurfaceHit {
    platform::INode* node = nullptr;
    platform::Point3 point;
    platform::Point3 normal;
};
// False when no paintable surface is under the point.
bool surfaceHit(platform::HWND window, platform::IPoint2 screen, platform::INode* own, SurfaceHit& hit);

// The brush's mouse: press opens a stroke (and an undo step), press and drag paint where they
// hit, release closes the stroke and rebuilds the run; right-click or abort closes it too.
class RunBrushMouse : public platform::MouseCallBack {
public:
    int proc(platform::HWND hwnd, int msg, int point, int flags, platform::IPoint2 m) override;
};

// The brush as a command mode (class 10, id 28219, two points per cycle). Entering checks the
// paint button, leaving unchecks it.
class RunBrushMode : public platform::CommandMode {
public:
    static constexpr int kClass = 10;
    static constexpr int kID = 28219;
    int Class() override { return kClass; }
    int ID() override { return kID; }
    platform::MouseCallBack* MouseProc(int* numPoints) override;
    int ChangeFGProc() override { return 1; }
    bool ChangeFG(platform::CommandMode* oldMode) override { return !oldMode || oldMode->ChangeFGProc() != 1; }
    void EnterMode() override;
    void ExitMode() override;
};
RunBrushMode& runBrushMode();

// Paints a stroke on the run the node carries as a user does: opens the run's parameters,
// presses the paint button, presses at the first screen point of the active viewport, drags
// through the others pixel by pixel, releases at the last, and lets the button go. Nothing for a node that
// carries no run or an empty stroke.
void paintRunStroke(platform::INode* node, const std::vector<platform::IPoint2>& stroke);

}  // namespace kestrin
