/*
 * Answers script calls about cable networks through one static interface: the constructor declares
 * the functions, and Invoke switches on the id and reads the arguments by position. Helpers at the
 * top do the city import and the tornado wind lookup. Requests for tornado status or wind first
 * bring the object up to date at the current time, then read what that left behind; the snap count
 * instead reads a stored follow result. The report texts live in members, so they outlast the call
 * that made them.
 */
#include "net/cables_tool.h"

#include <cstdio>

#include "cable/cable_object.h"
#include "core/wind.h"
#include "host/points.h"
#include "net/city.h"
#include "net/net_object.h"
#include "platform/interface.h"
#include "platform/node.h"
#include "tornado/follow_host.h"

namespace kestrin {

using namespace platform;

namespace {

// Bit 0 of mask is power, bit 1 telephone, bit 2 service drops, bit 3 messy and bit 4 trays, so 5
// (1 + 4) asks for power and service drops. On failure the array is empty and report holds the
// reason; report is written on both paths, so it never describes an earlier import.
std::vector<INode*> importCity(const std::string& path, float messy, int mask, std::string& report) {
    const CityWireOptions o = cityImportOptions(mask, messy);
    CityWireReport r;
    NetLayerOutputs layers;
    std::vector<INode*> nodes;
    if (!importCityFile(path, o, layers, r)) {
        report = "Wire city failed: " + r.error;
        return nodes;
    }
    Interface* ip = GetCOREInterface();
    for (int i = 0; i < kNetLayerCount; ++i) {
        NetLayerOutput& layer = layers[static_cast<size_t>(i)];
        // A layer without spans and trays gets no node, so the result can hold fewer nodes than
        // there are layers and its positions are not layer numbers.
        if (layer.spans.empty() && layer.trays.empty()) continue;
        auto* net = static_cast<CableNetObject*>(GetNetObjDesc()->Create(false));
        // The layer's vectors are moved from here on, which is why the summary below takes its
        // counts from r.
        net->ReplaceContent(std::move(layer.spans), std::move(layer.trays));
        const NetLayerInfo& info = kNetLayers[static_cast<size_t>(i)];
        INode* node = ip->CreateObjectNode(net, ip->MakeNameUnique(std::string(info.nodeName)));
        node->SetWireColor(RGBColor(info.wireColor[0], info.wireColor[1], info.wireColor[2]));
        node->SetObjectId(info.objectID);
        nodes.push_back(node);
    }
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "Wired %d poles: %d power, %d telephone, %d service drops, %d messy, %d trays (%d long gaps skipped).",
                  r.poles, r.layerSpans[kNetPower], r.layerSpans[kNetTelephone], r.layerSpans[kNetServiceDrops],
                  r.layerSpans[kNetMessy], r.trays, r.longGaps);
    report = buf;
    ip->RedrawViews(ip->GetTime());
    return nodes;
}

// The wind field a node's object follows at t after its tornado pass, or null.
const WindField* windOf(INode* node, TimeValue t) {
    if (CableNetObject* net = netOf(node)) {
        net->RunTornadoPass(t);
        return net->Tornado().wind.field ? &*net->Tornado().wind.field : nullptr;
    }
    if (CableObject* cable = cableOf(node)) {
        // Emptying the validity interval makes the mesh count as stale, so UpdateMesh rebuilds it
        // at t instead of keeping a cached one.
        cable->ivalid.SetEmpty();
        cable->UpdateMesh(t);
        return cable->TornadoWind();
    }
    return nullptr;
}

}  // namespace

// The order of arguments in this table is the index Invoke reads them by, and the type decides the
// FPValue field: messy is second and a Float, hence args.at(1).f. Change both together.
CablesTool::CablesTool()
    : FPStaticInterface(kCablesToolID, "KestrinCablesTool", FP_CORE,
                        {
                            {kImportCity, "importCity", FPType::NodeArray,
                             {{"jsonPath", FPType::String}, {"messy", FPType::Float}, {"layerMask", FPType::Int}}},
                            {kSpanCount, "spanCount", FPType::Int, {{"node", FPType::Node}}},
                            {kLastReport, "lastReport", FPType::String, {}},
                            {kTornadoStatus, "tornadoStatus", FPType::String, {{"node", FPType::Node}}},
                            {kWindAt, "windAt", FPType::Point3,
                             {{"node", FPType::Node}, {"point", FPType::Point3}, {"frame", FPType::Float}}},
                            {kFollowTornado, "followTornado", FPType::String,
                             {{"node", FPType::Node}, {"windFile", FPType::String}, {"piecesFile", FPType::String}}},
                            {kSnapCount, "snapCount", FPType::Int, {{"node", FPType::Node}}},
                        }) {}

// Failures come back in the result (an empty node array, -1 or a text) with FPS_OK; an unknown id
// alone gives another status and leaves result alone. Reading through at() makes a list that is
// too short throw std::out_of_range.
FPStatus CablesTool::Invoke(FunctionID fid, FPValue& result, const std::vector<FPValue>& args) {
    const TimeValue now = GetCOREInterface()->GetTime();
    switch (fid) {
        case kImportCity:
            result = FPValue::Nodes(importCity(args.at(0).s, args.at(1).f, args.at(2).i, lastReport_));
            return FPS_OK;
        case kSpanCount: {
            CableNetObject* net = netOf(args.at(0).n);
            // -1 means the node is not a network, which keeps it apart from 0, an empty network.
            result = FPValue::Int(net ? static_cast<int>(net->Spans().size()) : -1);
            return FPS_OK;
        }
        case kLastReport:
            result = FPValue::Str(lastReport_);
            return FPS_OK;
        case kTornadoStatus: {
            INode* node = args.at(0).n;
            statusText_ = "not a Kestrin cable";
            if (CableNetObject* net = netOf(node)) {
                net->RunTornadoPass(now);
                statusText_ = net->Tornado().status;
            } else if (CableObject* cable = cableOf(node)) {
                cable->ivalid.SetEmpty();
                cable->UpdateMesh(now);
                statusText_ = cable->TornadoMessage().empty() ? "no tornado" : cable->TornadoMessage();
            }
            result = FPValue::Str(statusText_);
            return FPS_OK;
        }
        case kWindAt: {
            // The pass runs at the current time, while the field is sampled at the frame the
            // caller gives. Without a field the answer is the zero vector.
            const WindField* field = windOf(args.at(0).n, now);
            const Point3 p = args.at(1).p;
            const V3 w = field ? sampleWind(field, args.at(2).f, toV3(p)) : V3{};
            result = FPValue::Point(toPoint(w));
            return FPS_OK;
        }
        case kFollowTornado: {
            CableNetObject* net = netOf(args.at(0).n);
            followText_ = net ? followNetTornado(*net, args.at(1).s, args.at(2).s) : "not a KestrinCableNet";
            result = FPValue::Str(followText_);
            return FPS_OK;
        }
        case kSnapCount: {
            CableNetObject* net = netOf(args.at(0).n);
            // -1 stands for no network or no follow result; 0 means a follow result without tears.
            result = FPValue::Int(net && followResultPresent(net->Follow()) ? static_cast<int>(net->Follow().tears.size()) : -1);
            return FPS_OK;
        }
        default:
            return FPS_NO_SUCH_FUNCTION;
    }
}

CablesTool& cablesTool() {
    static CablesTool tool;
    return tool;
}

}  // namespace kestrin
