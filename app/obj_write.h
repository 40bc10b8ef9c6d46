#pragma once
// OBJ writer. Assimp's OBJ writer merges vertices by position, which turns the zero-area
// triangles of a mesh (bulb poles) into triangles with a repeated corner that readers drop, and
// its material file has no metal or glow; this one writes every vertex of the prepared scene as
// it is, with a material file (STEM.mtl beside it) that carries both.
//
// Each child node of the root becomes one object ("o NAME") with its meshes' faces, grouped
// by material ("usemtl NAME"); v, vt and vn share one index per vertex. Materials: Kd (colour),
// Ke (emission colour times strength), Pm (metal), Pr (roughness), d 1.

#include <string>

struct aiScene;

namespace kestrin {

// Writes scene to path and its materials to the path with the extension .mtl. False with
// error naming the file when one cannot be written.
bool writeObj(const aiScene& scene, const std::string& path, std::string& error);

}  // namespace kestrin
