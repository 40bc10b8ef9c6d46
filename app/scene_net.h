#pragma once
// A network's content in a described scene: the city export it names, wired as the import
// wires one (every layer of the mask into this network, in layer order), followed by the spans
// and trays written inline.

#include <vector>

#include "app/scene_reader.h"
#include "platform/node.h"

namespace kestrin {

// Gives the network that node carries the content of d. False, with the problem in issues,
// when the object is no network or its export does not wire ("Wire city failed: ...").
bool applyNetContent(platform::INode* node, const NodeDesc& d, std::vector<SceneIssue>& issues);

}  // namespace kestrin
