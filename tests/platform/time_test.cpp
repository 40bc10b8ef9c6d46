/*
 * Checks the host's time arithmetic: ticks per frame, closed time intervals, the interface's
 * current time and animation range, and the conversion of frames to ticks. The frame rate and the
 * interface live in shared platform state, so the tests that touch them call ResetPlatform first
 * and last; the interval test works on plain values.
 */
#include <gtest/gtest.h>

#include "platform/interface.h"
#include "platform/time.h"

using namespace kestrin::platform;

TEST(Time, TicksPerFrameFollowTheFrameRate) {
    ResetPlatform();
    // A second has 4800 ticks: 4800 / 30 = 160, and at 25 fps 192.
    EXPECT_EQ(GetTicksPerFrame(), 160);
    EXPECT_TRUE(SetFrameRate(25));
    EXPECT_EQ(GetTicksPerFrame(), 192);
    // A refused rate leaves the last accepted one in force. Above 4800 fps a frame would be
    // shorter than a tick.
    EXPECT_FALSE(SetFrameRate(0));
    EXPECT_FALSE(SetFrameRate(4801));
    EXPECT_EQ(GetFrameRate(), 25);
    ResetPlatform();
    EXPECT_EQ(GetFrameRate(), 30);
}

TEST(Interval, IntersectionNarrowsAndEmptiesCanonically) {
    struct Case {
        Interval a, b, want;
    } cases[] = {
        {FOREVER, Interval(10, 20), Interval(10, 20)},
        {Interval(0, 15), Interval(10, 20), Interval(10, 15)},
        {Interval(0, 5), Interval(10, 20), NEVER},
        {Interval(7, 7), FOREVER, Interval(7, 7)},
        {NEVER, FOREVER, NEVER},
    };
    for (const Case& c : cases) {
        Interval r = c.a;
        // Both ends are inclusive, so 7..7 holds one instant, while disjoint operands must give
        // exactly NEVER.
        r &= c.b;
        EXPECT_TRUE(r == c.want) << r.Start() << ".." << r.End();
        EXPECT_EQ(r.Empty(), c.want.Empty());
    }
    Interval iv;
    EXPECT_TRUE(iv.Empty());
    EXPECT_FALSE(iv.InInterval(0));
    iv.SetInstant(160);
    EXPECT_TRUE(iv.InInterval(160));
    EXPECT_FALSE(iv.InInterval(161));
    EXPECT_TRUE(FOREVER.IsInfinite());
    EXPECT_TRUE(FOREVER.InInterval(TIME_NegInfinity) && FOREVER.InInterval(TIME_PosInfinity));
}

TEST(Time, InterfaceKeepsCurrentTimeAndAnimationRange) {
    ResetPlatform();
    Interface* ip = GetCOREInterface();
    EXPECT_EQ(ip->GetAnimRange().Start(), 0);
    EXPECT_EQ(ip->GetAnimRange().End(), 100 * 160);
    ip->SetAnimRange(Interval(160, 3200));
    ip->SetTime(480);
    EXPECT_EQ(ip->GetTime(), 480);
    EXPECT_EQ(ip->GetAnimRange().End(), 3200);
    EXPECT_EQ(ip->RedrawCount(), 1);
    ResetPlatform();
    EXPECT_EQ(ip->GetTime(), 0);
}

TEST(Time, FramesBecomeTimesOnlyInsideTheTickRange) {
    ResetPlatform();
    // INT_MAX / 160 rounds down to 13421772; the next frame would be tick 2147483680, past
    // INT_MAX.
    EXPECT_EQ(MaxFrameAt(30), 13421772);
    EXPECT_EQ(MaxFrameAt(1), 447392);
    // A frame is one tick here, and the limit stops one short of INT_MAX.
    EXPECT_EQ(MaxFrameAt(4800), int64_t(INT_MAX) - 1);
    EXPECT_EQ(MaxFrameAt(0), 0);
    const struct {
        int fps;
        int64_t frame;
        bool ok;
        TimeValue t;
    } cases[] = {
        {30, 3, true, 480},
        {30, -13421772, true, -13421772 * 160},
        {30, 13421773, false, 0},
        {30, 2147483647, false, 0},
        {30, int64_t(INT_MIN), false, 0},
        {1, 1000000, false, 0},
        {1, -447392, true, -447392 * 4800},
        {4800, int64_t(INT_MAX), false, 0},
        {4800, int64_t(INT_MAX) - 1, true, INT_MAX - 1},
        {30, INT64_MAX, false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetFrameRate(c.fps));
        // No case expects 7, so finding it afterwards shows that a refused frame left the output
        // alone.
        TimeValue t = 7;
        EXPECT_EQ(FrameToTime(c.frame, t), c.ok) << c.fps << " fps, frame " << c.frame;
        EXPECT_EQ(t, c.ok ? c.t : 7) << c.fps << " fps, frame " << c.frame;
    }
    EXPECT_EQ(FOREVER.Duration(), int64_t(INT_MAX) - int64_t(INT_MIN));
    ResetPlatform();
}
