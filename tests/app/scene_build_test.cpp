// Scene descriptions: what a rejected one says, and what an accepted one builds in the host.
#include "app/scene_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/commands.h"
#include "app/scene_runner.h"
#include "cable/anchors_host.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "run/brush_mode.h"
#include "run/run_object.h"
#include "run/run_params.h"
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
        {R"({"nodes": [{"primitive": "cone"}]})", "/nodes/0/primitive: \"cone\" is not a primitive (box, cylinder, plane or line)"},
        {R"({"nodes": [{"primitive": "line", "points": [[0, 0, 0]]}]})",
         "/nodes/0/points: [[0,0,0]] is not a list of two points or more"},
        {scene(R"(, "paint": [[10, 10]])"), "/objects/0/paint: KestrinCable objects have no brush"},
        {R"({"objects": [{"class": "KestrinCableRun", "paint": [[10, 10], [2.5, 3]]}]})",
         "/objects/0/paint/1: [2.5,3] is not a pixel [x, y] of whole numbers"},
        {R"({"objects": [{"class": "KestrinCableRun", "paint": [[10, 10], [0, 33768]]}]})",
         "/objects/0/paint/1: [0,33768] is outside the 640 x 480 viewport"},
        {R"({"nodes": [{"mesh": "missing.obj"}]})", "/nodes/0/mesh: mesh file "},
        {R"({"nodes": [{"name": "A", "primitive": "box"}, {"name": "A", "primitive": "box"}]})",
         "/nodes/1/name: \"A\" is the name of an earlier node"},
        {R"({"objects": [{"class": "KestrinCable", "anchors": [[0, 0], {"point": [1, 2, 3], "node": "X"}]}]})",
         "/objects/0/anchors/0: [0,0] is not a list of 3 numbers"},
        {"{\"objects\": [", "/objects/0: not valid JSON"},
        // Numbers beyond a double, and frames whose time the host's ticks cannot hold.
        {R"({"scene": {"unitScale": 1e400}})", "/scene/unitScale: 1e400 is too large a number"},
        {R"({"nodes": [{"name": "A", "primitive": "box"}, {"primitive": "box", "size": [1, 1e400, 1]}]})",
         "/nodes/1/size/1: 1e400 is too large a number"},
        {R"({"nodes": [{"primitive": "box", "position": [1e39, 0, 0]}]})", "/nodes/0/position: [1e+39,0,0] is not a list"},
        {R"({"scene": {"range": [-2147483648, 2147483647]}})",
         "/scene/range: [-2147483648,2147483647] goes outside -13421772..13421772, the frames whose time fits at 30 fps"},
        {R"({"scene": {"time": 18446744073709551615}})", "/scene/time: 18446744073709551615 is outside -13421772..13421772"},
        {R"({"scene": {"frameRate": 1}, "nodes": [{"primitive": "box", "keys": [{"frame": 1000000}]}]})",
         "/nodes/0/keys/0/frame: 1000000 is outside -447392..447392, the frames whose time fits at 1 fps"},
        {scene(R"(, "params": {"sagPercent": {"keys": [[0, 1], [1000000, 2]]}})", R"(, "frameRate": 1)"),
         "/objects/0/params/sagPercent/keys/1/0: 1000000 is outside -447392..447392, the frames whose time fits at 1 fps"},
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

// The tool's own mesh files, cut short, and files that are no mesh at all: each is an error that
// names the file and what is wrong with it, and the importer never sees the bad ones (it spins
// for ever on a PLY header cut short, and calls a cut GLB a file of no known format).
TEST_F(SceneBuild, BadMeshFilesAreErrorsNamingTheFile) {
    auto tool = [&](const std::string& file) {
        std::string out, err;
        EXPECT_EQ(run({"cable", "-o", (dir_ / file).string(), "--point", "0,0,0", "--point", "100,0,0"}, out, err), 0)
            << err;
        std::ifstream f(dir_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    const std::string glb = tool("full.glb"), gltf = tool("full.gltf"), ply = tool("full.ply"), fbx = tool("full.fbx"),
                      obj = tool("full.obj");
    const std::string threeVertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n";
    const std::string binaryHeader =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    const struct {
        std::string name, bytes, problem;  // problem: "" when the file loads
    } cases[] = {
        {"full.ply", ply, ""},
        {"full.glb", glb, ""},
        {"cut.ply", "ply\nformat ascii 1.0\n", "is a truncated PLY file: it ends in its header (no \"end_header\" line)"},
        {"cut_body.ply", ply.substr(0, ply.size() / 2), "is a truncated PLY file: it ends in vertex "},
        {"cut_binary.ply", binaryHeader + std::string(12, '\0'), "is a truncated PLY file: it ends in vertex 1 of 3"},
        {"corner.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
         "is not a usable PLY file: face 0 names vertex 7 of 3"},
        {"nan.ply",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\nnan 0 0\n",
         "is not a usable PLY file: vertex 0: \"nan\" is not a finite number"},
        {"cut.glb", glb.substr(0, 100), "is a truncated GLB file: its header says " + std::to_string(glb.size()) +
                                             " bytes, the file holds 100"},
        {"cut.gltf", gltf.substr(0, gltf.size() / 2), "is not a usable glTF file: its JSON breaks off at byte "},
        // The importer leaks what it read of an ASCII FBX that ends inside a block.
        {"cut.fbx",
         "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
         "Objects:  {\n\tGeometry: 1, \"Geometry::{\", \"Mesh\" {\n\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n",
         "is a truncated FBX file: it ends inside a { } block"},
        // ... and what it made of the objects of one without its last section.
        {"no_connections.fbx",
         "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n\tModel: 1, "
         "\"Model::M\", \"Mesh\" {\n\t}\n}\n",
         "is a truncated FBX file: it has no \"Connections\" section"},
        // The importer reads a buffer file shorter than it says as far as it goes, and leaks it.
        {"self.gltf", R"({"asset": {"version": "2.0"}, "buffers": [{"uri": "self.gltf", "byteLength": 60}]})",
         "is not a usable glTF file: its buffer 0 (\"self.gltf\") is the glTF file itself"},
        {"short.gltf", R"({"asset": {"version": "2.0"}, "buffers": [{"uri": "full.bin", "byteLength": 1e9}]})",
         "is not a usable glTF file: its buffer 0 (\"full.bin\") holds "},
        // ... and reads past the end of a line strip of one vertex.
        {"strip.gltf",
         R"({"asset": {"version": "2.0"}, "accessors": [{"componentType": 5126, "count": 1, "type": "VEC3"}],
             "meshes": [{"primitives": [{"mode": 3, "attributes": {"POSITION": 0}}]}]})",
         "is not a usable glTF file: primitive 0 of mesh 0 is a line strip of 1 vertex, fewer than the 2 it needs"},
        // ... and past the vertices of a line loop whose indices name ones it does not have.
        {"loop.gltf",
         R"({"asset": {"version": "2.0"},
             "buffers": [{"byteLength": 40, "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEHAA=="}],
             "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 3}],
             "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                           {"bufferView": 1, "componentType": 5121, "count": 3, "type": "SCALAR"}],
             "meshes": [{"primitives": [{"mode": 2, "indices": 1, "attributes": {"POSITION": 0}}]}]})",
         "is not a usable glTF file: primitive 0 of mesh 0 names vertex 7 of 3"},
        {"device.gltf", R"({"asset": {"version": "2.0"}, "buffers": [{"uri": "/dev/zero", "byteLength": 4}]})",
         "is not a usable glTF file: its buffer 0 (\"/dev/zero\") is not a regular file"},
        {"full.fbx", fbx, ""},
        // The importer leaks the meshes it made before a face that names a missing vertex.
        {"full.obj", obj, ""},
        {"missing_vertex.obj", "v 5 3 60\nv 1 1 1\nv 1 2 1\nusemtl a\nf 1 2 3\nusemtl c\nf 1 2 4\n",
         "is not a usable OBJ file: line 7 names vertex 4 of 3"},
        {"letter.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf1 2 9\n",
         "is not a usable OBJ file: line 7 names vertex 9 of 3"},
        // The importer takes a line for a face by its first letter and passes over its first
        // word; a vertex is "v" and 3, 4 or 6 words that start with a digit or a sign; a line
        // that starts with a blank is none of them.
        {"word.obj", threeVertices + "fD 9\n", "is not a usable OBJ file: line 6 names vertex 9 of 3"},
        {"not_vertices.obj", threeVertices + "v 1 2 3 4 5\nv .5 1 2\nf 1 2 4\n",
         "is not a usable OBJ file: line 8 names vertex 4 of 3"},
        {"passed_over.obj", threeVertices + " f 1 2 9\n", ""},
        {"back.obj", "v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0\n", "is not a usable OBJ file: line 3 names vertex -3 of the 2 before it"},
        // A carriage return, form feed or NUL ends a line for the importer as a line feed does,
        // and a backslash before a line end joins the line to the one after the next line feed.
        {"ends.obj", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 \\\r\n3\r\n", ""},
        {"return.obj", threeVertices + "usemtl b\rf 1 2 9\n", "is not a usable OBJ file: line 6 names vertex 9 of 3"},
        {"feed.obj", threeVertices + "usemtl b\ff 1 2 9\n", "is not a usable OBJ file: line 6 names vertex 9 of 3"},
        {"nul.obj", threeVertices + std::string("usemtl b\0f 1 2 9\n", 17), "is not a usable OBJ file: line 6 names vertex 9 of 3"},
        {"joined.obj", threeVertices + "usemtl b\nf 1 2 \\\n9\n", "is not a usable OBJ file: line 7 names vertex 9 of 3"},
        {"runs_off.obj", threeVertices + "f 1 2 3\\\r",
         "is not a usable OBJ file: line 6 ends in a backslash, which joins it to a next line the file does not have"},
        {"library.obj", "mtllib .\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         "is not a usable OBJ file: line 1 names the material library \".\", which is not a regular file"},
        {"slashes.obj", "mtllib s///x\n", "is not a usable OBJ file: line 1 names the material library \"s///x\", which is not a regular file"},
        // A library it cannot find is looked for under the OBJ's own name (a folder here).
        {"fallback.obj", "mtllib missing.mtl\n",
         "is not a usable OBJ file: line 1 names the material library \"missing.mtl\", and fallback.mtl beside it is not a "
         "regular file"},
        {"cut_binary.fbx", fbx.substr(0, fbx.size() / 2), "is a truncated FBX file: a record at byte "},
    };
    fs::create_directories(dir_ / "fallback.mtl");
    for (const auto& c : cases) {
        std::ofstream(dir_ / c.name, std::ios::binary) << c.bytes;
        const std::string path = write("s.json", R"({"nodes": [{"name": "M", "mesh": ")" + c.name + R"("}]})");
        std::string out, err;
        EXPECT_EQ(run({"run", path, "--frame", "0"}, out, err), c.problem.empty() ? 0 : 1) << c.name << ": " << err;
        if (!c.problem.empty())
            EXPECT_NE(err.find(path + ": /nodes/0/mesh: mesh file " + (dir_ / c.name).string() + " " + c.problem),
                      std::string::npos)
                << err;
    }
    fs::create_directories(dir_ / "folder.obj");
    const struct {
        std::string mesh, problem;
    } files[] = {{"folder.obj", "is a folder, not a mesh file"}, {"missing.obj", "does not exist"}};
    for (const auto& f : files) {
        const std::string path = write("s.json", R"({"nodes": [{"name": "M", "mesh": ")" + f.mesh + R"("}]})");
        std::string out, err;
        EXPECT_EQ(run({"run", path, "--frame", "0"}, out, err), 1);
        EXPECT_NE(err.find("mesh file " + (dir_ / f.mesh).string() + " " + f.problem), std::string::npos) << err;
    }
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
        {"run", dir_.string()},
        {"run", path, "--frame", "2147483647"},
        {"run", path, "--frames", "-13421773..0"},
        {"run", path, "--frames", "0..1000000"},
        {"call", path, "probe"},
    };
    for (const auto& args : cases) {
        std::string out, err;
        EXPECT_EQ(run(args, out, err), 2) << args[2];
        EXPECT_FALSE(err.empty());
    }
    // What those said.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } said[] = {
        {{"run", dir_.string()}, dir_.string() + ": is a folder, not a scene file"},
        {{"run", path, "--frame", "2147483647"},
         "kestrin run: --frame 2147483647: outside -13421772..13421772, the frames whose time fits at 30 fps"},
        {{"run", path, "--frames", "0..1000000"},
         "kestrin run: --frames 0..1000000: 1000001 frames, more than the 1000000 a run takes (--max-frames)"},
        {{"run", path, "--frames", "0..9", "--max-frames", "5"},
         "kestrin run: --frames 0..9: 10 frames, more than the 5 a run takes (--max-frames)"},
    };
    for (const auto& c : said) {
        std::string out, err;
        EXPECT_EQ(run(c.args, out, err), 2);
        EXPECT_EQ(err, c.error + "\n");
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

TEST_F(SceneBuild, WallRunsFollowLinesAndPaintedStrokes) {
    // A wall facing -y seen from the front: one run follows a line node projected onto it, the
    // other is painted across it through the viewport as a user drags the brush.
    const std::string path = write("room.json", R"json({
      "scene": {"range": [0, 0], "viewport": {"width": 640, "height": 480, "eye": [200, -600, 120], "target": [200, 0, 120], "fov": 60}},
      "nodes": [
        {"name": "Wall", "primitive": "box", "size": [400, 10, 250], "position": [200, 5, 0]},
        {"name": "Route", "primitive": "line", "points": [[20, -40, 60], [380, -40, 60]]}],
      "objects": [
        {"class": "KestrinCableRun", "name": "Along",
         "params": {"pathMode": "Along a spline (projected onto the walls)", "surfaces": ["Wall"], "pathSpline": "Route"}},
        {"class": "KestrinCableRun", "name": "Painted", "paint": [[120, 200], [200, 205], [320, 210], [440, 212]]}]})json");
    std::ostringstream err;
    ASSERT_EQ(loadSceneSource(path, err), 0) << err.str();
    Interface* ip = GetCOREInterface();
    EXPECT_EQ(objectStatus(ip->GetINodeByName("Along")), "12 wires along 360 units, 9 clips.");
    CableRunObject* painted = runOf(ip->GetINodeByName("Painted"));
    ASSERT_NE(painted, nullptr);
    IParamBlock2* pb = painted->GetParamBlockByID(0);
    EXPECT_EQ(pb->GetInt(kRunPathMode, 0), int(Painted));
    ASSERT_EQ(pb->Count(kRunSurfaces), 1);
    EXPECT_EQ(pb->GetINode(kRunSurfaces, 0, 0), ip->GetINodeByName("Wall"));
    EXPECT_GT(pb->Count(kRunPaintPoints), 10);
    for (int i = 0; i < pb->Count(kRunPaintPoints); ++i) EXPECT_NEAR(pb->GetPoint3(kRunPaintPoints, 0, i).y, 0.0f, 1e-3f);
    EXPECT_EQ(editedRun(), nullptr) << "the stroke closes the run's parameters again";
    ResetPlatform();

    // The line is no mesh: a run with the plain geometry exports the wall and the two runs.
    std::string out, errText;
    ASSERT_EQ(run({"call", path, "KestrinCablesRun.report", "$Along"}, out, errText), 0) << errText;
    EXPECT_EQ(out.rfind("12 9 ", 0), 0u) << out;
    ASSERT_EQ(run({"call", path, "KestrinCablesRun.report", "$Wall"}, out, errText), 0) << errText;
    EXPECT_EQ(out, "-1 0 0 0\n");
    ASSERT_EQ(run({"run", path, "--geometry", "-o", (dir_ / "room.obj").string()}, out, errText), 0) << errText;
    EXPECT_NE(out.find("3 meshes"), std::string::npos) << out;
    // The brush's picks evaluated the other run as the scene was made: the summary says so.
    EXPECT_NE(out.find("Along: 0 builds for 1 frame (built before the first frame, valid for every frame)\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace kestrin
