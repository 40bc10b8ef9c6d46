// ctest: threaded (the thread-sanitizer pass runs this file: the steps use the worker pool)
// The frame cache: bake, live solve, keys, reset, blow-ups, Esc, the prompt, and the two
// chunks the scene file keeps, read back byte for byte or refused before allocating.

#include "tangle/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_cuda.h"
#include "sim/gpu/runtime_emulated.h"
#include "tangle/layout.h"

namespace kestrin {
namespace {

TangleInputs small(int cables = 12, int points = 8) {
    TangleInputs in;
    in.sim.cables = cables;
    in.sim.points = points;
    in.sim.length = 60.0f;
    in.sim.sizeX = in.sim.sizeY = 80.0f;
    in.sim.sizeZ = 60.0f;
    in.sim.boxCentre = in.sim.fieldCentre = {0, 0, 30};
    in.sim.turbulence = 20.0f;
    in.sim.turbScale = 40.0f;
    in.sim.fps = 24.0f;
    in.useGPU = false;  // the CPU, whatever this machine has; the GPU tests ask for it
    return in;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A host whose progress bar cancels once `cancelAt` updates have been made and whose Esc key
// is held from the `escAt`-th question on; its clock moves `tick` seconds each time it is read.
struct FakeHost {
    int updates = 0, cancelAt = -1, escAsked = 0, escAt = -1, changes = 0, ends = 0;
    bool cancel = false;
    double clock = 0.0, tick = 0.0;
    std::vector<std::string> prompts, titles;

    TangleHostOps ops() {
        TangleHostOps o;
        o.prompt = [this](const std::string& s) { prompts.push_back(s); };
        o.progressStart = [this](const std::string& t) { titles.push_back(t); };
        o.progressUpdate = [this](int) {
            if (++updates == cancelAt) cancel = true;
        };
        o.progressCancelled = [this] { return cancel; };
        o.progressResetCancel = [this] { cancel = false; };
        o.progressEnd = [this] { ++ends; };
        o.escHeld = [this] { return escAt >= 0 && ++escAsked >= escAt; };
        o.seconds = [this] {
            clock += tick;
            return clock;
        };
        o.changed = [this] { ++changes; };
        return o;
    }
};

TEST(TangleBake, BakesTheRangeAndReportsIt) {
    TangleCache c;
    FakeHost host;
    const TangleInputs in = small();
    std::string report;
    ASSERT_TRUE(bakeTangle(c, in, 100, host.ops(), report));
    EXPECT_EQ(c.frames.size(), 101u);
    EXPECT_EQ(c.frameAlive.size(), 101u);
    EXPECT_EQ(c.steps, 100u);
    EXPECT_TRUE(startsWith(report, "Simulated 101 frames of 12 cables (96 points) in ")) << report;
    EXPECT_NE(report.find(" s on the CPU. Last frame: "), std::string::npos) << report;
    EXPECT_EQ(c.statusText, report);
    EXPECT_EQ(host.titles, std::vector<std::string>{"Kestrin Cables: simulating the tangle"});
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.changes, 1);
    EXPECT_TRUE(c.liveReady);
    EXPECT_FALSE(c.liveStopped);

    // Frame 0 is the start layout; the frames are the steps of a fresh layout.
    CableSet s;
    layoutCables(in.sim, s);
    EXPECT_EQ(c.frames[0], s.positions);
    updatePins(in.sim, s);
    ASSERT_TRUE(stepFrame(in.sim, s));
    EXPECT_EQ(c.frames[1], s.positions);
}

TEST(TangleBake, CancellingStopsAndLeavesTheLiveSolveStopped) {
    TangleCache c;
    FakeHost host;
    host.cancelAt = 10;
    std::string report;
    ASSERT_TRUE(bakeTangle(c, small(), 100, host.ops(), report));
    EXPECT_TRUE(startsWith(report, "Stopped after 11 frames")) << report;
    EXPECT_EQ(c.frames.size(), 11u);
    EXPECT_FALSE(host.cancel);  // the flag was reset
    EXPECT_TRUE(c.liveStopped);
    EXPECT_FALSE(c.liveReady);

    // A stopped live solve does nothing until a setting changes.
    TangleInputs in = small();
    frameAt(c, in, 50, host.ops());
    EXPECT_EQ(c.frames.size(), 11u);
    in.sim.gravity = -50.0f;
    frameAt(c, in, 3, host.ops());
    EXPECT_EQ(c.frames.size(), 4u);
}

TEST(TangleBake, BlowUpKeepsTheGoodFramesAndMeasuresTheLastOfThem) {
    TangleCache c;
    FakeHost host;
    TangleInputs in = small(4, 6);
    in.sim.gravity = -1.0e10f;  // the positions lose their precision after a couple hundred frames
    std::string report;
    EXPECT_FALSE(bakeTangle(c, in, 400, host.ops(), report));
    EXPECT_TRUE(startsWith(report, "BLEW UP after ")) << report;
    ASSERT_GT(c.frames.size(), 2u);
    EXPECT_LT(c.frames.size(), 401u);
    for (const V3& p : c.frames.back()) ASSERT_TRUE(std::isfinite(p.x + p.y + p.z));
    // The stretch comes from the last good frame, not from a broken state's NaNs.
    EXPECT_EQ(report.find("nan"), std::string::npos) << report;
    EXPECT_EQ(report.find("inf"), std::string::npos) << report;
    EXPECT_TRUE(c.liveStopped);

    // The live solve of the same settings stops with its own message and keeps its frames.
    TangleCache live;
    in.live = true;
    frameAt(live, in, 400, host.ops());
    EXPECT_EQ(live.statusText, "Live: the solve blew up - lower the speeds or raise Substeps.");
    EXPECT_EQ(live.frames.size(), c.frames.size());
    EXPECT_TRUE(live.liveStopped);
}

TEST(TangleLive, ScrubSolvesMissingFramesOnlyAndCountsThemRight) {
    TangleCache c;
    FakeHost host;
    const TangleInputs in = small();
    const std::vector<V3>& layout = frameAt(c, in, 0, host.ops());
    EXPECT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(layout, c.startLayout);
    frameAt(c, in, 10, host.ops());
    EXPECT_EQ(c.frames.size(), 11u);
    EXPECT_EQ(c.steps, 10u);
    EXPECT_EQ(c.statusText,
              "Live: 10 frames solved (12 cables). Scrub or play - Simulate is only needed to bake the whole range.");
    frameAt(c, in, 4, host.ops());  // back: nothing to solve
    frameAt(c, in, 10, host.ops());
    EXPECT_EQ(c.steps, 10u);
    frameAt(c, in, 40, host.ops());
    EXPECT_EQ(c.steps, 40u);
    EXPECT_TRUE(startsWith(c.statusText, "Live: 40 frames solved (12 cables). "));
    EXPECT_TRUE(host.prompts.empty());  // a clock that does not move never reaches a second

    // Live frames equal baked frames.
    TangleCache baked;
    std::string report;
    TangleInputs off = in;
    off.live = false;
    ASSERT_TRUE(bakeTangle(baked, off, 40, host.ops(), report));
    EXPECT_EQ(baked.frames, c.frames);

    // After a bake the live solve continues from the bake's last state.
    frameAt(baked, in, 45, host.ops());
    EXPECT_EQ(baked.steps, 45u);
    EXPECT_EQ(baked.frames.size(), 46u);
}

TEST(TangleLive, TearsAreCountedInTheStatus) {
    TangleCache c;
    FakeHost host;
    TangleInputs in = small(6, 12);
    in.sim.startMode = 3;
    in.sim.holdEnds = 1;
    in.sim.wringSpeed = 0.0f;
    in.sim.pullSpeed = 400.0f;
    in.sim.tearStretch = 0.05f;
    in.sim.turbulence = 0.0f;
    frameAt(c, in, 30, host.ops());
    const size_t torn = size_t(std::count(c.liveState.segAlive.begin(), c.liveState.segAlive.end(), uint8_t{0}));
    ASSERT_GT(torn, 0u);
    EXPECT_NE(c.statusText.find("(6 cables), " + std::to_string(torn) + " tears. Scrub"), std::string::npos)
        << c.statusText;
    EXPECT_EQ(c.frameAlive.back(), c.liveState.segAlive);
}

TEST(TangleLive, EscStopsAfterTheFrameJustSolved) {
    TangleCache c;
    FakeHost host;
    host.escAt = 3;
    const TangleInputs in = small();
    frameAt(c, in, 20, host.ops());
    EXPECT_EQ(c.frames.size(), 4u);  // the layout and three frames, the third kept
    EXPECT_EQ(c.statusText, "Live: stopped (Esc). Change any setting to solve again.");
    EXPECT_TRUE(c.liveStopped);
    const uint64_t steps = c.steps;
    frameAt(c, in, 20, host.ops());
    EXPECT_EQ(c.steps, steps);
}

TEST(TangleLive, ThePromptShowsOnceASecondHasPassed) {
    TangleCache c;
    FakeHost host;
    host.tick = 0.6;  // each read of the clock: 0.6 s later
    frameAt(c, small(), 3, host.ops());
    // Read at the start (0.6), then after each frame: 0.6 s, 1.2 s and 1.8 s since the start.
    ASSERT_EQ(host.prompts.size(), 2u);
    EXPECT_EQ(host.prompts[0], "Kestrin Cables Tangle: solving live... (Esc stops)");
}

TEST(TangleCacheKeys, WhatDropsTheFrames) {
    FakeHost host;
    const TangleInputs base = small();
    auto solved = [&](TangleCache& c) {
        frameAt(c, base, 5, host.ops());
        EXPECT_EQ(c.frames.size(), 6u);
    };
    // A layout setting drops every frame at the next look, live or not.
    TangleCache c;
    solved(c);
    TangleInputs in = base;
    in.live = false;
    in.sim.seed = 2;
    frameAt(c, in, 5, host.ops());
    EXPECT_TRUE(c.frames.empty());

    // A solver setting with live on drops them at the next live request; with live off the
    // frames stay on show.
    TangleCache d;
    solved(d);
    in = base;
    in.sim.gravity = -100.0f;
    in.live = false;
    frameAt(d, in, 5, host.ops());
    EXPECT_EQ(d.frames.size(), 6u);
    in.live = true;
    frameAt(d, in, 2, host.ops());
    EXPECT_EQ(d.frames.size(), 3u);

    // The start frame moves the frames: frame F shows F - startFrame.
    TangleCache e;
    in = base;
    in.startFrame = 20;
    const std::vector<V3> before = frameAt(e, in, 10, host.ops());
    EXPECT_TRUE(e.frames.empty());
    EXPECT_EQ(before, e.startLayout);
    frameAt(e, in, 23, host.ops());
    ASSERT_EQ(e.frames.size(), 4u);
    EXPECT_EQ(frameAt(e, in, 22, host.ops()), e.frames[2]);
    EXPECT_EQ(frameAt(e, in, 10, host.ops()), e.frames[0]);

    // Keys are pure functions of the values, finite or not.
    SimSettings s = base.sim;
    EXPECT_EQ(tangleLayoutKey(s), tangleLayoutKey(base.sim));
    s.length = std::numeric_limits<float>::quiet_NaN();
    s.sizeX = std::numeric_limits<float>::infinity();
    s.sizeY = -3.0e38f;
    EXPECT_EQ(tangleLayoutKey(s), tangleLayoutKey(s));
    EXPECT_NE(tangleSettingsKey(base.sim, 0, true), tangleSettingsKey(base.sim, 0, false));
    EXPECT_NE(tangleSettingsKey(base.sim, 0, true), tangleSettingsKey(base.sim, 1, true));
    EXPECT_NE(tangleSettingsKey(base.sim, 0, true), tangleLayoutKey(base.sim));
}

TEST(TangleCacheKeys, ResetShowsTheStartLayoutAndSolvesAgainFromFrameZero) {
    TangleCache c;
    FakeHost host;
    const TangleInputs in = small();
    frameAt(c, in, 5, host.ops());
    const std::vector<V3> five = c.frames[5];
    clearCache(c, host.ops());
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(c.statusText, "Cache cleared - showing the start layout.");
    EXPECT_EQ(host.changes, 1);
    TangleInputs off = in;
    off.live = false;
    EXPECT_EQ(frameAt(c, off, 5, host.ops()), c.startLayout);
    EXPECT_EQ(frameAt(c, in, 5, host.ops()), five);
    EXPECT_EQ(c.steps, 10u);
}

// The process-wide GPU served by an emulated device for the test's span.
struct EmulatedGpu {
    EmulatedRuntime runtime;
    EmulatedGpu() { processGpu().useRuntime(runtime); }
    ~EmulatedGpu() { processGpu().useRuntime(cudaRuntime()); }
};

TEST(TangleGpu, TheBakeStepsOnTheDeviceAskedForAndNeverFallsBack) {
    struct Case {
        const char* what;
        bool useGPU;
        int devices;
        int failLaunch;  // 0: none
        bool ok;
        const char* device;
        bool onGpu;
    };
    const Case cases[] = {
        {"a device, asked for", true, 1, 0, true, "Emulated GPU", true},
        {"a device, not asked for", false, 1, 0, true, "CPU", false},
        {"no device: the CPU, named in the report", true, 0, 0, true, "CPU", false},
        {"a launch fails in the third frame", true, 1, 200, false, "Emulated GPU", true},
    };
    for (const Case& k : cases) {
        EmulatedGpu gpu;
        gpu.runtime.setDeviceCount(k.devices);
        if (k.failLaunch) gpu.runtime.failLaunch(k.failLaunch);
        TangleInputs in = small();
        in.useGPU = k.useGPU;
        in.live = false;
        TangleCache c;
        FakeHost host;
        std::string report;
        EXPECT_EQ(bakeTangle(c, in, 20, host.ops(), report), k.ok) << k.what;
        EXPECT_TRUE(startsWith(report, k.ok ? "Simulated 21 frames" : "BLEW UP after ")) << k.what << ": " << report;
        EXPECT_NE(report.find(std::string(" s on the ") + k.device + ". Last frame: "), std::string::npos)
            << k.what << ": " << report;
        if (k.onGpu) {
            EXPECT_EQ(c.steps, 0u) << k.what << ": nothing is stepped on the CPU";
            EXPECT_EQ(c.frames.size(), k.ok ? c.gpuSteps + 1 : c.gpuSteps) << k.what;
        } else {
            EXPECT_EQ(c.gpuSteps, 0u) << k.what;
            EXPECT_EQ(c.steps, 20u) << k.what;
        }
        if (!k.ok) {
            EXPECT_GT(c.frames.size(), 1u) << k.what << ": the frames before the failure stay";
            EXPECT_LT(c.frames.size(), 21u) << k.what;
            EXPECT_TRUE(c.liveStopped) << k.what;
        }
    }

    // The device's frames follow the CPU's to single precision.
    EmulatedGpu gpu;
    TangleInputs in = small();
    in.live = false;
    in.useGPU = true;
    TangleCache onGpu, onCpu;
    FakeHost host;
    std::string report;
    ASSERT_TRUE(bakeTangle(onGpu, in, 10, host.ops(), report)) << report;
    in.useGPU = false;
    ASSERT_TRUE(bakeTangle(onCpu, in, 10, host.ops(), report)) << report;
    ASSERT_EQ(onGpu.frames.size(), onCpu.frames.size());
    float worst = 0.0f;
    for (size_t f = 0; f < onGpu.frames.size(); ++f)
        for (size_t i = 0; i < onGpu.frames[f].size(); ++i) worst = std::max(worst, length(onGpu.frames[f][i] - onCpu.frames[f][i]));
    EXPECT_LT(worst, 1e-3f);
}

TEST(TangleGpu, AFailedLiveStepStopsTheLiveSolve) {
    EmulatedGpu gpu;
    gpu.runtime.failLaunch(1);
    TangleCache c;
    FakeHost host;
    TangleInputs in = small();
    in.useGPU = true;
    frameAt(c, in, 5, host.ops());
    EXPECT_EQ(c.statusText, "Live: the solve blew up - lower the speeds or raise Substeps.");
    EXPECT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.steps, 0u);
    EXPECT_TRUE(c.liveStopped);
}

// --- chunks

struct Bytes {
    std::vector<uint8_t> data;
    size_t at = 0;
    TangleChunkIn in() {
        return {[this](void* dst, size_t n) {
                    if (n > data.size() - at) return false;
                    std::memcpy(dst, data.data() + at, n);
                    at += n;
                    return true;
                },
                [this] { return uint64_t(data.size() - at); }};
    }
};

template <class... T>
Bytes bytesOf(T... values) {
    Bytes b;
    (
        [&] {
            const auto* p = reinterpret_cast<const uint8_t*>(&values);
            b.data.insert(b.data.end(), p, p + sizeof(values));
        }(),
        ...);
    return b;
}

Bytes written(const TangleCache& c, void (*writer)(const TangleCache&, const TangleWrite&)) {
    Bytes b;
    writer(c, [&](const void* d, size_t n) {
        const auto* p = static_cast<const uint8_t*>(d);
        b.data.insert(b.data.end(), p, p + n);
    });
    return b;
}

TEST(TangleChunks, FramesAndTearsReadBackByteForByte) {
    TangleCache c;
    FakeHost host;
    TangleInputs in = small(5, 6);
    in.startFrame = -3;
    in.live = false;
    std::string report;
    bakeTangle(c, in, 246, host.ops(), report);
    ASSERT_EQ(c.frames.size(), 250u);
    c.frameAlive[7] = std::vector<uint8_t>(25, 1);
    c.frameAlive[7][4] = 0;

    Bytes frames = written(c, writeTangleFrames), alive = written(c, writeTangleAlive);
    EXPECT_EQ(frames.data.size(), 16 + 5 * 4 + 250 * 30 * 12u);
    TangleCache back;
    ASSERT_TRUE(readTangleFrames(back, frames.in()));
    readTangleAlive(back, alive.in());
    EXPECT_EQ(back.frames, c.frames);
    EXPECT_EQ(back.frameAlive, c.frameAlive);
    EXPECT_EQ(back.cacheRest, c.cacheRest);
    EXPECT_EQ(back.cacheCables, 5);
    EXPECT_EQ(back.cachePoints, 6);
    EXPECT_EQ(back.cacheStartFrame, -3);
    EXPECT_EQ(back.startLayout, c.frames[0]);
    EXPECT_FALSE(back.liveReady);
    EXPECT_EQ(written(back, writeTangleFrames).data, frames.data);
    EXPECT_EQ(written(back, writeTangleAlive).data, alive.data);

    // No frames, no chunks.
    EXPECT_FALSE(savesFrames(TangleCache{}));
    c.frameAlive.pop_back();
    EXPECT_FALSE(savesAlive(c));
}

TEST(TangleChunks, HeadersThatDoNotAddUpAreIgnored) {
    const V3 p{1, 2, 3};
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Case cases[] = {
        {"65536 x 65536 points (0 in 32 bits)", bytesOf(65536, 65536, 0, 1, 1.0f, p)},
        {"negative counts", bytesOf(-2, -3, 0, 1, 1.0f, p)},
        {"a negative cable count", bytesOf(-1, 1, 0, 1, 1.0f, p)},
        {"no frames", bytesOf(1, 1, 0, 0, 1.0f)},
        {"2,000,000 frames", bytesOf(1, 1, 0, 2000000, 1.0f, p)},
        // Within every cap, a petabyte in all: allocating before checking would abort here.
        {"999,999 frames of 99,990,000 points, one held", bytesOf(9999, 10000, 0, 999999, 1.0f, p)},
        {"two frames claimed, one held", bytesOf(1, 1, 0, 2, 1.0f, p)},
        {"a million points claimed, one held", bytesOf(1000, 1000, 0, 1, 1.0f, p)},
        {"a header cut short", bytesOf(1, 1)},
    };
    for (Case& k : cases) {
        TangleCache c;
        c.frames = {{p}};
        c.cacheCables = c.cachePoints = 1;
        EXPECT_FALSE(readTangleFrames(c, k.bytes.in())) << k.what;
        EXPECT_EQ(c.frames.size(), 1u) << k.what;
    }
    TangleCache one;
    Bytes fits = bytesOf(1, 1, 7, 1, 1.0f, p);
    EXPECT_TRUE(readTangleFrames(one, fits.in()));
    EXPECT_EQ(one.startLayout, std::vector<V3>{p});

    // Tear flags the chunk does not hold leave that frame's entry empty, and stop the reading.
    TangleCache two;
    two.frames = {{p}, {p}};
    Bytes flags = bytesOf(uint32_t{0}, uint32_t{1000}, uint8_t{1});
    readTangleAlive(two, flags.in());
    EXPECT_EQ(two.frameAlive, (std::vector<std::vector<uint8_t>>{{}, {}}));
    Bytes huge = bytesOf(uint32_t{200000000});
    readTangleAlive(two, huge.in());
    EXPECT_EQ(two.frameAlive.size(), 2u);
}

}  // namespace
}  // namespace kestrin
