// The network's host object: parameters in, the logic's spans, mesh and line list out. Chunks
// from a scene file are input like any other: every count is checked against its cap and
// against what the chunk still holds before anything is allocated, and a chunk that does not
// add up leaves the lists as they were before it.
#include "net/net_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "host/chunk_io.h"
#include "host/display_items.h"
#include "host/mesh_bridge.h"
#include "host/object_node.h"
#include "host/origin_create.h"
#include "host/plugin.h"
#include "host/points.h"
#include "host/segment_pick.h"
#include "net/cables_tool.h"
#include "net/net_params.h"
#include "platform/interface.h"
#include "platform/node.h"

namespace kestrin {

using namespace platform;

namespace {

Box3 localBox(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays) {
    Box3 box;
    const NetBox b = netBounds(spans, trays);
    if (b.empty) {
        box += Point3{-10, -10, -10};
        box += Point3{10, 10, 10};
    } else {
        box += toPoint(b.min);
        box += toPoint(b.max);
    }
    return box;
}

// The creation procedure: one click puts an empty network at the world origin.
class NetCreateCB : public OriginCreateCB {};

template <class T>
bool readValue(ILoad* iload, T& v) {
    return iload->ReadValue(v) == IO_OK;
}

// A count, then that many records: the span chunk (40-byte spans) and the kept chunk (int32
// span indices). False, with out untouched, when the count is negative, at the cap or beyond,
// or more than the chunk holds.
template <class T>
bool readCounted(ILoad* iload, std::vector<T>& out) {
    int32_t n = 0;
    if (!readValue(iload, n) || n < 0 || n >= kNetMaxLoadedSpans) return false;
    if (static_cast<uint64_t>(n) * sizeof(T) > iload->CurChunkLength()) return false;
    std::vector<T> records(static_cast<size_t>(n));
    ULONG got = 0;
    if (n > 0 && iload->Read(records.data(), static_cast<ULONG>(records.size() * sizeof(T)), &got) != IO_OK)
        return false;
    out = std::move(records);
    return true;
}

// One tray chunk: point count, width, height, thickness, cable count, cable radius, the two
// material bytes in one int32, the points. Fields missing at the end keep their defaults.
NetTray readTray(ILoad* iload) {
    NetTray t;
    int32_t points = 0;
    int32_t mats = 0;
    if (!readValue(iload, points) || !readValue(iload, t.width) || !readValue(iload, t.height) ||
        !readValue(iload, t.thickness) || !readValue(iload, t.cableCount) || !readValue(iload, t.cableRadius) ||
        !readValue(iload, mats))
        return t;
    t.trayMatID = static_cast<uint8_t>(mats & 0xFF);
    t.cableMatID = static_cast<uint8_t>((mats >> 8) & 0xFF);
    if (points <= 0 || points >= kNetMaxTrayPoints) return t;
    if (static_cast<uint64_t>(points) * sizeof(V3) > iload->CurChunkLength()) return t;
    std::vector<V3> pts(static_cast<size_t>(points));
    ULONG got = 0;
    if (iload->Read(pts.data(), static_cast<ULONG>(pts.size() * sizeof(V3)), &got) != IO_OK) return t;
    t.points = std::move(pts);
    return t;
}

}  // namespace

CableNetObject* netOf(INode* node) { return baseObjectOf<CableNetObject>(node); }

// --- CableNetObject

CableNetObject::CableNetObject() : mark_(std::make_shared<CableMarkItem>(kNetLabel)) {
    netParamBlockDesc();
    GetNetObjDesc()->MakeAutoParamBlocks(this);
}

CableNetObject::~CableNetObject() {
    if (lineItem_) lineItem_->Bind(nullptr, nullptr);
}

void* CableNetObject::GetInterface(Interface_ID id) {
    if (id == IOBJECT_DISPLAY2_INTERFACE_ID) return static_cast<IObjectDisplay2*>(this);
    if (id == kCentreLinesInterfaceID) return static_cast<ICentreLines*>(this);
    return SimpleObject2::GetInterface(id);
}

void CableNetObject::BeginEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* prev) {
    SimpleObject2::BeginEditParams(ip, flags, prev);
    GetNetObjDesc()->BeginEditParams(ip, this, flags, prev);
}

void CableNetObject::EndEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* next) {
    SimpleObject2::EndEditParams(ip, flags, next);
    GetNetObjDesc()->EndEditParams(ip, this, flags, next);
}

IOResult CableNetObject::Save(ISave* isave) {
    const IOResult base = SimpleObject2::Save(isave);
    if (base != IO_OK) return base;
    ULONG written = 0;
    isave->BeginChunk(kNetSpansChunk);
    isave->WriteValue(static_cast<int32_t>(spans_.size()));
    if (!spans_.empty()) isave->Write(spans_.data(), static_cast<ULONG>(spans_.size() * sizeof(NetSpan)), &written);
    isave->EndChunk();
    for (const NetTray& t : trays_) {
        isave->BeginChunk(kNetTrayChunk);
        isave->WriteValue(static_cast<int32_t>(t.points.size()));
        isave->WriteValue(t.width);
        isave->WriteValue(t.height);
        isave->WriteValue(t.thickness);
        isave->WriteValue(t.cableCount);
        isave->WriteValue(t.cableRadius);
        isave->WriteValue(static_cast<int32_t>(t.trayMatID | (t.cableMatID << 8)));
        if (!t.points.empty()) isave->Write(t.points.data(), static_cast<ULONG>(t.points.size() * sizeof(V3)), &written);
        isave->EndChunk();
    }
    if (followResultPresent(follow_)) {
        isave->BeginChunk(kNetFollowChunk);
        writeFollowResult(follow_, chunkWriter(isave));
        isave->EndChunk();
        if (!follow_.kept.empty()) {
            isave->BeginChunk(kNetKeptChunk);
            isave->WriteValue(static_cast<int32_t>(follow_.kept.size()));
            isave->Write(follow_.kept.data(), static_cast<ULONG>(follow_.kept.size() * sizeof(int32_t)), &written);
            isave->EndChunk();
        }
    }
    return IO_OK;
}

IOResult CableNetObject::Load(ILoad* iload) {
    const IOResult base = SimpleObject2::Load(iload);
    if (base != IO_OK) return base;
    spans_.clear();
    trays_.clear();
    follow_ = FollowResult{};
    const ChunkIn in = chunkReader(iload);
    while (iload->OpenChunk() == IO_OK) {
        // A chunk too big to hold in memory loads as nothing, like one that does not add up.
        try {
            switch (iload->CurChunkID()) {
                case kNetSpansChunk: readCounted(iload, spans_); break;
                case kNetTrayChunk: trays_.push_back(readTray(iload)); break;
                case kNetFollowChunk: readFollowResult(follow_, in); break;
                case kNetKeptChunk: readCounted(iload, follow_.kept); break;
                default: break;
            }
        } catch (const std::bad_alloc&) {
        }
        iload->CloseChunk();
    }
    ++displayVersion_;
    ++contentVersion_;
    ivalid.SetEmpty();
    return IO_OK;
}

RefResult CableNetObject::NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part,
                                           RefMessage msg, bool propagate) {
    if (msg == REFMSG_CHANGE) ++displayVersion_;
    return SimpleObject2::NotifyRefChanged(iv, hTarget, part, msg, propagate);
}

ReferenceTarget* CableNetObject::Clone(RemapDir& remap) {
    auto* c = new CableNetObject();
    c->ReplaceReference(0, remap.CloneRef(pblock2));
    c->spans_ = spans_;
    c->trays_ = trays_;
    BaseClone(this, c, remap);
    return c;
}

void CableNetObject::ReplaceContent(std::vector<NetSpan> spans, std::vector<NetTray> trays) {
    spans_ = std::move(spans);
    trays_ = std::move(trays);
    ++contentVersion_;
    ++displayVersion_;
    ivalid.SetEmpty();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

NetTornadoParams CableNetObject::tornadoParams(TimeValue t) const {
    NetTornadoParams p;
    Interval ignored = FOREVER;
    pblock2->GetValue(kNetTornadoFile, t, p.tornadoFile, ignored);
    pblock2->GetValue(kNetTornadoSnap, t, p.tornadoSnap, ignored);
    pblock2->GetValue(kNetTornadoStrength, t, p.tornadoStrength, ignored);
    pblock2->GetValue(kNetRadiusScale, t, p.radiusScale, ignored);
    pblock2->GetValue(kNetSagScale, t, p.sagScale, ignored);
    return p;
}

NetEvalSettings CableNetObject::FillSettings(TimeValue t, Interval& valid) {
    NetEvalSettings s = readNetSettings(pblock2, t, valid);
    if (analyseTornado(tornado_, spans_, contentVersion_, tornadoParams(t), GetCOREInterface()->GetCurFilePath(), s)) {
        s.windField = &*tornado_.wind.field;
        s.spanStates = &tornado_.spanStates;
        s.time = static_cast<float>(static_cast<double>(t) / GetTicksPerFrame());
        valid &= Interval(t, t);
    }
    return s;
}

bool CableNetObject::RunTornadoPass(TimeValue t) {
    NetEvalSettings s;
    s.snapOn = true;
    s.strength = 1.0f;
    return analyseTornado(tornado_, spans_, contentVersion_, tornadoParams(t), GetCOREInterface()->GetCurFilePath(), s);
}

NetFollowPlay CableNetObject::PlaybackAt(TimeValue t) {
    bool dynamics = true;
    Interval ignored = FOREVER;
    pblock2->GetValue(kNetDynamics, t, dynamics, ignored);
    if (!dynamics || !followResultPresent(follow_)) return {};
    return {&follow_, static_cast<int32_t>(t / GetTicksPerFrame())};
}

void CableNetObject::FollowChanged() {
    ++displayVersion_;
    ivalid.SetEmpty();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

Interval CableNetObject::BuildFullMesh(TimeValue t, CableMesh& out) {
    // The settings point into the tornado state: no other pass may change it meanwhile.
    const std::lock_guard<std::recursive_mutex> hold(tornado_.lock);
    Interval valid = FOREVER;
    const NetEvalSettings s = FillSettings(t, valid);
    const NetFollowPlay play = PlaybackAt(t);
    if (play.result) valid &= Interval(t, t);
    buildNetMesh(spans_, trays_, s, play, out);
    return valid;
}

void CableNetObject::CentreLinesAt(TimeValue t, INode* node, CentreLines& out) {
    out = CentreLines{};
    const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    // The settings point into the tornado state, as for the mesh.
    const std::lock_guard<std::recursive_mutex> hold(tornado_.lock);
    Interval valid = FOREVER;
    const NetEvalSettings s = FillSettings(t, valid);
    forEachNetWire(spans_, trays_, s, PlaybackAt(t), [&](const Polyline& p, float radius, int32_t) {
        if (p.size() < 2) return;
        Polyline& line = out.lines.emplace_back(p);
        for (V3& v : line) v = transformPoint(v, tm);
        out.radii.push_back(radius);
    });
}

void CableNetObject::BuildMesh(TimeValue t) {
    // The host boundary: an allocation that fails ends as an empty mesh, never as an exception.
    try {
        const int mode = pblock2->GetInt(kNetVpMode, t);
        if (mode == kNetMesh) {
            CableMesh built;
            ivalid = BuildFullMesh(t, built);
            toHostMesh(built, Matrix3(), mesh);
        } else {
            Interval valid = FOREVER;
            (void)FillSettings(t, valid);
            // The lines and dots play the follow back as the mesh does: valid at t only.
            if (PlaybackAt(t).result) valid &= Interval(t, t);
            mesh.Clear();
            ivalid = valid;
        }
    } catch (const std::bad_alloc&) {
        mesh.Clear();
        ivalid = Interval(t, t);
    }
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}

Mesh* CableNetObject::GetRenderMesh(TimeValue t, INode*, bool& needDelete) {
    auto* m = new Mesh();
    needDelete = true;
    ++buildCount;  // every render mesh is built afresh
    try {
        CableMesh built;
        BuildFullMesh(t, built);
        toHostMesh(built, Matrix3(), *m);
    } catch (const std::bad_alloc&) {
        m->Clear();
    }
    return m;
}

bool CableNetObject::CanConvertToType(Class_ID cid) {
    return cid == triObjectClassID || SimpleObject2::CanConvertToType(cid);
}

Object* CableNetObject::ConvertToType(TimeValue t, Class_ID cid) {
    if (cid != triObjectClassID) return SimpleObject2::ConvertToType(t, cid);
    TriObject* tri = CreateNewTriObject();
    ++buildCount;
    try {
        CableMesh built;
        tri->geomValid = BuildFullMesh(t, built);
        toHostMesh(built, Matrix3(), tri->GetMesh());
    } catch (const std::bad_alloc&) {
        tri->GetMesh().Clear();
        tri->geomValid = Interval(t, t);
    }
    return tri;
}

const NetLineList& CableNetObject::LineList(TimeValue t, uint64_t& listKey) {
    const std::lock_guard<std::recursive_mutex> hold(tornado_.lock);
    Interval valid = FOREVER;
    const NetEvalSettings s = FillSettings(t, valid);
    const NetFollowPlay play = PlaybackAt(t);
    Interval ignored = FOREVER;
    int mode = 0, vpMax = 200000;
    float vpPercent = 100.0f;
    pblock2->GetValue(kNetVpMode, t, mode, ignored);
    pblock2->GetValue(kNetVpPercent, t, vpPercent, ignored);
    pblock2->GetValue(kNetVpMax, t, vpMax, ignored);
    const bool moving = s.windAmp != 0.0f || s.windField != nullptr;
    const uint64_t key = lineListKey(vpPercent, displayVersion_, mode, vpMax, t, moving, play.result != nullptr);
    listKey = key;
    if (key == lines_.key && lines_.key != 0) return lines_.list;
    lines_.key = key;
    try {
        fillLineList(spans_, trays_, s, mode, lineStride(static_cast<int64_t>(spans_.size()), vpPercent, vpMax), play,
                     lines_.list);
    } catch (const std::bad_alloc&) {
        lines_.list.clear();
    }
    return lines_.list;
}

bool CableNetObject::UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                        IRenderItemContainer& target) {
    const TimeValue t = ctx.GetDisplayTime();
    mark_->setLabel(kNetLabel);
    const bool asMesh = pblock2->GetInt(kNetVpMode, t) == kNetMesh;
    if (asMesh) UpdateMesh(t);
    addDisplayItems(target, mark_, localBox(spans_, trays_), asMesh ? &mesh : nullptr, lineItem_, this,
                    nodeCtx.GetNode());
    return true;
}

int CableNetObject::HitTest(TimeValue t, INode* inode, int, int, int, IPoint2* p, ViewExp* vpt) {
    if (!p || !vpt) return 0;
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    mark_->update(localBox(spans_, trays_));
    if (mark_->hitTest(tm, *p, vpt)) return 1;
    if (!inode) return 0;

    // A temporary "Lines" list in the mesh mode (thinned for the pick), else the cached list.
    NetLineList temp;
    const NetLineList* list = nullptr;
    if (pblock2->GetInt(kNetVpMode, t) == kNetMesh) {
        const std::lock_guard<std::recursive_mutex> hold(tornado_.lock);
        Interval valid = FOREVER;
        const NetEvalSettings s = FillSettings(t, valid);
        // The catenaries' own lines (a follow result's are not picked in this mode).
        fillLineList(spans_, trays_, s, kNetLines, std::max<int64_t>(1, static_cast<int64_t>(spans_.size()) / 20000),
                     {}, temp);
        list = &temp;
    } else {
        uint64_t key = 0;
        list = &LineList(t, key);
    }
    SegmentPick pick(vpt, *p, tm);
    const size_t segments = list->size() / 2;
    const size_t every = std::max<size_t>(1, segments / 40000);
    for (size_t k = 0; k < segments && !pick.hit(); k += every) pick.segment((*list)[2 * k], (*list)[2 * k + 1]);
    return pick.hit() ? 1 : 0;
}

void CableNetObject::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box = localBox(spans_, trays_); }

void CableNetObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    const Box3 local = localBox(spans_, trays_);
    box = local * tm;
    box += mark_->worldBox(local, tm);
}

void CableNetObject::GetDeformBBox(TimeValue, Box3& box, const Matrix3* tm, bool) {
    const Box3 local = localBox(spans_, trays_);
    box = tm ? local * *tm : local;
}

CreateMouseCallBack* CableNetObject::GetCreateMouseCallBack() {
    static NetCreateCB cb;
    return &cb;
}

// --- class descriptor

// A network's sizes come from its spans (a city export is in scene units already), so unlike
// the other classes nothing is rescaled to the scene's unit when one is made.
ReferenceTarget* NetObjDesc::Create(bool) { return new CableNetObject(); }

HINSTANCE NetObjDesc::HInstance() { return pluginModule(); }

ClassDesc2* GetNetObjDesc() {
    cablesTool();  // the network's script interface exists wherever the class does
    static NetObjDesc desc;
    return &desc;
}

const CreationHook& netCreationHook() {
    static const CreationHook hook{};
    return hook;
}

}  // namespace kestrin
