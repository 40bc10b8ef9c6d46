// The CUDA runtime API behind the seam. What the backend relies on: a failed device-count
// query or a count of 0 means no device; cudaMalloc's non-zero result means out of memory;
// copies are synchronous and their results are left to cudaGetLastError; a launch goes
// through cudaLaunchKernel on the default stream with no dynamic shared memory, and a
// rejected configuration skips it. Device 0, the runtime's default, is used throughout.

#include "sim/gpu/runtime_cuda.h"

#ifdef KESTRIN_HAVE_CUDA
#include <cuda_runtime_api.h>

#include "sim/gpu/kernels_cuda.h"
#endif

namespace kestrin {

namespace {

#ifdef KESTRIN_HAVE_CUDA

class CudaRuntime final : public GpuRuntime {
public:
    bool deviceCount(int& count) override {
        count = 0;
        return cudaGetDeviceCount(&count) == cudaSuccess;
    }
    std::string deviceName() override {
        cudaDeviceProp prop{};
        if (cudaGetDeviceProperties(&prop, 0) != cudaSuccess) return "none";
        return std::string(prop.name);
    }
    void* allocate(size_t bytes) override {
        void* p = nullptr;
        return cudaMalloc(&p, bytes > 0 ? bytes : 1) == cudaSuccess ? p : nullptr;
    }
    void release(void* device) override {
        if (device != nullptr) (void)cudaFree(device);
    }
    void copyToDevice(void* device, const void* host, size_t bytes) override {
        (void)cudaMemcpy(device, host, bytes, cudaMemcpyHostToDevice);
    }
    void copyToHost(void* host, const void* device, size_t bytes) override {
        (void)cudaMemcpy(host, device, bytes, cudaMemcpyDeviceToHost);
    }
    void launch(GpuKernel kernel, LaunchShape shape, const KernelArgs& a) override {
        // cudaLaunchKernel takes the address of each argument, in the kernel's order.
        KernelArgs v = a;
        void* predictArgs[] = {&v.kp, &v.n, &v.t, &v.positions, &v.velocities, &v.predicted,
                               &v.pinned, &v.pinStart, &v.pinEnd, &v.extAccel};
        void* correctArgs[] = {&v.kp, &v.n, &v.predicted, &v.restLengths, &v.offsets, &v.list,
                               &v.corrections, &v.weights, &v.segAlive};
        void* applyArgs[] = {&v.kp, &v.n, &v.predicted, &v.corrections, &v.weights, &v.pinned};
        void* finishArgs[] = {&v.kp, &v.n, &v.t, &v.positions, &v.velocities, &v.predicted};
        void** args = predictArgs;
        switch (kernel) {
        case GpuKernel::Predict: args = predictArgs; break;
        case GpuKernel::Correct: args = correctArgs; break;
        case GpuKernel::Apply: args = applyArgs; break;
        case GpuKernel::Finish: args = finishArgs; break;
        }
        (void)cudaLaunchKernel(cudaKernelEntry(kernel), dim3(shape.blocks), dim3(shape.threadsPerBlock), args, 0,
                               nullptr);
    }
    int lastError() override { return static_cast<int>(cudaGetLastError()); }
    std::string errorText(int code) override { return cudaGetErrorString(static_cast<cudaError_t>(code)); }
};

#else

// A build without nvcc: the query fails, as it does without a driver.
class CudaRuntime final : public GpuRuntime {
public:
    bool deviceCount(int& count) override {
        count = 0;
        return false;
    }
    std::string deviceName() override { return "none"; }
    void* allocate(size_t) override { return nullptr; }
    void release(void*) override {}
    void copyToDevice(void*, const void*, size_t) override {}
    void copyToHost(void*, const void*, size_t) override {}
    void launch(GpuKernel, LaunchShape, const KernelArgs&) override {}
    int lastError() override { return 0; }
    std::string errorText(int) override { return "no CUDA device"; }
};

#endif

}  // namespace

GpuRuntime& cudaRuntime() {
    // Never destroyed: the CUDA runtime tears itself down at exit on its own.
    static CudaRuntime* runtime = new CudaRuntime();
    return *runtime;
}

bool cudaBuiltIn() {
#ifdef KESTRIN_HAVE_CUDA
    return true;
#else
    return false;
#endif
}

}  // namespace kestrin
