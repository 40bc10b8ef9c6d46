#pragma once
// The reference of the mesh benchmarks: how fast one thread merely writes a mesh's bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "core/geometry.h"

namespace kestrin::bench {

// Bytes of a mesh's lists: vertices, faces, material IDs, smoothing groups and mapping.
inline size_t meshBytes(const CableMesh& m) {
    return m.verts.size() * sizeof(V3) + m.faces.size() * sizeof(Tri) + m.faceMatIDs.size() * sizeof(int32_t) +
           m.faceSmoothing.size() * sizeof(uint32_t) + m.uvVerts.size() * sizeof(V3) + m.uvFaces.size() * sizeof(Tri);
}

// Bytes per second of a single-thread memset of `bytes`: the best window of at least 50 ms seen
// so far in this process for that size, this call's windows included (eight on the first call
// for a size, two after), each in a buffer of its own. Every benchmark of a program that makes
// meshes of one size is held to the same figure, the best the machine showed in the run, and
// not to whatever noise its own windows caught: a neighbour's burst on the shared cache, or a
// buffer whose pages crowd a few cache sets, halves a window.
inline double memsetRate(size_t bytes) {
    static std::map<size_t, double> best;  // benchmarks run one at a time, on one thread
    const bool first = !best.contains(bytes);
    double& rate = best[bytes];
    using Clock = std::chrono::steady_clock;
    for (int window = 0; window < (first ? 8 : 2); ++window) {
        std::vector<unsigned char> buf(bytes);
        const auto t0 = Clock::now();
        size_t reps = 0;
        double seconds = 0.0;
        do {
            std::memset(buf.data(), static_cast<int>(reps & 0xFF), buf.size());
            benchmark::ClobberMemory();
            ++reps;
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (seconds < 0.05);
        benchmark::DoNotOptimize(buf.data());
        rate = std::max(rate, static_cast<double>(reps) * static_cast<double>(bytes) / seconds);
    }
    return rate;
}

}  // namespace kestrin::bench
