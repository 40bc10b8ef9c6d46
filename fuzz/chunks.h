#pragma once
// What the object-chunk harnesses share. Each has a few small scenes, every one holding one
// object of its class, built and saved once; an input replaces that object's own chunks (the
// payload of its object-data chunk) and the scene around it stays as saved, so every input
// reaches the object's own reader instead of dying in the scene file's framing.
//
// An input: byte 0 picks the scene (modulo their number), then chunks, each a 16-bit id, a
// 32-bit length (both little-endian; the length is cut to what the input still holds) and the
// payload. A chunk in the file is the same id and payload under a 64-bit length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::fuzz {

struct ChunkScenes {
    std::string className;            // the class whose chunks the input holds
    std::vector<std::string> scenes;  // descriptions, each with exactly one object of the class
};

// A scene text with extra parameters put where it holds "%s" (its only one).
std::string withParams(const std::string& text, const std::string& extra);

// Builds and saves every scene; stops the process when one does not build or does not hold
// one object of the class.
void prepareChunkScenes(const ChunkScenes& s);

// One input: the scene it picks, its chunks in place of the object's, loaded as a scene file.
// A scene that loads must save, load and save again to the same bytes; then every object is
// evaluated at the scene's first frames, and shown in the views, rendered, boxed and asked
// for its centre lines at its first frame and its last.
void runChunkInput(const uint8_t* data, size_t size);

// Inputs made from a saved scene: one per object of the class in it (by scene 0), its own
// chunks as the file holds them. None when the file is not a scene.
std::vector<std::vector<uint8_t>> chunkSeeds(const std::string& className, const std::vector<uint8_t>& sceneFile);

}  // namespace kestrin::fuzz
