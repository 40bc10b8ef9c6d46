// The wall run's parameter block: ids, rollouts and controls as scenes and scripts know them,
// the style presets, a new run's unit conversion and the reading into RunSettings.

#include <gtest/gtest.h>

#include <set>

#include "tests/run/run_scene.h"

namespace kestrin {
namespace {

using namespace platform;
using runfix::RunScene;

TEST(RunParamTable, EveryParameterOnceInDeclarationOrder) {
    const auto table = runParamTable();
    ASSERT_EQ(table.size(), 40u);
    std::set<int> ids, controls;
    size_t controlCount = 0;
    for (const ParamDef& d : table) {
        ids.insert(d.id);
        for (const int c : d.controlIds) controls.insert(c), ++controlCount;
    }
    EXPECT_EQ(ids.size(), 40u);
    // Forty different IDs with 39 as the largest leave no gap from 0 up. Scenes find values by
    // these IDs, so a number must not be given to another parameter.
    EXPECT_EQ(*ids.rbegin(), 39);
    EXPECT_EQ(controls.size(), controlCount);  // no control id twice
    // The order in the table is not the order of the IDs: height is fifth here but has ID 3.
    const char* order[] = {"pathMode", "style", "surfaces", "pathSpline", "height"};
    for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(table[i].name, order[i]);
    EXPECT_EQ(table[31].name, "sceneScale");
    EXPECT_EQ(table[32].name, "bundleShape");
    EXPECT_EQ(table.back().name, "screwMatID");

    struct Want {
        const char* name;
        ParamID id;
        ParamType2 type;
        float dflt, lo, hi;
        int map;
        const char* label;
    };
    const Want wants[] = {
        {"pathMode", 0, TYPE_INT, 1, 0, 2, 0, "Path"},
        {"height", 3, TYPE_WORLD, 150, -10000000, 10000000, 0, "Height"},
        {"wires", 7, TYPE_INT, 12, 1, 512, 1, "Wires"},
        {"wireRadius", 8, TYPE_WORLD, 0.35f, 0.001f, 10000, 1, "Wire radius"},
        {"clipSpacing", 18, TYPE_WORLD, 40, 0.1f, 1000000, 2, "Spacing"},
        {"relax", 24, TYPE_INT, 40, 0, 400, 3, "Contact passes (no wire through another)"},
        {"dynamics", 25, TYPE_BOOL, 1, 0, 1, 2, "Play the tornado result (Follow the tornado)"},
        {"clipMissing", 34, TYPE_FLOAT, 0, 0, 0.9f, 2, "Missing clips (fallen off)"},
        {"paintPoints", 29, TYPE_POINT3_TAB, 0, 0, 0, -1, "Painted path"},
    };
    for (const Want& w : wants) {
        const ParamDef* d = findRunParam(w.name);
        ASSERT_NE(d, nullptr) << w.name;
        EXPECT_EQ(d->id, w.id) << w.name;
        EXPECT_EQ(d->type, w.type) << w.name;
        // Whole numbers and switches keep their default in the integer member, the other types in
        // the float one; reading the wrong member would compare unrelated bits.
        const float dflt = d->type == TYPE_INT || d->type == TYPE_BOOL ? float(d->def.i) : d->def.f;
        // A table parameter has no single default or range, so the zeros given for paintPoints are
        // not compared. Its map of -1 means that it is on no rollout.
        if (!IsTableType(d->type)) {
            EXPECT_EQ(dflt, w.dflt) << w.name;
            EXPECT_EQ(d->rangeMin, w.lo) << w.name;
            EXPECT_EQ(d->rangeMax, w.hi) << w.name;
        }
        EXPECT_EQ(d->map, w.map) << w.name;
        EXPECT_EQ(d->label, w.label) << w.name;
    }
    EXPECT_EQ(findRunParam("style")->items.size(), 11u);
    EXPECT_EQ(findRunParam("style")->items[8], "Site temporary power");
    EXPECT_EQ(findRunParam("clipKind")->items[0], "Saddle clip (screwed)");
    EXPECT_EQ(findRunParam("pathSpline")->prompt, "Spline");
    EXPECT_TRUE(findRunParam("paintNormals")->controlIds.empty());

    const ParamBlockDesc2& d = runParamBlockDesc();
    ASSERT_EQ(d.maps.size(), 4u);
    const char* titles[] = {"Kestrin Cables - Wall run", "Wires", "Clips", "Viewport & render"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.maps[i].title, titles[i]);
        // The dialog IDs run on from 1920 in rollout order, and only the first two rollouts start
        // open.
        EXPECT_EQ(d.maps[i].dialogId, 1920 + i);
        EXPECT_EQ(d.maps[i].open, i < 2);
    }
}

TEST_F(RunScene, StylesSetTheirFourteenValuesInSceneUnits) {
    for (const auto& [cmPerUnit, unitLabel] : {std::pair{1.0, "cm"}, std::pair{100.0, "m"}}) {
        // The unit has to be set before the run is made, because a new run converts its default
        // lengths at that moment.
        ip->SetSystemUnitScale(UNITS_CENTIMETERS, cmPerUnit);
        CableRunObject* run = makeRun();
        IParamBlock2* p = pb(run);
        // Scene units per centimetre: 1 in the first pass and 0.01 in the second, where the tail
        // of 30 becomes 0.3 and the wire radius 0.35 becomes 0.0035.
        const float k = float(1.0 / cmPerUnit);
        p->SetValue(kRunSeed, 0, 77);
        // Read before the style is set, since the height already depends on the scene's unit and
        // cannot be a fixed number here.
        const float height = p->GetFloat(kRunHeight, 0);
        p->SetValue(kRunStyle, 0, int(kRunStyleOldBuildingMess));
        EXPECT_EQ(p->GetInt(kRunWires, 0), 14) << unitLabel;
        EXPECT_FLOAT_EQ(p->GetFloat(kRunTail, 0), 30.0f * k) << unitLabel;
        EXPECT_FLOAT_EQ(p->GetFloat(kRunWireRadius, 0), 0.35f * k) << unitLabel;
        EXPECT_FLOAT_EQ(p->GetFloat(kRunClipSpacing, 0), 55.0f * k) << unitLabel;
        EXPECT_FLOAT_EQ(p->GetFloat(kRunMessy, 0), 0.85f) << unitLabel;  // fractions as they are
        EXPECT_EQ(p->GetInt(kRunClipKind, 0), 0) << unitLabel;
        // Only the fourteen: the seed and the height stay.
        EXPECT_EQ(p->GetInt(kRunSeed, 0), 77);
        EXPECT_EQ(p->GetFloat(kRunHeight, 0), height);

        // "Custom" keeps the preset's values; a hand edit leaves the style alone.
        p->SetValue(kRunStyle, 0, int(kRunStyleCustom));
        EXPECT_EQ(p->GetInt(kRunWires, 0), 14);
        p->SetValue(kRunStyle, 0, int(kRunStyleIndustrialHeavy));
        EXPECT_FLOAT_EQ(p->GetFloat(kRunStandoff, 0), 1.0f * k);
        p->SetValue(kRunWires, 0, 9);
        // Setting a value by hand must not turn the style back to Custom, nor may the style put
        // its own wire count back.
        EXPECT_EQ(p->GetInt(kRunStyle, 0), int(kRunStyleIndustrialHeavy));
        EXPECT_EQ(p->GetInt(kRunWires, 0), 9);
    }
}

TEST_F(RunScene, NewRunsConvertTheirLengthsLoadedOnesKeepThem) {
    ip->SetSystemUnitScale(UNITS_CENTIMETERS, 2.54);  // an inch scene
    auto* made = static_cast<CableRunObject*>(GetRunDesc()->Create(false));
    // True stands for a run made while a scene loads. Its values are already in that scene's
    // units, so converting them again would shrink them at each load.
    auto* loaded = static_cast<CableRunObject*>(GetRunDesc()->Create(true));
    // 0.35 / 2.54 is 0.1378. Every length is divided in this way, but plain ratios keep their
    // number.
    EXPECT_NEAR(pb(made)->GetFloat(kRunWireRadius, 0), 0.1378f, 1e-4f);
    EXPECT_NEAR(pb(made)->GetFloat(kRunHeight, 0), 150.0f / 2.54f, 1e-3f);
    EXPECT_NEAR(pb(made)->GetFloat(kRunClipThick, 0), 0.15f / 2.54f, 1e-6f);
    EXPECT_EQ(pb(made)->GetFloat(kRunTrimEnd, 0), 1.0f);  // not a length
    EXPECT_EQ(pb(made)->GetFloat(kRunStrayDrop, 0), 3.0f);
    EXPECT_EQ(pb(loaded)->GetFloat(kRunWireRadius, 0), 0.35f);
    // No node was made for these objects, so the test has to delete them itself.
    made->DeleteThis();
    loaded->DeleteThis();

    ip->SetSystemUnitScale(UNITS_CENTIMETERS, 1.0);
    auto* cm = static_cast<CableRunObject*>(GetRunDesc()->Create(false));
    // Compared exactly: at one centimetre per unit the conversion must not change even the last
    // bit.
    EXPECT_EQ(pb(cm)->GetFloat(kRunWireRadius, 0), 0.35f);
    cm->DeleteThis();
}

TEST_F(RunScene, ReadRunSettingsMaterialIDsAndSceneScale) {
    CableRunObject* run = makeRun();
    IParamBlock2* p = pb(run);
    RunSettings s = readRunSettings(p, 0);
    EXPECT_EQ(s.wires, 12);
    EXPECT_EQ(s.looseness, 0.6f);  // the block's default, not the record's
    EXPECT_EQ(s.clipMatID, 3);
    EXPECT_EQ(s.screwMatID, 4);
    EXPECT_FALSE(s.flat);
    EXPECT_TRUE(s.genUV);
    EXPECT_EQ(s.uvLength, 100.0f);

    p->SetValue(kRunClipMatID, 0, 12);
    p->SetValue(kRunColors, 0, 7);
    p->SetValue(kRunBundleShape, 0, 1);
    s = readRunSettings(p, 0);
    // The clip parameter counts from 1, so 12 is read as 11. The screws stay automatic: colours 0
    // to 6, then the clips' usual 7, then 8, although the clips have moved elsewhere.
    EXPECT_EQ(s.clipMatID, 11);
    EXPECT_EQ(s.screwMatID, 8);
    EXPECT_TRUE(s.flat);

    // Tail and standoff get values of their own first, because a zero would pass the doubling
    // check whether it was scaled or not.
    p->SetValue(kRunTail, 0, 5.0f);
    p->SetValue(kRunStandoff, 0, 0.5f);
    const RunSettings one = readRunSettings(p, 0);
    p->SetValue(kRunSceneScale, 0, 2.0f);
    const RunSettings two = readRunSettings(p, 0);
    for (auto f : {&RunSettings::wireRadius, &RunSettings::slack, &RunSettings::standoff, &RunSettings::tail,
                   &RunSettings::clipWidth, &RunSettings::clipSpacing, &RunSettings::clipThick})
        EXPECT_EQ(two.*f, 2.0f * (one.*f));
    // Twist goes the other way, halved when lengths double, so twist times length stays the same
    // and the scaled bundle keeps its look. Ratios such as messy are not touched.
    EXPECT_EQ(two.twist, 0.5f * one.twist);
    EXPECT_EQ(two.strayDrop, one.strayDrop);
    EXPECT_EQ(two.messy, one.messy);
}

TEST_F(RunScene, TheSplinePickTakesShapesOnly) {
    INode* line = ip->CreateObjectNode(new LineShape({{0, 0, 0}, {10, 0, 0}}), "Line");
    INode* box = flatWall();
    PBValidator* v = findRunParam("pathSpline")->validator;
    ASSERT_NE(v, nullptr);
    auto node = [](INode* n) {
        PBValue value;
        value.n = n;
        return value;
    };
    // No node at all is valid, so that a picked spline can be cleared again. The validator guards
    // the picking only; a node set from code is checked when the run evaluates.
    EXPECT_TRUE(v->Validate(node(nullptr)));
    EXPECT_TRUE(v->Validate(node(line)));
    EXPECT_FALSE(v->Validate(node(box)));
}

}  // namespace
}  // namespace kestrin
