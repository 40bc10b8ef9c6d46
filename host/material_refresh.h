#pragma once
// Material refresh: bulb colour changes ask for the scene's materials to be refreshed.
// Requests within 400 ms are gathered into one refresh; requests while a render runs
// wait for its end.

namespace kestrin {

// Asks for a refresh 400 ms from now (on the host's timer clock); a pending request is
// replaced, so a burst of changes refreshes once.
void requestMaterialRefresh();

}  // namespace kestrin
