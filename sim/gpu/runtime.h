#pragma once
// The seam between the GPU backend (sim/gpu/gpu_step.h) and a GPU runtime: device query,
// device memory, copies both ways, a launch of one of the four kernels over N points, and
// the last error with its text. Two runtimes implement it: the CUDA runtime
// (sim/gpu/runtime_cuda.h), and an emulated one (sim/gpu/runtime_emulated.h) that runs the
// same kernel bodies on the host, thread by thread, so that the backend is proven on machines
// without a GPU.
//
// Contract, as the backend relies on it:
// - deviceCount: false when the query itself fails; a count of 0 means no device either.
// - allocate: null when out of memory. Device memory starts with unspecified contents.
// - copies are synchronous; their individual results are not reported (an error of one shows
//   up in lastError).
// - launch: blocks x threadsPerBlock threads in one dimension, thread index i = block x
//   threadsPerBlock + thread; threads with i >= n return at once. A rejected launch is skipped
//   and leaves an error for lastError.
// - lastError: the first error since the last call (0: none), and clears it.
// - errorText: the runtime's text for an error code.
// All calls are made from the calling thread, one after the other; a runtime object serves
// one step at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/records.h"

namespace kestrin {

enum class GpuKernel : uint8_t { Predict, Correct, Apply, Finish };

// The arguments of one launch: KP and the point count, then the kernel's own arguments,
// device pointers (null where a kernel does not take them, or an optional array is off):
//   kPredict  t (= t0), positions, velocities, predicted, pinned, pinStart, pinEnd, extAccel
//   kCorrect  predicted, restLengths, offsets, list, corrections, weights, segAlive
//   kApply    predicted, corrections, weights, pinned
//   kFinish   t (= t1), positions, velocities, predicted
struct KernelArgs {
    KP kp;
    int32_t n = 0;
    float t = 0.0f;
    SV* positions = nullptr;
    SV* velocities = nullptr;
    SV* predicted = nullptr;
    SV* corrections = nullptr;
    float* weights = nullptr;
    const float* restLengths = nullptr;
    const uint32_t* offsets = nullptr;
    const uint32_t* list = nullptr;
    const uint8_t* segAlive = nullptr;
    const uint8_t* pinned = nullptr;
    const SV* pinStart = nullptr;
    const SV* pinEnd = nullptr;
    const SV* extAccel = nullptr;
};

// One-dimensional launch shape.
struct LaunchShape {
    uint32_t blocks = 0;
    uint32_t threadsPerBlock = 0;
};

class GpuRuntime {
public:
    virtual ~GpuRuntime() = default;
    virtual bool deviceCount(int& count) = 0;
    virtual std::string deviceName() = 0;  // of device 0
    virtual void* allocate(size_t bytes) = 0;
    virtual void release(void* device) = 0;  // null is ignored
    virtual void copyToDevice(void* device, const void* host, size_t bytes) = 0;
    virtual void copyToHost(void* host, const void* device, size_t bytes) = 0;
    virtual void launch(GpuKernel kernel, LaunchShape shape, const KernelArgs& args) = 0;
    virtual int lastError() = 0;
    virtual std::string errorText(int code) = 0;
};

}  // namespace kestrin
