// The tangle object in the stand-in host: live scrub and bake through the rollout, what drops
// the cache, the scene chunks, the display modes, tears in lines and tubes, materials, Esc,
// blow-ups, the device, picking, creation and the script interface.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "cable/cable_object.h"
#include "host/mesh_bridge.h"
#include "platform/interface.h"
#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_cuda.h"
#include "sim/gpu/runtime_emulated.h"
#include "platform/node.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"
#include "tangle/tangle_tool.h"
#include "tests/support/scenes.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

// Each test starts from a reset host with the tangle and cable classes registered and a top view
// in place. Tests build small tangles with make, ask for times through frame, and then compare the
// object's own cache, status text, meshes or script answers. The GPU in use and the host are
// process-wide state, so SetUp and TearDown must put both back around each test.
struct Tangle : ::testing::Test {
    Interface* ip = GetCOREInterface();
    // The process-wide GPU is an emulated one, without a device unless a test gives it one:
    // the same results on every machine.
    EmulatedRuntime gpu;
    // The device count is set to zero before the runtime is installed, so a tangle made in a test
    // solves on the CPU unless the test raises the count itself. The view looks straight down the
    // z axis with y up, so screen positions stand for x and y.
    void SetUp() override {
        gpu.setDeviceCount(0);
        processGpu().useRuntime(gpu);
        ResetPlatform();
        ip->RegisterClassDesc(GetTangleDesc());
        ip->RegisterClassDesc(GetCableObjDesc());
        ip->GetActiveViewExp()->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 400.0f, {0, 1, 0});
    }
    void TearDown() override {
        ResetPlatform();
        // The emulated runtime is a member and dies with the fixture, so the process-wide GPU must
        // be pointed elsewhere before that.
        processGpu().useRuntime(cudaRuntime());
    }

    // A small tangle (cables x points) so that solving stays quick.
    CableTangleObject* make(int cables = 8, int points = 8, INode** nodeOut = nullptr, const char* name = "Tangle") {
        // Create(false) asks for a new object, not one that is about to be filled from a scene.
        // The cast relies on the descriptor making exactly this class.
        auto* t = static_cast<CableTangleObject*>(GetTangleDesc()->Create(false));
        IParamBlock2* pb = t->GetParamBlockByID(0);
        pb->SetValue(kTangleCables, 0, cables);
        pb->SetValue(kTanglePoints, 0, points);
        pb->SetValue(kTangleLength, 0, 60.0f);
        pb->SetValue(kTangleSizeX, 0, 80.0f);
        pb->SetValue(kTangleSizeY, 0, 80.0f);
        pb->SetValue(kTangleSizeZ, 0, 60.0f);
        // The tests use the returned object through a plain pointer and do not delete it; they
        // release only clones, converted objects and render meshes.
        INode* n = ip->CreateObjectNode(t, name);
        if (nodeOut) *nodeOut = n;
        return t;
    }
    // The cache is indexed by frame while the host counts time in ticks, so frame numbers go
    // through here before they reach FrameAt.
    static TimeValue frame(int f) { return f * GetTicksPerFrame(); }
    // Turns the result into text whatever its kind, so an integer answer compares as "250" or
    // "-1". The call itself is expected to succeed; a call that should fail has to use
    // CallFunction directly.
    std::string call(const char* fn, std::vector<FPValue> args) {
        FPValue r;
        std::string error;
        EXPECT_TRUE(CallFunction("KestrinCablesTangle", fn, std::move(args), r, error)) << error;
        return r.type == FPType::Int ? std::to_string(r.i) : r.s;
    }
};

// The process id keeps test processes that run side by side from sharing a file. Within one
// process the same name gives the same path, and the caller removes the file.
std::string tempScene(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kestrin_tangle_") + name + "_" + std::to_string(::getpid()) + ".kcs"))
        .string();
}

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is not scanned.
bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

TEST_F(Tangle, LiveScrubSolvesUpToTheFrameShown) {
    CableTangleObject* t = make();
    // Frame 0 is the start layout itself, so asking for it takes no solver step.
    EXPECT_EQ(t->FrameAt(0), t->Cache().startLayout);
    EXPECT_TRUE(startsWith(t->StatusText(), "Live: 0 frames solved"));
    const std::vector<V3> ten = t->FrameAt(frame(10));
    // Frame 10 needs ten steps, and the layout is stored as frame 0, which makes eleven entries.
    // Entry i is therefore the state after i steps.
    EXPECT_EQ(t->Cache().frames.size(), 11u);
    EXPECT_EQ(t->Cache().steps, 10u);
    EXPECT_EQ(ten, t->Cache().frames[10]);
    EXPECT_EQ(t->StatusText(),
              "Live: 10 frames solved (8 cables). Scrub or play - Simulate is only needed to bake the whole range.");

    // Live off: nothing is solved, and a never-simulated tangle says what to do.
    CableTangleObject* still = make();
    still->GetParamBlockByID(0)->SetValue(kTangleLive, 0, false);
    EXPECT_EQ(still->FrameAt(frame(10)), still->Cache().startLayout);
    EXPECT_EQ(still->StatusText(), "Not simulated: showing the start layout. Press Simulate (CPU).");
    still->UpdateMesh(frame(3));
    EXPECT_TRUE(still->ivalid.IsInfinite());  // the start layout does not change with time
    // A live tangle may look different at each frame, so its mesh is valid for the one instant
    // only. An infinite interval here would freeze the picture while scrubbing.
    t->UpdateMesh(frame(3));
    EXPECT_EQ(t->ivalid, Interval(frame(3), frame(3)));
}

TEST_F(Tangle, SimulateAndResetFromTheRollout) {
    CableTangleObject* t = make();
    ip->EditObject(t);
    HWND page = tangleSimulateRollout();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->dialogId, 7800);
    EXPECT_EQ(page->title, "Tangle - Simulate");
    EXPECT_EQ(GetDlgItemText(page, kSimulateButton), "SIMULATE (animation range)");
    EXPECT_EQ(GetDlgItemText(page, kSimulateStatus),
              "Live: scrub the timeline to solve. Simulate bakes the whole range (CPU).");

    // Taken before the bake, so that the check below proves one redraw for the whole run and not
    // one for each frame.
    const int redraws = ip->RedrawCount();
    PressButton(page, kSimulateButton);  // the range is 0..100
    // Both ends of the range count: 0..100 is 101 frames. The 64 points in the report are 8 cables
    // of 8 points.
    EXPECT_EQ(t->Cache().frames.size(), 101u);
    const std::string report = GetDlgItemText(page, kSimulateStatus);
    EXPECT_TRUE(startsWith(report, "Simulated 101 frames of 8 cables (64 points) in ")) << report;
    EXPECT_NE(report.find("on the CPU."), std::string::npos) << report;
    EXPECT_EQ(ip->Progress().title, "Kestrin Cables: simulating the tangle");
    EXPECT_TRUE(ip->Progress().cancelable);
    EXPECT_FALSE(ip->Progress().active);
    EXPECT_EQ(ip->RedrawCount(), redraws + 1);

    // Cancelled at the tenth solved frame: 11 frames.
    ip->CancelProgressAt(9);  // trunc(10 x 100 / 101)
    // Frame 9 gives trunc(900 / 101) = 8 and frame 10 gives trunc(1000 / 101) = 9, so the cancel
    // comes at frame 10, and frames 0 to 10 stay in the cache.
    PressButton(page, kSimulateButton);
    EXPECT_TRUE(startsWith(GetDlgItemText(page, kSimulateStatus), "Stopped after 11 frames")) << GetDlgItemText(page, kSimulateStatus);
    // A cancelled bake also halts live solving; otherwise the next redraw would carry on with the
    // work the user has just stopped.
    EXPECT_TRUE(t->Cache().liveStopped);
    // The cancel flag must be cleared by the end of the bake, or it would still be standing when
    // the next one starts.
    EXPECT_FALSE(ip->GetCancel());

    PressButton(page, kResetButton);
    EXPECT_TRUE(t->Cache().frames.empty());
    EXPECT_EQ(GetDlgItemText(page, kSimulateStatus), "Cache cleared - showing the start layout.");
    // Live on: the next scrub solves again from frame 0.
    t->FrameAt(frame(2));
    // Frames 0, 1 and 2. That they are solved at all shows that Reset also lifts the stop left by
    // the cancelled bake.
    EXPECT_EQ(t->Cache().frames.size(), 3u);

    ip->StopEditing();
    EXPECT_EQ(tangleSimulateRollout(), nullptr);
    EXPECT_EQ(editedTangle(), nullptr);
}

TEST_F(Tangle, UseGpuBakesOnTheDeviceAndAFailingOneEndsTheBake) {
    // The device has to be there before the rollout opens, because the opening status line already
    // names it.
    gpu.setDeviceCount(1);
    CableTangleObject* t = make();
    ip->EditObject(t);
    HWND page = tangleSimulateRollout();
    EXPECT_EQ(GetDlgItemText(page, kSimulateStatus),
              "Live: scrub the timeline to solve. Simulate bakes the whole range (GPU: Emulated GPU).");
    ip->SetAnimRange(Interval(0, frame(9)));
    PressButton(page, kSimulateButton);
    EXPECT_TRUE(startsWith(GetDlgItemText(page, kSimulateStatus), "Simulated 10 frames of 8 cables"));
    EXPECT_NE(GetDlgItemText(page, kSimulateStatus).find(" s on the Emulated GPU."), std::string::npos);
    // Ten frames need nine steps, since frame 0 is the layout. Steps on the device have a counter
    // of their own, apart from Cache().steps.
    EXPECT_EQ(t->Cache().gpuSteps, 9u);

    // The second bake starts over and loses the device on its way. It ends like a blow-up with
    // only frame 0 kept, and does not go on with the CPU in the middle of a bake.
    gpu.failLaunch(1);
    PressButton(page, kSimulateButton);
    EXPECT_TRUE(startsWith(GetDlgItemText(page, kSimulateStatus), "BLEW UP after 1 frames of 8 cables"))
        << GetDlgItemText(page, kSimulateStatus);
    EXPECT_EQ(t->Cache().steps, 0u) << "nothing was stepped on the CPU";
    EXPECT_EQ(t->Cache().frames.size(), 1u);
    ip->StopEditing();
}

TEST_F(Tangle, WhatDropsTheCache) {
    CableTangleObject* t = make();
    IParamBlock2* pb = t->GetParamBlockByID(0);
    // Fills frames 0 to 5; the counts of six below mean that this cache has survived.
    t->FrameAt(frame(5));
    pb->SetValue(kTangleVpMode, 0, int(kTangleDots));
    pb->SetValue(kTangleVpPercent, 0, 50.0f);
    pb->SetValue(kTangleLive, 0, false);
    t->FrameAt(frame(5));
    EXPECT_EQ(t->Cache().frames.size(), 6u) << "display settings drop nothing";
    pb->SetValue(kTangleGravity, 0, -100.0f);
    t->FrameAt(frame(5));
    EXPECT_EQ(t->Cache().frames.size(), 6u) << "live off: the frames stay until the next bake";
    // The gravity change made while live was off has been remembered. The request for frame 1
    // drops all six frames and solves 0 and 1 again; a cache that was kept would still hold six.
    pb->SetValue(kTangleLive, 0, true);
    t->FrameAt(frame(1));
    EXPECT_EQ(t->Cache().frames.size(), 2u) << "gravity: dropped at the next live request";
    pb->SetValue(kTangleLive, 0, false);
    // A seed changes the start layout itself, so the old frames no longer follow from it and go
    // even with live off. Nothing is solved in their place, which leaves the cache empty.
    pb->SetValue(kTangleSeed, 0, 7);
    t->FrameAt(frame(1));
    EXPECT_TRUE(t->Cache().frames.empty()) << "seed: a new layout";
    // The counter is compared right after SetValue, with no FrameAt between, so the setting itself
    // must raise it. The number of sides changes only the tube mesh, yet it counts as a change.
    const uint64_t before = t->Cache().changeCount;
    pb->SetValue(kTangleSides, 0, 5);
    EXPECT_GT(t->Cache().changeCount, before);
}

TEST_F(Tangle, StartFrameShiftsTheCache) {
    CableTangleObject* t = make();
    t->GetParamBlockByID(0)->SetValue(kTangleStartFrame, 0, 20);
    // Times before the start frame show the layout and must not start a solve, even with live on.
    EXPECT_EQ(t->FrameAt(frame(10)), t->Cache().startLayout);
    EXPECT_TRUE(t->Cache().frames.empty());
    t->FrameAt(frame(23));
    // Scene frame 23 is 3 frames after the start at 20, so entries 0 to 3 exist. Scene frame 21 is
    // then entry 1.
    ASSERT_EQ(t->Cache().frames.size(), 4u);
    EXPECT_EQ(t->FrameAt(frame(21)), t->Cache().frames[1]);
}

TEST_F(Tangle, SavedCacheReloadsByteForByteWithoutSolving) {
    INode* node = nullptr;
    CableTangleObject* t = make(6, 8, &node, "Heap");
    ip->SetAnimRange(Interval(0, frame(249)));
    std::string report;
    ASSERT_TRUE(t->Simulate(report));
    ASSERT_EQ(t->Cache().frames.size(), 250u);
    // A copy by value, because the scene reset below takes away the object that holds the
    // originals.
    const std::vector<std::vector<V3>> frames = t->Cache().frames;
    const std::string path = tempScene("roundtrip");
    ASSERT_TRUE(ip->SaveScene(path));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    std::filesystem::remove(path);
    CableTangleObject* back = tangleOf(ip->GetINodeByName("Heap"));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->Cache().frames.size(), 250u);
    for (int f : {0, 1, 120, 249}) back->FrameAt(frame(f));  // live is on: plays back
    // The loaded object has not taken a single step after four requests, so what it showed came
    // from the file. Solving again could give equal frames and hide a chunk that was not read.
    EXPECT_EQ(back->Cache().steps, 0u);
    EXPECT_TRUE(back->Cache().frames == frames);
    EXPECT_TRUE(back->FrameAt(frame(120)) == frames[120]);
    EXPECT_EQ(call("frameCount", {FPValue::Node(ip->GetINodeByName("Heap"))}), "250");
    // A changed setting still drops the loaded frames.
    back->GetParamBlockByID(0)->SetValue(kTangleGravity, 0, -10.0f);
    back->FrameAt(frame(2));
    // Frames 0 to 2 are solved anew. Had the loaded cache outlived the gravity change, 250 frames
    // would still be there.
    EXPECT_EQ(back->Cache().frames.size(), 3u);
}

// Chunks as a scene file could hold them, whatever they claim.
ILoad chunks(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& list) {
    ISave s;
    for (const auto& [id, bytes] : list) {
        s.BeginChunk(id);
        ULONG n = 0;
        // An empty payload still makes a chunk, one of length zero; the write is skipped because
        // an empty vector may have no data pointer to give.
        if (!bytes.empty()) s.Write(bytes.data(), ULONG(bytes.size()), &n);
        s.EndChunk();
    }
    return ILoad(s.Bytes());
}

// Adds the raw bytes of each value in argument order, with nothing between them. The argument's
// type sets the width, so callers must spell out int32_t, uint32_t or float: a plain 10.0 would
// add eight bytes, not four.
template <class... T>
void append(std::vector<uint8_t>& out, T... values) {
    (
        [&] {
            const auto* p = reinterpret_cast<const uint8_t*>(&values);
            out.insert(out.end(), p, p + sizeof(values));
        }(),
        ...);
}

// One frame of `cables` straight cables of 4 points along x, cable c at y = 10 c.
std::vector<uint8_t> framesChunk(int cables, int32_t frameCount = 1) {
    std::vector<uint8_t> b;
    // The header is four 32-bit integers: cables, points per cable, a zero and the number of
    // frames. The last is only a claim, since the code below adds the points of one frame whatever
    // it says.
    append(b, int32_t(cables), int32_t{4}, int32_t{0}, frameCount);
    // One float per cable, equal to the distance between neighbouring points written below.
    for (int c = 0; c < cables; ++c) append(b, 10.0f);
    for (int c = 0; c < cables; ++c)
        for (int j = 0; j < 4; ++j) append(b, V3{10.0f * j, 10.0f * c, 5.0f});
    return b;
}

TEST_F(Tangle, MalformedChunksAreIgnored) {
    // The tangle has the same 2 x 4 shape as the chunks, so a refusal comes from the frame count
    // and not from a size that does not fit.
    CableTangleObject* t = make(2, 4);
    // With live off no request can fill the cache, so empty frames after each round speak for Load
    // alone.
    t->GetParamBlockByID(0)->SetValue(kTangleLive, 0, false);
    std::vector<uint8_t> claims2M;
    // A header with no data behind it. The claim has to be measured against the bytes held, not
    // used as a size to allocate.
    append(claims2M, int32_t{2}, int32_t{4}, int32_t{0}, int32_t{2000000});
    std::vector<uint8_t> shortFrames = framesChunk(2, 3);  // three claimed, one held
    for (auto& bad : {claims2M, shortFrames}) {
        // An unknown chunk follows the bad one. Load must get past both and still answer IO_OK.
        ILoad in = chunks({{kTangleFramesChunk, bad}, {0x7777, {1, 2, 3}}});
        ASSERT_EQ(t->Load(&in), IO_OK);
        EXPECT_TRUE(t->Cache().frames.empty());
        EXPECT_EQ(t->FrameAt(0), t->Cache().startLayout);
    }
}

TEST_F(Tangle, DisplayPercentTearsAndMaterials) {
    INode* node = nullptr;
    CableTangleObject* t = make(8, 4, &node);
    IParamBlock2* pb = t->GetParamBlockByID(0);
    pb->SetValue(kTangleLive, 0, false);
    pb->SetValue(kTangleCables, 0, 8);
    // A loaded frame of 8 straight cables; cable 0 torn at its middle segment.
    std::vector<uint8_t> alive;
    // The alive chunk is a count and then one byte per segment, cable after cable. With 4 points a
    // cable has 3 segments, so index 1 is the middle of cable 0.
    append(alive, uint32_t{24});
    for (int s = 0; s < 24; ++s) alive.push_back(s == 1 ? 0 : 1);
    ILoad in = chunks({{kTangleFramesChunk, framesChunk(8)}, {kTangleAliveChunk, alive}});
    ASSERT_EQ(t->Load(&in), IO_OK);
    ASSERT_EQ(t->Cache().frames.size(), 1u);

    uint64_t key = 0;
    // Lines of every cable: 8 x 3 segments, less the torn one.
    EXPECT_EQ(t->LineList(0, key).size(), 2u * 23u);
    const uint64_t first = key;
    t->LineList(0, key);
    EXPECT_EQ(key, first) << "nothing changed: the same list";
    pb->SetValue(kTangleVpPercent, 0, 25.0f);  // cables 0 and 4
    // Cable 0 adds two segments and cable 4 adds three, so five in all.
    EXPECT_EQ(t->LineList(0, key).size(), 2u * 5u);
    EXPECT_NE(key, first);
    // Zero per cent does not empty the view. Cable 0 remains, with the two segments its tear has
    // left.
    pb->SetValue(kTangleVpPercent, 0, 0.0f);  // the first cable only
    EXPECT_EQ(t->LineList(0, key).size(), 2u * 2u);

    // Tubes: the torn cable is two tubes; materials cycle from the first ID over the colours.
    pb->SetValue(kTangleMatID, 0, 3);
    pb->SetValue(kTangleColors, 0, 4);
    CableMesh tubes;
    // The viewport share is still 0 per cent here, yet tubes come out for all eight cables: it
    // thins the lines and not the tubes.
    t->TubeMesh(0, tubes);
    std::vector<int32_t> order;
    // Face IDs are stored from zero and the setting counts from one, hence the + 1. Only a change
    // of ID is recorded, so each run of equal IDs leaves one entry.
    for (int32_t id : tubes.faceMatIDs)
        if (order.empty() || order.back() != id + 1) order.push_back(id + 1);
    // Run i has ID 3 + i mod 4. Eight cables with one tear make nine tubes, and the last run, i =
    // 8, is back at 3.
    EXPECT_EQ(order, (std::vector<int32_t>{3, 4, 5, 6, 3, 4, 5, 6, 3}));

    // Lines mode leaves the object mesh empty; rendering still makes the tubes.
    t->UpdateMesh(0);
    EXPECT_EQ(t->mesh.getNumFaces(), 0);
    bool needDelete = false;
    Mesh* render = t->GetRenderMesh(0, node, needDelete);
    // A true needDelete hands the mesh to the caller, which must delete it.
    ASSERT_TRUE(needDelete);
    EXPECT_EQ(render->getNumFaces(), int(tubes.faces.size()));
    delete render;
    pb->SetValue(kTangleVpMode, 0, int(kTangleMesh));
    t->UpdateMesh(0);
    EXPECT_EQ(t->mesh.getNumFaces(), int(tubes.faces.size()));
    Object* tri = t->ConvertToType(frame(2), triObjectClassID);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(static_cast<TriObject*>(tri)->GetMesh().getNumFaces(), int(tubes.faces.size()));
    // With frames in the cache the result is valid for the asked instant only, even with live off,
    // unlike the never-simulated tangle whose layout holds for all time.
    EXPECT_EQ(static_cast<TriObject*>(tri)->geomValid, Interval(frame(2), frame(2)));
    // The conversion made a separate object, so it is released here and the tangle stays as it
    // was.
    tri->DeleteThis();

    // Dots: a cross at every eighth point.
    pb->SetValue(kTangleVpMode, 0, int(kTangleDots));
    pb->SetValue(kTangleVpPercent, 0, 100.0f);
    // The nine pieces are all shorter than eight points, so each has one cross. A cross is two
    // lines, or four end points, which gives 36.
    EXPECT_EQ(t->LineList(0, key).size(), 4u * 9u);
}

// The render mesh of the default tangle (its start layout, live off), pinned bit for bit through
// the host's mesh: the tube path is rewritten for speed from time to time, and what it makes must
// not move. A render in between with other sides leaves nothing behind in the next one.
TEST_F(Tangle, RenderMeshOfTheDefaultTangleIsPinned) {
    // Built without make, whose smaller sizes and counts would replace the defaults that are to be
    // pinned.
    auto* t = static_cast<CableTangleObject*>(GetTangleDesc()->Create(false));
    IParamBlock2* pb = t->GetParamBlockByID(0);
    pb->SetValue(kTangleLive, 0, 0);
    INode* node = ip->CreateObjectNode(t, "Tangle");
    auto render = [&] {
        bool needDelete = false;
        Mesh* m = t->GetRenderMesh(0, node, needDelete);
        EXPECT_TRUE(needDelete);
        const CableMesh back = fromHostMesh(*m, Matrix3());
        if (needDelete) delete m;
        return fixture::meshHash(back);
    };
    // The hash depends on the default settings, the start layout and the tube code together, so a
    // change in one of them can move it. Replace the number only when the new mesh is intended.
    constexpr uint64_t kPinned = 0x107b014c602de134ull;
    EXPECT_EQ(render(), kPinned);
    pb->SetValue(kTangleSides, 0, 9);
    // Shows that the hash does react to the mesh; a constant result would pass the other two
    // checks.
    EXPECT_NE(render(), kPinned);
    // Six is the default number of sides, so the first hash must come back.
    pb->SetValue(kTangleSides, 0, 6);
    EXPECT_EQ(render(), kPinned);
}

TEST_F(Tangle, ViewportShowsLabelAndLinesInTheWireColour) {
    INode* node = nullptr;
    make(4, 8, &node);
    node->SetWireColor(RGBColor(10, 20, 30));
    ip->RealizeViews();
    const NodeDisplay* d = ip->DisplayOf(node);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->items.GetNumberOfRenderItems(), 2u);
    auto* label = dynamic_cast<CableMarkItem*>(d->items.GetRenderItem(0).custom.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->label(), "KESTRIN CABLE TANGLE");
    auto* lines = dynamic_cast<TangleLineItem*>(d->items.GetRenderItem(1).custom.get());
    ASSERT_NE(lines, nullptr);
    // Each cable of 8 points has 7 segments, and a primitive is one line: 28 in all.
    EXPECT_EQ(lines->GetPrimitiveCount(), 4u * 7u);
    bool coloured = false;
    // The draw is recognised by its 28 primitives and by having a second buffer, which carries the
    // colours. Its first four bytes are the first vertex's colour: alpha FF, then 10, 20, 30 as
    // 0A, 14, 1E.
    for (const DrawRecord& r : d->drawn.draws)
        if (r.primitives == 28 && r.buffers.size() == 2) {
            uint32_t c = 0;
            std::memcpy(&c, r.buffers[1]->Data(), 4);
            coloured = c == 0xFF0A141Eu;
        }
    EXPECT_TRUE(coloured);
}

TEST_F(Tangle, EscStopsTheLiveSolveAndKeepsTheFrameJustSolved) {
    CableTangleObject* t = make();
    SetKeyHeld(VK_ESCAPE, true);
    t->FrameAt(frame(30));
    SetKeyHeld(VK_ESCAPE, false);
    // The key is looked at after a step, so frame 1 is solved and kept beside frame 0 although
    // frame 30 was asked for.
    EXPECT_EQ(t->Cache().frames.size(), 2u);
    EXPECT_EQ(t->StatusText(), "Live: stopped (Esc). Change any setting to solve again.");
    // Letting go of the key does not start the solve again. The stop lasts until a setting
    // changes, or each redraw would need another Esc.
    t->FrameAt(frame(30));
    EXPECT_EQ(t->Cache().frames.size(), 2u);
}

TEST_F(Tangle, ThePromptLineShowsALongLiveSolve) {
    CableTangleObject* t = make();
    SetPerformanceCounterStep(600000000);  // 0.6 s at every read of the clock
    // Three steps are real work of an instant, but the stepped clock makes them look like seconds,
    // so the prompt appears without the test having to wait.
    t->FrameAt(frame(3));
    EXPECT_EQ(ip->PromptText(), "Kestrin Cables Tangle: solving live... (Esc stops)");
}

TEST_F(Tangle, BlowUpEndsTheBakeAndKeepsTheFramesBeforeIt) {
    CableTangleObject* t = make(3, 6);
    t->GetParamBlockByID(0)->SetValue(kTangleGravity, 0, -1.0e20f);  // out of range, as a script may store
    const std::string report = call("simulate", {FPValue::Node(ip->GetINodeByName("Tangle"))});
    // The one frame is the start layout: the first step already fails and its result is not
    // stored.
    EXPECT_TRUE(startsWith(report, "BLEW UP after 1 frames of 3 cables (18 points)")) << report;
    EXPECT_NE(report.find("stretch 0.0 %."), std::string::npos) << report;  // the layout's, not NaN
    EXPECT_TRUE(t->Cache().frames[0] == t->Cache().startLayout);
    // Live solving is halted as well, so scrubbing does not run into the same blow-up at each
    // request.
    EXPECT_TRUE(t->Cache().liveStopped);
}

TEST_F(Tangle, ScriptInterface) {
    INode* node = nullptr;
    make(6, 8, &node);
    auto* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    INode* cableNode = ip->CreateObjectNode(cable, "Rope");
    // A node of another class gives -1, which stays distinct from 0, the answer for a tangle with
    // no frames.
    EXPECT_EQ(call("frameCount", {FPValue::Node(cableNode)}), "-1");
    EXPECT_EQ(call("simulate", {FPValue::Node(cableNode)}), "not a KestrinCableTangle");
    EXPECT_EQ(call("measure", {FPValue::Node(cableNode), FPValue::Time(0)}), "not a KestrinCableTangle");
    EXPECT_EQ(call("frameCount", {FPValue::Node(node)}), "0");

    ip->SetAnimRange(Interval(0, frame(99)));
    EXPECT_TRUE(startsWith(call("simulate", {FPValue::Node(node)}), "Simulated 100 frames of 6 cables (48 points)"));
    EXPECT_EQ(call("frameCount", {FPValue::Node(node)}), "100");
    const std::string m = call("measure", {FPValue::Node(node), FPValue::Time(frame(50))});
    int touching = -1;
    double overlap = -1, stretch = -1;
    // The answer is one text with three numbers. The starting values of -1 are outside what the
    // checks accept, so an unread number cannot pass.
    ASSERT_EQ(std::sscanf(m.c_str(), "%d %lf %lf", &touching, &overlap, &stretch), 3) << m;
    EXPECT_GE(touching, 0);
    EXPECT_GE(stretch, 0.0);
    EXPECT_LT(stretch, 1.0);  // a fraction, not per cent
    // Counts the characters after the last point; this works because the stretch comes last. For
    // "0.0045" that is 6 - 1 - 1 = 4.
    EXPECT_EQ(m.size() - m.rfind('.') - 1, 4u) << m;  // four decimals

    call("reset", {FPValue::Node(node)});
    EXPECT_EQ(call("frameCount", {FPValue::Node(node)}), "0");
    FPValue r;
    std::string error;
    // One argument too few makes the call itself fail, so it goes round the call helper, which
    // expects success.
    EXPECT_FALSE(CallFunction("KestrinCablesTangle", "measure", {FPValue::Node(node)}, r, error));
}

TEST_F(Tangle, BoxesPickingAndClone) {
    INode* node = nullptr;
    CableTangleObject* t = make(4, 8, &node);
    Box3 box;
    t->GetLocalBoundBox(0, node, nullptr, box);
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_GE(box.pmax.z, 0.0f);
    Box3 world;
    Matrix3 moved;
    moved.SetTrans({500, 0, 0});
    node->SetNodeTM(0, moved);
    t->GetWorldBoundBox(0, node, nullptr, world);
    // The node is moved by 500 along x. The check asks for more than 400, so the two boxes may
    // differ a little in how tightly they fit.
    EXPECT_GT(world.pmin.x, box.pmin.x + 400.0f);

    // Picking a point of a cable (every second segment is tested) hits; far away misses.
    node->SetNodeTM(0, Matrix3());
    ViewExp* v = ip->GetActiveViewExp();
    const V3 p = t->FrameAt(0)[0];
    Point2 s;
    ASSERT_TRUE(v->MapWorldToScreen({p.x, p.y, p.z}, s));
    // Pixels are whole numbers, so the pick may be off by a fraction of one and must still hit.
    IPoint2 at{int(s.x), int(s.y)};
    EXPECT_EQ(t->HitTest(0, node, HITTYPE_POINT, 0, 0, &at, v), 1);
    IPoint2 far{2, 2};
    EXPECT_EQ(t->HitTest(0, node, HITTYPE_POINT, 0, 0, &far, v), 0);

    t->FrameAt(frame(3));
    RemapDir remap;
    auto* copy = static_cast<CableTangleObject*>(t->Clone(remap));
    // The clone takes the solved frames along and need not solve again, but it starts without a
    // status text and has a parameter block of its own, so edits to one do not reach the other.
    EXPECT_EQ(copy->Cache().frames, t->Cache().frames);
    EXPECT_TRUE(copy->Cache().statusText.empty());
    EXPECT_NE(copy->GetParamBlockByID(0), t->GetParamBlockByID(0));
    // The clone was never put into a node, so the test has to release it.
    copy->DeleteThis();
}

TEST_F(Tangle, OneClickPlacesATangleOnTheGrid) {
    ip->SetSnapState(true);
    ip->SetSnapVertices(false);
    ip->SetGridSpacing(10.0f);
    ASSERT_TRUE(ip->StartCreating(GetTangleDesc()));
    EXPECT_EQ(ip->CreationFreeMove(300, 200), CREATE_CONTINUE);
    EXPECT_EQ(ip->CreationClick(263, 247), CREATE_STOP);
    const std::vector<INode*> nodes = ip->AllNodes();
    ASSERT_EQ(nodes.size(), 1u);
    const Point3 at = nodes[0]->GetNodeTM(0).GetTrans();
    // Snapping leaves a whole multiple of the spacing, so the remainder is exactly zero. This also
    // holds for negative positions, as -0.0 equals 0.0.
    EXPECT_EQ(std::fmod(at.x, 10.0f), 0.0f);
    EXPECT_EQ(std::fmod(at.y, 10.0f), 0.0f);
    EXPECT_NE(tangleOf(nodes[0]), nullptr);

    ASSERT_TRUE(ip->StartCreating(GetTangleDesc()));
    EXPECT_EQ(ip->CreationRightClick(10, 10), CREATE_ABORT);
    // Aborting before the first click must leave no node behind; the one counted is from the
    // creation above.
    EXPECT_EQ(ip->AllNodes().size(), 1u);
}

}  // namespace
