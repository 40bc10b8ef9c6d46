#pragma once
// Binary FBX 7.4 writer. Assimp's own binary FBX writer gives files other readers reject and
// its ASCII one is refused by common tools, so the exporter hands the scene it prepared for
// Assimp to this small writer of the node-record format instead.
//
// What it writes: every child node of the root with meshes becomes one Model holding one
// Geometry (its meshes joined, each polygon carrying its material's slot), with per-corner
// normals, UV channel 0 and the materials by name (diffuse colour, metal as ReflectionFactor,
// emission colour and strength as EmissiveColor and EmissiveFactor). Arrays are stored
// uncompressed. The axes are declared y-up, right-handed; node transforms are not written
// (the exporter puts everything into the vertices).

#include <string>

struct aiScene;

namespace kestrin {

// Writes scene to path. unitScaleFactor is the file unit in centimetres (100: metres). False
// with error naming the file when it cannot be written.
bool writeBinaryFbx(const aiScene& scene, double unitScaleFactor, const std::string& path, std::string& error);

}  // namespace kestrin
