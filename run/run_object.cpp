// The run's host object: the parameters and the scene's surfaces and spline in, the path,
// bundle and mesh out, all rebuilt at every evaluation (a parameter change or a change of a
// listed node invalidates the object). Everything that can allocate a bundle's worth of
// memory is guarded at the host boundary: a failed allocation ends as an empty run, never as
// an exception in the host.
#include "run/run_object.h"

#include <algorithm>
#include <new>

#include "host/chunk_io.h"
#include "host/display_items.h"
#include "host/mesh_bridge.h"
#include "host/object_node.h"
#include "host/plugin.h"
#include "host/points.h"
#include "host/segment_pick.h"
#include "platform/interface.h"
#include "platform/node.h"
#include "run/brush_mode.h"
#include "run/playback.h"
#include "run/run_mesh.h"
#include "run/run_params.h"
#include "run/run_tool.h"

namespace kestrin {

using namespace platform;

namespace {

bool carriesRun(INode* node) { return runOf(node) != nullptr; }

}  // namespace

CableRunObject* runOf(INode* node) { return baseObjectOf<CableRunObject>(node); }

// --- host adapters

WallTriangles collectWallTriangles(const std::vector<INode*>& surfaces, TimeValue t, Interval& valid) {
    WallTriangles tris;
    for (INode* node : surfaces) {
        // A run never serves as a surface: two runs listing each other would evaluate forever.
        if (!node || carriesRun(node)) continue;
        const ObjectState os = node->EvalWorldState(t);
        if (!os.obj || os.obj->SuperClassID() != GEOMOBJECT_CLASS_ID || !os.obj->CanConvertToType(triObjectClassID))
            continue;
        // Only a node that passed the type test narrows the validity; one skipped above has no say
        // in how long the evaluation holds.
        valid &= os.Validity(t);
        Object* converted = os.obj->ConvertToType(t, triObjectClassID);
        auto* tri = dynamic_cast<TriObject*>(converted);
        if (tri) {
            const Matrix3 tm = node->GetObjectTM(t, &valid);
            const Mesh& m = tri->GetMesh();
            const size_t nv = m.verts.size();
            // Each face adds three corners, so the list stays a flat run of triples with no index
            // table; 200 faces reserve room for 600 more points.
            tris.reserve(tris.size() + 3 * m.faces.size());
            for (const Face& f : m.faces) {
                // A face with an index past the vertex array is dropped whole. Leaving out just
                // the bad corner would shift every later triple by one.
                if (f.v[0] >= nv || f.v[1] >= nv || f.v[2] >= nv) continue;
                for (const uint32_t v : f.v) tris.push_back(toV3(m.verts[v] * tm));
            }
        }
        // ConvertToType may hand back the node's own object or a new temporary one. Only the
        // temporary is ours to delete, and only here, after its vertices have been copied, because
        // m refers into it.
        if (converted && converted != os.obj) converted->DeleteThis();
    }
    return tris;
}

bool sampleSpline(INode* spline, TimeValue t, float wireRadius, float sceneScale, Interval& valid,
                  std::vector<V3>& samples) {
    samples.clear();
    if (!spline) return false;
    const ObjectState os = spline->EvalWorldState(t);
    auto* shape = os.obj && os.obj->SuperClassID() == SHAPE_CLASS_ID ? dynamic_cast<ShapeObject*>(os.obj) : nullptr;
    if (!shape) return false;
    valid &= os.Validity(t);
    const Matrix3 tm = spline->GetObjectTM(t, &valid);
    // n intervals give n + 1 samples, both ends of the curve included: n = 4 samples at 0, 0.25,
    // 0.5, 0.75 and 1. The division below needs n to be at least 1.
    const int32_t n = splineIntervals(shape->CurveLength(t, 0), wireRadius, sceneScale);
    samples.reserve(size_t(n) + 1);
    for (int32_t i = 0; i <= n; ++i)
        samples.push_back(toV3(shape->CurvePoint(t, 0, float(i) / float(n)) * tm));
    return true;
}

void exportRunMesh(const CableMesh& mesh, const Matrix3& worldToObject, int32_t colors, int32_t firstMatID,
                   Mesh& out) {
    // The colour IDs are written after the geometry and read by the host mesh's face index, so
    // this relies on toHostMesh keeping the faces in the order of mesh.faceMatIDs.
    toHostMesh(mesh, worldToObject, out);
    for (size_t i = 0; i < out.faces.size(); ++i)
        out.faces[i].setMatID(MtlID(runFaceMatID(mesh.faceMatIDs[i], colors, firstMatID)));
}

// --- CableRunObject

CableRunObject::CableRunObject() : mark_(std::make_shared<CableMarkItem>(kRunLabel)) {
    // The block's descriptor is a static built on first call. It has to exist before
    // MakeAutoParamBlocks, which makes this object's parameter block from it.
    runParamBlockDesc();
    GetRunDesc()->MakeAutoParamBlocks(this);
}

CableRunObject::~CableRunObject() {
    // The line item is shared and can outlive the run, so it is unbound here and no longer reaches
    // back to this object for its lines.
    if (lineItem_) lineItem_->Bind(nullptr, nullptr);
    if (editedRun() == this) closeRunStatus(GetCOREInterface());
}

// The result leaves as a void pointer, so the cast to the exact base must happen here: with
// several bases, each interface sits at its own address inside the object.
void* CableRunObject::GetInterface(Interface_ID id) {
    if (id == IOBJECT_DISPLAY2_INTERFACE_ID) return static_cast<IObjectDisplay2*>(this);
    if (id == kCentreLinesInterfaceID) return static_cast<ICentreLines*>(this);
    return SimpleObject2::GetInterface(id);
}

void CableRunObject::BeginEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* prev) {
    SimpleObject2::BeginEditParams(ip, flags, prev);
    GetRunDesc()->BeginEditParams(ip, this, flags, prev);
    // Evaluated before the status rollout opens, so that the status text it can show belongs to
    // the current time.
    Evaluate(GetCOREInterface()->GetTime());
    openRunStatus(ip, this);
}

void CableRunObject::EndEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* next) {
    // Closed in the reverse of the opening order: the status rollout goes first, while the
    // parameter rollouts still stand.
    closeRunStatus(ip);
    SimpleObject2::EndEditParams(ip, flags, next);
    GetRunDesc()->EndEditParams(ip, this, flags, next);
}

// The follow result is written in place through Follow(), which nothing here notices. Emptying the
// validity makes the next Evaluate rebuild, dropping the cached lines makes LineList refill, and
// the notification gets the views to ask again.
void CableRunObject::FollowChanged() {
    ivalid.SetEmpty();
    linesCached_ = false;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void CableRunObject::SetClipPoints(std::vector<int32_t> indices, std::vector<V3> rest) {
    // The two lists are read as pairs, one index with one rest position. Lists of different
    // lengths are refused and the earlier pairs stay.
    if (indices.size() != rest.size()) return;
    clipPointIndex_ = std::move(indices);
    clipPointRest_ = std::move(rest);
}

IOResult CableRunObject::Save(ISave* isave) {
    const IOResult base = SimpleObject2::Save(isave);
    if (base != IO_OK) return base;
    // The clip points only ever come with a follow result.
    if (!followResultPresent(follow_)) return IO_OK;
    isave->BeginChunk(kRunFollowChunk);
    writeFollowResult(follow_, chunkWriter(isave));
    isave->EndChunk();
    isave->BeginChunk(kRunClipPointsChunk);
    // One count serves both arrays, which SetClipPoints and Load keep at equal length. For 3 clips
    // the chunk holds the count, then 3 indices, then 3 rest positions, and Load reads them in
    // that order.
    isave->WriteValue(int32_t(clipPointIndex_.size()));
    if (!clipPointIndex_.empty()) {
        ULONG written = 0;
        isave->Write(clipPointIndex_.data(), ULONG(clipPointIndex_.size() * sizeof(int32_t)), &written);
        isave->Write(clipPointRest_.data(), ULONG(clipPointRest_.size() * sizeof(V3)), &written);
    }
    isave->EndChunk();
    return IO_OK;
}

IOResult CableRunObject::Load(ILoad* iload) {
    const IOResult base = SimpleObject2::Load(iload);
    if (base != IO_OK) return base;
    // Chunks are taken in whatever order they come. One with another ID, or with a count that
    // fails the test below, is closed unread and the loop goes on.
    while (iload->OpenChunk() == IO_OK) {
        int32_t k = 0;
        if (iload->CurChunkID() == kRunFollowChunk) {
            try {
                readFollowResult(follow_, chunkReader(iload));
            } catch (const std::bad_alloc&) {
                // A result that does not fit in memory is dropped whole, so the run shows its
                // wires as laid out. Catching here also lets CloseChunk run and keeps the chunk
                // nesting intact.
                follow_ = FollowResult{};
            }
        } else if (iload->CurChunkID() == kRunClipPointsChunk && iload->ReadValue(k) == IO_OK && k > 0 &&
            k <= kRunMaxClipPoints && iload->CurChunkLength() >= uint64_t(k) * (sizeof(int32_t) + sizeof(V3))) {
            // By now the count is known to be positive, under the limit and covered by the chunk's
            // real length, so a damaged count cannot ask for memory far beyond what the file
            // holds.
            try {
                std::vector<int32_t> indices(static_cast<size_t>(k));
                std::vector<V3> rest(static_cast<size_t>(k));
                ULONG got = 0;
                if (iload->Read(indices.data(), ULONG(indices.size() * sizeof(int32_t)), &got) == IO_OK &&
                    iload->Read(rest.data(), ULONG(rest.size() * sizeof(V3)), &got) == IO_OK) {
                    // Both arrays are read into locals and moved in together. If either read
                    // fails, the members keep their former matching pair.
                    clipPointIndex_ = std::move(indices);
                    clipPointRest_ = std::move(rest);
                }
            } catch (const std::bad_alloc&) {
            }
        }
        iload->CloseChunk();
    }
    // Whatever was evaluated before the chunks came in did not know the follow result, so the next
    // Evaluate has to rebuild.
    ivalid.SetEmpty();
    return IO_OK;
}

RefResult CableRunObject::NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part,
                                           RefMessage msg, bool propagate) {
    // Picking a style writes fourteen other parameters, and those writes can send change messages
    // back here while the style may still count as the last one notified. The flag stops the
    // preset from being applied again inside itself. The outer message still goes on to the base
    // class afterwards.
    if (msg == REFMSG_CHANGE && hTarget && hTarget == pblock2 && !applyingStyle_ &&
        pblock2->LastNotifyParamID() == kRunStyle) {
        applyingStyle_ = true;
        applyRunStyle(pblock2, pblock2->GetInt(kRunStyle, 0));
        applyingStyle_ = false;
    }
    return SimpleObject2::NotifyRefChanged(iv, hTarget, part, msg, propagate);
}

ReferenceTarget* CableRunObject::Clone(RemapDir& remap) {
    auto* c = new CableRunObject();
    // The constructor has already given the copy a block with default values. Replacing reference
    // 0 puts the clone of this run's block in its place.
    c->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, c, remap);
    return c;
}

std::string CableRunObject::tooBigText(int64_t faces) const {
    return "Not built: this run would make " + std::to_string(faces) + " triangles, over the limit of " +
           std::to_string(limits_.maxTriangles) + " for one object. Use fewer wires or sides, or a wider clip spacing.";
}

// Called through Evaluate when the last result does not hold at t. The order matters: path, then
// bundle, then the node's transform, then playback, and the mesh last, since it needs the shown
// bundle and worldToObject_. valid starts as all time and is narrowed by the surfaces, the spline,
// the node's transform and playback.
void CableRunObject::BuildMesh(TimeValue t) {
    Interval valid = FOREVER;
    IParamBlock2* pb = pblock2;
    const auto mode = static_cast<RunPathMode>(std::clamp(pb->GetInt(kRunPathMode, t), 0, 2));
    try {
        RunPathInputs in;
        // A painted stroke brings its own points and normals, so the listed surfaces are neither
        // evaluated nor allowed to narrow the validity in that mode.
        if (mode != Painted) {
            std::vector<INode*> surfaces;
            for (int i = 0; i < pb->Count(kRunSurfaces); ++i)
                if (INode* n = pb->GetINode(kRunSurfaces, t, i)) surfaces.push_back(n);
            in.triangles = collectWallTriangles(surfaces, t, valid);
        }
        if (mode == AlongSpline)
            in.hasSpline = sampleSpline(pb->GetINode(kRunPathSpline, t), t, pb->GetFloat(kRunWireRadius, t),
                                        pb->GetFloat(kRunSceneScale, t), valid, in.splineSamples);
        in.height = pb->GetFloat(kRunHeight, t);
        for (int i = 0; i < pb->Count(kRunPaintPoints); ++i) in.paintPoints.push_back(toV3(pb->GetPoint3(kRunPaintPoints, t, i)));
        for (int i = 0; i < pb->Count(kRunPaintNormals); ++i)
            in.paintNormals.push_back(toV3(pb->GetPoint3(kRunPaintNormals, t, i)));
        in.trimStart = pb->GetFloat(kRunTrimStart, t);
        in.trimEnd = pb->GetFloat(kRunTrimEnd, t);

        path_ = buildRunPath(mode, in, status_);
        // Emptied first, so that a path of fewer than two points leaves no wires from the previous
        // evaluation. The status then stays as buildRunPath wrote it.
        bundle_ = RunBundle{};
        settings_ = readRunSettings(pb, t);
        if (path_.points.size() >= 2) {
            bundle_ = layoutBundle(path_, settings_);
            status_ = runSummary(bundle_, path_);
            // The triangles are counted from the bundle and the settings before any mesh is built.
            // Going over the limit changes only the text here; the bundle stays for the lines and
            // dots, and fillRenderMesh makes its own test before it builds.
            if (const int64_t faces = runMeshTriangles(bundle_, settings_); faces > limits_.maxTriangles)
                status_ = tooBigText(faces);
        }
    } catch (const std::bad_alloc&) {
        // The exception can come with the path already new and the bundle not yet laid out, so
        // both are emptied to keep them in agreement.
        path_ = RunPath{};
        bundle_ = RunBundle{};
        status_ = "Out of memory: the run's wires do not fit. Use fewer wires or a shorter run.";
    }

    INode* node = objectNode(this);
    // Example: with the node moved to x = 100, a wire point at world x = 130 is stored as 30, and
    // the node's transform draws it at 130 again. Passing valid makes a moving node end the
    // validity of this result.
    worldToObject_ = node ? Inverse(node->GetObjTMBeforeWSM(t, &valid)) : Matrix3();
    // Playback shows the follow's frame at t: valid at that instant only.
    playing_ = pb->GetInt(kRunDynamics, t) != 0 && followResultPresent(follow_);
    if (playing_) {
        try {
            // The integer division drops the part of a frame: at 160 ticks per frame, t = 400
            // gives frame 2.
            played_ = playedBackBundle(bundle_, follow_, static_cast<int32_t>(t / GetTicksPerFrame()), clipPointIndex_,
                                       clipPointRest_);
        } catch (const std::bad_alloc&) {
            // playing_ stays true here, so ShownBundle is empty at this time instead of falling
            // back to the wires as laid out.
            played_ = RunBundle{};
        }
        valid &= Interval(t, t);
    } else {
        played_ = RunBundle{};
    }
    // Counted at every evaluation because LineList builds its key from it; without a new count it
    // would go on serving the old segments.
    ++builds_;
    // The member mesh is filled only when the viewport shows it. Rendering and conversion fill
    // meshes of their own and do not depend on this mode.
    if (pb->GetInt(kRunVpMode, t) == kRunMesh) fillRenderMesh(t, mesh);
    else mesh.Clear();
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    ivalid = valid;
    if (lineItem_) lineItem_->Forget();
}

void CableRunObject::fillRenderMesh(TimeValue t, Mesh& out) {
    // Tested on the shown bundle, which during playback is not the one BuildMesh counted for the
    // status. Over the limit or out of memory, the caller gets an empty mesh and no exception.
    if (runMeshTriangles(ShownBundle(), settings_) > limits_.maxTriangles) {
        out.Clear();
        return;
    }
    try {
        CableMesh built;
        buildRunMesh(ShownBundle(), settings_, built);
        exportRunMesh(built, worldToObject_, settings_.colors, pblock2->GetInt(kRunMatID, t), out);
    } catch (const std::bad_alloc&) {
        out.Clear();
    }
}

Mesh* CableRunObject::GetRenderMesh(TimeValue t, INode*, bool& needDelete) {
    Evaluate(t);
    // A fresh mesh that the caller must delete. It holds the full tubes whatever the viewport
    // mode, so a run shown as dots still renders as cable.
    auto* m = new Mesh();
    needDelete = true;
    fillRenderMesh(t, *m);
    return m;
}

Object* CableRunObject::ConvertToType(TimeValue t, Class_ID cid) {
    if (cid != triObjectClassID) return SimpleObject2::ConvertToType(t, cid);
    Evaluate(t);
    TriObject* tri = CreateNewTriObject();
    fillRenderMesh(t, tri->GetMesh());
    // The converted object holds exactly as long as the evaluation behind it; during playback that
    // is the single instant t.
    tri->geomValid = ivalid;
    return tri;
}

const std::vector<V3>& CableRunObject::LineList(TimeValue t, uint64_t& key) {
    Evaluate(t);
    const int mode = pblock2->GetInt(kRunVpMode, t);
    // The mode is far smaller than 7919, so it cannot be mistaken for another evaluation: 5 builds
    // in mode 1 give 39595 + 1 = 39596, and a sixth build moves on by 7919. While playing, the
    // time is mixed in as well, and the unsigned arithmetic may wrap without harm.
    const uint64_t k = (playing_ ? uint64_t(int64_t(t)) * 2654435761ull : 0) + builds_ * 7919ull + uint64_t(int64_t(mode));
    if (!linesCached_ || k != linesKey_) {
        lines_.clear();
        const Matrix3& w2o = worldToObject_;
        // Takes world points and stores them in object space, two entries per segment, which is
        // why HitTest steps through the list by two.
        auto add = [&](V3 a, V3 b) {
            lines_.push_back(transformPoint(a, w2o));
            lines_.push_back(transformPoint(b, w2o));
        };
        try {
            if (mode == kRunLines) {
                // Writing the test as i + 1 < size keeps an empty wire from wrapping the unsigned
                // count round. A wire of 5 points gives 4 segments.
                for (const Polyline& w : ShownBundle().wires)
                    for (size_t i = 0; i + 1 < w.size(); ++i) add(w[i], w[i + 1]);
            } else if (mode == kRunDots) {
                // Half the length of a clip's cross, kept at 0.2 or more so that a thin bundle
                // still shows: a radius of 1.5 draws arms 3 long, a radius of 0.05 arms 0.4 long.
                // The offsets are added after the transform, so the arms follow the object's axes.
                const float e = std::max(bundle_.bundleRadius, 0.2f);
                for (const V3 p : bundle_.clipPositions) {
                    for (const V3 d : {V3{e, 0, 0}, V3{0, e, 0}, V3{0, 0, e}}) {
                        const V3 a = transformPoint(p, w2o);
                        lines_.push_back(a + d);
                        lines_.push_back(a - d);
                    }
                }
                for (size_t i = 0; i + 1 < path_.points.size(); ++i) add(path_.points[i], path_.points[i + 1]);
            }
        } catch (const std::bad_alloc&) {
            // A partly filled list is dropped. It still counts as cached below, so a failed build
            // is not tried again until the key changes or the cache is dropped.
            lines_.clear();
        }
        linesKey_ = k;
        linesCached_ = true;
    }
    key = linesKey_;
    return lines_;
}

Box3 CableRunObject::runBox(TimeValue t) {
    Evaluate(t);
    Box3 box;
    box.Init();
    for (const Polyline& w : ShownBundle().wires)
        for (const V3 p : w) box += toPoint(p) * worldToObject_;
    // The path stands in when no wire is shown, and a cube of 20 units when there is no path
    // either, so the box handed out is not empty.
    if (box.IsEmpty())
        for (const V3 p : path_.points) box += toPoint(p) * worldToObject_;
    if (box.IsEmpty()) {
        box += Point3{-10, -10, -10};
        box += Point3{10, 10, 10};
    } else {
        // The box so far covers centre lines only; the margin makes room for the thickness around
        // them. A bundle radius of 1.5 enlarges it by 4.
        box.EnlargeBy(2.0f * bundle_.bundleRadius + 1.0f);
    }
    return box;
}

void CableRunObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { box = runBox(t); }

void CableRunObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    const Box3 local = runBox(t);
    box = local * tm;
    // The label mark is drawn too, so its box is joined in, or it could be cut off where it
    // reaches beyond the wires.
    box += mark_->worldBox(local, tm);
}

void CableRunObject::GetDeformBBox(TimeValue t, Box3& box, const Matrix3* tm, bool) {
    const Box3 local = runBox(t);
    box = tm ? local * *tm : local;
}

bool CableRunObject::UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                        IRenderItemContainer& target) {
    const TimeValue t = ctx.GetDisplayTime();
    const Box3 local = runBox(t);
    const bool asMesh = pblock2->GetInt(kRunVpMode, t) == kRunMesh;
    if (asMesh) Evaluate(t);
    // Nothing else in this class assigns lineItem_, so it can still be null elsewhere; BuildMesh
    // and the destructor test for that.
    addDisplayItems(target, mark_, local, asMesh ? &mesh : nullptr, lineItem_, this, nodeCtx.GetNode());
    return true;
}

int CableRunObject::HitTest(TimeValue t, INode* inode, int, int, int, IPoint2* p, ViewExp* vpt) {
    if (!p || !vpt) return 0;
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    // The mark is brought up to the current box before it is tested, and it is tested first
    // because it needs no node and spares the walk over the wires.
    mark_->update(runBox(t));
    if (mark_->hitTest(tm, *p, vpt)) return 1;
    if (!inode) return 0;
    Evaluate(t);
    // Picked as drawn: the mesh mode's tubes by the wires shown (played back while the follow
    // plays), world space; the dots and lines by the viewport's own list, in object space.
    if (pblock2->GetInt(kRunVpMode, t) == kRunMesh) {
        SegmentPick pick(vpt, *p, Matrix3());
        for (const Polyline& w : ShownBundle().wires)
            for (size_t j = 0; j + 1 < w.size() && !pick.hit(); ++j) pick.segment(w[j], w[j + 1]);
        return pick.hit() ? 1 : 0;
    }
    uint64_t key = 0;
    const std::vector<V3>& lines = LineList(t, key);
    SegmentPick pick(vpt, *p, tm);
    for (size_t k = 0; k + 1 < lines.size() && !pick.hit(); k += 2) pick.segment(lines[k], lines[k + 1]);
    return pick.hit() ? 1 : 0;
}

void CableRunObject::CentreLinesAt(TimeValue t, INode*, CentreLines& out) {
    out = CentreLines{};
    Evaluate(t);
    const RunBundle& b = ShownBundle();
    for (size_t i = 0; i < b.wires.size(); ++i) {
        // A single point draws no line. Each wire kept adds one line and one radius, so the two
        // output lists match by index; a wire without a stored radius gets 0.
        if (b.wires[i].size() < 2) continue;
        out.lines.push_back(b.wires[i]);
        out.radii.push_back(i < b.wireRadius.size() ? b.wireRadius[i] : 0.0f);
    }
}

CreateMouseCallBack* CableRunObject::GetCreateMouseCallBack() {
    static RunCreateCB cb;
    return &cb;
}

// --- class descriptor

ReferenceTarget* RunDesc::Create(bool loading) {
    auto* run = new CableRunObject();
    // A run being loaded takes its lengths from the file, already in scene units, so only a newly
    // made one has its defaults converted.
    if (!loading) scaleRunDefaults(run->GetParamBlockByID(0));
    return run;
}

HINSTANCE RunDesc::HInstance() { return pluginModule(); }

ClassDesc2* GetRunDesc() {
    runTool();  // the run's script interface exists wherever the class does
    static RunDesc desc;
    return &desc;
}

const CreationHook& runCreationHook() {
    static const CreationHook hook{
        nullptr,
        [](INode* node) {
            CableRunObject* run = runOf(node);
            if (!run) return std::string();
            // Evaluated first, so that the text describes the run at the current time and not at
            // the last time it was drawn. A node without a run gives an empty text.
            run->Evaluate(GetCOREInterface()->GetTime());
            return run->StatusText();
        },
        paintRunStroke,
    };
    return hook;
}

}  // namespace kestrin
