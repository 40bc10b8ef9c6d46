/*
 * Runs the start-up scripts through the host's script engine. runStartupScripts first loads the
 * companion script found beside the library, or reports it missing, then writes the macro file
 * into the user macro folder and loads that. The macro buttons call functions the companion
 * defines, so both texts must agree on the names in the companion namespace. Script failures are
 * caught inside the script text itself.
 */
#include "host/startup.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/plugin.h"
#include "platform/interface.h"

namespace kestrin {

namespace {

// Script source, not a bare message: it is spliced into the branch each macro takes when a
// function it needs is undefined.
constexpr const char* kScriptsMissingBox =
    "messageBox \"The Kestrin Cables scripts are missing - please reinstall Kestrin Cables.\" "
    "title:\"Kestrin Cables\"";

// A text as a script string literal (not verbatim): backslashes and quotes escaped.
std::string quotedScriptString(const std::string& s) {
    // The outer quotes are part of the result: C:\a"b comes out as "C:\\a\"b".
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as missing instead of
    // throwing.
    return std::filesystem::is_regular_file(hostFilePath(path), ec);
}

std::string buildMacroFileText() {
    using namespace companion;
    // Held as std::string so that the + chains below join text.
    const std::string wire = kWire, wireCity = kWireCity, follow = kFollowTornado, find = kFindByClass;
    const std::vector<std::string> lines = {
        "-- Kestrin Cables macro. Written by KestrinCables.dlo at every start. The functions live in "
        "KestrinCables.mse.",
        "global " + wire + ", " + wireCity + ", " + follow + ", " + find,
        "",
        "macroScript WireSelected category:\"Tarnwick\" buttonText:\"Wire selected\" "
        "tooltip:\"Kestrin Cables: wire the selected poles / buildings\"",
        "(",
        "    if " + wire + " == undefined then (",
        "        " + std::string(kScriptsMissingBox),
        "    ) else (",
        "        local c = " + wire + " (selection as array)",
        "        if c != undefined do (select c; max modify mode)",
        "    )",
        ")",
        "",
        "macroScript WireCity category:\"Tarnwick\" buttonText:\"Wire City\" "
        "tooltip:\"Kestrin Cables: wire the selected KestrinCity (power, phone, drops, messy, trays)\"",
        "(",
        "    if " + wireCity + " == undefined or " + find + " == undefined then (",
        "        " + std::string(kScriptsMissingBox),
        "    ) else (",
        "        local made = " + wireCity + " (" + find + " \"KestrinCity\")",
        "        if made.count > 0 do select made",
        "    )",
        ")",
        "",
        "macroScript FollowTornado category:\"Tarnwick\" buttonText:\"Cables follow tornado\" "
        "tooltip:\"Kestrin Cables: every cable in the scene follows the selected KestrinTornado (pins, "
        "stretch, snap)\"",
        "(",
        "    if " + follow + " == undefined or " + find + " == undefined then (",
        "        " + std::string(kScriptsMissingBox),
        "    ) else (",
        "        local r = " + follow + " (" + find + " \"KestrinTornado\")",
        "        if r != \"\" do messageBox r title:\"Kestrin Cables - Follow the tornado\"",
        "    )",
        ")",
    };
    std::string text;
    // Line ends are written out as CRLF here, which is why the file is later opened in binary
    // mode: text mode on Windows would add a second carriage return.
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

}  // namespace

bool runHostScript(const std::string& text) {
    return platform::GetCOREInterface()->ExecuteScript(text, platform::ScriptSource::NonEmbedded,
                                                       /*quietErrors=*/true, /*logErrors=*/true);
}

std::string hostFilePath(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    // C:\a\b becomes C:/a/b. Only file system calls take this form; script text keeps the path as
    // it was given.
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
#endif
}

std::string companionScriptPath() {
    const std::string module = platform::GetModuleFileName(pluginModule());
    const size_t sep = module.find_last_of("\\/");
    // The separator is kept, so the file name can be appended directly; a module path without one
    // gives a bare file name.
    const std::string dir = sep == std::string::npos ? std::string() : module.substr(0, sep + 1);
    return dir + kCompanionFileName;
}

std::string macroFilePath(const std::string& dir) { return dir + "\\" + kMacroFileName; }

const std::string& macroFileText() {
    static const std::string text = buildMacroFileText();
    return text;
}

std::string fileInScript(const std::string& path, const std::string& catchBody) {
    // A verbatim @"..." literal has no escape for a quote, so such a path would end the string
    // early. The script then only prints a message, and catchBody goes unused.
    if (path.find('"') != std::string::npos)
        return "format \"Kestrin Cables: cannot load % - its path contains a double quote. Move it to a "
               "folder without one.\\n\" " +
               quotedScriptString(path);
    // Backslashes need no escaping in a verbatim literal: C:\m\a.mcr with an empty catchBody gives
    // try (fileIn @"C:\m\a.mcr") catch ().
    return "try (fileIn @\"" + path + "\") catch (" + catchBody + ")";
}

const std::string& missingCompanionScript() {
    static const std::string text =
        "format \"Kestrin Cables: KestrinCables.mse is missing beside the plugin - Wire / bulb-material "
        "buttons will not work. Reinstall.\\n\"";
    return text;
}

bool runStartupScripts() {
    const std::string companionPath = companionScriptPath();
    // A missing companion does not stop the start-up: the macros are still installed, and they
    // test for their functions when clicked.
    if (!fileExists(companionPath))
        runHostScript(missingCompanionScript());
    else
        runHostScript(fileInScript(
            companionPath, "format \"Kestrin Cables: could not load its scripts: %\\n\" (getCurrentException())"));

    const std::string dir = platform::GetCOREInterface()->GetDir(platform::DIR_USER_MACROS);
    // By now the companion has been handled, so false speaks only of the macro file.
    if (dir.empty()) return false;

    const std::string macroPath = macroFilePath(dir);
    bool written = false;
    {
        // The inner scope closes the stream, flushing the text to disk before the host reads the
        // file below.
        std::ofstream out(hostFilePath(macroPath), std::ios::binary | std::ios::trunc);
        if (out) {
            const std::string& text = macroFileText();
            out.write(text.data(), std::streamsize(text.size()));
            written = bool(out);
        }
    }
    // Run even when the write failed: if the file could not be opened, one left by an earlier
    // start may still load, and the empty catch body keeps a missing file silent.
    runHostScript(fileInScript(macroPath, ""));
    return written;
}

}  // namespace kestrin
