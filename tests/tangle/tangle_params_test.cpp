// The tangle's parameter block: ids, rollouts and controls as scenes and scripts know them,
// the reading into SimSettings with the scene scale, and a new tangle's unit conversion.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "platform/interface.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

// Gives each test a reset host that knows the tangle class. Tests take a parameter block from
// block, store values as a script would, and read them back through readSimSettings or
// readTangleInputs. Unit and frame rate belong to the host, so the reset on both sides keeps them
// from reaching other tests.
struct TangleParams : ::testing::Test {
    Interface* ip = GetCOREInterface();
    void SetUp() override {
        ResetPlatform();
        ip->RegisterClassDesc(GetTangleDesc());
    }
    void TearDown() override { ResetPlatform(); }
    // With loading true the object is created as for a scene being read, which leaves its defaults
    // as they are. Otherwise creation converts them to the system unit, so a test must set the
    // unit before it calls this.
    IParamBlock2* block(bool loading = false) {
        auto* t = static_cast<CableTangleObject*>(GetTangleDesc()->Create(loading));
        ip->CreateObjectNode(t, "Tangle");
        return t->GetParamBlockByID(0);
    }
};

TEST_F(TangleParams, TableHoldsEveryParameterOnce) {
    const auto table = tangleParamTable();
    ASSERT_EQ(table.size(), 43u);
    std::set<int> ids, labels;
    for (const TangleParam& r : table) {
        ids.insert(r.def.id);
        labels.insert(r.labelStringId);
    }
    // 43 different ids with 42 as the largest: as long as none is negative, each number from 0 to
    // 42 is used exactly once.
    EXPECT_EQ(ids.size(), 43u);
    EXPECT_EQ(*ids.rbegin(), 42);
    EXPECT_EQ(labels.size(), 43u);
    // Declared in the rollouts' order: sceneScale (40) right after matID (33), then live (34).
    EXPECT_EQ(table[33].def.name, "matID");
    EXPECT_EQ(table[34].def.name, "sceneScale");
    EXPECT_EQ(table[35].def.name, "live");

    // One type for all kinds of parameters: whole numbers and switches are compared as floats,
    // which hold values of this size exactly.
    struct Want {
        const char* name;
        ParamID id;
        float dflt, lo, hi;
        int map;
        std::vector<int> controls;
    };
    // Numbers typed by the user have two control ids, choices and switches have one. The map is
    // the index of the rollout, 0 to 3, in the list of four checked further down.
    const Want wants[] = {
        {"cables", 0, 400, 1, 100000, 0, {2801, 2802}},
        {"length", 2, 300, 0.01f, 10000000, 0, {2805, 2806}},
        {"startMode", 6, 0, 0, 3, 0, {2813}},
        {"gravity", 22, 0, -1000000, 1000000, 1, {2843, 2844}},
        {"ground", 23, 0, 0, 1, 1, {2845}},
        {"useGPU", 28, 1, 0, 1, 2, {2854}},
        {"vpMode", 30, 1, 0, 2, 3, {2857}},
        {"tearRandom", 39, 0.3f, 0, 1, 1, {2877, 2878}},
        {"wringAxis", 42, 0, 0, 2, 1, {2872}},
    };
    for (const Want& w : wants) {
        const TangleParam* r = findTangleParam(w.name);
        ASSERT_NE(r, nullptr) << w.name;
        EXPECT_EQ(r->def.id, w.id) << w.name;
        // Integer and boolean defaults are kept in a different field from float ones, so the type
        // has to be looked at before the default is read.
        const float dflt = r->def.type == TYPE_INT || r->def.type == TYPE_BOOL ? float(r->def.def.i) : r->def.def.f;
        EXPECT_EQ(dflt, w.dflt) << w.name;
        EXPECT_EQ(r->def.rangeMin, w.lo) << w.name;
        EXPECT_EQ(r->def.rangeMax, w.hi) << w.name;
        EXPECT_EQ(r->def.map, w.map) << w.name;
        EXPECT_EQ(r->def.controlIds, w.controls) << w.name;
    }
    EXPECT_EQ(findTangleParam("startMode")->def.items[3], "A bundle along X (for wringing)");
    EXPECT_EQ(findTangleParam("vpMode")->def.items[2], "Full cable (mesh)");
    EXPECT_EQ(findTangleParam("holdEnds")->def.items[2], "Hold the start end only");

    // The rollouts.
    const ParamBlockDesc2& d = tangleParamBlockDesc();
    ASSERT_EQ(d.maps.size(), 4u);
    EXPECT_EQ(d.maps[0].title, "Kestrin Cables - Tangle");
    EXPECT_EQ(d.maps[1].dialogId, 1881);
    EXPECT_TRUE(d.maps[1].open);
    EXPECT_EQ(d.maps[2].title, "Solver");
    EXPECT_FALSE(d.maps[3].open);
}

TEST_F(TangleParams, SceneScaleScalesSizesSpeedsAndGravityOnly) {
    IParamBlock2* pb = block();
    // Speeds and gravity get values other than zero, because zero doubled is still zero and would
    // pass without any scaling.
    pb->SetValue(kTangleVelX, 0, 10.0f);
    pb->SetValue(kTangleGravity, 0, -50.0f);
    pb->SetValue(kTanglePullSpeed, 0, 3.0f);
    pb->SetValue(kTangleSwirl, 0, 0.5f);
    // The settings are a snapshot. Later changes to the block do not reach it, so both scales can
    // be compared side by side.
    const SimSettings one = readSimSettings(pb, 0);
    pb->SetValue(kTangleSceneScale, 0, 2.0f);
    const SimSettings two = readSimSettings(pb, 0);
    // Doubling a float is exact, so plain equality is enough here. A length of 300 becomes 600.
    for (auto f : {&SimSettings::length, &SimSettings::radius, &SimSettings::sizeX, &SimSettings::sizeY,
                   &SimSettings::sizeZ, &SimSettings::velX, &SimSettings::turbulence, &SimSettings::turbScale,
                   &SimSettings::gravity, &SimSettings::pullSpeed})
        EXPECT_EQ(two.*f, 2.0f * (one.*f));
    // Rates, shares and factors do not depend on the size of the scene, so scaling them would
    // change how the cables behave.
    for (auto f : {&SimSettings::drag, &SimSettings::swirl, &SimSettings::turbSpeed, &SimSettings::containPull,
                   &SimSettings::tearStretch, &SimSettings::tearRandom, &SimSettings::lengthRandom})
        EXPECT_EQ(two.*f, one.*f);
    EXPECT_EQ(two.boxCentre.z, 300.0f);
    EXPECT_EQ(two.fieldCentre.z, 300.0f);

    pb->SetValue(kTangleSceneScale, 0, 0.00001f);  // a script can store that; it reads as 0.001
    // The lower limit applies on reading, not on storing: 300 x 0.001 = 0.3, where the stored
    // scale would have given 0.003.
    EXPECT_FLOAT_EQ(readSimSettings(pb, 0).length, 0.3f);
}

TEST_F(TangleParams, ContainmentWringAndFrameRate) {
    IParamBlock2* pb = block();
    SimSettings s = readSimSettings(pb, 0);
    // A radius of zero stands for no containment; form mode 1 below turns it into 200.
    EXPECT_EQ(s.containRadius, 0.0f);  // "Free (no shape)"
    EXPECT_FLOAT_EQ(s.wringSpeed, std::numbers::pi_v<float> / 2);
    EXPECT_EQ(s.fps, 30.0f);
    EXPECT_FALSE(s.ground);
    EXPECT_EQ(s.cables, 400);
    EXPECT_EQ(s.points, 64);
    pb->SetValue(kTangleFormMode, 0, 1);
    pb->SetValue(kTangleGround, 0, true);
    // The frame rate comes from the host and not from the block, so the settings must be read
    // again after it changes.
    ip->SetFrameRate(25);
    s = readSimSettings(pb, 0);
    EXPECT_EQ(s.containRadius, 200.0f);
    EXPECT_TRUE(s.ground);
    EXPECT_EQ(s.fps, 25.0f);

    const TangleInputs in = readTangleInputs(pb);
    EXPECT_EQ(in.startFrame, 0);
    EXPECT_TRUE(in.useGPU);
    EXPECT_TRUE(in.live);
}

TEST_F(TangleParams, NewTanglesKeepTheirPhysicalSizeInAnyUnit) {
    // Set before the tangle is made, since the conversion happens once, at creation.
    ip->SetSystemUnitScale(UNITS_METERS, 1.0);
    IParamBlock2* made = block();
    // The defaults are in centimetres: 300 of them are 3 metres, and the radius of 0.6 becomes
    // 0.006.
    EXPECT_FLOAT_EQ(made->GetFloat(kTangleLength), 3.0f);
    EXPECT_FLOAT_EQ(made->GetFloat(kTangleRadius), 0.006f);
    EXPECT_FLOAT_EQ(made->GetFloat(kTangleGravity), 0.0f);
    EXPECT_FLOAT_EQ(made->GetFloat(kTangleDrag), 2.0f);  // a rate: as it is
    // A count has no unit and is not converted.
    EXPECT_EQ(made->GetInt(kTangleCables), 400);
    // A loaded tangle keeps what its scene holds.
    EXPECT_FLOAT_EQ(block(true)->GetFloat(kTangleLength), 300.0f);
}

}  // namespace
