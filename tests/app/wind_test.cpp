// The wind subcommands and the demo's tornado street, run in-process through the tool's entry.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "app/demo.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"
#include "core/wind.h"
#include "core/wind_write.h"
#include "tests/support/ktwind.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

using fixture::runTool;
using fixture::ToolRun;

// Runs the wind, wind-file and demo commands in-process and checks exit codes, printed text and
// the files they leave. Track files are made by the tool, by the library's own save call or, for
// the broken ones, by a fixture that can write a wrong version or a short body. What the tool
// prints is compared with the library's own reading of the same file, so the command and the
// library must agree. Exit code 2 stands for a wrong call and 1 for a right call that fails.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Nine significant digits are enough to tell any two floats apart, so equal text means equal
// values. The cast changes nothing, as a float passed to snprintf becomes a double anyway.
std::string g9(float v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

class WindCommands : public fixture::ScratchDirTest {};

TEST_F(WindCommands, WrittenTrackSamplesAsTheTrackItself) {
    const std::string path = file("track.ktw");
    // The track values are in metres although the file has 100 units per metre: -100 is read back
    // below as -100, not as -10000.
    const ToolRun made = runTool({"wind-file", path, "--frames", "50", "--from", "-100,20", "--to", "150,-30",
                                  "--swirl", "85", "--rate", "25", "--units", "100", "--core", "12",
                                  "--first", "10", "--set", "inflow=5", "--set", "spin=-1"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.out.find(path), std::string::npos);

    WindField field;
    ASSERT_TRUE(loadWindFile(path, field));
    ASSERT_EQ(field.frameCount, 50);
    EXPECT_EQ(field.frames[0].baseX, -100.0f);
    EXPECT_EQ(field.frames[49].baseY, -30.0f);
    // 50 frames are 49 steps, so at 25 frames a second the track lasts 1.96 s, and 250 m in that
    // time is about 127.6 m/s.
    EXPECT_NEAR(field.frames[7].moveX, 250.0f / (49.0f / 25.0f), 1e-3f);
    EXPECT_EQ(field.frames[7].swirl, 85.0f);
    EXPECT_EQ(field.frames[7].coreRadius, 12.0f);
    EXPECT_EQ(field.frames[7].inflow, 5.0f);
    EXPECT_EQ(field.frames[7].spin, -1);
    // No option set the updraft, so it must still have the default of a fresh frame.
    EXPECT_EQ(field.frames[7].updraft, WindFrame{}.updraft);

    // Near the axis at a fractional frame, in centimetres.
    const V3 at{1000.0f, 500.0f, 300.0f};
    // Frame 32.5 is 22.5 frames after the first, 10. The straight track has its axis at about
    // (14.8, -3.0) m by then, and the point at (10, 5) m is some 9.3 m from it, inside the 12 m
    // core.
    const V3 w = sampleWind(&field, 32.5f, at);
    // A wind of some strength is required first; otherwise two zero vectors would pass the
    // comparison.
    ASSERT_GT(length(w), 10.0f);
    const ToolRun r = runTool({"wind", path, "--at", "1000,500,300", "--frame", "32.5"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], g9(w.x) + " " + g9(w.y) + " " + g9(w.z));
    EXPECT_EQ(out[1], "frames: 50");
    EXPECT_EQ(out[2], "first frame: 10");
    EXPECT_EQ(out[3], "frame rate: 25");
    EXPECT_EQ(out[4], "units per metre: 100");
}

TEST_F(WindCommands, FilesThatAreNotWindFilesFail) {
    const std::string cut = file("cut.ktw");
    fixture::KtwindOptions options;
    options.bodyBytes = 139;
    ASSERT_TRUE(fixture::writeKtwind(cut, fixture::makeWindField(2), options));
    const std::string versionTwo = file("v2.ktw");
    // Back to the defaults, so that the version is the one thing wrong with the second file and
    // not its length as well.
    options = {};
    options.version = 2;
    ASSERT_TRUE(fixture::writeKtwind(versionTwo, fixture::makeWindField(2), options));

    // A folder, and a file that cannot be opened, are named for what they are.
    const std::string locked = file("locked.ktw");
    ASSERT_TRUE(fixture::writeKtwind(locked, fixture::makeWindField(2), {}));
    fs::permissions(locked, fs::perms::none);
    // Where the test runs as root, the locked file would open, so the last case falls back to the
    // cut file and its message.
    const bool canLock = ::geteuid() != 0;  // root opens any file
    const struct {
        std::string file, error;
    } cases[] = {
        {cut, "Not a KestrinTornado wind file (.ktw)."},
        {versionTwo, "Not a KestrinTornado wind file (.ktw)."},
        {dir_.string() + "/", "is a folder, not a wind file"},
        {canLock ? locked : cut, canLock ? "cannot read the file: Permission denied" : "Not a KestrinTornado"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool({"wind", c.file, "--at", "0,0,0", "--frame", "0"});
        EXPECT_EQ(r.code, 1) << c.file;
        // Errors go to the error stream alone; a script that reads the wind from the output gets
        // nothing.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.file + ": " + c.error), std::string::npos) << r.err;
    }
    fs::permissions(locked, fs::perms::owner_all);
    // A path with no file has its own message, apart from the one for a file of the wrong kind.
    const ToolRun missing = runTool({"wind", file("none.ktw"), "--at", "0,0,0", "--frame", "0"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find(file("none.ktw").string() + ": Tornado wind file not found."), std::string::npos)
        << missing.err;
}

TEST_F(WindCommands, BadUsageExitsTwoAndWritesNothing) {
    const std::string path = file("t.ktw");
    // A good wind file, so that the wind calls below that name it fail for their options and not
    // for the file.
    ASSERT_TRUE(saveWindFile(path, makeTornadoTrack({})));
    const std::vector<std::vector<std::string>> cases = {
        {"wind", path, "--frame", "0"},
        {"wind", path, "--at", "0,0", "--frame", "0"},
        {"wind", path, "--at", "0,0,0", "--frame", "soon"},
        {"wind", "--at", "0,0,0", "--frame", "0"},
        {"wind-file"},
        {"wind-file", file("n.ktw"), "--frames", "0"},
        {"wind-file", file("n.ktw"), "--from", "1,2,3"},
        {"wind-file", file("n.ktw"), "--to", "x,2"},
        {"wind-file", file("n.ktw"), "--rate", "0"},
        {"wind-file", file("n.ktw"), "--units", "-1"},
        {"wind-file", file("n.ktw"), "--set", "baseX=3"},
        {"wind-file", file("n.ktw"), "--set", "spin=1.5"},
        {"wind-file", file("n.ktw"), "--set", "swirl=inf"},
    };
    for (const auto& args : cases) {
        const ToolRun r = runTool(args);
        // The third word tells the cases apart in the message; the bare wind-file call has one
        // word, hence the size test.
        EXPECT_EQ(r.code, 2) << args[0] << " " << (args.size() > 2 ? args[2] : "") << "\n" << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // The bad wind-file calls that name a file all name this one, so its absence shows that they
    // stopped before writing.
    EXPECT_FALSE(fs::exists(file("n.ktw")));
    // The call is right but the folder doesn't exist, so this fails at writing with code 1.
    EXPECT_EQ(runTool({"wind-file", (dir_ / "no" / "such" / "t.ktw").string()}).code, 1);
    for (const char* sub : {"wind", "wind-file"}) {
        const ToolRun help = runTool({sub, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("Usage:"), std::string::npos);
    }
}

TEST_F(WindCommands, DemoStreetHangsLooseEndsWhereTheTornadoCrossed) {
    const ToolRun r = runTool({"demo", "-o", dir_.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir_ / "demo.glb"));
    ASSERT_TRUE(fs::exists(dir_ / kDemoWindFile));

    // What the street's cable objects reported at the frame shown.
    int streets = 0, snapped = 0, whole = 0;
    // The importer owns the scene it returns and must outlive the loop that looks up its nodes.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile((dir_ / "demo.glb").string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    // The list is built again with the same folder as the run, and each of its cables must be a
    // node in the written file; the ones off the street are not searched for in the printed
    // report.
    for (const DemoCable& c : demoScene(dir_.string())) {
        ASSERT_NE(scene->mRootNode->FindNode(c.name.c_str()), nullptr) << c.name;
        if (!c.street) continue;
        ++streets;
        // The dot doesn't match a line break, so name, frame and snap count must stand on one line
        // of the output.
        const std::regex line(c.name + " @ " + std::to_string(kDemoStreetFrame) +
                              ": .*Tornado: ([0-9]+) of ([0-9]+) spans snap\\.");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, line)) << c.name << "\n" << r.out;
        snapped += std::stoi(m[1]);
        // With "2 of 5 spans snap", 2 are added to the snapped spans and 3 to the whole ones.
        whole += std::stoi(m[2]) - std::stoi(m[1]);
    }
    // Both sums need at least 3, so a tornado that broke everything would fail here just like one
    // that missed.
    EXPECT_GE(streets, 3);
    EXPECT_GE(snapped, 3);  // loose ends to see
    EXPECT_GE(whole, 3);    // and spans the tornado spared
}

}  // namespace
}  // namespace kestrin
