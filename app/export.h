#pragma once
// Mesh export for artists' tools. The file format follows the path's extension (.glb, .gltf,
// .obj, .fbx, .ply, any case). FBX (binary FBX 7.4) and OBJ are written by our own writers
// (fbx_write.h, obj_write.h), glTF and PLY through Assimp.
//
// - Units: coordinates are written in metres, converted from the scene's unit, unless the
//   caller keeps scene units; FBX declares the unit it is written in (UnitScaleFactor).
// - Axes: glTF, FBX and OBJ are y-up: every vertex and normal is turned (x, y, z) -> (x, z, -y),
//   and nodes carry no transform, so objects import unrotated. PLY stays z-up.
// - Materials: one per material ID used, named by the roles that use the ID (roles of several
//   meshes sharing an ID are joined: "cable, socket"), "Material #N" (N one-based) for an ID
//   no role names; a name that several IDs would carry takes each one's N ("clip #4",
//   "clip #6"). The roles give the look: colour, metal, emission.
// - Mapping coordinates become UV channel 0; vertex normals come from the smoothing bits
//   (faceCornerNormals: faces meeting at a position and sharing a smoothing bit are averaged
//   there, so both sides of a mapping seam match; faces with bits 0 are flat), and vertices
//   are split where one position needs several UVs or normals.
// - Each named mesh becomes one node (object) of that name.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

// What one material ID is used for, and how that part looks.
struct MaterialUse {
    int32_t matID = 0;                  // zero-based
    std::string name;                   // "cable", "fitting hardware", "bulb glass 3", ...
    V3 colour{0.08f, 0.08f, 0.09f};     // base colour, linear 0..1
    float metallic = 0.0f;              // 0 dielectric .. 1 metal
    float roughness = 0.6f;
    V3 emissive{};                      // emission colour; zero: none
    float emissiveStrength = 0.0f;      // multiplies emissive (glTF emissive strength)

    bool operator==(const MaterialUse&) const = default;
};

// The roles of a cable's material IDs: "cable" (matID: tube, chain links, eyes, bulb cords),
// with lights "socket" (matID) and "bulb glass K" for brightness level K = 1..bulbLevels
// (bulbMatID + K - 1), emissive with a strength rising with the level, and with end fittings
// or a wall plate "fitting hardware" (fittingMatID), metallic.
std::vector<MaterialUse> cableMaterialRoles(const CableSettings& settings);

// The role of plain scene geometry (poles, walls): the node's name without the words that are
// numbers ("street_pole_3" -> "street_pole", "pole_2_arm" -> "pole_arm"), for matID.
MaterialUse geometryMaterialRole(const std::string& nodeName, int32_t matID);

struct NamedMesh {
    std::string name;
    CableMesh mesh;
    std::vector<MaterialUse> roles;  // may be empty: IDs without a role are "Material #N"
};

// The material each material ID becomes: roles sharing an ID give one, their names joined
// ("cable, socket"), the strongest metal and glow; an ID no role names is "Material #N"
// (N one-based) with the default look.
struct MaterialByID {
    std::string name;
    MaterialUse look;
};
std::map<int32_t, MaterialByID> materialsByID(const std::vector<MaterialUse>& roles);
MaterialByID materialOfID(const std::map<int32_t, MaterialByID>& materials, int32_t matID);

// The materials of one file (every format, the USD stage too): one per ID in used, as
// materialOfID gives it, except that a name several of those IDs would carry takes each one's
// one-based ID ("clip #4", "clip #6"), so that no two materials of a file share a name.
std::map<int32_t, MaterialByID> fileMaterials(const std::vector<MaterialUse>& roles, const std::set<int32_t>& used);

// False, with what naming the first fault, when a face list's length differs from the face
// count, an index lies outside its list or a material ID is negative.
bool meshIsWellFormed(const CableMesh& mesh, std::string& what);

// The scene's unit and whether to convert it.
struct ExportUnits {
    double metresPerUnit = 0.01;  // one scene unit in metres (centimetres: 0.01)
    bool sceneUnits = false;      // write scene units as they are instead of metres
};

// The format for the path's extension: "glb2", "gltf2", "ply" (Assimp's exporter ids), "obj" or
// "fbx"; an empty string when it is not supported.
std::string exportFormatFor(const std::string& path);

// Writes the meshes to path. Returns false with error naming the file and what went wrong
// (unsupported extension, an index outside its list, the writer's own failure); nothing is
// left at path then.
bool exportMeshes(const std::vector<NamedMesh>& meshes, const std::string& path, const ExportUnits& units,
                  std::string& error);

}  // namespace kestrin
