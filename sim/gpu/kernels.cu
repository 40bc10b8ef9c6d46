// The four kernels: one thread per point, each a thin wrapper over the thread bodies of
// sim/gpu/kernels.h, which call the CPU step's phases. nvcc registers their device code with
// the runtime when the library loads and unregisters it at unload.

#include "sim/gpu/kernels.h"
#include "sim/gpu/kernels_cuda.h"

namespace kestrin {

namespace {

__device__ inline int32_t threadIndex() {
    return static_cast<int32_t>(blockIdx.x * blockDim.x + threadIdx.x);
}

}  // namespace

__global__ void kPredict(KP kp, int32_t n, float t0, const SV* positions, SV* velocities, SV* predicted,
                         const uint8_t* pinned, const SV* pinStart, const SV* pinEnd, const SV* extAccel) {
    predictThread(kp, n, threadIndex(), t0, positions, velocities, predicted, pinned, pinStart, pinEnd, extAccel);
}

__global__ void kCorrect(KP kp, int32_t n, const SV* predicted, const float* restLengths, const uint32_t* offsets,
                         const uint32_t* list, SV* corrections, float* weights, const uint8_t* segAlive) {
    correctThread(kp, n, threadIndex(), predicted, restLengths, offsets, list, corrections, weights, segAlive);
}

__global__ void kApply(KP kp, int32_t n, SV* predicted, const SV* corrections, const float* weights,
                       const uint8_t* pinned) {
    applyThread(kp, n, threadIndex(), predicted, corrections, weights, pinned);
}

__global__ void kFinish(KP kp, int32_t n, float t1, SV* positions, SV* velocities, const SV* predicted) {
    finishThread(kp, n, threadIndex(), t1, positions, velocities, predicted);
}

const void* cudaKernelEntry(GpuKernel kernel) {
    switch (kernel) {
    case GpuKernel::Predict: return reinterpret_cast<const void*>(&kPredict);
    case GpuKernel::Correct: return reinterpret_cast<const void*>(&kCorrect);
    case GpuKernel::Apply: return reinterpret_cast<const void*>(&kApply);
    case GpuKernel::Finish: return reinterpret_cast<const void*>(&kFinish);
    }
    return nullptr;
}

}  // namespace kestrin
