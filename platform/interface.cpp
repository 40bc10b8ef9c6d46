/*
 * Runs a single in-process application whose state sits in one Interface object. Nodes are owned
 * by nodes_ and linked under root_: name and handle lookups scan the former, while selection
 * queries, picking and display walk the tree through AllNodes. Creation mouse events pass through
 * CreationMessage, which makes the node, places it and finishes or undoes the creation; command
 * mode events pass through ModeMessage. Notifications and node moves are delivered from copies of
 * the registration lists, so a callback may register or unregister while it runs. On reset,
 * creation, editing and command modes end before the scene is deleted, since their callbacks may
 * still use its objects.
 */
#include "platform/interface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/saturate.h"
#include "platform/city.h"
#include "platform/tornado.h"
#include "platform/saveload.h"
#include "platform/undo.h"

namespace kestrin::platform {

double MetresPerUnit(UnitType u) {
    switch (u) {
        case UNITS_INCHES: return 0.0254;
        case UNITS_FEET: return 0.3048;
        case UNITS_MILES: return 1609.344;
        case UNITS_MILLIMETERS: return 0.001;
        case UNITS_CENTIMETERS: return 0.01;
        case UNITS_METERS: return 1.0;
        case UNITS_KILOMETERS: return 1000.0;
    }
    // A value outside the enum counts as metres, which also keeps the divisor in
    // GetSystemUnitScale from being zero.
    return 1.0;
}

// --- scene event manager

CallbackKey ISceneEventManager::RegisterCallback(INodeEventCallback* cb, bool, uint32_t delayMs, bool) {
    // Null is refused with 0, which cannot be mistaken for a key because next_ starts at 1.
    if (!cb) return 0;
    CallbackKey k = next_++;
    // The same callback may be registered twice; it then has two keys and is called twice per
    // dispatch. The last field records whether a plug-in was starting, which decides if Reset
    // keeps the entry.
    callbacks_.push_back(Entry{k, cb, delayMs, GetCOREInterface()->PluginStarting()});
    return k;
}

void ISceneEventManager::UnRegisterCallback(CallbackKey key) {
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(), [&](const Entry& e) { return e.key == key; }),
                     callbacks_.end());
}

void ISceneEventManager::UnRegisterCallbacks(const std::function<bool(INodeEventCallback*)>& match) {
    std::erase_if(callbacks_, [&](const Entry& e) { return match(e.cb); });
}

namespace {
constexpr UINT_PTR kNodeEventTimer = 0x4e45;
}

// The timer is killed by its own id so it fires once per batch. Clearing timerSet_ before Dispatch
// lets a move reported during delivery arm a new timer.
void ISceneEventManager::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    ISceneEventManager& m = GetCOREInterface()->GetISceneEventManager();
    m.timerSet_ = false;
    m.Dispatch();
}

void ISceneEventManager::NodeMoved(NodeHandle h) {
    // Without callbacks nothing is collected, so a callback registered later does not hear of
    // earlier moves.
    if (callbacks_.empty()) return;
    // Each handle is listed once per batch, however often its node moves before the dispatch.
    if (std::find(pending_.begin(), pending_.end(), h) == pending_.end()) pending_.push_back(h);
    if (!timerSet_) {
        // One timer serves the whole batch, with the delay of the earliest registered callback
        // still present. A delay of 0 becomes 1 ms. Later moves join the batch without restarting
        // the timer.
        uint32_t delay = callbacks_.front().delay;
        SetTimer(nullptr, kNodeEventTimer, delay ? delay : 1, &ISceneEventManager::OnTimer);
        timerSet_ = true;
    }
}

void ISceneEventManager::Dispatch() {
    if (timerSet_) {
        KillTimer(nullptr, kNodeEventTimer);
        timerSet_ = false;
    }
    if (pending_.empty()) return;
    NodeHandleList list;
    // Swapping empties pending_ before any callback runs, so moves made by a callback wait for the
    // next dispatch and do not alter the list being delivered.
    list.swap(pending_);
    // The copy keeps the loop valid if a callback changes the registrations. An entry removed
    // during delivery is still called, so its object must live until Dispatch returns.
    std::vector<Entry> cbs = callbacks_;
    for (const Entry& e : cbs) e.cb->ControllerOtherEvent(list);
}

void ISceneEventManager::Reset() {
    std::erase_if(callbacks_, [](const Entry& e) { return !e.kept; });
    pending_.clear();
    // Keys stay unique while a kept callback holds one.
    if (callbacks_.empty()) next_ = 1;
    timerSet_ = false;
}

// --- interface

Interface* GetCOREInterface() {
    // Built on the first call. The Interface constructor must not call GetCOREInterface, directly
    // or through a helper, because re-entering the initialisation of a local static is undefined.
    static Interface ip;
    return &ip;
}

// Undo is emptied while the scene's nodes still exist. The window layer is reset after the
// interface, whose closing callbacks can still use pages and timers.
void ResetPlatform() {
    theHold.Reset();
    GetCOREInterface()->Reset();
    ResetWin32();
    ResetTimeSettings();
}

Interface::Interface() {
    // The root is kept outside nodes_, so lookups by name or handle do not find it, ResetScene
    // does not delete it, and the destructor must free it itself.
    root_ = new INode();
    root_->root_ = true;
    root_->name_ = "Scene Root";
    views_.push_back(std::make_unique<ViewExp>());
    RegisterClassDesc(GetTriObjectDesc());
    RegisterClassDesc(GetLineShapeDesc());
    RegisterClassDesc(GetCityDesc());
    RegisterClassDesc(GetTornadoDesc());
}

Interface::~Interface() {
    // Nodes go before the root because DestroyNode detaches each one from its parent, which may be
    // the root.
    ResetScene();
    delete root_;
}

void Interface::Reset() {
    // An unfinished creation is aborted through its own mouse procedure first, while its object
    // and node still exist. The next line clears the state whatever that procedure answers.
    if (creating_.cd) CreationRightClick(0, 0);
    creating_ = Creating();
    StopEditing();
    while (!modes_.empty()) PopCommandMode();
    // Editing and command modes are closed by now, so EndEditParams and ExitMode have run with the
    // scene intact.
    ResetScene();
    time_ = 0;
    animRange_ = Interval(0, 100 * 160);
    unitScale_ = 1.0;
    unitType_ = UNITS_CENTIMETERS;
    filePath_.clear();
    dirs_.clear();
    progress_ = ProgressState();
    cancelAt_ = -1;
    progressListener_ = nullptr;
    prompts_.clear();
    redraws_ = 0;
    pages_.clear();
    mouseDown_ = false;
    snapOn_ = false;
    snapVerts_ = true;
    gridSpacing_ = 10.0f;
    snapRadius_ = 10;
    // Only notifications registered while a plug-in was starting survive; classes_ is not touched
    // at all.
    std::erase_if(notifies_, [](const Notify& n) { return !n.kept; });
    events_.Reset();
    views_.clear();
    views_.push_back(std::make_unique<ViewExp>());
    // The index must go back to 0 together with the single new view, since GetActiveViewExp
    // indexes views_ without a check.
    active_ = 0;
    display_.clear();
    scripts_.clear();
    scriptHandler_ = nullptr;
}

void Interface::SetTime(TimeValue t, bool redraw) {
    time_ = t;
    if (redraw) RedrawViews(t);
}

// A null object or an empty object name falls back to "Object", so a second such node is called
// "Object001".
INode* Interface::CreateObjectNode(Object* obj) {
    std::string name = "Object";
    if (obj) name = obj->GetObjectName();
    if (name.empty()) name = "Object";
    return CreateObjectNode(obj, name);
}

INode* Interface::CreateObjectNode(Object* obj, const std::string& name) {
    auto n = std::make_unique<INode>();
    // The raw pointer is taken before ownership moves into nodes_; it stays valid when the vector
    // grows, as the node itself does not move.
    INode* node = n.get();
    node->handle_ = nextHandle_++;
    node->name_ = MakeNameUnique(name);
    nodes_.push_back(std::move(n));
    root_->AttachChild(node);
    if (obj) node->ReplaceReference(0, obj, true);
    return node;
}

void Interface::DestroyNode(INode* n) {
    // display_ is keyed by node address, so the entry must go before the address can be reused by
    // a new node.
    display_.erase(n);
    n->Detach();
    // Children made before their parent outlive it when the scene is cleared from the end.
    for (INode* c : n->children_) c->parent_ = nullptr;
    n->children_.clear();
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& p) { return p.get() == n; });
    if (it == nodes_.end()) return;
    // The node leaves nodes_ before it is destroyed, so a lookup made during its destruction
    // cannot return it.
    std::unique_ptr<INode> hold = std::move(*it);
    nodes_.erase(it);
    hold.reset();
}

void Interface::DeleteNode(INode* node) {
    // The root is refused: the scene tree hangs from it and it is not in nodes_.
    if (!node || node->root_) return;
    // Editing ends while the object is still alive. The check on edited_ stops a node without an
    // object from matching when nothing is being edited.
    if (edited_ && node->GetObjectRef() == edited_) StopEditing();
    while (node->NumberOfChildren() > 0) root_->AttachChild(node->GetChildNode(0), true);
    // Drops the creation state so that later mouse messages do not reach a deleted node.
    if (creating_.node == node) creating_ = Creating();
    DestroyNode(node);
}

INode* Interface::GetINodeByName(const std::string& name) const {
    for (const auto& n : nodes_)
        if (n->name_ == name) return n.get();
    return nullptr;
}

INode* Interface::GetINodeByHandle(NodeHandle h) const {
    for (const auto& n : nodes_)
        if (n->handle_ == h) return n.get();
    return nullptr;
}

std::vector<INode*> Interface::AllNodes() const {
    std::vector<INode*> out;
    std::vector<INode*> stack;
    // Children are pushed last to first so that the first is popped first. With A and B under the
    // root and C under A, the result is A, C, B.
    for (int i = root_->NumberOfChildren() - 1; i >= 0; --i) stack.push_back(root_->GetChildNode(i));
    while (!stack.empty()) {
        INode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (int i = n->NumberOfChildren() - 1; i >= 0; --i) stack.push_back(n->GetChildNode(i));
    }
    return out;
}

// Trailing digits are dropped before numbering, and the lowest free number wins: with "Box007" and
// "Box001" taken, asking for "Box007" gives "Box002". Numbers above 999 simply grow to four
// digits.
std::string Interface::MakeNameUnique(const std::string& name) const {
    if (!GetINodeByName(name)) return name;
    std::string base = name;
    while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
    for (int i = 1;; ++i) {
        char num[16];
        std::snprintf(num, sizeof num, "%03d", i);
        std::string c = base + num;
        if (!GetINodeByName(c)) return c;
    }
}

void Interface::ResetScene() {
    StopEditing();
    creating_ = Creating();
    // Deletes from the end without moving children to the root as DeleteNode does; DestroyNode
    // clears their parent links instead.
    while (!nodes_.empty()) {
        INode* n = nodes_.back().get();
        DestroyNode(n);
    }
    display_.clear();
    // Handles start again at 1, so a handle saved before a reset may later name a different node.
    nextHandle_ = 1;
}

// A null node with clearSel set just clears the selection.
void Interface::SelectNode(INode* node, bool clearSel) {
    if (clearSel) ClearNodeSelection();
    if (node) node->selected_ = true;
}

void Interface::ClearNodeSelection() {
    for (auto& n : nodes_) n->selected_ = false;
}

int Interface::GetSelNodeCount() const {
    int c = 0;
    for (INode* n : AllNodes()) c += n->selected_;
    return c;
}

INode* Interface::GetSelNode(int i) const {
    // The counter drops only on selected nodes because && stops early, so i indexes the selection
    // in AllNodes order. A negative or too large i gives null.
    for (INode* n : AllNodes())
        if (n->selected_ && i-- == 0) return n;
    return nullptr;
}

void Interface::SetSystemUnitScale(UnitType u, double scale) {
    unitType_ = u;
    unitScale_ = scale;
}

double Interface::GetSystemUnitScale(UnitType u) const {
    // Goes through metres: with a system unit of 2 feet, asking for inches gives 2 * 0.3048 /
    // 0.0254 = 24.
    return unitScale_ * MetresPerUnit(unitType_) / MetresPerUnit(u);
}

std::string Interface::GetCurFileName() const { return std::filesystem::path(filePath_).filename().string(); }

std::string Interface::GetDir(int which) const {
    auto it = dirs_.find(which);
    return it != dirs_.end() ? it->second : std::string();
}

void Interface::RegisterClassDesc(ClassDesc2* cd) {
    if (!cd) return;
    // The first descriptor with a given pair of superclass and class ids wins; later ones are
    // ignored. The pointers are not owned, so a descriptor must be unregistered before it goes
    // away.
    for (ClassDesc2* c : classes_)
        if (c == cd || (c->SuperClassID() == cd->SuperClassID() && c->ClassID() == cd->ClassID())) return;
    classes_.push_back(cd);
}

void Interface::UnRegisterClassDesc(ClassDesc2* cd) { std::erase(classes_, cd); }

ClassDesc2* Interface::FindClassDesc(SClass_ID sc, Class_ID cid) const {
    for (ClassDesc2* c : classes_)
        if (c->SuperClassID() == sc && c->ClassID() == cid) return c;
    return nullptr;
}

bool Interface::ProgressStart(const std::string& title, bool cancelable) {
    // The count of starts is carried over the reset of the bar; percent, updates and the cancel
    // flag begin afresh.
    int starts = progress_.starts + 1;
    progress_ = ProgressState();
    progress_.active = true;
    progress_.title = title;
    progress_.cancelable = cancelable;
    progress_.starts = starts;
    if (progressListener_) progressListener_(progress_);
    return true;
}

void Interface::ProgressUpdate(int percent, bool, const std::string& title) {
    if (!progress_.active) return;
    progress_.percent = percent;
    ++progress_.updates;
    if (!title.empty()) progress_.title = title;
    // With a cancel asked at 50, updates of 30 and 60 set the flag at 60. The request is then used
    // up, so a flag cleared by SetCancel is not raised again. A bar that cannot be cancelled
    // leaves the request waiting.
    if (cancelAt_ >= 0 && percent >= cancelAt_ && progress_.cancelable) {
        progress_.cancel = true;
        cancelAt_ = -1;
    }
    if (progressListener_) progressListener_(progress_);
}

void Interface::ProgressEnd() {
    // The listener hears of an end only if the bar was active, so a repeated call is silent. The
    // cancel flag and percent stay readable until the next start.
    const bool was = progress_.active;
    progress_.active = false;
    if (was && progressListener_) progressListener_(progress_);
}

void Interface::ReplacePrompt(const std::string& s) {
    if (prompts_.empty()) prompts_.push_back(s);
    else prompts_.back() = s;
}

// Nothing is drawn here; the count lets callers see that a redraw was asked for.
void Interface::RedrawViews(TimeValue, int) { ++redraws_; }

HWND Interface::AddRollupPage(HINSTANCE, int dialogId, DLGPROC proc, const std::string& title, LPARAM param,
                              unsigned flags, int category) {
    auto w = std::make_unique<Window>();
    w->dialogId = dialogId;
    w->title = title;
    w->proc = proc;
    w->userData = param;
    w->open = !(flags & APPENDROLL_CLOSED);
    w->category = category;
    HWND h = w.get();
    // The page is stored before WM_INITDIALOG is sent, so the dialog procedure can already find
    // it. The handle stays valid as pages_ grows because each window has its own allocation.
    pages_.push_back(std::move(w));
    SendDialogMessage(h, WM_INITDIALOG, 0, param);
    return h;
}

void Interface::DeleteRollupPage(HWND w) {
    if (!w || !w->alive) return;
    // Sent while the page is still alive, so the procedure can use its window one last time.
    SendDialogMessage(w, WM_DESTROY, 0, 0);
    // The window stays allocated (dead) until reset, so stale handles stay harmless.
    w->alive = false;
}

std::vector<HWND> Interface::RollupPages() const {
    std::vector<HWND> out;
    for (const auto& p : pages_)
        if (p->alive) out.push_back(p.get());
    return out;
}

HWND Interface::FindRollupPage(const std::string& title) const {
    for (const auto& p : pages_)
        if (p->alive && p->title == title) return p.get();
    return nullptr;
}

bool Interface::UserSetParam(HWND page, ParamID id, const PBValue& v) {
    if (!page || !page->alive) return false;
    // This check must come before the cast below: only a page that lists parameter ids is taken to
    // carry a parameter block in userData.
    if (std::find(page->paramIds.begin(), page->paramIds.end(), id) == page->paramIds.end()) return false;
    auto* pb = reinterpret_cast<IParamBlock2*>(page->userData);
    if (!pb) return false;
    const ParamDef* d = pb->GetDesc()->GetParamDef(id);
    if (!d) return false;
    bool ok = false;
    // Every path from here must reach the Accept or Cancel at the end, so the cases break and do
    // not return.
    theHold.Begin();
    switch (d->type) {
        case TYPE_INT:
        case TYPE_BOOL: {
            // The range ends are floats and may lie beyond what an int holds, so the clamped value
            // goes through a saturating conversion.
            float x = std::clamp(float(v.i), d->rangeMin, d->rangeMax);
            ok = pb->SetValue(id, time_, saturatingCast<int>(x));
            break;
        }
        case TYPE_FLOAT:
        case TYPE_WORLD:
            ok = pb->SetValue(id, time_, std::clamp(v.f, d->rangeMin, d->rangeMax));
            break;
        case TYPE_POINT3:
        case TYPE_RGBA:
            ok = pb->SetValue(id, time_, v.p);
            break;
        case TYPE_STRING:
        case TYPE_FILENAME:
            ok = pb->SetValue(id, time_, v.s);
            break;
        case TYPE_INODE:
            // The validator runs first, so a refused node never reaches the parameter block.
            ok = (!d->validator || d->validator->Validate(v)) && pb->SetValue(id, time_, v.n);
            break;
        default:
            break;
    }
    if (ok) theHold.Accept("Parameter Change");
    else theHold.Cancel();
    return ok;
}

void Interface::EditObject(Object* obj) {
    if (edited_ == obj) return;
    Object* prev = edited_;
    if (prev) StopEditing();
    // Set before BeginEditParams so that EditedObject already answers the new object during that
    // call.
    edited_ = obj;
    if (obj) obj->BeginEditParams(this, 0, prev);
}

void Interface::StopEditing() {
    if (!edited_) return;
    Object* o = edited_;
    // Cleared before EndEditParams, so a nested StopEditing returns at once and the object is not
    // closed twice.
    edited_ = nullptr;
    o->EndEditParams(this, 0, nullptr);
}

bool Interface::StartCreating(ClassDesc2* cd) {
    if (!cd) return false;
    // A running creation is aborted even if the new class then fails to give an object.
    if (creating_.cd) CreationRightClick(0, 0);
    auto* obj = dynamic_cast<Object*>(cd->Create(false));
    if (!obj) return false;
    creating_ = Creating();
    creating_.cd = cd;
    creating_.obj = obj;
    EditObject(obj);
    return true;
}

int Interface::CreationMessage(int msg, int x, int y) {
    if (!creating_.cd) return CREATE_ABORT;
    ViewExp* vpt = GetActiveViewExp();
    Object* obj = creating_.obj;
    if (msg == MOUSE_POINT && !creating_.node) creating_.node = CreateObjectNode(obj);
    CreateMouseCallBack* cb = obj->GetCreateMouseCallBack();
    // An object without a creation procedure is finished by its first click, placed at the
    // construction plane's origin.
    int res = CREATE_STOP;
    // Clicks are numbered from 0 and a move repeats the number of the last click: click 0, move 0,
    // click 1, move 1. Moves before the first click also give 0.
    int point = msg == MOUSE_POINT ? creating_.clicks++ : std::max(0, creating_.clicks - 1);
    if (cb) res = cb->proc(vpt, msg, point, 0, IPoint2{x, y}, creating_.mat);
    if (creating_.node && res != CREATE_ABORT) {
        Matrix3 tm = creating_.mat * vpt->GetConstructionTM();
        // An equal transform is not set again, so a message that changes nothing causes no
        // transform change.
        if (!(creating_.node->GetNodeTM(time_) == tm)) creating_.node->SetNodeTM(time_, tm);
    }
    if (res == CREATE_STOP) {
        // The finished object stays open for editing; only the creation state is dropped.
        creating_ = Creating();
        RedrawViews(time_);
    } else if (res == CREATE_ABORT) {
        // The state is copied and cleared, and editing closed, before anything is deleted. Once a
        // node exists it owns the object; before the first click nothing does, so the object is
        // deleted directly.
        Creating c = creating_;
        creating_ = Creating();
        StopEditing();
        if (c.node) DeleteNode(c.node);
        else obj->DeleteThis();
        RedrawViews(time_);
    }
    return res;
}

int Interface::CreationClick(int x, int y) { return CreationMessage(MOUSE_POINT, x, y); }
int Interface::CreationMove(int x, int y) { return CreationMessage(MOUSE_MOVE, x, y); }
int Interface::CreationFreeMove(int x, int y) { return CreationMessage(MOUSE_FREEMOVE, x, y); }
int Interface::CreationRightClick(int x, int y) { return CreationMessage(MOUSE_ABORT, x, y); }

void Interface::PushCommandMode(CommandMode* m) {
    if (!m) return;
    // Only the top mode is entered at one time. The stack holds plain pointers, so a mode must be
    // removed with DeleteMode or popped before it is destroyed.
    if (!modes_.empty()) modes_.back()->ExitMode();
    modes_.push_back(m);
    m->EnterMode();
}

void Interface::PopCommandMode() {
    if (modes_.empty()) return;
    CommandMode* m = modes_.back();
    // Removed before ExitMode, so GetCommandMode already answers the mode below during that call.
    modes_.pop_back();
    m->ExitMode();
    if (!modes_.empty()) modes_.back()->EnterMode();
}

void Interface::SetCommandMode(CommandMode* m) {
    while (!modes_.empty()) PopCommandMode();
    // Popping enters each uncovered mode for a moment: with A below B, B exits, A enters, A exits,
    // then m enters. A null m leaves no mode.
    PushCommandMode(m);
}

void Interface::DeleteMode(CommandMode* m) {
    auto it = std::find(modes_.begin(), modes_.end(), m);
    if (it == modes_.end()) return;
    bool top = (it + 1 == modes_.end());
    modes_.erase(it);
    // A covered mode was already exited when another was pushed over it, so only the top one gets
    // ExitMode here.
    if (top) {
        m->ExitMode();
        if (!modes_.empty()) modes_.back()->EnterMode();
    }
}

int Interface::ModeMessage(int msg, int point, int x, int y) {
    CommandMode* m = GetCommandMode();
    if (!m) return 0;
    int n = 0;
    // Modes receive a null window, and the point count they report is not used; press and release
    // are told apart by point 0 and 1.
    MouseCallBack* cb = m->MouseProc(&n);
    return cb ? cb->proc(nullptr, msg, point, 0, IPoint2{x, y}) : 0;
}

int Interface::MouseDown(int x, int y) {
    mouseDown_ = true;
    return ModeMessage(MOUSE_POINT, 0, x, y);
}

int Interface::MouseDrag(int x, int y) { return ModeMessage(MOUSE_MOVE, 0, x, y); }

int Interface::MouseUp(int x, int y) {
    mouseDown_ = false;
    return ModeMessage(MOUSE_POINT, 1, x, y);
}

int Interface::MouseMove(int x, int y) { return ModeMessage(MOUSE_FREEMOVE, 0, x, y); }

int Interface::MouseRightClick(int x, int y) {
    mouseDown_ = false;
    return ModeMessage(MOUSE_PROPCLICK, 0, x, y);
}

int Interface::RegisterNotification(NOTIFYPROC fn, void* param, int code) {
    if (!fn) return 0;
    for (const Notify& n : notifies_)
        if (n.fn == fn && n.param == param && n.code == code) return 0;
    notifies_.push_back(Notify{fn, param, code, pluginStarting_});
    return 1;
}

int Interface::UnRegisterNotification(NOTIFYPROC fn, void* param, int code) {
    auto it = std::find_if(notifies_.begin(), notifies_.end(),
                           [&](const Notify& n) { return n.fn == fn && n.param == param && n.code == code; });
    if (it == notifies_.end()) return 0;
    notifies_.erase(it);
    return 1;
}

int Interface::UnRegisterNotifications(const std::function<bool(NOTIFYPROC)>& match) {
    return int(std::erase_if(notifies_, [&](const Notify& n) { return match(n.fn); }));
}

void Interface::BroadcastNotification(int code, void* callParam) {
    // A procedure removed by an earlier one in this broadcast is still called, and one added now
    // waits for the next broadcast.
    std::vector<Notify> list = notifies_;
    for (const Notify& n : list) {
        if (n.code != code) continue;
        NotifyInfo info{code, callParam};
        n.fn(n.param, &info);
    }
}

int Interface::AddViewport(int width, int height) {
    views_.push_back(std::make_unique<ViewExp>(width, height));
    return int(views_.size()) - 1;
}

INode* Interface::PickNode(int x, int y, const std::function<bool(INode*)>& filter) {
    ViewExp* vpt = GetActiveViewExp();
    IPoint2 p{x, y};
    Ray world;
    vpt->MapScreenToWorldRay(float(x), float(y), world);
    INode* best = nullptr;
    // Larger than the 1.0e30 given to an empty box below, so a hit node without a measurable
    // distance can still be picked when nothing nearer is.
    float bestD = 3.0e38f;
    for (INode* n : AllNodes()) {
        if (n->IsHidden() || n->IsFrozen()) continue;
        Object* o = n->GetObjectRef();
        if (!o || (filter && !filter(n))) continue;
        // The screen hit test decides whether a node counts at all; the ray is used only to order
        // the hits by depth.
        if (!o->HitTest(time_, n, HITTYPE_POINT, 0, 0, &p, vpt)) continue;
        float d;
        Matrix3 tm = n->GetObjectTM(time_);
        Matrix3 inv = Inverse(tm);
        Ray local{world.p * inv, inv.VectorTransform(world.dir)};
        float at;
        Point3 nrm;
        if (o->IntersectRay(time_, local, at, nrm)) {
            // The local hit point is taken back to world space, so distances compare between
            // scaled nodes: 5 units away inside a node scaled by 2 counts as 10.
            d = ((local.p + local.dir * at) * tm - world.p).Length();
        } else {
            // Objects the ray misses although the pixel test hit them, as can happen with thin
            // shapes, are ranked by the centre of their world box.
            Box3 b;
            o->GetWorldBoundBox(time_, n, vpt, b);
            d = b.IsEmpty() ? 1.0e30f : (b.Center() - world.p).Length();
        }
        // The strict comparison lets the earlier node in AllNodes order win a tie.
        if (d < bestD) {
            bestD = d;
            best = n;
        }
    }
    return best;
}

void Interface::RealizeViews() {
    ViewExp* vpt = GetActiveViewExp();
    for (INode* n : AllNodes()) {
        Object* o = n->GetObjectRef();
        if (!o || n->IsHidden()) {
            // Hidden and empty nodes lose their entry, so DisplayOf answers null for them.
            display_.erase(n);
            continue;
        }
        NodeDisplay& d = display_[n];
        // Items and drawing record are rebuilt from nothing each time, otherwise repeated calls
        // would pile them up.
        d.items.ClearAllRenderItems();
        d.drawn = DrawContext();
        d.drawn.time = time_;
        d.drawn.node = n;
        auto* disp = static_cast<IObjectDisplay2*>(o->GetInterface(IOBJECT_DISPLAY2_INTERFACE_ID));
        if (disp) {
            UpdateDisplayContext ctx{time_, vpt};
            UpdateNodeContext nc{n};
            disp->UpdatePerNodeItems(ctx, nc, d.items);
        } else if (auto* g = dynamic_cast<GeomObject*>(o->FindBaseObject())) {
            bool del = false;
            Mesh* m = g->GetRenderMesh(time_, n, del);
            if (m) GenerateMeshRenderItems(*m, d.items);
            // GetRenderMesh reports through del whether the caller owns the mesh; without the flag
            // the mesh must be left alone.
            if (del) delete m;
        }
        for (size_t i = 0; i < d.items.GetNumberOfRenderItems(); ++i) {
            const RenderItem& r = d.items.GetRenderItem(i);
            if (r.kind != RenderItem::CustomItem || !r.custom) continue;
            r.custom->Realize(d.drawn);
            r.custom->Display(d.drawn);
        }
    }
}

// The pointer is good only until the entry is erased, by deleting the node, a reset, or realising
// the views while it is hidden.
const NodeDisplay* Interface::DisplayOf(INode* node) const {
    auto it = display_.find(node);
    return it != display_.end() ? &it->second : nullptr;
}

bool Interface::ExecuteScript(const std::string& text, ScriptSource source, bool quietErrors, bool logErrors) {
    // Recorded before the handler runs, so a script that fails is listed too.
    scripts_.push_back(ScriptRun{text, source, quietErrors, logErrors});
    return scriptHandler_ ? scriptHandler_(text) : true;
}

void Interface::Render(const std::function<void()>& during) {
    BroadcastNotification(NOTIFY_PRE_RENDER);
    // An empty function is skipped, and both notifications are still sent.
    if (during) during();
    BroadcastNotification(NOTIFY_POST_RENDER);
}

}  // namespace kestrin::platform
