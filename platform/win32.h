#pragma once
// Stand-ins for the few Win32 calls the host layers make: dialog windows with controls
// by id, one clock with timers that tests advance by hand, key states, message boxes and
// shell "open" (both recorded, never shown), the module's own path and environment
// variables (a table of their own, not the process environment). Files and folders are
// real and go through std::filesystem.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrin::platform {

using UINT = unsigned;
using DWORD = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using HINSTANCE = void*;
// Colours as Win32 keeps them: 0x00BBGGRR.
using COLORREF = DWORD;
constexpr COLORREF RGBColor(int r, int g, int b) {
    return COLORREF(r & 255) | (COLORREF(g & 255) << 8) | (COLORREF(b & 255) << 16);
}

struct Window;
using HWND = Window*;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr int BN_CLICKED = 0;
constexpr int VK_ESCAPE = 0x1B;
constexpr int SW_SHOWNORMAL = 1;
constexpr UINT MB_OK = 0;
constexpr UINT MB_ICONWARNING = 0x30;

constexpr int LOWORD(WPARAM w) { return int(w & 0xffff); }
constexpr int HIWORD(WPARAM w) { return int((w >> 16) & 0xffff); }
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return WPARAM(lo & 0xffff) | (WPARAM(hi & 0xffff) << 16); }

// One control of a dialog: its text, check state, enabled state and a number (spinners).
struct Control {
    std::string text;
    bool checked = false;
    bool enabled = true;
    float value = 0.0f;
};

// A dialog (a rollup page): controls appear when first set or pressed.
struct Window {
    int dialogId = 0;
    std::string title;
    DLGPROC proc = nullptr;
    LPARAM userData = 0;
    bool open = true;   // rolled open
    int category = 0;
    std::map<int, Control> controls;
    // Parameter ids an automatic parameter rollout shows (empty for hand-made dialogs).
    std::vector<int> paramIds;
    bool alive = true;
};

void SetDlgItemText(HWND w, int id, const std::string& text);
std::string GetDlgItemText(HWND w, int id);
void CheckDlgButton(HWND w, int id, bool checked);
bool IsDlgButtonChecked(HWND w, int id);
void EnableDlgItem(HWND w, int id, bool enabled);
void SetWindowUserData(HWND w, LPARAM data);
LPARAM GetWindowUserData(HWND w);
INT_PTR SendDialogMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp);

// The user clicks button id of dialog w. A check button (one that has been checked or
// unchecked before, or checkable = true) toggles first. Returns the dialog's answer.
INT_PTR PressButton(HWND w, int id, bool checkable = false);

// Timers. The clock starts at 0 ms and moves only when tests advance it. Timers repeat
// every elapse ms until killed, as Win32 timers do; the host layers kill theirs in the
// callback to make them one-shot.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
// Returns the timer id (never 0), or 0 without a callback.
UINT_PTR SetTimer(HWND w, UINT_PTR id, UINT elapseMs, TIMERPROC fn);
bool KillTimer(HWND w, UINT_PTR id);
// Moves the clock on by ms, firing due timers in time order (ties by id).
void AdvanceClock(uint64_t ms);
uint64_t GetTickCount64();
int PendingTimerCount();

// A monotonic clock of high resolution (QueryPerformanceCounter), in counts of
// QueryPerformanceFrequency per second. It follows real time unless a test makes it move by a
// fixed number of counts at every read (SetPerformanceCounterStep; a negative step returns it
// to real time, as ResetWin32 does).
bool QueryPerformanceCounter(int64_t* count);
bool QueryPerformanceFrequency(int64_t* countsPerSecond);
void SetPerformanceCounterStep(int64_t countsPerRead);

// Key state: the high bit (0x8000) while the key is held.
short GetAsyncKeyState(int vk);
void SetKeyHeld(int vk, bool held);

// Cursors: the system ones by id (the stand-in's handle is the id); the one shown last stays
// until another is set (the arrow after a reset).
using HCURSOR = int;
constexpr int IDC_ARROW = 32512;
constexpr int IDC_CROSS = 32515;
constexpr int IDC_NO = 32648;
HCURSOR LoadCursor(HINSTANCE inst, int id);
HCURSOR SetCursor(HCURSOR c);
HCURSOR GetCursor();

// Message boxes are recorded and answered with answer (IDOK = 1 by default).
int MessageBox(HWND w, const std::string& text, const std::string& caption, UINT type);
struct MessageBoxRecord {
    std::string text;
    std::string caption;
};
const std::vector<MessageBoxRecord>& MessageBoxes();

// Shell execute: recorded, returns a value above 32 (success) as Win32 does.
INT_PTR ShellExecute(HWND w, const std::string& verb, const std::string& file,
                     const std::string& params, const std::string& dir, int show);
struct ShellRecord {
    std::string verb;
    std::string file;
};
const std::vector<ShellRecord>& ShellCalls();

// The module (library) path reported to the plug-in, and the environment table.
std::string GetModuleFileName(HINSTANCE module);
void SetModuleFileName(const std::string& path);
// Empty when unset; true when set.
bool GetEnvironmentVariable(const std::string& name, std::string& out);
void SetEnvironmentVariable(const std::string& name, const std::string& value);

// Clears timers, the clock, keys, the cursor, recordings, the module path and the environment table.
void ResetWin32();

}  // namespace kestrin::platform
