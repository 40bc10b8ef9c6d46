#pragma once
// Start-up scripts. The wiring, city, tornado and bulb-material actions live as script
// functions in the companion file "KestrinCables.mse" installed beside the library; at
// host start-up the library loads that file, then writes and loads the macro file
// "Tarnwick-Cables.mcr" (three toolbar actions in the category "Tarnwick") in the host's
// user macro folder. The macro file is rewritten at every start so it always matches the
// installed library.
//
// Paths keep the host's form (backslash-separated) in every text a script or a user sees;
// only file access goes through hostFilePath.

#include <string>

namespace kestrin {

// The companion file's script functions the library calls, by name.
namespace companion {
inline constexpr const char* kFindByClass = "KestrinCables_FindByClass";
inline constexpr const char* kWireCity = "KestrinCables_WireCity";
inline constexpr const char* kFollowTornado = "KestrinCables_FollowTornado";
inline constexpr const char* kWire = "KestrinCables_Wire";
inline constexpr const char* kWireInto = "KestrinCables_WireInto";
inline constexpr const char* kLightMtl = "KestrinCables_LightMtl";
inline constexpr const char* kRefreshMtls = "KestrinCables_RefreshMtls";
}  // namespace companion

inline constexpr const char* kCompanionFileName = "KestrinCables.mse";
inline constexpr const char* kMacroFileName = "Tarnwick-Cables.mcr";

// Runs a script in the host as every library script runs: source NonEmbedded, errors
// quiet and logged. Returns the host's answer.
bool runHostScript(const std::string& text);

// A path as the file system takes it: on hosts whose separator is the forward slash,
// backslashes become forward slashes. Elsewhere the path is returned as it is.
std::string hostFilePath(const std::string& path);

// The companion file beside the library: the module path up to and including its last
// separator (backslash or forward slash; none gives an empty folder), then
// "KestrinCables.mse".
std::string companionScriptPath();

// The macro file in the user macro folder dir: dir + "\Tarnwick-Cables.mcr".
std::string macroFilePath(const std::string& dir);

// The macro file's fixed text, every line ending in CR LF.
const std::string& macroFileText();

// The script that loads path with fileIn inside a try whose catch runs catchBody. A path
// holding a double quote would end the script's verbatim string early, so such a path
// gives instead a script that only prints a listener line naming the problem.
std::string fileInScript(const std::string& path, const std::string& catchBody);

// The listener warning run when the companion file is missing.
const std::string& missingCompanionScript();

// The start-up sequence: load the companion file (or warn that it is missing), write the
// macro file into the host's user macro folder (nothing when the host has none; writing
// is skipped when the file cannot be opened) and load it. Returns true when the macro
// file was written.
bool runStartupScripts();

}  // namespace kestrin
