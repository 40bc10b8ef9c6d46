// The cable's host object: reads its parameters and anchors at a time, runs the build, and
// copies the result into the host mesh in the cable's own space. Style presets are applied
// here when the style parameter changes, and bulb changes ask for a material refresh.

#include "cable/cable_object.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "cable/anchors_host.h"
#include "cable/cable_params.h"
#include "cable/cable_ui.h"
#include "host/material_refresh.h"
#include "host/mesh_bridge.h"
#include "host/object_node.h"
#include "host/plugin.h"
#include "platform/interface.h"
#include "platform/node.h"

namespace kestrin {

using namespace platform;

namespace {

// Parameters whose change affects the bulb materials.
bool touchesMaterials(ParamID id) {
    // A style change is not in this list, so a preset asks for a material refresh only through the
    // bulb and light parameters it writes, as their own notifications come in.
    switch (id) {
        case kCableMatID:
        case kCableLightsOn:
        case kCableBulbMatID:
        case kCableBulbLevels:
        case kCableEmission:
        case kCableBrightness:
        case kCableRandomBright:
        case kCableBulbColor:
            return true;
        default:
            return false;
    }
}

// Fills os even when it returns false. On success the caller can go on to convert os.obj and
// narrow its validity by os.valid without evaluating the node again.
bool meshObjectAt(INode* node, TimeValue t, ObjectState& os) {
    os = node->EvalWorldState(t);
    return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID && os.obj->CanConvertToType(triObjectClassID);
}

}  // namespace

CableObject* cableOf(INode* node) { return baseObjectOf<CableObject>(node); }

// --- CableObject

CableObject::CableObject() : mark_(std::make_shared<CableMarkItem>(kCableLabel)) {
    cableParamBlockDesc();  // the descriptor knows its block once it has been made
    GetCableObjDesc()->MakeAutoParamBlocks(this);
}

CableObject::~CableObject() = default;

// The casts matter because the class has several bases: each interface sits at its own offset in
// the object, and a plain this turned into void* would point at the wrong one.
void* CableObject::GetInterface(Interface_ID id) {
    if (id == IOBJECT_DISPLAY2_INTERFACE_ID) return static_cast<IObjectDisplay2*>(this);
    if (id == kCentreLinesInterfaceID) return static_cast<ICentreLines*>(this);
    if (id == kPlacedCopiesInterfaceID) return static_cast<IPlacedCopies*>(this);
    return SimpleObject2::GetInterface(id);
}

void CableObject::BeginEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* prev) {
    SimpleObject2::BeginEditParams(ip, flags, prev);
    GetCableObjDesc()->BeginEditParams(ip, this, flags, prev);
    addCableRollouts(ip, this);
}

// Undoes BeginEditParams from the inside out: the cable's own rollouts were added last, so they go
// first, while ip is still in use by the base and the descriptor.
void CableObject::EndEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* next) {
    removeCableRollouts(ip);
    SimpleObject2::EndEditParams(ip, flags, next);
    GetCableObjDesc()->EndEditParams(ip, this, flags, next);
}

RefResult CableObject::NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part, RefMessage msg,
                                        bool propagate) {
    if (msg == REFMSG_CHANGE && hTarget && hTarget == pblock2) {
        ParamID id = pblock2->LastNotifyParamID();
        // Applying a preset writes into the same block, and those writes arrive here again as
        // changes. The flag keeps such a nested call from starting the preset a second time.
        if (id == kCableStyle && !applyingPreset_) {
            applyingPreset_ = true;
            applyCableStylePreset(pblock2, pblock2->GetInt(kCableStyle, GetCOREInterface()->GetTime()),
                                  sceneUnitsPerCm());
            applyingPreset_ = false;
        }
        // Uses the id read before the preset ran; by now the block's last notified parameter may
        // be one the preset wrote.
        if (touchesMaterials(id)) requestMaterialRefresh();
    }
    return SimpleObject2::NotifyRefChanged(iv, hTarget, part, msg, propagate);
}

ReferenceTarget* CableObject::Clone(RemapDir& remap) {
    auto* c = new CableObject();
    // The constructor has already made a default block; this puts the copy of the source's block
    // in its place. The built mesh and tornado state are not carried over, so the clone makes its
    // own when it is first built.
    c->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, c, remap);
    return c;
}

bool CableObject::UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                     IRenderItemContainer& target) {
    TimeValue t = ctx.GetDisplayTime();
    // Must come first: it rebuilds the mesh when it is not valid at the display time, and both the
    // render items and the label's box below are taken from that mesh.
    UpdateMesh(t);
    GenerateMeshRenderItems(mesh, target);
    (void)nodeCtx;
    mark_->setLabel(kCableLabel);
    mark_->update(mesh.getBoundingBox());
    target.AddCustomItem(mark_);
    return true;
}

int CableObject::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
    UpdateMesh(t);
    mark_->update(mesh.getBoundingBox());
    // The label is tried before the mesh, so a click on it selects the cable even where there is
    // no geometry. Without a node the label is tested with an identity transform.
    if (p && vpt && mark_->hitTest(inode ? inode->GetObjectTM(t) : Matrix3(), *p, vpt)) return 1;
    return SimpleObject2::HitTest(t, inode, type, crossing, flags, p, vpt);
}

void CableObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    SimpleObject2::GetWorldBoundBox(t, inode, vpt, box);
    // Added after the base has filled the box, so that the label counts towards the extent even
    // when the mesh is empty.
    box += mark_->worldBox(mesh.getBoundingBox(), inode ? inode->GetObjectTM(t) : Matrix3());
}

CreateMouseCallBack* CableObject::GetCreateMouseCallBack() {
    CableCreateCB& cb = cableCreateCB();
    cb.SetObj(this);
    return &cb;
}

bool CableObject::tornadoPass(TimeValue t, CableSettings& settings) {
    // The validity of these three values is dropped on purpose: when the pass is active,
    // buildMeshAt cuts the mesh's validity down to the single time t anyway.
    Interval ignored = FOREVER;
    std::string file;
    bool snap = true;
    float strength = 1.0f;
    pblock2->GetValue(kCableTornadoFile, t, file, ignored);
    pblock2->GetValue(kCableTornadoSnap, t, snap, ignored);
    pblock2->GetValue(kCableTornadoStrength, t, strength, ignored);
    const int ticksPerFrame = GetTicksPerFrame();
    // Lets the pass sample the anchors at frames other than the one being built. The product is
    // formed in 64 bits; at 160 ticks per frame, frame 12 is time 1920.
    auto anchorsAt = [this, ticksPerFrame](int32_t frame) {
        Polyline world;
        anchorPositions(this, TimeValue(int64_t(frame) * ticksPerFrame), world);
        return world;
    };
    // Kept fractional so that times between frames count: at 160 ticks per frame, time 1000 is
    // frame 6.25.
    const float frame = float(t) / float(ticksPerFrame);
    return cableTornadoPass(file, snap, strength, anchorsAt, GetCOREInterface()->GetCurFilePath(),
                            frame, settings, tornado_);
}

void CableObject::BuildMesh(TimeValue t) {
    // The host boundary: an allocation that fails under it ends as an empty cable and a
    // status text, never as an exception in the host.
    try {
        buildMeshAt(t);
    } catch (const std::bad_alloc&) {
        // The build may have stopped halfway, so mesh, anchors, copies and counts are all reset
        // together. Otherwise Tensions or PlacedCopiesAt could answer from a cable that no longer
        // matches the empty mesh.
        built_ = CableMesh{};
        builtAnchors_.clear();
        builtCopies_ = PlacedCopies{};
        ensureMappingVertex(built_);
        mesh.Clear();
        wires_ = bulbs_ = faces_ = 0;
        capped_ = false;
        refusal_ = cableOutOfMemoryText();
        // Valid at t alone: the failed build is not repeated for the same time, but another time
        // tries again.
        ivalid = Interval(t, t);
        if (editedCable() == this) showCableStatus(StatusText());
    }
}

void CableObject::buildMeshAt(TimeValue t) {
    // Starts unlimited and is narrowed by each input read below; the result becomes ivalid, which
    // decides when the host has to rebuild.
    Interval valid = FOREVER;
    CableSettings settings = readCableSettings(pblock2, t, valid);
    Polyline anchors;
    anchorPositions(this, t, anchors, &valid);
    // Needs the settings already read, because it overwrites their tornado fields.
    if (tornadoPass(t, settings)) valid &= Interval(t, t);
    INode* node = cableNode(this);
    Matrix3 toLocal = node ? Inverse(node->GetObjTMBeforeWSM(t, &valid)) : Matrix3();

    CustomBulb bulb;
    // With the lights off the bulb node is not read, so an animated bulb does not shorten the
    // mesh's validity.
    if (settings.lightsOn) readCustomBulb(this, t, valid, bulb);

    CableBuildResult r;
    builtCopies_ = PlacedCopies{};
    // With too few anchors r keeps its defaults, zero wires and no refusal, which makes the status
    // line ask for anchor points.
    if (anchors.size() < 2) built_.clear();
    else r = buildCable(anchors, settings, bulb.valid ? &bulb : nullptr, built_, limits_, &builtCopies_);

    builtAnchors_ = anchors;
    builtSettings_ = settings;
    // built_ stays in world space; only the host mesh is moved. For a node at x = 100 without
    // rotation or scale, a vertex at world x = 130 is stored at x = 30.
    toHostMesh(built_, toLocal, mesh);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();

    wires_ = r.wires;
    bulbs_ = r.bulbs;
    faces_ = int32_t(built_.faces.size());
    capped_ = built_.budgetCapped;
    refusal_ = r.refusal;
    ivalid = valid;
    if (editedCable() == this) showCableStatus(StatusText());
}

void CableObject::CentreLinesAt(TimeValue t, INode* node, CentreLines& out) {
    (void)node;  // the cable is built in world space
    out = CentreLines{};
    UpdateMesh(t);
    if (wires_ == 0) return;  // nothing built (too few anchors, or refused)
    // Planning again from the stored inputs gives the same wires and sizes as the mesh, so the
    // lines match what was built.
    const CablePlan plan = planCable(builtAnchors_, builtSettings_);
    for (int32_t w = 0; w < plan.wires; ++w)
        for (Polyline& p : hangWire(plan, builtSettings_, w)) {
            // A snapped span can leave a piece too short to be a line. Skipping it before both
            // pushes keeps lines and radii the same length, matched by index.
            if (p.size() < 2) continue;
            out.lines.push_back(std::move(p));
            out.radii.push_back(builtSettings_.radius);
        }
}

const PlacedCopies* CableObject::PlacedCopiesAt(TimeValue t) {
    UpdateMesh(t);
    // Points into this object, so the result holds only until the next build replaces it.
    return builtCopies_.copies.empty() ? nullptr : &builtCopies_;
}

CableTensions CableObject::Tensions(TimeValue t) {
    UpdateMesh(t);
    const double metresPerUnit = GetCOREInterface()->GetSystemUnitScale(UNITS_METERS);
    // Turns metres per unit into units per metre: 0.01 in a centimetre scene gives 100. A scale of
    // zero or less falls back to 1 instead of dividing by it.
    return cableTensions(builtAnchors_, builtSettings_, metresPerUnit > 0.0 ? float(1.0 / metresPerUnit) : 1.0f);
}

std::string CableObject::StatusText() const {
    // Counts the points stored in the block now, while the other figures come from the last build.
    int32_t anchors = pblock2 ? pblock2->Count(kCableAnchorPoints) : 0;
    return cableStatusText(anchors, wires_, bulbs_, faces_, capped_, tornado_.message, refusal_);
}

// --- custom bulb

bool readCustomBulb(CableObject* cable, TimeValue t, Interval& valid, CustomBulb& out) {
    out.mesh.clear();
    out.valid = false;
    IParamBlock2* pb = cable ? cable->GetParamBlockByID(0) : nullptr;
    if (!pb) return false;
    INode* node = nullptr;
    pb->GetValue(kCableBulbNode, t, node, valid);
    // Cables are refused as bulbs, since a cable picked as its own bulb would be evaluated in the
    // middle of its own build.
    if (!node || cableOf(node)) return false;
    ObjectState os;
    if (!meshObjectAt(node, t, os)) return false;
    valid &= os.valid;
    Object* tri = os.obj->ConvertToType(t, triObjectClassID);
    if (!tri) return false;
    Mesh& m = static_cast<TriObject*>(tri)->GetMesh();

    // The bulb hangs from the node's pivot, its z axis up; the bulb levels give its materials.
    out.mesh = fromHostMesh(m, node->GetObjectTM(t) * Inverse(node->GetNodeTM(t)));
    std::fill(out.mesh.faceMatIDs.begin(), out.mesh.faceMatIDs.end(), 0);
    // The conversion may hand back the node's own object, which must not be deleted; a different
    // one is a temporary owned here, released once its mesh has been copied.
    if (tri != os.obj) tri->DeleteThis();
    out.valid = !out.mesh.verts.empty();
    return out.valid;
}

bool BulbValidator::Validate(const PBValue& v) {
    if (!v.n) return true;
    if (cableOf(v.n)) return false;
    ObjectState os;
    // Checks the current time only; readCustomBulb tests again at each build, because the picked
    // object can change later.
    return meshObjectAt(v.n, GetCOREInterface()->GetTime(), os);
}

PBValidator* bulbValidator() {
    static BulbValidator v;
    return &v;
}

// --- class descriptor

ReferenceTarget* CableObjDesc::Create(bool loading) {
    auto* cable = new CableObject();
    // A loaded cable gets its sizes from the saved block, already in scene units, so they must not
    // be scaled.
    if (loading) return cable;
    // The size defaults are centimetres; a new cable has the same physical size in any unit.
    const float k = sceneUnitsPerCm();
    if (std::fabs(k - 1.0f) < 1e-6f) return cable;
    // In a metre scene k is 0.01, so a default length of 5 becomes 0.05.
    scaleCableLengths(cable->GetParamBlockByID(0), k);
    return cable;
}

HINSTANCE CableObjDesc::HInstance() { return pluginModule(); }

ClassDesc2* GetCableObjDesc() {
    static CableObjDesc desc;
    return &desc;
}

const CreationHook& cableCreationHook() {
    static const CreationHook hook{
        placeCableAnchors,
        [](INode* node) {
            CableObject* cable = cableOf(node);
            return cable ? cable->StatusText() : std::string();
        },
    };
    return hook;
}

}  // namespace kestrin
