#pragma once
// The host-side handles of the CUDA kernels of sim/gpu/kernels.cu, for cudaLaunchKernel.

#include "sim/gpu/runtime.h"

namespace kestrin {

const void* cudaKernelEntry(GpuKernel kernel);

}  // namespace kestrin
