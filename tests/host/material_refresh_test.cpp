/*
 * Checks that a burst of bulb colour changes runs one delayed refresh script, not one per change.
 * The first change starts a 400 ms timer on the platform's test clock, later changes join it, and
 * a render holds the script back until it has ended. LibInitialize has to come before the changes,
 * and LibShutdown cuts the scheduler off again.
 */
#include "host/material_refresh.h"

#include <gtest/gtest.h>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/plugin.h"
#include "platform/interface.h"

namespace kestrin {
namespace {

using namespace platform;

const std::string kRefresh = "try (KestrinCables_RefreshMtls()) catch ()";

class MaterialRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPlatform();
        LibInitialize();
        cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
        GetCOREInterface()->CreateObjectNode(cable);
    }
    // The user picks another bulb colour.
    void changeBulbColour() {
        // The colour differs from the last one on each call, so the parameter really changes.
        hue += 0.1f;
        cable->GetParamBlockByID(0)->SetValue(kCableBulbColor, 0, Color{1.0f, hue, 0.2f});
    }
    void TearDown() override {
        // The shutdown test has already called this itself, so LibShutdown has to bear a second
        // call.
        LibShutdown();
        ResetPlatform();
    }
    // Counts the script runs so far and checks the text and flags of each on the way.
    static int refreshes() {
        int n = 0;
        for (const ScriptRun& r : GetCOREInterface()->ScriptRuns()) {
            EXPECT_EQ(r.text, kRefresh);
            EXPECT_EQ(r.source, ScriptSource::NonEmbedded);
            EXPECT_TRUE(r.quietErrors && r.logErrors);
            ++n;
        }
        return n;
    }
    CableObject* cable = nullptr;
    float hue = 0.0f;
};

TEST_F(MaterialRefresh, BulbColourChangesWithin400MsRefreshOnce) {
    changeBulbColour();
    AdvanceClock(150);
    changeBulbColour();
    AdvanceClock(150);
    changeBulbColour();
    EXPECT_EQ(PendingTimerCount(), 1);
    // 150 + 150 + 99 = 399 ms since the first change, one short of the delay.
    AdvanceClock(99);
    EXPECT_EQ(refreshes(), 0);
    AdvanceClock(1);  // 400 ms after the first change
    EXPECT_EQ(refreshes(), 1);
    EXPECT_FALSE(materialRefreshTimerPending());
    EXPECT_EQ(PendingTimerCount(), 0);
    AdvanceClock(5000);
    EXPECT_EQ(refreshes(), 1);
    // A later change refreshes again.
    changeBulbColour();
    AdvanceClock(400);
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(MaterialRefresh, BulbColourChangeDuringARenderRefreshesOnceAfterIt) {
    Interface* ip = GetCOREInterface();
    ip->Render([&] {
        EXPECT_TRUE(materialRefreshRendering());
        changeBulbColour();
        AdvanceClock(1000);  // the timer falls due while the render runs
        changeBulbColour();
        AdvanceClock(1000);
        EXPECT_EQ(refreshes(), 0);
        EXPECT_TRUE(materialRefreshWaiting());
    });
    EXPECT_FALSE(materialRefreshRendering());
    // The end of the render starts a full new delay: nothing at 399 ms, the script at 400.
    EXPECT_TRUE(materialRefreshTimerPending());
    AdvanceClock(399);
    EXPECT_EQ(refreshes(), 0);
    AdvanceClock(1);
    EXPECT_EQ(refreshes(), 1);
    EXPECT_FALSE(materialRefreshWaiting());
    AdvanceClock(5000);
    // With nothing waiting, the end of another render must not start a refresh.
    ip->Render();
    AdvanceClock(5000);
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(MaterialRefresh, RenderEndingBeforeTheTimerKeepsTheFirstSchedule) {
    requestMaterialRefresh();
    GetCOREInterface()->Render([] { AdvanceClock(100); });
    EXPECT_EQ(PendingTimerCount(), 1);
    // 100 ms passed inside the render and 300 pass here, so the script runs 400 ms after the
    // request; the render did not restart the delay.
    AdvanceClock(300);
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(MaterialRefresh, ShutdownKillsThePendingTimer) {
    requestMaterialRefresh();
    ASSERT_TRUE(materialRefreshTimerPending());
    LibShutdown();
    EXPECT_FALSE(materialRefreshTimerPending());
    EXPECT_EQ(PendingTimerCount(), 0);
    AdvanceClock(1000);
    EXPECT_EQ(refreshes(), 0);
    // Renders no longer reach the scheduler.
    GetCOREInterface()->Render([] { EXPECT_FALSE(materialRefreshRendering()); });
}

}  // namespace
}  // namespace kestrin
