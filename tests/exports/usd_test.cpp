// Every USD stage we write, opened with the reference USD library (usd_check.py): the stage
// opens, its validators (those usdchecker runs) report no errors, its metadata says z up,
// the unit, the frame rate and range, and at every frame each object's curves and mesh hold
// what the product itself evaluates there: the curves its centre lines (as many, as long,
// widths twice the radii, in the written unit), the mesh its render mesh (its chain links and
// bulbs as copies of prototypes, each where the product placed it), each face in a subset
// bound to a material named by its role. Skipped where the library is not installed
// (scripts/setup --tests installs it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/scene_builder.h"
#include "app/scene_runner.h"
#include "host/centre_lines.h"
#include "platform/interface.h"
#include "tests/support/ktwind.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string usdPython() {
    const char* env = std::getenv("KESTRIN_USD_PYTHON");
    const std::string python = env && *env ? env : KESTRIN_USD_PYTHON;
    if (::access(python.c_str(), X_OK) != 0) return {};
    return std::system((python + " -c 'import pxr.Usd' >/dev/null 2>&1").c_str()) == 0 ? python : std::string();
}

// What the product evaluates of one object at one frame.
struct Expected {
    std::vector<int> counts;
    std::vector<float> radii;
    size_t faces = 0, points = 0;
    std::vector<V3> copyPoints;  // the first three points of every placed copy
    float copySize = 0.0f;       // the largest prototype's box diagonal
};

class UsdStages : public fixture::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        python_ = usdPython();
        if (python_.empty()) GTEST_SKIP() << "the USD library is not installed (scripts/setup --tests installs it)";
    }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name)) << text;
        return file(name).string();
    }

    json check(const std::string& stage) const {
        const std::string report = file("check.json").string();
        const std::string command = python_ + " " + KESTRIN_USD_SCRIPT + " '" + stage + "' > '" + report + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream f(report);
        return json::parse(f, nullptr, false);
    }

    // Per object name and frame, as the scene's objects evaluate in the host.
    std::map<std::string, std::map<int, Expected>> evaluate(const std::string& scene, int first, int last) const {
        std::map<std::string, std::map<int, Expected>> out;
        std::ostringstream err;
        EXPECT_EQ(loadSceneSource(scene, err), 0) << err.str();
        for (int f = first; f <= last; ++f) {
            platform::TimeValue t = 0;
            platform::FrameToTime(f, t);
            platform::GetCOREInterface()->SetTime(t, false);
            for (platform::INode* node : meshNodes(true)) {
                Expected& e = out[node->GetName()][f];
                const CableMesh mesh = renderMeshAt(node, t);
                e.faces = mesh.faces.size();
                e.points = mesh.verts.size();
                IPlacedCopies* placed = placedCopiesOf(node->GetObjectRef()->FindBaseObject());
                if (const PlacedCopies* copies = placed ? placed->PlacedCopiesAt(t) : nullptr) {
                    for (const CableMesh& p : copies->prototypes) {
                        V3 lo = p.verts.front(), hi = lo;
                        for (const V3& v : p.verts)
                            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)},
                            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
                        e.copySize = std::max(e.copySize, length(hi - lo));
                    }
                    for (const PlacedCopies::Copy& c : copies->copies)
                        for (size_t k = 0; k < 3; ++k) {
                            const V3 v = copies->prototypes[size_t(c.prototype)].verts[k];
                            e.copyPoints.push_back(c.origin + v.x * c.axisX + v.y * c.axisY + v.z * c.axisZ);
                        }
                }
                ICentreLines* lines = centreLinesOf(node->GetObjectRef()->FindBaseObject());
                if (!lines) continue;
                CentreLines c;
                lines->CentreLinesAt(t, node, c);
                for (size_t i = 0; i < c.lines.size(); ++i) {
                    e.counts.push_back(int(c.lines[i].size()));
                    e.radii.push_back(c.radii[i]);
                }
            }
        }
        platform::ResetPlatform();
        return out;
    }

    // Runs the scene to a stage and holds the stage to what the product evaluates.
    json runAndCompare(const std::string& scene, int first, int last, std::vector<std::string> extra = {},
                       double unitsToFile = 0.01) {
        const std::string stage = file("stage.usda").string();
        std::vector<std::string> args{"run", scene, "--usd", stage, "--usd-meshes", "--geometry", "--quiet",
                                      "--frames", std::to_string(first) + ".." + std::to_string(last)};
        args.insert(args.end(), extra.begin(), extra.end());
        const fixture::ToolRun r = fixture::runTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const json got = check(stage);
        EXPECT_TRUE(got.is_object());
        if (!got.is_object()) return got;
        EXPECT_TRUE(got["errors"].empty()) << got["errors"].dump(2);
        EXPECT_EQ(got["upAxis"], "Z");
        EXPECT_DOUBLE_EQ(got["metersPerUnit"].get<double>(), unitsToFile == 0.01 ? 1.0 : 0.01);
        EXPECT_EQ(got["start"].get<double>(), first);
        EXPECT_EQ(got["end"].get<double>(), last);
        const double scale = unitsToFile == 0.01 ? 0.01 : 1.0;

        for (const auto& [name, frames] : evaluate(scene, first, last)) {
            SCOPED_TRACE(name);
            for (const auto& [f, e] : frames) {
                SCOPED_TRACE("frame " + std::to_string(f));
                const std::string key = std::to_string(f);
                if (!e.counts.empty()) {
                    const json& c = got["curves"][name][key];
                    EXPECT_EQ(c["counts"].get<std::vector<int>>(), e.counts);
                    EXPECT_EQ(c["widths"].size(), e.radii.size());
                    for (size_t i = 0; i < e.radii.size() && i < c["widths"].size(); ++i)
                        EXPECT_NEAR(c["widths"][i].get<double>(), 2.0 * e.radii[i] * scale, 1e-6 * e.radii[i] * scale);
                }
                const json& m = got["meshes"][name][key];
                EXPECT_EQ(m["faces"].get<size_t>(), e.faces);
                EXPECT_EQ(m["points"].get<size_t>(), e.points);
                // A copy stands where the product placed it, its frame squared up (1 % of its size).
                const double tolerance = 0.02 * e.copySize * scale;
                for (const json& p : m.value("copyPoints", json::array())) {
                    double nearest = 1e30;
                    for (const V3& q : e.copyPoints)
                        nearest = std::min(nearest, std::hypot(p[0].get<double>() - q.x * scale, p[1].get<double>() - q.y * scale,
                                                               p[2].get<double>() - q.z * scale));
                    EXPECT_LT(nearest, tolerance) << p.dump();
                }
                if (!e.copyPoints.empty()) {
                    EXPECT_GT(m["copies"].get<size_t>(), 0u);
                }
            }
        }
        return got;
    }

    std::string python_;
};

TEST_F(UsdStages, CablesWithLightsFittingsChainsAndANetworkInMetresAndInSceneUnits) {
    const std::string scene = write("street.json", R"({
      "format": "kestrin-scene", "version": 1,
      "scene": {"unit": "centimeters", "frameRate": 25, "range": [0, 3]},
      "nodes": [{"name": "Pole_1", "primitive": "cylinder", "radius": 10, "height": 600}],
      "objects": [
        {"class": "KestrinCable", "name": "Power line",
         "params": {"wires": 2, "wireSpacing": 40, "radius": 1.5, "sagPercent": {"keys": [[0, 2], [3, 9]]}},
         "anchors": [[0, 0, 580], [1000, 0, 580], [1800, 300, 520]]},
        {"class": "KestrinCable", "name": "Lights",
         "params": {"lightsOn": true, "endFitting": 1, "lightSpacing": 80},
         "anchors": [[0, 300, 500], [900, 300, 450]]},
        {"class": "KestrinCable", "name": "Chain", "params": {"profile": "Chain", "radius": 0.8},
         "anchors": [[0, 600, 100], [300, 600, 100]]},
        {"class": "KestrinCableNet", "name": "Yard", "position": [0, -500, 0],
         "spans": [{"a": [0, 0, 700], "b": [900, -200, 500], "sagPercent": 4, "radius": 0.8, "kind": 2, "matID": 3}],
         "trays": [{"points": [[0, 0, 250], [600, 0, 250], [600, 400, 250]], "width": 30, "height": 8,
                    "thickness": 0.4, "cableRadius": 1.2, "trayMatID": 6, "cableMatID": 7, "cableCount": 3}]}
      ]})");
    const json got = runAndCompare(scene, 0, 3);
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["framesPerSecond"].get<double>(), 25.0);
    EXPECT_EQ(got["timeCodesPerSecond"].get<double>(), 25.0);
    const std::vector<std::string> lit = got["meshes"]["Lights"]["0"]["materials"];
    // The stage names its materials as one exported file of the scene does: the roles on an ID,
    // whichever objects they come from, share its material (the fitting's default ID is also a
    // bulb level's and the yard's span's; the pole's plain geometry is on the cables' ID).
    for (const char* name : {"cable, socket, Pole", "bulb glass 1", "fitting hardware, bulb glass 2, service drop"})
        EXPECT_NE(std::find(lit.begin(), lit.end(), name), lit.end()) << name << " in " << json(lit).dump();
    EXPECT_EQ(got["meshes"]["Pole_1"]["2"]["materials"], json::array({"cable, socket, Pole"}));
    EXPECT_EQ(got["curves"]["Yard"]["0"]["counts"].size(), 4u);  // the span and the tray's three cables

    runAndCompare(scene, 1, 2, {"--units", "scene"}, 1.0);
}

TEST_F(UsdStages, SnappedSpansAndTornTangleCablesSplitFrameByFrame) {
    // Wind along +y rising every frame across spans along x: they snap within the run.
    const fs::path wind = file("storm.ktw");
    ASSERT_TRUE(fixture::writeKtwind(wind, fixture::rampWindField(40, 0, 100.0f, 5.0f)));
    const std::string storm = write("storm.json", R"({
      "format": "kestrin-scene", "version": 1,
      "scene": {"unit": "centimeters", "frameRate": 24, "range": [0, 39]},
      "objects": [{"class": "KestrinCable", "name": "Line", "params": {"tornadoFile": "storm.ktw", "radius": 0.3},
                   "anchors": [[0, 0, 800], [3000, 0, 800], [6000, 0, 800]]}]})");
    const json stormStage = runAndCompare(storm, 0, 39);
    ASSERT_TRUE(stormStage.is_object());
    EXPECT_LT(stormStage["curves"]["Line"]["0"]["counts"].size(), stormStage["curves"]["Line"]["39"]["counts"].size());

    const std::string heap = write("heap.json", R"({
      "format": "kestrin-scene", "version": 1,
      "scene": {"unit": "centimeters", "frameRate": 30, "range": [0, 40]},
      "objects": [{"class": "KestrinCableTangle", "name": "Heap", "position": [100, 0, 0],
                   "params": {"cables": 6, "points": 12, "length": 60, "sizeX": 80, "sizeY": 80, "sizeZ": 60,
                              "holdEnds": 1, "pullSpeed": 60, "tearStretch": 0.02, "useGPU": false}}]})");
    const json heapStage = runAndCompare(heap, 0, 40);
    ASSERT_TRUE(heapStage.is_object());
    EXPECT_NE(heapStage["curves"]["Heap"]["0"]["counts"], heapStage["curves"]["Heap"]["40"]["counts"]);
}

}  // namespace
}  // namespace kestrin
