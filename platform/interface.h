#pragma once
// The application: one in-process Interface (GetCOREInterface) holding the scene (root
// node and every node), time settings, units, the scene file's path and the folders,
// the progress bar, the prompt line, rollup pages, command modes, the creation of
// objects by mouse, snaps, notifications, the scene event manager, viewports, script
// runs and registered classes. ResetPlatform returns everything (timers, keys, undo and
// recordings included) to a fresh application; tests call it between cases.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/matrix.h"
#include "platform/node.h"
#include "platform/object.h"
#include "platform/paramblock.h"
#include "platform/time.h"
#include "platform/viewport.h"
#include "platform/win32.h"

namespace kestrin::platform {

// Unit types for GetSystemUnitScale.
enum UnitType {
    UNITS_INCHES,
    UNITS_FEET,
    UNITS_MILES,
    UNITS_MILLIMETERS,
    UNITS_CENTIMETERS,
    UNITS_METERS,
    UNITS_KILOMETERS,
};
double MetresPerUnit(UnitType u);

// Folders for GetDir.
constexpr int DIR_USER_MACROS = 27;
constexpr int DIR_SCENES = 1;

// Notification codes.
constexpr int NOTIFY_PRE_RENDER = 20;
constexpr int NOTIFY_POST_RENDER = 21;
constexpr int NOTIFY_SYSTEM_STARTUP = 80;
constexpr int NOTIFY_SYSTEM_SHUTDOWN = 81;
constexpr int NOTIFY_FILE_POST_OPEN = 90;
constexpr int NOTIFY_FILE_POST_SAVE = 91;
constexpr int NOTIFY_SYSTEM_POST_RESET = 92;

struct NotifyInfo {
    int intcode = 0;
    void* callParam = nullptr;
};
using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

// Redraw kinds.
constexpr int REDRAW_NORMAL = 0;
constexpr int REDRAW_INTERACTIVE = 1;

// Rollup flags.
constexpr unsigned APPENDROLL_CLOSED = 1;

// Node events: node moves are collected and delivered to registered callbacks when the
// scene event manager dispatches (after its delay on the timer clock, or on demand).
using NodeHandleList = std::vector<NodeHandle>;
class INodeEventCallback {
public:
    virtual ~INodeEventCallback() = default;
    // The controllers (transforms) of these nodes changed.
    virtual void ControllerOtherEvent(const NodeHandleList& nodes) { (void)nodes; }
};
using CallbackKey = uint32_t;

class ISceneEventManager {
public:
    // A key that is never 0.
    CallbackKey RegisterCallback(INodeEventCallback* cb, bool polling, uint32_t delayMs, bool hashing);
    void UnRegisterCallback(CallbackKey key);
    // Unregisters every callback match accepts.
    void UnRegisterCallbacks(const std::function<bool(INodeEventCallback*)>& match);
    int NumCallbacks() const { return int(callbacks_.size()); }
    // Delivers the collected events now.
    void Dispatch();
    void NodeMoved(NodeHandle h);
    void Reset();

private:
    struct Entry {
        CallbackKey key;
        INodeEventCallback* cb;
        uint32_t delay;
        bool kept;  // registered by a plug-in as it started: Reset keeps it
    };
    std::vector<Entry> callbacks_;
    NodeHandleList pending_;
    CallbackKey next_ = 1;
    bool timerSet_ = false;
    static void OnTimer(HWND, UINT, UINT_PTR, DWORD);
};

// A command mode: a mouse procedure pushed on the interface's mode stack.
class MouseCallBack {
public:
    virtual ~MouseCallBack() = default;
    // point: 0 on press, 1 on release for two-point modes; flags unused.
    virtual int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) = 0;
};

class CommandMode {
public:
    virtual ~CommandMode() = default;
    virtual int Class() = 0;
    virtual int ID() = 0;
    virtual MouseCallBack* MouseProc(int* numPoints) = 0;
    // The answer this mode gives to a change of foreground, and whether it accepts the
    // change from the previous mode.
    virtual int ChangeFGProc() { return 0; }
    virtual bool ChangeFG(CommandMode* oldMode) { (void)oldMode; return true; }
    virtual void EnterMode() {}
    virtual void ExitMode() {}
};

// A script run recorded by ExecuteScript.
enum class ScriptSource { NonEmbedded, Embedded };
struct ScriptRun {
    std::string text;
    ScriptSource source = ScriptSource::NonEmbedded;
    bool quietErrors = false;
    bool logErrors = false;
};

struct ProgressState {
    bool active = false;
    std::string title;
    bool cancelable = false;
    int percent = 0;
    bool cancel = false;
    int updates = 0;
    int starts = 0;
};

class Interface {
public:
    Interface();
    ~Interface();

    // --- time
    TimeValue GetTime() const { return time_; }
    void SetTime(TimeValue t, bool redraw = true);
    Interval GetAnimRange() const { return animRange_; }
    void SetAnimRange(Interval range) { animRange_ = range; }
    int GetFrameRate() const { return platform::GetFrameRate(); }
    bool SetFrameRate(int fps) { return platform::SetFrameRate(fps); }
    int GetTicksPerFrame() const { return platform::GetTicksPerFrame(); }

    // --- scene
    INode* GetRootNode() { return root_; }
    // A node carrying obj (owned by the node), a child of the root, named after the
    // object's name made unique. Null obj gives an empty node.
    INode* CreateObjectNode(Object* obj);
    INode* CreateObjectNode(Object* obj, const std::string& name);
    void DeleteNode(INode* node);
    INode* GetINodeByName(const std::string& name) const;
    INode* GetINodeByHandle(NodeHandle h) const;
    // Every node but the root, depth first from the root in child order.
    std::vector<INode*> AllNodes() const;
    // name when free, otherwise name followed by a three-digit number (001, 002, ...).
    std::string MakeNameUnique(const std::string& name) const;
    // Deletes every node.
    void ResetScene();

    void SelectNode(INode* node, bool clearSel = true);
    void ClearNodeSelection();
    int GetSelNodeCount() const;
    INode* GetSelNode(int i) const;

    // --- units: one system unit is scale units of type u.
    void SetSystemUnitScale(UnitType u, double scale);
    // How many units of type u make one system unit (centimetres per unit for
    // UNITS_CENTIMETERS: 100 in a metre scene). Returns what was set, so a scene can
    // report a scale that is not positive.
    double GetSystemUnitScale(UnitType u) const;

    // --- files and folders
    std::string GetCurFilePath() const { return filePath_; }
    std::string GetCurFileName() const;
    void SetCurFilePath(const std::string& p) { filePath_ = p; }
    std::string GetDir(int which) const;
    void SetDir(int which, const std::string& path) { dirs_[which] = path; }
    // Writes the scene file; sets the current path on success.
    bool SaveScene(const std::string& path);
    // Replaces the scene by the file's; objects are made through registered classes.
    bool LoadScene(const std::string& path);

    // --- classes
    void RegisterClassDesc(ClassDesc2* cd);
    void UnRegisterClassDesc(ClassDesc2* cd);
    ClassDesc2* FindClassDesc(SClass_ID sc, Class_ID cid) const;
    const std::vector<ClassDesc2*>& Classes() const { return classes_; }

    // --- progress bar and prompt
    bool ProgressStart(const std::string& title, bool cancelable);
    void ProgressUpdate(int percent, bool showPercent = true, const std::string& title = {});
    void ProgressEnd();
    bool GetCancel() const { return progress_.cancel; }
    void SetCancel(bool c) { progress_.cancel = c; }
    const ProgressState& Progress() const { return progress_; }
    // Tests: asks to cancel once an update reaches percent (-1 never).
    void CancelProgressAt(int percent) { cancelAt_ = percent; }
    // Shows the bar somewhere (the kestrin tool: on stderr): called after every start, update
    // and end with the bar's state. Cleared by Reset.
    void SetProgressListener(std::function<void(const ProgressState&)> f) { progressListener_ = std::move(f); }
    void PushPrompt(const std::string& s) { prompts_.push_back(s); }
    void PopPrompt() { if (!prompts_.empty()) prompts_.pop_back(); }
    void ReplacePrompt(const std::string& s);
    void DisplayTempPrompt(const std::string& s, int msec = 1000) { (void)msec; ReplacePrompt(s); }
    std::string PromptText() const { return prompts_.empty() ? std::string() : prompts_.back(); }

    // --- redraw
    void RedrawViews(TimeValue t, int type = REDRAW_NORMAL);
    int RedrawCount() const { return redraws_; }

    // --- rollup pages
    HWND AddRollupPage(HINSTANCE inst, int dialogId, DLGPROC proc, const std::string& title,
                       LPARAM param = 0, unsigned flags = 0, int category = 0);
    void DeleteRollupPage(HWND w);
    // Open pages in order.
    std::vector<HWND> RollupPages() const;
    HWND FindRollupPage(const std::string& title) const;
    // The user sets parameter id in an automatic parameter rollout: numbers are kept in
    // range, picked nodes pass the validator. Undoable; false when refused.
    bool UserSetParam(HWND page, ParamID id, const PBValue& v);

    // --- editing and creating
    // Opens obj in the command panel (BeginEditParams) and closes the previous one.
    void EditObject(Object* obj);
    void StopEditing();
    Object* EditedObject() const { return edited_; }
    // Starts creating an object of class cd with the mouse in the active viewport.
    bool StartCreating(ClassDesc2* cd);
    // Creation mouse events (only while creating). Answers the procedure's result.
    int CreationClick(int x, int y);
    int CreationMove(int x, int y);
    int CreationFreeMove(int x, int y);
    int CreationRightClick(int x, int y);
    bool IsCreating() const { return creating_.cd != nullptr; }
    INode* CreationNode() const { return creating_.node; }

    // --- command modes
    void PushCommandMode(CommandMode* m);
    void PopCommandMode();
    void SetCommandMode(CommandMode* m);
    void DeleteMode(CommandMode* m);
    CommandMode* GetCommandMode() const { return modes_.empty() ? nullptr : modes_.back(); }
    // Mouse on the active command mode: press, drag, release, free move, right-click.
    int MouseDown(int x, int y);
    int MouseDrag(int x, int y);
    int MouseUp(int x, int y);
    int MouseMove(int x, int y);
    int MouseRightClick(int x, int y);

    // --- snaps
    void SetSnapState(bool on) { snapOn_ = on; }
    bool GetSnapState() const { return snapOn_; }
    void SetGridSpacing(float s) { gridSpacing_ = s; }
    float GetGridSpacing() const { return gridSpacing_; }
    void SetSnapVertices(bool on) { snapVerts_ = on; }
    bool GetSnapVertices() const { return snapVerts_; }
    void SetSnapRadius(int pixels) { snapRadius_ = pixels; }
    int GetSnapRadius() const { return snapRadius_; }

    // --- notifications
    int RegisterNotification(NOTIFYPROC fn, void* param, int code);
    int UnRegisterNotification(NOTIFYPROC fn, void* param, int code);
    // Unregisters every notification whose procedure match accepts; answers how many.
    int UnRegisterNotifications(const std::function<bool(NOTIFYPROC)>& match);
    void BroadcastNotification(int code, void* callParam = nullptr);
    int NumNotifications() const { return int(notifies_.size()); }
    ISceneEventManager& GetISceneEventManager() { return events_; }

    // --- viewports
    ViewExp* GetActiveViewExp() { return views_[size_t(active_)].get(); }
    ViewExp* GetViewExp(int i) { return i >= 0 && i < int(views_.size()) ? views_[size_t(i)].get() : nullptr; }
    int AddViewport(int width, int height);
    void SetActiveViewport(int i) { if (i >= 0 && i < int(views_.size())) active_ = i; }
    // Picks the topmost object under a pixel of the active view (hidden and frozen nodes
    // skipped); filter may refuse nodes.
    INode* PickNode(int x, int y, const std::function<bool(INode*)>& filter = {});

    // --- display
    // Runs every node's display update for the active view at the current time, then
    // realises and displays its custom items.
    void RealizeViews();
    const NodeDisplay* DisplayOf(INode* node) const;

    // --- scripts
    // Runs (records) a script. The answer comes from the script handler; without one a
    // script succeeds.
    bool ExecuteScript(const std::string& text, ScriptSource source, bool quietErrors, bool logErrors);
    void SetScriptHandler(std::function<bool(const std::string&)> h) { scriptHandler_ = std::move(h); }
    const std::vector<ScriptRun>& ScriptRuns() const { return scripts_; }

    // --- renders
    // Announces a render (pre-render notification), runs during (what happens while the
    // render runs), then announces its end.
    void Render(const std::function<void()>& during = {});

    // While set (by the plug-in loader, around a library's initialisation and the start-up
    // notification), the notifications and scene event callbacks registered belong to the
    // application: Reset keeps them.
    void SetPluginStarting(bool on) { pluginStarting_ = on; }
    bool PluginStarting() const { return pluginStarting_; }

    // Back to a fresh application (classes, published interfaces and what loaded plug-ins
    // registered as they started stay registered).
    void Reset();

private:
    void DestroyNode(INode* n);
    int CreationMessage(int msg, int x, int y);
    int ModeMessage(int msg, int point, int x, int y);

    TimeValue time_ = 0;
    Interval animRange_{0, 100 * 160};
    INode* root_ = nullptr;
    std::vector<std::unique_ptr<INode>> nodes_;
    NodeHandle nextHandle_ = 1;
    double unitScale_ = 1.0;
    UnitType unitType_ = UNITS_CENTIMETERS;
    std::string filePath_;
    std::map<int, std::string> dirs_;
    std::vector<ClassDesc2*> classes_;
    ProgressState progress_;
    int cancelAt_ = -1;
    std::function<void(const ProgressState&)> progressListener_;
    std::vector<std::string> prompts_;
    int redraws_ = 0;
    std::vector<std::unique_ptr<Window>> pages_;
    Object* edited_ = nullptr;
    struct Creating {
        ClassDesc2* cd = nullptr;
        Object* obj = nullptr;
        INode* node = nullptr;
        int clicks = 0;
        Matrix3 mat;
    } creating_;
    std::vector<CommandMode*> modes_;
    bool mouseDown_ = false;
    bool snapOn_ = false;
    bool snapVerts_ = true;
    float gridSpacing_ = 10.0f;
    int snapRadius_ = 10;
    struct Notify {
        NOTIFYPROC fn;
        void* param;
        int code;
        bool kept;
    };
    bool pluginStarting_ = false;
    std::vector<Notify> notifies_;
    ISceneEventManager events_;
    std::vector<std::unique_ptr<ViewExp>> views_;
    int active_ = 0;
    std::map<INode*, NodeDisplay> display_;
    std::vector<ScriptRun> scripts_;
    std::function<bool(const std::string&)> scriptHandler_;
};

Interface* GetCOREInterface();
// The stand-in's reset: the interface, time settings, undo, timers, keys and recordings.
void ResetPlatform();

}  // namespace kestrin::platform
