/*
 * Keeps one in-process record of timers, key states, the cursor, message boxes, shell calls, the
 * module path and an environment table, and answers platform calls from it. Dialog state lives in
 * the Window objects instead: setters write to them, and SendDialogMessage hands messages straight
 * to their procedure. Time for timers stands still until AdvanceClock moves it and runs the
 * callbacks that fall due. ResetWin32 puts the shared record back to its defaults but leaves
 * windows untouched.
 */
#include "platform/win32.h"

#include <algorithm>
#include <chrono>

namespace kestrin::platform {

namespace {

// One pending timer, identified by window and id together; due is an absolute time on the
// simulated clock.
struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    uint64_t due = 0;
    TIMERPROC fn = nullptr;
};

struct Win32State {
    uint64_t clock = 0;
    UINT_PTR nextTimerId = 1;
    std::vector<Timer> timers;
    std::map<int, bool> keys;
    HCURSOR cursor = IDC_ARROW;
    std::vector<MessageBoxRecord> boxes;
    std::vector<ShellRecord> shell;
    std::string modulePath = "KestrinCables.dlo";
    std::map<std::string, std::string> env;
    int64_t counterStep = -1;  // counts per read; negative: real time
    int64_t counter = 0;
};

Win32State& state() {
    static Win32State s;
    return s;
}

}  // namespace

void SetDlgItemText(HWND w, int id, const std::string& text) {
    if (w) w->controls[id].text = text;
}

std::string GetDlgItemText(HWND w, int id) {
    if (!w) return {};
    // Uses find rather than operator[], so reading an unknown id does not create the control.
    auto it = w->controls.find(id);
    return it != w->controls.end() ? it->second.text : std::string();
}

void CheckDlgButton(HWND w, int id, bool checked) {
    if (w) w->controls[id].checked = checked;
}

bool IsDlgButtonChecked(HWND w, int id) {
    if (!w) return false;
    auto it = w->controls.find(id);
    return it != w->controls.end() && it->second.checked;
}

void EnableDlgItem(HWND w, int id, bool enabled) {
    if (w) w->controls[id].enabled = enabled;
}

void SetWindowUserData(HWND w, LPARAM data) {
    if (w) w->userData = data;
}

LPARAM GetWindowUserData(HWND w) { return w ? w->userData : 0; }

INT_PTR SendDialogMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (!w || !w->proc || !w->alive) return 0;
    return w->proc(w, msg, wp, lp);
}

INT_PTR PressButton(HWND w, int id, bool checkable) {
    if (!w || !w->alive) return 0;
    auto it = w->controls.find(id);
    if (it != w->controls.end() && !it->second.enabled) return 0;
    if (checkable || (it != w->controls.end() && it->second.checked)) {
        // The check flips before the message goes out, so the dialog procedure already reads the
        // new state.
        Control& c = w->controls[id];
        c.checked = !c.checked;
    }
    return SendDialogMessage(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

UINT_PTR SetTimer(HWND w, UINT_PTR id, UINT elapseMs, TIMERPROC fn) {
    if (!fn) return 0;
    Win32State& s = state();
    if (id == 0) id = s.nextTimerId++;
    // Setting an existing timer again restarts it.
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [&](const Timer& t) { return t.window == w && t.id == id; }),
                   s.timers.end());
    // A zero elapse becomes 1 ms; otherwise AdvanceClock would find the same timer due forever. At
    // clock 100, an elapse of 250 falls due at 350.
    s.timers.push_back(Timer{w, id, std::max<UINT>(elapseMs, 1), s.clock + std::max<UINT>(elapseMs, 1), fn});
    return id;
}

bool KillTimer(HWND w, UINT_PTR id) {
    Win32State& s = state();
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.window == w && t.id == id; });
    if (it == s.timers.end()) return false;
    s.timers.erase(it);
    return true;
}

void AdvanceClock(uint64_t ms) {
    Win32State& s = state();
    uint64_t end = s.clock + ms;
    // Each round searches the whole list again because a callback may add or kill timers. From
    // clock 0, a 10 ms timer advanced by 25 fires at 10 and 20, and the clock ends at 25 with the
    // next firing at 30.
    for (;;) {
        auto next = s.timers.end();
        for (auto it = s.timers.begin(); it != s.timers.end(); ++it)
            if (it->due <= end && (next == s.timers.end() || it->due < next->due ||
                                   (it->due == next->due && it->id < next->id)))
                next = it;
        if (next == s.timers.end()) break;
        s.clock = next->due;
        // The timer is copied and rescheduled before its callback runs, since SetTimer or
        // KillTimer inside the callback can invalidate the iterator.
        Timer t = *next;
        next->due += t.elapse;
        t.fn(t.window, WM_TIMER, t.id, DWORD(s.clock));
    }
    s.clock = end;
}

uint64_t GetTickCount64() { return state().clock; }

int PendingTimerCount() { return int(state().timers.size()); }

bool QueryPerformanceCounter(int64_t* count) {
    if (!count) return false;
    Win32State& s = state();
    if (s.counterStep < 0) {
        *count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
        return true;
    }
    // The step is added before the value is returned: with a step of 500, the first two reads give
    // 500 and 1000.
    s.counter += s.counterStep;
    *count = s.counter;
    return true;
}

// One billion counts per second matches the nanoseconds returned in real-time mode.
bool QueryPerformanceFrequency(int64_t* countsPerSecond) {
    if (!countsPerSecond) return false;
    *countsPerSecond = 1000000000;
    return true;
}

void SetPerformanceCounterStep(int64_t countsPerRead) {
    state().counterStep = countsPerRead;
    state().counter = 0;
}

short GetAsyncKeyState(int vk) {
    auto& k = state().keys;
    auto it = k.find(vk);
    return it != k.end() && it->second ? short(0x8000) : short(0);
}

void SetKeyHeld(int vk, bool held) { state().keys[vk] = held; }

HCURSOR LoadCursor(HINSTANCE, int id) { return id; }

HCURSOR SetCursor(HCURSOR c) {
    const HCURSOR was = state().cursor;
    state().cursor = c;
    return was;
}

HCURSOR GetCursor() { return state().cursor; }

int MessageBox(HWND, const std::string& text, const std::string& caption, UINT) {
    state().boxes.push_back({text, caption});
    return 1;
}

const std::vector<MessageBoxRecord>& MessageBoxes() { return state().boxes; }

INT_PTR ShellExecute(HWND, const std::string& verb, const std::string& file, const std::string&,
                     const std::string&, int) {
    state().shell.push_back({verb, file});
    return 42;
}

const std::vector<ShellRecord>& ShellCalls() { return state().shell; }

std::string GetModuleFileName(HINSTANCE) { return state().modulePath; }

void SetModuleFileName(const std::string& path) { state().modulePath = path; }

bool GetEnvironmentVariable(const std::string& name, std::string& out) {
    auto& e = state().env;
    auto it = e.find(name);
    if (it == e.end()) {
        // Cleared so that a caller reusing the string sees no stale value; a variable set to empty
        // text still returns true.
        out.clear();
        return false;
    }
    out = it->second;
    return true;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
    state().env[name] = value;
}

// Assigning a fresh state keeps the object itself in place, so references from MessageBoxes and
// ShellCalls stay valid and show empty lists.
void ResetWin32() { state() = Win32State(); }

}  // namespace kestrin::platform
