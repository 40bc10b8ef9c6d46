/*
 * Checks the cable's parameter block and the settings that readCableSettings derives from it. The
 * table kRows holds the expected block; one test compares it with the descriptor, and the unit
 * test reuses its length rows. The reading tests make a bare cable, write raw values into its
 * block and look at the returned settings and at the validity interval the reader narrows. The
 * rollout, preset and refresh tests first put the cable in a node, then follow what a parameter
 * change sets off. Platform state is shared by the whole process, so the fixture resets it around
 * each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/material_refresh.h"
#include "platform/interface.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

struct CableParams : ::testing::Test {
    // Fetched when the fixture is constructed, before SetUp calls ResetPlatform, so the interface
    // pointer has to stay valid across a reset.
    Interface* ip = GetCOREInterface();
    // The class descriptor is registered last, so that it goes into the freshly reset platform.
    void SetUp() override {
        ResetPlatform();
        stopMaterialRefresh();
        ip->RegisterClassDesc(GetCableObjDesc());
    }
    // A test may end with a refresh timer still pending, as the bulb test does. It is stopped here
    // so that the next test can count timers from zero.
    void TearDown() override {
        stopMaterialRefresh();
        ResetPlatform();
    }
    // The cast relies on the descriptor creating a CableObject. A test that keeps its cable out of
    // a node has to call DeleteThis itself; tests that pass it to CreateObjectNode do not.
    CableObject* newCable() { return static_cast<CableObject*>(GetCableObjDesc()->Create(false)); }
};

struct Row {
    int id;
    const char* name;
    // Also decides which rows the unit test covers: TYPE_WORLD marks a length whose default is
    // converted to scene units, so a length declared as TYPE_FLOAT would stay unconverted.
    ParamType2 type;
    // Given in centimetres for lengths and cast to int for integers and booleans. For nodes,
    // points, colours and file names the 0 is a filler that is not compared.
    float def;  // numbers and booleans
    // Both 0 means that the row states no range and the check is skipped. A range such as 0 to 1
    // is still compared, because one end differs from 0.
    float lo, hi;
    const char* label;
    // Index of the rollout that shows the parameter: 0 cable, 1 parallel wires, 2 string lights, 3
    // wind. The two anchor tables have -1.
    int map;
    bool animatable;
};

// The block as users and scripts meet it: ids and names are stored in scenes.
const Row kRows[] = {
    {0, "anchorNodes", TYPE_INODE_TAB, 0, 0, 0, "Anchor objects", -1, false},
    {1, "anchorPoints", TYPE_POINT3_TAB, 0, 0, 0, "Anchor points", -1, false},
    {2, "sagMode", TYPE_INT, 0, 0, 1, "Sag by", 0, false},
    {3, "sagPercent", TYPE_FLOAT, 5.0f, 0, 100, "Sag (% of span)", 0, true},
    {4, "lengthFactor", TYPE_FLOAT, 1.02f, 1, 3, "Length (x span)", 0, true},
    {11, "profile", TYPE_INT, 0, 0, 5, "Profile", 0, false},
    {44, "style", TYPE_INT, 0, 0, 10, "Style", 0, false},
    {40, "endFitting", TYPE_INT, 0, 0, 4, "End fitting", 0, false},
    {41, "wallPlate", TYPE_BOOL, 0, 0, 1, "Wall plate + eye bolt", 0, false},
    {42, "fittingSize", TYPE_FLOAT, 1.0f, 0.1f, 20, "Fitting size x", 0, true},
    {43, "fittingMatID", TYPE_INT, 3, 1, 1000, "Fitting material ID", 0, true},
    {5, "radius", TYPE_WORLD, 1.0f, 0.001f, 100000, "Thickness (radius)", 0, true},
    {6, "sides", TYPE_INT, 8, 3, 64, "Sides", 0, true},
    {7, "segments", TYPE_INT, 24, 2, 1000, "Segments per span", 0, true},
    {12, "ropeStrands", TYPE_INT, 3, 2, 8, "Rope strands", 0, true},
    {13, "layLength", TYPE_WORLD, 20.0f, 0.01f, 1000000, "Rope twist length", 0, true},
    {30, "linkLength", TYPE_WORLD, 8.0f, 0.1f, 100000, "Chain link length", 0, true},
    {8, "matID", TYPE_INT, 1, 1, 1000, "Material ID", 0, true},
    {9, "genUV", TYPE_BOOL, 1, 0, 1, "Generate mapping coords.", 0, false},
    {10, "uvLength", TYPE_WORLD, 100.0f, 0.001f, 10000000, "U tile length", 0, true},
    {45, "sceneScale", TYPE_FLOAT, 1.0f, 0.001f, 1000, "Scene scale x (all sizes)", 0, true},
    {14, "wires", TYPE_INT, 1, 1, 64, "Wires", 1, true},
    {15, "wireSpacing", TYPE_WORLD, 30.0f, 0, 1000000, "Spacing", 1, true},
    {16, "wireLayout", TYPE_INT, 0, 0, 2, "Layout", 1, false},
    {31, "poleTop", TYPE_BOOL, 1, 0, 1, "Wire picked objects at their top", 1, false},
    {32, "poleDrop", TYPE_WORLD, 5.0f, -1000000, 1000000, "Below the top by", 1, true},
    {22, "lightsOn", TYPE_BOOL, 0, 0, 1, "String lights", 2, false},
    {23, "lightSpacing", TYPE_WORLD, 50.0f, 0.1f, 1000000, "Spacing", 2, true},
    {24, "bulbSize", TYPE_WORLD, 4.0f, 0.01f, 100000, "Bulb size", 2, true},
    {28, "bulbDrop", TYPE_WORLD, 5.0f, 0, 100000, "Hang below cable", 2, true},
    {25, "bulbNode", TYPE_INODE, 0, 0, 0, "Custom bulb", 2, false},
    {26, "bulbMatID", TYPE_INT, 2, 1, 1000, "Bulb material ID", 2, true},
    {27, "bulbLevels", TYPE_INT, 5, 1, 32, "Brightness levels", 2, true},
    {29, "bulbSeed", TYPE_INT, 1, 0, 99999, "Seed", 2, true},
    {33, "emission", TYPE_BOOL, 1, 0, 1, "Bulbs glow", 2, false},
    {34, "brightness", TYPE_FLOAT, 8.0f, 0, 100000, "Brightness", 2, true},
    {35, "randomBright", TYPE_FLOAT, 0.5f, 0, 1, "Random brightness", 2, true},
    {36, "bulbColor", TYPE_RGBA, 0, 0, 0, "Bulb colour", 2, true},
    {17, "windOn", TYPE_BOOL, 0, 0, 1, "Wind sway", 3, false},
    {18, "windAmp", TYPE_WORLD, 10.0f, 0, 1000000, "Sway amount", 3, true},
    {19, "windPeriod", TYPE_INT, 60, 2, 100000, "Loop (frames)", 3, true},
    {21, "windSeed", TYPE_INT, 1, 0, 99999, "Seed", 3, true},
    {37, "tornadoFile", TYPE_FILENAME, 0, 0, 0, "Wind file (.ktw)", 3, false},
    {38, "tornadoSnap", TYPE_BOOL, 1, 0, 1, "Snap when overloaded", 3, false},
    {39, "tornadoStrength", TYPE_FLOAT, 1.0f, 0.01f, 100, "Strength x", 3, true},
};

}  // namespace

TEST_F(CableParams, BlockMatchesItsTableInRolloutOrder) {
    const ParamBlockDesc2& d = cableParamBlockDesc();
    EXPECT_EQ(d.ID, 0);
    EXPECT_EQ(d.int_name, "params");
    EXPECT_EQ(d.ref_no, 0);
    // Fatal on a mismatch, because the loop below indexes d.params by row number and would run
    // past the end of a shorter block.
    ASSERT_EQ(d.Count(), int(std::size(kRows)));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& r = kRows[i];
        // Matched by position, not by id, so the order of the rows is tested too: id 11 has to
        // follow id 4 in the block.
        const ParamDef& p = d.params[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.type, r.type);
        EXPECT_EQ(p.label, r.label);
        EXPECT_EQ(p.map, r.map);
        EXPECT_EQ((p.flags & P_ANIMATABLE) != 0, r.animatable);
        if (p.type == TYPE_INT || p.type == TYPE_BOOL) {
            EXPECT_EQ(p.def.i, int(r.def));
        } else if (p.type == TYPE_FLOAT || p.type == TYPE_WORLD) {
            EXPECT_FLOAT_EQ(p.def.f, r.def);
        }
        // Rows without a range are left out here, so a range added to such a parameter goes
        // unnoticed until its row states one.
        if (r.lo != 0 || r.hi != 0) {
            EXPECT_FLOAT_EQ(p.rangeMin, r.lo);
            EXPECT_FLOAT_EQ(p.rangeMax, r.hi);
        }
    }
    // The colour default does not fit the table's single float, so it is compared here.
    EXPECT_EQ(d.GetParamDef(kCableBulbColor)->def.p, (Point3{1.0f, 0.72f, 0.42f}));
    EXPECT_EQ(d.GetParamDef(kCableBulbNode)->prompt, "Custom bulb");
    EXPECT_NE(d.GetParamDef(kCableBulbNode)->validator, nullptr);
    // Id 20 is a gap in the numbering and 46 is one past the highest id, 45; looking up either
    // must give -1.
    EXPECT_EQ(d.IDtoIndex(20), -1);
    EXPECT_EQ(d.IDtoIndex(46), -1);

    using L = std::vector<std::string>;
    // The stored value is an index into these lists, so their order matters as much as their
    // wording: inserting an entry in the middle would change the meaning of values already saved.
    EXPECT_EQ(d.GetParamDef(kCableSagMode)->items, (L{"Percent of span", "Cable length"}));
    EXPECT_EQ(d.GetParamDef(kCableProfile)->items,
              (L{"Round cable", "Twisted rope", "Flat strap", "Chain", "Steel wire rope", "Braided rope"}));
    EXPECT_EQ(d.GetParamDef(kCableEndFitting)->items,
              (L{"None", "Eye + thimble + ferrule", "Eye + shackle", "Snap hook", "Turnbuckle"}));
    EXPECT_EQ(d.GetParamDef(kCableWireLayout)->items, (L{"Side by side", "Stacked", "Grid"}));
    const L& styles = d.GetParamDef(kCableStyle)->items;
    // Fatal, since entry 10 is read below. The 11 names match the style range 0 to 10.
    ASSERT_EQ(styles.size(), 11u);
    EXPECT_EQ(styles[0], "Custom");
    EXPECT_EQ(styles[1], "Steel wire rope");
    EXPECT_EQ(styles[10], "Heavy chain");
}

TEST_F(CableParams, EditingOpensTheFourRolloutsWithTheirTitles) {
    CableObject* cable = newCable();
    ip->CreateObjectNode(cable);
    ip->EditObject(cable);
    struct Page {
        const char* title;
        bool open;
        // One parameter that must appear on the page, which shows that the map numbers lead to the
        // intended rollouts.
        ParamID sample;
    };
    for (Page p : {Page{"Kestrin Cables - Cable", true, kCableStyle}, Page{"Parallel wires", false, kCableWires},
                   Page{"String lights", false, kCableBulbNode}, Page{"Wind", false, kCableTornadoFile}}) {
        HWND w = ip->FindRollupPage(p.title);
        // Fatal, because the window is dereferenced on the next lines.
        ASSERT_NE(w, nullptr) << p.title;
        EXPECT_EQ(w->open, p.open) << p.title;
        EXPECT_NE(std::find(w->paramIds.begin(), w->paramIds.end(), p.sample), w->paramIds.end()) << p.title;
    }
    ip->StopEditing();
    EXPECT_EQ(ip->FindRollupPage("Kestrin Cables - Cable"), nullptr);
    EXPECT_EQ(ip->FindRollupPage("Wind"), nullptr);
}

TEST_F(CableParams, ReadsANewCableWithZeroBasedMaterialsValidForever) {
    CableObject* cable = newCable();
    Interval valid = FOREVER;
    CableSettings s = readCableSettings(cable->GetParamBlockByID(0), 320, valid);
    // The block counts material IDs from 1 and the settings from 0, so the defaults 1, 2 and 3 for
    // cable, bulb and fitting are read as 0, 1 and 2.
    EXPECT_EQ(s.matID, 0);
    EXPECT_EQ(s.bulbMatID, 1);
    EXPECT_EQ(s.fittingMatID, 2);
    EXPECT_FLOAT_EQ(s.windPeriod, 60.0f);
    // Not a parameter of the block: the reader supplies this smallest fitting size, 0.45 cm, in
    // scene units.
    EXPECT_FLOAT_EQ(s.minFittingSize, 0.45f);
    EXPECT_FLOAT_EQ(s.radius, 1.0f);
    EXPECT_TRUE(s.genUV);
    // The read is at tick 320, which is frame 2 at 160 ticks per frame. The frame stays 0 because
    // only a moving cable depends on it.
    EXPECT_FLOAT_EQ(s.evalFrame, 0.0f) << "no sway, no frame";
    EXPECT_TRUE(valid.IsInfinite()) << "nothing animated: valid for all time";
    // A new cable names no wind file. The field pointer is filled in by cableTornadoPass, not by
    // this read.
    EXPECT_EQ(s.windField, nullptr);
    cable->DeleteThis();
}

TEST_F(CableParams, SceneScaleMultipliesSizesOnly) {
    CableObject* cable = newCable();
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    Interval valid = FOREVER;
    // Read once at the default scale of 1. The cases below all compare with it, so their factors
    // do not build up from one case to the next.
    const CableSettings base = readCableSettings(pb, 0, valid);
    struct Case {
        float scale, factor;
    };
    // A scale of 0 or below is held at the range minimum: -5 gives the factor 0.001, so a radius
    // of 1 is read as 0.001 and never as zero or negative.
    for (Case c : {Case{2.0f, 2.0f}, Case{0.0f, 0.001f}, Case{-5.0f, 0.001f}}) {
        SCOPED_TRACE(c.scale);
        pb->SetValue(kCableSceneScale, 0, c.scale);
        CableSettings s = readCableSettings(pb, 0, valid);
        for (auto f : {&CableSettings::radius, &CableSettings::layLength, &CableSettings::linkLength,
                       &CableSettings::uvLength, &CableSettings::wireSpacing, &CableSettings::lightSpacing,
                       &CableSettings::bulbSize, &CableSettings::windAmp, &CableSettings::bulbDrop,
                       &CableSettings::minFittingSize})
            EXPECT_FLOAT_EQ(s.*f, base.*f * c.factor);
        // These are ratios, percentages and counts. Fitting size is itself a multiplier, so
        // scaling it as well would apply the scene scale twice to the fittings.
        EXPECT_FLOAT_EQ(s.fittingSize, base.fittingSize);
        EXPECT_FLOAT_EQ(s.sagPercent, base.sagPercent);
        EXPECT_FLOAT_EQ(s.lengthFactor, base.lengthFactor);
        EXPECT_EQ(s.sides, base.sides);
    }
    cable->DeleteThis();
}

TEST_F(CableParams, ScriptValuesOutsideTheRangesAreReadSafely) {
    CableObject* cable = newCable();
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    pb->SetValue(kCableWindPeriod, 0, 1);
    pb->SetValue(kCableMatID, 0, 0);
    pb->SetValue(kCableBulbMatID, 0, 7);
    pb->SetValue(kCableProfile, 0, 5);
    Interval valid = FOREVER;
    CableSettings s = readCableSettings(pb, 0, valid);
    // The period 1 is raised to the range minimum of 2.
    EXPECT_FLOAT_EQ(s.windPeriod, 2.0f);
    // A stored 0 would become -1 after the step to zero-based numbers, so it is held at 0, the
    // same result as for a stored 1. The valid 7 simply becomes 6.
    EXPECT_EQ(s.matID, 0);
    EXPECT_EQ(s.bulbMatID, 6);
    // The last profile is within range and must come through unchanged.
    EXPECT_EQ(s.profile, 5);
    cable->DeleteThis();
}

TEST_F(CableParams, WindSwayNarrowsValidityToTheInstant) {
    CableObject* cable = newCable();
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    pb->SetValue(kCableWindOn, 0, true);
    pb->SetValue(kCableWindPeriod, 0, 90);
    Interval valid = FOREVER;
    CableSettings s = readCableSettings(pb, 800, valid);
    EXPECT_TRUE(s.windOn);
    EXPECT_FLOAT_EQ(s.windPeriod, 90.0f);
    EXPECT_FLOAT_EQ(s.evalFrame, 5.0f) << "800 ticks at 160 per frame";
    // Swaying wire has a different shape at each instant, so a cached result may not be reused at
    // any other tick.
    EXPECT_TRUE(valid == Interval(800, 800));

    // An animated value alone narrows validity to where it holds.
    pb->SetValue(kCableWindOn, 0, false);
    // With animate mode on, the write at tick 1600 sets a key instead of a constant. The radius
    // then runs from 1 at tick 0 to 3 at tick 1600, which makes 2 at tick 800.
    SetAnimateMode(true);
    pb->SetValue(kCableRadius, 1600, 3.0f);
    SetAnimateMode(false);
    // The reader only narrows the interval it is given. Without this reset it would still be the
    // single instant left by the sway read, and the check below would prove nothing.
    valid = FOREVER;
    s = readCableSettings(pb, 800, valid);
    EXPECT_FLOAT_EQ(s.radius, 2.0f);
    EXPECT_TRUE(valid == Interval(800, 800));
    cable->DeleteThis();
}

TEST_F(CableParams, NewCablesKeepTheirPhysicalSizeInEveryUnit) {
    struct Case {
        UnitType unit;
        float k;  // scene units per centimetre
    };
    for (Case c : {Case{UNITS_CENTIMETERS, 1.0f}, Case{UNITS_INCHES, 1.0f / 2.54f}, Case{UNITS_METERS, 0.01f}}) {
        SCOPED_TRACE(c.k);
        // Has to come before newCable, because the defaults are converted to scene units when the
        // cable is created.
        ip->SetSystemUnitScale(c.unit, 1.0);
        EXPECT_NEAR(sceneUnitsPerCm(), c.k, 1e-7f);
        CableObject* cable = newCable();
        IParamBlock2* pb = cable->GetParamBlockByID(0);
        for (const Row& r : kRows) {
            if (r.type != TYPE_WORLD) continue;
            // In inches, for example, the default radius of 1 cm is stored as 1 / 2.54, about
            // 0.3937.
            EXPECT_NEAR(pb->GetFloat(r.id), r.def * c.k, 1e-6f * r.def) << r.name;
        }
        EXPECT_FLOAT_EQ(pb->GetFloat(kCableSagPercent), 5.0f) << "not a length";
        EXPECT_FLOAT_EQ(pb->GetFloat(kCableFittingSize), 1.0f);
        Interval valid = FOREVER;
        // The limit is not stored in the block, so it has to follow the unit when it is read:
        // 0.0045 in metres.
        EXPECT_NEAR(readCableSettings(pb, 0, valid).minFittingSize, 0.45f * c.k, 1e-7f);
        cable->DeleteThis();
    }
    // A scale that is not positive counts as centimetres.
    ip->SetSystemUnitScale(UNITS_CENTIMETERS, 0.0);
    // The fallback keeps the factor at 1, so the default radius below stays 1 instead of
    // collapsing to zero or growing without limit.
    EXPECT_FLOAT_EQ(sceneUnitsPerCm(), 1.0f);
    CableObject* cable = newCable();
    EXPECT_FLOAT_EQ(cable->GetParamBlockByID(0)->GetFloat(kCableRadius), 1.0f);
    cable->DeleteThis();
}

TEST_F(CableParams, ChoosingAStyleInTheRolloutWritesItsPresetInSceneUnits) {
    ip->SetSystemUnitScale(UNITS_INCHES, 1.0);
    CableObject* cable = newCable();
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    ip->CreateObjectNode(cable);
    ip->EditObject(cable);
    HWND page = ip->FindRollupPage("Kestrin Cables - Cable");
    ASSERT_NE(page, nullptr);

    // Both values differ from the defaults and from the preset of style 1, so the checks can tell
    // an untouched value from one the preset has written.
    pb->SetValue(kCableSagMode, 0, 1);
    pb->SetValue(kCableRadius, 0, 3.0f);
    ASSERT_TRUE(ip->UserSetParam(page, kCableStyle, PBValue::Int(0)));
    EXPECT_FLOAT_EQ(pb->GetFloat(kCableRadius), 3.0f) << "Custom changes nothing";
    EXPECT_EQ(pb->GetInt(kCableSagMode), 1);

    ASSERT_TRUE(ip->UserSetParam(page, kCableStyle, PBValue::Int(1)));
    EXPECT_EQ(pb->GetInt(kCableStyle), 1);
    // Styles and profiles are numbered separately: style 1 and profile 4 are both called "Steel
    // wire rope".
    EXPECT_EQ(pb->GetInt(kCableProfile), 4);
    // Presets hold centimetres and convert as they write: 0.5 cm is stored as about 0.197 inches.
    EXPECT_NEAR(pb->GetFloat(kCableRadius), 0.5f / 2.54f, 1e-6f);
    EXPECT_NEAR(pb->GetFloat(kCableLayLength), 3.5f / 2.54f, 1e-6f);
    EXPECT_NEAR(pb->GetFloat(kCableLinkLength), 8.0f / 2.54f, 1e-6f);
    EXPECT_EQ(pb->GetInt(kCableRopeStrands), 6);
    EXPECT_EQ(pb->GetInt(kCableSagMode), 0);
    EXPECT_FLOAT_EQ(pb->GetFloat(kCableSagPercent), 12.0f);
    EXPECT_EQ(pb->GetInt(kCableEndFitting), 1);
    EXPECT_EQ(pb->GetInt(kCableWallPlate), 1);
    EXPECT_EQ(pb->GetInt(kCableSides), 12);
    EXPECT_FLOAT_EQ(pb->GetFloat(kCableTornadoStrength), 6.0f);
    // The flag has to be down again once the preset is written, since the choice of style 5
    // further on must still apply.
    EXPECT_FALSE(cable->ApplyingPreset());

    // The preset is ordinary values afterwards: editing keeps the style.
    ASSERT_TRUE(ip->UserSetParam(page, kCableRadius, PBValue::Float(2.0f)));
    EXPECT_EQ(pb->GetInt(kCableStyle), 1);
    EXPECT_FLOAT_EQ(pb->GetFloat(kCableRadius), 2.0f);
    Interval valid = FOREVER;
    // The radius comes back as typed: conversion happens when defaults and presets are written,
    // not when the block is read.
    EXPECT_FLOAT_EQ(readCableSettings(pb, 0, valid).radius, 2.0f);

    ASSERT_TRUE(ip->UserSetParam(page, kCableStyle, PBValue::Int(5)));
    // Style 1 switched the plate on, so a preset must also write the values it wants off, not just
    // those it turns on.
    EXPECT_EQ(pb->GetInt(kCableWallPlate), 0) << "Thin orange cord has no wall plate";
    EXPECT_EQ(pb->GetInt(kCableProfile), 5);
}

// Listens to a cable's block and, the first time the profile changes, picks another style, as
// a script reacting to the preset's writes might.
struct StylePicker : ReferenceMaker {
    // Must be set before the reference is made, because notifications are matched against it.
    IParamBlock2* pb = nullptr;
    int style = 0;
    bool fired = false;
    RefResult NotifyRefChanged(const Interval&, ReferenceTarget* target, PartID&, RefMessage msg,
                               bool) override {
        if (msg == REFMSG_CHANGE && target == pb && pb->LastNotifyParamID() == kCableProfile && !fired) {
            // Set before the write, because SetValue notifies again while this call is still
            // running. Setting it afterwards could let a nested profile change start the same
            // write over.
            fired = true;
            pb->SetValue(kCableStyle, 0, style);
        }
        return REF_SUCCEED;
    }
};

TEST_F(CableParams, AStyleChosenWhileAPresetIsWrittenAppliesNoSecondPreset) {
    CableObject* cable = newCable();
    ip->CreateObjectNode(cable);
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    StylePicker picker;
    picker.pb = pb;
    picker.style = 9;  // "Hanging chain"
    picker.ReplaceReference(0, pb, false);
    // Written straight to the block, not through the rollout, and the preset still runs. Its
    // profile write wakes the picker, which sets style 9 in the middle of it. The block ends up
    // with style 9 but with the profile of style 1.
    pb->SetValue(kCableStyle, 0, 1);  // "Steel wire rope"
    EXPECT_TRUE(picker.fired);
    EXPECT_EQ(pb->GetInt(kCableProfile), 4) << "the chain preset must not have run inside the first";
    EXPECT_EQ(pb->GetInt(kCableStyle), 9);
    EXPECT_FALSE(cable->ApplyingPreset());
    // The picker lives on the stack, so it has to let go of the block before it goes out of scope;
    // a later change would otherwise notify a destroyed object.
    picker.DeleteReference(0);
}

TEST_F(CableParams, BulbChangesAskForOneMaterialRefresh) {
    CableObject* cable = newCable();
    ip->CreateObjectNode(cable);
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    pb->SetValue(kCableSides, 0, 10);
    EXPECT_EQ(PendingTimerCount(), 0) << "not a material parameter";
    // Three different colours, so each write is a real change, yet they share a single pending
    // timer.
    for (float g : {0.1f, 0.2f, 0.3f}) pb->SetValue(kCableBulbColor, 0, Color{1.0f, g, 0.0f});
    EXPECT_EQ(PendingTimerCount(), 1);
    AdvanceClock(400);
    EXPECT_EQ(PendingTimerCount(), 0);
    // Once the timer has fired, the next bulb change must start a new one; a request still marked
    // as pending would swallow it.
    pb->SetValue(kCableBulbLevels, 0, 3);
    EXPECT_EQ(PendingTimerCount(), 1);
}
