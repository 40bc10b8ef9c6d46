#include "fuzz/support.h"

#include <fstream>
#include <unistd.h>

#include "app/scene_builder.h"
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

void evaluateObjects() {
    constexpr int64_t kTriangles = 20000;
    Interface* ip = GetCOREInterface();
    for (INode* node : pluginNodes()) {
        if (CableObject* cable = cableOf(node)) cable->SetBuildLimits({kTriangles});
        const Interval range = ip->GetAnimRange();
        for (TimeValue t : {range.Start(), range.Start() + GetTicksPerFrame()}) {
            ObjectState os = node->EvalWorldState(t);
            if (auto* o = dynamic_cast<SimpleObject2*>(os.obj)) o->UpdateMesh(t);
        }
        (void)objectStatus(node);
    }
}

}  // namespace kestrin::fuzz
