/*
 * Keeps the edited cable as a bare, unowned pointer from add to remove; no rollout is built and
 * status text is dropped.
 */
#include "host/cable_ui.h"

namespace kestrin {

namespace {
CableObject* gEdited = nullptr;
}

void addCableRollouts(platform::IObjParam* ip, CableObject* cable) {
    (void)ip;
    gEdited = cable;
}

void removeCableRollouts(platform::IObjParam* ip) {
    (void)ip;
    gEdited = nullptr;
}

CableObject* editedCable() { return gEdited; }

void showCableStatus(const std::string& text) { (void)text; }

}  // namespace kestrin
