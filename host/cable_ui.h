#pragma once
// The cable's two hand-made rollouts in the command panel: Tools (open) and About / Help
// (closed), added while a cable is edited. Also the status field of the Tools rollout
// and the shared request for a material refresh.

#include <string>

#include "host/material_refresh.h"
#include "platform/interface.h"

namespace kestrin {

class CableObject;

// Adds the Tools and About rollouts (rollup category 4000) and remembers cable as the
// edited cable. A second call first removes the rollouts it added before.
void addCableRollouts(platform::IObjParam* ip, CableObject* cable);
// Removes both rollouts and forgets the edited cable.
void removeCableRollouts(platform::IObjParam* ip);
// The cable whose rollouts are open; null when none.
CableObject* editedCable();
// Fills the Tools rollout's status field (control 7501) while that rollout is open;
// does nothing otherwise.
void showCableStatus(const std::string& text);

}  // namespace kestrin
