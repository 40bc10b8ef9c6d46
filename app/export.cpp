// Export through Assimp. The CableMesh is indexed per triangle corner three ways (position,
// mapping vertex, and the normal the smoothing bits give); Assimp meshes have one index per
// vertex, so each distinct (position, mapping vertex, normal) triple becomes one vertex.
#include "app/export.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

namespace kestrin {
namespace {

bool checkMesh(const CableMesh& m, std::string& what) {
    const size_t n = m.faces.size();
    if (m.faceMatIDs.size() != n || m.faceSmoothing.size() != n || m.uvFaces.size() != n) {
        what = "its face lists differ in length";
        return false;
    }
    const auto inRange = [](Tri t, size_t count) {
        return t.a >= 0 && t.b >= 0 && t.c >= 0 && static_cast<size_t>(t.a) < count &&
               static_cast<size_t>(t.b) < count && static_cast<size_t>(t.c) < count;
    };
    for (size_t f = 0; f < n; ++f) {
        if (!inRange(m.faces[f], m.verts.size())) {
            what = "face " + std::to_string(f) + " has a vertex index outside the vertex list";
            return false;
        }
        if (!inRange(m.uvFaces[f], m.uvVerts.size())) {
            what = "face " + std::to_string(f) + " has a mapping index outside the mapping vertices";
            return false;
        }
        if (m.faceMatIDs[f] < 0) {
            what = "face " + std::to_string(f) + " has a negative material ID";
            return false;
        }
    }
    return true;
}

// A few distinct colours so that the materials tell apart in a viewer before anyone assigns
// real ones: cable, bulbs, fittings first.
aiColor3D materialColour(int32_t id) {
    static const float palette[][3] = {{0.08f, 0.08f, 0.09f}, {1.0f, 0.72f, 0.42f}, {0.62f, 0.63f, 0.66f},
                                       {0.55f, 0.35f, 0.2f},  {0.2f, 0.35f, 0.6f},  {0.6f, 0.2f, 0.2f},
                                       {0.3f, 0.55f, 0.3f},   {0.8f, 0.8f, 0.75f}};
    const float* c = palette[static_cast<uint32_t>(id) % 8u];
    return {c[0], c[1], c[2]};
}

struct CornerKey {
    int32_t vert;
    int32_t uv;
    uint32_t n[3];
    bool operator==(const CornerKey&) const = default;
};
struct CornerHash {
    size_t operator()(const CornerKey& k) const {
        uint32_t h = mix32(static_cast<uint32_t>(k.vert));
        h = mix32(h ^ static_cast<uint32_t>(k.uv));
        for (uint32_t b : k.n) h = mix32(h ^ b);
        return h;
    }
};

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// One Assimp mesh of the faces of one material.
aiMesh* makeMesh(const CableMesh& m, const std::vector<V3>& normals, int32_t matID, unsigned materialIndex,
                 const std::string& name) {
    std::unordered_map<CornerKey, unsigned, CornerHash> index;
    std::vector<CornerKey> corners;
    std::vector<unsigned> faceIdx;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        if (m.faceMatIDs[f] != matID) continue;
        const int32_t vs[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        const int32_t uvs[3] = {m.uvFaces[f].a, m.uvFaces[f].b, m.uvFaces[f].c};
        for (int c = 0; c < 3; ++c) {
            const V3 nrm = normals[3 * f + c];
            const CornerKey key{vs[c], uvs[c], {bitsOf(nrm.x), bitsOf(nrm.y), bitsOf(nrm.z)}};
            auto [it, added] = index.try_emplace(key, static_cast<unsigned>(corners.size()));
            if (added) corners.push_back(key);
            faceIdx.push_back(it->second);
        }
    }
    auto* mesh = new aiMesh;
    mesh->mName = name;
    mesh->mMaterialIndex = materialIndex;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(corners.size());
    mesh->mVertices = new aiVector3D[corners.size()];
    mesh->mNormals = new aiVector3D[corners.size()];
    mesh->mTextureCoords[0] = new aiVector3D[corners.size()];
    mesh->mNumUVComponents[0] = 2;
    for (size_t i = 0; i < corners.size(); ++i) {
        const CornerKey& k = corners[i];
        const V3 p = m.verts[k.vert];
        const V3 t = m.uvVerts[k.uv];
        float n[3];
        for (int c = 0; c < 3; ++c) std::memcpy(&n[c], &k.n[c], sizeof(float));
        mesh->mVertices[i] = aiVector3D(p.x, p.y, p.z);
        mesh->mNormals[i] = aiVector3D(n[0], n[1], n[2]);
        mesh->mTextureCoords[0][i] = aiVector3D(t.x, t.y, 0.0f);
    }
    mesh->mNumFaces = static_cast<unsigned>(faceIdx.size() / 3);
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = 3;
        face.mIndices = new unsigned[3]{faceIdx[3 * f], faceIdx[3 * f + 1], faceIdx[3 * f + 2]};
    }
    return mesh;
}

}  // namespace

std::string exportFormatFor(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".glb") return "glb2";
    if (ext == ".gltf") return "gltf2";
    if (ext == ".obj") return "obj";
    // The binary FBX writer of the Assimp we build against pads its records wrongly and writes
    // files no reader accepts; the ASCII writer is sound and every FBX reader takes it.
    if (ext == ".fbx") return "fbxa";
    if (ext == ".ply") return "ply";
    return {};
}

std::vector<V3> cornerNormals(const CableMesh& m) {
    const size_t nf = m.faces.size();
    // Each face adds its unit normal weighted by its corner angle at the vertex, so a quad's
    // split into two triangles does not tilt the result toward the diagonal.
    std::vector<V3> faceN(nf);
    std::vector<float> angle(3 * nf);
    for (size_t f = 0; f < nf; ++f) {
        const V3 p[3] = {m.verts[m.faces[f].a], m.verts[m.faces[f].b], m.verts[m.faces[f].c]};
        faceN[f] = normalise(cross(p[1] - p[0], p[2] - p[0]));
        for (int c = 0; c < 3; ++c) {
            const V3 u = normalise(p[(c + 1) % 3] - p[c]);
            const V3 w = normalise(p[(c + 2) % 3] - p[c]);
            angle[3 * f + c] = std::acos(std::clamp(dot(u, w), -1.0f, 1.0f));
        }
    }
    // Face corners around each vertex, as offsets into one list.
    std::vector<uint32_t> start(m.verts.size() + 1, 0);
    for (const Tri& t : m.faces)
        for (int32_t v : {t.a, t.b, t.c}) ++start[v + 1];
    for (size_t v = 0; v < m.verts.size(); ++v) start[v + 1] += start[v];
    std::vector<uint32_t> around(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t f = 0; f < nf; ++f) {
        const int32_t vs[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        for (int c = 0; c < 3; ++c) around[fill[vs[c]]++] = static_cast<uint32_t>(3 * f + c);
    }

    std::vector<V3> out(3 * nf);
    for (size_t f = 0; f < nf; ++f) {
        const uint32_t bits = m.faceSmoothing[f];
        const int32_t vs[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        for (int c = 0; c < 3; ++c) {
            V3 n = faceN[f];
            if (bits != 0) {
                V3 sum{};
                for (uint32_t i = start[vs[c]]; i < start[vs[c] + 1]; ++i) {
                    const uint32_t corner = around[i];
                    const uint32_t g = corner / 3;
                    if ((m.faceSmoothing[g] & bits) != 0) sum += faceN[g] * angle[corner];
                }
                if (length(sum) > 1e-12f) n = normalise(sum);
            }
            if (length(n) == 0.0f) n = {0.0f, 0.0f, 1.0f};
            out[3 * f + c] = n;
        }
    }
    return out;
}

bool exportMeshes(const std::vector<NamedMesh>& meshes, const std::string& path, std::string& error) {
    const std::string format = exportFormatFor(path);
    if (format.empty()) {
        error = path + ": unsupported file type (use .glb, .gltf, .obj, .fbx or .ply)";
        return false;
    }
    std::map<int32_t, unsigned> materials;  // material ID -> material index, ascending IDs
    size_t triangles = 0;
    for (const NamedMesh& nm : meshes) {
        std::string what;
        if (!checkMesh(nm.mesh, what)) {
            error = path + ": mesh '" + nm.name + "' is malformed: " + what;
            return false;
        }
        for (int32_t id : nm.mesh.faceMatIDs) materials.emplace(id, 0u);
        triangles += nm.mesh.faces.size();
    }
    if (triangles == 0) {
        error = path + ": nothing to write, the mesh has no triangles";
        return false;
    }

    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("kestrin");
    // Our geometry is z-up; glTF and FBX (as Assimp writes it) declare y-up, and OBJ readers
    // assume it. Each mesh node turns z-up into y-up: (x, y, z) -> (x, z, -y); on the mesh
    // nodes, since the FBX writer drops the root's transform. PLY has no such convention and
    // its readers take z-up, so it gets the coordinates as they are.
    aiMatrix4x4 toFile;
    if (format != "ply") toFile = aiMatrix4x4(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
    scene->mNumMaterials = static_cast<unsigned>(materials.size());
    scene->mMaterials = new aiMaterial*[materials.size()];
    unsigned mi = 0;
    for (auto& [id, index] : materials) {
        index = mi;
        auto* mat = new aiMaterial;
        const aiString name("Material #" + std::to_string(static_cast<int64_t>(id) + 1));
        mat->AddProperty(&name, AI_MATKEY_NAME);
        const aiColor3D colour = materialColour(id);
        mat->AddProperty(&colour, 1, AI_MATKEY_COLOR_DIFFUSE);
        scene->mMaterials[mi++] = mat;
    }

    std::vector<aiMesh*> outMeshes;
    std::vector<aiNode*> nodes;
    for (const NamedMesh& nm : meshes) {
        if (nm.mesh.faces.empty()) continue;
        const std::vector<V3> normals = cornerNormals(nm.mesh);
        std::vector<int32_t> ids(nm.mesh.faceMatIDs.begin(), nm.mesh.faceMatIDs.end());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        auto* node = new aiNode(nm.name);
        node->mTransformation = toFile;
        node->mNumMeshes = static_cast<unsigned>(ids.size());
        node->mMeshes = new unsigned[ids.size()];
        for (size_t i = 0; i < ids.size(); ++i) {
            node->mMeshes[i] = static_cast<unsigned>(outMeshes.size());
            outMeshes.push_back(makeMesh(nm.mesh, normals, ids[i], materials[ids[i]],
                                         nm.name + " " + std::to_string(static_cast<int64_t>(ids[i]) + 1)));
        }
        node->mParent = scene->mRootNode;
        nodes.push_back(node);
    }
    scene->mNumMeshes = static_cast<unsigned>(outMeshes.size());
    scene->mMeshes = new aiMesh*[outMeshes.size()];
    std::copy(outMeshes.begin(), outMeshes.end(), scene->mMeshes);
    scene->mRootNode->mNumChildren = static_cast<unsigned>(nodes.size());
    scene->mRootNode->mChildren = new aiNode*[nodes.size()];
    std::copy(nodes.begin(), nodes.end(), scene->mRootNode->mChildren);

    try {
        Assimp::Exporter exporter;
        if (exporter.Export(scene.get(), format, path) != aiReturn_SUCCESS) {
            error = path + ": could not write: " + exporter.GetErrorString();
            return false;
        }
    } catch (const std::exception& e) {
        error = path + ": could not write: " + e.what();
        return false;
    }
    return true;
}

bool exportMesh(const CableMesh& mesh, const std::string& path, std::string& error) {
    return exportMeshes({NamedMesh{"cable", mesh}}, path, error);
}

}  // namespace kestrin
