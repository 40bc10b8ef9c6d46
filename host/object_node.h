#pragma once
// The scene node that carries an object, for objects that need their own node's transform,
// and the object a node carries.

#include "platform/node.h"
#include "platform/object.h"

namespace kestrin {

// The first node among obj's dependents, looking through up to 8 levels of modifier stacks;
// null when the object is in no scene.
platform::INode* objectNode(platform::ReferenceTarget* obj);

// The base object node carries (under its modifiers) when it is a T; null otherwise.
template <class T>
T* baseObjectOf(platform::INode* node) {
    platform::Object* o = node ? node->GetObjectRef() : nullptr;
    return o ? dynamic_cast<T*>(o->FindBaseObject()) : nullptr;
}

}  // namespace kestrin
