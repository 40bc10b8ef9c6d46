// How fast the cable build makes mesh data, against how fast one thread can merely write the
// same number of bytes (memset of a buffer of the mesh's size), both measured in this run.
// The ratio holds steadier than raw rates on a shared, noisy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/mesh_rate.h"
#include "cable/build.h"
#include "core/fittings.h"
#include "core/sweep.h"

namespace kestrin {
namespace {

using bench::meshBytes;
using bench::memsetRate;

// A long street-light run: 40 spans of steel wire rope up and down a slope, with eye fittings
// on wall plates at both ends and a bulb every 50 units.
void BM_BuildSteelRopeWithLights(benchmark::State& state) {
    Polyline anchors;
    for (int i = 0; i <= 40; ++i)
        anchors.push_back({100.0f * static_cast<float>(i), 15.0f * std::sin(0.7f * static_cast<float>(i)),
                           300.0f + 20.0f * std::cos(0.3f * static_cast<float>(i))});
    CableSettings s;
    s.profile = SteelWireRope;
    s.radius = 1.0f;
    s.sides = 12;
    s.layLength = 20.0f;
    s.sagPercent = 6.0f;
    s.endFitting = EyeThimbleFerrule;
    s.wallPlate = true;
    s.lightsOn = true;

    CableMesh out;
    buildCable(anchors, s, nullptr, out);
    const size_t bytes = meshBytes(out);
    const double before = memsetRate(bytes);

    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        buildCable(anchors, s, nullptr, out);
        benchmark::DoNotOptimize(out.verts.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The better of two reference windows, so that a burst of noise does not flatter the ratio.
    const double reference = std::max(before, memsetRate(bytes));
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["mesh_bytes"] = static_cast<double>(bytes);
    state.counters["mesh_bytes_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["ratio_to_memset"] = seconds > 0.0 ? total / seconds / reference : 0.0;
}
BENCHMARK(BM_BuildSteelRopeWithLights)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace kestrin

BENCHMARK_MAIN();
