// `kestrin cable` as a one-object scene: its options against the cable's parameter table, the
// forms values take, the errors, and the files it writes against `kestrin run`'s.
#include "app/cable_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/scene_builder.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

using namespace platform;
using fixture::runTool;

class CableCommandScene : public fixture::ScratchDirTest {
protected:
    void TearDown() override {
        ResetPlatform();
        ScratchDirTest::TearDown();
    }

    // The block of the cable that `kestrin cable --set ...` builds; null, with the problems in
    // problems, when the options or the scene are refused.
    IParamBlock2* blockFromSets(const std::vector<std::string>& sets, std::string& problems) {
        SceneDesc desc;
        if (!cableCommandScene({"0,0,100", "300,0,100"}, sets, desc, problems)) return nullptr;
        std::vector<SceneIssue> issues;
        if (!buildScene(desc, issues)) {
            for (const SceneIssue& i : issues) problems += i.path + ": " + i.problem + "\n";
            return nullptr;
        }
        CableObject* cable = cableOf(pluginNodes().front());
        return cable ? cable->GetParamBlockByID(0) : nullptr;
    }
};

std::string text(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", double(v));
    return b;
}

// A value other than the default, inside the range, as the block holds it and as --set writes it.
struct Probe {
    PBValue value;
    std::string text;
};
Probe probeFor(const ParamDef& d) {
    switch (d.type) {
        case TYPE_INT: {
            const int v = d.def.i == int(d.rangeMax) ? int(d.rangeMin) : int(d.rangeMax);
            return {PBValue::Int(v), std::to_string(v)};
        }
        case TYPE_FLOAT:
        case TYPE_WORLD: {
            const float v = d.def.f == d.rangeMax ? d.rangeMin : d.rangeMax;
            return {PBValue::Float(v), text(v)};
        }
        case TYPE_BOOL: return {PBValue::Bool(d.def.i == 0), d.def.i == 0 ? "true" : "false"};
        case TYPE_RGBA: return {PBValue::Point(Point3{0.25f, 0.5f, 0.75f}), "0.25,0.5,0.75"};
        default: return {PBValue::Str("wind.ktw"), "wind.ktw"};
    }
}

void write(IParamBlock2* pb, const ParamDef& d, const PBValue& v) {
    switch (d.type) {
        case TYPE_FLOAT:
        case TYPE_WORLD: pb->SetValue(d.id, 0, v.f); break;
        case TYPE_RGBA: pb->SetValue(d.id, 0, Color{v.p.x, v.p.y, v.p.z}); break;
        case TYPE_FILENAME:
        case TYPE_STRING: pb->SetValue(d.id, 0, v.s); break;
        default: pb->SetValue(d.id, 0, v.i); break;
    }
}

bool holds(IParamBlock2* pb, const ParamDef& d, const PBValue& v) {
    switch (d.type) {
        case TYPE_FLOAT:
        case TYPE_WORLD: return pb->GetFloat(d.id) == v.f;
        case TYPE_RGBA: return pb->GetColor(d.id) == Color{v.p.x, v.p.y, v.p.z};
        case TYPE_FILENAME:
        case TYPE_STRING: return pb->GetStr(d.id) == v.s;
        default: return pb->GetInt(d.id) == v.i;
    }
}

// The rows whose members differ between two readings.
std::set<std::string> changedMembers(const CableSettings& a, const CableSettings& b) {
    std::set<std::string> changed;
    for (const CableParam& row : cableParamTable())
        std::visit(
            [&](auto m) {
                if constexpr (!std::is_same_v<decltype(m), std::monostate>)
                    if (!(a.*m == b.*m)) changed.insert(row.def.name);
            },
            row.member);
    return changed;
}

// Walks the table: whatever a row says reaches the block's definition, the build's reading and
// the command line, so a row added to the table needs no other edit to be everywhere.
TEST_F(CableCommandScene, EveryRowReachesTheBlockTheBuildAndTheCommandLine) {
    ASSERT_EQ(cableParamBlockDesc().Count(), int(cableParamTable().size()));
    std::set<std::string> names;
    const std::string list = cableSettingNames();
    for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(", ", at), list.size());
        names.insert(list.substr(at, comma - at));
        at = comma + 2;
    }
    for (const CableParam& row : cableParamTable()) {
        const ParamDef& r = row.def;
        SCOPED_TRACE(r.name);
        const ParamDef* d = cableParamBlockDesc().GetParamDef(r.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->name, r.name);
        EXPECT_EQ(d->type, r.type);
        EXPECT_EQ(d->def.i, r.def.i);
        EXPECT_EQ(d->def.f, r.def.f);
        EXPECT_EQ(d->rangeMin, r.rangeMin);
        EXPECT_EQ(d->rangeMax, r.rangeMax);
        EXPECT_EQ(d->items, r.items);
        // Anchors come from --point; the command's scene has no node for the custom bulb.
        const bool settable = !IsTableType(r.type) && r.type != TYPE_INODE;
        EXPECT_EQ(names.count(r.name), settable ? 1u : 0u);

        const Probe probe = probeFor(r);
        if (!std::holds_alternative<std::monostate>(row.member)) {
            CableObject* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
            IParamBlock2* pb = cable->GetParamBlockByID(0);
            Interval valid = FOREVER;
            const CableSettings before = readCableSettings(pb, 0, valid);
            write(pb, r, probe.value);
            const CableSettings after = readCableSettings(pb, 0, valid);
            EXPECT_EQ(changedMembers(before, after), std::set<std::string>{r.name});
            const std::optional<PBValue> back = cableParamValue(row, after);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->i, probe.value.i);
            EXPECT_EQ(back->f, probe.value.f);
            cable->DeleteThis();
        }

        if (!settable) continue;
        std::string problems;
        IParamBlock2* pb = blockFromSets({r.name + "=" + probe.text}, problems);
        ASSERT_NE(pb, nullptr) << problems;
        EXPECT_TRUE(holds(pb, r, probe.value)) << probe.text;
        ResetPlatform();
    }
}

TEST_F(CableCommandScene, ValuesAreTakenAsTheirParameterTakesThem) {
    const struct {
        std::vector<std::string> sets;
        ParamID id;
        PBValue value;
    } cases[] = {
        {{"profile=Chain"}, kCableProfile, PBValue::Int(3)},  // a list entry by its text
        {{"profile=3"}, kCableProfile, PBValue::Int(3)},
        {{"wireLayout=Grid"}, kCableWireLayout, PBValue::Int(2)},
        {{"style=Heavy chain"}, kCableStyle, PBValue::Int(10)},
        {{"lightsOn=true"}, kCableLightsOn, PBValue::Bool(true)},
        {{"lightsOn=1"}, kCableLightsOn, PBValue::Bool(true)},
        {{"genUV=false"}, kCableGenUV, PBValue::Bool(false)},
        {{"genUV=0"}, kCableGenUV, PBValue::Bool(false)},
        {{"radius=+2.5"}, kCableRadius, PBValue::Float(2.5f)},
        {{"radius=1e2"}, kCableRadius, PBValue::Float(100.0f)},
        {{"radius=0.001"}, kCableRadius, PBValue::Float(0.001f)},  // the range's own bound
        {{"fittingSize=0.1"}, kCableFittingSize, PBValue::Float(0.1f)},
        {{"matID=1"}, kCableMatID, PBValue::Int(1)},  // one-based, as in the rollout and in scenes
        {{"snapOn=false"}, kCableTornadoSnap, PBValue::Bool(false)},  // the names the tool took before
        {{"strength=2"}, kCableTornadoStrength, PBValue::Float(2.0f)},
        // In the order given: the preset first, then the override.
        {{"style=1", "radius=2"}, kCableRadius, PBValue::Float(2.0f)},
        {{"style=1", "radius=2"}, kCableProfile, PBValue::Int(4)},
        {{"radius=2", "style=1"}, kCableRadius, PBValue::Float(0.5f)},
        {{"bulbColor=1,0.5,0"}, kCableBulbColor, PBValue::Point(Point3{1.0f, 0.5f, 0.0f})},
        {{"tornadoFile=storm.ktw"}, kCableTornadoFile, PBValue::Str("storm.ktw")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sets.back());
        std::string problems;
        IParamBlock2* pb = blockFromSets(c.sets, problems);
        ASSERT_NE(pb, nullptr) << problems;
        EXPECT_TRUE(holds(pb, *pb->GetDesc()->GetParamDef(c.id), c.value));
        ResetPlatform();
    }

    // The frame to build at is the scene's current frame.
    SceneDesc desc;
    std::string error;
    ASSERT_TRUE(cableCommandScene({}, {"evalFrame=12", "windOn=1"}, desc, error)) << error;
    EXPECT_EQ(desc.settings.time, 12);
}

TEST_F(CableCommandScene, BadValuesNameTheOptionAndSayWhy) {
    const struct {
        const char* set;
        const char* says;
    } cases[] = {
        {"foo=1", "unknown setting 'foo'"},
        {"Radius=1", "unknown setting"},  // names are case-sensitive
        {"anchorPoints=1", "anchors are given with --point"},
        {"minFittingSize=0.45", "unknown setting"},  // follows from the scene's unit
        {"radius", "expected NAME=VALUE"},
        {"=3", "expected NAME=VALUE"},
        {"radius=abc", "\"abc\" is not a number"},
        {"radius=", "\"\" is not a number"},
        {"radius=1 ", "is not a number"},
        {"radius=nan", "is not a number"},
        {"radius=inf", "is not a number"},
        {"sides=3.5", "3.5 is not a whole number"},
        {"wallPlate=2", "is not true or false"},
        {"wallPlate=yes", "is not true or false"},
        {"radius=0", "is outside 0.001..100000"},
        {"sides=2", "2 is outside 3..64"},
        {"matID=0", "0 is outside 1..1000"},
        {"bulbMatID=1001", "is outside 1..1000"},
        {"windPeriod=1", "1 is outside 2..100000"},
        {"profile=6", "6 is outside 0..5"},
        {"profile=Rope", "\"Rope\" is not an entry of the list"},
        {"profile=Ch\x9f", "\"Ch\xEF\xBF\xBD\" is not an entry of the list"},  // not UTF-8
        {"lengthFactor=0.99", "0.99 is outside 1..3"},
        {"tornadoStrength=0.009", "0.009 is outside 0.01..100"},
        {"bulbColor=2,0,0", "has a component outside 0..1"},
        {"bulbNode=Pole", "a node: describe the scene and use kestrin run"},
        {"evalFrame=1.5", "evalFrame takes a whole number of frames"},
    };
    const std::string out = file("c.glb").string();
    for (const auto& c : cases) {
        const fixture::ToolRun r = runTool({"cable", "-o", out, "--point", "0,0,0", "--point", "100,0,0", "--set", c.set});
        EXPECT_EQ(r.code, 2) << c.set;
        EXPECT_NE(r.err.find("--set " + std::string(c.set) + ": "), std::string::npos) << c.set << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.set << ": " << r.err;
    }
    for (const char* point : {"1,2", "1,2,3,4", "a,b,c"}) {
        const fixture::ToolRun r = runTool({"cable", "-o", out, "--point", point, "--point", "100,0,0"});
        EXPECT_EQ(r.code, 2) << point;
        EXPECT_NE(r.err.find("--point " + std::string(point) + ": expected X,Y,Z"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A cable the build refuses writes nothing, and the command does not blame the anchors.
TEST_F(CableCommandScene, ARefusedCableWritesNothingAndTheStatusSaysWhy) {
    const std::string out = file("big.glb").string();
    const fixture::ToolRun r =
        runTool({"cable", "-o", out, "--point", "0,0,0", "--point", "100000,0,0", "--point", "200000,0,0", "--set",
                 "segments=1000", "--set", "wires=64", "--set", "sides=64", "--set", "lightsOn=1", "--set",
                 "lightSpacing=0.1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("Not built: ", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("no cable was built (the status line says why); " + out + " not written"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

std::string bytesOf(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// One path: the command is a one-object scene, so `kestrin run` on that scene written out by
// hand gives the same file, byte for byte, with the same material IDs and status.
TEST_F(CableCommandScene, CableAndAOneObjectRunWriteTheSameBytes) {
    const std::vector<std::string> points = {"0,0,300", "400,0,280", "800,50,300"};
    const std::vector<std::string> sets = {"style=4",     "profile=Steel wire rope", "radius=2", "endFitting=4",
                                           "lightsOn=true", "matID=5",               "bulbMatID=7", "sagPercent=8"};
    const std::string scene = R"({"format": "kestrin-scene", "version": 1, "objects": [
        {"class": "KestrinCable", "name": "cable",
         "params": {"style": 4, "profile": "Steel wire rope", "radius": 2, "endFitting": 4, "lightsOn": true,
                    "matID": 5, "bulbMatID": 7, "sagPercent": 8},
         "anchors": [[0, 0, 300], [400, 0, 280], [800, 50, 300]]}]})";
    std::ofstream(file("cable.json")) << scene;
    for (const char* ext : {".glb", ".obj", ".ply"}) {
        SCOPED_TRACE(ext);
        const std::filesystem::path a = dir_ / "cable" / (std::string("c") + ext);
        const std::filesystem::path b = dir_ / "run" / (std::string("c") + ext);
        std::filesystem::create_directories(a.parent_path());
        // Named as the scene's object is (by default the cable takes the file's name).
        std::vector<std::string> args = {"cable", "-o", a.string(), "--name", "cable"};
        for (const std::string& p : points) args.insert(args.end(), {"--point", p});
        for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
        const fixture::ToolRun cable = runTool(args);
        ASSERT_EQ(cable.code, 0) << cable.err;
        const fixture::ToolRun run = runTool({"run", file("cable.json").string(), "--frame", "0", "-o", b.string()});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string aBytes = bytesOf(a);
        ASSERT_FALSE(aBytes.empty());
        EXPECT_TRUE(aBytes == bytesOf(b));
        const std::string status = cable.out.substr(0, cable.out.find('\n'));
        EXPECT_NE(run.out.find("cable @ 0: " + status + " ["), std::string::npos) << run.out;
    }
    const std::string mtl = bytesOf(dir_ / "cable" / "c.mtl");
    // Materials are named by their roles; the bulbs' IDs are not the cable's.
    EXPECT_NE(mtl.find("newmtl cable, socket\n"), std::string::npos) << mtl;
    EXPECT_NE(mtl.find("newmtl bulb glass 1\n"), std::string::npos) << mtl;
}

}  // namespace
}  // namespace kestrin
