/*
 * Runs the kernels of a simulated GPU on host threads and keeps a map of live allocations, from
 * start address to size, against which copies and launches are checked. A launch goes through its
 * checks first, then runs its kernel body for each thread index, then adds the elapsed time to the
 * counters. Failures are not thrown: the call returns having done nothing, and the first error
 * code waits in error_ until lastError collects it. One mutex guards the map, counters, log and
 * fault settings, and it is not held while kernels run.
 */
#include "sim/gpu/runtime_emulated.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sim/gpu/kernels.h"

namespace kestrin {

EmulatedRuntime::EmulatedRuntime(WorkerPool* pool) : pool_(pool) {}

EmulatedRuntime::~EmulatedRuntime() {
    // Frees whatever the caller never released. No lock is taken, so no other call may still be in
    // progress.
    for (const auto& [p, bytes] : live_) std::free(reinterpret_cast<void*>(p));
}

bool EmulatedRuntime::deviceCount(int& count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed query leaves count as the caller had it, and takes precedence over the number set
    // by setDeviceCount.
    if (queryFails_) return false;
    count = devices_;
    return true;
}

std::string EmulatedRuntime::deviceName() { return "Emulated GPU"; }

void* EmulatedRuntime::allocate(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With k = 3 the first two calls bring the countdown to 2 and 1, and the third reaches 0 and
    // returns null. At 0 the test is off again, so one injection fails one call. No error code is
    // set; null is the only sign.
    if (allocCountdown_ > 0 && --allocCountdown_ == 0) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation. The map still records
    // 0 bytes, so only empty copies fit in such a block.
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr) return nullptr;
    std::memset(p, 0xFF, bytes);  // NaN in every float: unwritten memory shows when read
    live_[reinterpret_cast<uintptr_t>(p)] = bytes;
    ++counts_.allocations;
    return p;
}

void EmulatedRuntime::release(void* device) {
    if (device == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(reinterpret_cast<uintptr_t>(device));
    // Only the exact start address of a live allocation is accepted. A second release or a pointer
    // into the middle of a block records an error and frees nothing.
    if (it == live_.end()) {
        if (error_ == 0) error_ = kInvalidValue;
        return;
    }
    live_.erase(it);
    std::free(device);
    ++counts_.releases;
}

// The last allocation starting at or before p is the only one that can hold it. For a block at
// 1000 of 64 bytes and p = 1048, the offset is 48 and 16 bytes remain, so 16 pass and 17 fail.
// Comparing with the remainder avoids computing p + bytes, which could overflow. The caller must
// hold mutex_.
bool EmulatedRuntime::inside(const void* p, size_t bytes) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    auto it = live_.upper_bound(a);
    if (it == live_.begin()) return false;
    --it;
    return a >= it->first && a - it->first <= it->second && bytes <= it->second - (a - it->first);
}

void EmulatedRuntime::setError(int code) {
    // Later errors do not replace the first, so the code reported is that of the earliest failure
    // since the last lastError. The caller must hold mutex_.
    if (error_ == 0) error_ = code;
}

void EmulatedRuntime::copyToDevice(void* device, const void* host, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inside(device, bytes)) return setError(kInvalidValue);
    // memcpy needs valid pointers even for zero bytes, and the host pointer of an empty copy may
    // be null.
    if (bytes > 0) std::memcpy(device, host, bytes);
    counts_.bytesToDevice += bytes;
}

void EmulatedRuntime::copyToHost(void* host, const void* device, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inside(device, bytes)) return setError(kInvalidValue);
    if (bytes > 0) std::memcpy(host, device, bytes);
    counts_.bytesToHost += bytes;
}

void EmulatedRuntime::launch(GpuKernel kernel, LaunchShape shape, const KernelArgs& a) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the other checks, so a launch that would be rejected anyway still uses up
        // one step.
        if (launchCountdown_ > 0 && --launchCountdown_ == 0) return setError(kLaunchFailure);
        if (shape.blocks == 0 || shape.threadsPerBlock == 0) return setError(kInvalidShape);
        // Every array a kernel reads or writes must be device memory of the size it needs.
        const size_t n = a.n > 0 ? static_cast<size_t>(a.n) : 0;
        // At least 1, so that the division below is defined. With n = 12 and P = 4 there are C = 3
        // cables and S = 9 segments, hence 10 offsets.
        const size_t P = a.kp.pointsPerCable > 0 ? static_cast<size_t>(a.kp.pointsPerCable) : 1;
        const size_t C = n / P;
        const size_t S = P >= 2 ? C * (P - 1) : 0;
        bool ok = true;
        // Null is accepted only for an array that is not required; an optional array that is given
        // must still fit.
        auto need = [&](const void* p, size_t bytes, bool required) {
            if (p == nullptr) ok &= !required;
            else ok &= inside(p, bytes);
        };
        const size_t sv = n * sizeof(SV);
        switch (kernel) {
        case GpuKernel::Predict:
            need(a.positions, sv, true);
            need(a.velocities, sv, true);
            need(a.predicted, sv, true);
            need(a.pinned, n, a.kp.pinsOn != 0);
            need(a.pinStart, sv, a.kp.pinsOn != 0);
            need(a.pinEnd, sv, a.kp.pinsOn != 0);
            need(a.extAccel, sv, a.kp.extAccelOn != 0);
            break;
        case GpuKernel::Correct:
            need(a.predicted, sv, true);
            need(a.restLengths, C * sizeof(float), true);
            need(a.offsets, (S + 1) * sizeof(uint32_t), true);
            need(a.corrections, sv, true);
            need(a.weights, n * sizeof(float), true);
            need(a.segAlive, S, false);
            // offsets[S], the length of the list, may be read only once the checks above have
            // shown that offsets is live memory holding S + 1 entries.
            if (ok) need(a.list, a.offsets[S] * sizeof(uint32_t), a.offsets[S] > 0);
            break;
        case GpuKernel::Apply:
            need(a.predicted, sv, true);
            need(a.corrections, sv, true);
            need(a.weights, n * sizeof(float), true);
            need(a.pinned, n, false);
            break;
        case GpuKernel::Finish:
            need(a.positions, sv, true);
            need(a.velocities, sv, true);
            need(a.predicted, sv, true);
            break;
        }
        // The lock ends with this block, so the arrays checked here must stay allocated until
        // launch returns.
        if (!ok) return setError(kInvalidValue);
        ++counts_.launches;
        log_.push_back({kernel, shape, a.n});
    }
    const uint32_t tpb = shape.threadsPerBlock;
    // Thread index = block x block size + thread within the block, as on the device.
    auto thread = [&](uint32_t block, uint32_t t) {
        // Computed in 64 bits: block 8388608 of 256 threads starts at 2^31, which would not fit in
        // int32. Clamping to INT32_MAX keeps the index positive and at or above any possible n.
        const int64_t wide = static_cast<int64_t>(block) * tpb + t;
        const int32_t i = wide > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wide);
        switch (kernel) {
        case GpuKernel::Predict:
            predictThread(a.kp, a.n, i, a.t, a.positions, a.velocities, a.predicted, a.pinned, a.pinStart, a.pinEnd,
                          a.extAccel);
            break;
        case GpuKernel::Correct:
            correctThread(a.kp, a.n, i, a.predicted, a.restLengths, a.offsets, a.list, a.corrections, a.weights,
                          a.segAlive);
            break;
        case GpuKernel::Apply:
            applyThread(a.kp, a.n, i, a.predicted, a.corrections, a.weights, a.pinned);
            break;
        case GpuKernel::Finish:
            finishThread(a.kp, a.n, i, a.t, a.positions, a.velocities, a.predicted);
            break;
        }
    };
    // Threads are independent, as on a device: large grids are shared out over the pool, each
    // thread index still taken as a block and a thread within it.
    const size_t threads = static_cast<size_t>(shape.blocks) * tpb;
    auto range = [&](size_t b, size_t e) {
        // With 64 threads per block, g = 130 becomes block 2, thread 2. The division relies on the
        // rejection of empty shapes above.
        for (size_t g = b; g < e; ++g) thread(static_cast<uint32_t>(g / tpb), static_cast<uint32_t>(g % tpb));
    };
    // This is elapsed time for the whole grid, not the sum over the pool's threads.
    const auto t0 = std::chrono::steady_clock::now();
    if (pool_ == nullptr) range(0, threads);
    else pool_->parallelFor(threads, range);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.kernelSeconds += took.count();
}

int EmulatedRuntime::lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int e = error_;
    // Reading clears the code, so a second call returns 0 unless something failed in between.
    error_ = 0;
    return e;
}

std::string EmulatedRuntime::errorText(int code) {
    switch (code) {
    case 0: return "no error";
    case kInvalidValue: return "invalid argument";
    case kLaunchFailure: return "unspecified launch failure";
    case kInvalidShape: return "invalid configuration argument";
    default: return "unknown error";
    }
}

void EmulatedRuntime::failAllocation(int k) {
    std::lock_guard<std::mutex> lock(mutex_);
    allocCountdown_ = k;
}

void EmulatedRuntime::failLaunch(int k) {
    std::lock_guard<std::mutex> lock(mutex_);
    launchCountdown_ = k;
}

void EmulatedRuntime::failDeviceQuery(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    queryFails_ = fail;
}

// Changes only what deviceCount reports; allocations and launches do not consult it.
void EmulatedRuntime::setDeviceCount(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = count;
}

EmulatedRuntime::Counts EmulatedRuntime::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

size_t EmulatedRuntime::liveAllocations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

size_t EmulatedRuntime::liveBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t sum = 0;
    // Sums the sizes asked for, so a zero-byte allocation adds nothing here but still counts in
    // liveAllocations.
    for (const auto& [p, bytes] : live_) sum += bytes;
    return sum;
}

std::vector<EmulatedRuntime::LaunchRecord> EmulatedRuntime::launches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void EmulatedRuntime::clearLaunches() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counters are left alone, so counts().launches goes on from its old value.
    log_.clear();
}

}  // namespace kestrin
