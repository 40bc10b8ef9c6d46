// Following a baked tornado from the tool: the tornado object in a description, `kestrin run
// --follow` over every run and network, the saved scene that plays the result back, and the
// two followTornado functions reached by `kestrin call`.
#include "app/follow_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/support/pieces.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"
#include "tornado/pieces_write.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// A wall with a run along it at 120 cm, a network of two spans (one from a pole to a shed the
// tornado carries off, one far away) and the tornado whose pieces file is the wall's facade
// flying off at frame 3 of frames 0..9.
std::string sceneText(bool withTornado) {
    std::string text = R"({
  "format": "kestrin-scene", "version": 1,
  "scene": {"unit": "centimeters", "frameRate": 24, "range": [0, 30], "time": 0},
  "nodes": [
    {"name": "Wall", "primitive": "box", "size": [400, 20, 250], "position": [200, 0, 0]},
    {"name": "Shed", "primitive": "box", "size": [100, 100, 100], "position": [600, -300, 0],
     "userProps": {"KestrinTornadoBaked": true},
     "keys": [{"frame": 0, "position": [600, -300, 0]}, {"frame": 9, "position": [700, -300, 200]}]}
  ],
  "objects": [
    {"class": "KestrinCableRun", "name": "Run", "params": {"wires": 3, "height": 120, "surfaces": ["Wall"]}},
    {"class": "KestrinCableNet", "name": "Net",
     "spans": [{"a": [300, -600, 500], "b": [600, -300, 100], "sagPercent": 3, "radius": 1},
               {"a": [-3000, -3000, 500], "b": [-2500, -3000, 500], "sagPercent": 3, "radius": 1}]})";
    if (withTornado) text += R"(,
    {"class": "KestrinTornado", "name": "Tornado", "piecesFile": "facade.ktp"})";
    return text + "\n  ]\n}\n";
}

class FollowRun : public fixture::ScratchDirTest {
protected:
    void SetUp() override {
        fixture::ScratchDirTest::SetUp();
        FlyingWall w;
        w.frames = 10;
        w.release = 3;
        w.unitsPerMetre = 100;
        w.from = {0, 0, 0};
        w.to = {400, 0, 0};
        w.height = 250;
        w.thickness = 20;
        w.columns = 2;
        w.rows = 1;
        ASSERT_TRUE(savePiecesFile(file("facade.ktp"), makeFlyingWall(w)));
        std::ofstream(file("street.json")) << sceneText(true);
    }
    int run(std::vector<std::string> args) {
        fixture::ToolRun r = fixture::runTool(std::move(args));
        out = std::move(r.out);
        err = std::move(r.err);
        return r.code;
    }
    static std::string bytes(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string out, err;
};

TEST_F(FollowRun, EveryRunAndNetworkFollowsTheTornadoAndTheSavedScenePlaysItBack) {
    const std::string kcs = file("street.kcs").string();
    ASSERT_EQ(run({"run", file("street.json").string(), "--follow", "--frame", "6", "--save", kcs, "-o",
                   file("followed.glb").string()}),
              0)
        << err;
    EXPECT_TRUE(std::regex_search(out, std::regex("Run: Followed the tornado: frames 0-9, 3 wires, [0-9]+ snapped\\. "
                                                  "Pins: [1-9][0-9]* on building pieces, 0 on moving objects, 0 still\\.")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Net: Followed the tornado: frames 0-9, 1 wires, [0-9]+ snapped\\. "
                                                  "Pins: 0 on building pieces, 1 on moving objects, 1 still\\..* \\(1 "
                                                  "cables the wind never reaches stay as they hang\\.\\)")))
        << out;
    EXPECT_NE(err.find("following the tornado: 100 %"), std::string::npos);

    // The saved scene holds the results: run as it is, it gives the same meshes.
    ASSERT_EQ(run({"run", kcs, "--frame", "6", "-o", file("played.glb").string()}), 0) << err;
    EXPECT_EQ(bytes(file("played.glb")), bytes(file("followed.glb")));
    // What plays back holds at its own frame only, whatever the object shows in the views (a
    // network has no status of its own).
    EXPECT_NE(out.find("Run @ 6: 3 wires"), std::string::npos) << out;
    EXPECT_NE(out.find("[valid 6..6, built]\nNet @ 6: [valid 6..6, built]\n"), std::string::npos) << out;
    ASSERT_EQ(run({"call", kcs, "KestrinCablesTool.snapCount", "$Net"}), 0) << err;
    EXPECT_NE(out, "-1\n");

    // Both followTornado functions are there for scripts, events going beside the scene.
    ASSERT_EQ(run({"call", kcs, "KestrinCablesRun.followTornado", "$Run", "", file("facade.ktp").string()}), 0) << err;
    EXPECT_EQ(out.rfind("Followed the tornado: frames 0-9, 3 wires", 0), 0u) << out;
    ASSERT_EQ(run({"call", kcs, "KestrinCablesTool.followTornado", "$Net", "", ""}), 0) << err;
    EXPECT_EQ(out.rfind("Followed the tornado: frames 0-30, 1 wires", 0), 0u) << out;
}

TEST_F(FollowRun, TheSnapsGoToTheEventsFileOnce) {
    // A tornado that tears the facade off fast enough to snap the run's wires.
    FlyingWall w;
    w.frames = 10;
    w.release = 1;
    w.unitsPerMetre = 100;
    w.to = {400, 0, 0};
    w.height = 250;
    w.thickness = 20;
    w.columns = 2;
    w.rows = 1;
    w.velocity = {0, -40, 10};
    ASSERT_TRUE(savePiecesFile(file("facade.ktp"), makeFlyingWall(w)));
    const std::string seen = file("shot.max").string();
    ASSERT_EQ(run({"run", file("street.json").string(), "--follow", "--frame", "0", "--scene-path", seen, "--quiet"}), 0)
        << err;
    EXPECT_NE(out.find(" snaps -> events.txt"), std::string::npos) << out;
    EXPECT_TRUE(err.empty()) << err;
    const std::string events = bytes(file("shot_tornado") / "events.txt");
    EXPECT_NE(events.find(" spark "), std::string::npos);
    ASSERT_EQ(run({"run", file("street.json").string(), "--follow", "--frame", "0", "--scene-path", seen, "--quiet"}), 0)
        << err;
    EXPECT_EQ(out.find("events.txt"), std::string::npos) << out;
    EXPECT_EQ(bytes(file("shot_tornado") / "events.txt"), events);
}

TEST_F(FollowRun, ASceneWithoutATornadoCannotFollowAndTornadoFilesBelongToTornadoes) {
    std::ofstream(file("plain.json")) << sceneText(false);
    EXPECT_EQ(run({"run", file("plain.json").string(), "--follow", "--frame", "0"}), 1);
    EXPECT_NE(err.find("--follow: the scene has no tornado (class KestrinTornado)"), std::string::npos) << err;

    std::string text = sceneText(false);
    text.replace(text.find("\"name\": \"Run\","), 14, "\"name\": \"Run\", \"windFile\": \"storm.ktw\",");
    std::ofstream(file("wrong.json")) << text;
    EXPECT_EQ(run({"run", file("wrong.json").string(), "--frame", "0"}), 1);
    EXPECT_NE(err.find("/objects/0/windFile: KestrinCableRun objects have no tornado files"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrin
