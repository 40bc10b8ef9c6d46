#pragma once
// Viewports. A ViewExp is one view of the scene: a perspective or orthographic camera
// over width x height pixels (x right, y down from the top-left corner), a construction
// plane (the grid; its transform maps plane coordinates to world, identity = world XY),
// the snap of a cursor position, and a GraphicsWindow. In hit-test mode (GW_PICK) the
// window tests what is drawn against a pick region in pixels instead of drawing it.

#include <cstdint>

#include "platform/matrix.h"
#include "platform/win32.h"

namespace kestrin::platform {

class ViewExp;

constexpr int POINT_RGN = 1;
constexpr DWORD GW_PICK = 1u << 0;
constexpr DWORD GW_WIREFRAME = 1u << 1;

struct HitRegion {
    int type = POINT_RGN;
    int crossing = 0;
    int epsilon = 4;  // pixels
    IPoint2 pt;
};
void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, const IPoint2* p);

class GraphicsWindow {
public:
    explicit GraphicsWindow(ViewExp* view) : view_(view) {}

    // Object-to-world transform of what is drawn next.
    void setTransform(const Matrix3& tm) { tm_ = tm; }
    const Matrix3& getTransform() const { return tm_; }
    void setRndLimits(DWORD l) { limits_ = l; }
    DWORD getRndLimits() const { return limits_; }
    void setHitRegion(const HitRegion* hr) { if (hr) region_ = *hr; }
    const HitRegion& getHitRegion() const { return region_; }
    void clearHitCode() { hit_ = false; hitDistance_ = 1e30f; }
    bool checkHitCode() const { return hit_; }
    // Pixels from the pick point to the nearest hit drawn.
    float getHitDistance() const { return hitDistance_; }

    // Draws (or, in GW_PICK mode, hit-tests) the polyline of ct points in object space.
    void polyline(int ct, const Point3* xyz, bool closed = false);
    // Hit-tests a filled triangle in object space (GW_PICK mode only).
    void triangle(const Point3* xyz);
    // Object space to screen through the transform; false behind the camera.
    bool transPoint(Point3 in, Point2& out) const;

    // What was drawn outside hit-test mode: polylines and their point counts.
    int drawnPolylines = 0;
    int drawnPoints = 0;
    int hitTestedSegments = 0;

private:
    void registerHit(float d);

    ViewExp* view_;
    Matrix3 tm_;
    DWORD limits_ = 0;
    HitRegion region_;
    bool hit_ = false;
    float hitDistance_ = 1e30f;
};

class ViewExp {
public:
    ViewExp(int width = 640, int height = 480);
    ViewExp(const ViewExp&) = delete;
    ViewExp& operator=(const ViewExp&) = delete;

    // A camera at eye looking at target with a vertical field of view.
    void SetPerspective(Point3 eye, Point3 target, float fovDegrees, Point3 up = {0, 0, 1});
    // A parallel view: worldWidth scene units across the viewport.
    void SetOrthographic(Point3 eye, Point3 target, float worldWidth, Point3 up = {0, 0, 1});
    void SetSize(int width, int height);
    bool IsPerspView() const { return persp_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    Point3 Eye() const { return eye_; }

    // The world ray through a pixel; dir is unit length.
    void MapScreenToWorldRay(float sx, float sy, Ray& ray) const;
    // False when the point is behind the camera.
    bool MapWorldToScreen(Point3 world, Point2& screen) const;
    // World to camera: x right, y up, z toward the viewer.
    void GetAffineTM(Matrix3& tm) const;

    Matrix3 GetConstructionTM() const { return cp_; }
    void SetConstructionTM(const Matrix3& tm) { cp_ = tm; }
    // The construction-plane point under a pixel, in plane coordinates (z = 0). A view
    // edge-on to the plane gives the plane point nearest the ray's origin.
    Point3 GetPointOnCP(const IPoint2& ps) const;
    // With snaps off, GetPointOnCP. With snaps on, the nearest mesh vertex of a visible
    // node within the snap radius (when vertex snap is on), else the grid point nearest
    // the plane point; in plane coordinates. out is the snapped pixel.
    Point3 SnapPoint(const IPoint2& in, IPoint2& out, const Matrix3* plane = nullptr, DWORD flags = 0);
    // Shows the snap marker while the cursor moves (counted for tests).
    void SnapPreview(const IPoint2& in, IPoint2& out, const Matrix3* plane = nullptr, DWORD flags = 0);
    int snapPreviews = 0;

    GraphicsWindow* getGW() { return &gw_; }
    bool IsAlive() const { return true; }

private:
    void basis(Point3& f, Point3& r, Point3& u) const;

    int width_;
    int height_;
    bool persp_ = true;
    Point3 eye_{0, -500, 300};
    Point3 target_{0, 0, 0};
    Point3 up_{0, 0, 1};
    float fov_ = 45.0f;
    float orthoWidth_ = 1000.0f;
    Matrix3 cp_;
    GraphicsWindow gw_;
};

}  // namespace kestrin::platform
