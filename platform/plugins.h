#pragma once
// The host's plug-in loader. A plug-in is a shared library in a plug-in folder, named
// NAME.so on this platform, that exports with C linkage, by these names:
//   const char* LibDescription()        what the library is, for the plug-in list
//   int LibNumberClasses()              how many classes LibClassDesc answers for
//   ClassDesc2* LibClassDesc(int i)     the class descriptor at i (null skips that index)
//   uint32_t LibVersion()               the SDK version word it was built against
//   int LibInitialize()                 optional: called once after the checks; 0 refuses
//   int LibShutdown()                   optional: called once before the library is closed
// Loading opens the library, resolves those names, checks the version word (same release and
// API number as this host's; the SDK revision may differ), initialises it and registers its
// classes. A library that cannot be opened, lacks an export, has another version, fails to
// initialise or offers a class id already registered is refused with a text naming the file
// and the problem; it is closed again and the other libraries still load.
//
// What a library registers while it initialises or handles the start-up notification (its
// notifications and scene event callbacks) belongs to the application for as long as the
// library stays loaded: Interface::Reset keeps it. Unloading deletes the scene first (no
// object outlives its library), then, last loaded first, calls LibShutdown, removes the
// library's classes from the registry and closes it. Notifications and scene event callbacks
// of the library that are still registered after its shut-down (or after a refused start)
// are dropped before it is closed: the host would otherwise call into a library that is gone.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/reference.h"

namespace kestrin::platform {

// The file name extension of plug-in libraries on this platform.
inline constexpr const char* kPluginExtension = ".so";

// The SDK version word: release in the high 16 bits, API number, SDK revision.
constexpr uint32_t SdkVersion(uint32_t release, uint32_t api, uint32_t revision) {
    return (release << 16) + (api << 8) + revision;
}
// This host's: release 26000, API number 64, revision 0.
inline constexpr uint32_t kSdkVersion = SdkVersion(26000, 64, 0);
// True for a library built against this host's release and API number.
bool PluginVersionAccepted(uint32_t version);

// "0x" and eight hexadecimal digits: how versions and class ids are written.
std::string HexWord(uint32_t v);

// A class a library offers.
struct PluginClass {
    std::string name;
    SClass_ID superClassId = 0;
    Class_ID classId;
    std::string category;
};

// What a library offers, or why it was refused (error is empty when it is usable).
struct PluginInfo {
    std::string path;
    std::string description;
    uint32_t version = 0;
    std::vector<PluginClass> classes;
    std::string error;
};

// The plug-in libraries of dir: regular files (links followed) ending in kPluginExtension,
// by file name. Empty when dir is not a readable folder.
std::vector<std::string> PluginFiles(const std::string& dir);

// Opens the library at path and reads what it offers without initialising it; closes it
// again (a library already loaded stays loaded).
PluginInfo DescribePlugin(const std::string& path);

// Loads one library (see the top of this file). Loading a library already loaded does
// nothing and describes it again.
PluginInfo LoadPlugin(const std::string& path);

// Loads every library of dir in PluginFiles order, then, when any library loaded, delivers
// the start-up notification (NOTIFY_SYSTEM_STARTUP), as the host does once it has started.
// Returns one record per library, refused ones with their error.
std::vector<PluginInfo> LoadPlugins(const std::string& dir);

// The libraries loaded, in load order.
std::vector<PluginInfo> LoadedPlugins();

// Unloads every loaded library in the shut-down order above, after the shut-down
// notification (NOTIFY_SYSTEM_SHUTDOWN).
void UnloadPlugins();

}  // namespace kestrin::platform
