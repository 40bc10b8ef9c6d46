#include "app/scene_roles.h"

#include <cmath>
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
    // Plain geometry looks as its node is drawn: the wire colour, as linear light.
    const COLORREF w = node->GetWireColor();
    const auto linear = [](unsigned c) { return std::pow(float(c & 255u) / 255.0f, 2.2f); };
    std::vector<MaterialUse> roles;
    for (int32_t id : std::set<int32_t>(mesh.faceMatIDs.begin(), mesh.faceMatIDs.end())) {
        roles.push_back(geometryMaterialRole(node->GetName(), id));
        roles.back().colour = {linear(w), linear(w >> 8), linear(w >> 16)};
    }
    return roles;
}

}  // namespace kestrin
