#pragma once
// Mesh export for artists' tools. The file format follows the path's extension (.glb, .gltf,
// .obj, .fbx, .ply, any case). Material IDs become materials named "Material #N" with N the
// one-based ID, one per ID used; mapping coordinates become UV channel 0; vertex normals come
// from the smoothing bits (faces sharing a vertex and a smoothing bit are averaged there, faces
// with bits 0 are flat), and vertices are split where one position needs several UVs or
// normals. Each named mesh becomes one node holding one mesh per material. Coordinates stay
// z-up in the meshes; for glTF, FBX and OBJ, which are read as y-up, each node carries the
// turn (x, y, z) -> (x, z, -y); PLY is written z-up as it is.

#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

struct NamedMesh {
    std::string name;
    CableMesh mesh;
};

// The Assimp exporter id for the path's extension (FBX is written as ASCII FBX), or an empty string when it is not supported.
std::string exportFormatFor(const std::string& path);

// Writes the meshes to path. Returns false with error naming the file and what went wrong
// (unsupported extension, an index outside its list, the writer's own failure).
bool exportMeshes(const std::vector<NamedMesh>& meshes, const std::string& path, std::string& error);
bool exportMesh(const CableMesh& mesh, const std::string& path, std::string& error);

// Per-corner vertex normals (three per face, in face order) from the smoothing bits: a corner of
// a face with bits b != 0 averages the normals of the faces around that vertex index whose bits
// share one with b, weighted by their corner angles; a face with bits 0 keeps its own normal.
// A corner with nothing to average (degenerate faces) gets (0, 0, 1). Indices must be valid.
std::vector<V3> cornerNormals(const CableMesh& mesh);

}  // namespace kestrin
