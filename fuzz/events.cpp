// The events file: what is already there (any bytes) and a pass's new lines. The input is
// split at its first NUL byte: the file before it, the text to append after it.
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/support.h"
#include "tornado/events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t fileSize = nul ? static_cast<size_t>(nul - data) : size;
    const std::string scene = (fuzz::scratchDir() / "scene.kcs").string();
    std::filesystem::create_directories(fuzz::scratchDir() / "scene_tornado");
    std::ofstream(fuzz::scratchDir() / "scene_tornado" / "events.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(fileSize));
    const std::string text = nul ? std::string(fuzz::text(nul + 1, size - fileSize - 1)) : std::string();
    std::string path;
    (void)appendEvents(text, scene, &path);
    // A second pass with the same text adds nothing, whatever the file held.
    if (appendEvents(text, scene) > 0) __builtin_trap();
    return 0;
}
