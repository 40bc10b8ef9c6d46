// The pick over segments the objects run: what it is given is tested in the space of its
// transform, the window starts every pick clear, and it comes back as it was drawing.
#include "host/segment_pick.h"

#include <gtest/gtest.h>

#include "platform/interface.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

TEST(SegmentPick, TestsInTheSpaceOfItsTransformAndPutsTheWindowBack) {
    ResetPlatform();
    ViewExp* vpt = GetCOREInterface()->GetActiveViewExp();
    vpt->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 1000.0f, {0, 1, 0});
    GraphicsWindow* gw = vpt->getGW();
    const Matrix3 drawing = TransMatrix({5, 0, 0});
    gw->setTransform(drawing);
    gw->setRndLimits(GW_WIREFRAME);
    Point2 at;
    ASSERT_TRUE(vpt->MapWorldToScreen({100, 0, 0}, at));
    const IPoint2 p{int(at.x), int(at.y)};
    const V3 across[2] = {{0, -10, 0}, {0, 10, 0}};  // through the pick point once moved by 100 in x
    {
        SegmentPick pick(vpt, p, TransMatrix({100, 0, 0}));
        EXPECT_EQ(gw->getRndLimits(), GW_WIREFRAME | GW_PICK);
        pick.segment(V3{-300, 60, 0}, V3{300, 60, 0});
        EXPECT_FALSE(pick.hit()) << "60 units beside the point";
        pick.segment(across[0], across[1]);
        EXPECT_TRUE(pick.hit());
    }
    EXPECT_EQ(gw->getRndLimits(), GW_WIREFRAME);
    EXPECT_EQ(gw->getTransform(), drawing);
    {
        SegmentPick pick(vpt, p, Matrix3());
        EXPECT_FALSE(pick.hit()) << "the last pick's hit does not carry over";
        pick.segment(across[0], across[1]);
        EXPECT_FALSE(pick.hit()) << "unmoved, the segment is 100 units away";
    }
    ResetPlatform();
}

}  // namespace
