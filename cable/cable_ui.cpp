/*
 * Runs the two hand-made command panel pages and turns their buttons into host scripts, a reversal
 * of the edited cable or an opened document. One static record holds the page handles and the
 * cable: addCableRollouts stores the cable and opens the pages, the dialog procedures set their
 * handles on WM_INITDIALOG and clear them on WM_DESTROY, and removeCableRollouts deletes the pages
 * and resets the record. Tools buttons find their script by control id, except the reverse button,
 * which works on the parameter block directly.
 */
#include "cable/cable_ui.h"

#include <filesystem>

#include "cable/anchors_host.h"
#include "cable/cable_object.h"
#include "host/plugin.h"
#include "host/startup.h"

namespace kestrin {

using namespace platform;

namespace {

// Null handles mean closed pages. The cable is borrowed, not owned, and must stay alive until
// removeCableRollouts forgets it.
struct RolloutState {
    HWND tools = nullptr;
    HWND about = nullptr;
    CableObject* cable = nullptr;
};

RolloutState& state() {
    static RolloutState s;
    return s;
}

// Ends the "try (...)" that each script opens, so that a script error is shown in a message box.
constexpr const char* kCatchToBox = " catch (messageBox (getCurrentException()) title:\"Kestrin Cables\")";

// The made objects are selected and the report shown only when the call returns at least one;
// otherwise the script ends silently.
std::string wireCityScript() {
    using namespace companion;
    return std::string("try (local made = ") + kWireCity + " (" + kFindByClass +
           " \"KestrinCity\"); if made.count > 0 do (select made; messageBox (KestrinCablesTool.lastReport()) "
           "title:\"Kestrin Cables - Wire City\"))" + kCatchToBox;
}

std::string followTornadoScript() {
    using namespace companion;
    return std::string("try (local r = ") + kFollowTornado + " (" + kFindByClass +
           " \"KestrinTornado\"); if r != \"\" do messageBox r title:\"Kestrin Cables - Follow the tornado\")" +
           kCatchToBox;
}

// The selected cable, when the first selected object is one.
constexpr const char* kSelectedCable =
    "local c = (getCurrentSelection())[1]; if c != undefined and classOf c.baseobject == KestrinCable do ";

// kSelectedCable binds c and ends in "do", so the parenthesised part is its body and runs only for
// a selected cable. Cancelling the object list gives undefined, and nothing is wired.
std::string wireObjectsScript() {
    return std::string("try (") + kSelectedCable +
           "(local s = selectByName title:\"Objects to wire (poles, buildings)\" buttonText:\"Wire\" "
           "showHidden:false single:false; if s != undefined do (" + companion::kWireInto + " c s; select c)))" +
           kCatchToBox;
}

std::string bulbMaterialScript() {
    return std::string("try (") + kSelectedCable + companion::kLightMtl + " c)" + kCatchToBox;
}

void openUserGuide() {
    ShellExecute(nullptr, "open", userGuideTarget(), "", "", SW_SHOWNORMAL);
}

// Reverses the anchors in block 0 at the current time; without an edited cable it does nothing.
void reverseEditedCable() {
    CableObject* cable = state().cable;
    if (!cable) return;
    reverseCableAnchors(cable->GetParamBlockByID(0), GetCOREInterface()->GetTime());
}

INT_PTR toolsProc(HWND w, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        state().tools = w;
        SetDlgItemText(w, kToolsWireCity, "Wire the whole city (KestrinCity poles)");
        SetDlgItemText(w, kToolsFollowTornado, "All cables follow the tornado");
        SetDlgItemText(w, kToolsWireObjects, "Wire objects (poles, buildings)...");
        SetDlgItemText(w, kToolsBulbMaterial, "Make bulb material");
        SetDlgItemText(w, kToolsReverse, "Reverse direction");
        if (CableObject* cable = state().cable) SetDlgItemText(w, kToolsStatus, cable->StatusText());
        return 1;
    case WM_DESTROY:
        // The handle is compared first, so that the closing of an older page cannot clear the
        // handle of a newer one.
        if (state().tools == w) state().tools = nullptr;
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wp);
        // Handled before the script lookup, because this button has no script and would otherwise
        // count as unknown.
        if (id == kToolsReverse) {
            reverseEditedCable();
            return 1;
        }
        const std::string& script = cableToolScript(id);
        // An empty script means the control is not a script button; returning 0 reports the
        // message as not handled.
        if (script.empty()) return 0;
        runHostScript(script);
        return 1;
    }
    default:
        return 0;
    }
}

INT_PTR aboutProc(HWND w, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        state().about = w;
        SetDlgItemText(w, kAboutVersion, productVersionLine());
        SetDlgItemText(w, kAboutBlurb,
                       "Click points to hang a cable, wire rows of poles, string bulbs along it, sway it in the "
                       "wind. Works with any renderer.");
        SetDlgItemText(w, kAboutUserGuide, "User guide / Help");
        SetDlgItemText(w, kAboutWebSite, kMakerWebAddress);
        return 1;
    case WM_DESTROY:
        if (state().about == w) state().about = nullptr;
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case kAboutUserGuide:
            openUserGuide();
            return 1;
        case kAboutWebSite:
            ShellExecute(nullptr, "open", kMakerWebAddress, "", "", SW_SHOWNORMAL);
            return 1;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

}  // namespace

void addCableRollouts(IObjParam* ip, CableObject* cable) {
    if (!ip) return;
    // Must come before the new cable is stored, since removal resets the whole record, the cable
    // included.
    if (state().tools || state().about) removeCableRollouts(ip);
    // Set before the pages open: the Tools page shows the cable's status when it opens.
    state().cable = cable;
    ip->AddRollupPage(pluginModule(), kToolsDialogId, toolsProc, kToolsTitle, 0, 0, kCableRolloutCategory);
    ip->AddRollupPage(pluginModule(), kAboutDialogId, aboutProc, kAboutTitle, 0, APPENDROLL_CLOSED,
                      kCableRolloutCategory);
}

void removeCableRollouts(IObjParam* ip) {
    RolloutState& s = state();
    if (ip) {
        // Deleting a page clears its handle through WM_DESTROY; copy them first.
        const HWND tools = s.tools, about = s.about;
        if (tools) ip->DeleteRollupPage(tools);
        if (about) ip->DeleteRollupPage(about);
    }
    // Forgets the cable, which WM_DESTROY leaves set. When ip is null, it also drops the handles
    // without deleting the pages.
    s = RolloutState();
}

CableObject* editedCable() { return state().cable; }

void showCableStatus(const std::string& text) {
    if (HWND w = state().tools) SetDlgItemText(w, kToolsStatus, text);
}

HWND cableToolsRollout() { return state().tools; }
HWND cableAboutRollout() { return state().about; }

// The texts are built once, on the first call, and live until the process ends, so the returned
// references stay valid.
const std::string& cableToolScript(int control) {
    static const std::string wireCity = wireCityScript(), follow = followTornadoScript(),
                             wireObjects = wireObjectsScript(), bulb = bulbMaterialScript(), none;
    switch (control) {
    case kToolsWireCity: return wireCity;
    case kToolsFollowTornado: return follow;
    case kToolsWireObjects: return wireObjects;
    case kToolsBulbMaterial: return bulb;
    default: return none;
    }
}

std::string productVersionLine() {
    return std::string("Kestrin Cables ") + kProductVersion + "  (built " + std::to_string(kProductBuild) + ")";
}

std::string userGuideTarget() {
    std::string programFiles;
    GetEnvironmentVariable("ProgramFiles", programFiles);
    const std::string guide = programFiles + kUserGuideSubPath;
    std::error_code ec;
    // Without the variable, the path would be the bare sub-path, hence the check for empty first.
    // The error_code form makes a failed file test count as "not found" instead of throwing, and
    // the web address is returned.
    if (!programFiles.empty() && std::filesystem::is_regular_file(hostFilePath(guide), ec)) return guide;
    return kMakerWebAddress;
}

}  // namespace kestrin
