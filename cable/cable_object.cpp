// The cable's host object: reads its parameters and anchors at a time, runs the build, and
// copies the result into the host mesh in the cable's own space. Style presets are applied
// here when the style parameter changes, and bulb changes ask for a material refresh.

#include "cable/cable_object.h"

#include <cmath>

#include "cable/anchors_host.h"
#include "cable/cable_params.h"
#include "cable/cable_ui.h"
#include "host/material_refresh.h"
#include "host/plugin.h"
#include "platform/interface.h"
#include "platform/node.h"

namespace kestrin {

using namespace platform;

namespace {

// Parameters whose change affects the bulb materials.
bool touchesMaterials(ParamID id) {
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

bool meshObjectAt(INode* node, TimeValue t, ObjectState& os) {
    os = node->EvalWorldState(t);
    return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID && os.obj->CanConvertToType(triObjectClassID);
}

void copyToHostMesh(const CableMesh& src, const Matrix3& m, Mesh& dst) {
    dst.Clear();
    dst.setNumVerts(int(src.verts.size()));
    for (size_t i = 0; i < src.verts.size(); ++i) {
        const V3& v = src.verts[i];
        dst.verts[i] = Point3{v.x, v.y, v.z} * m;
    }
    const int nf = int(src.faces.size());
    dst.setNumFaces(nf);
    for (int i = 0; i < nf; ++i) {
        const Tri& f = src.faces[size_t(i)];
        Face& h = dst.faces[size_t(i)];
        h.setVerts(uint32_t(f.a), uint32_t(f.b), uint32_t(f.c));
        h.setEdgeVisFlags(1, 1, 1);
        h.setSmGroup(src.faceSmoothing[size_t(i)]);
        h.setMatID(MtlID(src.faceMatIDs[size_t(i)]));
    }
    dst.setMapSupport(1);
    dst.setNumMapVerts(1, int(src.uvVerts.size()));
    Point3* tv = dst.mapVerts(1);
    for (size_t i = 0; i < src.uvVerts.size(); ++i) tv[i] = Point3{src.uvVerts[i].x, src.uvVerts[i].y, src.uvVerts[i].z};
    dst.setNumMapFaces(1, nf);
    TVFace* tf = dst.mapFaces(1);
    for (int i = 0; i < nf; ++i) {
        const Tri& f = src.uvFaces[size_t(i)];
        tf[i].setTVerts(uint32_t(f.a), uint32_t(f.b), uint32_t(f.c));
    }
}

}  // namespace

CableObject* cableOf(INode* node) {
    Object* o = node ? node->GetObjectRef() : nullptr;
    return o ? dynamic_cast<CableObject*>(o->FindBaseObject()) : nullptr;
}

// --- CableObject

CableObject::CableObject() : mark_(std::make_shared<CableMarkItem>(kCableLabel)) {
    cableParamBlockDesc();  // the descriptor knows its block once it has been made
    GetCableObjDesc()->MakeAutoParamBlocks(this);
}

CableObject::~CableObject() = default;

void* CableObject::GetInterface(Interface_ID id) {
    if (id == IOBJECT_DISPLAY2_INTERFACE_ID) return static_cast<IObjectDisplay2*>(this);
    return SimpleObject2::GetInterface(id);
}

void CableObject::BeginEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* prev) {
    SimpleObject2::BeginEditParams(ip, flags, prev);
    GetCableObjDesc()->BeginEditParams(ip, this, flags, prev);
    addCableRollouts(ip, this);
}

void CableObject::EndEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* next) {
    removeCableRollouts(ip);
    SimpleObject2::EndEditParams(ip, flags, next);
    GetCableObjDesc()->EndEditParams(ip, this, flags, next);
}

RefResult CableObject::NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part, RefMessage msg,
                                        bool propagate) {
    if (msg == REFMSG_CHANGE && hTarget && hTarget == pblock2) {
        ParamID id = pblock2->LastNotifyParamID();
        if (id == kCableStyle && !applyingPreset_) {
            applyingPreset_ = true;
            applyCableStylePreset(pblock2, pblock2->GetInt(kCableStyle, GetCOREInterface()->GetTime()),
                                  sceneUnitsPerCm());
            applyingPreset_ = false;
        }
        if (touchesMaterials(id)) requestMaterialRefresh();
    }
    return SimpleObject2::NotifyRefChanged(iv, hTarget, part, msg, propagate);
}

ReferenceTarget* CableObject::Clone(RemapDir& remap) {
    auto* c = new CableObject();
    c->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, c, remap);
    return c;
}

bool CableObject::UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                     IRenderItemContainer& target) {
    TimeValue t = ctx.GetDisplayTime();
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
    if (p && vpt && mark_->hitTest(inode ? inode->GetObjectTM(t) : Matrix3(), *p, vpt)) return 1;
    return SimpleObject2::HitTest(t, inode, type, crossing, flags, p, vpt);
}

void CableObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    SimpleObject2::GetWorldBoundBox(t, inode, vpt, box);
    mark_->update(mesh.getBoundingBox());
    const Box3& label = mark_->box();
    if (label.IsEmpty()) return;
    Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    for (int i = 0; i < 8; ++i) box += label[i] * tm;
}

CreateMouseCallBack* CableObject::GetCreateMouseCallBack() {
    CableCreateCB& cb = cableCreateCB();
    cb.SetObj(this);
    return &cb;
}

bool CableObject::tornadoPass(TimeValue t, CableSettings& settings) {
    Interval ignored = FOREVER;
    std::string file;
    bool snap = true;
    float strength = 1.0f;
    pblock2->GetValue(kCableTornadoFile, t, file, ignored);
    pblock2->GetValue(kCableTornadoSnap, t, snap, ignored);
    pblock2->GetValue(kCableTornadoStrength, t, strength, ignored);
    const int ticksPerFrame = GetTicksPerFrame();
    auto anchorsAt = [this, ticksPerFrame](int32_t frame) {
        Polyline world;
        anchorPositions(this, TimeValue(int64_t(frame) * ticksPerFrame), world);
        return world;
    };
    const float frame = float(t) / float(ticksPerFrame);
    return cableTornadoPass(file, snap, strength, anchorsAt, GetCOREInterface()->GetCurFilePath(),
                            frame, settings, tornado_);
}

void CableObject::BuildMesh(TimeValue t) {
    Interval valid = FOREVER;
    CableSettings settings = readCableSettings(pblock2, t, valid);
    Polyline anchors;
    anchorPositions(this, t, anchors, &valid);
    if (tornadoPass(t, settings)) valid &= Interval(t, t);
    INode* node = cableNode(this);
    Matrix3 toLocal = node ? Inverse(node->GetObjTMBeforeWSM(t, &valid)) : Matrix3();

    CustomBulb bulb;
    if (settings.lightsOn) readCustomBulb(this, t, valid, bulb);

    CableBuildResult r;
    if (anchors.size() < 2) built_.clear();
    else r = buildCable(anchors, settings, bulb.valid ? &bulb : nullptr, built_);

    copyToHostMesh(built_, toLocal, mesh);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();

    wires_ = r.wires;
    bulbs_ = r.bulbs;
    faces_ = int32_t(built_.faces.size());
    capped_ = built_.budgetCapped;
    ivalid = valid;
    if (editedCable() == this) showCableStatus(StatusText());
}

std::string CableObject::StatusText() const {
    int32_t anchors = pblock2 ? pblock2->Count(kCableAnchorPoints) : 0;
    return cableStatusText(anchors, wires_, bulbs_, faces_, capped_, tornado_.message);
}

// --- custom bulb

bool readCustomBulb(CableObject* cable, TimeValue t, Interval& valid, CustomBulb& out) {
    out.mesh.clear();
    out.valid = false;
    IParamBlock2* pb = cable ? cable->GetParamBlockByID(0) : nullptr;
    if (!pb) return false;
    INode* node = nullptr;
    pb->GetValue(kCableBulbNode, t, node, valid);
    if (!node || cableOf(node)) return false;
    ObjectState os;
    if (!meshObjectAt(node, t, os)) return false;
    valid &= os.valid;
    Object* tri = os.obj->ConvertToType(t, triObjectClassID);
    if (!tri) return false;
    Mesh& m = static_cast<TriObject*>(tri)->GetMesh();

    // The bulb hangs from the node's pivot, its z axis up.
    Matrix3 toPivot = node->GetObjectTM(t) * Inverse(node->GetNodeTM(t));
    CableMesh& b = out.mesh;
    b.verts.reserve(m.verts.size());
    for (const Point3& v : m.verts) {
        Point3 p = v * toPivot;
        b.verts.push_back(V3{p.x, p.y, p.z});
    }
    const MeshMap* map = m.MapIfOn(1);
    const bool mapped = map && !map->tv.empty() && map->tf.size() == m.faces.size();
    if (mapped) {
        for (const Point3& v : map->tv) b.uvVerts.push_back(V3{v.x, v.y, v.z});
    } else {
        b.uvVerts.push_back(V3{});
    }
    for (size_t i = 0; i < m.faces.size(); ++i) {
        const Face& f = m.faces[i];
        Tri uv{};
        if (mapped) uv = Tri{int32_t(map->tf[i].t[0]), int32_t(map->tf[i].t[1]), int32_t(map->tf[i].t[2])};
        appendFace(b, Tri{int32_t(f.v[0]), int32_t(f.v[1]), int32_t(f.v[2])}, 0, f.getSmGroup(), uv);
    }
    if (tri != os.obj) tri->DeleteThis();
    out.valid = !b.verts.empty();
    return out.valid;
}

bool BulbValidator::Validate(const PBValue& v) {
    if (!v.n) return true;
    if (cableOf(v.n)) return false;
    ObjectState os;
    return meshObjectAt(v.n, GetCOREInterface()->GetTime(), os);
}

PBValidator* bulbValidator() {
    static BulbValidator v;
    return &v;
}

// --- class descriptor

ReferenceTarget* CableObjDesc::Create(bool loading) {
    auto* cable = new CableObject();
    if (loading) return cable;
    // The size defaults are centimetres; a new cable has the same physical size in any unit.
    const float k = sceneUnitsPerCm();
    if (std::fabs(k - 1.0f) < 1e-6f) return cable;
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    for (ParamID id : {kCableRadius, kCableLayLength, kCableLinkLength, kCableUVLength, kCableWireSpacing,
                       kCablePoleDrop, kCableLightSpacing, kCableBulbSize, kCableBulbDrop, kCableWindAmp})
        pb->SetValue(id, 0, pb->GetFloat(id, 0) * k);
    return cable;
}

HINSTANCE CableObjDesc::HInstance() { return pluginModule(); }

ClassDesc2* GetCableObjDesc() {
    static CableObjDesc desc;
    return &desc;
}

}  // namespace kestrin
