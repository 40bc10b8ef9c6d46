// ctest: threaded (the thread-sanitizer pass runs this file)
// The device buffers are one set per context, shared by every caller: two tangles of
// different sizes stepped from two threads at once must each get whole buffers of their own
// size for the whole of their step, and end as if each had been stepped alone.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_emulated.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

using fixture::stateHash;
using fixture::straightCables;

TEST(GpuStepGuard, TwoThreadsSteppingTanglesOfTwoSizesOnOneContextEachGetWholeBuffers) {
    constexpr int kFrames = 3;
    const SimSettings s;
    const CableSet sets[2] = {straightCables(10, 64, 1.0f, 20.0f, 1), straightCables(20, 64, 1.0f, 25.0f, 2)};
    // Each alone, one after the other.
    uint64_t alone[2];
    for (int t = 0; t < 2; ++t) {
        EmulatedRuntime runtime;
        GpuContext gpu(runtime);
        CableSet set = sets[t];
        std::string error;
        for (int f = 0; f < kFrames; ++f) ASSERT_TRUE(stepFrameGpu(s, set, error, gpu)) << error;
        alone[t] = stateHash(set);
    }
    // Both at once on one context: each step sizes the buffers for its own set.
    EmulatedRuntime runtime;
    GpuContext gpu(runtime);
    CableSet together[2] = {sets[0], sets[1]};
    std::string errors[2];
    bool ok[2] = {true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFrames && ok[t]; ++f) ok[t] = stepFrameGpu(s, together[t], errors[t], gpu);
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(ok[t]) << errors[t];
        EXPECT_EQ(together[t].frame, kFrames);
        EXPECT_EQ(stateHash(together[t]), alone[t]);
    }
    const GpuBuffers b = gpu.buffers();
    EXPECT_TRUE(b.points == 640u || b.points == 1280u);
}

}  // namespace
}  // namespace kestrin
