// Export through an Assimp scene. The CableMesh is indexed per triangle corner three ways
// (position, mapping vertex, and the normal the smoothing bits give); Assimp meshes have one
// index per vertex, so each distinct (position, mapping vertex, normal) triple becomes one
// vertex. Assimp's exporters write glTF and PLY from that scene, our own writers FBX and OBJ
// (fbx_write.h, obj_write.h say why). Assimp cannot express glTF's emissive strength, so it is
// added to the written file.
#include "app/export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <nlohmann/json.hpp>

#include "app/fbx_write.h"
#include "app/obj_write.h"

namespace kestrin {

bool meshIsWellFormed(const CableMesh& m, std::string& what) {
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

namespace {

// A name as the files can carry it: names come from scenes and saved files as any bytes, and
// a line break would end an OBJ statement, a byte that is not UTF-8 makes glTF's JSON invalid.
// Control characters become spaces and each byte of a broken UTF-8 sequence U+FFFD.
std::string printable(const std::string& name) {
    std::string out;
    const auto* b = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7f ? ' ' : char(c);
            ++i;
            continue;
        }
        // The length of the sequence c starts, and the range its second byte must lie in
        // (which keeps out overlong forms, surrogates and code points above U+10FFFF).
        size_t len = 0;
        unsigned lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) len = 2;
        else if (c >= 0xe0 && c <= 0xef) len = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        else if (c >= 0xf0 && c <= 0xf4) len = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        bool whole = len > 0 && i + len <= n && b[i + 1] >= lo && b[i + 1] <= hi;
        for (size_t k = 2; whole && k < len; ++k) whole = b[i + k] >= 0x80 && b[i + k] <= 0xbf;
        if (whole) {
            out.append(name, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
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

// From our space (scene units, z up) to the file's: scaled, and for y-up formats turned
// (x, y, z) -> (x, z, -y), a rotation, so normals turn the same way.
struct FileSpace {
    float scale = 1.0f;
    bool yUp = true;
    V3 direction(V3 v) const { return yUp ? V3{v.x, v.z, -v.y} : v; }
    V3 point(V3 p) const { return direction(p) * scale; }
};

// One Assimp mesh of the faces of one material.
aiMesh* makeMesh(const CableMesh& m, const std::vector<V3>& normals, int32_t matID, unsigned materialIndex,
                 const std::string& name, const FileSpace& space) {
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
        const V3 p = space.point(m.verts[k.vert]);
        const V3 t = m.uvVerts[k.uv];
        V3 n;
        std::memcpy(&n.x, &k.n[0], sizeof(float));
        std::memcpy(&n.y, &k.n[1], sizeof(float));
        std::memcpy(&n.z, &k.n[2], sizeof(float));
        n = space.direction(n);
        mesh->mVertices[i] = aiVector3D(p.x, p.y, p.z);
        mesh->mNormals[i] = aiVector3D(n.x, n.y, n.z);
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

aiMaterial* makeMaterial(int32_t id, const std::map<int32_t, MaterialByID>& looks) {
    auto* mat = new aiMaterial;
    const MaterialByID l = materialOfID(looks, id);
    const aiString name(printable(l.name));
    mat->AddProperty(&name, AI_MATKEY_NAME);
    const MaterialUse& r = l.look;
    const aiColor3D colour(r.colour.x, r.colour.y, r.colour.z);
    mat->AddProperty(&colour, 1, AI_MATKEY_COLOR_DIFFUSE);
    const aiColor4D base(r.colour.x, r.colour.y, r.colour.z, 1.0f);
    mat->AddProperty(&base, 1, AI_MATKEY_BASE_COLOR);
    mat->AddProperty(&r.metallic, 1, AI_MATKEY_METALLIC_FACTOR);
    mat->AddProperty(&r.roughness, 1, AI_MATKEY_ROUGHNESS_FACTOR);
    if (r.emissiveStrength > 0.0f) {
        const aiColor3D glow(r.emissive.x, r.emissive.y, r.emissive.z);
        mat->AddProperty(&glow, 1, AI_MATKEY_COLOR_EMISSIVE);
        mat->AddProperty(&r.emissiveStrength, 1, AI_MATKEY_EMISSIVE_INTENSITY);
    }
    return mat;
}

// glTF's emissive factor stops at 1; the glow above it is KHR_materials_emissive_strength,
// which Assimp's writer leaves out: added to the materials of the written file by name.
void addEmissiveStrength(nlohmann::json& doc, const std::map<int32_t, MaterialByID>& looks) {
    bool used = false;
    for (nlohmann::json& m : doc["materials"]) {
        for (const auto& [id, l] : looks) {
            if (!m.contains("name") || m["name"] != printable(l.name) || l.look.emissiveStrength <= 0.0f) continue;
            const V3 e = l.look.emissive;
            m["emissiveFactor"] = {e.x, e.y, e.z};
            m["extensions"]["KHR_materials_emissive_strength"] = {{"emissiveStrength", l.look.emissiveStrength}};
            used = true;
        }
    }
    if (!used) return;
    nlohmann::json& ext = doc["extensionsUsed"];
    if (!ext.is_array()) ext = nlohmann::json::array();
    ext.push_back("KHR_materials_emissive_strength");
}

uint32_t readU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= s.size()) std::memcpy(&v, s.data() + at, 4);
    return v;
}

void appendU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

bool patchGltf(const std::string& path, bool binary, const std::map<int32_t, MaterialByID>& looks, std::string& error) {
    bool glows = false;
    for (const auto& [id, l] : looks) glows = glows || l.look.emissiveStrength > 0.0f;
    if (!glows) return true;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bytes = text.str();
    }
    // A .glb is a 12-byte header, then chunks of (length, type, data): JSON first, then BIN.
    const size_t jsonAt = binary ? 20 : 0;
    const size_t jsonLength = binary ? readU32(bytes, 12) : bytes.size();
    if (binary && (bytes.size() < 20 || jsonAt + jsonLength > bytes.size())) {
        error = path + ": the written file is not a binary glTF";
        return false;
    }
    nlohmann::json doc = nlohmann::json::parse(bytes.substr(jsonAt, jsonLength), nullptr, false);
    if (doc.is_discarded() || !doc.contains("materials")) {
        error = path + ": the written file has no readable glTF materials";
        return false;
    }
    addEmissiveStrength(doc, looks);
    std::string json = doc.dump();
    std::string out;
    if (binary) {
        json.append((4 - json.size() % 4) % 4, ' ');
        const std::string rest = bytes.substr(jsonAt + jsonLength);
        out = bytes.substr(0, 8);
        appendU32(out, static_cast<uint32_t>(12 + 8 + json.size() + rest.size()));
        appendU32(out, static_cast<uint32_t>(json.size()));
        appendU32(out, 0x4E4F534Au);  // "JSON"
        out += json;
        out += rest;
    } else {
        out = json;
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!f) {
        error = path + ": could not write the file";
        return false;
    }
    return true;
}

// The file unit in centimetres, for FBX's declaration.
double centimetresPerFileUnit(const ExportUnits& units) { return units.sceneUnits ? units.metresPerUnit * 100.0 : 100.0; }

}  // namespace

std::map<int32_t, MaterialByID> materialsByID(const std::vector<MaterialUse>& roles) {
    std::map<int32_t, MaterialByID> looks;
    for (const MaterialUse& r : roles) {
        auto [it, added] = looks.try_emplace(r.matID, MaterialByID{r.name, r});
        if (added) continue;
        MaterialByID& l = it->second;
        const std::string joined = ", " + l.name + ",";
        if (joined.find(", " + r.name + ",") == std::string::npos) l.name += ", " + r.name;
        l.look.metallic = std::max(l.look.metallic, r.metallic);
        if (r.emissiveStrength > l.look.emissiveStrength) {
            l.look.emissive = r.emissive;
            l.look.emissiveStrength = r.emissiveStrength;
        }
    }
    return looks;
}

MaterialByID materialOfID(const std::map<int32_t, MaterialByID>& materials, int32_t matID) {
    const auto it = materials.find(matID);
    if (it != materials.end()) return it->second;
    MaterialUse use;
    use.matID = matID;
    return {"Material #" + std::to_string(static_cast<int64_t>(matID) + 1), use};
}

// IDs whose roles give one name would be materials of one name, which importers rename
// ("clip.001") and the glTF glow patch cannot tell apart: those names take their IDs.
std::map<int32_t, MaterialByID> fileMaterials(const std::vector<MaterialUse>& roles, const std::set<int32_t>& used) {
    const std::map<int32_t, MaterialByID> looks = materialsByID(roles);
    std::map<int32_t, MaterialByID> out;
    std::map<std::string, int> uses;
    for (int32_t id : used) ++uses[printable((out[id] = materialOfID(looks, id)).name)];
    for (auto& [id, m] : out)
        if (uses[printable(m.name)] > 1) m.name += " #" + std::to_string(static_cast<int64_t>(id) + 1);
    return out;
}

std::vector<MaterialUse> cableMaterialRoles(const CableSettings& s) {
    std::vector<MaterialUse> roles;
    roles.push_back({s.matID, "cable"});
    if (s.endFitting != 0 || s.wallPlate) {
        MaterialUse hw{s.fittingMatID, "fitting hardware", {0.62f, 0.63f, 0.66f}, 1.0f, 0.35f};
        roles.push_back(hw);
    }
    if (s.lightsOn) {
        roles.push_back({s.matID, "socket"});
        // Level K of L glows K / L of the brightest bulb, warm white.
        const int32_t levels = std::max(1, s.bulbLevels);
        for (int32_t k = 0; k < levels; ++k) {
            const auto id = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(s.bulbMatID) + k, INT32_MAX));
            MaterialUse glass{id, "bulb glass " + std::to_string(k + 1), {1.0f, 0.9f, 0.75f}, 0.0f, 0.1f};
            glass.emissive = {1.0f, 0.72f, 0.42f};
            glass.emissiveStrength = 8.0f * static_cast<float>(k + 1) / static_cast<float>(levels);
            roles.push_back(glass);
        }
    }
    return roles;
}

MaterialUse geometryMaterialRole(const std::string& nodeName, int32_t matID) {
    // The words of the name without those that are numbers ("3", "3a"), joined by "_".
    std::string name, word;
    const auto flush = [&] {
        if (!word.empty() && !std::isdigit(static_cast<unsigned char>(word.front())))
            name += (name.empty() ? "" : "_") + word;
        word.clear();
    };
    for (char c : nodeName) {
        if (c == '_' || c == ' ' || c == '-' || c == '.')
            flush();
        else
            word += c;
    }
    flush();
    return {matID, name.empty() ? nodeName : name, {0.5f, 0.48f, 0.45f}, 0.0f, 0.8f};
}

std::string exportFormatFor(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".glb") return "glb2";
    if (ext == ".gltf") return "gltf2";
    if (ext == ".obj") return "obj";
    if (ext == ".fbx") return "fbx";
    if (ext == ".ply") return "ply";
    return {};
}

bool exportMeshes(const std::vector<NamedMesh>& meshes, const std::string& path, const ExportUnits& units,
                  std::string& error) {
    const std::string format = exportFormatFor(path);
    if (format.empty()) {
        error = path + ": unsupported file type (use .glb, .gltf, .obj, .fbx or .ply)";
        return false;
    }
    std::set<int32_t> used;
    size_t triangles = 0;
    for (const NamedMesh& nm : meshes) {
        std::string what;
        if (!meshIsWellFormed(nm.mesh, what)) {
            error = path + ": mesh '" + nm.name + "' is malformed: " + what;
            return false;
        }
        used.insert(nm.mesh.faceMatIDs.begin(), nm.mesh.faceMatIDs.end());
        triangles += nm.mesh.faces.size();
    }
    if (triangles == 0) {
        error = path + ": nothing to write, the mesh has no triangles";
        return false;
    }

    // glTF is y-up by definition and FBX (as we declare it) and OBJ readers take y-up; PLY has
    // no such convention and its readers take z-up.
    const FileSpace space{static_cast<float>(units.sceneUnits ? 1.0 : units.metresPerUnit), format != "ply"};
    // A file never carries a position that is not a number: far-out geometry, or a unit whose
    // conversion overflows, is refused instead of written as inf or nan.
    for (const NamedMesh& nm : meshes)
        for (const Tri& t : nm.mesh.faces)
            for (int32_t v : {t.a, t.b, t.c}) {
                const V3 p = space.point(nm.mesh.verts[size_t(v)]);
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                    error = path + ": mesh '" + nm.name + "' has a position that is not a finite number" +
                            (units.sceneUnits ? "" : " in metres");
                    return false;
                }
            }

    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode("kestrin");
    std::vector<MaterialUse> roles;
    for (const NamedMesh& nm : meshes) roles.insert(roles.end(), nm.roles.begin(), nm.roles.end());
    const std::map<int32_t, MaterialByID> looks = fileMaterials(roles, used);
    std::map<int32_t, unsigned> materials;  // material ID -> material index, ascending IDs
    scene->mNumMaterials = static_cast<unsigned>(used.size());
    scene->mMaterials = new aiMaterial*[used.size()];
    for (int32_t id : used) {
        scene->mMaterials[materials.size()] = makeMaterial(id, looks);
        materials.emplace(id, static_cast<unsigned>(materials.size()));
    }

    std::vector<aiMesh*> outMeshes;
    std::vector<aiNode*> nodes;
    for (const NamedMesh& nm : meshes) {
        if (nm.mesh.faces.empty()) continue;
        const std::vector<V3> normals = faceCornerNormals(nm.mesh);
        std::vector<int32_t> ids(nm.mesh.faceMatIDs.begin(), nm.mesh.faceMatIDs.end());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        const std::string name = printable(nm.name);
        auto* node = new aiNode(name);
        node->mNumMeshes = static_cast<unsigned>(ids.size());
        node->mMeshes = new unsigned[ids.size()];
        for (size_t i = 0; i < ids.size(); ++i) {
            node->mMeshes[i] = static_cast<unsigned>(outMeshes.size());
            outMeshes.push_back(makeMesh(nm.mesh, normals, ids[i], materials[ids[i]],
                                         name + " " + std::to_string(static_cast<int64_t>(ids[i]) + 1), space));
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

    bool ok = false;
    if (format == "fbx") {
        ok = writeBinaryFbx(*scene, centimetresPerFileUnit(units), path, error);
    } else if (format == "obj") {
        ok = writeObj(*scene, path, error);
    } else {
        try {
            Assimp::Exporter exporter;
            if (exporter.Export(scene.get(), format, path) != aiReturn_SUCCESS)
                error = path + ": could not write: " + exporter.GetErrorString();
            else
                ok = format == "ply" || patchGltf(path, format == "glb2", looks, error);
        } catch (const std::exception& e) {
            error = path + ": could not write: " + e.what();
        }
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

}  // namespace kestrin
