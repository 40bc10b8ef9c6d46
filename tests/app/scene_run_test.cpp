// Scene runs: what the exported frames show, what the report says, saved scenes and calls.
#include "app/scene_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Drives the command line tool on scenes written into the scratch folder and checks its exit code,
// its text and its files. A test writes a scene with write(), passes arguments to run(), which
// keeps the tool's two streams in out and err, then reads back meshes, reports or saved scenes.
// Several tests share kStreet, whose cables differ in what makes them change over time. Here 0
// means success, 1 a run that failed and 2 arguments that were refused. The streams are
// overwritten by the next run(), so they have to be checked before it.
class SceneRun : public fixture::ScratchDirTest {
protected:
    // Joins without normalizing, so "./m.0003.bin" and "folder/../s.kcs" reach the tool in that
    // spelling.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Overwrites an existing file but creates no folders. The temporary stream is closed before
    // the path is returned, so the tool sees the whole text.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
        return path(name);
    }
    int run(std::vector<std::string> args) {
        fixture::ToolRun r = fixture::runTool(std::move(args));
        out = std::move(r.out);
        err = std::move(r.err);
        return r.code;
    }
    std::string out, err;
};

// A moving pole (with an arm below it in the hierarchy), a swaying cable, a keyed cable
// and a still one.
const char* kStreet = R"({
  "format": "kestrin-scene", "version": 1,
  "scene": {"unit": "centimeters", "frameRate": 30, "range": [0, 8], "time": 0},
  "nodes": [
    {"name": "PoleA", "primitive": "cylinder", "radius": 10, "height": 600},
    {"name": "PoleB", "primitive": "cylinder", "radius": 10, "height": 600,
     "keys": [{"frame": 0, "position": [1000, 0, 0]}, {"frame": 8, "position": [1000, 800, 0]}]},
    {"name": "ArmB", "parent": "PoleB", "primitive": "box", "size": [20, 20, 20], "position": [0, 0, 580]}
  ],
  "objects": [
    {"class": "KestrinCable", "name": "Follow",
     "anchors": [{"point": [0, 0, 580], "node": "PoleA"}, {"point": [1000, 0, 580], "node": "ArmB"}]},
    {"class": "KestrinCable", "name": "Sway", "params": {"windOn": true, "windPeriod": 4, "windAmp": 30},
     "anchors": [[0, 200, 500], [1000, 200, 500]]},
    {"class": "KestrinCable", "name": "Keyed", "params": {"sagPercent": {"keys": [[0, 2], [8, 20]]}},
     "anchors": [[0, 400, 500], [1000, 400, 500]]},
    {"class": "KestrinCable", "name": "Still", "params": {"profile": "Twisted rope"},
     "anchors": [[0, 600, 500], [1000, 600, 500]]}
  ]
})";

// Binary mode keeps line endings as they are. A file that can't be opened gives an empty string,
// so a comparison of two files also needs a check that one has content.
std::string bytes(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Largest y of the PLY file's vertices (PLY stays z-up).
float maxY(const std::string& file) {
    // The importer owns the scene it returns, so it must live until the vertices have been read.
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(file, 0);
    // A value far outside the expected range, so an unreadable file fails the caller's comparison.
    if (!s) return -1e30f;
    float y = -1e30f;
    for (unsigned m = 0; m < s->mNumMeshes; ++m)
        for (unsigned v = 0; v < s->mMeshes[m]->mNumVertices; ++v) y = std::max(y, s->mMeshes[m]->mVertices[v].y);
    return y;
}

// PoleB moves from y = 0 to 800 over 8 frames and carries ArmB with it, so at frame 4 the largest
// y of Follow should be 401, give or take 2.
TEST_F(SceneRun, FramesFollowAnimationAndTheReportSaysWhatWasRebuilt) {
    const std::string scene = write("street.json", kStreet);
    // With no --frames, the scene's range 0..8 is run, which makes 9 frames. Scene units keep the
    // exported coordinates in centimeters, as the keys are.
    ASSERT_EQ(run({"run", scene, "-o", path("out/s.ply"), "--per-object", "--units", "scene", "--report",
                   path("out/r.json"), "--quiet"}),
              0)
        << err;
    EXPECT_EQ(err, "") << "no progress bar with --quiet";

    // The cable on the moving pole's arm follows it: its far end moves 100 units per frame.
    for (int f : {0, 4, 8})
        EXPECT_NEAR(maxY(frameFileName(path("out/s.ply"), "Follow", f, true)), 100.0f * f + 1.0f, 2.0f) << f;
    // Sway repeats every windPeriod frames.
    auto sway = [&](int f) { return bytes(frameFileName(path("out/s.ply"), "Sway", f, true)); };
    // windPeriod is 4, so frames 0 and 4 are at the same point of the sway.
    EXPECT_EQ(sway(0), sway(4));
    EXPECT_EQ(sway(1), sway(5));
    // Guards the two checks above, which a cable that never moved, or files that were missing,
    // would also pass.
    EXPECT_NE(sway(0), sway(1));

    const nlohmann::json r = nlohmann::json::parse(bytes(path("out/r.json")));
    // The four cables count as objects; the two poles and the arm are plain nodes and don't.
    ASSERT_EQ(r["objects"].size(), 4u);
    const struct {
        const char* name;
        int builds;
        bool once;
    } expected[] = {{"Follow", 9, false}, {"Sway", 9, false}, {"Keyed", 9, false}, {"Still", 1, true}};
    // The report keeps the order of the description, so the index picks the cable here and in the
    // checks below.
    for (size_t i = 0; i < 4; ++i) {
        const auto& o = r["objects"][i];
        EXPECT_EQ(o["name"], expected[i].name);
        EXPECT_EQ(o["class"], "KestrinCable");
        EXPECT_EQ(o["builds"], expected[i].builds) << expected[i].name;
        EXPECT_EQ(o["builtOnce"], expected[i].once) << expected[i].name;
        ASSERT_EQ(o["frames"].size(), 9u);
        // The face count is taken from the report itself, so the check ties the two fields
        // together without fixing the mesh's size.
        EXPECT_EQ(o["frames"][0]["status"], "2 anchors, 1 wire, 0 bulbs, " +
                                                std::to_string(o["frames"][0]["faces"].get<int>()) + " faces.");
    }
    // The still cable's one mesh is valid for all time; the swaying one only at its frame.
    EXPECT_TRUE(r["objects"][3]["frames"][5]["valid"]["from"].is_null());
    // The range starts at 0, so entry 5 is frame 5: the mesh built for frame 0 is still in use
    // there.
    EXPECT_FALSE(r["objects"][3]["frames"][5]["rebuilt"].get<bool>());
    EXPECT_EQ(r["objects"][1]["frames"][5]["valid"]["from"], 5);
    EXPECT_EQ(r["objects"][1]["frames"][5]["valid"]["to"], 5);
    // 4 objects times 9 frames, with one PLY file for each pair.
    EXPECT_EQ(r["files"].size(), 36u);

    // Without a report the status lines go to stdout.
    ASSERT_EQ(run({"run", scene, "--frame", "3"}), 0) << err;
    EXPECT_NE(out.find("Still @ 3: 2 anchors, 1 wire, 0 bulbs, "), std::string::npos) << out;
    // With one frame an animated cable would also count 1 build; the words in parentheses are what
    // mark this one as constant.
    EXPECT_NE(out.find("Still: 1 build for 1 frame (built once, valid for every frame)"), std::string::npos) << out;
}

// Exports frames 2..4 from the description and again from the scene saved by that run, into
// separate folders so that both sets remain to be compared.
TEST_F(SceneRun, SavedSceneRunsToTheSameBytes) {
    const std::string scene = write("street.json", kStreet);
    ASSERT_EQ(run({"run", scene, "--frames", "2..4", "-o", path("a/m.glb"), "--save", path("street.kcs"), "--quiet"}),
              0)
        << err;
    ASSERT_TRUE(fs::exists(path("street.kcs")));
    // A successful save must leave nothing behind under the partial name.
    EXPECT_FALSE(fs::exists(path("street.kcs.partial.kcs")));
    ASSERT_EQ(run({"run", path("street.kcs"), "--frames", "2..4", "-o", path("b/m.glb"), "--quiet"}), 0) << err;
    for (int f = 2; f <= 4; ++f) {
        const std::string a = bytes(frameFileName(path("a/m.glb"), "", f, true));
        // Without this, two missing files would count as equal.
        ASSERT_FALSE(a.empty()) << f;
        EXPECT_EQ(a, bytes(frameFileName(path("b/m.glb"), "", f, true))) << "frame " << f;
    }
    // The saved scene keeps its animation range.
    ASSERT_EQ(run({"run", path("street.kcs"), "--report", path("r.json"), "--quiet"}), 0) << err;
    // The first run's --frames 2..4 limited what was exported, not the range that was saved. This
    // run gives no frames, so it goes through to frame 8.
    EXPECT_EQ(nlohmann::json::parse(bytes(path("r.json")))["frames"]["last"], 8);
}

// A saved scene's names are any bytes; the report stays JSON, the meshes name the object.
TEST_F(SceneRun, NamesThatAreNotUtf8ReachTheReportAndTheFiles) {
    // The byte 0xff can't occur in UTF-8 and so not in a valid JSON description. The name is
    // therefore set on the loaded node and carried to the tool in a saved scene.
    const std::string scene = write("street.json", kStreet);
    ASSERT_EQ(loadSceneSource(scene, std::cerr), 0);
    platform::GetCOREInterface()->GetINodeByName("Still")->SetName("Still\xff");
    ASSERT_TRUE(platform::GetCOREInterface()->SaveScene(path("bad.kcs")));
    // Empties the scene, so the name the run reports has to come from the saved file.
    platform::ResetPlatform();
    ASSERT_EQ(run({"run", path("bad.kcs"), "--frame", "0", "-o", path("m.gltf"), "--report", path("r.json")}), 0) << err;
    // The last argument turns exceptions off: invalid JSON gives a discarded value, which the next
    // line can assert on.
    const nlohmann::json report = nlohmann::json::parse(bytes(path("r.json")), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    // The three bytes are U+FFFD, the replacement character, in UTF-8. One stands in for the
    // single bad byte.
    EXPECT_EQ(report["objects"][3]["name"], "Still\xEF\xBF\xBD");
    EXPECT_FALSE(nlohmann::json::parse(bytes(path("m.gltf")), nullptr, false).is_discarded());
}

// Names of the scratch folder's entries, the temporary folders of a run included.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    // Folders are listed too, so a stray empty one shows up in a comparison.
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no specified order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SceneRun, AFailedRunLeavesTheUsersFilesAsTheyWere) {
    const std::string scene = write("street.json", kStreet);
    write("m.0000.glb", "keep");
    write("r.json", "keep");
    // Frame 1's file cannot be written (a folder holds its name): frame 0 was written by then.
    fs::create_directories(path("m.0001.glb"));
    // Taken after the setup, so it holds the two "keep" files and the folder that blocks frame 1.
    const std::vector<std::string> before = entries(dir_);
    EXPECT_EQ(run({"run", scene, "--frames", "0..2", "-o", path("m.glb"), "--report", path("r.json"), "--save",
                   path("new/s.kcs"), "--quiet"}),
              1);
    EXPECT_NE(err.find(path("m.0001.glb") + ": is a folder"), std::string::npos) << err;
    // Frame 0 had been exported before frame 1 failed, yet the old file stands: results must not
    // replace existing files until the whole run has succeeded.
    EXPECT_EQ(bytes(path("m.0000.glb")), "keep");
    EXPECT_EQ(bytes(path("r.json")), "keep");
    EXPECT_EQ(entries(dir_), before) << "no temporary files, and no folder made for --save";

    // An object that builds nothing fails the run too, and the files stay.
    std::string oneAnchor = kStreet;
    // 33 is the length of the text searched for, the anchors of Still. They must match kStreet to
    // the character: if they aren't found, replace() throws. With one anchor left, the cable has
    // nothing to span.
    oneAnchor.replace(oneAnchor.find("[[0, 600, 500], [1000, 600, 500]]"), 33, "[[0, 600, 500]]");
    write("one.json", oneAnchor);
    write("m.glb", "keep");
    // A single frame is written under the plain name, so m.glb itself is at stake here.
    EXPECT_EQ(run({"run", path("one.json"), "--frame", "0", "-o", path("m.glb"), "--report", path("r.json")}), 1);
    EXPECT_NE(err.find("kestrin run: Still @ 0: built nothing: "), std::string::npos) << err;
    EXPECT_EQ(bytes(path("m.glb")), "keep");
    EXPECT_EQ(bytes(path("r.json")), "keep");

    // A run that succeeds replaces them, a .gltf with the buffer it refers to.
    ASSERT_EQ(run({"run", scene, "--frame", "0", "-o", path("m.gltf"), "--report", path("r.json")}), 0) << err;
    // Reading the .gltf makes the importer load its buffer as well, so this fails if the file
    // still refers to a temporary name.
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(path("m.gltf"), 0);
    ASSERT_NE(s, nullptr) << importer.GetErrorString();
    EXPECT_EQ(s->mNumMeshes > 0, true);
    // The .gltf and its buffer count as one entry.
    EXPECT_EQ(nlohmann::json::parse(bytes(path("r.json")))["files"].size(), 1u);
    // Covers what the two failed runs above may have left as well as this one.
    for (const std::string& e : entries(dir_)) EXPECT_EQ(e.find(".kestrin-partial"), std::string::npos) << e;
}

TEST_F(SceneRun, OutputsThatWouldLandOnOneFileAreRefusedFirst) {
    const std::string scene = write("street.json", kStreet);
    // A space becomes an underscore in file names, so both cables would write m.a_b.0000.glb.
    write("twins.json", R"({"objects": [
      {"class": "KestrinCable", "name": "a b", "anchors": [[0, 0, 500], [1000, 0, 500]]},
      {"class": "KestrinCable", "name": "a_b", "anchors": [[0, 100, 500], [1000, 100, 500]]}]})");
    // Serves two cases: the report path that is a folder, and the detour in "folder/../s.kcs".
    fs::create_directories(path("folder"));
    const std::vector<std::string> before = entries(dir_);
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{scene, "--report", scene}, "--report " + scene + ": is the scene file itself"},
        {{scene, "--frame", "0", "-o", path("m.glb"), "--report", path("m.glb")},
         "--report " + path("m.glb") + " and -o " + path("m.glb") + " name the same file"},
        {{scene, "-o", path("m.gltf"), "--report", path("./m.0003.bin")},
         "--report " + path("./m.0003.bin") + ": is one of the files -o " + path("m.gltf") + " writes"},
        {{scene, "-o", path("m.obj"), "--per-object", "--report", path("m.Sway.0008.mtl")},
         "--report " + path("m.Sway.0008.mtl") + ": is one of the files -o " + path("m.obj") + " writes"},
        {{scene, "--report", path("s.kcs"), "--save", path("folder/../s.kcs")},
         "--report " + path("s.kcs") + " and --save " + path("folder/../s.kcs") + " name the same file"},
        {{scene, "--save", path("s.kcs"), "--report", path("s_tornado/events.txt")},
         "--report " + path("s_tornado/events.txt") + ": is the tornado events file itself"},
        {{path("twins.json"), "-o", path("m.glb"), "--per-object"},
         "--per-object: \"a b\" and \"a_b\" would write the same files (" + path("m.a_b.0000.glb") + ")"},
        {{scene, "--report", path("folder")}, "--report " + path("folder") + ": is a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--quiet");
        EXPECT_EQ(run(args), 2) << c.error;
        // The whole stream is compared, so the refusal must be the one thing printed.
        EXPECT_EQ(err, "kestrin run: " + c.error + "\n");
        // The check has to come before any output is begun: not even a folder may have been
        // created.
        EXPECT_EQ(entries(dir_), before) << c.error;
    }
}

// Four frames without an object give no mesh. That is a failure with code 1, and a file that
// already has the name given to -o stays as it was.
TEST_F(SceneRun, ARunThatExportsNothingSaysSo) {
    const std::string scene = write("empty.json", R"({"scene": {"range": [0, 3]}})");
    write("m.glb", "keep");
    EXPECT_EQ(run({"run", scene, "-o", path("m.glb"), "--quiet"}), 1);
    EXPECT_EQ(err, "kestrin run: -o " + path("m.glb") + ": nothing to export, no mesh at frames 0..3; nothing written\n");
    EXPECT_EQ(bytes(path("m.glb")), "keep");
}

// The object's name, if there is one, comes before the frame number, which appears when there are
// many frames. "Pole A/1" at frame 12 gives s.Pole_A_1.0012.glb: the slash is replaced too, or it
// would name a folder. Numbers are padded to four digits, with a minus sign in front of them.
TEST_F(SceneRun, FileNamesArePredictable) {
    const struct {
        const char* name;
        int frame;
        bool many;
        const char* file;
    } cases[] = {
        {"", 3, false, "out/s.glb"},          {"", 3, true, "out/s.0003.glb"},
        {"Pole A/1", 12, true, "out/s.Pole_A_1.0012.glb"}, {"Wire", 0, false, "out/s.Wire.glb"},
        {"", -2, true, "out/s.-0002.glb"},
    };
    for (const auto& c : cases) EXPECT_EQ(frameFileName("out/s.glb", c.name, c.frame, c.many), c.file);
}

TEST_F(SceneRun, TornadoSnapsGoBesideTheSavedSceneAndAnUnsavedRunAsksForASave) {
    // The wind file has to exist before the scenes below can refer to it.
    ASSERT_EQ(run({"wind-file", path("storm.ktw"), "--units", "100", "--from", "6,-100", "--to", "6,100",
                   "--frames", "120", "--core", "10", "--swirl", "120"}), 0) << err;
    std::string scene = R"({"scene": {"unit": "centimeters", "range": [0, 100]},
      "objects": [{"class": "KestrinCable", "name": "Wire",
        "params": {"tornadoFile": "STORM", "tornadoStrength": 0.05, "radius": 0.6, "sagPercent": 3},
        "anchors": [[0, 0, 800], [1200, 0, 800]]}]})";
    // The scratch path isn't known until the test runs, so it replaces the 5-letter placeholder.
    scene.replace(scene.find("STORM"), 5, path("storm.ktw"));
    const std::string desc = write("street.json", scene);

    ASSERT_EQ(run({"run", desc, "--frame", "100", "--quiet"}), 0) << err;
    // Without a scene path there is no place for the events file, so the snap is counted and the
    // user is told to save.
    EXPECT_NE(out.find("Tornado: 1 of 1 spans snap. Save the scene to write events.txt."), std::string::npos) << out;

    ASSERT_EQ(run({"run", desc, "--frame", "100", "--quiet", "--save", path("street.kcs")}), 0) << err;
    // The bracket follows the count directly, where the request to save stood before.
    EXPECT_NE(out.find("Tornado: 1 of 1 spans snap. ["), std::string::npos) << out;
    const std::string events = bytes(path("street_tornado/events.txt"));
    // One span snaps, so the file holds one line.
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;

    // A scene path is enough to place the events: other.max leads to the folder other_tornado,
    // with no --save given.
    ASSERT_EQ(run({"run", desc, "--frame", "100", "--quiet", "--scene-path", path("other.max")}), 0) << err;
    EXPECT_TRUE(fs::exists(path("other_tornado/events.txt")));
}

TEST_F(SceneRun, CallReachesPublishedInterfacesByName) {
    // Looking straight down on the grid: the probe finds no node there.
    const std::string scene = write("s.json", R"({
      "scene": {"viewport": {"width": 200, "height": 200, "eye": [0, -0.001, 1000], "target": [0, 0, 0], "fov": 60}},
      "nodes": [{"name": "Roof", "primitive": "box", "size": [100, 100, 50], "position": [0, 0, 0]}]})");
    // The middle of the 200 by 200 viewport, where the camera looks straight at the box.
    ASSERT_EQ(run({"call", scene, "KestrinCablesPick.probe", "[100,100]"}), 0) << err;
    // rfind() with position 0 tests whether the text starts with the name.
    EXPECT_EQ(out.rfind("Roof ", 0), 0u) << out;
    // The box stands on z = 0 and is 50 high, so the last number printed is the height of its top.
    EXPECT_NE(out.find(" 50.000\n"), std::string::npos) << "hits the box's top: " << out;
    // A corner of the view. With a 60 degree field from 1000 units up, the edges lie about 577
    // units from the middle, far beyond the box's 50.
    ASSERT_EQ(run({"call", scene, "KestrinCablesPick.probe", "[1,1]"}), 0) << err;
    EXPECT_EQ(out.rfind("grid ", 0), 0u) << out;

    // A wrong member, a wrong interface, a missing argument and one that can't be converted. The
    // messages are compared as prefixes, since the last one continues after the colon.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"KestrinCablesPick.poke", "[1,1]"}, "-- Unknown property: \"poke\" in <Interface:KestrinCablesPick>"},
        {{"KestrinNothing.probe", "[1,1]"}, "-- Unknown property: \"probe\" in undefined"},
        {{"KestrinCablesPick.probe"}, "-- Argument count error: probe wanted 1, got 0"},
        {{"KestrinCablesPick.probe", "hello"}, "-- Unable to convert: "},
    };
    for (const auto& c : bad) {
        std::vector<std::string> args{"call", scene};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), 2) << c.error;
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    }
}

}  // namespace
}  // namespace kestrin
