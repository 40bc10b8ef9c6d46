/*
 * Maps between world space and pixels for one view, and builds hit-testing and cursor snapping on
 * that mapping. The view's basis method supplies the camera axes to both mapping directions, so
 * they must use the same field of view, aspect and axis signs. GraphicsWindow takes object-space
 * points through its transform and the view to the screen, then measures pixel distances from the
 * pick point. Its transform, limits and hit region must be set before drawing, and the hit state
 * lasts until clearHitCode. SnapPoint chooses between mesh vertices and the grid of the
 * construction plane.
 */
#include "platform/viewport.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "platform/interface.h"

namespace kestrin::platform {

// A null p leaves the region's existing point unchanged.
void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, const IPoint2* p) {
    hr.type = type;
    hr.crossing = crossing;
    hr.epsilon = epsilon;
    if (p) hr.pt = *p;
}

namespace {

float segmentDistance(Point2 p, Point2 a, Point2 b) {
    float dx = b.x - a.x, dy = b.y - a.y;
    float l2 = dx * dx + dy * dy;
    // Clamping u keeps the nearest point on the segment: for a (0,0), b (10,0) and p (13,4), u
    // goes from 1.3 to 1 and the distance is 5. A zero-length segment uses u = 0, which polyline
    // relies on for a single point.
    float u = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0f, 1.0f) : 0.0f;
    float qx = a.x + u * dx - p.x, qy = a.y + u * dy - p.y;
    return std::sqrt(qx * qx + qy * qy);
}

}  // namespace

bool GraphicsWindow::transPoint(Point3 in, Point2& out) const {
    return view_->MapWorldToScreen(in * tm_, out);
}

void GraphicsWindow::registerHit(float d) {
    hit_ = true;
    hitDistance_ = std::min(hitDistance_, d);
}

void GraphicsWindow::polyline(int ct, const Point3* xyz, bool closed) {
    if (ct <= 0 || !xyz) return;
    if (!(limits_ & GW_PICK)) {
        ++drawnPolylines;
        drawnPoints += ct;
        return;
    }
    Point2 pick{float(region_.pt.x), float(region_.pt.y)};
    // A closed line has one more segment, from the last point back to the first through the modulo
    // below: four points give four segments, or three when open.
    int n = closed ? ct : ct - 1;
    if (ct == 1) {
        Point2 a;
        if (transPoint(xyz[0], a)) {
            float d = segmentDistance(pick, a, a);
            if (d <= float(region_.epsilon)) registerHit(d);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        Point2 a, b;
        ++hitTestedSegments;
        // A segment is skipped whole when either end cannot be mapped; it is not clipped at the
        // camera.
        if (!transPoint(xyz[i], a) || !transPoint(xyz[(i + 1) % ct], b)) continue;
        float d = segmentDistance(pick, a, b);
        if (d <= float(region_.epsilon)) registerHit(d);
    }
}

void GraphicsWindow::triangle(const Point3* xyz) {
    if (!(limits_ & GW_PICK)) return;
    Point2 s[3];
    for (int i = 0; i < 3; ++i)
        if (!transPoint(xyz[i], s[i])) return;
    Point2 p{float(region_.pt.x), float(region_.pt.y)};
    auto edge = [](Point2 a, Point2 b, Point2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    float e0 = edge(s[0], s[1], p), e1 = edge(s[1], s[2], p), e2 = edge(s[2], s[0], p);
    // Both sign patterns are accepted, so the triangle is hit whichever way its corners wind on
    // screen.
    bool inside = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
    if (inside) {
        registerHit(0.0f);
        return;
    }
    // Outside the triangle, the nearest edge may still lie within epsilon of the pick point.
    float d = std::min({segmentDistance(p, s[0], s[1]), segmentDistance(p, s[1], s[2]), segmentDistance(p, s[2], s[0])});
    if (d <= float(region_.epsilon)) registerHit(d);
}

ViewExp::ViewExp(int width, int height) : width_(width), height_(height), gw_(this) {}

void ViewExp::SetPerspective(Point3 eye, Point3 target, float fovDegrees, Point3 up) {
    persp_ = true;
    eye_ = eye;
    target_ = target;
    fov_ = fovDegrees;
    up_ = up;
}

void ViewExp::SetOrthographic(Point3 eye, Point3 target, float worldWidth, Point3 up) {
    persp_ = false;
    eye_ = eye;
    target_ = target;
    orthoWidth_ = worldWidth;
    up_ = up;
}

void ViewExp::SetSize(int width, int height) {
    width_ = std::max(1, width);
    // A height of at least 1 keeps the aspect ratio from dividing by zero.
    height_ = std::max(1, height);
}

void ViewExp::basis(Point3& f, Point3& r, Point3& u) const {
    f = (target_ - eye_).Normalize();
    r = CrossProd(f, up_).Normalize();
    // Looking along up_ leaves no sideways direction, so world Y stands in. Looking straight down
    // with up_ at Z, right becomes +X and up becomes +Y.
    if (r.LengthSquared() == 0.0f) r = CrossProd(f, Point3{0, 1, 0}).Normalize();
    u = CrossProd(r, f);
}

void ViewExp::MapScreenToWorldRay(float sx, float sy, Ray& ray) const {
    Point3 f, r, u;
    basis(f, r, u);
    float aspect = float(width_) / float(height_);
    float nx = 2.0f * sx / float(width_) - 1.0f;
    // Pixels become -1 to 1 across the view, with y flipped because pixel rows grow downward. At
    // 640 x 480, pixel (0,0) gives (-1,1) and (320,240) gives (0,0).
    float ny = 1.0f - 2.0f * sy / float(height_);
    if (persp_) {
        // Dividing by 360 rather than 180 gives half the field of view in radians, as the tangent
        // spans from the centre to the top edge.
        float th = std::tan(fov_ * 3.14159265358979f / 360.0f);
        ray.p = eye_;
        ray.dir = (f + r * (nx * th * aspect) + u * (ny * th)).Normalize();
    } else {
        float halfW = orthoWidth_ * 0.5f, halfH = halfW / aspect;
        // Parallel rays share the direction f and differ in origin, which slides across the plane
        // through the eye.
        ray.p = eye_ + r * (nx * halfW) + u * (ny * halfH);
        ray.dir = f;
    }
}

bool ViewExp::MapWorldToScreen(Point3 w, Point2& s) const {
    Point3 f, r, u;
    basis(f, r, u);
    Point3 d = w - eye_;
    float aspect = float(width_) / float(height_);
    float nx, ny;
    if (persp_) {
        float z = DotProd(d, f);
        // This also keeps the divisions by z away from zero. The orthographic branch has no depth
        // test, so points behind the eye still map.
        if (z <= 1e-6f) return false;
        float th = std::tan(fov_ * 3.14159265358979f / 360.0f);
        nx = DotProd(d, r) / (z * th * aspect);
        ny = DotProd(d, u) / (z * th);
    } else {
        float halfW = orthoWidth_ * 0.5f, halfH = halfW / aspect;
        nx = DotProd(d, r) / halfW;
        ny = DotProd(d, u) / halfH;
    }
    s.x = (nx + 1.0f) * 0.5f * float(width_);
    s.y = (1.0f - ny) * 0.5f * float(height_);
    return true;
}

void ViewExp::GetAffineTM(Matrix3& tm) const {
    Point3 f, r, u;
    basis(f, r, u);
    // Camera to world has rows r, u, -f and the eye; world to camera is its inverse.
    tm = Inverse(Matrix3(r, u, -f, eye_));
}

Point3 ViewExp::GetPointOnCP(const IPoint2& ps) const {
    Ray ray;
    MapScreenToWorldRay(float(ps.x), float(ps.y), ray);
    Point3 o = cp_.GetTrans();
    Point3 n = cp_.GetRow(2).Normalize();
    float den = DotProd(n, ray.dir);
    Point3 world;
    // When the ray runs almost parallel to the plane, dividing by den would blow up, so the ray's
    // origin is dropped straight onto the plane instead.
    if (std::fabs(den) < 1e-8f) world = ray.p - n * DotProd(n, ray.p - o);
    else world = ray.p + ray.dir * (DotProd(n, o - ray.p) / den);
    Point3 local = world * Inverse(cp_);
    // Removes the rounding error left by the two transforms' arithmetic, so the result lies
    // exactly on the plane.
    local.z = 0.0f;
    return local;
}

Point3 ViewExp::SnapPoint(const IPoint2& in, IPoint2& out, const Matrix3*, DWORD) {
    // The cursor pixel stays in out when snaps are off or the snapped point cannot be mapped.
    out = in;
    Point3 cpPoint = GetPointOnCP(in);
    Interface* ip = GetCOREInterface();
    if (!ip->GetSnapState()) return cpPoint;
    Matrix3 toCP = Inverse(cp_);
    if (ip->GetSnapVertices()) {
        // Starting at the snap radius rejects farther vertices without a separate test. At equal
        // distances the later vertex wins, because the comparison below uses <=.
        float best = float(ip->GetSnapRadius());
        bool found = false;
        Point3 bestWorld;
        TimeValue t = ip->GetTime();
        for (INode* n : ip->AllNodes()) {
            if (n->IsHidden()) continue;
            Object* o = n->GetObjectRef();
            if (!o) continue;
            ObjectState os = n->EvalWorldState(t);
            if (!os.obj || !os.obj->CanConvertToType(triObjectClassID)) continue;
            Object* tri = os.obj->ConvertToType(t, triObjectClassID);
            if (!tri) continue;
            Matrix3 tm = n->GetObjectTM(t);
            for (const Point3& v : static_cast<TriObject*>(tri)->mesh.verts) {
                Point3 w = v * tm;
                Point2 s;
                if (!MapWorldToScreen(w, s)) continue;
                float d = std::hypot(s.x - float(in.x), s.y - float(in.y));
                if (d <= best) {
                    best = d;
                    bestWorld = w;
                    found = true;
                }
            }
            // Only a separate converted object is deleted; when the conversion returns os.obj
            // itself, it must outlive this loop.
            if (tri != os.obj) tri->DeleteThis();
        }
        if (found) {
            Point2 s;
            if (MapWorldToScreen(bestWorld, s)) out = IPoint2{saturatingRound<int>(s.x), saturatingRound<int>(s.y)};
            return bestWorld * toCP;
        }
    }
    float g = ip->GetGridSpacing();
    // A spacing of zero or less skips the grid and avoids dividing by zero. With spacing 10, x =
    // 14 snaps to 10 and x = 16 to 20.
    if (g > 0.0f) {
        cpPoint.x = std::round(cpPoint.x / g) * g;
        cpPoint.y = std::round(cpPoint.y / g) * g;
    }
    Point2 s;
    if (MapWorldToScreen(cpPoint * cp_, s)) out = IPoint2{saturatingRound<int>(s.x), saturatingRound<int>(s.y)};
    return cpPoint;
}

void ViewExp::SnapPreview(const IPoint2& in, IPoint2& out, const Matrix3* plane, DWORD flags) {
    ++snapPreviews;
    SnapPoint(in, out, plane, flags);
}

}  // namespace kestrin::platform
