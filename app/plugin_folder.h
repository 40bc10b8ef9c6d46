#pragma once
// The tool as the host of its plug-in: every scene the tool builds, loads or runs uses the
// classes of the libraries loaded from the plug-in folder, through the stand-in host's
// loader, as the host would. The folder is KESTRIN_PLUGIN_DIR when that is set and not
// empty, otherwise the folder that holds the tool's own KestrinCables.so (beside the tool).

#include <ostream>
#include <string>
#include <vector>

#include "platform/plugins.h"

namespace kestrin {

// The environment variable that names another plug-in folder.
inline constexpr const char* kPluginDirVariable = "KESTRIN_PLUGIN_DIR";

// The plug-in folder (see above).
std::string pluginFolder();

// Loads the plug-in folder once per process (later calls do nothing) and answers what it
// loaded, refused libraries included.
const std::vector<platform::PluginInfo>& loadToolPlugins();

// "kestrin plugins [DIR]": lists each library of DIR (default: the plug-in folder) with its
// description, version word and classes (name, class id, super class id), or the reason it
// cannot be loaded (on err, naming the file; the others are still listed). Exits 0 when every
// library is usable, 1 when one is not or the folder holds none, 2 when DIR is not a folder.
int runPluginsCommand(const std::string& dir, std::ostream& out, std::ostream& err);

}  // namespace kestrin
