#pragma once
// Scene objects. Object is the base of everything a node carries: it has a class id and
// a super class id, evaluates to an ObjectState at a time, may convert to a triangle
// object, answers ray hits, boxes and viewport picks, and saves its own chunks.
// GeomObject is the geometric object (super class 16), ShapeObject the shape with curves
// (super class 64). SimpleObject2 is a procedural geometric object: subclasses fill
// `mesh` in BuildMesh and set `ivalid`; the base rebuilds when the time leaves the
// interval and forgets the mesh on any change message. TriObject holds a fixed mesh
// (poles, walls, bulbs); LineShape holds one polyline curve; DerivedObject stands for a
// modifier stack over a base object.

#include <string>
#include <vector>

#include "platform/matrix.h"
#include "platform/mesh.h"
#include "platform/paramblock.h"
#include "platform/reference.h"
#include "platform/saveload.h"
#include "platform/time.h"

namespace kestrin::platform {

class INode;
class ViewExp;
class Object;

constexpr Class_ID triObjectClassID(0x0b5a0001, 0);
constexpr Class_ID lineShapeClassID(0x0b5a0002, 0);
constexpr Class_ID derivedObjectClassID(0x0b5a0003, 0);

struct ObjectState {
    Object* obj = nullptr;
    Interval valid = FOREVER;
    ObjectState() = default;
    explicit ObjectState(Object* o, Interval v = FOREVER) : obj(o), valid(v) {}
    Interval Validity(TimeValue) const { return valid; }
};

// Mouse messages and answers of creation procedures and command modes.
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
constexpr int MOUSE_FREEMOVE = 3;
constexpr int MOUSE_ABORT = 4;
constexpr int MOUSE_PROPCLICK = 5;  // right-click
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_ABORT = -1;

class CreateMouseCallBack {
public:
    virtual ~CreateMouseCallBack() = default;
    // point: the click number (0 for the first); mat: the node's transform relative to
    // the construction plane, which the procedure may set.
    virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};

// Hit-test types and flags.
constexpr int HITTYPE_POINT = 1;
constexpr int HIT_SELONLY = 1;

class Object : public ReferenceTarget {
public:
    SClass_ID SuperClassID() const override = 0;
    virtual std::string GetObjectName() { std::string s; GetClassName(s); return s; }

    // The object's state at t: itself for plain objects, after building for procedural ones.
    virtual ObjectState Eval(TimeValue t) { return ObjectState(this, ObjectValidity(t)); }
    virtual Interval ObjectValidity(TimeValue) { return FOREVER; }
    // The object under the modifier stack (itself for plain objects).
    virtual Object* FindBaseObject() { return this; }

    virtual bool CanConvertToType(Class_ID cid) { return cid == ClassID(); }
    // A new object of class cid, or this object itself when it already is one (callers
    // delete the result only when it differs from the object). Null when impossible.
    virtual Object* ConvertToType(TimeValue t, Class_ID cid);

    // Nearest positive hit of a ray in object space: distance in units of ray.dir and the
    // surface normal.
    virtual bool IntersectRay(TimeValue t, const Ray& ray, float& at, Point3& norm) {
        (void)t; (void)ray; (void)at; (void)norm;
        return false;
    }
    virtual void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
        (void)t; (void)inode; (void)vpt;
        box.Init();
    }
    // Base: the local box through the node's object transform.
    virtual void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box);
    // The local box through tm (or itself without one).
    virtual void GetDeformBBox(TimeValue t, Box3& box, const Matrix3* tm = nullptr, bool useSel = false);
    // Non-zero when the pick point of vpt hits the object drawn for inode.
    virtual int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                        ViewExp* vpt) {
        (void)t; (void)inode; (void)type; (void)crossing; (void)flags; (void)p; (void)vpt;
        return 0;
    }
    virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    virtual void BeginEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* prev) {
        (void)ip; (void)flags; (void)prev;
    }
    virtual void EndEditParams(IObjParam* ip, unsigned flags, ReferenceTarget* next) {
        (void)ip; (void)flags; (void)next;
    }
    // The object's own chunks in the scene file (parameter blocks are saved by the host).
    virtual IOResult Save(ISave* isave) { (void)isave; return IO_OK; }
    virtual IOResult Load(ILoad* iload) { (void)iload; return IO_OK; }
};

class GeomObject : public Object {
public:
    SClass_ID SuperClassID() const override { return GEOMOBJECT_CLASS_ID; }
    // The mesh to render; needDelete tells the caller to delete it.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, bool& needDelete);
};

// Hit test of a mesh drawn for inode (object transform) in vpt's pick region.
int HitTestMesh(const Mesh& mesh, TimeValue t, INode* inode, IPoint2* p, ViewExp* vpt);

class TriObject : public GeomObject {
public:
    Mesh mesh;
    Interval geomValid = FOREVER;

    TriObject() = default;
    explicit TriObject(Mesh m) : mesh(std::move(m)) {}
    Class_ID ClassID() const override { return triObjectClassID; }
    void GetClassName(std::string& s) const override { s = "Editable Mesh"; }
    Mesh& GetMesh() { return mesh; }
    Interval ObjectValidity(TimeValue) override { return geomValid; }
    Object* ConvertToType(TimeValue t, Class_ID cid) override;
    bool IntersectRay(TimeValue t, const Ray& ray, float& at, Point3& norm) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, bool& needDelete) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
};

TriObject* CreateNewTriObject();

class SimpleObject2 : public GeomObject {
public:
    Mesh mesh;
    Interval ivalid;                 // empty: the mesh must be built
    IParamBlock2* pblock2 = nullptr; // reference 0

    // Fill mesh for time t and set ivalid.
    virtual void BuildMesh(TimeValue t) = 0;
    virtual bool OKtoDisplay(TimeValue) { return true; }
    virtual void InvalidateUI() {}
    // Builds unless ivalid still covers t.
    void UpdateMesh(TimeValue t);

    void ReferenceSet(int i, ReferenceTarget* t) override;
    RefResult NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part, RefMessage msg,
                               bool propagate) override;
    ObjectState Eval(TimeValue t) override;
    Interval ObjectValidity(TimeValue t) override;
    bool CanConvertToType(Class_ID cid) override { return cid == triObjectClassID || cid == ClassID(); }
    Object* ConvertToType(TimeValue t, Class_ID cid) override;
    bool IntersectRay(TimeValue t, const Ray& ray, float& at, Point3& norm) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, bool& needDelete) override;
    // Counts builds, so tests see when the mesh was (not) rebuilt.
    int buildCount = 0;
};

class ShapeObject : public GeomObject {
public:
    SClass_ID SuperClassID() const override { return SHAPE_CLASS_ID; }
    virtual int NumberOfCurves() { return 0; }
    // Length of a curve in object space.
    virtual float CurveLength(TimeValue t, int curve) { (void)t; (void)curve; return 0.0f; }
    // The point at normalised arc length u (0..1) of a curve, in object space.
    virtual Point3 CurvePoint(TimeValue t, int curve, float u) { (void)t; (void)curve; (void)u; return {}; }
    bool CanConvertToType(Class_ID cid) override { return cid == ClassID(); }
};

// A shape with one open (or closed) polyline curve.
class LineShape : public ShapeObject {
public:
    std::vector<Point3> points;
    bool closed = false;

    LineShape() = default;
    explicit LineShape(std::vector<Point3> p, bool c = false) : points(std::move(p)), closed(c) {}
    Class_ID ClassID() const override { return lineShapeClassID; }
    void GetClassName(std::string& s) const override { s = "Line"; }
    int NumberOfCurves() override { return points.size() >= 2 ? 1 : 0; }
    float CurveLength(TimeValue t, int curve) override;
    Point3 CurvePoint(TimeValue t, int curve, float u) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void SetPoints(std::vector<Point3> p);
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
};

// A modifier stack over a base object (reference 0, owned). The stand-in's modifiers do
// not change the geometry; they only count.
class DerivedObject : public Object {
public:
    explicit DerivedObject(Object* base = nullptr);
    SClass_ID SuperClassID() const override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() const override { return derivedObjectClassID; }
    void GetClassName(std::string& s) const override { s = "Derived Object"; }
    Object* GetObjRef() const;
    void ReferenceObject(Object* base) { ReplaceReference(0, base, true); }
    int NumModifiers() const { return modifiers; }
    int modifiers = 1;
    Object* FindBaseObject() override;
    ObjectState Eval(TimeValue t) override;
    bool CanConvertToType(Class_ID cid) override;
    Object* ConvertToType(TimeValue t, Class_ID cid) override;
    bool IntersectRay(TimeValue t, const Ray& ray, float& at, Point3& norm) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
};

// Descriptors of the built-in classes, registered with the interface at start.
ClassDesc2* GetTriObjectDesc();
ClassDesc2* GetLineShapeDesc();

}  // namespace kestrin::platform
