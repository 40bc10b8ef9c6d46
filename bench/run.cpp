// Wall-run benchmarks. The bundle layout reports its cost per wire-sample-pass of the contact
// passes (the passes dominate) on the pool and on one thread, measured in turn in the same
// iterations; the run mesh reports bytes of mesh per second against a memset of the same
// size timed in the same iterations, so the ratios hold on a busy machine.
#include "run/bundle.h"
#include "run/run_mesh.h"
#include "sim/pool.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A pool of one thread per core this process may run on: the process-wide pool counts every
// core of the machine, which oversubscribes a run pinned to a few of them.
WorkerPool& benchPool() {
    static WorkerPool pool([] {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return workerCountFor(static_cast<unsigned>(cores));
    }());
    return pool;
}

// A level run along a wall, in centimetres; with corner, half of it along the next wall round
// the room's inside corner.
RunPath wallRun(float length, bool corner) {
    RunPath p;
    if (corner) {
        p.points = {{0, 0, 150}, {0.5f * length, 0, 150}, {0.5f * length, 0.5f * length, 150}};
        p.normals = {{0, 1, 0}, {-0.7071f, 0.7071f, 0}, {-1, 0, 0}};
    } else {
        p.points = {{0, 0, 150}, {length, 0, 150}};
        p.normals = {{0, 1, 0}, {0, 1, 0}};
    }
    return p;
}

// Args: wires, run length (cm), contact passes on the worker pool, contact passes on one thread,
// round a corner (1) or straight (0). The default messy settings otherwise. Both costs are per
// wire-sample-pass of the whole layout.
void BM_LayoutBundle(benchmark::State& state) {
    RunSettings st;
    st.wires = static_cast<int32_t>(state.range(0));
    const RunPath path = wallRun(static_cast<float>(state.range(1)), state.range(4) != 0);
    const int32_t poolPasses = static_cast<int32_t>(state.range(2));
    const int32_t onePasses = static_cast<int32_t>(state.range(3));
    static WorkerPool one(0);
    WorkerPool& pool = benchPool();
    st.relax = 0;
    RunBundle b = layoutBundle(path, st, pool);
    const double wireSamples = static_cast<double>(b.wires.size()) * static_cast<double>(b.wires[0].size());
    double tPool = 0.0, tOne = 0.0;
    for (auto _ : state) {
        st.relax = poolPasses;
        const auto a = Clock::now();
        b = layoutBundle(path, st, pool);
        benchmark::DoNotOptimize(b.wires.data());
        const auto m = Clock::now();
        st.relax = onePasses;
        b = layoutBundle(path, st, one);
        benchmark::DoNotOptimize(b.wires.data());
        const auto e = Clock::now();
        tPool += seconds(a, m);
        tOne += seconds(m, e);
        state.SetIterationTime(seconds(a, m));
    }
    const double n = static_cast<double>(state.iterations());
    const double poolCost = tPool / n / (wireSamples * poolPasses) * 1e9;
    const double oneCost = tOne / n / (wireSamples * onePasses) * 1e9;
    state.counters["samples"] = static_cast<double>(b.wires[0].size());
    state.counters["ns_per_wsp_pool"] = poolCost;
    state.counters["ns_per_wsp_one"] = oneCost;
    state.counters["speed_up"] = oneCost / poolCost;
    state.counters["threads"] = pool.workerCount() + 1;
}
BENCHMARK(BM_LayoutBundle)
    ->ArgNames({"wires", "cm", "passes", "one_thread_passes", "corner"})
    ->Args({64, 500, 40, 40, 0})
    ->Args({64, 2000, 40, 40, 0})
    ->Args({512, 500, 40, 40, 0})
    ->Args({512, 2000, 40, 40, 0})
    // Round a corner the outer wires take one long step; the solver's lists would reach as
    // far as the longest segment of any wire round every segment.
    ->Args({64, 500, 40, 40, 1})
    ->Args({512, 2000, 40, 40, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

size_t meshBytes(const CableMesh& m) {
    return m.verts.size() * sizeof(V3) + m.faces.size() * sizeof(Tri) + m.faceMatIDs.size() * sizeof(int32_t) +
           m.faceSmoothing.size() * sizeof(uint32_t) + m.uvVerts.size() * sizeof(V3) + m.uvFaces.size() * sizeof(Tri);
}

// Args: wires, run length (cm); saddle clips. The bundle is laid out without contact passes:
// the mesh's size and cost do not depend on where the passes move the points.
void BM_BuildRunMesh(benchmark::State& state) {
    RunSettings st;
    st.wires = static_cast<int32_t>(state.range(0));
    st.relax = 0;
    const RunBundle b = layoutBundle(wallRun(static_cast<float>(state.range(1)), false), st);
    CableMesh mesh;
    buildRunMesh(b, st, mesh);
    const size_t bytes = meshBytes(mesh);
    std::vector<unsigned char> buf(bytes, 1);
    double tMesh = 0.0, tSet = 0.0;
    int fill = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        buildRunMesh(b, st, mesh);
        benchmark::DoNotOptimize(mesh.verts.data());
        benchmark::ClobberMemory();
        const auto m = Clock::now();
        std::memset(buf.data(), ++fill & 0xFF, buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
        const auto e = Clock::now();
        tMesh += seconds(a, m);
        tSet += seconds(m, e);
        state.SetIterationTime(seconds(a, m));
    }
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["mesh_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["mesh_GBps"] = total / tMesh / 1e9;
    state.counters["memset_GBps"] = total / tSet / 1e9;
    state.counters["vs_memset"] = tSet / tMesh;
}
BENCHMARK(BM_BuildRunMesh)
    ->ArgNames({"wires", "cm"})
    ->Args({512, 2000})
    ->UseManualTime()
    ->MinTime(0.2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrin

BENCHMARK_MAIN();
