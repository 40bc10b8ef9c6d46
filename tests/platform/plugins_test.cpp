/*
 * Loads real shared libraries and checks the host's dealings with them from the outside. Each test
 * links fixture libraries into a folder of its own, has the host load or describe them, and then
 * compares two things: the information the host returns and a log that the library itself writes
 * as it is called. The log is compared as a whole string, so an extra, missing or reordered call
 * fails the test. Unloading has the strictest order, since objects and callbacks whose code lies
 * in a library must be gone before it is closed.
 */
#include "platform/plugins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/interface.h"
#include "tests/support/scratch.h"

namespace kestrin::platform {
namespace {

namespace fs = std::filesystem;

// The folder is supplied by the build as a macro.
const fs::path kFixtures = KESTRIN_FIXTURE_PLUGINS;
// Must match the id that the fixture library gives its class, since lookups go by super class and
// id.
constexpr Class_ID kFixtureClass(0x0f1e2d3c, 0x4b5a6978);

// A plug-in folder of its own per case, holding links to the fixture libraries it names, and
// the log the fixture library writes what the host did to it into.
class PluginLoader : public fixture::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        ResetPlatform();
        dir = dir_;
        fs::create_directories(dir / "folder");
        log = dir / "log.txt";
        // Set before any test loads a library, so that whatever a library logs ends up in this
        // test's own folder.
        setenv("KESTRIN_FIXTURE_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        // Unloading comes first because the libraries still write to the log as they shut down,
        // which needs both the variable and the folder.
        UnloadPlugins();
        unsetenv("KESTRIN_FIXTURE_LOG");
        ResetPlatform();
        ScratchDirTest::TearDown();
    }
    // Links the variant into the folder under its own name or the one given, and returns the
    // link's path. As a link leads to the same file, two names still mean one library.
    std::string add(const std::string& variant, const std::string& as = {}) {
        const fs::path link = dir / "folder" / (as.empty() ? variant + ".so" : as);
        fs::create_symlink(kFixtures / (variant + ".so"), link);
        return link.string();
    }
    // Reads the whole log so far. If no library has written anything there is no file, and the
    // result is an empty string.
    std::string events() const {
        std::ifstream f(log);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    fs::path dir, log;
};

TEST_F(PluginLoader, LoadsAFolderRegistersItsClassesAndStartsIt) {
    add("good");
    std::ofstream(dir / "folder" / "notes.txt") << "not a library\n";  // other files are not plug-ins
    const std::vector<PluginInfo> got = LoadPlugins((dir / "folder").string());
    ASSERT_EQ(got.size(), 1u);
    const PluginInfo& p = got[0];
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.description, "Fixture plug-in");
    EXPECT_EQ(p.version, kSdkVersion);
    ASSERT_EQ(p.classes.size(), 1u);
    EXPECT_EQ(p.classes[0].name, "FixtureShape");
    EXPECT_TRUE(p.classes[0].classId == kFixtureClass);
    EXPECT_EQ(p.classes[0].superClassId, SHAPE_CLASS_ID);
    EXPECT_EQ(p.classes[0].category, "Fixtures");
    ClassDesc2* cd = GetCOREInterface()->FindClassDesc(SHAPE_CLASS_ID, kFixtureClass);
    ASSERT_NE(cd, nullptr);
    EXPECT_STREQ(cd->ClassName(), "FixtureShape");
    ASSERT_EQ(LoadedPlugins().size(), 1u);
    EXPECT_EQ(events(), "initialise\nstart-up\n");

    // Loading it again (or under another name) adds nothing and starts nothing.
    EXPECT_EQ(LoadPlugin(add("good", "again.so")).error, "");
    // The second link leads to a library that is already loaded, so the call succeeds without
    // adding an entry or running its start-up again.
    EXPECT_EQ(LoadedPlugins().size(), 1u);
    EXPECT_EQ(events(), "initialise\nstart-up\n");
}

TEST_F(PluginLoader, NotificationsReachTheLibraryAcrossResetsUntilItShutsDown) {
    add("good");
    LoadPlugins((dir / "folder").string());
    GetCOREInterface()->Render();
    // A fresh application still has its plug-ins, and what they registered as they started.
    ResetPlatform();
    GetCOREInterface()->Render();
    // Start-up appears once although both renders are reported, so the registration itself
    // outlived the reset and was not made anew by a second start.
    EXPECT_EQ(events(), "initialise\nstart-up\npre-render\npost-render\npre-render\npost-render\n");
}

TEST_F(PluginLoader, UnloadsObjectsFirstThenShutsDownThenCloses) {
    add("good");
    LoadPlugins((dir / "folder").string());
    Interface* ip = GetCOREInterface();
    ClassDesc2* cd = ip->FindClassDesc(SHAPE_CLASS_ID, kFixtureClass);
    ASSERT_NE(cd, nullptr);
    // The object's code lives in the library, so the host has to delete it before closing, which
    // the log below shows in order.
    ip->CreateObjectNode(dynamic_cast<Object*>(cd->Create(false)), "Thing");

    UnloadPlugins();
    // The library hears of the shut-down while its objects are still alive, and its own shut-down
    // function runs after they are gone.
    EXPECT_EQ(events(), "initialise\nstart-up\nshut-down notification\nobject deleted\nshut down\nunloaded\n");
    EXPECT_EQ(ip->FindClassDesc(SHAPE_CLASS_ID, kFixtureClass), nullptr);
    EXPECT_TRUE(LoadedPlugins().empty());
    EXPECT_TRUE(ip->AllNodes().empty());
    EXPECT_EQ(ip->NumNotifications(), 0);
    // The host itself is still there: its built-in classes stay.
    EXPECT_NE(ip->FindClassDesc(SHAPE_CLASS_ID, lineShapeClassID), nullptr);
}

TEST_F(PluginLoader, WhatALibraryLeavesRegisteredGoesWithIt) {
    add("forgets");
    LoadPlugins((dir / "folder").string());
    Interface* ip = GetCOREInterface();
    // This variant does not take back what it registers, so these counts show what the host has to
    // clear away itself.
    EXPECT_EQ(ip->NumNotifications(), 4);
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 1);
    // One kept over resets as a plug-in's are, but whose procedure is not the library's, stays.
    ip->SetPluginStarting(true);
    // The procedure belongs to the test program although it is registered as a plug-in's would be.
    // Its survival shows that the host picks what to remove by where the procedure lies and not by
    // how it was registered.
    ip->RegisterNotification([](void*, NotifyInfo*) {}, nullptr, NOTIFY_PRE_RENDER);
    ip->SetPluginStarting(false);
    UnloadPlugins();
    EXPECT_EQ(ip->NumNotifications(), 1);
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 0);
    // If a registration had been left behind, this would jump into code that is no longer mapped.
    ip->Render();  // nothing calls into the closed library
    ip->GetISceneEventManager().Dispatch();
    EXPECT_EQ(events(), "initialise\nstart-up\nshut-down notification\nshut down\nunloaded\n");
}

TEST_F(PluginLoader, RefusesABrokenLibraryByNameAndLoadsTheOthers) {
    add("good");
    const std::string noVersion = add("no_version");
    const std::string oldVersion = add("old_version");
    const std::string initFails = add("init_fails");
    const std::string garbage = (dir / "folder" / "garbage.so").string();
    std::ofstream(garbage) << "this is no library\n";

    const std::vector<PluginInfo> got = LoadPlugins((dir / "folder").string());
    ASSERT_EQ(got.size(), 5u);  // by file name
    // In order of file name, as the results come back. The errors are compared as beginnings,
    // because the system's own message follows "cannot be opened: ".
    const struct {
        std::string path, error;
    } expected[] = {
        {garbage, "cannot be opened: "},
        {(dir / "folder" / "good.so").string(), ""},
        {initFails, "LibInitialize failed"},
        {noVersion, "not a plug-in: it does not export LibVersion"},
        {oldVersion, "version 0x61a83e00 is not this host's (0x65904000)"},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(got[i].path, expected[i].path);
        // An empty text is the beginning of every string, so success needs an exact comparison of
        // its own.
        if (expected[i].error.empty()) EXPECT_EQ(got[i].error, "");
        else EXPECT_EQ(got[i].error.substr(0, expected[i].error.size()), expected[i].error) << got[i].error;
        EXPECT_EQ(got[i].classes.empty(), !expected[i].error.empty());
    }
    // Only the good library is loaded and started. The one that failed to initialise was
    // closed without a shut-down; the others were closed before anything ran.
    ASSERT_EQ(LoadedPlugins().size(), 1u);
    EXPECT_EQ(LoadedPlugins()[0].description, "Fixture plug-in");
    // Both good and init_fails get as far as initialising. Three libraries are then closed, while
    // the garbage file never opened and leaves no trace. Start-up comes last, after the whole
    // folder has been gone through.
    EXPECT_EQ(events(), "initialise\ninitialise\nunloaded\nunloaded\nunloaded\nstart-up\n");
}

TEST_F(PluginLoader, RefusesAClassIdAnotherLibraryHolds) {
    add("good");
    // The same library under two files: the second image offers a class id already taken.
    const fs::path copy = dir / "copy.so";
    // A copy is a different file, so the system maps it as a second library, which a link would
    // not do. It lies outside the folder so that the folder load does not pick it up.
    fs::copy_file(kFixtures / "good.so", copy);
    ASSERT_EQ(LoadPlugins((dir / "folder").string())[0].error, "");
    const PluginInfo second = LoadPlugin(copy.string());
    EXPECT_EQ(second.error, "class FixtureShape (0x0f1e2d3c, 0x4b5a6978) is already registered");
    EXPECT_EQ(LoadedPlugins().size(), 1u);
}

TEST_F(PluginLoader, DescribesALibraryWithoutStartingIt) {
    const PluginInfo p = DescribePlugin(add("good"));
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.description, "Fixture plug-in");
    ASSERT_EQ(p.classes.size(), 1u);
    EXPECT_EQ(p.classes[0].name, "FixtureShape");
    EXPECT_TRUE(LoadedPlugins().empty());
    EXPECT_EQ(GetCOREInterface()->FindClassDesc(SHAPE_CLASS_ID, kFixtureClass), nullptr);
    // The library was opened, asked about itself and closed again, with neither initialise nor
    // start-up in between.
    EXPECT_EQ(events(), "unloaded\n");
    EXPECT_EQ(DescribePlugin(add("no_version")).error, "not a plug-in: it does not export LibVersion");
    EXPECT_EQ(DescribePlugin((dir / "missing.so").string()).error.substr(0, 18), "cannot be opened: ");
}

TEST(PluginVersion, SameReleaseAndApiNumberAnyRevision) {
    // The release fills the upper 16 bits, the API number the next 8 and the revision the lowest
    // 8: 26000 is 0x6590 and 64 is 0x40.
    EXPECT_EQ(kSdkVersion, 0x65904000u);
    EXPECT_TRUE(PluginVersionAccepted(SdkVersion(26000, 64, 0)));
    // A differing revision is accepted, while a differing API number or release is refused.
    EXPECT_TRUE(PluginVersionAccepted(SdkVersion(26000, 64, 3)));
    EXPECT_FALSE(PluginVersionAccepted(SdkVersion(26000, 63, 0)));
    EXPECT_FALSE(PluginVersionAccepted(SdkVersion(25000, 64, 0)));
    EXPECT_FALSE(PluginVersionAccepted(0));
}

TEST_F(PluginLoader, OnlyLibrariesAreListedByFileNameAndNothingForAMissingFolder) {
    fs::create_directories(dir / "sub.so");  // a folder is no library
    // Written out of order, so the sorted result is the function's doing. The contents are no
    // library at all, which does not matter because listing goes by name and kind of file.
    for (const char* f : {"b.so", "a.so", "c.dlo", "d.so.txt"}) std::ofstream(dir / f) << "x";
    EXPECT_EQ(PluginFiles(dir.string()), (std::vector<std::string>{(dir / "a.so").string(), (dir / "b.so").string()}));
    EXPECT_TRUE(PluginFiles((dir / "none").string()).empty());
}

}  // namespace
}  // namespace kestrin::platform
