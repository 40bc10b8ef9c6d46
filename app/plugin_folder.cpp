/*
 * Decides which folder the plug-ins come from, loads it once per process, and lists a folder's
 * libraries for the user. The listing uses the same default folder but describes each file itself,
 * independent of what was loaded.
 */
#include "app/plugin_folder.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "host/plugin.h"

namespace kestrin {

namespace fs = std::filesystem;

std::string pluginFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv(kPluginDirVariable); dir && *dir) return dir;
    // The library the tool was linked with knows its own file.
    Dl_info info{};
    // dladdr answers non-zero when it finds the library holding this address; a library at
    // /opt/k/lib.so gives /opt/k.
    if (dladdr(reinterpret_cast<void*>(&LibDescription), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path().string();
    return ".";
}

const std::vector<platform::PluginInfo>& loadToolPlugins() {
    // The static is initialised on the first call, so a later change of the environment variable
    // has no effect.
    static const std::vector<platform::PluginInfo> loaded = platform::LoadPlugins(pluginFolder());
    return loaded;
}

int runPluginsCommand(const std::string& dirArg, std::ostream& out, std::ostream& err) {
    const std::string dir = dirArg.empty() ? pluginFolder() : dirArg;
    std::error_code ec;
    // The error_code form keeps an unreadable path from throwing; it is reported as not a folder.
    if (!fs::is_directory(dir, ec)) {
        err << "kestrin plugins: " << dir << ": not a folder\n";
        return 2;
    }
    const std::vector<std::string> files = platform::PluginFiles(dir);
    if (files.empty()) {
        err << "kestrin plugins: " << dir << ": no plug-in libraries (*" << platform::kPluginExtension << ")\n";
        return 1;
    }
    int refused = 0;
    for (const std::string& path : files) {
        const platform::PluginInfo p = platform::DescribePlugin(path);
        const std::string name = fs::path(path).filename().string();
        if (!p.error.empty()) {
            err << "kestrin plugins: " << path << ": " << p.error << "\n";
            ++refused;
            continue;
        }
        out << name << ": " << p.description << "\n";
        out << "  version " << platform::HexWord(p.version) << ", " << p.classes.size() << " classes\n";
        for (const platform::PluginClass& c : p.classes)
            out << "  " << c.name << "  class id (" << platform::HexWord(c.classId.a) << ", " << platform::HexWord(c.classId.b)
                << "), super class " << c.superClassId << (c.category.empty() ? "" : ", category " + c.category)
                << "\n";
    }
    return refused == 0 ? 0 : 1;
}

}  // namespace kestrin
