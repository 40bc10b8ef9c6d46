/*
 * Turns a prepared scene into an OBJ text and a matching material text, builds each in memory and
 * writes them out one after the other. The two are tied together by the material file's name in
 * the mtllib line and by material names, which both texts take from the same helper. Nodes are
 * read one level below the root and their transforms are not applied, so vertices must already be
 * in their final place.
 */
#include "app/obj_write.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include <assimp/material.h>
#include <assimp/scene.h>

#include "app/material_look.h"
#include "cable/cable_ui.h"

namespace kestrin {
namespace {

// Shortest text that reads back as the same float.
void put(std::string& out, float v) {
    // The longest shortest-form float, such as -1.17549435e-38, takes 15 characters, so the buffer
    // cannot run out and r.ec needs no check.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.push_back(' ');
    out.append(buf, r.ptr);
}

std::string materialName(const aiMaterial& m) {
    aiString name;
    m.Get(AI_MATKEY_NAME, name);
    return name.C_Str();
}

std::string materialText(const aiScene& scene) {
    std::string out = std::string("# kestrin ") + kProductVersion + "\n";
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
        const aiMaterial& m = *scene.mMaterials[i];
        const auto [diffuse, emissive, metallic, roughness, strength] = materialLook(m);
        out += "\nnewmtl " + materialName(m) + "\nKd";
        put(out, diffuse.r), put(out, diffuse.g), put(out, diffuse.b);
        out += "\nKe";
        // Ke has no separate strength, so it is multiplied in here and values above 1 can occur.
        put(out, emissive.r * strength), put(out, emissive.g * strength), put(out, emissive.b * strength);
        out += "\nPm";
        put(out, metallic);
        out += "\nPr";
        put(out, roughness);
        out += "\nd 1\nillum 2\n";
    }
    return out;
}

std::string meshText(const aiScene& scene, const std::string& mtlFile) {
    std::string out = std::string("# kestrin ") + kProductVersion + "\nmtllib " + mtlFile + "\n";
    size_t base = 1;  // OBJ indices are one-based and run through the whole file
    for (unsigned n = 0; n < scene.mRootNode->mNumChildren; ++n) {
        const aiNode& node = *scene.mRootNode->mChildren[n];
        out += std::string("o ") + node.mName.C_Str() + "\n";
        for (unsigned k = 0; k < node.mNumMeshes; ++k) {
            const aiMesh& m = *scene.mMeshes[node.mMeshes[k]];
            for (unsigned v = 0; v < m.mNumVertices; ++v) {
                out += "v";
                put(out, m.mVertices[v].x), put(out, m.mVertices[v].y), put(out, m.mVertices[v].z);
                out += "\nvt";
                // A mesh without texture coordinates or normals still gets a vt and vn line per
                // vertex. Leaving them out would shift the numbering and break the single index
                // that faces use for all three.
                const aiVector3D t = m.HasTextureCoords(0) ? m.mTextureCoords[0][v] : aiVector3D();
                put(out, t.x), put(out, t.y);
                out += "\nvn";
                const aiVector3D nr = m.HasNormals() ? m.mNormals[v] : aiVector3D(0, 0, 1);
                put(out, nr.x), put(out, nr.y), put(out, nr.z);
                out += "\n";
            }
            out += "usemtl " + materialName(*scene.mMaterials[m.mMaterialIndex]) + "\n";
            for (unsigned f = 0; f < m.mNumFaces; ++f) {
                out += "f";
                for (unsigned c = 0; c < m.mFaces[f].mNumIndices; ++c) {
                    // Mesh indices start at 0 in each mesh: after a first mesh of 4 vertices base
                    // is 5, so index 0 of the second is written 5/5/5.
                    const std::string i = std::to_string(base + m.mFaces[f].mIndices[c]);
                    out += " " + i + "/" + i + "/" + i;
                }
                out += "\n";
            }
            // Counts vertices as written, so a mesh used by two nodes is written twice and
            // advances base twice.
            base += m.mNumVertices;
        }
    }
    return out;
}

bool writeText(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream f(path, std::ios::binary);
    if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) {
        error = path + ": could not write the file";
        return false;
    }
    return true;
}

}  // namespace

bool writeObj(const aiScene& scene, const std::string& path, std::string& error) {
    const std::filesystem::path mtl = std::filesystem::path(path).replace_extension(".mtl");
    // The material file is tried only after the OBJ succeeded; if it then fails, the OBJ stays on
    // disk.
    return writeText(path, meshText(scene, mtl.filename().string()), error) &&
           writeText(mtl.string(), materialText(scene), error);
}

}  // namespace kestrin
