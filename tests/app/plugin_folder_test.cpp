// The tool as the host of its plug-in: the plug-in folder, `kestrin plugins`, and scenes
// saved through the loaded library opened again by a tool in a fresh process.
#include "app/plugin_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

const fs::path kTool = KESTRIN_TOOL;
const fs::path kLibrary = KESTRIN_PLUGIN_LIBRARY;

std::string bytes(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class PluginFolder : public fixture::ScratchDirTest {
protected:
    // Runs the tool in a process of its own (env: "NAME=VALUE " words before it); answers its
    // exit code, with its stdout and stderr in out and err.
    int fresh(const std::string& env, const std::string& args) {
        const std::string cmd = env + kTool.string() + " " + args + " >" + (dir_ / "out.txt").string() + " 2>" +
                                (dir_ / "err.txt").string();
        const int status = std::system(cmd.c_str());
        out = bytes(dir_ / "out.txt");
        err = bytes(dir_ / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out, err;
};

TEST_F(PluginFolder, IsBesideTheToolUnlessTheEnvironmentNamesAnother) {
    unsetenv(kPluginDirVariable);
    EXPECT_EQ(fs::path(pluginFolder()), kLibrary.parent_path());
    EXPECT_EQ(kTool.parent_path(), kLibrary.parent_path());
    setenv(kPluginDirVariable, dir_.c_str(), 1);
    EXPECT_EQ(pluginFolder(), dir_.string());
    setenv(kPluginDirVariable, "", 1);  // empty is unset
    EXPECT_EQ(fs::path(pluginFolder()), kLibrary.parent_path());
    unsetenv(kPluginDirVariable);
}

TEST_F(PluginFolder, ListsWhatEachLibraryOffersAndNamesABrokenOne) {
    fs::create_symlink(kLibrary, dir_ / "KestrinCables.so");
    const std::string listing =
        "KestrinCables.so: Kestrin Cables - cables, wires, ropes and string lights by Tarnwick\n"
        "  version 0x65904000, 4 classes\n"
        "  KestrinCable  class id (0xc9037687, 0x5dff0405), super class 16, category Tarnwick\n"
        "  KestrinCableNet  class id (0x65dadd67, 0xc568356f), super class 16, category Tarnwick\n"
        "  KestrinCableTangle  class id (0x1d8e3f42, 0x6b0a97c5), super class 16, category Tarnwick\n"
        "  KestrinCableRun  class id (0x7a2c55e1, 0x4f13b9d0), super class 16, category Tarnwick\n";
    fixture::ToolRun r = fixture::runTool({"plugins", dir_.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");

    // A broken library is named with its problem; the others are still listed.
    std::ofstream(dir_ / "Broken.so") << "not a library";
    r = fixture::runTool({"plugins", dir_.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err.rfind("kestrin plugins: " + (dir_ / "Broken.so").string() + ": cannot be opened: ", 0), 0u) << r.err;

    // Without a folder: the plug-in folder, beside the tool, in a fresh process.
    EXPECT_EQ(fresh("", "plugins"), 0) << err;
    EXPECT_EQ(out, listing);

    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } bad[] = {
        {{"plugins", (dir_ / "none").string()}, 2, "kestrin plugins: " + (dir_ / "none").string() + ": not a folder\n"},
        {{"plugins", kLibrary.string()}, 2, "kestrin plugins: " + kLibrary.string() + ": not a folder\n"},
    };
    for (const auto& b : bad) {
        r = fixture::runTool(b.args);
        EXPECT_EQ(r.code, b.code) << b.args[1];
        EXPECT_EQ(r.err, b.err);
    }
    fs::create_directories(dir_ / "empty");
    r = fixture::runTool({"plugins", (dir_ / "empty").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "kestrin plugins: " + (dir_ / "empty").string() + ": no plug-in libraries (*.so)\n");
}

// A street of cables and a town of networks, built and saved in this process, open in a
// fresh tool to the same meshes; with a plug-in folder that lacks the library they open to
// nothing.
TEST_F(PluginFolder, ASavedSceneOpensInAFreshProcessToTheSameMeshes) {
    for (const char* example : {"street", "town"}) {
        SCOPED_TRACE(example);
        const fs::path desc = fs::path(KESTRIN_EXAMPLES) / (std::string(example) + ".json");
        const fs::path saved = dir_ / (std::string(example) + ".kcs");
        const fixture::ToolRun r = fixture::runTool(
            {"run", desc.string(), "--frame", "0", "-o", (dir_ / "a.glb").string(), "--save", saved.string(), "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(fresh("", "run " + saved.string() + " --frame 0 -o " + (dir_ / "b.glb").string() + " --quiet"), 0)
            << err;
        const std::string a = bytes(dir_ / "a.glb");
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, bytes(dir_ / "b.glb"));

        fs::create_directories(dir_ / "empty");
        EXPECT_EQ(fresh(std::string(kPluginDirVariable) + "=" + (dir_ / "empty").string() + " ",
                        "run " + saved.string() + " --frame 0 -o " + (dir_ / "c.glb").string() + " --quiet"),
                  1);
        EXPECT_FALSE(fs::exists(dir_ / "c.glb"));
    }
}

}  // namespace
}  // namespace kestrin
