#pragma once
// Writing pieces files, the counterpart of readPiecesFile, and a synthetic one: a wall broken
// into a grid of slabs that stand still until a release frame and then fly off, spinning and
// falling, so that a follow can be tried without the tornado tool's bake.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tornado/pieces.h"

namespace kestrin {

// The file's bytes: the header line "KTPIECES 1 N startFrame frameCount unitsPerMetre" (the
// units with nine significant digits, so they read back exactly) and every piece. The grid is
// not part of the file.
std::string encodePiecesFile(const PiecesFile& file);

// Writes encodePiecesFile to path, replacing any file there. Refuses (false, nothing written)
// a record readPiecesFile could not read back: frameCount not positive, units per metre not
// positive and finite, a piece whose triangle list is not whole triangles or holds more than
// 50,000,000, or whose poses are not seven per frame. False too when the file cannot be written.
bool savePiecesFile(const std::filesystem::path& path, const PiecesFile& file);

// A wall from `from` to `to` along its base (scene units), `height` tall and `thickness`
// thick, cut into columns x rows slabs (boxes of 12 triangles). Until `release` every slab
// rests; from then on each flies from its place with `velocity` (m/s, spread by up to 50 %
// per slab), falls under 9.81 m/s^2 and spins at `spin` degrees per second about an axis of
// its own; a slab that comes down to the wall's base height lies still from there on. Every
// random choice is a hash of the slab's index and the seed.
struct FlyingWall {
    int32_t frames = 120;          // baked frames, at least 1
    int32_t firstFrame = 0;
    float frameRate = 24.0f;       // frames per second of the bake
    float unitsPerMetre = 1.0f;    // scene units per metre
    V3 from{0.0f, 0.0f, 0.0f};     // wall base, scene units
    V3 to{10.0f, 0.0f, 0.0f};
    float height = 6.0f;           // scene units
    float thickness = 0.3f;        // scene units
    int32_t columns = 4;           // at least 1
    int32_t rows = 3;              // at least 1
    int32_t release = 30;          // scene frame the slabs break away
    V3 velocity{0.0f, 8.0f, 4.0f}; // m/s at the release
    float spin = 180.0f;           // degrees per second
    int32_t seed = 1;
};
PiecesFile makeFlyingWall(const FlyingWall& wall);

// The pose quaternion (x, y, z, w) of a pieces file for a turn of `degrees` about `axis` in
// the right-hand sense: the file's convention turns the other way, so the axis is negated.
void poseQuaternion(V3 axis, float degrees, float out[4]);

}  // namespace kestrin
