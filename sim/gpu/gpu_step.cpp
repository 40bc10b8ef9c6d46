// The GPU step. Positions and velocities stay on the device for the whole frame; per substep
// only the predicted positions come back, for the neighbour lists, which the host builds with
// the CPU step's own search (sim/neighbours.h) and sends back. The kernels are the CPU step's
// phases (sim/gpu/kernels.h), so the two steps agree up to the device's floating point.
//
// Every runtime call is synchronous on the default stream. Errors of the runtime are read
// once, after the frame has been downloaded; blow-ups likewise are judged once, after the
// frame, so a frame is completed before it is judged (the CPU step stops at the substep).

#include "sim/gpu/gpu_step.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/gpu/kernels.h"
#include "sim/gpu/runtime_cuda.h"
#include "sim/neighbours.h"
#include "sim/pool.h"
#include "sim/step.h"
#include "sim/tear.h"

namespace kestrin {

struct GpuContext::Host {
    std::vector<V3> predicted;
    NeighbourLists lists;
    NeighbourScratch scratch;
};

GpuContext::GpuContext(GpuRuntime& runtime) : runtime_(&runtime), host_(std::make_unique<Host>()) {}

namespace {

template <class T>
void freeOne(GpuRuntime& rt, T*& p) {
    rt.release(p);
    p = nullptr;
}

void freeAll(GpuRuntime& rt, GpuBuffers& b) {
    freeOne(rt, b.positions);
    freeOne(rt, b.velocities);
    freeOne(rt, b.predicted);
    freeOne(rt, b.corrections);
    freeOne(rt, b.weights);
    freeOne(rt, b.restLengths);
    freeOne(rt, b.offsets);
    freeOne(rt, b.list);
    freeOne(rt, b.segAlive);
    freeOne(rt, b.pinned);
    freeOne(rt, b.pinStart);
    freeOne(rt, b.pinEnd);
    freeOne(rt, b.extAccel);
    b = GpuBuffers{};
}

template <class T>
bool allocOne(GpuRuntime& rt, T*& p, size_t count) {
    p = static_cast<T*>(rt.allocate(count * sizeof(T)));
    return p != nullptr;
}

// The buffers for N points, S segments and C cables; false (everything freed) when an
// allocation fails. Nothing is allocated when the sizes are those already made.
bool sizeBuffers(GpuRuntime& rt, GpuBuffers& b, size_t N, size_t S, size_t C) {
    if (b.positions != nullptr && b.points == N && b.segments == S && b.cables == C) return true;
    freeAll(rt, b);
    const bool ok = allocOne(rt, b.positions, N) && allocOne(rt, b.velocities, N) && allocOne(rt, b.predicted, N) &&
                    allocOne(rt, b.corrections, N) && allocOne(rt, b.weights, N) &&
                    allocOne(rt, b.restLengths, C) && allocOne(rt, b.offsets, S + 1) &&
                    allocOne(rt, b.segAlive, S) && allocOne(rt, b.pinned, N) && allocOne(rt, b.pinStart, N) &&
                    allocOne(rt, b.pinEnd, N) && allocOne(rt, b.extAccel, N);
    if (!ok) {
        freeAll(rt, b);
        return false;
    }
    b.points = N;
    b.segments = S;
    b.cables = C;
    return true;
}

// Room for `needed` list entries; false (everything freed) when the buffer cannot grow.
bool growList(GpuRuntime& rt, GpuBuffers& b, size_t needed) {
    if (b.list != nullptr && needed <= b.listCapacity) return true;
    freeOne(rt, b.list);
    b.listCapacity = 0;
    const size_t capacity = needed + needed / 4 + 1024;
    if (!allocOne(rt, b.list, capacity)) {
        freeAll(rt, b);
        return false;
    }
    b.listCapacity = capacity;
    return true;
}

template <class T>
void upload(GpuRuntime& rt, T* device, const T* host, size_t count) {
    rt.copyToDevice(device, host, count * sizeof(T));
}

SV* asSV(V3* p) { return reinterpret_cast<SV*>(p); }

bool stepWith(GpuRuntime& rt, GpuBuffers& buf, GpuContext::Host& host, const SimSettings& settings, CableSet& set,
              std::string& error) {
    int devices = 0;
    if (!rt.deviceCount(devices) || devices <= 0) {
        error = "no CUDA device";
        return false;
    }
    const int32_t C = set.cableCount;
    const int32_t P = set.pointsPerCable;
    if (C <= 0 || P < 2) return true;
    const size_t N = static_cast<size_t>(C) * static_cast<size_t>(P);
    const size_t S = segmentCount(set);
    // A set that breaks its own size rules would be read past its arrays.
    if (set.positions.size() != N || set.velocities.size() != N || set.restLengths.size() < static_cast<size_t>(C)) {
        error = "the cable set's arrays do not match its counts";
        return false;
    }
    if (!sizeBuffers(rt, buf, N, S, static_cast<size_t>(C))) {
        error = "GPU out of memory";
        return false;
    }
    upload(rt, buf.positions, asSV(set.positions.data()), N);
    upload(rt, buf.velocities, asSV(set.velocities.data()), N);
    upload(rt, buf.restLengths, set.restLengths.data(), static_cast<size_t>(C));
    if (settings.tearStretch > 0.0f && set.segAlive.size() != S) set.segAlive.assign(S, 1);
    const bool alive = set.segAlive.size() == S;
    const bool pins = pinsInUse(set);
    const bool ext = extAccelInUse(set);
    if (alive) upload(rt, buf.segAlive, set.segAlive.data(), S);
    if (pins) {
        upload(rt, buf.pinned, set.pinned.data(), N);
        upload(rt, buf.pinStart, asSV(set.pinStart.data()), N);
        upload(rt, buf.pinEnd, asSV(set.pinEnd.data()), N);
    }
    if (ext) upload(rt, buf.extAccel, asSV(set.extAccel.data()), N);

    const int32_t n = substepCount(settings, set);
    const int32_t iterations = std::max(settings.iterations, 1);
    const float dt = 1.0f / std::max(settings.fps, 1.0f) / static_cast<float>(n);
    float maxRest = 0.0f;
    for (int32_t c = 0; c < C; ++c) maxRest = std::max(maxRest, set.restLengths[static_cast<size_t>(c)]);
    const float contactDistance = 2.0f * settings.radius;

    KernelArgs a;
    a.kp = kernelParams(settings, set, n);
    a.n = static_cast<int32_t>(N);
    const LaunchShape shape = gpuLaunchShape(N);
    auto launch = [&](GpuKernel k) { rt.launch(k, shape, a); };
    WorkerPool& pool = WorkerPool::instance();
    host.predicted.resize(N);
    for (int32_t i = 0; i < n; ++i) {
        a.kp.substep = i;
        a = KernelArgs{a.kp, a.n};
        const float t0 = set.time + static_cast<float>(i) * dt;
        a.t = t0;
        a.positions = buf.positions;
        a.velocities = buf.velocities;
        a.predicted = buf.predicted;
        a.pinned = pins ? buf.pinned : nullptr;
        a.pinStart = pins ? buf.pinStart : nullptr;
        a.pinEnd = pins ? buf.pinEnd : nullptr;
        a.extAccel = ext ? buf.extAccel : nullptr;
        launch(GpuKernel::Predict);

        rt.copyToHost(host.predicted.data(), buf.predicted, N * sizeof(SV));
        buildNeighbourListsInto(host.predicted.data(), C, P, maxRest, contactDistance,
                                alive ? set.segAlive.data() : nullptr, pool, host.lists, host.scratch);
        const size_t needed = host.lists.list.size();
        if (!growList(rt, buf, needed)) {
            error = "GPU out of memory (neighbour lists)";
            return false;
        }
        upload(rt, buf.offsets, host.lists.offsets.data(), S + 1);
        if (needed > 0) upload(rt, buf.list, host.lists.list.data(), needed);

        for (int32_t it = 0; it < iterations; ++it) {
            a = KernelArgs{a.kp, a.n};
            a.predicted = buf.predicted;
            a.restLengths = buf.restLengths;
            a.offsets = buf.offsets;
            a.list = buf.list;
            a.corrections = buf.corrections;
            a.weights = buf.weights;
            a.segAlive = alive ? buf.segAlive : nullptr;
            launch(GpuKernel::Correct);
            a.restLengths = nullptr;
            a.offsets = nullptr;
            a.list = nullptr;
            a.segAlive = nullptr;
            a.pinned = pins ? buf.pinned : nullptr;
            launch(GpuKernel::Apply);
        }

        // The end of the substep as the CPU step reckons it, t0 + dt (not time + (i + 1) dt,
        // which rounds differently), so that both sample the field at the same times.
        a = KernelArgs{a.kp, a.n};
        a.t = t0 + dt;
        a.positions = buf.positions;
        a.velocities = buf.velocities;
        a.predicted = buf.predicted;
        launch(GpuKernel::Finish);
    }
    rt.copyToHost(set.positions.data(), buf.positions, N * sizeof(SV));
    rt.copyToHost(set.velocities.data(), buf.velocities, N * sizeof(SV));
    if (const int code = rt.lastError(); code != 0) {
        error = rt.errorText(code);
        return false;
    }
    set.time += static_cast<float>(n) * dt;
    set.frame += 1;
    for (const V3& p : set.positions)
        if (!std::isfinite(p.x + p.y + p.z)) {
            error = "blew up";
            return false;
        }
    if (settings.tearStretch > 0.0f) tearPass(settings, set);
    return true;
}

}  // namespace

GpuContext::~GpuContext() { freeAll(*runtime_, buffers_); }

GpuBuffers GpuContext::buffers() const {
    std::lock_guard<std::mutex> lock(guard_);
    return buffers_;
}

void GpuContext::useRuntime(GpuRuntime& runtime) {
    std::lock_guard<std::mutex> lock(guard_);
    freeAll(*runtime_, buffers_);
    runtime_ = &runtime;
}

GpuContext& processGpu() {
    // Never destroyed: the runtime may be gone by the time static destructors run.
    static GpuContext* gpu = new GpuContext(cudaRuntime());
    return *gpu;
}

LaunchShape gpuLaunchShape(size_t n) {
    return {static_cast<uint32_t>((n + kGpuBlock - 1) / kGpuBlock), kGpuBlock};
}

bool gpuAvailable(GpuContext& gpu, std::string& name) {
    std::lock_guard<std::mutex> lock(gpu.guard_);
    int count = 0;
    if (gpu.runtime_->deviceCount(count) && count > 0) {
        name = gpu.runtime_->deviceName();
        return true;
    }
    name = "none";
    return false;
}

bool gpuAvailable(std::string& name) { return gpuAvailable(processGpu(), name); }

bool stepFrameGpu(const SimSettings& settings, CableSet& set, std::string& error, GpuContext& gpu) {
    std::lock_guard<std::mutex> lock(gpu.guard_);
    return stepWith(*gpu.runtime_, gpu.buffers_, *gpu.host_, settings, set, error);
}

bool stepFrameGpu(const SimSettings& settings, CableSet& set, std::string& error) {
    return stepFrameGpu(settings, set, error, processGpu());
}

}  // namespace kestrin
