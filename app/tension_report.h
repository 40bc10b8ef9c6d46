#pragma once
// What the spans of a scene's objects pull on their anchors, for `kestrin run --report` and
// `kestrin cable --tension`. Forces in newtons; anchor forces in world axes, z up.

#include <string>
#include <vector>

#include "app/scene_reader.h"
#include "cable/tension.h"
#include "platform/node.h"
#include "platform/time.h"

namespace kestrin {

// The node's span tensions at t as a JSON value; null for an object without spans.
Json tensionJson(platform::INode* node, platform::TimeValue t);

// One line per span, then one per anchor with its load.
std::vector<std::string> tensionLines(const CableTensions& tensions);

}  // namespace kestrin
