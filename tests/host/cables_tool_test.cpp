/*
 * Runs the functions published as KestrinCablesTool against a small city and checks the nodes,
 * reports and wind values that come back. The text goes to a file in a temporary directory,
 * importCity reads it and makes cable networks, and spanCount, tornadoStatus and windAt then
 * question the nodes. Wiring cities held by scene objects fills the same report. lastReport tells
 * of the latest run, so it has to be read before another import replaces it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cable/cable_object.h"
#include "core/wind_write.h"
#include "net/cables_tool.h"
#include "net/net_object.h"
#include "net/net_params.h"
#include "platform/city.h"
#include "platform/interface.h"
#include "platform/node.h"
#include "tests/support/ktwind.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

namespace fs = std::filesystem;

// Three poles in metres, the last 121 m on (a long gap), a house beside the first and an
// unfinished building with slabs 0, 3, 6.
constexpr const char* kCity = R"({"format": "kestrin-city-cabling", "version": 1, "units": "m",
  "poles": [{"id": 1, "pos": [0, 0]}, {"id": 2, "pos": [50, 0]}, {"id": 3, "pos": [171, 0]}],
  "buildings": [{"footprint": [[-5, 4], [5, 4], [5, 12], [-5, 12]], "floors": 3},
                {"footprint": [[100, 50], [120, 50], [120, 70], [100, 70]], "unfinished": true, "slabZ": [0, 3, 6]}],
  "powerRuns": [[1, 2, 3]]})";

struct Tool : ::testing::Test {
    Interface* ip = GetCOREInterface();
    fs::path dir;
    void SetUp() override {
        ResetPlatform();
        ip->RegisterClassDesc(GetNetObjDesc());
        ip->RegisterClassDesc(GetCableObjDesc());
        // Test name and process id make the directory unique, so test processes running side by
        // side do not delete each other's files.
        dir = fs::temp_directory_path() / ("kestrin_tool_" + std::string(
                                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                           "_" + std::to_string(::getpid()));
        // A crashed run with the same process id may have left files; missing.json, for one, must
        // really be missing.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        ResetPlatform();
        fs::remove_all(dir);
    }
    std::string writeCity(const char* text = kCity) {
        const std::string path = (dir / "city.json").string();
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the path goes to an importer.
        std::ofstream(path) << text;
        return path;
    }
    FPValue call(const std::string& fn, std::vector<FPValue> args) {
        FPValue result;
        std::string error;
        // A failed call is recorded but does not stop the test; the caller goes on with whatever
        // result holds.
        EXPECT_TRUE(CallFunction("KestrinCablesTool", fn, std::move(args), result, error)) << error;
        return result;
    }
};

TEST_F(Tool, ImportCityMakesOneNetworkNodePerNonEmptyLayer) {
    // 31 sets the five lowest bits of the layer mask. With 1, as further down, only the power
    // layer is made.
    const FPValue nodes = call("importCity", {FPValue::Str(writeCity()), FPValue::Float(0.0f), FPValue::Int(31)});
    ASSERT_EQ(nodes.type, FPType::NodeArray);
    std::vector<std::string> names;
    for (INode* n : nodes.nodes) names.push_back(n->GetName());
    // Power, telephone and trays; the house is the only building near a pole, maybe with a drop.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "Cables_Power");
    EXPECT_EQ(names[1], "Cables_Telephone");
    // Trays are looked up from the back, since a node for the service drops may or may not stand
    // before them and shift the index.
    EXPECT_EQ(names.back(), "Cables_Trays");
    INode* power = nodes.nodes.front();
    EXPECT_EQ(power->GetWireColor(), RGBColor(40, 40, 40));
    EXPECT_EQ(power->GetObjectId(), 10);
    EXPECT_EQ(nodes.nodes.back()->GetObjectId(), 14);
    EXPECT_EQ(nodes.nodes.back()->GetWireColor(), RGBColor(160, 160, 160));
    ASSERT_NE(netOf(power), nullptr);
    // Poles 1 and 2 are 50 m apart and give the one span; 2 to 3 is 171 - 50 = 121 m, the long gap
    // the report counts as skipped.
    EXPECT_EQ(call("spanCount", {FPValue::Node(power)}).i, 1);
    EXPECT_EQ(netOf(nodes.nodes.back())->Trays().size(), 2u);

    const std::string report = call("lastReport", {}).s;
    // rfind with position 0 matches only at the start, so this is a prefix test; the number of
    // drops that follows is left open.
    EXPECT_EQ(report.rfind("Wired 3 poles: 1 power, 1 telephone, ", 0), 0u) << report;
    EXPECT_NE(report.find(", 0 messy, 2 trays (1 long gaps skipped)."), std::string::npos) << report;

    // Again: a second set of nodes with names of their own.
    const FPValue again = call("importCity", {FPValue::Str(writeCity()), FPValue::Float(0.0f), FPValue::Int(1)});
    ASSERT_EQ(again.nodes.size(), 1u);
    // The earlier nodes are still in the scene, so the new name must differ while still starting
    // with the layer's name.
    EXPECT_NE(again.nodes[0]->GetName(), "Cables_Power");
    EXPECT_EQ(again.nodes[0]->GetName().rfind("Cables_Power", 0), 0u);
}

TEST_F(Tool, ImportWithNoLayersReadsAndCountsOnly) {
    // An empty mask still reads the city: the poles and the long gap are counted, but no layer
    // makes a node.
    const FPValue nodes = call("importCity", {FPValue::Str(writeCity()), FPValue::Float(1.0f), FPValue::Int(0)});
    EXPECT_TRUE(nodes.nodes.empty());
    EXPECT_EQ(call("lastReport", {}).s,
              "Wired 3 poles: 0 power, 0 telephone, 0 service drops, 0 messy, 0 trays (1 long gaps skipped).");
}

TEST_F(Tool, FailedImportsMakeNothingAndSayWhy) {
    const std::string missing = (dir / "missing.json").string();
    const FPValue nodes = call("importCity", {FPValue::Str(missing), FPValue::Float(0.0f), FPValue::Int(31)});
    EXPECT_TRUE(nodes.nodes.empty());
    EXPECT_EQ(call("lastReport", {}).s, "Wire city failed: could not open " + missing);
    call("importCity", {FPValue::Str(writeCity("[1]")), FPValue::Float(0.0f), FPValue::Int(31)});
    EXPECT_EQ(call("lastReport", {}).s, "Wire city failed: not valid JSON");
    EXPECT_EQ(ip->AllNodes().size(), 0u);
}

TEST_F(Tool, CitiesOfTheSceneAreWiredThroughTheImport) {
    // A city saved with the scene keeps its export.
    ip->CreateObjectNode(new CityObject(kCity), "Town");
    ip->CreateObjectNode(new CityObject("{}"), "Blank");  // no export: the wiring stops there
    ip->CreateObjectNode(new CityObject(kCity), "Later");
    const std::string scene = (dir / "cities.kcs").string();
    ASSERT_TRUE(ip->SaveScene(scene));
    // The scene is emptied first, so the cities found below can only come from the file.
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(scene));
    const std::vector<INode*> cities = CityNodes();
    // Indexes 0 and 2 below rely on the cities coming back in the order they were created.
    ASSERT_EQ(cities.size(), 3u);
    INode* town = cities[0];
    INode* later = cities[2];
    EXPECT_EQ(static_cast<CityObject*>(town->GetObjectRef())->cabling, kCity);

    // 3 sets the two lowest mask bits, hence two nodes: power and telephone.
    const std::vector<INode*> made = WireCityObjects({town}, 0.0f, 3);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->GetName(), "Cables_Power");
    EXPECT_EQ(call("lastReport", {}).s.rfind("Wired 3 poles: 1 power, 1 telephone, 0 service drops", 0), 0u);
    EXPECT_EQ(WireCityObjects(cities, 0.0f, 1).size(), 1u);  // the blank city fails; Later is not wired
    // The report is that of the blank city, where the run stopped, though Town had already given
    // its power node.
    EXPECT_EQ(call("lastReport", {}).s, "Wire city failed: not a KestrinCity cabling export");
    // Wired alone, Later gives its node, so its absence above came from the stop and not from its
    // own text.
    EXPECT_EQ(WireCityObjects({later}, 0.0f, 1).size(), 1u);
}

TEST_F(Tool, SpanCountAndStatusOfWhatIsNotANetwork) {
    auto* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    INode* cableNode = ip->CreateObjectNode(cable, "Cable");
    INode* box = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "Box");
    // The cast gives the list one element type; a bare nullptr beside INode pointers would not
    // deduce. A cable, a box and no node at all answer -1, a value no real count can take.
    for (INode* n : {cableNode, box, static_cast<INode*>(nullptr)}) EXPECT_EQ(call("spanCount", {FPValue::Node(n)}).i, -1);
    EXPECT_EQ(call("tornadoStatus", {FPValue::Node(box)}).s, "not a Kestrin cable");
    EXPECT_EQ(call("tornadoStatus", {FPValue::Node(nullptr)}).s, "not a Kestrin cable");
    EXPECT_EQ(call("tornadoStatus", {FPValue::Node(cableNode)}).s, "no tornado");
    // A node that is no network gives zero wind and not an error: call() expects the function to
    // succeed.
    const FPValue w = call("windAt", {FPValue::Node(box), FPValue::Point({0, 0, 0}), FPValue::Float(0)});
    EXPECT_EQ(w.p.x, 0.0f);

    FPValue result;
    std::string error;
    // CallFunction is used directly because call() expects success; a missing argument must fail
    // and fill the error text.
    EXPECT_FALSE(CallFunction("KestrinCablesTool", "spanCount", {}, result, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Tool, TornadoStatusAndWindOfANetwork) {
    auto* net = static_cast<CableNetObject*>(GetNetObjDesc()->Create(false));
    INode* node = ip->CreateObjectNode(net, "Net");
    NetSpan s;
    s.a = {0, 0, 800};
    s.b = {1000, 0, 800};
    s.sagPercent = 5;
    s.radius = 0.5f;
    net->ReplaceContent({s}, {});
    // No wind file is set yet, so the answer is zero.
    EXPECT_EQ(call("windAt", {FPValue::Node(node), FPValue::Point({0, 0, 0}), FPValue::Float(3)}).p.y, 0.0f);

    const std::string wind = (dir / "storm.ktw").string();
    const WindField field = fixture::rampWindField(10, 5, 100.0f, 10.0f);
    ASSERT_TRUE(saveWindFile(wind, field));
    net->GetParamBlockByID(0)->SetValue(kNetTornadoFile, 0, wind);
    net->GetParamBlockByID(0)->SetValue(kNetTornadoStrength, 0, 0.05f);
    EXPECT_EQ(call("tornadoStatus", {FPValue::Node(node)}).s,
              "Tornado: 1 of 1 spans snap (frames 5-14). Save the scene to write events.txt.");
    const FPValue w = call("windAt", {FPValue::Node(node), FPValue::Point({0, 0, 0}), FPValue::Float(8)});
    // The expected wind is sampled from the field in memory at the same frame and point, so the
    // trip through the file must preserve it. The 0.05 strength set above does not scale what
    // windAt returns.
    const V3 want = sampleWind(&field, 8.0f, V3{0, 0, 0});
    EXPECT_FLOAT_EQ(w.p.y, want.y);
    // Keeps the comparison above from passing on two zeros.
    EXPECT_GT(w.p.y, 0.0f);
}

}  // namespace
