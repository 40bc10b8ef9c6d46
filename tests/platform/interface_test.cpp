/*
 * Exercises a simulated host application through one shared Interface pointer: units,
 * notifications, timers, dialogs, published functions, viewports, picking, object creation,
 * command modes, progress and display. The host state is process-wide, so the fixture resets it
 * before a test starts, and some tests reset it again midway to check what is forgotten. Time
 * moves by explicit calls to AdvanceClock, and input comes from calls such as PressButton or
 * CreationClick, which lets the tests expect exact sequences. Callbacks, local subclasses and mode
 * objects append to logs or counters, and the assertions compare these with the expected order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <cstring>

#include "platform/fpinterface.h"
#include "platform/interface.h"
#include "platform/undo.h"

using namespace kestrin::platform;

namespace {

struct App : ::testing::Test {
    // Fetched when the fixture is constructed, which is before SetUp resets the platform, so the
    // pointer has to stay usable across ResetPlatform. Several tests also go on using it after a
    // reset in their own body.
    Interface* ip = GetCOREInterface();
    void SetUp() override { ResetPlatform(); }
};

// A top view looking straight down at the origin from 1000 units up.
void topView(ViewExp* v) { v->SetPerspective({0, 0, 1000}, {0, 0, 0}, 45.0f, {0, 1, 0}); }

}  // namespace

// The expected value is the stored scale converted from the system unit to the asked one: a system
// unit of 2 metres asked for in kilometres gives 2 * 0.001 = 0.002. A scale of zero passes through
// as zero.
TEST_F(App, SystemUnitScaleInEveryUnit) {
    struct Case {
        UnitType system;
        double scale;
        UnitType asked;
        double want;
    } cases[] = {
        {UNITS_CENTIMETERS, 1.0, UNITS_CENTIMETERS, 1.0},
        {UNITS_METERS, 1.0, UNITS_CENTIMETERS, 100.0},
        {UNITS_INCHES, 1.0, UNITS_CENTIMETERS, 2.54},
        {UNITS_MILLIMETERS, 1.0, UNITS_CENTIMETERS, 0.1},
        {UNITS_FEET, 1.0, UNITS_INCHES, 12.0},
        {UNITS_METERS, 2.0, UNITS_KILOMETERS, 0.002},
        {UNITS_CENTIMETERS, 0.0, UNITS_CENTIMETERS, 0.0},
    };
    for (const Case& c : cases) {
        ip->SetSystemUnitScale(c.system, c.scale);
        EXPECT_NEAR(ip->GetSystemUnitScale(c.asked), c.want, 1e-9) << c.system << " " << c.asked;
    }
}

TEST_F(App, NotificationsReachRegisteredHandlersOnly) {
    // Static because the handler must convert to a plain function pointer and so cannot capture.
    // The clear below is then needed, as the contents would outlive a repeated run of the test in
    // one process.
    static std::vector<int> seen;
    seen.clear();
    // Packs the event code and the registered parameter into one number, so a single list proves
    // which event arrived, for which registration, and in what order: code 80 with parameter 1 is
    // logged as 801.
    NOTIFYPROC fn = [](void* param, NotifyInfo* info) { seen.push_back(info->intcode * 10 + *static_cast<int*>(param)); };
    int one = 1, two = 2;
    EXPECT_EQ(ip->RegisterNotification(fn, &one, NOTIFY_SYSTEM_STARTUP), 1);
    EXPECT_EQ(ip->RegisterNotification(fn, &one, NOTIFY_SYSTEM_STARTUP), 0) << "no duplicates";
    ip->RegisterNotification(fn, &two, NOTIFY_PRE_RENDER);
    ip->RegisterNotification(fn, &two, NOTIFY_POST_RENDER);
    ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    // The callback passed to Render logs -1, which lands between 202 and 212 and so shows that the
    // pre-render handler runs before the work and the post-render handler after it.
    ip->Render([] { seen.push_back(-1); });
    EXPECT_EQ(seen, (std::vector<int>{801, 202, -1, 212}));
    // Registering and unregistering both return 1 when something changed and 0 when not: a
    // repeated registration is refused, and a second removal finds nothing. The next broadcast
    // must leave the list at four entries.
    EXPECT_EQ(ip->UnRegisterNotification(fn, &one, NOTIFY_SYSTEM_STARTUP), 1);
    EXPECT_EQ(ip->UnRegisterNotification(fn, &one, NOTIFY_SYSTEM_STARTUP), 0);
    ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(App, NodeEventsArriveOnceAfterTheDelay) {
    struct Events : INodeEventCallback {
        std::vector<NodeHandleList> calls;
        void ControllerOtherEvent(const NodeHandleList& nodes) override { calls.push_back(nodes); }
    } cb;
    ISceneEventManager& em = ip->GetISceneEventManager();
    // The third argument is the delay in milliseconds that the clock steps below straddle: nothing
    // at 49, delivery at 50.
    CallbackKey key = em.RegisterCallback(&cb, false, 50, false);
    EXPECT_NE(key, 0u);
    INode* a = ip->CreateObjectNode(nullptr, "A");
    INode* b = ip->CreateObjectNode(nullptr, "B");
    a->SetNodeTM(0, TransMatrix({1, 0, 0}));
    a->SetNodeTM(0, TransMatrix({2, 0, 0}));
    b->SetNodeTM(0, TransMatrix({3, 0, 0}));
    AdvanceClock(49);
    EXPECT_TRUE(cb.calls.empty());
    AdvanceClock(1);
    ASSERT_EQ(cb.calls.size(), 1u);
    // Three moves on two nodes collapse into one call whose list names each node once, in the
    // order they were first touched, although A moved twice.
    EXPECT_EQ(cb.calls[0], (NodeHandleList{a->GetHandle(), b->GetHandle()}));
    AdvanceClock(1000);
    EXPECT_EQ(cb.calls.size(), 1u);
    em.UnRegisterCallback(key);
    a->SetNodeTM(0, TransMatrix({4, 0, 0}));
    // Dispatch pushes out whatever is waiting without a clock step, so an unchanged count shows
    // that the removed key no longer receives the move made just above.
    em.Dispatch();
    EXPECT_EQ(cb.calls.size(), 1u);
}

TEST_F(App, TimersRepeatUntilKilledAndFireInOrder) {
    static std::vector<UINT_PTR> fired;
    fired.clear();
    // Kills its own timer from inside the callback, so the timer queue has to tolerate removal
    // while it is firing. That is what turns a repeating timer into a one-shot.
    TIMERPROC once = [](HWND w, UINT, UINT_PTR id, DWORD) {
        fired.push_back(id);
        KillTimer(w, id);
    };
    TIMERPROC repeat = [](HWND, UINT, UINT_PTR id, DWORD) { fired.push_back(id); };
    UINT_PTR a = SetTimer(nullptr, 0, 400, once);
    UINT_PTR b = SetTimer(nullptr, 0, 150, repeat);
    EXPECT_NE(a, b);
    // A timer without a procedure is refused with id 0, and the PendingTimerCount check at the end
    // confirms that it left nothing behind.
    EXPECT_EQ(SetTimer(nullptr, 0, 10, nullptr), 0u);
    AdvanceClock(399);
    // By 399 ms the 150 ms timer has fired at 150 and 300, while the 400 ms one is still waiting.
    // One more millisecond fires the latter, and the repeating timer is killed before its next
    // turn at 450, which keeps the total at three.
    EXPECT_EQ(fired, (std::vector<UINT_PTR>{b, b}));
    AdvanceClock(1);
    EXPECT_EQ(fired.back(), a);
    // The tick count equals the sum of the steps, 399 + 1, because the fixture's reset puts the
    // clock back to zero.
    EXPECT_EQ(GetTickCount64(), 400u);
    EXPECT_TRUE(KillTimer(nullptr, b));
    EXPECT_FALSE(KillTimer(nullptr, a)) << "the one-shot killed itself";
    AdvanceClock(1000);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(PendingTimerCount(), 0);
}

TEST_F(App, KeysModulePathEnvironmentAndRecordedDialogs) {
    // The top bit of the returned state means the key is down now, hence the mask. After a reset
    // the whole value is compared with 0 instead.
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
    SetKeyHeld(VK_ESCAPE, true);
    EXPECT_NE(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
    SetModuleFileName("C:\\Plugins\\KestrinCables.dlo");
    EXPECT_EQ(GetModuleFileName(nullptr), "C:\\Plugins\\KestrinCables.dlo");
    // Starts out non-empty so that the failed lookup can be seen to clear the output string as
    // well as return false.
    std::string v = "x";
    EXPECT_FALSE(GetEnvironmentVariable("ProgramFiles", v));
    EXPECT_EQ(v, "");
    SetEnvironmentVariable("ProgramFiles", "C:\\Program Files");
    EXPECT_TRUE(GetEnvironmentVariable("ProgramFiles", v));
    EXPECT_EQ(v, "C:\\Program Files");
    // Message boxes and shell calls are recorded, not shown or launched, so a test can read back
    // the caption and verb. ResetPlatform empties the message box record.
    MessageBox(nullptr, "text", "Kestrin Cables", MB_OK);
    ShellExecute(nullptr, "open", "https://example.invalid", "", "", SW_SHOWNORMAL);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].caption, "Kestrin Cables");
    ASSERT_EQ(ShellCalls().size(), 1u);
    EXPECT_EQ(ShellCalls()[0].verb, "open");
    ResetPlatform();
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(App, MonotonicClockRunsInRealTimeOrInStepsTestsSet) {
    int64_t perSecond = 0, a = 0, b = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&perSecond));
    // The frequency is a billion counts per second, so one count is one nanosecond.
    EXPECT_EQ(perSecond, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b, a);
    // With a step set, a read first advances the counter by the step and then returns it, so the
    // first two reads give 250 and 500 and not 0 and 250.
    SetPerformanceCounterStep(250);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    EXPECT_EQ(a, 250);
    EXPECT_EQ(b, 500);
    ResetPlatform();
    QueryPerformanceCounter(&a);
    // A counter still stepping by 250, whether restarted or continued, would give at most 750
    // here, so a value above 1000 shows that the reset brought back the real clock.
    EXPECT_GT(a, 1000);  // real time again
}

TEST_F(App, RollupPagesRunTheirDialogProcedure) {
    static std::vector<std::string> log;
    log.clear();
    // Handles three messages and ignores the rest. On WM_INITDIALOG, lp carries the value given to
    // AddRollupPage and is stored as the window's user data, which is how a captureless procedure
    // can reach its owner later. For WM_COMMAND the high word of wp is the notification code and
    // the low word the control id.
    DLGPROC proc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> INT_PTR {
        if (msg == WM_INITDIALOG) {
            SetWindowUserData(w, lp);
            SetDlgItemText(w, 7501, "status");
            log.push_back("init");
        } else if (msg == WM_DESTROY) {
            log.push_back("destroy");
        } else if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
            log.push_back("click " + std::to_string(LOWORD(wp)) + (IsDlgButtonChecked(w, LOWORD(wp)) ? " on" : ""));
        }
        return 1;
    };
    int data = 5;
    HWND w = ip->AddRollupPage(nullptr, 7500, proc, "Kestrin Cables - Tools", LPARAM(&data), 0, 4000);
    ASSERT_NE(w, nullptr);
    // Reading the user data and the text straight after AddRollupPage relies on WM_INITDIALOG
    // having been sent before that call returns.
    EXPECT_EQ(GetWindowUserData(w), LPARAM(&data));
    EXPECT_EQ(GetDlgItemText(w, 7501), "status");
    EXPECT_EQ(w->category, 4000);
    PressButton(w, 7504);
    // The third argument sets the checked state that the procedure reads back, so this press logs
    // "click 7902 on" and the next, with it left at its default, logs "click 7902".
    PressButton(w, 7902, true);
    PressButton(w, 7902);
    EnableDlgItem(w, 7503, false);
    // A press on a disabled item sends no command, so 7503 is absent from the expected log.
    PressButton(w, 7503);
    ip->DeleteRollupPage(w);
    // The handle is used after its page was deleted, so the host must still be able to recognise a
    // closed window and not merely drop its memory.
    PressButton(w, 7504);  // a closed page ignores presses
    EXPECT_EQ(log, (std::vector<std::string>{"init", "click 7504", "click 7902 on", "click 7902", "destroy"}));
    EXPECT_EQ(ip->FindRollupPage("Kestrin Cables - Tools"), nullptr);
}

TEST_F(App, PublishedFunctionsCheckTheirArgumentsLikeTheHost) {
    // Constructing the descriptor is enough to make it findable by id and by name. The "gone"
    // entry is declared but not handled in Invoke, which separates a name that fails lookup from a
    // function that is found and then reports FPS_NO_SUCH_FUNCTION.
    struct Probe : FPInterfaceDesc {
        Probe()
            : FPInterfaceDesc(Interface_ID(0x1, 0x2), "TestProbe", FP_CORE,
                              {{0, "probe", FPType::String, {{"screenPoint", FPType::Point2}}},
                               {1, "measure", FPType::String, {{"node", FPType::Node}, {"time", FPType::Time}}},
                               {2, "scale", FPType::Float, {{"value", FPType::Float}}},
                               {3, "gone", FPType::Void, {}}}) {}
        // By the time this runs the arguments have been counted and converted to the declared
        // types, so it indexes the vector without checks. A node argument may still be null, as an
        // undefined value is accepted for it.
        FPStatus Invoke(FunctionID fid, FPValue& r, const std::vector<FPValue>& a) override {
            if (fid == 0) r = FPValue::Str(std::to_string(int(a[0].p2.x)) + "," + std::to_string(int(a[0].p2.y)));
            else if (fid == 1) r = FPValue::Str((a[0].n ? a[0].n->GetName() : "none") + "@" + std::to_string(a[1].t));
            else if (fid == 2) r = FPValue::Float(a[0].f * 2);
            else return FPS_NO_SUCH_FUNCTION;
            return FPS_OK;
        }
    } probe;
    EXPECT_EQ(GetFPInterface(Interface_ID(0x1, 0x2)), &probe);
    EXPECT_EQ(GetFPInterface("TestProbe"), &probe);
    FPValue r;
    std::string err;
    ASSERT_TRUE(CallFunction("TestProbe", "probe", {FPValue::Point2D({12.7f, 3.2f})}, r, err)) << err;
    EXPECT_EQ(r.s, "12,3");
    // The capital M does not match the declared "measure", so lookup ignores case. The integer 10
    // is taken as frames and arrives as 10 * 160 = 1600 ticks.
    ASSERT_TRUE(CallFunction("TestProbe", "Measure", {FPValue(), FPValue::Int(10)}, r, err)) << err;
    EXPECT_EQ(r.s, "none@1600") << "undefined for a node, frames for a time";
    // The integer 3 is widened to the declared Float before Invoke doubles it.
    ASSERT_TRUE(CallFunction("TestProbe", "scale", {FPValue::Int(3)}, r, err));
    EXPECT_FLOAT_EQ(r.f, 6.0f);

    struct Bad {
        const char* fn;
        std::vector<FPValue> args;
        const char* errorStart;
    } bad[] = {
        {"probe", {}, "-- Argument count error: probe wanted 1, got 0"},
        {"scale", {FPValue::Int(1), FPValue::Int(2)}, "-- Argument count error"},
        {"probe", {FPValue::Str("x")}, "-- Unable to convert: String to type: Point2"},
        {"nothing", {}, "-- Unknown property"},
        {"gone", {}, "-- No such function"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(CallFunction("TestProbe", b.fn, b.args, r, err)) << b.fn;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The messages may therefore carry further text after the compared part.
        EXPECT_EQ(err.rfind(b.errorStart, 0), 0u) << err;
    }
}

// Numbers converted to an integer or a time that lie outside its range are held at its ends.
TEST_F(App, ConvertedArgumentsSaturate) {
    struct Probe : FPInterfaceDesc {
        Probe()
            : FPInterfaceDesc(Interface_ID(0x1, 0x3), "TestRange", FP_CORE,
                              {{0, "count", FPType::Int, {{"n", FPType::Int}}},
                               {1, "at", FPType::Int, {{"t", FPType::Time}}}}) {}
        FPStatus Invoke(FunctionID fid, FPValue& r, const std::vector<FPValue>& a) override {
            // Returns the converted argument untouched, so the result shows exactly what the
            // conversion produced.
            r = FPValue::Int(fid == 0 ? a[0].i : a[0].t);
            return FPS_OK;
        }
    } probe;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fractions are cut toward zero (-2.7 becomes -2) and NaN becomes 0. Times are scaled by 160
    // ticks a frame before the limit applies: -20000000 frames would be -3200000000 ticks, below
    // INT_MIN, so it is held there, while 1.5 frames gives exactly 240.
    struct Case {
        const char* fn;
        FPValue arg;
        int want;
    } cases[] = {
        {"count", FPValue::Float(3e9f), INT_MAX},
        {"count", FPValue::Float(-1e30f), INT_MIN},
        {"count", FPValue::Float(nan), 0},
        {"count", FPValue::Float(-2.7f), -2},
        {"at", FPValue::Int(2147483647), INT_MAX},
        {"at", FPValue::Int(-20000000), INT_MIN},
        {"at", FPValue::Float(1e30f), INT_MAX},
        {"at", FPValue::Float(1.5f), 240},
    };
    for (const Case& c : cases) {
        FPValue r;
        std::string err;
        ASSERT_TRUE(CallFunction("TestRange", c.fn, {c.arg}, r, err)) << err;
        EXPECT_EQ(r.i, c.want) << c.fn;
    }
}

TEST_F(App, ViewportRaysProjectionsAndTheConstructionPlane) {
    ViewExp* v = ip->GetActiveViewExp();
    topView(v);
    Ray r;
    // Pixel (320, 240) is the middle of the view, so its ray runs straight along the camera axis.
    v->MapScreenToWorldRay(320, 240, r);
    EXPECT_NEAR((r.dir - Point3{0, 0, -1}).Length(), 0.0f, 1e-5f);
    Point3 world{123, -45, 0};
    Point2 s;
    ASSERT_TRUE(v->MapWorldToScreen(world, s));
    // Rounding to whole pixels loses part of the position, and from 1000 units away a pixel spans
    // more than one unit. The round trip is therefore checked to 1.5 units and not exactly.
    Point3 cp = v->GetPointOnCP(IPoint2{int(std::lround(s.x)), int(std::lround(s.y))});
    EXPECT_NEAR(cp.x, 123.0f, 1.5f);
    EXPECT_NEAR(cp.y, -45.0f, 1.5f);
    EXPECT_GT(s.x, 320.0f) << "x to the right";
    EXPECT_GT(s.y, 240.0f) << "y down";
    EXPECT_FALSE(v->MapWorldToScreen({0, 0, 2000}, s)) << "behind the camera";
    // A raised construction plane gives plane coordinates.
    v->SetConstructionTM(TransMatrix({0, 0, 100}));
    // The result is in the plane's own coordinates, so z is exactly 0 even though the plane lies
    // at height 100. Multiplying by the construction matrix, with the point on the left, gives the
    // world position.
    Point3 c2 = v->GetPointOnCP(IPoint2{320, 240});
    EXPECT_NEAR(c2.x, 0.0f, 1e-3f);
    EXPECT_EQ(c2.z, 0.0f);
    EXPECT_NEAR((c2 * v->GetConstructionTM()).z, 100.0f, 1e-3f);
    // Orthographic views send parallel rays.
    v->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 640.0f, {0, 1, 0});
    // The view is 640 units wide over 640 pixels, so the left edge starts its ray at x = -320. The
    // direction stays straight down, where a perspective ray would lean outwards.
    v->MapScreenToWorldRay(0, 240, r);
    EXPECT_NEAR(r.p.x, -320.0f, 1e-3f);
    EXPECT_NEAR(r.dir.z, -1.0f, 1e-6f);
}

TEST_F(App, SnapsGoToMeshVerticesThenToTheGrid) {
    ViewExp* v = ip->GetActiveViewExp();
    v->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 640.0f, {0, 1, 0});  // one unit a pixel
    ip->CreateObjectNode(new TriObject(MakeBoxMesh({100, 100, 0}, {110, 110, 50})), "Wall");
    IPoint2 out;
    // With one unit a pixel and y pointing down, pixel (428, 132) is world (428 - 320, 240 - 132)
    // = (108, 108). The box corner at (110, 110) is about 2.8 pixels away.
    Point3 p = v->SnapPoint(IPoint2{428, 132}, out);
    EXPECT_NEAR(p.x, 108.0f, 1e-3f) << "snaps off: the plane point";
    ip->SetSnapState(true);
    p = v->SnapPoint(IPoint2{428, 132}, out);
    EXPECT_NEAR(p.x, 110.0f, 1e-3f) << "nearest vertex within the radius";
    EXPECT_NEAR(p.y, 110.0f, 1e-3f);
    // The second result is the pixel of the snapped point and not of the cursor: x = 110 + 320 =
    // 430.
    EXPECT_EQ(out.x, 430);
    ip->SetSnapVertices(false);
    // This pixel is world (104, 103), and with vertex snapping off both coordinates round to the
    // nearest multiple of 10.
    p = v->SnapPoint(IPoint2{424, 137}, out);
    EXPECT_NEAR(p.x, 100.0f, 1e-3f) << "grid of 10";
    EXPECT_NEAR(p.y, 100.0f, 1e-3f);
    v->SnapPreview(IPoint2{1, 1}, out);
    EXPECT_EQ(v->snapPreviews, 1);
}

TEST_F(App, HitTestModeAndPickingFindTheObjectUnderThePixel) {
    ViewExp* v = ip->GetActiveViewExp();
    v->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 640.0f, {0, 1, 0});
    INode* low = ip->CreateObjectNode(new TriObject(MakeBoxMesh({-20, -20, 0}, {20, 20, 10})), "Low");
    INode* high = ip->CreateObjectNode(new TriObject(MakeBoxMesh({-5, -5, 0}, {5, 5, 50})), "High");
    // Both boxes cover the centre pixel. The camera looks down, so the top at height 50 is nearer
    // than the one at 10.
    EXPECT_EQ(ip->PickNode(320, 240), high) << "the nearer surface wins";
    // Pixel 335 is x = 15, outside the inner box (up to 5) but inside the outer one (up to 20).
    EXPECT_EQ(ip->PickNode(335, 240), low);
    EXPECT_EQ(ip->PickNode(10, 10), nullptr);
    // The filter drops a node before the nearest hit is chosen, so the box underneath is returned
    // and not null. Hiding the node below has the same effect.
    EXPECT_EQ(ip->PickNode(320, 240, [&](INode* n) { return n != high; }), low);
    high->Hide(true);
    EXPECT_EQ(ip->PickNode(320, 240), low);

    GraphicsWindow* gw = v->getGW();
    HitRegion hr;
    IPoint2 pick{330, 240};
    // A point region at pixel 330 with a tolerance of 4 pixels. The segment at x = 0 falls on
    // pixel 320 and misses; moved by 7 it falls on 327, which is 3 pixels away and hits.
    MakeHitRegion(hr, POINT_RGN, 0, 4, &pick);
    gw->setHitRegion(&hr);
    gw->setRndLimits(GW_PICK);
    gw->setTransform(TransMatrix({0, 0, 0}));
    // The hit code is a latch that polyline sets, so it is cleared before the first test.
    gw->clearHitCode();
    Point3 seg[2] = {{0, -100, 0}, {0, 100, 0}};
    gw->polyline(2, seg);
    EXPECT_FALSE(gw->checkHitCode()) << "10 pixels away";
    gw->setTransform(TransMatrix({7, 0, 0}));
    gw->polyline(2, seg);
    EXPECT_TRUE(gw->checkHitCode());
    EXPECT_NEAR(gw->getHitDistance(), 3.0f, 1e-3f);
    gw->setRndLimits(0);
    gw->polyline(2, seg);
    // Of the three polyline calls only the last, made without GW_PICK, counts as drawn; the two in
    // pick mode test for hits and draw nothing.
    EXPECT_EQ(gw->drawnPolylines, 1);
}

TEST_F(App, CreationByMouseStopsAbortsAndPlacesTheNode) {
    // Clicks add points until a right-click; fewer than two points abort.
    struct Maker : SimpleObject2 {
        struct CB : CreateMouseCallBack {
            Maker* obj = nullptr;
            // Point 0 also writes the matrix that places the new node, so the first click fixes
            // its position. The right-click reaches this as MOUSE_ABORT, and the points gathered
            // so far decide between keeping the object and discarding it.
            int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override {
                if (msg == MOUSE_POINT) {
                    Point3 p = vpt->GetPointOnCP(m);
                    if (point == 0) mat = TransMatrix(p);
                    obj->points.push_back(p);
                } else if (msg == MOUSE_ABORT) {
                    return obj->points.size() < 2 ? CREATE_ABORT : CREATE_STOP;
                }
                return CREATE_CONTINUE;
            }
        } cb;
        std::vector<Point3> points;
        Class_ID ClassID() const override { return {7, 7}; }
        void GetClassName(std::string& s) const override { s = "Maker"; }
        void BuildMesh(TimeValue) override { ivalid = FOREVER; }
        // The callback lives inside the object, so its back pointer is set here each time before
        // it is handed out; proc dereferences it without a check.
        CreateMouseCallBack* GetCreateMouseCallBack() override { cb.obj = this; return &cb; }
        void BeginEditParams(IObjParam* ip, unsigned, ReferenceTarget*) override {
            ip->AddRollupPage(nullptr, 1, nullptr, "Maker");
        }
        // Looks the page up by title and keeps no handle, so the title must match the one used in
        // BeginEditParams.
        void EndEditParams(IObjParam* ip, unsigned, ReferenceTarget*) override {
            ip->DeleteRollupPage(ip->FindRollupPage("Maker"));
        }
    };
    struct Desc : ClassDesc2 {
        ReferenceTarget* Create(bool) override { return new Maker(); }
        const char* ClassName() override { return "Maker"; }
        SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
        Class_ID ClassID() override { return {7, 7}; }
    } desc;
    topView(ip->GetActiveViewExp());

    ASSERT_TRUE(ip->StartCreating(&desc));
    EXPECT_NE(ip->FindRollupPage("Maker"), nullptr) << "the object is edited while it is created";
    EXPECT_EQ(ip->CreationFreeMove(100, 100), CREATE_CONTINUE);
    // A free move before the first click creates no node; the node appears with the click that
    // gives point 0.
    EXPECT_EQ(ip->CreationNode(), nullptr);
    ip->CreationClick(320, 240);
    ASSERT_NE(ip->CreationNode(), nullptr);
    EXPECT_EQ(ip->CreationRightClick(320, 240), CREATE_ABORT);
    EXPECT_TRUE(ip->AllNodes().empty()) << "an aborted creation leaves nothing";
    EXPECT_EQ(ip->FindRollupPage("Maker"), nullptr);

    ASSERT_TRUE(ip->StartCreating(&desc));
    ip->CreationClick(400, 240);
    // Moves between clicks reach the callback as something other than MOUSE_POINT and add no
    // point, so exactly two remain at the end.
    ip->CreationMove(420, 260);
    ip->CreationClick(420, 260);
    EXPECT_EQ(ip->CreationRightClick(420, 260), CREATE_STOP);
    ASSERT_EQ(ip->AllNodes().size(), 1u);
    INode* n = ip->AllNodes()[0];
    auto* m = static_cast<Maker*>(n->GetObjectRef());
    ASSERT_EQ(m->points.size(), 2u);
    EXPECT_NEAR((n->GetNodeTM(0).GetTrans() - m->points[0]).Length(), 0.0f, 1e-3f)
        << "the node sits at the first click";
    EXPECT_FALSE(ip->IsCreating());
}

TEST_F(App, CommandModesGetPressDragReleaseAndRightClick) {
    // One object serves as both the mode and its mouse callback, so entering, leaving and mouse
    // messages share a single log in the order they happened. A mouse entry reads message:point@x.
    struct Brush : CommandMode, MouseCallBack {
        std::vector<std::string> log;
        int Class() override { return 10; }
        int ID() override { return 28219; }
        // Asks for two points, which the press and the release supply as points 0 and 1.
        MouseCallBack* MouseProc(int* n) override { *n = 2; return this; }
        void EnterMode() override { log.push_back("enter"); }
        void ExitMode() override { log.push_back("exit"); }
        int proc(HWND, int msg, int point, int, IPoint2 m) override {
            log.push_back(std::to_string(msg) + ":" + std::to_string(point) + "@" + std::to_string(m.x));
            return 1;
        }
    } brush;
    ip->PushCommandMode(&brush);
    ip->MouseMove(1, 0);
    ip->MouseDown(2, 0);
    ip->MouseDrag(3, 0);
    ip->MouseUp(4, 0);
    ip->MouseRightClick(5, 0);
    // Deleting the active mode calls its ExitMode and, with no other mode pushed, leaves none
    // current.
    ip->DeleteMode(&brush);
    EXPECT_EQ(ip->GetCommandMode(), nullptr);
    EXPECT_EQ(brush.log, (std::vector<std::string>{"enter", "3:0@1", "1:0@2", "2:0@3", "1:1@4", "5:0@5", "exit"}));
}

TEST_F(App, ProgressPromptScriptsAndTheirAnswers) {
    // Simulates the user cancelling once progress reaches 50. The loop tests GetCancel before each
    // update, so 50 is the last value sent and 60 is never reported.
    ip->CancelProgressAt(50);
    ip->ProgressStart("Kestrin Cables: simulating the tangle", true);
    for (int p = 0; p <= 100 && !ip->GetCancel(); p += 10) ip->ProgressUpdate(p);
    EXPECT_EQ(ip->Progress().percent, 50) << "the user cancelled at half way";
    ip->SetCancel(false);
    ip->ProgressEnd();
    EXPECT_FALSE(ip->Progress().active);
    // Ending clears the active flag but keeps the title and the last percentage, which is why the
    // listener further down sees "off 40".
    EXPECT_EQ(ip->Progress().title, "Kestrin Cables: simulating the tangle");

    // A listener (the tool's bar on stderr) sees the start, every update and the end.
    std::vector<std::string> seen;
    ip->SetProgressListener([&](const ProgressState& p) {
        seen.push_back(std::string(p.active ? "on " : "off ") + std::to_string(p.percent));
    });
    ip->ProgressStart("Bake", true);
    ip->ProgressUpdate(40);
    ip->ProgressEnd();
    // A second end with nothing active must not notify the listener again; the expected list holds
    // one "off" entry.
    ip->ProgressEnd();
    EXPECT_EQ(seen, (std::vector<std::string>{"on 0", "on 40", "off 40"}));
    ResetPlatform();
    ip->ProgressStart("Bake", true);
    EXPECT_EQ(seen.size(), 3u) << "a reset forgets the listener";

    ip->PushPrompt("Click points");
    // Replaces the top prompt and adds no level, so the single pop below leaves the text empty.
    ip->ReplacePrompt("Solving frame 3");
    EXPECT_EQ(ip->PromptText(), "Solving frame 3");
    ip->PopPrompt();
    EXPECT_EQ(ip->PromptText(), "");

    // Without a handler a script counts as successful. Once one is set its return value is the
    // result, and a failed run is still recorded, so two runs are listed.
    EXPECT_TRUE(ip->ExecuteScript("fileIn @\"x.mse\"", ScriptSource::NonEmbedded, true, true));
    ip->SetScriptHandler([](const std::string& s) { return s.find("missing") == std::string::npos; });
    EXPECT_FALSE(ip->ExecuteScript("missing()", ScriptSource::NonEmbedded, true, false));
    ASSERT_EQ(ip->ScriptRuns().size(), 2u);
    EXPECT_TRUE(ip->ScriptRuns()[0].quietErrors);
    EXPECT_FALSE(ip->ScriptRuns()[1].logErrors);
}

TEST_F(App, DisplayRealisesCustomItemsAndStandardMeshItems) {
    // Realize must come before Display, since it sets the vertex count: 6 vertices make 3 line
    // primitives. With the count still at 0 the buffer could not be initialised, as the last check
    // of the test shows.
    struct LineItem : ICustomRenderItem {
        size_t verts = 0;
        void Realize(DrawContext&) override { verts = 6; }
        void Display(DrawContext& dc) override {
            dc.SetMaterial(MaterialKind::VertexColor);
            auto vb = std::make_shared<VertexBuffer>();
            vb->Initialize(12, verts);
            dc.SetStreams({vb});
            for (int p = 0; p < dc.GetNumPasses(); ++p) dc.DrawPrimitive(PrimitiveType::LineList, verts / 2, p);
        }
        size_t GetPrimitiveCount() const override { return verts / 2; }
    };
    struct Shown : SimpleObject2, IObjectDisplay2 {
        std::shared_ptr<LineItem> item = std::make_shared<LineItem>();
        Class_ID ClassID() const override { return {9, 9}; }
        void BuildMesh(TimeValue) override {
            mesh = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
            ivalid = FOREVER;
        }
        // The cast matters because the result is a void pointer: with two base classes the
        // IObjectDisplay2 part need not start at the object's own address, so returning plain this
        // could give the caller a wrong pointer.
        void* GetInterface(Interface_ID id) override {
            return id == IOBJECT_DISPLAY2_INTERFACE_ID ? static_cast<IObjectDisplay2*>(this) : nullptr;
        }
        // Brings the mesh up to date before generating items from it, then adds the custom item,
        // so item 0 is the mesh and item 1 the lines. The same shared item is added again on a
        // rebuild.
        bool UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext&, IRenderItemContainer& t) override {
            UpdateMesh(ctx.GetDisplayTime());
            GenerateMeshRenderItems(mesh, t);
            t.AddCustomItem(item);
            return true;
        }
    };
    auto* shown = new Shown();
    INode* a = ip->CreateObjectNode(shown, "Shown");
    INode* b = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {2, 2, 2})), "Plain");
    ip->RealizeViews();
    ip->RealizeViews();  // items are rebuilt, not piled up
    const NodeDisplay* da = ip->DisplayOf(a);
    ASSERT_NE(da, nullptr);
    ASSERT_EQ(da->items.GetNumberOfRenderItems(), 2u);
    // A box has six sides of two triangles each, hence 12 faces.
    EXPECT_EQ(da->items.GetRenderItem(0).meshFaces, 12);
    ASSERT_EQ(da->drawn.draws.size(), 1u);
    EXPECT_EQ(da->drawn.draws[0].primitives, 3u);
    EXPECT_EQ(da->drawn.draws[0].material, MaterialKind::VertexColor);
    EXPECT_EQ(da->drawn.draws[0].buffers[0]->Count(), 6u);
    const NodeDisplay* db = ip->DisplayOf(b);
    ASSERT_NE(db, nullptr);
    // The plain object offers no per-node items of its own, yet the host still gives it one
    // standard mesh item.
    EXPECT_EQ(db->items.GetNumberOfRenderItems(), 1u);
    VertexBuffer none;
    EXPECT_FALSE(none.Initialize(12, 0));
}
