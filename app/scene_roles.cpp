#include "app/scene_roles.h"

#include <set>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "platform/object.h"

namespace kestrin {

using namespace platform;

std::vector<MaterialUse> nodeMaterialRoles(INode* node, const CableMesh& mesh, TimeValue t) {
    Object* obj = node ? node->GetObjectRef() : nullptr;
    Object* base = obj ? obj->FindBaseObject() : nullptr;
    if (auto* cable = dynamic_cast<CableObject*>(base)) {
        Interval valid = FOREVER;
        return cableMaterialRoles(readCableSettings(cable->GetParamBlockByID(0), t, valid));
    }
    if (dynamic_cast<SimpleObject2*>(base)) return {};
    std::vector<MaterialUse> roles;
    for (int32_t id : std::set<int32_t>(mesh.faceMatIDs.begin(), mesh.faceMatIDs.end()))
        roles.push_back(geometryMaterialRole(node->GetName(), id));
    return roles;
}

}  // namespace kestrin
