// A saved scene (.kcs): loaded through the host's scene chunks as `kestrin run FILE.kcs` does,
// then every object evaluated.
#include "fuzz/support.h"
#include "platform/interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    const auto path = fuzz::writeScratch("scene.kcs", data, size);
    fuzz::freshScene();
    if (platform::GetCOREInterface()->LoadScene(path.string())) fuzz::evaluateObjects();
    return 0;
}
