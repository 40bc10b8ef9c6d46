#pragma once
// The CUDA runtime behind the seam of sim/gpu/runtime.h. Built when CMake finds nvcc; a build
// without it has a runtime here that reports no device.

#include "sim/gpu/runtime.h"

namespace kestrin {

// The process-wide CUDA runtime: device 0, the default stream, synchronous copies.
GpuRuntime& cudaRuntime();

// Whether this build has the CUDA kernels (compiled by nvcc) in it.
bool cudaBuiltIn();

}  // namespace kestrin
