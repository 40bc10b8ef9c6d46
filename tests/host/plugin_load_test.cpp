// The product's library loaded as the host loads it: from its folder, through the stand-in's
// loader, its classes then used only through the registry, as a host uses them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "host/plugin.h"
#include "platform/interface.h"
#include "platform/plugins.h"

namespace kestrin {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// Only the folder of this path goes to the loader, so that folder must yield exactly one library
// for SetUp to pass.
const fs::path kLibrary = KESTRIN_PLUGIN_LIBRARY;

// Gives each test a reset platform with the library loaded. The assertions in SetUp are fatal, so
// if loading fails the test body is skipped, while TearDown still runs.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPlatform();
        ip = GetCOREInterface();
        const std::vector<PluginInfo> got = LoadPlugins(kLibrary.parent_path().string());
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].error, "");
    }
    // Unloads before the reset, while the host still has what the library registered. After a test
    // that unloads by itself this is a second UnloadPlugins call.
    void TearDown() override {
        UnloadPlugins();
        ResetPlatform();
    }
    // Finds a class by name in the host's registry, or returns null. The name is wrapped in a
    // std::string so that the text is compared, not the pointers.
    ClassDesc2* registered(const char* name) {
        for (ClassDesc2* cd : ip->Classes())
            if (std::string(cd->ClassName()) == name) return cd;
        return nullptr;
    }
    // Reaches the parameter block through the object's references alone, without casting to a
    // library class. An empty reference fails the dynamic_cast and is passed over.
    static IParamBlock2* block0(ReferenceTarget* obj) {
        for (int i = 0; i < obj->NumRefs(); ++i)
            if (auto* pb = dynamic_cast<IParamBlock2*>(obj->GetReference(i)); pb && pb->ID() == 0) return pb;
        return nullptr;
    }
    Interface* ip = nullptr;
};

TEST_F(LoadedLibrary, OffersItsFourClassesAndIsStarted) {
    const std::vector<PluginInfo> loaded = LoadedPlugins();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(fs::path(loaded[0].path).filename(), "KestrinCables.so");
    EXPECT_EQ(loaded[0].description, LibDescription());
    EXPECT_EQ(loaded[0].version, 0x65904000u);
    ASSERT_EQ(loaded[0].classes.size(), 4u);
    // One index serves both lists, so this also holds the loader's class order to that of
    // LibClassDesc.
    for (int i = 0; i < 4; ++i) {
        // The host's registry holds the very descriptors the entry points hand out.
        EXPECT_EQ(ip->FindClassDesc(loaded[0].classes[i].superClassId, loaded[0].classes[i].classId), LibClassDesc(i));
        EXPECT_EQ(LibClassDesc(i)->NumParamBlockDescs(), 1);
    }
    // Its three notifications are registered and the start-up work ran.
    EXPECT_EQ(ip->NumNotifications(), 3);
    EXPECT_NE(pluginNodeEventsKey(), 0u);
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 1);

    // Unloading inside the test lets its effects be checked. The descriptors themselves are still
    // read afterwards, to ask the registry for their ids.
    UnloadPlugins();
    EXPECT_EQ(ip->NumNotifications(), 0);
    EXPECT_EQ(pluginNodeEventsKey(), 0u);
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ip->FindClassDesc(LibClassDesc(i)->SuperClassID(), LibClassDesc(i)->ClassID()), nullptr);
}

// Each class's lengths whose defaults are centimetres, by internal name.
const struct SizeList {
    const char* className;
    // An empty list means that no default is scaled, so each float of that class must keep its
    // default in every unit.
    std::vector<const char*> params;
} kSizeLists[] = {
    {"KestrinCable", {"radius", "layLength", "linkLength", "uvLength", "wireSpacing", "poleDrop", "lightSpacing",
                      "bulbSize", "bulbDrop", "windAmp"}},
    {"KestrinCableTangle", {"length", "radius", "sizeX", "sizeY", "sizeZ", "velX", "velY", "velZ", "turbulence",
                            "turbScale", "containRadius", "gravity", "pullSpeed"}},
    {"KestrinCableRun", {"height", "standoff", "wireRadius", "slack", "tail", "clipSpacing", "clipWidth", "clipThick"}},
    {"KestrinCableNet", {}},
};

bool inSizeList(const SizeList& s, const std::string& name) {
    for (const char* p : s.params)
        if (name == p) return true;
    return false;
}

TEST_F(LoadedLibrary, NewObjectsAreScaledToTheSceneUnitAndLoadedOnesNever) {
    // The factor is one centimetre expressed in scene units: in inches a default of 2.54 becomes
    // 1, in metres a default of 10 becomes 0.1. The last row has a scale of zero, which must leave
    // the defaults as they are.
    const struct Unit {
        UnitType type;
        double scale;
        float k;  // what a size-list default is multiplied by
    } units[] = {{UNITS_CENTIMETERS, 1.0, 1.0f}, {UNITS_METERS, 1.0, 0.01f}, {UNITS_INCHES, 1.0, 1.0f / 2.54f},
                 {UNITS_CENTIMETERS, 0.0, 1.0f}};
    for (const SizeList& s : kSizeLists) {
        ClassDesc2* cd = registered(s.className);
        ASSERT_NE(cd, nullptr) << s.className;
        ParamBlockDesc2* desc = cd->GetParamBlockDescByID(0);
        ASSERT_NE(desc, nullptr);
        // A misspelt name would match no parameter in the loop below, so each one is looked up
        // first and reported by name.
        for (const char* p : s.params) EXPECT_GE(desc->NameToID(p), 0) << s.className << "." << p;
        for (const Unit& u : units) {
            SCOPED_TRACE(std::string(s.className) + " in " + std::to_string(u.k));
            ip->SetSystemUnitScale(u.type, u.scale);
            for (bool loading : {false, true}) {
                ReferenceTarget* made = cd->Create(loading);
                IParamBlock2* pb = block0(made);
                ASSERT_NE(pb, nullptr);
                for (const ParamDef& d : desc->params) {
                    if (d.type != TYPE_FLOAT && d.type != TYPE_WORLD) continue;
                    // Floats outside the list are checked too, with factor 1, which catches
                    // scaling applied to a value that is not a length.
                    const float k = !loading && inSizeList(s, d.name) ? u.k : 1.0f;
                    // The tolerance follows the unscaled default: a default of 10 allows 0.00001,
                    // and a default of 0 must match exactly.
                    EXPECT_NEAR(pb->GetFloat(d.id), d.def.f * k, 1e-6f * std::fabs(d.def.f))
                        << d.name << (loading ? " (loading)" : "");
                }
                made->DeleteThis();
            }
        }
    }
}

TEST_F(LoadedLibrary, AMetreSceneSavedAndLoadedKeepsItsValues) {
    // In metres the listed lengths differ from their defaults, so scaling them again on load would
    // show: 10 becomes 0.1 when made and would become 0.001.
    ip->SetSystemUnitScale(UNITS_METERS, 1.0);
    for (const SizeList& s : kSizeLists) ip->CreateObjectNode(dynamic_cast<Object*>(registered(s.className)->Create(false)), s.className);
    // Flattens the float values in node order, then parameter order, so comparing two results also
    // requires the nodes to come back in the same order.
    auto values = [&] {
        std::vector<float> out;
        for (INode* n : ip->AllNodes()) {
            IParamBlock2* pb = block0(n->GetObjectRef());
            for (const ParamDef& d : pb->GetDesc()->params)
                if (d.type == TYPE_WORLD || d.type == TYPE_FLOAT) out.push_back(pb->GetFloat(d.id));
        }
        return out;
    };
    const std::vector<float> made = values();
    const fs::path path = fs::temp_directory_path() / "kestrin_loaded_metres.kcs";
    ASSERT_TRUE(ip->SaveScene(path.string()));
    ResetPlatform();
    // The unit is set again after the reset, so that the file is loaded in the unit it was saved
    // in.
    ip->SetSystemUnitScale(UNITS_METERS, 1.0);
    ASSERT_TRUE(ip->LoadScene(path.string()));
    EXPECT_EQ(ip->AllNodes().size(), 4u);
    EXPECT_EQ(values(), made);
    fs::remove(path);
}

}  // namespace
}  // namespace kestrin
