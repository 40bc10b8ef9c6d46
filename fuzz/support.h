#pragma once
// What the harnesses share: a scratch folder of their own, bytes written to a file in it, a
// stand-in host reset to an empty scene with the plug-in classes, and the evaluation of every
// plug-in object as the host would ask for it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin {
struct SceneDesc;
}

namespace kestrin::fuzz {

// A folder for this process, made on first use and emptied by nothing: names are reused.
const std::filesystem::path& scratchDir();

// Writes the bytes to scratchDir()/name and returns the path.
std::filesystem::path writeScratch(const std::string& name, const uint8_t* data, size_t size);

// An empty scene in a fresh stand-in host, with the plug-in classes registered.
void freshScene();

// Keeps every cable and wall run of the scene to a triangle limit small enough that no build
// takes long: the full sizes are for artists' machines, the fuzzer looks for faults, not big
// meshes.
void limitObjects();

// Builds the render mesh of every plug-in object at the scene's first frames, limited as
// limitObjects does and with the other objects' work counts (contact passes, cables, points,
// solver steps, live-solve frames) held small.
void evaluateObjects();

// The same work counts held small in a description, before it is built (a wall run painted
// there builds while the scene is made), and a tangle's start frame raised to a few frames
// before the scene's first.
void capDescription(SceneDesc& desc);

// The input as text.
inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kestrin::fuzz
