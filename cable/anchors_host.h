#pragma once
// Anchors of the single cable, the clicks that create a cable, the surface pick behind
// every click, and the node events that keep cables up to date.
//
// Anchors live in "anchorPoints" (id 1) and "anchorNodes" (id 0), parallel by index; the
// node table may be shorter and may hold empty entries. A point with a node is stored in
// that node's own space and follows the node; a point without one is stored in the
// cable's own space and moves with the cable's node.

#include <string>
#include <vector>

#include "core/geometry.h"
#include "host/creation_hook.h"
#include "platform/interface.h"

namespace kestrin {

class CableObject;

// The scene node carrying the cable: the first node among its dependents, looking through
// up to 8 levels of modifier stacks; null when the cable is in no scene.
platform::INode* cableNode(CableObject* cable);

// The world positions of all anchors at t, in order; true when there are at least two.
// valid, when given, narrows to where the anchor nodes' and the cable node's transforms
// hold, so a cable on an animated pole follows it.
bool anchorPositions(CableObject* cable, platform::TimeValue t, Polyline& out,
                     platform::Interval* valid = nullptr);

// A picked point in world space, on node when it lies on a node's surface.
struct SurfacePick {
    platform::INode* node = nullptr;
    platform::Point3 point;
};
// The surface under screen point s of viewport v (object snap included), or the
// construction plane there. Cables, hidden and frozen nodes are never picked.
SurfacePick pickSurfacePoint(platform::ViewExp* v, platform::IPoint2 s);

// Accepts nodes that can carry an anchor: not a cable, and a geometric object at the
// current time.
bool NotCableFilter(platform::INode* node);

// The cable's creation by mouse: each click (more than 2 pixels from the last accepted one)
// commits an anchor on the surface under the cursor, the following anchor tracks the
// mouse, and a right-click ends the cable (or discards it with fewer than two anchors).
class CableCreateCB : public platform::CreateMouseCallBack {
public:
    void SetObj(CableObject* cable) { cable_ = cable; }
    int proc(platform::ViewExp* vpt, int msg, int point, int flags, platform::IPoint2 m,
             platform::Matrix3& mat) override;

    CableObject* cable_ = nullptr;
    platform::Matrix3 createTM;     // translation to the first clicked point
    platform::IPoint2 lastClick;    // screen position of the last accepted click
    int committed = 0;              // c: the anchor with index c follows the mouse
};
CableCreateCB& cableCreateCB();

// Writes anchor i from a picked node (may be null) and world point, or appends one. The
// point is stored in the node's space at the current time, or in the creation space.
void setAnchor(CableCreateCB& cb, int i, platform::INode* node, platform::Point3 p, bool append);

// Replaces the anchors of the cable the node carries by these, placed as the creation clicks
// place them (the cable's own space being the creation space), and rebuilds it. Nothing when
// the node carries no cable. The host's own creation callback is left as it was.
void placeCableAnchors(platform::INode* node, const std::vector<AnchorPlacement>& anchors);

// Rebuilds every cable whose node moved. Registered with the scene event manager at
// start-up (not polling, 50 ms delay).
class CableNodeEvents : public platform::INodeEventCallback {
public:
    static constexpr platform::Interface_ID kID{0x6a173454, 0x4b420bbc};
    void ControllerOtherEvent(const platform::NodeHandleList& nodes) override;
};
CableNodeEvents& cableNodeEvents();

// The "KestrinCablesPick" interface's "probe": "<node name> x y z" (or "grid x y z") for
// the surface under a screen point of the active viewport.
inline constexpr platform::Interface_ID kCablesPickProbeID{0x6a1f3c52, 0x2d8e7b40};
std::string probeText(platform::Point2 screenPoint);

// Reverses the order of the anchors of a cable's parameter block at t, each anchor keeping
// its node (the node table is made as long as the point table first, missing entries being
// empty). One undo step, "Reverse cable". False without a block.
bool reverseCableAnchors(platform::IParamBlock2* pb, platform::TimeValue t);

// Tells the cable's dependents that its geometry, topology and mapping changed, after
// forgetting its mesh.
void invalidateCable(CableObject* cable);

}  // namespace kestrin
