// The tornado wind file (.ktw): loaded as a user's file, then sampled where the cable and the
// tool sample it, at frames inside and outside the file and at points near and far.
#include "core/wind.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    WindField field;
    if (!loadWindFile(fuzz::writeScratch("wind.ktw", data, size), field)) return 0;
    const float last = static_cast<float>(field.firstFrame) + static_cast<float>(field.frameCount);
    for (float frame : {static_cast<float>(field.firstFrame) - 10.0f, static_cast<float>(field.firstFrame) + 0.5f, last,
                        1e30f})
        for (V3 at : {V3{0, 0, 0}, V3{2000, -300, 500}, V3{3e38f, 3e38f, 3e38f}, V3{-1e20f, 0, 1e20f}})
            (void)sampleWind(&field, frame, at);
    return 0;
}
