/*
 * Climbs from an object to its scene node through the dependents, depth first, passing only
 * through derived objects.
 */
#include "host/object_node.h"

namespace kestrin {

using namespace platform;

namespace {

INode* findNode(ReferenceTarget* t, int depth) {
    // Direct nodes are tried first, so one here wins over a node behind a modifier stack.
    for (ReferenceMaker* m : t->GetDependents()) {
        if (auto* n = dynamic_cast<INode*>(m)) return n;
    }
    if (depth >= 8) return nullptr;
    for (ReferenceMaker* m : t->GetDependents()) {
        auto* d = dynamic_cast<Object*>(m);
        if (d && d->SuperClassID() == GEN_DERIVOB_CLASS_ID)
            if (INode* n = findNode(d, depth + 1)) return n;
    }
    return nullptr;
}

}  // namespace

INode* objectNode(ReferenceTarget* obj) { return obj ? findNode(obj, 0) : nullptr; }

}  // namespace kestrin
