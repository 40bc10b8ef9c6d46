// A tangle's own chunks (its frame cache and tear flags) read by its Load, in small saved
// scenes: a baked heap, and a live one that starts a frame in with held ends and tearing.
#include "fuzz/chunks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestrin::fuzz::prepareChunkScenes(
        {"KestrinCableTangle",
         {R"({"format": "kestrin-scene", "version": 1, "scene": {"range": [0, 3]},
              "objects": [{"class": "KestrinCableTangle", "name": "Heap",
                           "params": {"cables": 3, "points": 6, "length": 60, "sizeX": 80, "sizeY": 80, "sizeZ": 60}}]})",
          R"({"format": "kestrin-scene", "version": 1, "scene": {"range": [0, 3]},
              "objects": [{"class": "KestrinCableTangle", "name": "Live",
                           "params": {"cables": 2, "points": 9, "length": 40, "live": true, "startFrame": 1,
                                      "holdEnds": 1, "tearStretch": 0.2, "vpMode": 2}}]})"}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrin::fuzz::runChunkInput(data, size);
    return 0;
}
