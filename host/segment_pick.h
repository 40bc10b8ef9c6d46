#pragma once
// A pick test over line segments, as every object that picks by its lines runs it: while a
// SegmentPick lives, the view's graphics window is in hit-test mode with a 4 pixel region
// around the pick point, and segments given to it are tested in the space that tm takes to
// the world. The window's render limits and transform are put back when it goes.

#include "core/geometry.h"
#include "host/points.h"
#include "platform/matrix.h"
#include "platform/viewport.h"

namespace kestrin {

class SegmentPick {
public:
    // vpt must not be null.
    SegmentPick(platform::ViewExp* vpt, platform::IPoint2 p, const platform::Matrix3& tm);
    ~SegmentPick();
    SegmentPick(const SegmentPick&) = delete;
    SegmentPick& operator=(const SegmentPick&) = delete;

    // True once a segment given has touched the region.
    bool hit() const { return gw_->checkHitCode(); }
    // Tests the segment from a to b.
    void segment(platform::Point3 a, platform::Point3 b);
    void segment(V3 a, V3 b) { segment(toPoint(a), toPoint(b)); }

private:
    platform::GraphicsWindow* gw_;
    platform::DWORD savedLimits_;
    platform::Matrix3 savedTM_;
};

}  // namespace kestrin
