// Picking works as a user expects from the host's own tools: the ray from the eye finds the
// nearest visible surface; with object snap on, a snapped vertex or grid point wins unless
// it lies well behind the surface the cursor is over, and a snap close to an object's mesh
// attaches the anchor to that object.

#include "cable/anchors_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "core/saturate.h"
#include "host/object_node.h"
#include "host/points.h"
#include "platform/fpinterface.h"
#include "platform/undo.h"

namespace kestrin {

using namespace platform;

namespace {

constexpr PartID kMeshParts = PART_GEOM | PART_TOPO | PART_TEXMAP;

// Sets node to null for an index past the end of the node table, which may be shorter than the
// point table, so callers treat a missing entry and an empty one alike. The node is read at time
// 0, whatever time the caller works at.
bool hasNode(IParamBlock2* pb, int i, INode*& node) {
    node = i < pb->Count(kCableAnchorNodes) ? pb->GetINode(kCableAnchorNodes, 0, i) : nullptr;
    return node != nullptr;
}

// A null node means the ray met nothing; point and along are then not to be used.
struct RayHit {
    INode* node = nullptr;
    Point3 point;
    float along = 0.0f;  // distance along the (unit) ray
};

// The nearest surface hit of a world ray among the nodes an anchor may hang on.
RayHit rayPick(const Ray& ray, TimeValue t) {
    RayHit best;
    float bestD = 3.0e38f;
    for (INode* n : GetCOREInterface()->AllNodes()) {
        if (n->IsHidden() || n->IsFrozen() || !NotCableFilter(n)) continue;
        ObjectState os = n->EvalWorldState(t);
        if (!os.obj) continue;
        Box3 box;
        os.obj->GetWorldBoundBox(t, n, nullptr, box);
        // The box test spares the costlier mesh test. A negative entry counts as a miss, and a box
        // entered beyond the best hit so far cannot hold a nearer one.
        float entry = RayBoxEntry(ray, box);
        if (box.IsEmpty() || entry < 0.0f || entry > bestD) continue;
        Matrix3 tm = n->GetObjectTM(t);
        Matrix3 inv = Inverse(tm);
        Ray local{ray.p * inv, inv.VectorTransform(ray.dir)};
        float at = 0.0f;
        Point3 nrm;
        if (!os.obj->IntersectRay(t, local, at, nrm)) continue;
        Point3 hit = (local.p + local.dir * at) * tm;
        // Depth is measured again along the world ray, so hits on nodes of different scale compare
        // on one footing. Hits behind the eye are dropped, and of two equal depths the first node
        // found stays.
        float d = DotProd(hit - ray.p, ray.dir);
        if (d > 0.0f && d < bestD) {
            bestD = d;
            best = RayHit{n, hit, d};
        }
    }
    return best;
}

RayHit rayPickAt(ViewExp* v, IPoint2 s, TimeValue t) {
    Ray ray;
    v->MapScreenToWorldRay(float(s.x), float(s.y), ray);
    return rayPick(ray, t);
}

// Distance from a world point to the node's mesh, in world units.
float meshDistance(INode* n, Point3 world, TimeValue t) {
    ObjectState os = n->EvalWorldState(t);
    // A node without a usable mesh is reported as immensely far away, so it fails any tolerance
    // test.
    if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) return 3.0e38f;
    Object* tri = os.obj->ConvertToType(t, triObjectClassID);
    if (!tri) return 3.0e38f;
    Matrix3 tm = n->GetObjectTM(t);
    // The distance is found in the mesh's own space and scaled by the length of the matrix's first
    // row: on a node scaled by 2, a local 0.5 becomes 1.0 in the world.
    float d = static_cast<TriObject*>(tri)->mesh.DistanceTo(world * Inverse(tm)) * tm.GetRow(0).Length();
    // The conversion may hand back the object itself, which belongs to the node; only a separate
    // copy is deleted, and only after its mesh has been read.
    if (tri != os.obj) tri->DeleteThis();
    return d;
}

}  // namespace

void invalidateCable(CableObject* cable) {
    if (!cable) return;
    // Emptied before the notice goes out, so a dependent that evaluates the cable in response does
    // not get the old mesh.
    cable->ivalid.SetEmpty();
    cable->NotifyDependents(FOREVER, kMeshParts, REFMSG_CHANGE);
}

INode* cableNode(CableObject* cable) { return objectNode(cable); }

bool anchorPositions(CableObject* cable, TimeValue t, Polyline& out, Interval* valid) {
    // With a single anchor the result is false, yet out still holds that one position.
    out.clear();
    IParamBlock2* pb = cable ? cable->GetParamBlockByID(0) : nullptr;
    if (!pb) return false;
    INode* own = cableNode(cable);
    Matrix3 ownTM = own ? own->GetObjTMBeforeWSM(t, valid) : Matrix3();
    int n = pb->Count(kCableAnchorPoints);
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        Point3 p = pb->GetPoint3(kCableAnchorPoints, t, i);
        INode* node = nullptr;
        // Undoes the conversion made by setAnchor, so both must use the same transforms: the
        // node's own for an attached point, the cable's object transform for a free one.
        Point3 w = hasNode(pb, i, node) ? p * node->GetNodeTM(t, valid) : p * ownTM;
        out.push_back(toV3(w));
    }
    return out.size() > 1;
}

bool NotCableFilter(INode* node) {
    if (!node) return false;
    Object* o = node->GetObjectRef();
    if (!o) return false;
    // Looks beneath the modifiers, so a cable with modifiers on it is still recognised as a cable.
    Object* base = o->FindBaseObject();
    if (base && base->ClassID() == kCableClassID) return false;
    ObjectState os = node->EvalWorldState(GetCOREInterface()->GetTime());
    return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID;
}

SurfacePick pickSurfacePoint(ViewExp* v, IPoint2 s) {
    Interface* ip = GetCOREInterface();
    TimeValue t = ip->GetTime();
    RayHit q = rayPickAt(v, s, t);
    // Without object snap the surface hit is final, and a miss falls back to the construction
    // plane.
    if (!ip->GetSnapState()) {
        if (q.node) return {q.node, q.point};
        return {nullptr, v->GetPointOnCP(s) * v->GetConstructionTM()};
    }

    IPoint2 snappedPixel;
    Point3 snapped = v->SnapPoint(s, snappedPixel) * v->GetConstructionTM();
    INode* candidate = q.node;
    // A snapped vertex on an outline may leave the cursor just off the surface. Rings of 3, 6 and
    // 9 pixels are then tried in 8 directions, at most 24 rays, ending at the first hit. This
    // finds only a candidate node; q stays empty, so no point is taken from the ring.
    for (int r = 3; r <= 9 && !candidate; r += 3) {
        for (int k = 0; k < 8 && !candidate; ++k) {
            float a = float(k) * 3.14159265358979f / 4.0f;
            // Pixels at the edge of the integer range stay there rather than wrap.
            IPoint2 at{saturatingRound<int>(double(s.x) + r * std::cos(a)),
                       saturatingRound<int>(double(s.y) + r * std::sin(a))};
            candidate = rayPickAt(v, at, t).node;
        }
    }
    if (!candidate) return {nullptr, snapped};

    ObjectState os = candidate->EvalWorldState(t);
    Box3 box;
    if (os.obj) os.obj->GetWorldBoundBox(t, candidate, v, box);
    // The margin keeps a snap lying right on the box's face from failing the containment test
    // through rounding.
    box.EnlargeBy(std::max(1.0f, 0.01f * box.Width().Length()));
    // Taken from the enlarged box, with half a centimetre as the floor. A diagonal of 1000 units
    // gives 5 if the floor is lower, so a snap more than 20 units behind the surface under the
    // cursor is turned down below.
    float tol = std::max(0.005f * box.Width().Length(), 0.5f * sceneUnitsPerCm());
    if (q.node) {
        Ray ray;
        v->MapScreenToWorldRay(float(s.x), float(s.y), ray);
        // A snap well behind the surface under the cursor belongs to something hidden by it.
        if (DotProd(snapped - ray.p, ray.dir) - q.along > 4.0f * tol) return {q.node, q.point};
    }
    // The box test comes first because the mesh distance may need a conversion. The snapped point
    // itself is returned, not the surface hit.
    if (box.Contains(snapped) && meshDistance(candidate, snapped, t) <= tol) return {candidate, snapped};
    if (q.node) return {q.node, q.point};
    return {nullptr, snapped};
}

CableCreateCB& cableCreateCB() {
    static CableCreateCB cb;
    return cb;
}

void setAnchor(CableCreateCB& cb, int i, INode* node, Point3 p, bool append) {
    IParamBlock2* pb = cb.cable_ ? cb.cable_->GetParamBlockByID(0) : nullptr;
    if (!pb) return;
    TimeValue t = GetCOREInterface()->GetTime();
    // createTM must be set before a free point is written, since it defines the space that point
    // is stored in.
    Point3 local = p * Inverse(node ? node->GetNodeTM(t) : cb.createTM);
    // Appending ignores i and grows both tables, so that they stay parallel.
    if (append) {
        pb->Append(kCableAnchorPoints, local);
        pb->Append(kCableAnchorNodes, node);
        return;
    }
    // Each table is checked on its own, as their lengths may differ.
    if (i < pb->Count(kCableAnchorPoints)) pb->SetValue(kCableAnchorPoints, t, local, i);
    if (i < pb->Count(kCableAnchorNodes)) pb->SetValue(kCableAnchorNodes, t, node, i);
}

void placeCableAnchors(INode* node, const std::vector<AnchorPlacement>& anchors) {
    CableObject* cable = cableOf(node);
    if (!cable) return;
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    pb->SetCount(kCableAnchorPoints, 0);
    pb->SetCount(kCableAnchorNodes, 0);
    // A callback of its own: the one the host's creation uses may be in the middle of a cable.
    CableCreateCB cb;
    cb.SetObj(cable);
    // The same transform anchorPositions applies to free points, so they return to the world
    // positions given here.
    cb.createTM = node->GetObjTMBeforeWSM(GetCOREInterface()->GetTime());
    for (size_t i = 0; i < anchors.size(); ++i) setAnchor(cb, int(i), anchors[i].node, anchors[i].point, true);
    invalidateCable(cable);
}

// Between clicks the tables hold the committed anchors plus one more, at index committed, which
// MOUSE_MOVE keeps rewriting.
int CableCreateCB::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
    IParamBlock2* pb = cable_ ? cable_->GetParamBlockByID(0) : nullptr;
    if (!pb || !vpt) return CREATE_ABORT;
    int result = CREATE_CONTINUE;
    switch (msg) {
        case MOUSE_POINT: {
            SurfacePick p = pickSurfacePoint(vpt, m);
            if (point == 0) {
                pb->SetCount(kCableAnchorPoints, 0);
                pb->SetCount(kCableAnchorNodes, 0);
                // Set before the anchors are written: a free first point is thus stored as the
                // origin of the cable's space. The second anchor starts in the same place and
                // follows the mouse.
                createTM = TransMatrix(p.point);
                mat = createTM * Inverse(vpt->GetConstructionTM());
                setAnchor(*this, 0, p.node, p.point, true);
                setAnchor(*this, 1, p.node, p.point, true);
                committed = 1;
                lastClick = m;
            } else if (std::abs(m.x - lastClick.x) + std::abs(m.y - lastClick.y) > 2) {
                // Reached when the horizontal and vertical moves add up to more than 2 pixels: (1,
                // 1) is ignored, (2, 1) counts. The second accepted click fixes anchor 1, appends
                // anchor 2 and raises committed to 2.
                setAnchor(*this, committed, p.node, p.point, false);
                setAnchor(*this, committed + 1, p.node, p.point, true);
                ++committed;
                lastClick = m;
            }
            break;
        }
        case MOUSE_MOVE: {
            SurfacePick p = pickSurfacePoint(vpt, m);
            if (committed < pb->Count(kCableAnchorPoints)) setAnchor(*this, committed, p.node, p.point, false);
            break;
        }
        case MOUSE_FREEMOVE: {
            IPoint2 out;
            vpt->SnapPreview(m, out);
            break;
        }
        case MOUSE_ABORT: {
            // Removes the anchor still following the mouse: after three accepted clicks there are
            // four points, and the one at index 3 goes. One click leaves a single anchor, so the
            // creation is aborted.
            int points = pb->Count(kCableAnchorPoints);
            if (committed < points) pb->Delete(kCableAnchorPoints, committed, points - committed);
            int nodes = pb->Count(kCableAnchorNodes);
            if (committed < nodes) pb->Delete(kCableAnchorNodes, committed, nodes - committed);
            result = committed < 2 ? CREATE_ABORT : CREATE_STOP;
            break;
        }
        default:
            break;
    }
    if (result != CREATE_ABORT) invalidateCable(cable_);
    return result;
}

void CableNodeEvents::ControllerOtherEvent(const NodeHandleList& nodes) {
    Interface* ip = GetCOREInterface();
    for (NodeHandle h : nodes)
        if (CableObject* c = cableOf(ip->GetINodeByHandle(h))) invalidateCable(c);
}

bool reverseCableAnchors(IParamBlock2* pb, TimeValue t) {
    if (!pb) return false;
    const int n = pb->Count(kCableAnchorPoints);
    const int m = pb->Count(kCableAnchorNodes);
    // Everything is read before anything is written, since writing in place would overwrite values
    // still needed for the other end.
    std::vector<Point3> points(static_cast<size_t>(n));
    std::vector<INode*> nodes(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
        points[size_t(i)] = pb->GetPoint3(kCableAnchorPoints, t, i);
        if (i < m) nodes[size_t(i)] = pb->GetINode(kCableAnchorNodes, t, i);
    }
    theHold.Begin();
    pb->SetCount(kCableAnchorNodes, n);
    for (int i = 0; i < n; ++i) {
        // With three anchors, index 0 receives the old 2, 1 keeps its own and 2 receives the old
        // 0. Point and node move as a pair, so the stored local coordinates need no conversion.
        pb->SetValue(kCableAnchorPoints, t, points[size_t(n - 1 - i)], i);
        pb->SetValue(kCableAnchorNodes, t, nodes[size_t(n - 1 - i)], i);
    }
    theHold.Accept("Reverse cable");
    GetCOREInterface()->RedrawViews(t);
    return true;
}

CableNodeEvents& cableNodeEvents() {
    static CableNodeEvents events;
    return events;
}

std::string probeText(Point2 screenPoint) {
    ViewExp* v = GetCOREInterface()->GetActiveViewExp();
    SurfacePick p = pickSurfacePoint(v, IPoint2{saturatingCast<int>(screenPoint.x), saturatingCast<int>(screenPoint.y)});
    char buf[512];
    // A snapped point attached to no node also reads "grid". The name comes first, so one that
    // fills the buffer cuts off the coordinates.
    std::snprintf(buf, sizeof buf, "%s %.3f %.3f %.3f", p.node ? p.node->GetName().c_str() : "grid",
                  double(p.point.x), double(p.point.y), double(p.point.z));
    return buf;
}

namespace {

// "KestrinCablesPick": the surface pick for scripts.
class CablesPickProbe : public FPInterfaceDesc {
public:
    enum { kProbe = 0 };
    CablesPickProbe()
        : FPInterfaceDesc(kCablesPickProbeID, "KestrinCablesPick", FP_CORE,
                          {{kProbe, "probe", FPType::String, {{"screenPoint", FPType::Point2}}}}) {}
    FPStatus Invoke(FunctionID fid, FPValue& result, const std::vector<FPValue>& args) override {
        if (fid != kProbe) return FPS_NO_SUCH_FUNCTION;
        // A pixel that is not a number has no place to probe; an infinite one is at the edge.
        const Point2 at = args.at(0).p2;
        if (std::isnan(at.x) || std::isnan(at.y)) return FPS_FAIL;
        result = FPValue::Str(probeText(args.at(0).p2));
        return FPS_OK;
    }
};

CablesPickProbe theCablesPickProbe;

}  // namespace

}  // namespace kestrin
