#pragma once
// The scene node that carries an object, for objects that need their own node's transform.

#include "platform/node.h"

namespace kestrin {

// The first node among obj's dependents, looking through up to 8 levels of modifier stacks;
// null when the object is in no scene.
platform::INode* objectNode(platform::ReferenceTarget* obj);

}  // namespace kestrin
