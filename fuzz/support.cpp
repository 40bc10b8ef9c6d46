#include "fuzz/support.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <unistd.h>

#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "cable/cable_object.h"
#include "host/object_node.h"
#include "run/run_object.h"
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

// A tangle's live solve runs every frame from its start frame to the one shown: one far before
// the scene's first frame is a long run (an artist's, with Esc to stop it), not a fault. The
// start frame is raised to a few frames before the first one, so the rest of the input is
// still tried.
constexpr const char* kStartFrame = "startFrame";
constexpr int kLeadFrames = 2;

int earliestStart(int64_t firstFrame) { return int(std::max<int64_t>(firstFrame - kLeadFrames, INT_MIN)); }

// The index of the block's whole-number parameter of that name, or -1.
int intParam(const ParamBlockDesc2* d, const char* name) {
    const int index = d->IDtoIndex(d->NameToID(name));
    return index >= 0 && d->params[size_t(index)].type == TYPE_INT ? index : -1;
}

// Holds the capped counts and the start frame of one object's blocks.
void capWork(Object* obj, int64_t firstFrame) {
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
            IParamBlock2::Store s = pb->RawStore(index);
            s.value.i = std::max(s.value.i, earliestStart(firstFrame));
            for (IParamBlock2::Key& k : s.keys) k.v.i = std::max(k.v.i, earliestStart(firstFrame));
            pb->SetRawStore(index, std::move(s));
        }
    }
}

// The smaller of a written count and the cap: numbers, and the values of keys.
void capJson(Json& v, int most) {
    if (v.is_number() && v.get<double>() > most) v = most;
    if (v.is_object() && v.contains("keys") && v["keys"].is_array())
        for (Json& k : v["keys"])
            if (k.is_array() && k.size() == 2 && k[1].is_number() && k[1].get<double>() > most) k[1] = most;
}

// The larger of a written value and the floor: numbers, and the values of keys.
void raiseJson(Json& v, int least) {
    if (v.is_number() && v.get<double>() < least) v = least;
    if (v.is_object() && v.contains("keys") && v["keys"].is_array())
        for (Json& k : v["keys"])
            if (k.is_array() && k.size() == 2 && k[1].is_number() && k[1].get<double>() < least) k[1] = least;
}

}  // namespace

void capDescription(SceneDesc& desc) {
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
                // Written starts and keys are raised; the default where none is written.
                const int earliest = earliestStart(desc.settings.rangeStart);
                bool written = false;
                for (ParamDesc& p : n.params)
                    if (p.name == kStartFrame) {
                        raiseJson(p.value, earliest);
                        written = true;
                    }
                if (!written && d->params[size_t(index)].def.i < earliest)
                    n.params.push_back({"fuzz cap", kStartFrame, earliest});
            }
        }
    }
}

void limitObjects() {
    constexpr int64_t kTriangles = 20000;
    for (INode* node : pluginNodes()) {
        if (auto* cable = baseObjectOf<CableObject>(node)) cable->SetBuildLimits({kTriangles});
        if (auto* run = baseObjectOf<CableRunObject>(node)) run->SetBuildLimits({kTriangles});
    }
}

void evaluateObjects() {
    limitObjects();
    Interface* ip = GetCOREInterface();
    const Interval range = ip->GetAnimRange();
    const int tpf = GetTicksPerFrame();
    // A saved scene's range may start anywhere in the ticks: the second time saturates.
    const TimeValue first = range.Start();
    const TimeValue second = TimeValue(std::min<int64_t>(int64_t(first) + tpf, TIME_PosInfinity));
    for (INode* node : pluginNodes()) {
        Object* obj = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
        if (obj) capWork(obj, first / tpf);
        for (TimeValue t : {first, second}) {
            ObjectState os = node->EvalWorldState(t);
            if (auto* o = dynamic_cast<SimpleObject2*>(os.obj)) o->UpdateMesh(t);
        }
        (void)objectStatus(node);
    }
}

}  // namespace kestrin::fuzz
