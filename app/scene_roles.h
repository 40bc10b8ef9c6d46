#pragma once
// What the material IDs of a scene node's mesh are used for, for the exported materials' names.

#include <vector>

#include "app/export.h"
#include "platform/node.h"
#include "platform/time.h"

namespace kestrin {

// A cable's roles from its settings at t (cableMaterialRoles); plain geometry's (poles, walls)
// from its name, one per material ID its mesh uses (geometryMaterialRole); a network's by what
// uses each ID (its spans' kinds, its trays); a tangle's "tangle cable 1" to "tangle cable N"
// for its N colours; a wall run's wires by colour, its clips and screws; none for other plug-in
// objects.
std::vector<MaterialUse> nodeMaterialRoles(platform::INode* node, const CableMesh& mesh, platform::TimeValue t);

}  // namespace kestrin
