// The city subcommands, run in-process through the tool's entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/city.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using fixture::runTool;
using fixture::ToolRun;

// Drives the city commands from outside: a test writes or generates a cabling export, passes it to
// runTool, then judges the exit code, the printed text and the files left in the scratch folder.
// Good input comes from generated(), which itself runs city-gen, so a fault there shows up in the
// other tests too. Exit code 1 stands for input or content the command cannot work with, 2 for
// arguments it refuses. Files are compared as raw bytes, read in binary mode so that no line
// ending is translated.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CityCommands : public fixture::ScratchDirTest {
protected:
    // Pole count and seed are both in the file name, so generated(45) and generated(45, 2) can
    // exist side by side in one test as city_45_1.json and city_45_2.json. A failed run is
    // recorded with EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value; the path comes back either way.
    std::string generated(int poles, int seed = 1) {
        const std::string path = file("city_" + std::to_string(poles) + "_" + std::to_string(seed) + ".json").string();
        const ToolRun r = runTool({"city-gen", "-o", path, "--poles", std::to_string(poles), "--seed", std::to_string(seed)});
        EXPECT_EQ(r.code, 0) << r.err;
        return path;
    }
};

TEST_F(CityCommands, GeneratedCityHasThePolesAskedForAndDependsOnlyOnTheSeed) {
    const std::string a = generated(45), again = file("again.json").string();
    // No --seed here, while generated() passes 1, so the equal bytes below also fix the default
    // seed at 1.
    ASSERT_EQ(runTool({"city-gen", "-o", again, "--poles", "45"}).code, 0);
    EXPECT_EQ(slurp(a), slurp(again));
    EXPECT_NE(slurp(a), slurp(generated(45, 2)));

    const ToolRun r = runTool({"city", a, "--layers", "0"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Two whole streets and a part one; no layer asked for, so nothing is wired.
    EXPECT_EQ(r.out, "Wired 45 poles: 0 power, 0 telephone, 0 service drops, 0 messy, 0 trays (0 long gaps skipped).\n");
}

TEST_F(CityCommands, WiresEveryLayerAndWritesOneFilePerNetwork) {
    const std::string city = generated(60);
    const std::string out = file("net.glb").string(), scene = file("city.kcs").string();
    const ToolRun r = runTool({"city", city, "--messy", "0.5", "-o", out, "--per-object", "--save", scene});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Wired 60 poles: ", 0), 0u) << r.out;
    // The leading space matters: without it a count such as "10 power" would match as well.
    EXPECT_EQ(r.out.find(" 0 power"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("city.kcs: scene saved"), std::string::npos);
    for (const char* layer : {"Cables_Power", "Cables_Telephone", "Cables_ServiceDrops", "Cables_Messy", "Cables_Trays"})
        EXPECT_TRUE(fs::exists(file(std::string("net.") + layer + ".glb"))) << layer << "\n" << r.out;
    // With --per-object the name given to -o is only a pattern: net.glb becomes
    // net.Cables_Power.glb and so on, and net.glb itself must not appear.
    EXPECT_FALSE(fs::exists(out));

    // The saved scene holds the networks the report counts.
    const ToolRun count = runTool({"call", scene, "KestrinCablesTool.spanCount", "$Cables_Power"});
    ASSERT_EQ(count.code, 0) << count.err;
    // Skips the 7 characters of "poles: " and reads up to the next space, so "poles: 12 power"
    // would give "12", which the call must print followed by a line break.
    const size_t at = r.out.find("poles: ") + 7;
    EXPECT_EQ(count.out, r.out.substr(at, r.out.find(' ', at) - at) + "\n");
}

TEST_F(CityCommands, BadExportFailsWithItsReasonAndWritesNothing) {
    std::ofstream(file("array.json")) << "[1, 2]";
    std::ofstream(file("other.json")) << R"({"format": "something else", "version": 1})";
    // The version is the string "1", not the number 1, and must be refused all the same.
    std::ofstream(file("v2.json")) << R"({"format": "kestrin-city-cabling", "version": "1"})";
    const struct {
        std::string input, reason;
    } cases[] = {
        {file("missing.json").string(), "could not open " + file("missing.json").string()},
        {file("array.json").string(), "not valid JSON"},
        {file("other.json").string(), "not a KestrinCity cabling export"},
        {file("v2.json").string(), "unknown export version (this Cables reads version 1)"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool({"city", c.input, "-o", file("out.glb").string(), "--save", file("s.kcs").string()});
        EXPECT_EQ(r.code, 1) << c.input;
        EXPECT_EQ(r.err, "kestrin city: Wire city failed: " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Counted after all four runs: missing.json is never created, so a fourth entry would be an
    // output, a saved scene or a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 3);  // the three inputs
}

TEST_F(CityCommands, TheCitiesOfASceneAreWiredAsWireCityDoes) {
    const std::string city = generated(40);
    const std::string scene = file("scene.json").string();
    // The cabling path is a bare file name; the export lies in the same folder as the scene.
    std::ofstream(scene) << R"({"format": "kestrin-scene", "scene": {"unit": "meters"}, "objects": [
        {"class": "KestrinCity", "name": "Town", "cabling": ")" + fs::path(city).filename().string() + R"("}]})";
    const ToolRun direct = runTool({"city", city, "--layers", "3"});
    const ToolRun r = runTool({"city", scene, "--layers", "3", "-o", file("town.glb").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the first line, the wiring report, is compared, because the run with -o goes on to
    // report its export.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), direct.out.substr(0, direct.out.find('\n')));
    EXPECT_NE(r.out.find("town.glb: 2 meshes"), std::string::npos) << r.out;

    const struct {
        std::string objects, error;
    } bad[] = {
        {"", "the scene holds no KestrinCity object to wire"},
        {R"({"class": "KestrinCity", "cabling": "nowhere.json"})", "/objects/0/cabling: cannot read "},
        {R"({"class": "KestrinCable", "cabling": "x.json"})", "/objects/0/cabling: KestrinCable objects have no cabling export"},
    };
    for (const auto& c : bad) {
        // The same scene file is overwritten for each case. The temporary stream closes at the end
        // of this statement, so the text is on disk before the tool runs.
        std::ofstream(scene) << R"({"format": "kestrin-scene", "objects": [)" + c.objects + "]}";
        const ToolRun b = runTool({"city", scene});
        EXPECT_EQ(b.code, 1) << c.objects;
        EXPECT_NE(b.err.find(c.error), std::string::npos) << b.err;
    }
}

// Wiring no layer is a success by itself, as the first test shows; it becomes an error only when
// -o asks for a file.
TEST_F(CityCommands, NothingWiredIsNothingToExport) {
    const ToolRun r = runTool({"city", generated(20), "--layers", "0", "-o", file("out.glb").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("out.glb")));
}

TEST_F(CityCommands, UsageErrors) {
    const std::string city = generated(20);
    EXPECT_EQ(runTool({"city", city, "-o", file("x.stl").string()}).code, 2);
    EXPECT_EQ(runTool({"city", city, "--save", file("x.json").string()}).code, 2);
    // Layers are chosen by a number: 3 gave two meshes above, and 32 is refused.
    EXPECT_EQ(runTool({"city", city, "--layers", "32"}).code, 2);
    EXPECT_EQ(runTool({"city", city, "--messy", "-1"}).code, 2);
    EXPECT_EQ(runTool({"city-gen", "-o", dir_.string(), "--poles", "5"}).code, 2);
    EXPECT_EQ(runTool({"city-gen", "-o", file("c.json").string()}).code, 2);  // --poles is required
}

}  // namespace
}  // namespace kestrin
