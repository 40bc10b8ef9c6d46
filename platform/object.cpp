/*
 * Answers what the scene asks of an object (boxes, ray hits, picks, a mesh to render, its own
 * chunks) for fixed meshes, procedural meshes, a polyline and a modifier stack. The procedural
 * class sends its queries through UpdateMesh, which rebuilds when ivalid does not cover the time;
 * a change message merely empties ivalid, so the next query pays for the build. The stack passes
 * questions on to its base object. Picks on both mesh classes end in HitTestMesh, which borrows
 * the viewport's graphics window. Save and Load have to agree on chunk ids and field order.
 */
#include "platform/object.h"

#include <algorithm>

#include "platform/node.h"
#include "platform/viewport.h"

namespace kestrin::platform {

Object* Object::ConvertToType(TimeValue, Class_ID cid) { return cid == ClassID() ? this : nullptr; }

void Object::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    Box3 local;
    GetLocalBoundBox(t, inode, vpt, local);
    box = inode ? local * inode->GetObjectTM(t) : local;
}

// Calls GetLocalBoundBox with a null node and a null viewport, so an override must not rely on
// either.
void Object::GetDeformBBox(TimeValue t, Box3& box, const Matrix3* tm, bool) {
    Box3 local;
    GetLocalBoundBox(t, nullptr, nullptr, local);
    box = tm ? local * *tm : local;
}

// Goes through a conversion to a triangle object; null when the object has none.
Mesh* GeomObject::GetRenderMesh(TimeValue t, INode*, bool& needDelete) {
    needDelete = false;
    Object* tri = ConvertToType(t, triObjectClassID);
    if (!tri) return nullptr;
    // The cast is unchecked: a ConvertToType override that accepts triObjectClassID has to return
    // a TriObject.
    auto* to = static_cast<TriObject*>(tri);
    if (tri == this) return &to->mesh;
    // The mesh is a member of the temporary object and would die with it, so the caller gets a
    // copy.
    Mesh* m = new Mesh(to->mesh);
    tri->DeleteThis();
    needDelete = true;
    return m;
}

int HitTestMesh(const Mesh& mesh, TimeValue t, INode* inode, IPoint2* p, ViewExp* vpt) {
    if (!vpt || !p) return 0;
    GraphicsWindow* gw = vpt->getGW();
    DWORD saved = gw->getRndLimits();
    Matrix3 savedTM = gw->getTransform();
    HitRegion hr;
    MakeHitRegion(hr, POINT_RGN, 0, 4, p);
    gw->setHitRegion(&hr);
    // Adds picking to the limits already in force instead of replacing them.
    gw->setRndLimits(saved | GW_PICK);
    gw->setTransform(inode ? inode->GetObjectTM(t) : Matrix3());
    // Without this a hit left from an earlier pick would count for this mesh.
    gw->clearHitCode();
    for (const Face& f : mesh.faces) {
        // Load does not check face indices against the vertex count, so a face that points past
        // the vertices is skipped here.
        if (f.v[0] >= mesh.verts.size() || f.v[1] >= mesh.verts.size() || f.v[2] >= mesh.verts.size()) continue;
        Point3 tri[3] = {mesh.verts[f.v[0]], mesh.verts[f.v[1]], mesh.verts[f.v[2]]};
        gw->triangle(tri);
        // One hit decides the answer. The loop is left with a break, not a return, so the window's
        // state is still restored below.
        if (gw->checkHitCode()) break;
    }
    int hit = gw->checkHitCode() ? 1 : 0;
    gw->setRndLimits(saved);
    gw->setTransform(savedTM);
    return hit;
}

// --- TriObject

Object* TriObject::ConvertToType(TimeValue, Class_ID cid) { return cid == triObjectClassID ? this : nullptr; }

bool TriObject::IntersectRay(TimeValue, const Ray& ray, float& at, Point3& norm) {
    return mesh.IntersectRay(ray, at, norm);
}

void TriObject::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box = mesh.getBoundingBox(); }

int TriObject::HitTest(TimeValue t, INode* inode, int, int, int, IPoint2* p, ViewExp* vpt) {
    return HitTestMesh(mesh, t, inode, p, vpt);
}

Mesh* TriObject::GetRenderMesh(TimeValue, INode*, bool& needDelete) {
    needDelete = false;
    return &mesh;
}

ReferenceTarget* TriObject::Clone(RemapDir& remap) {
    auto* c = new TriObject(mesh);
    // The constructor takes just the mesh and leaves geomValid at FOREVER, so the interval is
    // copied separately.
    c->geomValid = geomValid;
    BaseClone(this, c, remap);
    return c;
}

namespace {

// These ids are written to scene files; changing one makes Load skip that chunk in files saved
// before.
constexpr uint16_t kVertsChunk = 0x0100;
constexpr uint16_t kFacesChunk = 0x0110;
constexpr uint16_t kMapChunk = 0x0120;
constexpr uint16_t kShapeChunk = 0x0130;

// Writes a 32-bit count, then three floats a point: two points take 4 + 2 * 12 = 28 bytes.
// readPoints relies on the 12.
void writePoints(ISave* s, const std::vector<Point3>& pts) {
    s->WriteValue(uint32_t(pts.size()));
    for (const Point3& p : pts) {
        s->WriteValue(p.x);
        s->WriteValue(p.y);
        s->WriteValue(p.z);
    }
}

bool readPoints(ILoad* l, std::vector<Point3>& pts) {
    uint32_t n = 0;
    // The count is checked before the resize, so a damaged one cannot ask for a huge allocation.
    // The product is 64-bit because 400,000,000 * 12 = 4,800,000,000 would wrap in 32 bits. The
    // test is an upper bound, so each read below is checked too.
    if (l->ReadValue(n) != IO_OK || uint64_t(n) * 12 > l->CurChunkLength()) return false;
    pts.resize(n);
    for (Point3& p : pts)
        if (l->ReadValue(p.x) != IO_OK || l->ReadValue(p.y) != IO_OK || l->ReadValue(p.z) != IO_OK) return false;
    return true;
}

}  // namespace

IOResult TriObject::Save(ISave* s) {
    s->BeginChunk(kVertsChunk);
    writePoints(s, mesh.verts);
    s->EndChunk();
    s->BeginChunk(kFacesChunk);
    s->WriteValue(uint32_t(mesh.faces.size()));
    // A face is five 32-bit values (three indices, smGroup, flags), the 20 bytes that Load counts
    // with.
    for (const Face& f : mesh.faces) {
        for (uint32_t v : f.v) s->WriteValue(v);
        s->WriteValue(f.smGroup);
        s->WriteValue(f.flags);
    }
    s->EndChunk();
    for (int ch = 0; ch < mesh.getNumMaps(); ++ch) {
        const MeshMap* m = mesh.MapIfOn(ch);
        if (!m) continue;
        s->BeginChunk(kMapChunk);
        s->WriteValue(int32_t(ch));
        writePoints(s, m->tv);
        s->WriteValue(uint32_t(m->tf.size()));
        for (const TVFace& f : m->tf)
            for (uint32_t v : f.t) s->WriteValue(v);
        s->EndChunk();
    }
    return IO_OK;
}

// Chunks may come in any order and unknown ids are skipped. The mesh is cleared first, so nothing
// from before mixes with the file. On an error the mesh is left partly filled.
IOResult TriObject::Load(ILoad* l) {
    mesh.Clear();
    IOResult r;
    while ((r = l->OpenChunk()) == IO_OK) {
        switch (l->CurChunkID()) {
            case kVertsChunk:
                if (!readPoints(l, mesh.verts)) return IO_ERROR;
                break;
            case kFacesChunk: {
                uint32_t n = 0;
                if (l->ReadValue(n) != IO_OK || uint64_t(n) * 20 > l->CurChunkLength()) return IO_ERROR;
                mesh.faces.resize(n);
                for (Face& f : mesh.faces) {
                    for (uint32_t& v : f.v) l->ReadValue(v);
                    l->ReadValue(f.smGroup);
                    l->ReadValue(f.flags);
                }
                break;
            }
            case kMapChunk: {
                int32_t ch = 0;
                l->ReadValue(ch);
                // Leaves the switch, not the loop: CloseChunk still runs and loading goes on with
                // the next chunk.
                if (ch < 0 || ch >= MAX_MESHMAPS) break;
                MeshMap& m = mesh.Map(ch);
                m.on = true;
                if (!readPoints(l, m.tv)) return IO_ERROR;
                uint32_t n = 0;
                if (l->ReadValue(n) != IO_OK || uint64_t(n) * 12 > l->CurChunkLength()) return IO_ERROR;
                m.tf.resize(n);
                for (TVFace& f : m.tf)
                    for (uint32_t& v : f.t) l->ReadValue(v);
                break;
            }
            default:
                break;
        }
        l->CloseChunk();
    }
    // IO_END is the normal way out of the loop; another result means the chunks could not be read
    // to their end.
    return r == IO_END ? IO_OK : IO_ERROR;
}

TriObject* CreateNewTriObject() { return new TriObject(); }

// --- SimpleObject2

void SimpleObject2::UpdateMesh(TimeValue t) {
    // BuildMesh has to set ivalid to an interval that holds t; if it stays empty, each later query
    // builds again.
    if (ivalid.InInterval(t)) return;
    ++buildCount;
    BuildMesh(t);
}

void SimpleObject2::ReferenceSet(int i, ReferenceTarget* t) {
    if (i != 0) return;
    // A null target or one of another type leaves pblock2 null. Setting the owner here also serves
    // a cloned block, which starts without one.
    pblock2 = dynamic_cast<IParamBlock2*>(t);
    if (pblock2) pblock2->SetOwner(this);
}

RefResult SimpleObject2::NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage msg, bool) {
    // Builds nothing itself: ten changes in a row cost one build, at the next query.
    if (msg == REFMSG_CHANGE) ivalid.SetEmpty();
    return REF_SUCCEED;
}

ObjectState SimpleObject2::Eval(TimeValue t) {
    // Has to come first, since building is what sets ivalid.
    UpdateMesh(t);
    return ObjectState(this, ivalid);
}

Interval SimpleObject2::ObjectValidity(TimeValue t) {
    UpdateMesh(t);
    return ivalid;
}

Object* SimpleObject2::ConvertToType(TimeValue t, Class_ID cid) {
    if (cid == ClassID()) return this;
    if (!(cid == triObjectClassID)) return nullptr;
    UpdateMesh(t);
    // The new object holds a copy of the mesh, so later rebuilds do not touch it; it takes over
    // ivalid because the copy is right for just that interval.
    auto* tri = new TriObject(mesh);
    tri->geomValid = ivalid;
    return tri;
}

bool SimpleObject2::IntersectRay(TimeValue t, const Ray& ray, float& at, Point3& norm) {
    UpdateMesh(t);
    return mesh.IntersectRay(ray, at, norm);
}

void SimpleObject2::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
    UpdateMesh(t);
    box = mesh.getBoundingBox();
}

int SimpleObject2::HitTest(TimeValue t, INode* inode, int, int, int, IPoint2* p, ViewExp* vpt) {
    UpdateMesh(t);
    return HitTestMesh(mesh, t, inode, p, vpt);
}

Mesh* SimpleObject2::GetRenderMesh(TimeValue t, INode*, bool& needDelete) {
    UpdateMesh(t);
    // The caller gets the live mesh, whose contents the next build replaces.
    needDelete = false;
    return &mesh;
}

// --- LineShape

float LineShape::CurveLength(TimeValue, int curve) {
    if (curve != 0 || points.size() < 2) return 0.0f;
    float l = 0.0f;
    for (size_t i = 1; i < points.size(); ++i) l += (points[i] - points[i - 1]).Length();
    // A closed line has one more segment, from the last point to the first: a unit square's four
    // corners measure 3 open and 4 closed.
    if (closed) l += (points.front() - points.back()).Length();
    return l;
}

// Walks the segments, taking each length off the wanted distance until it falls inside one. For
// (0,0,0), (3,0,0), (3,1,0) the total is 4; u = 0.9 wants 3.6, the first segment takes 3, and the
// remaining 0.6 gives (3,0.6,0). A u outside 0..1 is held to the ends.
Point3 LineShape::CurvePoint(TimeValue t, int curve, float u) {
    if (curve != 0 || points.empty()) return {};
    if (points.size() == 1) return points[0];
    std::vector<Point3> p = points;
    if (closed) p.push_back(points.front());
    float total = CurveLength(t, 0);
    float want = std::clamp(u, 0.0f, 1.0f) * total;
    for (size_t i = 1; i < p.size(); ++i) {
        float seg = (p[i] - p[i - 1]).Length();
        // The seg > 0 test keeps repeated points from causing a division by zero.
        if (want <= seg && seg > 0.0f) return p[i - 1] + (p[i] - p[i - 1]) * (want / seg);
        want -= seg;
    }
    // Reached when rounding leaves a remainder after the last segment, or when the points all
    // coincide.
    return p.back();
}

void LineShape::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
    box.Init();
    for (const Point3& p : points) box += p;
}

// Writing to points directly sends no message, so dependents learn of a change through this
// method.
void LineShape::SetPoints(std::vector<Point3> p) {
    points = std::move(p);
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

ReferenceTarget* LineShape::Clone(RemapDir& remap) {
    auto* c = new LineShape(points, closed);
    BaseClone(this, c, remap);
    return c;
}

IOResult LineShape::Save(ISave* s) {
    s->BeginChunk(kShapeChunk);
    s->WriteValue(uint8_t(closed));
    writePoints(s, points);
    s->EndChunk();
    return IO_OK;
}

// Sends no change message, and without a shape chunk the present points stay.
IOResult LineShape::Load(ILoad* l) {
    IOResult r;
    while ((r = l->OpenChunk()) == IO_OK) {
        if (l->CurChunkID() == kShapeChunk) {
            uint8_t c = 0;
            l->ReadValue(c);
            closed = c != 0;
            if (!readPoints(l, points)) return IO_ERROR;
        }
        l->CloseChunk();
    }
    return r == IO_END ? IO_OK : IO_ERROR;
}

// --- DerivedObject

DerivedObject::DerivedObject(Object* base) {
    if (base) ReplaceReference(0, base, true);
}

Object* DerivedObject::GetObjRef() const { return static_cast<Object*>(GetReference(0)); }

Object* DerivedObject::FindBaseObject() {
    Object* b = GetObjRef();
    // Asks the base in turn, so a stack on top of a stack resolves to the innermost object.
    return b ? b->FindBaseObject() : nullptr;
}

ObjectState DerivedObject::Eval(TimeValue t) {
    Object* b = GetObjRef();
    // The state names what the base evaluated to, not this wrapper; without a base it holds a null
    // object.
    return b ? b->Eval(t) : ObjectState();
}

bool DerivedObject::CanConvertToType(Class_ID cid) {
    Object* b = GetObjRef();
    return b && b->CanConvertToType(cid);
}

Object* DerivedObject::ConvertToType(TimeValue t, Class_ID cid) {
    Object* b = GetObjRef();
    return b ? b->ConvertToType(t, cid) : nullptr;
}

bool DerivedObject::IntersectRay(TimeValue t, const Ray& ray, float& at, Point3& norm) {
    Object* b = GetObjRef();
    return b && b->IntersectRay(t, ray, at, norm);
}

void DerivedObject::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    // Makes the box empty first, for a stack without a base.
    box.Init();
    if (Object* b = GetObjRef()) b->GetLocalBoundBox(t, inode, vpt, box);
}

int DerivedObject::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                           ViewExp* vpt) {
    Object* b = GetObjRef();
    return b ? b->HitTest(t, inode, type, crossing, flags, p, vpt) : 0;
}

// --- built-in classes

namespace {

class TriObjectDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    ReferenceTarget* Create(bool) override { return new TriObject(); }
    const char* ClassName() override { return "Editable Mesh"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return triObjectClassID; }
};

class LineShapeDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    ReferenceTarget* Create(bool) override { return new LineShape(); }
    const char* ClassName() override { return "Line"; }
    SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
    Class_ID ClassID() override { return lineShapeClassID; }
};

}  // namespace

ClassDesc2* GetTriObjectDesc() {
    // Made on the first call and the same object on later ones; callers must not delete it.
    static TriObjectDesc d;
    return &d;
}

ClassDesc2* GetLineShapeDesc() {
    static LineShapeDesc d;
    return &d;
}

}  // namespace kestrin::platform
