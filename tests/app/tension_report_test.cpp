// Span tensions as the tool reports them: per object and frame in the run report, and one line
// per span from `kestrin cable --tension`.
#include "app/tension_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the tool on small cables and checks the tensions it reports. One test writes the same
// two-span scene in metres and in centimetres, runs both with a JSON report and compares the
// forces span by span and anchor by anchor. The scene's sag doubles between its two frames, which
// also shows how the pull depends on sag. The other test reads the lines printed by the cable
// command and the exit codes of two bad calls.
class TensionReport : public fixture::ScratchDirTest {
protected:
    // The report of a run of a one-cable scene in `unit`, lengths given in metres times k.
    json report(const std::string& unit, float k) {
        // k turns metres into the scene's unit: 30 m with k = 100 is written as 3000.000000.
        auto num = [k](float metres) { return std::to_string(metres * k); };
        const std::string scene = R"({"format": "kestrin-scene", "version": 1,
          "scene": {"unit": ")" + unit + R"(", "frameRate": 30, "range": [0, 1]},
          "objects": [{"class": "KestrinCable", "name": "Line",
            "params": {"radius": )" + num(0.012f) + R"(, "sagPercent": {"keys": [[0, 3], [1, 6]]}},
            "anchors": [[0, 0, )" + num(6) + "], [" + num(30) + ", 0, " + num(6) + "], [" + num(55) + ", " +
                                  num(10) + ", " + num(9) + "]]}]}";
        const std::string path = file(unit + ".json").string(), out = file(unit + ".report.json").string();
        // The temporary stream closes at the end of this statement, so the whole scene is on disk
        // before the tool opens it.
        std::ofstream(path) << scene;
        const fixture::ToolRun r = fixture::runTool({"run", path, "--report", out, "--quiet"});
        EXPECT_EQ(r.code, 0) << r.err;
        std::ifstream f(out);
        return json::parse(f);
    }
};

TEST_F(TensionReport, TheSameCableGivesTheSameNewtonsInAnyUnit) {
    const json metres = report("meters", 1.0f), centimetres = report("centimeters", 100.0f);
    const json& m = metres["objects"][0]["frames"];
    const json& c = centimetres["objects"][0]["frames"];
    ASSERT_EQ(m.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
        const json& tm = m[f]["tension"];
        const json& tc = c[f]["tension"];
        ASSERT_EQ(tm["spans"].size(), 2u);
        // Density times g times the area of the round section: 2700 * 9.81 * pi * 0.012^2 is about
        // 11.98 N per metre.
        EXPECT_NEAR(tm["weightPerMetre"].get<double>(), 2700 * 9.81 * 3.14159265 * 0.012 * 0.012, 1e-3);
        for (size_t s = 0; s < 2; ++s)
            for (const char* key : {"horizontal", "startTension", "endTension"}) {
                const double vm = tm["spans"][s][key], vc = tc["spans"][s][key];
                EXPECT_GT(vm, 0.0);
                // The tolerance is relative, one ten-thousandth of the force; the check above it
                // rules out two zeros agreeing.
                EXPECT_NEAR(vm, vc, 1e-4 * vm) << key << " of span " << s << " at frame " << f;
            }
        for (size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(tm["anchors"][a]["load"].get<double>(), tc["anchors"][a]["load"].get<double>(),
                        1e-4 * tm["anchors"][a]["load"].get<double>());
    }
    // Twice the sag: about half the horizontal pull.
    const double h0 = m[0]["tension"]["spans"][0]["horizontal"], h1 = m[1]["tension"]["spans"][0]["horizontal"];
    // In a shallow span the horizontal pull is close to w * L^2 / (8 * sag), so going from 3 to 6
    // percent halves it. The hanging curve is not quite a parabola, which the 0.05 leaves room
    // for.
    EXPECT_NEAR(h0 / h1, 2.0, 0.05);
}

TEST_F(TensionReport, CableCommandPrintsALinePerSpanAndPerAnchor) {
    const fixture::ToolRun r = fixture::runTool(
        {"cable", "--tension", "--point", "0,0,500", "--point", "1000,0,500", "--point", "2000,0,800"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string status, span0, span1, anchor0;
    std::getline(lines, status);
    std::getline(lines, span0);
    std::getline(lines, span1);
    std::getline(lines, anchor0);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a
    // starts-with test.
    EXPECT_EQ(span0.rfind("span 0: horizontal ", 0), 0u) << r.out;
    EXPECT_NE(span0.find(" N, at anchor 0 "), std::string::npos);
    EXPECT_EQ(span1.rfind("span 1: ", 0), 0u);
    EXPECT_EQ(anchor0.rfind("anchor 0: load ", 0), 0u);
    EXPECT_TRUE(fs::is_empty(dir_));

    struct Bad {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 is for a wrong call, code 1 for a well-formed one whose single point leaves no span.
    const Bad bad[] = {{{"cable", "--point", "0,0,0", "--point", "10,0,0"}, 2},  // neither -o nor --tension
                       {{"cable", "--tension", "--point", "0,0,0"}, 1}};         // nothing to hang
    for (const Bad& b : bad) EXPECT_EQ(fixture::runTool(b.args).code, b.code) << b.args.size();
}

}  // namespace
}  // namespace kestrin
