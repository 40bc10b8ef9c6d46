/*
 * Borrows the view's graphics window for a pick: the constructor saves its limits and transform
 * before changing them, and segments are then drawn as polylines to be tested.
 */
#include "host/segment_pick.h"

namespace kestrin {

using namespace platform;

SegmentPick::SegmentPick(ViewExp* vpt, IPoint2 p, const Matrix3& tm)
    : gw_(vpt->getGW()), savedLimits_(gw_->getRndLimits()), savedTM_(gw_->getTransform()) {
    HitRegion hr;
    MakeHitRegion(hr, POINT_RGN, 0, 4, &p);
    gw_->setHitRegion(&hr);
    gw_->setRndLimits(savedLimits_ | GW_PICK);
    gw_->setTransform(tm);
    // Drops earlier hits, so that hit() answers for segments given after this point.
    gw_->clearHitCode();
}

SegmentPick::~SegmentPick() {
    gw_->setRndLimits(savedLimits_);
    gw_->setTransform(savedTM_);
}

void SegmentPick::segment(Point3 a, Point3 b) {
    const Point3 seg[2] = {a, b};
    gw_->polyline(2, seg);
}

}  // namespace kestrin
