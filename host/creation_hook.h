#pragma once
// What a scene builder (the kestrin tool) needs of an object class beyond its descriptor and
// its parameter block, given by the class itself: where its anchors go and what its rollout
// shows. Parameters need no hook: they are written by internal name into the object's own
// blocks. Each class defines its hook beside its descriptor; the class table of plugin.cpp
// pairs the two, so adding a class touches no builder.

#include <string>
#include <vector>

#include "platform/interface.h"

namespace kestrin {

// An anchor as a user places it: a world point, on that node's surface when node is set.
struct AnchorPlacement {
    platform::INode* node = nullptr;
    platform::Point3 point;
};

struct CreationHook {
    // Replaces the anchors of the object the node carries by these, in order, as the class's
    // own creation clicks place them, and asks for a rebuild. Null for classes without anchors.
    void (*placeAnchors)(platform::INode* node, const std::vector<AnchorPlacement>& anchors) = nullptr;
    // The status line the object's rollout shows. Null for classes without one.
    std::string (*status)(platform::INode* node) = nullptr;
    // Paints a stroke through these screen points of the active viewport with the class's
    // brush, as a user drags it. Null for classes without a brush.
    void (*paintStroke)(platform::INode* node, const std::vector<platform::IPoint2>& stroke) = nullptr;
};

// The hook of the plug-in class that obj (a base object) belongs to; null for an object of any
// other class, or none.
const CreationHook* creationHookOf(platform::Object* obj);

}  // namespace kestrin
