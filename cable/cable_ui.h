#pragma once
// The cable's two hand-made rollouts in the command panel, shown only while a single cable
// is edited: Tools (dialog 7500, open), whose buttons hand their work to the companion
// script functions or reverse the cable, and About / Help (dialog 7701, closed), and the
// status field of the Tools rollout.
//
// The rollout handles and the edited cable are process-wide: one command panel, one
// edited object.

#include <string>

#include "platform/interface.h"

namespace kestrin {

class CableObject;

inline constexpr int kCableRolloutCategory = 4000;

// Tools rollout.
inline constexpr int kToolsDialogId = 7500;
inline constexpr const char* kToolsTitle = "Kestrin Cables - Tools";
inline constexpr int kToolsStatus = 7501;
inline constexpr int kToolsWireObjects = 7502;
inline constexpr int kToolsBulbMaterial = 7503;
inline constexpr int kToolsReverse = 7504;
inline constexpr int kToolsWireCity = 7505;
inline constexpr int kToolsFollowTornado = 7506;

// About rollout. The blurb is a static text; 7707 is the id the stand-in dialog gives it.
inline constexpr int kAboutDialogId = 7701;
inline constexpr const char* kAboutTitle = "Kestrin Cables - About / Help";
inline constexpr int kAboutUserGuide = 7704;
inline constexpr int kAboutWebSite = 7705;
inline constexpr int kAboutVersion = 7706;
inline constexpr int kAboutBlurb = 7707;

// The product's version and build number, shown as "Kestrin Cables 1.3.3  (built 20261028)".
inline constexpr const char* kProductVersion = "1.3.3";
inline constexpr int kProductBuild = 20261028;

// The maker's web address, opened by the web-site button and by the help button when the
// user guide is not installed. This is the one place to change it.
inline constexpr const char* kMakerWebAddress = "https://www.tarnwick.com/cables";

// The installed user guide, below the "ProgramFiles" folder.
inline constexpr const char* kUserGuideSubPath = "\\Tarnwick\\Cables\\Cables_UserGuide.html";

// Adds the Tools rollout (open) and the About rollout (closed), both in rollup category
// 4000, and remembers cable as the edited cable. Rollouts still open from an earlier call
// are removed first.
void addCableRollouts(platform::IObjParam* ip, CableObject* cable);
// Removes both rollouts and forgets the edited cable.
void removeCableRollouts(platform::IObjParam* ip);
// The cable whose rollouts are open; null when none.
CableObject* editedCable();
// Fills the Tools rollout's status field (control 7501) while that rollout is open; does
// nothing otherwise.
void showCableStatus(const std::string& text);

// The open rollouts; null when closed.
platform::HWND cableToolsRollout();
platform::HWND cableAboutRollout();

// The script a Tools button runs (7502, 7503, 7505, 7506); empty for any other control.
const std::string& cableToolScript(int control);

// "Kestrin Cables 1.3.3  (built 20261028)".
std::string productVersionLine();

// The user guide below the "ProgramFiles" folder when that file exists, otherwise the
// maker's web address.
std::string userGuideTarget();

}  // namespace kestrin
