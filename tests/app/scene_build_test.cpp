// Scene descriptions: what a rejected one says, and what an accepted one builds in the host.
#include "app/scene_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "app/scene_runner.h"
#include "cable/anchors_host.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using namespace platform;

class SceneBuild : public fixture::ScratchDirTest {
protected:
    void TearDown() override {
        ResetPlatform();
        ScratchDirTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }
};

// Two poles and one cable between them; extra goes into the cable's object.
std::string scene(const std::string& cableExtra, const std::string& sceneExtra = "") {
    return R"({"scene": {"range": [0, 2])" + sceneExtra + R"(},
      "nodes": [
        {"name": "PoleA", "primitive": "cylinder", "radius": 10, "height": 600},
        {"name": "PoleB", "primitive": "cylinder", "radius": 10, "height": 600, "position": [1000, 0, 0]}],
      "objects": [{"class": "KestrinCable", "name": "Wire",
        "anchors": [{"point": [0, 0, 580], "node": "PoleA"}, {"point": [1000, 0, 580], "node": "PoleB"}])" +
           cableExtra + "}]}";
}

int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    fixture::ToolRun r = fixture::runTool(args);
    out = std::move(r.out);
    err = std::move(r.err);
    return r.code;
}

TEST_F(SceneBuild, RejectedDescriptionsNameThePathAndWriteNothing) {
    const struct {
        std::string text;
        std::string expected;  // a line of stderr after "FILE: "
    } cases[] = {
        {scene(R"(, "params": {"sagPercent": 250})"), "/objects/0/params/sagPercent: 250 is outside 0..100"},
        {scene(R"(, "params": {"sagPercnt": 5})"), "/objects/0/params/sagPercnt: unknown parameter of this class"},
        {scene(R"(, "params": {"sides": 7.5})"), "/objects/0/params/sides: 7.5 is not a whole number"},
        {scene(R"(, "params": {"profile": "Spaghetti"})"), "/objects/0/params/profile: \"Spaghetti\" is not an entry of the list"},
        {scene(R"(, "params": {"lightsOn": "yes"})"), "/objects/0/params/lightsOn: \"yes\" is not true or false"},
        {scene(R"(, "params": {"profile": {"keys": [[0, 1], [10, 2]]}})"), "/objects/0/params/profile: \"profile\" is not animatable"},
        {scene(R"(, "params": {"sagPercent": {"keys": [[10, 1], [5, 2]]}})"),
         "/objects/0/params/sagPercent/keys/1: frame 5 does not come after frame 10"},
        {scene(R"(, "params": {"bulbNode": "Nowhere"})"), "/objects/0/params/bulbNode: no node is named \"Nowhere\""},
        {scene(R"(, "parent": "Lamp")"), "/objects/0/parent: no node is named \"Lamp\""},
        {scene(R"(, "colour": [1, 2, 3])"), "/objects/0/colour: unknown field"},
        {scene("", R"(, "unit": "furlongs")"),
         "/scene/unit: \"furlongs\" is not a unit (inches, feet, miles, millimeters, centimeters, meters, kilometers)"},
        {R"({"objects": [{"class": "KestrinCabel"}]})", "/objects/0/class: unknown class \"KestrinCabel\" (known: KestrinCable"},
        {R"({"nodes": [{"primitive": "cone"}]})", "/nodes/0/primitive: \"cone\" is not a primitive (box, cylinder or plane)"},
        {R"({"nodes": [{"mesh": "missing.obj"}]})", "/nodes/0/mesh: cannot read mesh file"},
        {R"({"nodes": [{"name": "A", "primitive": "box"}, {"name": "A", "primitive": "box"}]})",
         "/nodes/1/name: \"A\" is the name of an earlier node"},
        {R"({"objects": [{"class": "KestrinCable", "anchors": [[0, 0], {"point": [1, 2, 3], "node": "X"}]}]})",
         "/objects/0/anchors/0: [0,0] is not a list of 3 numbers"},
        {"{\"objects\": [", "not valid JSON"},
    };
    for (const auto& c : cases) {
        const std::string path = write("bad.json", c.text);
        const std::string outDir = (dir_ / "out").string();
        std::string out, err;
        EXPECT_EQ(run({"run", path, "-o", outDir + "/m.glb", "--report", outDir + "/r.json", "--save", outDir + "/s.kcs"},
                      out, err),
                  1)
            << c.text;
        EXPECT_NE(err.find(path + ": " + c.expected), std::string::npos) << "got: " << err;
        EXPECT_FALSE(fs::exists(outDir)) << c.text;
    }
    // Every problem gets its own line.
    const std::string path =
        write("bad.json", scene(R"(, "params": {"sagPercent": -1, "wires": 0, "radius": "thick"})"));
    std::string out, err;
    EXPECT_EQ(run({"run", path}, out, err), 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(SceneBuild, UsageErrorsExitTwo) {
    const std::string path = write("ok.json", scene(""));
    const std::vector<std::vector<std::string>> cases = {
        {"run", path, "--frames", "5..2"},
        {"run", path, "--frames", "x"},
        {"run", path, "--frame", "1", "--frames", "0..1"},
        {"run", path, "-o", (dir_ / "m.txt").string()},
        {"run", path, "--save", (dir_ / "s.scene").string()},
        {"run", (dir_ / "missing.json").string()},
        {"call", path, "probe"},
    };
    for (const auto& args : cases) {
        std::string out, err;
        EXPECT_EQ(run(args, out, err), 2) << args[2];
        EXPECT_FALSE(err.empty());
    }
    EXPECT_FALSE(fs::exists(dir_ / "m.txt"));
}

TEST_F(SceneBuild, ObjectsAreMadeAsTheHostMakesThem) {
    // In a metre scene a new cable's centimetre defaults are converted; a loaded one keeps its
    // values; explicit parameters are written as given, after the style preset they follow.
    const struct {
        const char* sceneExtra;
        const char* params;
        float radius;
    } cases[] = {
        {R"(, "unit": "meters")", "", 0.01f},
        {R"(, "unit": "meters", "loaded": true)", "", 1.0f},
        {R"(, "unit": "meters")", R"(, "params": {"radius": 0.05})", 0.05f},
        {"", R"(, "params": {"style": 3, "radius": 4})", 4.0f},
    };
    for (const auto& c : cases) {
        const std::string path = write("s.json", scene(c.params, c.sceneExtra));
        std::ostringstream err;
        ASSERT_EQ(loadSceneSource(path, err), 0) << err.str();
        CableObject* cable = cableOf(GetCOREInterface()->GetINodeByName("Wire"));
        ASSERT_NE(cable, nullptr);
        EXPECT_NEAR(cable->GetParamBlockByID(0)->GetFloat(kCableRadius, 0), c.radius, 1e-6f) << c.params << c.sceneExtra;
    }
}

TEST_F(SceneBuild, AnchorsOnNodesAreStoredInTheNodesSpace) {
    // The arm is a child of a rotated, moved pole: the anchor's world point comes back exactly.
    const std::string path = write("s.json", R"({
      "nodes": [
        {"name": "Pole", "primitive": "cylinder", "position": [300, 0, 0], "rotation": [0, 0, 90]},
        {"name": "Arm", "parent": "Pole", "primitive": "box", "size": [10, 100, 10], "position": [0, 50, 500]}],
      "objects": [{"class": "KestrinCable", "name": "Wire", "position": [50, 50, 0],
        "anchors": [{"point": [250, 0, 505], "node": "Arm"}, [600, 20, 400]]}]})");
    std::ostringstream err;
    ASSERT_EQ(loadSceneSource(path, err), 0) << err.str();
    Interface* ip = GetCOREInterface();
    INode* arm = ip->GetINodeByName("Arm");
    ASSERT_TRUE(arm && arm->GetParentNode() == ip->GetINodeByName("Pole"));
    EXPECT_NEAR(arm->GetNodeTM(0).GetTrans().x, 250.0f, 1e-3f) << "the child is placed relative to its parent";
    CableObject* cable = cableOf(ip->GetINodeByName("Wire"));
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 0), arm);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 1), nullptr);
    Polyline world;
    ASSERT_TRUE(anchorPositions(cable, 0, world));
    const V3 expected[] = {{250, 0, 505}, {600, 20, 400}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(world[size_t(i)].x, expected[i].x, 1e-3f) << i;
        EXPECT_NEAR(world[size_t(i)].y, expected[i].y, 1e-3f) << i;
        EXPECT_NEAR(world[size_t(i)].z, expected[i].z, 1e-3f) << i;
    }
}

}  // namespace
}  // namespace kestrin
