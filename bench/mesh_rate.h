#pragma once
// The reference of the mesh benchmarks: how fast one thread merely writes a mesh's bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/geometry.h"

namespace kestrin::bench {

// Bytes of a mesh's lists: vertices, faces, material IDs, smoothing groups and mapping.
inline size_t meshBytes(const CableMesh& m) {
    return m.verts.size() * sizeof(V3) + m.faces.size() * sizeof(Tri) + m.faceMatIDs.size() * sizeof(int32_t) +
           m.faceSmoothing.size() * sizeof(uint32_t) + m.uvVerts.size() * sizeof(V3) + m.uvFaces.size() * sizeof(Tri);
}

// Bytes per second of a single-thread memset of `bytes`, over a window of at least 100 ms.
inline double memsetRate(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    size_t reps = 0;
    double seconds = 0.0;
    do {
        std::memset(buf.data(), static_cast<int>(reps & 0xFF), buf.size());
        benchmark::ClobberMemory();
        ++reps;
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (seconds < 0.1);
    benchmark::DoNotOptimize(buf.data());
    return static_cast<double>(reps) * static_cast<double>(bytes) / seconds;
}

}  // namespace kestrin::bench
