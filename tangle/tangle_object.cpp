// The tangle's host object: the parameters at time 0 into the cache, the cached positions of
// a time out as tubes, lines or dots. Everything that can allocate a frame's worth of memory
// is guarded at the host boundary: a failed allocation ends as an empty mesh or list, never as
// an exception in the host.
#include "tangle/tangle_object.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "cable/cable_params.h"
#include "host/chunk_io.h"
#include "host/display_items.h"
#include "host/mesh_bridge.h"
#include "host/object_node.h"
#include "host/plugin.h"
#include "host/points.h"
#include "host/segment_pick.h"
#include "platform/interface.h"
#include "platform/node.h"
#include "tangle/tangle_params.h"
#include "tangle/tangle_tool.h"

namespace kestrin {

using namespace platform;

namespace {

// Joins a TangleCache to the host: parameters go in, and frames come out as meshes, line lists,
// boxes, centre lines and file chunks. FrameAt and DisplayPolylines are the ways to the positions.
// Both settle the keys of a loaded cache first, may run the live solve, and refresh the status
// text of the tangle being edited, so merely drawing or measuring can add frames. Simulate and
// Reset, which the rollout's buttons call, replace or drop the frames. A single static rollout
// state links the open page to the edited tangle.
struct RolloutState {
    // Null while no page is open; set and cleared by the page's own messages.
    HWND window = nullptr;
    // Not owned; the destructor clears it, so the buttons cannot reach a deleted tangle.
    CableTangleObject* tangle = nullptr;
};

RolloutState& rollout() {
    static RolloutState s;
    return s;
}

// Does nothing unless a page is open and a tangle is being edited, so callers need not check the
// window.
void refreshStatus() {
    RolloutState& s = rollout();
    if (s.window && s.tangle) SetDlgItemText(s.window, kSimulateStatus, s.tangle->StatusText());
}

INT_PTR simulateProc(HWND w, UINT msg, WPARAM wp, LPARAM) {
    RolloutState& s = rollout();
    switch (msg) {
        case WM_INITDIALOG:
            s.window = w;
            SetDlgItemText(w, kSimulateButton, "SIMULATE (animation range)");
            SetDlgItemText(w, kResetButton, "Reset");
            refreshStatus();
            return 1;
        case WM_DESTROY:
            // The page being destroyed may no longer be the recorded one, and a newer page's
            // handle must survive.
            if (s.window == w) s.window = nullptr;
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            if ((id != kSimulateButton && id != kResetButton) || !s.tangle) return 0;
            if (id == kSimulateButton) {
                std::string report;
                // The report is not needed here, since the bake leaves the same text in the
                // cache's status, which refreshStatus shows.
                s.tangle->Simulate(report);
            } else {
                s.tangle->Reset();
            }
            refreshStatus();
            GetCOREInterface()->RedrawViews(GetCOREInterface()->GetTime(), REDRAW_NORMAL);
            return 1;
        }
        default:
            return 0;
    }
}

// One hash step: the multiply after the XOR makes the order of the values count as well as the
// values.
uint64_t mixKey(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

}  // namespace

CableTangleObject* tangleOf(INode* node) { return baseObjectOf<CableTangleObject>(node); }

CableTangleObject* editedTangle() { return rollout().tangle; }
HWND tangleSimulateRollout() { return rollout().window; }

// --- CableTangleObject

CableTangleObject::CableTangleObject() : mark_(std::make_shared<CableMarkItem>(kTangleLabel)) {
    // Called for its effect: the block's descriptor has to exist before the class descriptor can
    // make blocks from it.
    tangleParamBlockDesc();
    GetTangleDesc()->MakeAutoParamBlocks(this);
}

CableTangleObject::~CableTangleObject() {
    // Unbound first, so a line item still held elsewhere keeps no pointer to this object.
    if (lineItem_) lineItem_->Bind(nullptr, nullptr);
    if (rollout().tangle == this) rollout().tangle = nullptr;
}

void* CableTangleObject::GetInterface(Interface_ID id) {
    // The cast matters because the result is a void pointer: each interface is its own base with
    // its own address, which the caller takes as is.
    if (id == IOBJECT_DISPLAY2_INTERFACE_ID) return static_cast<IObjectDisplay2*>(this);
    if (id == kCentreLinesInterfaceID) return static_cast<ICentreLines*>(this);
    return SimpleObject2::GetInterface(id);
}

void CableTangleObject::BeginEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* prev) {
    SimpleObject2::BeginEditParams(ip, flags, prev);
    GetTangleDesc()->BeginEditParams(ip, this, flags, prev);
    RolloutState& s = rollout();
    // A page left over from an earlier edit is removed first, because the state has room for one
    // window.
    if (s.window && ip) ip->DeleteRollupPage(s.window);
    // Set before the page is added, so that its WM_INITDIALOG already finds the tangle and can
    // show its status.
    s.tangle = this;
    if (ip) ip->AddRollupPage(pluginModule(), kSimulateDialogId, simulateProc, kSimulateTitle);
}

void CableTangleObject::EndEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* next) {
    RolloutState& s = rollout();
    if (s.window && ip) ip->DeleteRollupPage(s.window);
    // Cleared even without ip, so no later click or refresh reaches this tangle through the old
    // state.
    s = RolloutState();
    SimpleObject2::EndEditParams(ip, flags, next);
    GetTangleDesc()->EndEditParams(ip, this, flags, next);
}

IOResult CableTangleObject::Save(ISave* isave) {
    const IOResult base = SimpleObject2::Save(isave);
    if (base != IO_OK) return base;
    const TangleWrite write = chunkWriter(isave);
    if (savesFrames(cache_)) {
        isave->BeginChunk(kTangleFramesChunk);
        writeTangleFrames(cache_, write);
        isave->EndChunk();
    }
    // Written after the frames because the reader makes one flag entry per frame already loaded.
    if (savesAlive(cache_)) {
        isave->BeginChunk(kTangleAliveChunk);
        writeTangleAlive(cache_, write);
        isave->EndChunk();
    }
    return IO_OK;
}

IOResult CableTangleObject::Load(ILoad* iload) {
    const IOResult base = SimpleObject2::Load(iload);
    if (base != IO_OK) return base;
    const TangleChunkIn in = chunkReader(iload);
    // Chunks with other IDs are opened and closed without being read, so they do not stop the
    // load.
    while (iload->OpenChunk() == IO_OK) {
        try {
            // The keys depend on the parameters, so they are marked as due here and computed by
            // settleLoadedKeys at first use.
            if (iload->CurChunkID() == kTangleFramesChunk && readTangleFrames(cache_, in)) keysPending_ = true;
            else if (iload->CurChunkID() == kTangleAliveChunk) readTangleAlive(cache_, in);
        } catch (const std::bad_alloc&) {
            // Frames and flags are dropped together so that no half-read list stays. The chunk is
            // still closed and loading goes on, leaving the start layout to be shown.
            cache_.frames.clear();
            cache_.frameAlive.clear();
        }
        iload->CloseChunk();
    }
    // Makes the key in LineList differ from that of any list built before the load.
    ++cache_.changeCount;
    ivalid.SetEmpty();
    return IO_OK;
}

RefResult CableTangleObject::NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part,
                                              RefMessage msg, bool propagate) {
    // Parameter changes enter LineList's key through this count; messages from other targets do
    // not touch it.
    if (msg == REFMSG_CHANGE && hTarget && hTarget == pblock2) ++cache_.changeCount;
    return SimpleObject2::NotifyRefChanged(iv, hTarget, part, msg, propagate);
}

// The copy takes the solved frames with their keys, without which the next layout check would find
// a mismatch and drop them. The live state, start layout and status text are not copied, so
// liveReady is false in the clone. A pending key is passed on too, and the clone settles it from
// its own parameters.
ReferenceTarget* CableTangleObject::Clone(RemapDir& remap) {
    auto* c = new CableTangleObject();
    c->ReplaceReference(0, remap.CloneRef(pblock2));
    TangleCache& to = c->cache_;
    to.frames = cache_.frames;
    to.frameAlive = cache_.frameAlive;
    to.cacheRest = cache_.cacheRest;
    to.cacheCables = cache_.cacheCables;
    to.cachePoints = cache_.cachePoints;
    to.cacheStartFrame = cache_.cacheStartFrame;
    to.layoutKey = cache_.layoutKey;
    to.settingsKey = cache_.settingsKey;
    c->keysPending_ = keysPending_;
    BaseClone(this, c, remap);
    return c;
}

TangleInputs CableTangleObject::Inputs() const { return readTangleInputs(pblock2); }

// The operations capture this object and the interface by pointer, so they must not outlive the
// object; callers here make a new set for each call.
TangleHostOps CableTangleObject::HostOps() {
    Interface* ip = GetCOREInterface();
    TangleHostOps o;
    o.prompt = [ip](const std::string& s) { ip->ReplacePrompt(s); };
    o.progressStart = [ip](const std::string& title) { ip->ProgressStart(title, true); };
    o.progressUpdate = [ip](int percent) { ip->ProgressUpdate(percent); };
    o.progressCancelled = [ip] { return ip->GetCancel(); };
    o.progressResetCancel = [ip] { ip->SetCancel(false); };
    o.progressEnd = [ip] { ip->ProgressEnd(); };
    // The high bit means the key is down at this moment; the low bit, which records earlier
    // presses, is masked out.
    o.escHeld = [] { return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0; };
    o.seconds = [] {
        int64_t count = 0, perSecond = 1;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&perSecond);
        // A count of 50,000,000 at 10,000,000 per second gives 5 seconds. The lower bound of 1
        // prevents a division by zero.
        return static_cast<double>(count) / static_cast<double>(std::max<int64_t>(perSecond, 1));
    };
    o.changed = [this] {
        // Emptied before the message goes out, so a dependent that asks for the mesh at once gets
        // it rebuilt.
        ivalid.SetEmpty();
        NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    };
    return o;
}

// Adopts the current parameters as those the loaded frames were solved with. It must run before
// anything compares keys, or the loaded frames would be dropped as outdated.
void CableTangleObject::settleLoadedKeys() {
    if (!keysPending_) return;
    keysPending_ = false;
    const TangleInputs in = Inputs();
    cache_.layoutKey = tangleLayoutKey(in.sim);
    cache_.settingsKey = tangleSettingsKey(in.sim, in.startFrame, in.useGPU);
}

// The integer division truncates, so at 160 ticks per frame time 400 shows frame 2. The returned
// reference is valid until the cache next changes.
const std::vector<V3>& CableTangleObject::FrameAt(TimeValue t) {
    settleLoadedKeys();
    const std::vector<V3>& p = frameAt(cache_, Inputs(), t / GetTicksPerFrame(), HostOps());
    if (rollout().tangle == this) refreshStatus();
    return p;
}

std::vector<Polyline> CableTangleObject::DisplayPolylines(TimeValue t, int64_t stride) {
    settleLoadedKeys();
    std::vector<Polyline> lines = displayPolylines(cache_, Inputs(), t / GetTicksPerFrame(), stride, HostOps());
    if (rollout().tangle == this) refreshStatus();
    return lines;
}

void CableTangleObject::CentreLinesAt(TimeValue t, INode* node, CentreLines& out) {
    out = CentreLines{};
    const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    const float radius = tangleFloat(pblock2, kTangleRadius, 0);
    for (Polyline& p : DisplayPolylines(t, 1)) {
        // Skipped as a whole, so lines and radii stay paired by index.
        if (p.size() < 2) continue;
        for (V3& v : p) v = transformPoint(v, tm);
        out.lines.push_back(std::move(p));
        out.radii.push_back(radius);
    }
}

// Radius and length are read at time 0 like the simulation's own settings, while sides, material
// and colours are read at t.
void CableTangleObject::TubeMesh(TimeValue t, CableMesh& out) {
    const std::vector<Polyline> lines = DisplayPolylines(t, 1);
    TangleTubeStyle style;
    style.radius = tangleFloat(pblock2, kTangleRadius, 0);
    style.sides = pblock2->GetInt(kTangleSides, t);
    style.matID = pblock2->GetInt(kTangleMatID, t);
    style.colors = pblock2->GetInt(kTangleColors, t);
    style.length = tangleFloat(pblock2, kTangleLength, 0);
    tangleTubeMesh(lines, style, out);
}

void CableTangleObject::fillTubes(TimeValue t, Mesh& out) {
    try {
        // tubes_ is a member so that its lists are reused from frame to frame instead of being
        // allocated again.
        TubeMesh(t, tubes_);
        toHostMesh(tubes_, Matrix3(), out);
    } catch (const std::bad_alloc&) {
        out.Clear();
    }
    // Needed on both paths, because the mesh has changed even when it was only cleared.
    out.InvalidateGeomCache();
    out.InvalidateTopologyCache();
}

void CableTangleObject::BuildMesh(TimeValue t) {
    if (pblock2->GetInt(kTangleVpMode, t) == kTangleMesh) fillTubes(t, mesh);
    else mesh.Clear();
    // With nothing cached and the live solve off, every time shows the same start layout, so the
    // mesh can stay valid forever. Otherwise it holds for t alone.
    const bool still = cache_.frames.empty() && pblock2->GetInt(kTangleLive, 0) == 0;
    ivalid = still ? FOREVER : Interval(t, t);
}

Mesh* CableTangleObject::GetRenderMesh(TimeValue t, INode*, bool& needDelete) {
    auto* m = new Mesh();
    // Hands ownership to the caller. The mesh is made whatever the viewport mode is, so a tangle
    // drawn as lines still renders as tubes.
    needDelete = true;
    ++buildCount;  // every render mesh is built afresh
    fillTubes(t, *m);
    return m;
}

bool CableTangleObject::CanConvertToType(Class_ID cid) {
    return cid == triObjectClassID || SimpleObject2::CanConvertToType(cid);
}

Object* CableTangleObject::ConvertToType(TimeValue t, Class_ID cid) {
    if (cid != triObjectClassID) return SimpleObject2::ConvertToType(t, cid);
    TriObject* tri = CreateNewTriObject();
    ++buildCount;
    fillTubes(t, tri->GetMesh());
    // Valid at t alone, so a later frame needs a new conversion.
    tri->geomValid = Interval(t, t);
    return tri;
}

const std::vector<V3>& CableTangleObject::LineList(TimeValue t, uint64_t& key) {
    try {
        FrameAt(t);  // the live solve first: the key below sees the frames it added
        const int mode = pblock2->GetInt(kTangleVpMode, t);
        const float percent = pblock2->GetFloat(kTangleVpPercent, t);
        uint64_t k = 0xCBF29CE484222325ull;
        const bool moving = !cache_.frames.empty() || pblock2->GetInt(kTangleLive, 0) != 0;
        // A tangle that does not move gets 0 here, so scrubbing reuses its list. A moving one gets
        // time + 1, which keeps time 0 apart from that case; the sum is made in 64 bits, so time
        // -1 gives 2^32 and not 0.
        k = mixKey(k, moving ? static_cast<uint64_t>(static_cast<uint32_t>(t)) + 1 : 0);
        k = mixKey(k, static_cast<uint64_t>(mode));
        k = mixKey(k, std::bit_cast<uint32_t>(percent));
        k = mixKey(k, cache_.changeCount);
        k = mixKey(k, cache_.frames.size());
        // 0 is kept for a failed list, so a real key is raised to at least 1.
        k = std::max<uint64_t>(k, 1);
        if (k != segmentsKey_) {
            // Stored before the list is built; if building runs out of memory, the handler sets it
            // back to 0 and the next call tries again.
            segmentsKey_ = k;
            segments_ = tangleSegments(DisplayPolylines(t, displayStride(percent)), mode,
                                       tangleFloat(pblock2, kTangleRadius, 0));
        }
    } catch (const std::bad_alloc&) {
        segments_.clear();
        segmentsKey_ = 0;
    }
    key = segmentsKey_;
    return segments_;
}

bool CableTangleObject::UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                           IRenderItemContainer& target) {
    const TimeValue t = ctx.GetDisplayTime();
    mark_->setLabel(kTangleLabel);
    // Taken before the mesh update, and may itself run the live solve for t.
    const Box3 local = localBox(t);
    const bool asMesh = pblock2->GetInt(kTangleVpMode, t) == kTangleMesh;
    // In the other modes the mesh is not brought up to date and none is passed on.
    if (asMesh) UpdateMesh(t);
    addDisplayItems(target, mark_, local, asMesh ? &mesh : nullptr, lineItem_, this, nodeCtx.GetNode());
    return true;
}

int CableTangleObject::HitTest(TimeValue t, INode* inode, int, int, int, IPoint2* p, ViewExp* vpt) {
    if (!p || !vpt) return 0;
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    mark_->update(localBox(t));
    // The mark is tested first because it is cheap, and it is the only part that can be hit
    // without a node.
    if (mark_->hitTest(tm, *p, vpt)) return 1;
    if (!inode) return 0;
    std::vector<Polyline> lines;
    try {
        // Thins large tangles: 10,000 cables are tested at every 5th, fewer than 4,000 at each
        // one.
        lines = DisplayPolylines(t, std::max(1, cache_.cacheCables / 2000));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    SegmentPick pick(vpt, *p, tm);
    // Tests every other segment, 0-1, 2-3 and so on, which halves the work; after a hit the
    // remaining lines are passed over.
    for (const Polyline& l : lines)
        for (size_t j = 0; j + 1 < l.size() && !pick.hit(); j += 2) pick.segment(l[j], l[j + 1]);
    return pick.hit() ? 1 : 0;
}

Box3 CableTangleObject::localBox(TimeValue t) {
    TangleBox b;
    try {
        b = tangleBounds(FrameAt(t), tangleFloat(pblock2, kTangleLength, 0), pblock2->GetInt(kTanglePoints, 0),
                         tangleFloat(pblock2, kTangleRadius, 0));
    } catch (const std::bad_alloc&) {
        // Without positions tangleBounds returns its fixed default box, so the host still gets one
        // that is not empty.
        b = tangleBounds({}, 0, 1, 0);
    }
    Box3 box;
    box += toPoint(b.min);
    box += toPoint(b.max);
    return box;
}

void CableTangleObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { box = localBox(t); }

void CableTangleObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    const Box3 local = localBox(t);
    box = local * tm;
    // The mark is drawn as well, so the box must cover it along with the cables.
    box += mark_->worldBox(local, tm);
}

void CableTangleObject::GetDeformBBox(TimeValue t, Box3& box, const Matrix3* tm, bool) {
    const Box3 local = localBox(t);
    box = tm ? local * *tm : local;
}

CreateMouseCallBack* CableTangleObject::GetCreateMouseCallBack() {
    static TangleCreateCB cb;
    return &cb;
}

bool CableTangleObject::Simulate(std::string& report) {
    settleLoadedKeys();
    Interface* ip = GetCOREInterface();
    // The range ends in ticks, and the bake wants a whole frame number.
    const int64_t lastFrame = ip->GetAnimRange().End() / GetTicksPerFrame();
    bool ok = false;
    try {
        ok = bakeTangle(cache_, Inputs(), lastFrame, HostOps(), report);
    } catch (const std::bad_alloc&) {
        // The exception may have left the bake before it closed its progress bar.
        ip->ProgressEnd();
        cache_.frames.clear();
        cache_.frameAlive.clear();
        // The live state continued a last frame that is now gone, so it must not be used to solve
        // on.
        cache_.liveReady = false;
        report = cache_.statusText = "Out of memory: the tangle's frames do not fit. Bake fewer frames or cables.";
        ++cache_.changeCount;
        HostOps().changed();
    }
    if (rollout().tangle == this) refreshStatus();
    return ok;
}

void CableTangleObject::Reset() {
    settleLoadedKeys();
    clearCache(cache_, HostOps());
    if (rollout().tangle == this) refreshStatus();
}

// Text from a bake, live solve or reset comes first. Until there is one, a hint is built from the
// live setting and the device found.
std::string CableTangleObject::StatusText() const {
    if (!cache_.statusText.empty()) return cache_.statusText;
    std::string s = pblock2 && pblock2->GetInt(kTangleLive, 0) != 0
                        ? "Live: scrub the timeline to solve. Simulate bakes the whole range ("
                        : "Not simulated: showing the start layout. Press Simulate (";
    std::string name;
    s += tangleGpuPresent(name) ? "GPU: " + name : std::string("CPU");
    return s + ").";
}

// --- creation

int TangleCreateCB::proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) {
    // Creation takes a single click: moves just preview the snap, and the first point places the
    // tangle and ends it.
    if (msg == MOUSE_ABORT) return CREATE_ABORT;
    if (!vpt) return CREATE_CONTINUE;
    IPoint2 snapped;
    if (msg == MOUSE_FREEMOVE || msg == MOUSE_MOVE) {
        vpt->SnapPreview(m, snapped);
        return CREATE_CONTINUE;
    }
    if (msg == MOUSE_POINT) {
        mat = Matrix3();
        mat.SetTrans(vpt->SnapPoint(m, snapped));
        return CREATE_STOP;
    }
    return CREATE_CONTINUE;
}

// --- class descriptor

ReferenceTarget* TangleDesc::Create(bool loading) {
    auto* tangle = new CableTangleObject();
    // A loaded tangle gets its sizes from the file, so scaling here would be wrong for it.
    if (loading) return tangle;
    // The size defaults are centimetres; a new tangle has the same physical size in any unit.
    const float k = sceneUnitsPerCm();
    // In a scene in inches k is about 0.394, so a length of 300 becomes about 118. The tolerance
    // skips scenes already in centimetres.
    if (std::fabs(k - 1.0f) >= 1e-6f) scaleTangleLengths(tangle->GetParamBlockByID(0), k);
    return tangle;
}

HINSTANCE TangleDesc::HInstance() { return pluginModule(); }

ClassDesc2* GetTangleDesc() {
    tangleTool();  // the tangle's script interface exists wherever the class does
    static TangleDesc desc;
    return &desc;
}

const CreationHook& tangleCreationHook() {
    static const CreationHook hook{
        nullptr,
        [](INode* node) {
            // A node holding some other object gives null here and so an empty text.
            CableTangleObject* t = tangleOf(node);
            return t ? t->StatusText() : std::string();
        },
    };
    return hook;
}

}  // namespace kestrin
