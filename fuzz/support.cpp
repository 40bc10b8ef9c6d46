#include "fuzz/support.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <unistd.h>

#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "cable/cable_object.h"
#include "platform/interface.h"

namespace kestrin::fuzz {

using namespace platform;

const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kestrin_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::filesystem::path writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    const auto path = scratchDir() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    return path;
}

void freshScene() {
    ResetPlatform();
    registerPluginClasses();
}

namespace {

// The other objects' work counts, held small in the same spirit as the cable's triangles: a
// wall run's contact passes (sanitized, a pass over a bundle costs seconds) and wires, a
// tangle's cables, points and solver steps.
constexpr struct {
    const char* name;
    int most;
} kWorkCaps[] = {{"relax", 0}, {"wires", 4}, {"cables", 24}, {"points", 24}, {"substeps", 1}, {"iterations", 2}};

// A tangle's live solve runs every frame from its start frame to the one shown; more than a
// few before the scene's first frame is a long run, not a fault.
constexpr const char* kStartFrame = "startFrame";
constexpr int kLeadFrames = 2;

// The index of the block's whole-number parameter of that name, or -1.
int intParam(const ParamBlockDesc2* d, const char* name) {
    const int index = d->IDtoIndex(d->NameToID(name));
    return index >= 0 && d->params[size_t(index)].type == TYPE_INT ? index : -1;
}

// Holds the capped counts of one object's blocks; false when its live solve would start too
// far before firstFrame.
bool capWork(Object* obj, int64_t firstFrame) {
    bool near = true;
    for (int r = 0; r < obj->NumRefs(); ++r) {
        auto* pb = dynamic_cast<IParamBlock2*>(obj->GetReference(r));
        if (!pb) continue;
        const ParamBlockDesc2* d = pb->GetDesc();
        for (const auto& c : kWorkCaps) {
            const int index = intParam(d, c.name);
            if (index < 0) continue;
            IParamBlock2::Store s = pb->RawStore(index);
            s.value.i = std::min(s.value.i, c.most);
            for (IParamBlock2::Key& k : s.keys) k.v.i = std::min(k.v.i, c.most);
            pb->SetRawStore(index, std::move(s));
        }
        if (const int index = intParam(d, kStartFrame); index >= 0) {
            const IParamBlock2::Store& s = pb->RawStore(index);
            near = near && int64_t(s.value.i) >= firstFrame - kLeadFrames;
            for (const IParamBlock2::Key& k : s.keys) near = near && int64_t(k.v.i) >= firstFrame - kLeadFrames;
        }
    }
    return near;
}

// The smaller of a written count and the cap: numbers, and the values of keys.
void capJson(Json& v, int most) {
    if (v.is_number() && v.get<double>() > most) v = most;
    if (v.is_object() && v.contains("keys") && v["keys"].is_array())
        for (Json& k : v["keys"])
            if (k.is_array() && k.size() == 2 && k[1].is_number() && k[1].get<double>() > most) k[1] = most;
}

}  // namespace

bool capDescription(SceneDesc& desc) {
    for (NodeDesc& n : desc.objects) {
        ClassDesc2* cd = findPluginClass(n.className);
        if (!cd) continue;
        // A class describes its blocks when it makes its first object.
        if (cd->NumParamBlockDescs() == 0)
            if (ReferenceTarget* made = cd->Create(true)) made->DeleteThis();
        for (int b = 0; b < cd->NumParamBlockDescs(); ++b) {
            const ParamBlockDesc2* d = cd->GetParamBlockDesc(b);
            for (const auto& c : kWorkCaps) {
                const int index = intParam(d, c.name);
                if (index < 0) continue;
                // Written values are held to the cap; the last word is the cap itself where the
                // default or a style (which may come later) would be above it.
                int last = d->params[size_t(index)].def.i;
                for (ParamDesc& p : n.params)
                    if (p.name == c.name) {
                        capJson(p.value, c.most);
                        if (p.value.is_number())
                            last = int(std::clamp(p.value.get<double>(), double(INT_MIN), double(INT_MAX)));
                    }
                n.params.push_back({"fuzz cap", c.name, std::min(last, c.most)});
            }
            if (const int index = intParam(d, kStartFrame); index >= 0) {
                int start = d->params[size_t(index)].def.i;
                for (const ParamDesc& p : n.params)
                    if (p.name == kStartFrame) {
                        if (!p.value.is_number_integer()) return false;
                        start = p.value.get<int>();
                    }
                if (int64_t(start) < int64_t(desc.settings.rangeStart) - kLeadFrames) return false;
            }
        }
    }
    return true;
}

void evaluateObjects() {
    constexpr int64_t kTriangles = 20000;
    Interface* ip = GetCOREInterface();
    const Interval range = ip->GetAnimRange();
    const int tpf = GetTicksPerFrame();
    // A saved scene's range may start anywhere in the ticks: the second time saturates.
    const TimeValue first = range.Start();
    const TimeValue second = TimeValue(std::min<int64_t>(int64_t(first) + tpf, TIME_PosInfinity));
    for (INode* node : pluginNodes()) {
        if (CableObject* cable = cableOf(node)) cable->SetBuildLimits({kTriangles});
        Object* obj = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
        if (obj && !capWork(obj, first / tpf)) continue;
        for (TimeValue t : {first, second}) {
            ObjectState os = node->EvalWorldState(t);
            if (auto* o = dynamic_cast<SimpleObject2*>(os.obj)) o->UpdateMesh(t);
        }
        (void)objectStatus(node);
    }
}

}  // namespace kestrin::fuzz
