#include "app/scene_roles.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <map>
#include <set>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "net/net_object.h"
#include "platform/object.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"
#include "run/run_mesh.h"
#include "run/run_object.h"
#include "run/run_params.h"

namespace kestrin {

using namespace platform;

namespace {

// A network's materials by what uses them: its spans by kind, its trays' channels and cables.
std::vector<MaterialUse> netMaterialRoles(const CableNetObject& net) {
    static constexpr const char* kKinds[] = {"power line", "telephone line", "service drop", "messy wire"};
    std::map<int32_t, MaterialUse> byID;
    for (const NetSpan& s : net.Spans()) {
        if (byID.count(s.matID)) continue;
        byID[s.matID] = {s.matID, s.kind < 4 ? kKinds[s.kind] : "wire"};
    }
    for (const NetTray& t : net.Trays()) {
        if (!byID.count(t.trayMatID)) byID[t.trayMatID] = {t.trayMatID, "cable tray", {0.55f, 0.56f, 0.58f}, 0.9f, 0.4f};
        if (!byID.count(t.cableMatID)) byID[t.cableMatID] = {t.cableMatID, "tray cable"};
    }
    std::vector<MaterialUse> roles;
    for (auto& [id, role] : byID) roles.push_back(std::move(role));
    return roles;
}

// A tangle's strands take "colors" material IDs in turn from "matID": "tangle cable K" for the
// K-th, in colours that tell neighbouring strands apart.
std::vector<MaterialUse> tangleMaterialRoles(CableTangleObject& tangle, TimeValue t) {
    static constexpr V3 kColours[] = {{0.02f, 0.02f, 0.02f}, {0.45f, 0.03f, 0.02f}, {0.03f, 0.10f, 0.40f},
                                      {0.60f, 0.45f, 0.03f}, {0.05f, 0.25f, 0.05f}, {0.50f, 0.50f, 0.50f}};
    IParamBlock2* pb = tangle.GetParamBlockByID(0);
    const int first = std::max(1, pb->GetInt(kTangleMatID, t)) - 1;
    const int colours = std::max(1, pb->GetInt(kTangleColors, t));
    std::vector<MaterialUse> roles;
    for (int k = 0; k < colours; ++k) {
        roles.push_back({first + k, "tangle cable " + std::to_string(k + 1)});
        roles.back().colour = kColours[size_t(k) % std::size(kColours)];
    }
    return roles;
}

// A wall run's wires by colour slot, its clips (white plastic) and screws (zinc-plated), by the
// IDs its mesh carries after the export's shift of the wire colours.
std::vector<MaterialUse> runMaterialRoles(CableRunObject& run, TimeValue t) {
    static constexpr V3 kWireColours[] = {{0.45f, 0.02f, 0.02f}, {0.02f, 0.06f, 0.35f}, {0.25f, 0.25f, 0.25f},
                                          {0.8f, 0.8f, 0.78f},   {0.01f, 0.01f, 0.01f}, {0.6f, 0.45f, 0.02f},
                                          {0.03f, 0.25f, 0.05f}, {0.3f, 0.12f, 0.02f}};
    IParamBlock2* pb = run.GetParamBlockByID(0);
    const RunSettings st = readRunSettings(pb, t);
    const int32_t first = pb->GetInt(kRunMatID, t);
    std::map<int32_t, MaterialUse> byID;
    byID[st.clipMatID] = {st.clipMatID, "clip", {0.85f, 0.85f, 0.82f}, 0.0f, 0.5f};
    if (!byID.count(st.screwMatID)) byID[st.screwMatID] = {st.screwMatID, "screw", {0.7f, 0.7f, 0.72f}, 1.0f, 0.35f};
    for (int32_t c = std::max(st.colors, 1) - 1; c >= 0; --c) {
        const int32_t id = runFaceMatID(c, st.colors, first);
        byID[id] = {id, "wire " + std::to_string(c + 1), kWireColours[c % 8], 0.0f, 0.45f};
    }
    std::vector<MaterialUse> roles;
    for (auto& [id, role] : byID) roles.push_back(std::move(role));
    return roles;
}

}  // namespace

std::vector<MaterialUse> nodeMaterialRoles(INode* node, const CableMesh& mesh, TimeValue t) {
    Object* obj = node ? node->GetObjectRef() : nullptr;
    Object* base = obj ? obj->FindBaseObject() : nullptr;
    if (auto* cable = dynamic_cast<CableObject*>(base)) {
        Interval valid = FOREVER;
        return cableMaterialRoles(readCableSettings(cable->GetParamBlockByID(0), t, valid));
    }
    if (auto* net = dynamic_cast<CableNetObject*>(base)) return netMaterialRoles(*net);
    if (auto* tangle = dynamic_cast<CableTangleObject*>(base)) return tangleMaterialRoles(*tangle, t);
    if (auto* run = dynamic_cast<CableRunObject*>(base)) return runMaterialRoles(*run, t);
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
