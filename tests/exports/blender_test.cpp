// Every format we write, opened in a real client: the demo and one cable of every style, in
// glTF, GLB, OBJ, FBX and PLY, imported into Blender (headless, one process per format) by
// blender_import.py. What an artist would see must be what we wrote: the import succeeds; the
// world bounding box is the cable's own, in metres; no object is rotated or scaled; every
// format has the same triangles; no corner normal points against its face; the materials carry
// their roles' names and looks; and every open edge has a coincident twin (links, eyes, rings
// and tubes close; bulb cords are open). A tangle's tubes go through the same checks, and its
// points open as polylines. Skipped where blender is not on the PATH.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <nlohmann/json.hpp>

#include "app/demo.h"
#include "core/presets.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kFormats[] = {"glb", "gltf", "obj", "fbx", "ply"};

std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir.empty() ? "." : dir) / program;
        if (fs::is_regular_file(p) && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

// What was exported, and what its import must show.
struct Item {
    std::string name;               // the object every format must hold ("" for the demo)
    std::vector<std::string> args;  // the kestrin command line, without -o and --units
    bool fitted = false;            // has fitting hardware
    bool lit = false;               // has bulbs
    size_t bulbs = 0;               // as the status lines count them
    // From the same export in scene units as PLY (z up, centimetres), read by Assimp.
    size_t triangles = 0;
    V3 lo{}, hi{};
};

const char* const kTangleScene = R"({"format": "kestrin-scene", "version": 1,
  "objects": [{"class": "KestrinCableTangle", "name": "Tangle", "position": [50, 0, 0],
               "params": {"cables": 6, "points": 8, "length": 60, "sizeX": 80, "sizeY": 80, "sizeZ": 60}}]})";

bool readReference(const fs::path& ply, Item& item) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(ply.string(), 0);
    if (!scene) return false;
    item.lo = {1e30f, 1e30f, 1e30f};
    item.hi = {-1e30f, -1e30f, -1e30f};
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        item.triangles += scene->mMeshes[m]->mNumFaces;
        for (unsigned v = 0; v < scene->mMeshes[m]->mNumVertices; ++v) {
            const aiVector3D p = scene->mMeshes[m]->mVertices[v] * 0.01f;  // to metres
            item.lo = {std::min(item.lo.x, p.x), std::min(item.lo.y, p.y), std::min(item.lo.z, p.z)};
            item.hi = {std::max(item.hi.x, p.x), std::max(item.hi.y, p.y), std::max(item.hi.z, p.z)};
        }
    }
    return item.triangles > 0;
}

std::vector<Item> exportItems(const fs::path& dir) {
    std::vector<Item> items;
    for (int style = 1; style <= kStylePresetCount; ++style) {
        const StylePreset* p = stylePreset(style);
        Item c;
        c.name = "style_" + std::to_string(style);
        // Two short spans with a bend between them.
        c.args = {"cable", "--point", "0,0,200", "--point", "160,20,180", "--point", "300,0,200",
                  "--set", "style=" + std::to_string(style), "--name", c.name};
        c.fitted = p->endFitting != 0 || p->wallPlate;
        items.push_back(c);
    }
    Item lights;
    lights.name = "string_lights";
    lights.args = {"cable", "--point", "0,0,300", "--point", "500,0,280", "--set", "lightsOn=true", "--set",
                   "endFitting=1", "--set", "fittingMatID=9", "--name", lights.name};
    lights.fitted = lights.lit = true;
    items.push_back(lights);

    // A small tangle a few frames into its live solve: tubes of cycling materials.
    const fs::path tangleScene = dir / "tangle.json";
    std::ofstream(tangleScene) << kTangleScene;
    Item tangle;
    tangle.name = "Tangle";
    tangle.args = {"run", tangleScene.string(), "--frame", "3", "--quiet"};
    items.push_back(tangle);

    const fs::path scene = dir / "demo.json";
    std::ofstream(scene) << demoSceneDescription(dir.string());
    Item demo;
    demo.args = {"run", scene.string(), "--frame", std::to_string(kDemoStreetFrame), "--geometry", "--quiet"};
    demo.fitted = demo.lit = true;
    items.push_back(demo);
    return items;
}

std::string fileOf(const fs::path& dir, const Item& item, const char* ext) {
    return (dir / ((item.name.empty() ? std::string("demo") : item.name) + "." + ext)).string();
}

// Material names as Assimp reads them from a glTF export of the item: every format must show
// the same in Blender.
std::set<std::string> referenceMaterials(const fs::path& glb) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(glb.string(), 0);
    std::set<std::string> names;
    for (unsigned i = 0; scene && i < scene->mNumMeshes; ++i) {
        aiString name;
        scene->mMaterials[scene->mMeshes[i]->mMaterialIndex]->Get(AI_MATKEY_NAME, name);
        names.insert(name.C_Str());
    }
    return names;
}

// One format per test, so that the formats' Blender processes run side by side.
class BlenderImport : public fixture::ScratchDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BlenderImport, OpensAsWritten) {
    const std::string blender = onPath("blender");
    if (blender.empty()) GTEST_SKIP() << "blender is not on the PATH (scripts/setup --tests installs it)";
    const char* ext = GetParam();

    std::vector<Item> items = exportItems(dir_);
    std::vector<std::set<std::string>> materials;
    json list = json::array();
    fs::create_directories(dir_ / "ref");
    for (Item& item : items) {
        // The references: the same export in scene units as PLY, and as GLB for the names.
        std::vector<std::string> args = item.args;
        args.insert(args.end(), {"-o", fileOf(dir_ / "ref", item, "ply"), "--units", "scene"});
        const fixture::ToolRun ref = fixture::runTool(args);
        ASSERT_EQ(ref.code, 0) << ref.err;
        static const std::regex bulbs("([0-9]+) bulbs?\\b");
        for (auto m = std::sregex_iterator(ref.out.begin(), ref.out.end(), bulbs); m != std::sregex_iterator(); ++m)
            item.bulbs += std::stoul((*m)[1]);
        ASSERT_TRUE(readReference(fileOf(dir_ / "ref", item, "ply"), item)) << item.name;
        args = item.args;
        args.insert(args.end(), {"-o", fileOf(dir_ / "ref", item, "glb")});
        ASSERT_EQ(fixture::runTool(args).code, 0);
        materials.push_back(referenceMaterials(fileOf(dir_ / "ref", item, "glb")));

        args = item.args;
        args.insert(args.end(), {"-o", fileOf(dir_, item, ext)});
        const fixture::ToolRun r = fixture::runTool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        list.push_back(fileOf(dir_, item, ext));
    }
    const fs::path listFile = dir_ / "list.json", resultFile = dir_ / "result.json", log = dir_ / "blender.log";
    std::ofstream(listFile) << list.dump();
    const std::string command = "'" + blender + "' -b --factory-startup --python '" KESTRIN_BLENDER_SCRIPT "' -- '" +
                                listFile.string() + "' '" + resultFile.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream resultIn(resultFile);
    if (status != 0 || !resultIn) {
        std::ifstream logIn(log);
        std::stringstream text;
        text << logIn.rdbuf();
        FAIL() << "blender failed (" << status << "):\n" << text.str();
    }
    const json results = json::parse(resultIn);
    ASSERT_EQ(results.size(), items.size());

    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const json& r = results[i];
        SCOPED_TRACE(fs::path(r["file"].get<std::string>()).filename().string());
        ASSERT_TRUE(r["error"].is_null()) << r["error"].get<std::string>();

        // Unrotated, unscaled, the one object named after the cable.
        bool named = item.name.empty();
        for (const json& o : r["objects"]) {
            EXPECT_LT(o["rotation"].get<double>(), 1e-3) << o["name"];
            for (double sc : o["scale"]) EXPECT_NEAR(sc, 1.0, 1e-6) << o["name"];
            named = named || o["name"] == item.name;
        }
        EXPECT_TRUE(named) << "no object named " << item.name;

        // In metres, where the cable is, with the same triangles as the reference.
        const float lo[3] = {item.lo.x, item.lo.y, item.lo.z}, hi[3] = {item.hi.x, item.hi.y, item.hi.z};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(r["min"][a].get<double>(), lo[a], 1e-4 + 1e-5 * std::fabs(lo[a])) << "axis " << a;
            EXPECT_NEAR(r["max"][a].get<double>(), hi[a], 1e-4 + 1e-5 * std::fabs(hi[a])) << "axis " << a;
        }
        EXPECT_EQ(r["triangles"].get<size_t>(), item.triangles);
        EXPECT_EQ(r["normalsAgainstFaces"].get<int>(), 0);
        // The seam check: every open edge of a link, eye, ring or tube has a coincident twin,
        // but for each bulb's cord, a four-sided tube open at both ends (inside the cable and
        // the socket), and the demo's ground, a plane with four open sides.
        EXPECT_EQ(r["openEdgesWithoutTwin"].get<size_t>(), 8 * item.bulbs + (item.name.empty() ? 4 : 0));
        EXPECT_EQ(item.bulbs > 0, item.lit);

        // Materials: named by their roles, as in every format; hardware is metal, bulb glass
        // glows, the cable does neither. PLY carries no materials.
        if (std::string(ext) == "ply") continue;
        std::set<std::string> names;
        for (const json& m : r["materials"]) {
            const std::string name = m["name"];
            names.insert(name);
            if (name.find("fitting hardware") != std::string::npos) {
                EXPECT_GT(m["metallic"].get<double>(), 0.99) << name;
            }
            if (name.find("bulb glass") != std::string::npos) {
                EXPECT_GT(m["emission"].get<double>(), 0.0) << name;
            }
            if (name == "cable" || name == "cable, socket") {
                EXPECT_EQ(m["metallic"].get<double>(), 0.0) << name;
                EXPECT_EQ(m["emission"].get<double>(), 0.0) << name;
            }
        }
        EXPECT_EQ(names, materials[i]);
        const auto has = [&](const std::string& part) {
            for (const std::string& n : names)
                if (n.find(part) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(has("cable"));
        EXPECT_EQ(has("fitting hardware"), item.fitted);
        EXPECT_EQ(has("bulb glass 1"), item.lit);
        EXPECT_EQ(has("socket"), item.lit);
        if (item.name.empty()) {
            EXPECT_TRUE(has("street_pole"));
            EXPECT_TRUE(has("wall"));
        }
    }
}

// The tangle's points (kestrin run --points): vertices and edges, no faces, where the tangle is.
class BlenderPoints : public fixture::ScratchDirTest {};

TEST_F(BlenderPoints, TanglePointsOpenAsPolylines) {
    const std::string blender = onPath("blender");
    if (blender.empty()) GTEST_SKIP() << "blender is not on the PATH (scripts/setup --tests installs it)";
    std::ofstream(dir_ / "tangle.json") << kTangleScene;
    const std::string points = (dir_ / "points.ply").string();
    const fixture::ToolRun r = fixture::runTool({"run", (dir_ / "tangle.json").string(), "--frame", "3", "--points",
                                                 points, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_NE(r.out.find("6 polylines, 48 points"), std::string::npos) << r.out;
    // The box of the points as written (metres), from the file itself.
    std::ifstream in(points, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t body = text.find("end_header\n") + 11;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t v = 0; v < 48; ++v)
        for (int a = 0; a < 3; ++a) {
            float x = 0;
            std::memcpy(&x, text.data() + body + 12 * v + 4 * a, 4);
            lo[a] = std::min(lo[a], x);
            hi[a] = std::max(hi[a], x);
        }

    const fs::path listFile = dir_ / "list.json", resultFile = dir_ / "result.json", log = dir_ / "blender.log";
    std::ofstream(listFile) << json::array({points}).dump();
    const std::string command = "'" + blender + "' -b --factory-startup --python '" KESTRIN_BLENDER_SCRIPT "' -- '" +
                                listFile.string() + "' '" + resultFile.string() + "' > '" + log.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream resultIn(resultFile);
    ASSERT_TRUE(resultIn);
    const json result = json::parse(resultIn)[0];
    ASSERT_TRUE(result["error"].is_null()) << result["error"].get<std::string>();
    EXPECT_EQ(result["triangles"].get<size_t>(), 0u);
    EXPECT_EQ(result["edges"].get<size_t>(), 42u);  // 6 cables of 7 segments
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(result["min"][a].get<double>(), lo[a], 1e-6) << "axis " << a;
        EXPECT_NEAR(result["max"][a].get<double>(), hi[a], 1e-6) << "axis " << a;
    }
    EXPECT_GT(lo[0], 0.05f) << "the node's 50 cm are in the points";
}

INSTANTIATE_TEST_SUITE_P(Formats, BlenderImport, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kestrin
