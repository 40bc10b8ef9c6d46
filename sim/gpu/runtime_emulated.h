#pragma once
// A GPU runtime on the host, for proving the backend where there is no GPU. Device memory is
// host memory that the runtime keeps track of; a launch runs the kernel bodies of
// sim/gpu/kernels.h for every thread of its grid, block by block, thread index by thread
// index, so a grid too small for its points leaves points undone, as it would on a device.
// It checks what a device would not forgive: copies and kernel arrays must lie inside live
// allocations (otherwise the call is skipped with an error), and new memory is filled with
// NaN bytes, so a kernel reading what nobody wrote shows it.
//
// Faults can be injected: the k-th allocation or launch from now fails (an allocation gives
// null, a launch is skipped with an error), and the device query can fail or find no device.
// It counts what it was asked to do, so that tests can check sizing, reuse and launch shapes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/gpu/runtime.h"
#include "sim/pool.h"

namespace kestrin {

class EmulatedRuntime final : public GpuRuntime {
public:
    // The blocks of a launch are shared out over pool (each thread index is still run once,
    // and no two at once touch the same point); null runs them on the calling thread.
    explicit EmulatedRuntime(WorkerPool* pool = nullptr);
    ~EmulatedRuntime() override;
    EmulatedRuntime(const EmulatedRuntime&) = delete;
    EmulatedRuntime& operator=(const EmulatedRuntime&) = delete;

    bool deviceCount(int& count) override;
    std::string deviceName() override;
    void* allocate(size_t bytes) override;
    void release(void* device) override;
    void copyToDevice(void* device, const void* host, size_t bytes) override;
    void copyToHost(void* host, const void* device, size_t bytes) override;
    void launch(GpuKernel kernel, LaunchShape shape, const KernelArgs& args) override;
    int lastError() override;
    std::string errorText(int code) override;

    // Error codes it reports.
    static constexpr int kInvalidValue = 1;      // a copy or kernel array outside device memory
    static constexpr int kLaunchFailure = 2;     // an injected launch failure
    static constexpr int kInvalidShape = 3;      // no blocks, or no threads per block

    // Fault injection; k = 1 is the next call, 0 cancels.
    void failAllocation(int k);
    void failLaunch(int k);
    // The device query fails (true), or reports this many devices (default 1).
    void failDeviceQuery(bool fail);
    void setDeviceCount(int count);

    struct LaunchRecord {
        GpuKernel kernel;
        LaunchShape shape;
        int32_t n;
    };
    struct Counts {
        size_t allocations = 0;  // successful ones
        size_t releases = 0;
        size_t launches = 0;     // run ones
        size_t bytesToDevice = 0;
        size_t bytesToHost = 0;
        double kernelSeconds = 0.0;  // spent running kernel bodies
    };
    Counts counts() const;
    size_t liveAllocations() const;
    size_t liveBytes() const;
    // Every launch run since the last clearLaunches, in order.
    std::vector<LaunchRecord> launches() const;
    void clearLaunches();

private:
    bool inside(const void* p, size_t bytes) const;
    void setError(int code);

    WorkerPool* pool_;
    mutable std::mutex mutex_;  // guards the bookkeeping; the backend calls from one thread
    std::map<uintptr_t, size_t> live_;
    int allocCountdown_ = 0;
    int launchCountdown_ = 0;
    bool queryFails_ = false;
    int devices_ = 1;
    int error_ = 0;
    Counts counts_;
    std::vector<LaunchRecord> log_;
};

}  // namespace kestrin
