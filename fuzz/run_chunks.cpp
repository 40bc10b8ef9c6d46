// A wall run's own chunks (its follow result and clip points) read by its Load, in small
// saved scenes: a run along a wall that plays a follow result back, and a messy one shown as
// lines with the playback off.
#include <string>

#include "fuzz/chunks.h"

namespace {

constexpr const char* kRun = R"j({"format": "kestrin-scene", "version": 1, "scene": {"unit": "meters", "range": [0, 3]},
  "nodes": [{"name": "Facade", "primitive": "box", "size": [10, 0.3, 6], "position": [5, 0, 0]},
            {"name": "RunPath", "primitive": "line", "points": [[0.5, -0.16, 3], [9.5, -0.16, 3]]}],
  "objects": [{"class": "KestrinCableRun", "name": "FacadeRun",
               "params": {"wires": 3, "pathMode": "Along a spline (projected onto the walls)", "surfaces": ["Facade"],
                          "pathSpline": "RunPath", "relax": 0%s}}]})j";

std::string runScene(const char* extra) { return kestrin::fuzz::withParams(kRun, extra); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestrin::fuzz::prepareChunkScenes(
        {"KestrinCableRun",
         {runScene(""), runScene(R"(, "style": "Old building mess", "wires": 4, "clipSpacing": 0.35, "dynamics": false,
                                     "vpMode": 1)")}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrin::fuzz::runChunkInput(data, size);
    return 0;
}
