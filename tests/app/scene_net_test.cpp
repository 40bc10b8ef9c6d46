// Networks in described scenes: the content a network object is given (a city export wired
// into it, spans and trays written inline) and what a description that gets it wrong says.
#include "app/scene_net.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/scene_builder.h"
#include "net/city.h"
#include "net/net_object.h"
#include "tests/support/city.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

using namespace platform;

// Reads and builds JSON scene descriptions of network objects, then checks the resulting scene or
// the issues reported. describe() writes the city export and the description into the scratch
// folder, build() turns that description into nodes of the platform's global scene, and a test
// then looks up the node by name or searches the issue list. The last test goes through the
// command line tool instead, comparing an export with one made from the saved scene. The scene is
// shared state, so it has to be reset after a test.
class SceneNet : public fixture::ScratchDirTest {
protected:
    // Nodes live in the platform, not in the fixture: without the reset, a node named "Town" could
    // still be found by a later test.
    void TearDown() override {
        ResetPlatform();
        ScratchDirTest::TearDown();
    }
    // A description in metres holding the objects given; the city export town.json beside it.
    std::string describe(const std::string& objects) {
        fixture::CityGenOptions o;
        o.poles = 30;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function
        // that returns a value.
        EXPECT_TRUE(fixture::writeCityExport(file("town.json").string(), o));
        const std::string path = file("scene.json").string();
        // The stream is a temporary, so the file is flushed and closed before its path is
        // returned. The objects are pasted as they stand between the brackets, so wrong content
        // reaches the reader unchanged.
        std::ofstream(path) << R"({"scene": {"unit": "meters", "range": [0, 1]}, "objects": [)" << objects << "]}";
        return path;
    }
    // True when both steps succeed. A description that can't be read is not built, and issues from
    // either step land in the same list.
    bool build(const std::string& path, std::vector<SceneIssue>& issues) {
        std::ifstream in(path);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SceneDesc d;
        return readSceneDesc(text, path, d, issues) && buildScene(d, issues);
    }
};

TEST_F(SceneNet, WiredExportFirstThenSpansAndTraysAsWritten) {
    const std::string path = describe(R"(
      {"class": "KestrinCableNet", "name": "Town", "city": {"file": "town.json", "layers": 3, "messy": 1},
       "spans": [{"a": [0, 0, 6], "b": [30, 0, 5], "sagPercent": 3, "radius": 0.01, "kind": 7, "matID": 4},
                 {"a": [30, 0, 5], "b": [60, 2, 6], "radius": 0.02, "id": -5}],
       "trays": [{"points": [[0, 0, 3], [10, 0, 3]], "width": 0.3, "cableCount": 2, "trayMatID": 6}]})");
    std::vector<SceneIssue> issues;
    ASSERT_TRUE(build(path, issues)) << (issues.empty() ? "" : issues[0].problem);
    CableNetObject* net = netOf(GetCOREInterface()->GetINodeByName("Town"));
    ASSERT_NE(net, nullptr);

    // What the import makes of the same export and layers, in layer order.
    NetLayerOutputs layers;
    CityWireReport report;
    ASSERT_TRUE(importCityFile(file("town.json").string(), cityImportOptions(3, 1.0f), layers, report));
    // The boundary in the object's list: spans 0 to wired - 1 come from the export, wired and
    // wired + 1 are the two written inline.
    const size_t wired = layers[kNetPower].spans.size() + layers[kNetTelephone].spans.size();
    // With no telephone spans, back() below would be undefined and the layer order would go
    // untested.
    ASSERT_GT(layers[kNetTelephone].spans.size(), 0u);
    ASSERT_EQ(net->Spans().size(), wired + 2);
    EXPECT_EQ(net->Spans()[0].id, layers[kNetPower].spans[0].id);
    EXPECT_EQ(net->Spans()[wired - 1].id, layers[kNetTelephone].spans.back().id);

    const NetSpan& first = net->Spans()[wired];
    EXPECT_EQ(first.b, (V3{30, 0, 5}));
    EXPECT_EQ(first.sagPercent, 3.0f);
    EXPECT_EQ(first.kind, 7);
    EXPECT_EQ(first.matID, 3);  // one-based in descriptions
    EXPECT_EQ(first.id, 0);     // by default its place in the list
    const NetSpan& second = net->Spans()[wired + 1];
    // This span leaves out sagPercent and matID: both end up 0, which for the material is number 1
    // in a description.
    EXPECT_EQ(second.sagPercent, 0.0f);
    EXPECT_EQ(second.matID, 0);
    EXPECT_EQ(second.id, -5);

    ASSERT_EQ(net->Trays().size(), 1u);  // no tray layer asked for
    const NetTray& t = net->Trays()[0];
    EXPECT_EQ(t.points.size(), 2u);
    EXPECT_EQ(t.width, 0.3f);
    // Height isn't given, so it must equal that of a default-constructed tray.
    EXPECT_EQ(t.height, NetTray{}.height);
    EXPECT_EQ(t.cableCount, 2);
    EXPECT_EQ(t.trayMatID, 5);
    // Left out as well, but a tray's cables default to 1 where a span's matID defaults to 0.
    EXPECT_EQ(t.cableMatID, 1);
}

TEST_F(SceneNet, WrongContentNamesItsPath) {
    const struct {
        std::string object;
        std::string expected;
    } cases[] = {
        {R"({"class": "KestrinCableNet", "city": "missing.json"})", "/objects/0/city: Wire city failed: could not open "},
        {R"({"class": "KestrinCable", "spans": []})", "/objects/0: KestrinCable objects take no city, spans or trays"},
        {R"({"class": "KestrinCableNet", "city": {"layers": 32}})", "/objects/0/city/file: missing: the city export to wire"},
        {R"({"class": "KestrinCableNet", "city": {"file": "town.json", "layers": 32}})",
         "/objects/0/city/layers: 32 is outside 0..31"},
        {R"({"class": "KestrinCableNet", "spans": [{"a": [0, 0, 0], "radius": 1}]})",
         "/objects/0/spans/0/b: missing: every span needs its end point"},
        {R"({"class": "KestrinCableNet", "spans": [{"a": [0, 0, 0], "b": [1, 0, 0]}]})",
         "/objects/0/spans/0/radius: missing: every span needs its radius"},
        {R"({"class": "KestrinCableNet", "spans": [{"a": [0, 0, 0], "b": [1, 0, 0], "radius": 1, "matID": 0}]})",
         "/objects/0/spans/0/matID: 0 is outside 1..256"},
        {R"({"class": "KestrinCableNet", "spans": [{"a": [0, 0, 0], "b": [1, 0, 0], "radius": -1}]})",
         "/objects/0/spans/0/radius: -1 is below 0"},
        {R"({"class": "KestrinCableNet", "trays": [{"points": [[0, 0]]}]})",
         "/objects/0/trays/0/points/0: [0,0] is not a list of 3 numbers"},
        {R"({"class": "KestrinCableNet", "trays": [{"points": [], "cableCount": 65}]})",
         "/objects/0/trays/0/cableCount: 65 is outside 0..64"},
    };
    // The issue list is new for each case, so text from an earlier one can't satisfy the search.
    // Searching the joined list lets an object raise further issues, and lets a message run on, as
    // "could not open " does.
    for (const auto& c : cases) {
        std::vector<SceneIssue> issues;
        EXPECT_FALSE(build(describe(c.object), issues)) << c.object;
        std::string all;
        for (const SceneIssue& i : issues) all += i.path + ": " + i.problem + "\n";
        EXPECT_NE(all.find(c.expected), std::string::npos) << c.object << "\n" << all;
    }
}

TEST_F(SceneNet, RunExportsTheNetworkAndSavedScenesKeepIt) {
    const std::string path = describe(
        R"({"class": "KestrinCableNet", "name": "Yard", "params": {"segments": 4, "sides": 3, "genUV": false},
            "spans": [{"a": [0, 0, 6], "b": [30, 0, 5], "sagPercent": 3, "radius": 0.01}]})");
    const std::string out = file("yard.ply").string(), saved = file("yard.kcs").string();
    const fixture::ToolRun r = fixture::runTool({"run", path, "--frame", "0", "-o", out, "--save", saved, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Yard: 1 build for 1 frame"), std::string::npos) << r.out;
    const fixture::ToolRun again = fixture::runTool({"run", saved, "--frame", "0", "-o", file("again.ply").string(), "--quiet"});
    ASSERT_EQ(again.code, 0) << again.err;
    std::ifstream a(out, std::ios::binary), b(file("again.ply"), std::ios::binary);
    const std::string first((std::istreambuf_iterator<char>(a)), {}), second((std::istreambuf_iterator<char>(b)), {});
    // Two unreadable files would both read as empty strings and compare equal.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace kestrin
