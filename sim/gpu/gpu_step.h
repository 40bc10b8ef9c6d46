#pragma once
// The GPU twin of stepFrame (sim/step.h): the same substeps, phases and formulas, with the
// four per-point phases run as kernels on the device (sim/gpu/kernels.h) and the neighbour
// lists built on the host once per substep, from predicted positions copied back.
//
// Callers use it when the user asked for the GPU and gpuAvailable reports a device. A failed
// GPU step is a failed step: nothing falls back to the CPU.
//
// Device buffers live in a GpuContext and are kept between steps; they are sized for the
// points N, segments S = cables x (points per cable - 1) and cables C of the last step, and
// made anew when any of these changes. The neighbour-list buffer grows on demand to
// needed + needed / 4 + 1024 entries. One step runs at a time on a context: a step from
// another thread waits for the one running to finish.
//
// Failures, with the text left in `error` and the state afterwards:
//   "no CUDA device"                       no device, or the query failed; set unchanged
//   "GPU out of memory"                    a buffer allocation failed; every device buffer
//                                          freed; set unchanged
//   "GPU out of memory (neighbour lists)"  the list buffer could not grow; every device
//                                          buffer freed; set as uploaded (its positions and
//                                          velocities those before the step)
//   the runtime's error text               any runtime error during the frame; positions and
//                                          velocities as downloaded, time and frame unchanged
//   "blew up"                              a non-finite position after the frame; time and
//                                          frame advanced, positions as computed
//   "the cable set's arrays do not match its counts"
//                                          positions, velocities or rest lengths of the wrong
//                                          size; set unchanged, nothing uploaded

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/gpu/runtime.h"
#include "sim/records.h"

namespace kestrin {

// The device buffers and the sizes they were made for (all 0 and null when there are none;
// list is made by the first substep that needs it).
struct GpuBuffers {
    size_t points = 0;
    size_t segments = 0;
    size_t cables = 0;
    size_t listCapacity = 0;  // entries of list
    SV* positions = nullptr;
    SV* velocities = nullptr;
    SV* predicted = nullptr;
    SV* corrections = nullptr;
    float* weights = nullptr;
    float* restLengths = nullptr;
    uint32_t* offsets = nullptr;
    uint32_t* list = nullptr;
    uint8_t* segAlive = nullptr;
    uint8_t* pinned = nullptr;
    SV* pinStart = nullptr;
    SV* pinEnd = nullptr;
    SV* extAccel = nullptr;
};

// One runtime and the buffers kept on it between steps.
class GpuContext {
public:
    explicit GpuContext(GpuRuntime& runtime);
    ~GpuContext();  // frees the buffers
    GpuContext(const GpuContext&) = delete;
    GpuContext& operator=(const GpuContext&) = delete;

    // A copy of the buffer record, taken between steps.
    GpuBuffers buffers() const;
    // Frees the buffers and serves the given runtime from now on (waits for a running step).
    void useRuntime(GpuRuntime& runtime);

    struct Host;  // host-side scratch, see gpu_step.cpp

private:
    friend bool gpuAvailable(GpuContext& gpu, std::string& name);
    friend bool stepFrameGpu(const SimSettings& settings, CableSet& set, std::string& error, GpuContext& gpu);
    mutable std::mutex guard_;  // one step at a time
    GpuRuntime* runtime_;
    GpuBuffers buffers_;
    std::unique_ptr<Host> host_;
};

// The process-wide context, on the CUDA runtime (sim/gpu/runtime_cuda.h), created on first use
// and kept while the library is loaded.
GpuContext& processGpu();

// True and the name of device 0 when the runtime reports at least one device; otherwise false
// and "none".
bool gpuAvailable(std::string& name);
bool gpuAvailable(GpuContext& gpu, std::string& name);

// Advances the set by one frame on the device. True on success, or when there is nothing to
// simulate (no cables, or fewer than 2 points per cable); false with a text in error on the
// failures listed above.
bool stepFrameGpu(const SimSettings& settings, CableSet& set, std::string& error);
bool stepFrameGpu(const SimSettings& settings, CableSet& set, std::string& error, GpuContext& gpu);

// Launch shape for n points: blocks of 256 threads, ceil(n / 256) blocks.
LaunchShape gpuLaunchShape(size_t n);

}  // namespace kestrin
