/*
 * Collapses refresh requests into single script runs by way of one timer id. A request starts the
 * timer; when it fires, onTimer either runs the script or marks the refresh pending, and the end
 * of the render turns that mark into a new timer.
 */
#include "host/material_refresh.h"

#include "host/startup.h"
#include "platform/win32.h"

namespace kestrin {

namespace {

struct RefreshState {
    bool rendering = false;
    bool pending = false;
    platform::UINT_PTR timer = 0;  // 0: none
};

RefreshState& state() {
    static RefreshState s;
    return s;
}

void onTimer(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    RefreshState& s = state();
    // Win32 timers repeat: kill it to make it one-shot.
    if (s.timer != 0) platform::KillTimer(nullptr, s.timer);
    // Cleared before the script runs, so a request made during the script can start a new timer.
    s.timer = 0;
    if (s.rendering) {
        s.pending = true;
        return;
    }
    s.pending = false;
    runHostScript(materialRefreshScript());
}

void startTimer() {
    RefreshState& s = state();
    // A running timer is not pushed back: requests at 0 and 300 ms give one refresh, due at 400
    // ms.
    if (s.timer != 0) return;
    s.timer = platform::SetTimer(nullptr, 0, kMaterialRefreshDelayMs, onTimer);
}

}  // namespace

const std::string& materialRefreshScript() {
    static const std::string text = std::string("try (") + companion::kRefreshMtls + "()) catch ()";
    return text;
}

void requestMaterialRefresh() { startTimer(); }

void materialRefreshRenderStarted() { state().rendering = true; }

void materialRefreshRenderEnded() {
    RefreshState& s = state();
    s.rendering = false;
    // pending stays set until a timer fires outside a render, so another render starting within
    // the delay defers the refresh again.
    if (s.pending) startTimer();
}

void stopMaterialRefresh() {
    RefreshState& s = state();
    if (s.timer != 0) platform::KillTimer(nullptr, s.timer);
    s = RefreshState();
}

bool materialRefreshRendering() { return state().rendering; }
bool materialRefreshWaiting() { return state().pending; }
bool materialRefreshTimerPending() { return state().timer != 0; }

}  // namespace kestrin
