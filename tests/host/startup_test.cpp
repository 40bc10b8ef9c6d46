/*
 * Checks what the plugin does once the host reports that it has started: it runs one script for
 * the companion file beside the library, then writes the macro file and runs a second script that
 * loads it. The fixture points the platform layer at a scratch folder and initialises the library;
 * a test then arranges files or folders, calls startHost, and compares the recorded script runs
 * and the bytes on disk. The platform state is shared by the whole process, so it is reset around
 * the tests, and folders must be set before startHost.
 */
#include "host/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/plugin.h"
#include "platform/interface.h"

namespace kestrin {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// Body of the catch clause expected in the companion's load script. The doubled backslash leaves
// \n as two characters in the script text, so the script language, not C++, turns it into a line
// break; % is filled by format with the exception.
const std::string kLoadCatch = "format \"Kestrin Cables: could not load its scripts: %\\n\" (getCurrentException())";

// The macro file exactly as it must land on disk.
const std::string kMacroText =
    "-- Kestrin Cables macro. Written by KestrinCables.dlo at every start. The functions live in KestrinCables.mse.\r\n"
    "global KestrinCables_Wire, KestrinCables_WireCity, KestrinCables_FollowTornado, KestrinCables_FindByClass\r\n"
    "\r\n"
    "macroScript WireSelected category:\"Tarnwick\" buttonText:\"Wire selected\" tooltip:\"Kestrin Cables: wire the "
    "selected poles / buildings\"\r\n"
    "(\r\n"
    "    if KestrinCables_Wire == undefined then (\r\n"
    "        messageBox \"The Kestrin Cables scripts are missing - please reinstall Kestrin Cables.\" title:\"Kestrin "
    "Cables\"\r\n"
    "    ) else (\r\n"
    "        local c = KestrinCables_Wire (selection as array)\r\n"
    "        if c != undefined do (select c; max modify mode)\r\n"
    "    )\r\n"
    ")\r\n"
    "\r\n"
    "macroScript WireCity category:\"Tarnwick\" buttonText:\"Wire City\" tooltip:\"Kestrin Cables: wire the selected "
    "KestrinCity (power, phone, drops, messy, trays)\"\r\n"
    "(\r\n"
    "    if KestrinCables_WireCity == undefined or KestrinCables_FindByClass == undefined then (\r\n"
    "        messageBox \"The Kestrin Cables scripts are missing - please reinstall Kestrin Cables.\" title:\"Kestrin "
    "Cables\"\r\n"
    "    ) else (\r\n"
    "        local made = KestrinCables_WireCity (KestrinCables_FindByClass \"KestrinCity\")\r\n"
    "        if made.count > 0 do select made\r\n"
    "    )\r\n"
    ")\r\n"
    "\r\n"
    "macroScript FollowTornado category:\"Tarnwick\" buttonText:\"Cables follow tornado\" tooltip:\"Kestrin Cables: "
    "every cable in the scene follows the selected KestrinTornado (pins, stretch, snap)\"\r\n"
    "(\r\n"
    "    if KestrinCables_FollowTornado == undefined or KestrinCables_FindByClass == undefined then (\r\n"
    "        messageBox \"The Kestrin Cables scripts are missing - please reinstall Kestrin Cables.\" title:\"Kestrin "
    "Cables\"\r\n"
    "    ) else (\r\n"
    "        local r = KestrinCables_FollowTornado (KestrinCables_FindByClass \"KestrinTornado\")\r\n"
    "        if r != \"\" do messageBox r title:\"Kestrin Cables - Follow the tornado\"\r\n"
    "    )\r\n"
    ")\r\n";

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened yields an empty
// string, so a missing macro file shows up as a failed comparison with kMacroText.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any existing content. The stream is a temporary, so the file is flushed and closed
// before the call returns and the code under test can read it at once.
void touch(const fs::path& p, const std::string& text = "-- companion\n") {
    std::ofstream(p, std::ios::binary) << text;
}

// A fresh host with the library in plugins/ and a user macro folder, both under a
// scratch folder of this test.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPlatform();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        root = fs::temp_directory_path() /
               ("kestrin_startup_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(root);
        plugins = root / "plugins";
        macros = root / "macros";
        fs::create_directories(plugins);
        fs::create_directories(macros);
        SetModuleFileName((plugins / "KestrinCables.dlo").string());
        GetCOREInterface()->SetDir(DIR_USER_MACROS, macros.string());
        // Tests create the companion file or change folders after this call and still expect them
        // to count, so the paths have to be looked up at the startup notification, not here.
        LibInitialize();
    }
    void TearDown() override {
        // The library shuts down while the platform state it was initialised with still exists;
        // only then is that state reset.
        LibShutdown();
        ResetPlatform();
        fs::remove_all(root);
    }
    // The host reports that it has started.
    static void startHost() { GetCOREInterface()->BroadcastNotification(NOTIFY_SYSTEM_STARTUP); }
    static const std::vector<ScriptRun>& runs() { return GetCOREInterface()->ScriptRuns(); }
    // The script text joins folder and name with a backslash on every platform, so this string can
    // differ from the path macros / "Tarnwick-Cables.mcr" through which the tests read the file.
    std::string macroScriptPath() const { return macros.string() + "\\Tarnwick-Cables.mcr"; }

    fs::path root, plugins, macros;
};

TEST(StartupPaths, CompanionFileSitsBesideTheLibrary) {
    struct Case {
        const char* module;
        const char* companion;
    };
    // The companion name replaces whatever follows the last separator, of either kind: in
    // "C:\a/b\KestrinCables.dlo" that is the final backslash, in "C:/a\b/KestrinCables.dlo" the
    // final slash. Without a separator, or with an empty module name, the bare file name remains.
    const Case cases[] = {
        {"C:\\Program Files\\Host\\plugins\\KestrinCables.dlo", "C:\\Program Files\\Host\\plugins\\KestrinCables.mse"},
        {"/opt/host/plugins/KestrinCables.dlo", "/opt/host/plugins/KestrinCables.mse"},
        {"C:\\a/b\\KestrinCables.dlo", "C:\\a/b\\KestrinCables.mse"},
        {"C:/a\\b/KestrinCables.dlo", "C:/a\\b/KestrinCables.mse"},
        {"KestrinCables.dlo", "KestrinCables.mse"},
        {"", "KestrinCables.mse"},
    };
    for (const Case& c : cases) {
        ResetPlatform();
        SetModuleFileName(c.module);
        EXPECT_EQ(companionScriptPath(), c.companion) << c.module;
    }
    ResetPlatform();
    EXPECT_EQ(macroFilePath("C:\\Users\\me\\macros"), "C:\\Users\\me\\macros\\Tarnwick-Cables.mcr");
}

TEST_F(Startup, LoadsTheCompanionFileThenWritesAndLoadsTheMacroFile) {
    touch(plugins / "KestrinCables.mse");
    startHost();
    ASSERT_EQ(runs().size(), 2u);
    // The @ makes a verbatim script string, so backslashes in the path need no escaping here.
    EXPECT_EQ(runs()[0].text, "try (fileIn @\"" + (plugins / "KestrinCables.mse").string() + "\") catch (" +
                                  kLoadCatch + ")");
    // The catch is empty for the macro file: a failed load stays silent, while the companion's
    // failure prints a line.
    EXPECT_EQ(runs()[1].text, "try (fileIn @\"" + macroScriptPath() + "\") catch ()");
    for (const ScriptRun& r : runs()) {
        EXPECT_EQ(r.source, ScriptSource::NonEmbedded);
        EXPECT_TRUE(r.quietErrors);
        EXPECT_TRUE(r.logErrors);
    }
    EXPECT_EQ(readBytes(macros / "Tarnwick-Cables.mcr"), kMacroText);
}

TEST_F(Startup, MissingCompanionWarnsAndStillWritesTheMacroFile) {
    startHost();
    ASSERT_EQ(runs().size(), 2u);
    // The warning takes the place of the load script, so the companion still accounts for run 0
    // and the macro file for run 1.
    EXPECT_EQ(runs()[0].text,
              "format \"Kestrin Cables: KestrinCables.mse is missing beside the plugin - Wire / bulb-material buttons "
              "will not work. Reinstall.\\n\"");
    EXPECT_EQ(runs()[1].text, "try (fileIn @\"" + macroScriptPath() + "\") catch ()");
    EXPECT_EQ(readBytes(macros / "Tarnwick-Cables.mcr"), kMacroText);
}

TEST_F(Startup, StartingTwiceLeavesOneMacroFileWithTheSameBytes) {
    // A longer stale file from an older install must be replaced, not overwritten in part.
    touch(macros / "Tarnwick-Cables.mcr", std::string(kMacroText.size() + 100, 'x'));
    startHost();
    const std::string first = readBytes(macros / "Tarnwick-Cables.mcr");
    startHost();
    EXPECT_EQ(first, kMacroText);
    EXPECT_EQ(readBytes(macros / "Tarnwick-Cables.mcr"), kMacroText);
    // Counting directory entries also catches a temporary or backup file left behind by the write,
    // which comparing bytes would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(macros), fs::directory_iterator()), 1);
    // Every line ends in CR LF.
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] == '\n') {
            // The i > 0 test comes first because i - 1 would wrap around for a line feed at byte
            // 0.
            ASSERT_TRUE(i > 0 && first[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
    EXPECT_EQ(macroFileText(), kMacroText);
}

TEST_F(Startup, NoMacroFolderLoadsOnlyTheCompanion) {
    GetCOREInterface()->SetDir(DIR_USER_MACROS, "");
    touch(plugins / "KestrinCables.mse");
    startHost();
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_NE(runs()[0].text.find("KestrinCables.mse"), std::string::npos);
    // The folder from SetUp still exists, but the host no longer names it, so nothing may be
    // written there.
    EXPECT_TRUE(fs::is_empty(macros));
}

TEST_F(Startup, MacroFileThatCannotBeOpenedIsSkippedButStillLoaded) {
    const fs::path gone = root / "no such folder";
    GetCOREInterface()->SetDir(DIR_USER_MACROS, gone.string());
    // Called directly because the broadcast in startHost gives no result to check; false tells
    // that the macro file was not written.
    EXPECT_FALSE(runStartupScripts());
    EXPECT_FALSE(fs::exists(gone));
    // No companion was created in this test, so run 0 is the missing-file warning and run 1 the
    // macro load.
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].text, "try (fileIn @\"" + gone.string() + "\\Tarnwick-Cables.mcr\") catch ()");
}

// A double quote in a path would end the verbatim string of fileIn early and run the rest
// of the path as script: such paths are refused with a listener line instead.
TEST_F(Startup, PathsWithADoubleQuoteAreNotSplicedIntoScripts) {
    const fs::path quotedPlugins = root / "plug\"ins";
    const fs::path quotedMacros = root / "mac\"ros";
    fs::create_directories(quotedPlugins);
    fs::create_directories(quotedMacros);
    touch(quotedPlugins / "KestrinCables.mse");
    SetModuleFileName((quotedPlugins / "KestrinCables.dlo").string());
    GetCOREInterface()->SetDir(DIR_USER_MACROS, quotedMacros.string());
    startHost();

    // Builds the expected refusal. The path is an ordinary quoted string here, not a verbatim one,
    // so quotes and backslashes each get a backslash in front: C:\a"b becomes C:\\a\"b.
    auto refusal = [](const std::string& path) {
        std::string escaped;
        for (char c : path) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        return "format \"Kestrin Cables: cannot load % - its path contains a double quote. Move it to a folder "
               "without one.\\n\" \"" + escaped + "\"";
    };
    ASSERT_EQ(runs().size(), 2u);
    // The companion does exist in this folder, so the quote in its path is what keeps it from
    // loading.
    EXPECT_EQ(runs()[0].text, refusal((quotedPlugins / "KestrinCables.mse").string()));
    EXPECT_EQ(runs()[1].text, refusal(quotedMacros.string() + "\\Tarnwick-Cables.mcr"));
    for (const ScriptRun& r : runs()) EXPECT_EQ(r.text.find("fileIn"), std::string::npos);
    // The macro file itself is still written.
    EXPECT_EQ(readBytes(quotedMacros / "Tarnwick-Cables.mcr"), kMacroText);
    // Backslashes in a refused path are escaped too.
    EXPECT_EQ(fileInScript("C:\\a\"b\\x.mcr", ""), refusal("C:\\a\"b\\x.mcr"));
}

}  // namespace
}  // namespace kestrin
