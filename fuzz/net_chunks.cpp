// A network's own chunks (spans, trays, follow result and its kept list) read by its Load, in
// small saved scenes: three spans that play a follow result back, and the same swaying, shown
// as lines, with few segments. Three sides: a tray's 64 cables along a few hundred points
// (what a 4 KB input holds) are a big mesh for a sanitized build, made four times an input.
#include <string>

#include "fuzz/chunks.h"

namespace {

constexpr const char* kNet = R"({"format": "kestrin-scene", "version": 1, "scene": {"unit": "meters", "range": [0, 3]},
  "objects": [{"class": "KestrinCableNet", "name": "Lines", "params": {"dynamics": true, "sides": 3%s},
               "spans": [{"a": [-2, -15, 7], "b": [2, -0.2, 5], "sagPercent": 3, "radius": 0.01, "kind": 2},
                         {"a": [12, -15, 6.8], "b": [16, -6, 3.05], "sagPercent": 3, "radius": 0.008, "kind": 2},
                         {"a": [-2, -12, 7.2], "b": [12, -12, 7.2], "sagPercent": 2, "radius": 0.012, "kind": 0}]}]})";

std::string netScene(const char* extra) { return kestrin::fuzz::withParams(kNet, extra); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestrin::fuzz::prepareChunkScenes(
        {"KestrinCableNet",
         {netScene(""), netScene(R"(, "windOn": true, "vpMode": 1, "segments": 2)")}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrin::fuzz::runChunkInput(data, size);
    return 0;
}
