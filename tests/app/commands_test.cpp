// The kestrin subcommands, run in-process through the same entry point as the tool.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "app/demo.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"
#include "cable/build.h"
#include "cable/cable_ui.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

using fixture::runTool;
using fixture::ToolRun;

// Checks the subcommands by what a user would see: exit code, messages and files. One test calls
// runCableCommand directly with its own streams; the others go through runTool, argument parsing
// included. Written meshes are read back with Assimp, so a file counts as good only if an
// independent reader can open it. Codes follow one scheme: 0 for success, 1 when no cable could be
// built, 2 for a request refused as wrong usage.
class CommandTest : public fixture::ScratchDirTest {};

TEST_F(CommandTest, CableWithoutTwoUsableAnchorsWritesNothing) {
    // No point, one point, and two points only 0.00001 apart, which are too close to span a cable.
    const std::vector<std::vector<std::string>> pointSets = {{}, {"0,0,100"}, {"5,5,5", "5,5,5.00001"}};
    for (const auto& points : pointSets) {
        const std::string status = cableStatusText(static_cast<int32_t>(points.size()), 0, 0, 0, false, "");
        // An empty status would be found in any output, and the search below would then prove
        // nothing.
        ASSERT_FALSE(status.empty());
        const std::string path = file("cable.glb");
        CableCommand cmd{path, points, {"lightsOn=1"}, "", false};
        std::ostringstream out, err;
        EXPECT_EQ(runCableCommand(cmd, out, err), 1) << points.size() << " points";
        EXPECT_NE(out.str().find(status), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(path), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(CommandTest, CableWritesTheBuiltMesh) {
    const std::string path = file("cable.obj");
    // Negative coordinates are given both ways, joined with "=" and as a separate argument, since
    // a value that starts with a minus sign could be mistaken for an option.
    const ToolRun r = runTool({"cable", "-o", path, "--point", "0,0,100", "--point=-300,50,100", "--point", "-600,0,120",
                           "--set", "endFitting=2", "--set", "lightsOn=true"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("3 anchors, 1 wire, "), std::string::npos) << r.out;
    Assimp::Importer importer;
    // Flags of 0 ask Assimp for no post-processing, so the triangles counted below are those in
    // the file, not a merged or cleaned-up set.
    const aiScene* scene = importer.ReadFile(path, 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    size_t triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) triangles += scene->mMeshes[i]->mNumFaces;
    EXPECT_GT(triangles, 0u);
    // Cable, bulbs and fittings: the summary and the file agree.
    EXPECT_NE(r.out.find(std::to_string(triangles) + " triangles"), std::string::npos) << r.out;
}

// The cable's file goes into place only once it is whole: a cable that builds nothing leaves the
// file that was there, a .gltf arrives with its buffer, and no temporary file stays behind.
TEST_F(CommandTest, CableReplacesAFileOnlyWithAWholeOne) {
    const std::string path = file("cable.gltf");
    // Not valid glTF on purpose: the text can only survive if the failed command leaves the file
    // alone.
    std::ofstream(path) << "keep";
    ToolRun r = runTool({"cable", "-o", path, "--point", "0,0,100"});
    EXPECT_EQ(r.code, 1);
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    r = runTool({"cable", "-o", path, "--point", "0,0,100", "--point", "300,0,100"});
    ASSERT_EQ(r.code, 0) << r.err;
    Assimp::Importer importer;
    // A .gltf keeps its geometry in a separate buffer, so this read also fails if only the JSON
    // was put in place.
    const aiScene* scene = importer.ReadFile(path, 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    EXPECT_GT(scene->mNumMeshes, 0u);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".kestrin-partial"), std::string::npos) << e.path();
    // A folder that bears the output's name is a usage error, code 2, although the two anchors
    // themselves would build a cable.
    fs::create_directories(file("folder.glb"));
    r = runTool({"cable", "-o", file("folder.glb").string(), "--point", "0,0,100", "--point", "300,0,100"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "kestrin cable: -o " + file("folder.glb").string() + ": is a folder\n");
}

TEST_F(CommandTest, UsageErrorsExitTwoAndSayWhy) {
    const std::string glb = file("c.glb");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "subcommand"},
        {{"cable", "--point", "0,0,0", "--point", "1,0,0"}, "--output"},
        {{"cable", "-o", file("c.stl"), "--point", "0,0,0", "--point", "1,0,0"}, "c.stl: unsupported file type"},
        {{"cable", "-o", glb, "--point", "0,0", "--point", "1,0,0"}, "--point 0,0"},
        {{"cable", "-o", glb, "--point", "0,0,0", "--point", "1,0,0", "--set", "sides=1"}, "--set sides=1"},
        {{"cable", "-o", glb, "--point", "0,0,0", "--point", "1,0,0", "--set", "colour=red"}, "unknown setting"},
        {{"cable", "-o", glb, "--bogus"}, "--bogus"},
        {{"paint"}, "paint"},
    };
    // Each message must name what was wrong, not just fail: the option, the value or the file. For
    // instance sides=1 lies below the range 3..64 and has to be quoted back as "--set sides=1".
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << ": " << r.err;
    }
    // Several of the cases share this path, so one check after the loop covers them together.
    EXPECT_FALSE(fs::exists(glb));
}

TEST_F(CommandTest, HelpOnEverySubcommand) {
    // Only the first list spells out its type; the loop deduces the element type from it and the
    // plain braces after it convert.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"cable", "--help"}, {"demo", "--help"}, {"render", "--help"}}) {
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.code, 0) << args.front();
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    }
    // The cable's help must also list the names that --set takes; sagPercent stands in for them.
    EXPECT_NE(runTool({"cable", "--help"}).out.find("sagPercent"), std::string::npos);
}

TEST_F(CommandTest, DemoWritesEveryCableIntoANewFolder) {
    // Neither "nested" nor "out" exists yet, so the command has to create both levels.
    const fs::path dir = dir_ / "nested" / "out";
    const ToolRun r = runTool({"demo", "-o", dir.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile((dir / "demo.glb").string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    // Walks the demo's own list, so a cable added there is checked here without an edit. Each one
    // must be a node under its own name and carry at least one mesh.
    for (const DemoCable& c : demoScene()) {
        const aiNode* node = scene->mRootNode->FindNode(c.name.c_str());
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_GT(node->mNumMeshes, 0u) << c.name;
    }
}

TEST_F(CommandTest, VersionAgreesWithTheAboutRollout) {
    const ToolRun r = runTool({"--version"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, toolVersionText() + "\n");
    // One version and build number: the plug-in's about line shows the same.
    const std::string about = productVersionLine();
    // The two texts are worded differently, so only the version and the build number are looked
    // for in both.
    for (const std::string& part : {std::string(kProductVersion), std::to_string(kProductBuild)}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
        EXPECT_NE(about.find(part), std::string::npos) << about;
    }
    EXPECT_NE(r.out.find(", commit "), std::string::npos) << r.out;
    // The commit stands just before the closing bracket, so an empty one would print as ", commit
    // )".
    EXPECT_EQ(r.out.find(", commit )"), std::string::npos) << "the commit is never empty";
}

}  // namespace
}  // namespace kestrin
