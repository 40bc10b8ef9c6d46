#pragma once
// Deferred bulb-material refresh. Bulb parameter changes ask for the companion function
// KestrinCables_RefreshMtls to run; requests are gathered by a one-shot 400 ms timer on
// the host's timer clock, so a burst of changes refreshes once, and a refresh that falls
// due while a render runs waits for the render's end. Everything runs on the host's main
// thread (notifications, the timer callback, the script).

#include <string>

namespace kestrin {

inline constexpr unsigned kMaterialRefreshDelayMs = 400;

// The script the refresh runs.
const std::string& materialRefreshScript();

// Starts the 400 ms timer unless one is already pending.
void requestMaterialRefresh();

// Pre-render: refreshes wait. Post-render: a refresh that fell due during the render is
// started again (400 ms from now) unless a timer is already pending.
void materialRefreshRenderStarted();
void materialRefreshRenderEnded();

// Kills a pending timer and forgets the rendering and pending flags (library shut-down).
void stopMaterialRefresh();

// The state, for status and tests: the rendering flag, a refresh that waits for the
// render's end, and whether the timer is pending.
bool materialRefreshRendering();
bool materialRefreshWaiting();
bool materialRefreshTimerPending();

}  // namespace kestrin
