// Export: files read back with Assimp carry the mesh's triangles and its materials by name,
// and the normals follow the smoothing bits (the rule itself is tested in tests/core).
#include "app/export.h"
#include "core/chain.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <string>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <nlohmann/json.hpp>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// A roof: two slopes of two triangles each meeting at a ridge along x (vertices 2 and 3).
// Left slope faces (0, 1, 3), (0, 3, 2); right slope (2, 3, 5), (2, 5, 4).
CableMesh roof(uint32_t leftBits, uint32_t rightBits, int32_t leftMat = 0, int32_t rightMat = 0) {
    CableMesh m;
    m.verts = {{0, -1, 0}, {1, -1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    m.uvVerts = {{0, 0, 0}, {1, 0, 0}, {0, 0.5f, 0}, {1, 0.5f, 0}, {0, 1, 0}, {1, 1, 0}};
    const Tri tris[] = {{0, 1, 3}, {0, 3, 2}, {2, 3, 5}, {2, 5, 4}};
    for (int i = 0; i < 4; ++i)
        appendFace(m, tris[i], i < 2 ? leftMat : rightMat, i < 2 ? leftBits : rightBits, tris[i]);
    return m;
}

const V3 kUp{0, 0, 1};
const V3 kLeft = normalise({0, -1, 1});

struct ReadBack {
    size_t triangles = 0;
    size_t vertices = 0;
    std::set<std::string> materials;  // names of the materials the meshes use
    std::vector<std::pair<aiVector3D, aiVector3D>> points;  // position, normal
};

ReadBack readBack(const fs::path& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    ReadBack r;
    if (!scene) {
        ADD_FAILURE() << path << ": " << importer.GetErrorString();
        return r;
    }
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* m = scene->mMeshes[i];
        r.triangles += m->mNumFaces;
        r.vertices += m->mNumVertices;
        for (unsigned v = 0; v < m->mNumVertices; ++v)
            r.points.emplace_back(m->mVertices[v], m->HasNormals() ? m->mNormals[v] : aiVector3D());
    }
    // Some importers add a default material of their own; only the used ones count.
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        aiString name;
        scene->mMaterials[scene->mMeshes[i]->mMaterialIndex]->Get(AI_MATKEY_NAME, name);
        r.materials.insert(name.C_Str());
    }
    return r;
}

class ExportTest : public fixture::ScratchDirTest {};

// One mesh named "roof" without roles, in metres from centimetres unless units say otherwise.
bool exportMesh(const CableMesh& m, const std::string& path, std::string& error, ExportUnits units = {}) {
    return exportMeshes({NamedMesh{"roof", m, {}}}, path, units, error);
}

TEST_F(ExportTest, EveryFormatRoundTripsTrianglesAndMaterials) {
    // Materials 0, 2 and 5 (one-based 1, 3, 6), smooth and flat faces, and a triangle of zero
    // area on three vertices at one point (as at a bulb's pole), which must not be lost.
    CableMesh m = roof(1, 0, 0, 2);
    m.verts.push_back(m.verts[0]);
    m.verts.push_back(m.verts[0]);
    const Tri extra[] = {{0, 1, 4}, {1, 5, 4}, {0, 6, 7}};
    for (const Tri& t : extra) appendFace(m, t, 5, 1, {t.a % 6, t.b % 6, t.c % 6});
    const std::set<std::string> names{"Material #1", "Material #3", "Material #6"};

    const struct {
        const char* ext;
        bool hasMaterials;  // PLY carries no materials
    } formats[] = {{"glb", true}, {"gltf", true}, {"obj", true}, {"fbx", true}, {"ply", false}, {"GLB", true}};
    for (const auto& f : formats) {
        const fs::path path = dir_ / (std::string("roof.") + f.ext);
        std::string error;
        ASSERT_TRUE(exportMesh(m, path.string(), error)) << f.ext << ": " << error;
        const ReadBack r = readBack(path);
        EXPECT_EQ(r.triangles, m.faceCount()) << f.ext;
        if (f.hasMaterials) {
            EXPECT_EQ(r.materials, names) << f.ext;
        }
    }
}

// Our z-up point or direction as the y-up formats store it.
V3 yUp(V3 v) { return {v.x, v.z, -v.y}; }

bool near(const aiVector3D& a, V3 b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

TEST_F(ExportTest, VerticesSplitOnlyWhereNormalsDiffer) {
    // One group: the six positions with their own mapping vertices stay six vertices.
    // Flat: the two ridge vertices are used with two normals each and become four.
    const struct {
        uint32_t bits;
        size_t vertices;
        V3 ridgeNormal;
    } cases[] = {{1, 6, kUp}, {0, 8, kLeft}};
    for (const auto& c : cases) {
        const fs::path path = dir_ / "roof.glb";
        std::string error;
        ASSERT_TRUE(exportMesh(roof(c.bits, c.bits), path.string(), error, {0.01, true})) << error;
        const ReadBack r = readBack(path);
        EXPECT_EQ(r.vertices, c.vertices) << "bits " << c.bits;
        bool found = false;
        for (const auto& [p, n] : r.points) found = found || (near(p, yUp({0, 0, 1})) && near(n, yUp(c.ridgeNormal)));
        EXPECT_TRUE(found) << "bits " << c.bits << ": no ridge vertex with the expected normal";
    }
}

TEST_F(ExportTest, SeamsShadeAsOneAndNoCornerFacesAway) {
    // A chain link (a closed loop swept round a closed ring: two mapping seams where copies of
    // the first ring and of the first side meet), a bulb's glass (an ellipsoid whose poles are
    // many vertices at one point) and a thin face folded back under a wide one in the same
    // group. Read back from the file: the vertices a seam splits at one position carry one
    // normal, and no corner's normal points behind its triangle.
    CableSettings s;
    CableMesh link;
    buildLinkTemplate(s, 4.0f, link);
    CableMesh bulb, glass;
    buildBulbTemplate(s, 3, bulb);
    glass.verts = bulb.verts;
    glass.uvVerts = bulb.uvVerts;
    for (size_t f = 0; f < bulb.faces.size(); ++f)
        if (bulb.faceMatIDs[f] == 3) appendFace(glass, bulb.faces[f], 3, bulb.faceSmoothing[f], bulb.uvFaces[f]);
    CableMesh fold;
    fold.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1f, 0, 0}, {0.1f, -0.02f, 0}};
    fold.uvVerts = {{0, 0, 0}};
    appendFace(fold, {0, 1, 2}, 0, 1, {0, 0, 0});
    appendFace(fold, {0, 3, 4}, 0, 1, {0, 0, 0});
    const struct {
        const char* name;
        CableMesh mesh;
        bool oneSurface;  // smooth and closed: every position has one normal
    } cases[] = {{"link", link, true}, {"glass", glass, true}, {"fold", fold, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / (std::string(c.name) + ".glb");
        std::string error;
        ASSERT_TRUE(exportMesh(c.mesh, path.string(), error, {0.01, true})) << error;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path.string(), 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        std::map<std::tuple<float, float, float>, std::vector<aiVector3D>> atPosition;
        size_t faces = 0, against = 0;
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
            const aiMesh* m = scene->mMeshes[i];
            ASSERT_TRUE(m->HasNormals());
            for (unsigned v = 0; v < m->mNumVertices; ++v) {
                const aiVector3D p = m->mVertices[v];
                atPosition[{p.x, p.y, p.z}].push_back(m->mNormals[v]);
            }
            for (unsigned f = 0; f < m->mNumFaces; ++f) {
                const aiFace& t = m->mFaces[f];
                ASSERT_EQ(t.mNumIndices, 3u);
                const aiVector3D a = m->mVertices[t.mIndices[0]];
                const aiVector3D facing = (m->mVertices[t.mIndices[1]] - a) ^ (m->mVertices[t.mIndices[2]] - a);
                ++faces;
                for (unsigned k = 0; k < 3; ++k) against += (m->mNormals[t.mIndices[k]] * facing) <= 0.0f;
            }
        }
        EXPECT_EQ(faces, c.mesh.faceCount());
        EXPECT_EQ(against, 0u) << "corners shaded from behind";
        if (!c.oneSurface) continue;
        size_t split = 0, apart = 0;
        for (const auto& [p, normals] : atPosition) {
            split += normals.size() > 1;
            for (const aiVector3D& n : normals) apart += !(n == normals.front());
        }
        EXPECT_GT(split, 0u) << "the file splits the seam's vertices";
        EXPECT_EQ(apart, 0u) << "seam vertices with normals that differ";
    }
}

// The transforms of every node below the root, multiplied out.
void expectNoTransforms(const aiNode* node, const std::string& where) {
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
        const aiNode* child = node->mChildren[i];
        EXPECT_TRUE(child->mTransformation.IsIdentity()) << where << ": node " << child->mName.C_Str();
        expectNoTransforms(child, where);
    }
}

TEST_F(ExportTest, TurnAndUnitGoIntoTheVertices) {
    // A triangle standing 5 cm high on z, facing -y. In metres by default, in scene units when
    // asked; glTF, FBX and OBJ turned y-up in the vertices and normals, PLY left z-up; no node
    // carries a transform.
    CableMesh m;
    m.verts = {{0, 0, 0}, {1, 0, 0}, {0, 0, 5}};
    m.uvVerts = {{0, 0, 0}};
    appendFace(m, {0, 1, 2}, 0, 0, {0, 0, 0});
    for (const char* ext : {"glb", "gltf", "fbx", "obj", "ply"}) {
        for (const bool sceneUnits : {false, true}) {
            const std::string where = std::string(ext) + (sceneUnits ? " in scene units" : " in metres");
            const fs::path path = dir_ / (std::string("peak.") + ext);
            std::string error;
            ASSERT_TRUE(exportMesh(m, path.string(), error, {0.01, sceneUnits})) << error;
            Assimp::Importer importer;
            const aiScene* scene = importer.ReadFile(path.string(), 0);
            ASSERT_NE(scene, nullptr) << where << ": " << importer.GetErrorString();
            expectNoTransforms(scene->mRootNode, where);
            const bool turned = std::string(ext) != "ply";
            const float scale = sceneUnits ? 1.0f : 0.01f;
            const V3 peak = (turned ? yUp({0, 0, 5}) : V3{0, 0, 5}) * scale;
            const V3 facing = turned ? yUp({0, -1, 0}) : V3{0, -1, 0};
            bool sawPeak = false;
            for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
                const aiMesh* mesh = scene->mMeshes[i];
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    sawPeak = sawPeak || near(mesh->mVertices[v], peak);
                    ASSERT_TRUE(mesh->HasNormals()) << where;
                    EXPECT_TRUE(near(mesh->mNormals[v], facing)) << where;
                }
            }
            EXPECT_TRUE(sawPeak) << where;
            // FBX says what its unit is, in centimetres.
            float cm = 0.0f;
            if (std::string(ext) == "fbx") {
                ASSERT_NE(scene->mMetaData, nullptr);
                EXPECT_TRUE(scene->mMetaData->Get("UnitScaleFactor", cm));
                EXPECT_FLOAT_EQ(cm, sceneUnits ? 1.0f : 100.0f);
            }
        }
    }
}

TEST_F(ExportTest, SeveralNamedMeshesShareMaterials) {
    const fs::path path = dir_ / "two.glb";
    std::string error;
    ASSERT_TRUE(exportMeshes({{"a", roof(1, 1, 0, 1), {}}, {"b", roof(0, 0, 1, 1), {}}}, path.string(), {}, error)) << error;
    const ReadBack r = readBack(path);
    EXPECT_EQ(r.triangles, 8u);
    EXPECT_EQ(r.materials, (std::set<std::string>{"Material #1", "Material #2"}));
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    EXPECT_NE(scene->mRootNode->FindNode("a"), nullptr);
    EXPECT_NE(scene->mRootNode->FindNode("b"), nullptr);

    // The file itself holds each material once, not once per mesh.
    const fs::path text = dir_ / "two.gltf";
    ASSERT_TRUE(exportMeshes({{"a", roof(1, 1, 0, 1), {}}, {"b", roof(0, 0, 1, 1), {}}}, text.string(), {}, error)) << error;
    std::ifstream in(text);
    const nlohmann::json doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc["materials"].size(), 2u);
}

TEST(MaterialRoles, NameWhatACableUsesEachIdFor) {
    CableSettings lights;
    lights.lightsOn = true;
    lights.bulbLevels = 3;
    lights.bulbMatID = 4;
    CableSettings fitted;
    fitted.endFitting = 2;
    fitted.fittingMatID = 7;
    CableSettings plate;
    plate.wallPlate = true;
    const struct {
        const char* name;
        CableSettings settings;
        std::vector<std::pair<int32_t, std::string>> roles;
    } cases[] = {
        {"plain cable", CableSettings{}, {{0, "cable"}}},
        {"end fittings", fitted, {{0, "cable"}, {7, "fitting hardware"}}},
        {"wall plate", plate, {{0, "cable"}, {2, "fitting hardware"}}},
        {"lights", lights, {{0, "cable"}, {0, "socket"}, {4, "bulb glass 1"}, {5, "bulb glass 2"}, {6, "bulb glass 3"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int32_t, std::string>> got;
        float lastGlow = 0.0f;
        for (const MaterialUse& r : cableMaterialRoles(c.settings)) {
            got.emplace_back(r.matID, r.name);
            const bool hardware = r.name == "fitting hardware", glass = r.name.starts_with("bulb glass");
            EXPECT_EQ(r.metallic, hardware ? 1.0f : 0.0f) << c.name << ": " << r.name;
            EXPECT_EQ(r.emissiveStrength > 0.0f, glass) << c.name << ": " << r.name;
            if (glass) {
                EXPECT_GT(r.emissiveStrength, lastGlow) << c.name << ": brighter levels glow more";
                lastGlow = r.emissiveStrength;
            }
        }
        EXPECT_EQ(got, c.roles) << c.name;
    }
    EXPECT_EQ(geometryMaterialRole("street_pole_12", 3).name, "street_pole");
    EXPECT_EQ(geometryMaterialRole("wall", 3).name, "wall");
    EXPECT_EQ(geometryMaterialRole("pole_2_insulator_a", 3).name, "pole_insulator_a");
    EXPECT_EQ(geometryMaterialRole("house_window_3a", 3).name, "house_window");
    EXPECT_EQ(geometryMaterialRole("7", 3).name, "7");
}

// Names of the materials Assimp reads from path, and their emissive colours.
std::map<std::string, aiColor3D> readMaterials(const fs::path& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    std::map<std::string, aiColor3D> out;
    if (!scene) {
        ADD_FAILURE() << path << ": " << importer.GetErrorString();
        return out;
    }
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMaterial* m = scene->mMaterials[scene->mMeshes[i]->mMaterialIndex];
        aiString name;
        m->Get(AI_MATKEY_NAME, name);
        aiColor3D glow(0, 0, 0);
        m->Get(AI_MATKEY_COLOR_EMISSIVE, glow);
        out[name.C_Str()] = glow;
    }
    return out;
}

TEST_F(ExportTest, MaterialsCarryTheRolesOfTheirIds) {
    // A lit cable with fittings whose hardware ID is also its second bulb level (the defaults
    // do that), beside a pole with a material of its own and faces of an ID nothing names.
    CableSettings s;
    s.lightsOn = true;
    s.bulbLevels = 2;
    s.endFitting = 1;
    CableMesh cable = roof(1, 1, 0, 1);
    for (const Tri& t : {Tri{0, 1, 4}, Tri{1, 5, 4}}) appendFace(cable, t, 2, 1, t);
    const std::vector<NamedMesh> meshes = {{"lights", cable, cableMaterialRoles(s)},
                                           {"street_pole_1", roof(1, 1, 8, 8), {geometryMaterialRole("street_pole_1", 8)}},
                                           {"other", roof(1, 1, 5, 5), {}}};
    const std::set<std::string> names{"cable, socket", "bulb glass 1", "fitting hardware, bulb glass 2", "street_pole",
                                      "Material #6"};
    for (const char* ext : {"glb", "gltf", "fbx", "obj"}) {
        const fs::path path = dir_ / (std::string("roles.") + ext);
        std::string error;
        ASSERT_TRUE(exportMeshes(meshes, path.string(), {}, error)) << error;
        const std::map<std::string, aiColor3D> read = readMaterials(path);
        std::set<std::string> got;
        for (const auto& [name, glow] : read) got.insert(name);
        EXPECT_EQ(got, names) << ext;
        for (const auto& [name, glow] : read)
            EXPECT_EQ(glow.IsBlack(), name.find("bulb glass") == std::string::npos) << ext << ": " << name;
    }

    // glTF: hardware is metal; the glass glows through the emissive-strength extension, the
    // brighter level more.
    std::ifstream in(dir_ / "roles.gltf");
    const nlohmann::json doc = nlohmann::json::parse(in);
    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& m : doc["materials"]) byName[m["name"]] = m;
    // (A metallic factor of 1 is glTF's default, and may be left out.)
    EXPECT_EQ(byName["fitting hardware, bulb glass 2"]["pbrMetallicRoughness"].value("metallicFactor", 1.0), 1.0);
    EXPECT_EQ(byName["cable, socket"]["pbrMetallicRoughness"].value("metallicFactor", 1.0), 0.0);
    const auto strength = [&](const std::string& name) {
        return byName[name]["extensions"]["KHR_materials_emissive_strength"]["emissiveStrength"].get<float>();
    };
    EXPECT_GT(strength("fitting hardware, bulb glass 2"), strength("bulb glass 1"));
    EXPECT_GT(strength("bulb glass 1"), 1.0f);
    EXPECT_FALSE(byName["cable, socket"].contains("extensions"));
    EXPECT_NE(std::find(doc["extensionsUsed"].begin(), doc["extensionsUsed"].end(), "KHR_materials_emissive_strength"),
              doc["extensionsUsed"].end());
}

TEST_F(ExportTest, IdsWhoseRolesShareANameKeepAMaterialEachUnderItsOwnName) {
    // Two wall runs' clips on IDs 3 and 5, and two strings of lights whose first bulb levels
    // (IDs 1 and 7) share a name but glow differently.
    MaterialUse dim{1, "bulb glass 1", {1.0f, 0.9f, 0.75f}, 0.0f, 0.1f, {1.0f, 0.9f, 0.75f}, 2.0f};
    MaterialUse bright = dim;
    bright.matID = 7;
    bright.emissiveStrength = 6.0f;
    const std::vector<NamedMesh> meshes = {{"run_a", roof(1, 1, 3, 1), {{3, "clip"}, dim}},
                                           {"run_b", roof(1, 1, 5, 7), {{5, "clip"}, bright}}};
    const std::set<std::string> names{"clip #4", "clip #6", "bulb glass 1 #2", "bulb glass 1 #8"};
    for (const char* ext : {"glb", "gltf", "fbx", "obj"}) {
        const fs::path path = dir_ / (std::string("shared.") + ext);
        std::string error;
        ASSERT_TRUE(exportMeshes(meshes, path.string(), {}, error)) << error;
        std::set<std::string> got;
        for (const auto& [name, glow] : readMaterials(path)) got.insert(name);
        EXPECT_EQ(got, names) << ext;
    }
    // The glow above 1 is found by name: each level keeps its own.
    std::ifstream in(dir_ / "shared.gltf");
    const nlohmann::json doc = nlohmann::json::parse(in);
    std::map<std::string, float> strength;
    for (const nlohmann::json& m : doc["materials"])
        if (m.contains("extensions"))
            strength[m["name"]] = m["extensions"]["KHR_materials_emissive_strength"]["emissiveStrength"].get<float>();
    EXPECT_EQ(strength.size(), 2u);
    EXPECT_EQ(strength["bulb glass 1 #2"], 2.0f);
    EXPECT_EQ(strength["bulb glass 1 #8"], 6.0f);
}

TEST_F(ExportTest, ACableIsNamedAfterItsFile) {
    const struct {
        std::vector<std::string> extra;
        const char* file;
        const char* node;
    } cases[] = {{{}, "rope.glb", "rope"}, {{"--name", "Power line"}, "a.fbx", "Power line"}, {{}, "b.obj", "b"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"cable", "-o", file(c.file).string(), "--point", "0,0,100", "--point", "300,0,100"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const fixture::ToolRun r = fixture::runTool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(file(c.file).string(), 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        EXPECT_NE(scene->mRootNode->FindNode(c.node), nullptr) << c.file;
        EXPECT_EQ(scene->mRootNode->FindNode("cable"), nullptr) << c.file;
    }
}

TEST_F(ExportTest, RefusesWhatItCannotWrite) {
    CableMesh badVertex = roof(1, 1);
    badVertex.faces[1].c = 6;
    CableMesh badMapping = roof(1, 1);
    badMapping.uvFaces[0].a = -1;
    CableMesh badMaterial = roof(1, 1);
    badMaterial.faceMatIDs[2] = -1;
    CableMesh shortLists = roof(1, 1);
    shortLists.faceSmoothing.pop_back();
    CableMesh notFinite = roof(1, 1);
    notFinite.verts[3].z = std::nanf("");
    CableMesh farOut = roof(1, 1);
    farOut.verts[0].x = 3e38f;

    const struct {
        const char* name;
        CableMesh mesh;
        std::string file;
        const char* says;
    } cases[] = {
        {"unknown extension", roof(1, 1), "roof.stl", "unsupported file type"},
        {"no extension", roof(1, 1), "roof", "unsupported file type"},
        {"empty mesh", CableMesh{}, "empty.glb", "no triangles"},
        {"vertex index", badVertex, "a.glb", "face 1 has a vertex index"},
        {"mapping index", badMapping, "b.glb", "face 0 has a mapping index"},
        {"material", badMaterial, "c.glb", "face 2 has a negative material ID"},
        {"list lengths", shortLists, "d.glb", "differ in length"},
        {"missing folder", roof(1, 1), "missing/roof.obj", "could not write"},
        {"nan", notFinite, "e.obj", "mesh 'roof' has a position that is not a finite number"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir_ / c.file;
        std::string error;
        EXPECT_FALSE(exportMesh(c.mesh, path.string(), error)) << c.name;
        EXPECT_NE(error.find(path.string()), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(fs::exists(path)) << c.name;
    }
    // A float in kilometres, beyond one in the file's metres.
    std::string error;
    EXPECT_TRUE(exportMesh(farOut, file("far.glb").string(), error, {1000.0, true})) << error;
    EXPECT_FALSE(exportMesh(farOut, file("far.glb").string(), error, {1000.0, false}));
    EXPECT_NE(error.find("has a position that is not a finite number in metres"), std::string::npos) << error;
}

// Names come from scenes and saved files as any bytes: a line break would start a new OBJ
// statement and a byte that is not UTF-8 makes a glTF's JSON invalid, so neither reaches a file.
TEST_F(ExportTest, NamesAreWrittenAsTheFilesCanCarryThem) {
    const std::string name = "a\nv 9 9 9\nf 1 2 3\x9f";
    for (const char* f : {"names.obj", "names.gltf", "names.glb", "names.fbx"}) {
        std::string error;
        ASSERT_TRUE(exportMeshes({NamedMesh{name, roof(1, 1), {{0, name}}}}, file(f).string(), {}, error)) << error;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(file(f).string(), 0);
        ASSERT_NE(scene, nullptr) << f << ": " << importer.GetErrorString();
        EXPECT_EQ(readBack(file(f)).triangles, 4u) << f << ": no faces or vertices came from the name";
        // Assimp reads an OBJ object's name up to its first space.
        if (fs::path(f).extension() != ".obj") {
            EXPECT_NE(scene->mRootNode->FindNode("a v 9 9 9 f 1 2 3\xEF\xBF\xBD"), nullptr) << f;
        }
    }
    std::ifstream obj(file("names.obj"));
    const std::string objText(std::istreambuf_iterator<char>(obj), {});
    EXPECT_NE(objText.find("\no a v 9 9 9 f 1 2 3\xEF\xBF\xBD\n"), std::string::npos) << objText.substr(0, 80);
    std::ifstream gltf(file("names.gltf"));
    EXPECT_FALSE(nlohmann::json::parse(gltf, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace kestrin
