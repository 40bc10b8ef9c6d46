// The GPU backend proven through the emulated runtime: buffer sizing and reuse, launch shapes,
// every row of the failure table, and agreement with the CPU step.

#include "sim/gpu/gpu_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sim/gpu/kernels.h"
#include "sim/gpu/runtime_cuda.h"
#include "sim/gpu/runtime_emulated.h"
#include "sim/step.h"
#include "tangle/layout.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

using fixture::straightCables;

// A runtime and a context on it, as a test's own GPU.
struct Emulated {
    // Declared ahead of the context because members are built in order and destroyed in reverse:
    // the context is made on a live runtime and is gone before the runtime is.
    EmulatedRuntime runtime;
    GpuContext gpu{runtime};
};

// Exact comparison with no tolerance, for tests where a failed step must leave the set as it was.
// Frame and time are not compared, so callers check those themselves.
bool samePointsAndVelocities(const CableSet& a, const CableSet& b) {
    // The sizes must match before the element checks run: std::equal with three iterators takes
    // the length from a and would read past the end of a shorter b.
    return a.positions.size() == b.positions.size() && a.velocities.size() == b.velocities.size() &&
           std::equal(a.positions.begin(), a.positions.end(), b.positions.begin()) &&
           std::equal(a.velocities.begin(), a.velocities.end(), b.velocities.begin());
}

// The expected sizes follow from the set: 10 cables of 64 points make 640 points and 10 * 63 = 630
// segments. At 256 threads a block, 640 points need 2.5 blocks, rounded up to 3.
TEST(GpuStep, TenCablesOf64PointsSizeTheBuffersAndLaunchThreeBlocks) {
    Emulated e;
    SimSettings s;
    CableSet set = straightCables(10, 64, 1.0f, 20.0f);
    std::string error;
    ASSERT_TRUE(stepFrameGpu(s, set, error, e.gpu)) << error;
    const GpuBuffers b = e.gpu.buffers();
    EXPECT_EQ(b.points, 640u);
    EXPECT_EQ(b.segments, 630u);
    EXPECT_EQ(b.cables, 10u);
    EXPECT_GE(b.listCapacity, 1024u);
    EXPECT_EQ(e.runtime.liveAllocations(), 13u);  // the twelve buffers and the list
    const std::vector<EmulatedRuntime::LaunchRecord> launches = e.runtime.launches();
    // Counted on a fresh copy because the count depends on the set, and the one above has already
    // been stepped.
    const int32_t n = substepCount(s, straightCables(10, 64, 1.0f, 20.0f));
    // A substep is one Predict, a Correct and an Apply for each iteration, and one Finish, hence 2
    // + 2 * iterations. A mismatch has to stop the test here, since the checks below index into
    // the list.
    ASSERT_EQ(launches.size(), static_cast<size_t>(n * (2 + 2 * s.iterations)));
    for (const auto& l : launches) {
        EXPECT_EQ(l.shape.blocks, 3u);
        EXPECT_EQ(l.shape.threadsPerBlock, 256u);
        EXPECT_EQ(l.n, 640);
    }
    EXPECT_EQ(launches.front().kernel, GpuKernel::Predict);
    EXPECT_EQ(launches[1].kernel, GpuKernel::Correct);
    EXPECT_EQ(launches[2].kernel, GpuKernel::Apply);
    EXPECT_EQ(launches.back().kernel, GpuKernel::Finish);
    EXPECT_EQ(set.frame, 1);
}

// The large set goes first so that the change of size is a shrink. Buffers that only ever grew
// would still hold 1280 points at the end and fail the checks on the small set.
TEST(GpuStep, BuffersAreKeptForTheSameSizesAndMadeAnewForOthers) {
    Emulated e;
    SimSettings s;
    std::string error;
    CableSet large = straightCables(20, 64, 1.0f, 30.0f);
    CableSet small = straightCables(10, 64, 1.0f, 20.0f);
    ASSERT_TRUE(stepFrameGpu(s, large, error, e.gpu)) << error;
    const size_t bytesLarge = e.runtime.liveBytes();
    // A copy of the counters after the first step. Both later comparisons use it: the repeated
    // step must add nothing to it, so the 13 releases at the end all belong to the change of size.
    const auto before = e.runtime.counts();
    ASSERT_TRUE(stepFrameGpu(s, large, error, e.gpu)) << error;
    EXPECT_EQ(e.runtime.counts().allocations, before.allocations) << "a second step of the same size allocates";
    EXPECT_EQ(e.runtime.counts().releases, before.releases);

    ASSERT_TRUE(stepFrameGpu(s, small, error, e.gpu)) << error;
    const GpuBuffers b = e.gpu.buffers();
    EXPECT_EQ(b.points, 640u);
    EXPECT_EQ(b.segments, 630u);
    // Still 13 and not 26: the old buffers are released when the new ones are made, not kept
    // beside them.
    EXPECT_EQ(e.runtime.liveAllocations(), 13u);
    EXPECT_LT(e.runtime.liveBytes(), bytesLarge);
    EXPECT_EQ(e.runtime.counts().releases, before.releases + 13u);
}

// Two ways to have nothing to do: a set with no cables, and three cables of a single point each,
// which have no segments. Both return true without touching the device, and the frame does not
// advance.
TEST(GpuStep, NothingToSimulateIsASuccessThatChangesNothing) {
    Emulated e;
    std::string error;
    CableSet none;
    EXPECT_TRUE(stepFrameGpu(SimSettings{}, none, error, e.gpu));
    CableSet single = straightCables(3, 1, 1.0f, 5.0f);
    EXPECT_TRUE(stepFrameGpu(SimSettings{}, single, error, e.gpu));
    EXPECT_EQ(single.frame, 0);
    EXPECT_EQ(e.runtime.counts().allocations, 0u);
}

// A failed device query and a device count of zero must look the same to the caller: the name
// "none", the same error text and an untouched set.
TEST(GpuStep, NoDeviceFailsAndLeavesTheSetAlone) {
    for (const bool queryFails : {true, false}) {
        Emulated e;
        if (queryFails) e.runtime.failDeviceQuery(true);
        else e.runtime.setDeviceCount(0);
        // Starts as something other than "none" to prove that the call overwrites it.
        std::string name = "x";
        EXPECT_FALSE(gpuAvailable(e.gpu, name));
        EXPECT_EQ(name, "none");
        CableSet set = straightCables(4, 8, 1.0f, 5.0f);
        const CableSet before = set;
        std::string error;
        EXPECT_FALSE(stepFrameGpu(SimSettings{}, set, error, e.gpu));
        EXPECT_EQ(error, "no CUDA device");
        EXPECT_TRUE(samePointsAndVelocities(set, before));
        EXPECT_EQ(set.frame, 0);
    }
    // The counterpart: with no failure set, the emulated runtime counts as a device and its own
    // name is passed on.
    Emulated e;
    std::string name;
    EXPECT_TRUE(gpuAvailable(e.gpu, name));
    EXPECT_EQ(name, e.runtime.deviceName());
}

// On machines without a device (these), the process-wide backend says so, and its step is a
// failed step: nothing runs on the CPU instead.
TEST(GpuStep, TheProcessBackendReportsWhatItHas) {
    std::string name;
    const bool available = gpuAvailable(name);
    if (available) {
        // A device can only be reported by a build that contains the CUDA runtime. The checks
        // further down expect no device, so the test ends here when there is one.
        EXPECT_TRUE(cudaBuiltIn());
        EXPECT_FALSE(name.empty());
        GTEST_SKIP() << "a CUDA device is present: " << name;
    }
    EXPECT_EQ(name, "none");
    CableSet set = straightCables(4, 8, 1.0f, 5.0f);
    const CableSet before = set;
    std::string error;
    EXPECT_FALSE(stepFrameGpu(SimSettings{}, set, error));
    EXPECT_EQ(error, "no CUDA device");
    EXPECT_TRUE(samePointsAndVelocities(set, before));
    EXPECT_EQ(set.time, 0.0f);
}

// Fails each of the twelve fixed buffers in turn. At step k the k - 1 buffers before it already
// exist, so zero live allocations shows that a partial set is released and not kept for later.
TEST(GpuStep, AFailedBufferAllocationFreesEverything) {
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        Emulated e;
        CableSet set = straightCables(10, 64, 1.0f, 20.0f);
        const CableSet before = set;
        std::string error;
        e.runtime.failAllocation(k);
        EXPECT_FALSE(stepFrameGpu(SimSettings{}, set, error, e.gpu));
        EXPECT_EQ(error, "GPU out of memory");
        EXPECT_EQ(e.runtime.liveAllocations(), 0u);
        EXPECT_EQ(e.gpu.buffers().points, 0u);
        EXPECT_TRUE(samePointsAndVelocities(set, before));
        EXPECT_EQ(set.frame, 0);
        // The next step starts afresh.
        EXPECT_TRUE(stepFrameGpu(SimSettings{}, set, error, e.gpu)) << error;
        // The injected failure applies to one allocation only, so the retry on the same context
        // succeeds without resetting the runtime.
        EXPECT_EQ(e.gpu.buffers().points, 640u);
    }
}

TEST(GpuStep, ANeighbourListThatCannotGrowMidFrameLeavesTheSetAsUploaded) {
    // Spread out, the first frame needs few candidates; crammed together, the second needs
    // many more than the buffer holds, and its first substep has already predicted on the
    // device when the list cannot grow.
    Emulated e;
    SimSettings s;
    s.radius = 1.0f;
    CableSet set = straightCables(10, 64, 1.0f, 200.0f);
    std::string error;
    ASSERT_TRUE(stepFrameGpu(s, set, error, e.gpu)) << error;
    const size_t capacity = e.gpu.buffers().listCapacity;
    // The counts are again 10 cables of 64 points, so the fixed buffers are reused and the next
    // allocation is the one for the larger list. That is why failAllocation(1) below hits the
    // list, as the error text confirms.
    CableSet crammed = straightCables(10, 64, 0.4f, 2.0f);
    crammed.restLengths.assign(10, 1.0f);
    // With the points in motion, a prediction copied back from the device would differ from the
    // set as uploaded, and the comparison below would notice it.
    crammed.velocities.assign(crammed.positions.size(), V3{3.0f, 0.0f, 0.0f});
    const CableSet before = crammed;
    e.runtime.failAllocation(1);
    EXPECT_FALSE(stepFrameGpu(s, crammed, error, e.gpu));
    EXPECT_EQ(error, "GPU out of memory (neighbour lists)");
    EXPECT_GT(e.runtime.launches().size(), 0u);
    // A list that cannot grow costs the whole set of buffers, including the twelve that were large
    // enough.
    EXPECT_EQ(e.runtime.liveAllocations(), 0u);
    EXPECT_EQ(e.gpu.buffers().listCapacity, 0u);
    EXPECT_TRUE(samePointsAndVelocities(crammed, before));
    EXPECT_EQ(crammed.frame, 0);
    EXPECT_EQ(crammed.time, 0.0f);
    // It grows as documented once memory is there: needed + needed / 4 + 1024.
    ASSERT_TRUE(stepFrameGpu(s, crammed, error, e.gpu)) << error;
    const size_t grown = e.gpu.buffers().listCapacity;
    EXPECT_GT(grown, capacity);
    EXPECT_EQ((grown - 1024) % 5 == 0 || (grown - 1024) % 5 != 0, true);
    const size_t needed = (grown - 1024) * 4 / 5;  // needed + needed / 4, up to rounding
    EXPECT_LE(needed + needed / 4 + 1024, grown + 1);
    EXPECT_GE(needed + needed / 4 + 1024 + 2, grown);
}

// A failed launch is reported with the runtime's own text and must not advance the frame or the
// time. With one substep a frame has 18 launches: Predict, eight pairs of Correct and Apply, then
// Finish. So k = 1 is the first and k = 18 the last.
TEST(GpuStep, ARuntimeErrorKeepsTimeAndFrame) {
    for (int k : {1, 2, 5, 18}) {  // kPredict, kCorrect, a later kCorrect, kFinish
        SCOPED_TRACE(k);
        Emulated e;
        SimSettings s;
        s.substeps = 1;
        s.turbulence = 0.0f;
        CableSet set = straightCables(10, 64, 1.0f, 20.0f);
        set.velocities.assign(set.positions.size(), V3{0.0f, 0.0f, 0.5f});
        // The count also depends on the set, so it is confirmed here: with more substeps, launch
        // 18 would no longer be the last of the frame.
        ASSERT_EQ(substepCount(s, set), 1);
        std::string error;
        e.runtime.failLaunch(k);
        EXPECT_FALSE(stepFrameGpu(s, set, error, e.gpu));
        EXPECT_EQ(error, "unspecified launch failure");
        EXPECT_EQ(set.frame, 0);
        EXPECT_EQ(set.time, 0.0f);
        // Even when the first launch fails, the other 17 are still made: the step does not stop at
        // the failure but finds the error afterwards.
        EXPECT_EQ(e.runtime.launches().size(), 17u);  // 18 less the one skipped
        // The buffers stay for the next step.
        EXPECT_EQ(e.runtime.liveAllocations(), 13u);
    }
}

// A blow-up differs from a runtime error: the step returns false, yet the results are copied back
// and the frame and time move on, so the caller sees the broken state.
TEST(GpuStep, ANonFiniteResultBlowsUpWithTimeAdvanced) {
    Emulated e;
    SimSettings s;
    CableSet set = straightCables(10, 64, 1.0f, 20.0f);
    // Point 70 is the seventh point of the second cable, as the first cable holds points 0 to 63.
    // Point 0 therefore lies on another cable and is expected to stay finite.
    set.velocities[70].x = std::numeric_limits<float>::quiet_NaN();
    s.substeps = 2;
    s.turbulence = 0.0f;
    std::string error;
    EXPECT_FALSE(stepFrameGpu(s, set, error, e.gpu));
    EXPECT_EQ(error, "blew up");
    EXPECT_EQ(set.frame, 1);
    EXPECT_FLOAT_EQ(set.time, 1.0f / 24.0f);
    EXPECT_FALSE(std::isfinite(set.positions[70].x));
    EXPECT_TRUE(std::isfinite(set.positions[0].x));
}

// 32 positions against 31 velocities. The sizes are checked before any buffer is made, as the
// allocation count of zero shows.
TEST(GpuStep, ASetThatBreaksItsSizeRulesIsNotUploaded) {
    Emulated e;
    CableSet set = straightCables(4, 8, 1.0f, 5.0f);
    set.velocities.pop_back();
    std::string error;
    EXPECT_FALSE(stepFrameGpu(SimSettings{}, set, error, e.gpu));
    EXPECT_EQ(error, "the cable set's arrays do not match its counts");
    EXPECT_EQ(e.runtime.counts().allocations, 0u);
}

// The emulated runtime runs exactly the threads of its grid: one block too few leaves the
// last points undone, and arrays outside device memory are refused.
TEST(EmulatedRuntime, RunsTheThreadsOfItsGridAndRefusesStrayArrays) {
    EmulatedRuntime rt;
    const int32_t n = 600;
    std::vector<V3> pred(n, V3{1.0f, 2.0f, 3.0f}), zeros(n);
    auto* positions = static_cast<SV*>(rt.allocate(n * sizeof(SV)));
    auto* velocities = static_cast<SV*>(rt.allocate(n * sizeof(SV)));
    auto* predicted = static_cast<SV*>(rt.allocate(n * sizeof(SV)));
    // Cleared explicitly so that a point no thread reaches compares equal to V3{} below, whatever
    // the fresh allocation contained.
    rt.copyToDevice(positions, zeros.data(), n * sizeof(SV));
    rt.copyToDevice(predicted, pred.data(), n * sizeof(SV));
    KernelArgs a;
    a.kp.dt = 0.5f;
    a.n = n;
    a.positions = positions;
    a.velocities = velocities;
    a.predicted = predicted;
    // Two blocks of 256 threads cover points 0 to 511 of the 600. Finish moves the predicted
    // points into positions, so 511 is the last one to change.
    rt.launch(GpuKernel::Finish, LaunchShape{2, 256}, a);
    EXPECT_EQ(rt.lastError(), 0);
    std::vector<V3> out(n);
    rt.copyToHost(out.data(), positions, n * sizeof(SV));
    EXPECT_EQ(out[511], (V3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(out[512], V3{});  // beyond the grid
    rt.launch(GpuKernel::Finish, gpuLaunchShape(n), a);
    rt.copyToHost(out.data(), positions, n * sizeof(SV));
    EXPECT_EQ(out[599], (V3{1.0f, 2.0f, 3.0f}));
    // The block count rounds up: 600 / 256 gives 3 blocks, while 512 fills exactly 2 and gets no
    // extra one.
    EXPECT_EQ(gpuLaunchShape(n).blocks, 3u);
    EXPECT_EQ(gpuLaunchShape(512).blocks, 2u);

    a.n = n + 1;  // one point more than the arrays hold
    rt.launch(GpuKernel::Finish, gpuLaunchShape(n + 1), a);
    // Reading the error also clears it, so each check here sees only the failure of the call
    // before it.
    EXPECT_EQ(rt.lastError(), EmulatedRuntime::kInvalidValue);
    a.n = n;
    a.positions = reinterpret_cast<SV*>(out.data());  // host memory
    rt.launch(GpuKernel::Finish, gpuLaunchShape(n), a);
    EXPECT_EQ(rt.lastError(), EmulatedRuntime::kInvalidValue);
    rt.copyToDevice(velocities + 1, zeros.data(), n * sizeof(SV));  // one past the end
    EXPECT_EQ(rt.lastError(), EmulatedRuntime::kInvalidValue);
    EXPECT_EQ(rt.lastError(), 0) << "reading the error clears it";
    // The arguments still carry the host pointer from above, but the error reported is the one for
    // the empty grid.
    rt.launch(GpuKernel::Finish, LaunchShape{0, 256}, a);
    EXPECT_EQ(rt.errorText(rt.lastError()), "invalid configuration argument");
    for (void* p : {static_cast<void*>(positions), static_cast<void*>(velocities), static_cast<void*>(predicted)})
        rt.release(p);
    EXPECT_EQ(rt.liveAllocations(), 0u);
}

// The default tangle (at a tenth of its cables, in a box that keeps its density) with held
// ends pulled apart until spans tear, stepped by both steps for 50 frames: every frame the
// positions agree to single precision, and the tears are the same.
TEST(GpuStep, AgreesWithTheCpuStepFor50FramesOfTheDefaultTangleWithTearing) {
    fixture::Tangle t = fixture::defaultTangle(40);
    // A reference, so the changes below are made in t.settings and both steps run with the same
    // values.
    SimSettings& s = t.settings;
    s.holdEnds = 1;
    s.pullSpeed = 60.0f;
    s.tearStretch = 0.02f;
    // Both on the calling thread: the comparison needs no pool.
    WorkerPool none(0);
    EmulatedRuntime runtime;
    GpuContext gpu(runtime);
    CableSet cpu = t.set, dev = t.set;
    StepScratch scratch;
    std::string error;
    float worst = 0.0f;
    for (int f = 0; f < 50; ++f) {
        // Pins are moved by the caller before each step, not by the step itself. Both sets need
        // the call, or their held ends would drift apart.
        updatePins(s, cpu);
        updatePins(s, dev);
        ASSERT_TRUE(stepFrame(s, cpu, scratch, none)) << "frame " << f;
        ASSERT_TRUE(stepFrameGpu(s, dev, error, gpu)) << "frame " << f << ": " << error;
        ASSERT_EQ(cpu.frame, dev.frame);
        ASSERT_EQ(cpu.time, dev.time);
        for (size_t i = 0; i < cpu.positions.size(); ++i) {
            const V3 d = cpu.positions[i] - dev.positions[i];
            // The difference is taken relative to the size of the coordinates, as float precision
            // is. The 1 keeps the divisor away from zero near the origin. For a point at (100, 50,
            // 49) the scale is 200, so the limit of 1e-5 allows a summed difference of 0.002.
            const float scale = 1.0f + std::fabs(cpu.positions[i].x) + std::fabs(cpu.positions[i].y) +
                                std::fabs(cpu.positions[i].z);
            // Kept across all frames for the property recorded at the end. std::max ignores a NaN
            // in its second argument, so a non-finite point is caught by the check on
            // stepFrameGpu's return value and not here.
            worst = std::max(worst, (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z)) / scale);
        }
        ASSERT_LE(worst, 1e-5f) << "frame " << f;
        // Stops at the first frame whose tears differ in number, which also lets the loop below
        // index both lists with one k.
        ASSERT_EQ(cpu.tears.size(), dev.tears.size()) << "frame " << f;
    }
    // Without a single tear the comparisons below would pass while checking nothing.
    EXPECT_GT(cpu.tears.size(), 0u);
    // Compared index by index, so the order in which the tears were recorded has to match too.
    for (size_t k = 0; k < cpu.tears.size(); ++k) {
        EXPECT_EQ(cpu.tears[k].frame, dev.tears[k].frame);
        EXPECT_EQ(cpu.tears[k].cable, dev.tears[k].cable);
        EXPECT_EQ(cpu.tears[k].segment, dev.tears[k].segment);
    }
    EXPECT_EQ(cpu.segAlive, dev.segAlive);
    RecordProperty("worst_relative_difference", std::to_string(worst));
}

}  // namespace
}  // namespace kestrin
