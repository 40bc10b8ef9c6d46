// The tangle as an artist meets it, on the default tangle (400 cables of 64 points, through the
// tangle object in the stand-in host):
//
// - scrub: 100 frames scrubbed live as a viewport shows them (the line list and the box at
//   each frame, which run the live solve) against 100 bare solver frames (pins and stepFrame)
//   of the same tangle. The two run frame by frame in turn, each from its own copy of the same
//   start, so both see the same substep counts and the same noise of the machine; the ratio of
//   their sums is what the cache, its keys and the display add.
// - first frames: the first 120 frames from the start layout, where the tangle moves fastest:
//   the frame-time distribution (median, 90th percentile, worst), the substeps per frame and
//   the share of a sample of frames that goes to the neighbour search.
// - tubes: the tube mesh of one frame of the tangle (the sweep alone, on the pool and on one
//   thread, and the render mesh the host asks for, with what its new host mesh costs by itself
//   each time: new_host_mesh_ms) in bytes of mesh per second against a
//   single-thread memset of the same size: the best memset window of the run, the same figure
//   for all three (memset_bytes_per_s).
//
// Frames are stepped on the CPU ("useGPU" off) with the process-wide worker pool.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/mesh_rate.h"
#include "platform/interface.h"
#include "sim/neighbours.h"
#include "sim/pool.h"
#include "sim/step.h"
#include "tangle/display.h"
#include "tangle/layout.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"

namespace kestrin {
namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// A default tangle in a fresh scene, stepped on the CPU.
CableTangleObject* defaultTangle() {
    ResetPlatform();
    GetCOREInterface()->RegisterClassDesc(GetTangleDesc());
    auto* t = static_cast<CableTangleObject*>(GetTangleDesc()->Create(false));
    t->GetParamBlockByID(0)->SetValue(kTangleUseGPU, 0, false);
    GetCOREInterface()->CreateObjectNode(t, "Tangle");
    return t;
}

TimeValue frameTime(int f) { return f * GetTicksPerFrame(); }

void BM_ScrubAgainstBareSteps(benchmark::State& state) {
    constexpr int kFrames = 100;
    double scrub = 0.0, bare = 0.0;
    for (auto _ : state) {
        CableTangleObject* t = defaultTangle();
        const SimSettings s = t->Inputs().sim;
        CableSet set;
        layoutCables(s, set);
        StepScratch scratch;
        uint64_t key = 0;
        for (int f = 1; f <= kFrames; ++f) {
            auto t0 = Clock::now();
            updatePins(s, set);
            stepFrame(s, set, scratch);
            bare += since(t0);
            t0 = Clock::now();
            Box3 box;
            t->GetLocalBoundBox(frameTime(f), nullptr, nullptr, box);
            benchmark::DoNotOptimize(t->LineList(frameTime(f), key).data());
            scrub += since(t0);
        }
        if (t->Cache().steps != kFrames || t->Cache().frames.back() != set.positions)
            state.SkipWithError("the scrub did not solve the frames the bare steps did");
        t->DeleteThis();
    }
    state.counters["scrub_s"] = scrub / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare / static_cast<double>(state.iterations());
    state.counters["scrub_over_bare"] = bare > 0.0 ? scrub / bare : 0.0;
}
BENCHMARK(BM_ScrubAgainstBareSteps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_First120Frames(benchmark::State& state) {
    constexpr int kFrames = 120;
    std::vector<double> ms, substeps, perSubstep;
    double searchShare = 0.0;
    int sampled = 0;
    for (auto _ : state) {
        CableTangleObject* t = defaultTangle();
        const SimSettings s = t->Inputs().sim;
        CableSet set;
        layoutCables(s, set);
        StepScratch scratch;
        NeighbourLists lists;
        NeighbourScratch searchScratch;
        const float maxRest = *std::max_element(set.restLengths.begin(), set.restLengths.end());
        for (int f = 1; f <= kFrames; ++f) {
            const int n = substepCount(s, set);
            updatePins(s, set);
            const auto t0 = Clock::now();
            stepFrame(s, set, scratch);
            const double seconds = since(t0);
            ms.push_back(seconds * 1e3);
            substeps.push_back(n);
            perSubstep.push_back(seconds * 1e3 / n);
            // Every tenth frame: the neighbour search of its substeps, on the frame's positions.
            if (f % 10 == 0) {
                const auto s0 = Clock::now();
                for (int k = 0; k < n; ++k)
                    buildNeighbourListsInto(set.positions.data(), set.cableCount, set.pointsPerCable, maxRest,
                                            2.0f * s.radius, nullptr, WorkerPool::instance(), lists, searchScratch);
                searchShare += since(s0) / seconds;
                ++sampled;
            }
        }
        t->DeleteThis();
    }
    double total = 0.0;
    for (double m : ms) total += m;
    state.counters["fps"] = total > 0.0 ? 1e3 * static_cast<double>(ms.size()) / total : 0.0;
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["worst_ms"] = percentile(ms, 1.0);
    state.counters["substeps_min"] = percentile(substeps, 0.0);
    state.counters["substeps_median"] = percentile(substeps, 0.5);
    state.counters["substeps_max"] = percentile(substeps, 1.0);
    state.counters["ms_per_substep"] = percentile(perSubstep, 0.5);
    state.counters["search_share"] = sampled > 0 ? searchShare / sampled : 0.0;
    state.counters["threads"] = WorkerPool::instance().workerCount() + 1;
}
BENCHMARK(BM_First120Frames)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One frame of the default tangle 30 frames in, shown as full tubes.
CableTangleObject* tangleAtFrame30() {
    CableTangleObject* t = defaultTangle();
    t->GetParamBlockByID(0)->SetValue(kTangleVpMode, 0, int(kTangleMesh));
    t->FrameAt(frameTime(30));
    return t;
}

void reportRate(benchmark::State& state, size_t bytes, double seconds, double before) {
    const double reference = std::max(before, bench::memsetRate(bytes));  // the run's best window
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["mesh_bytes"] = static_cast<double>(bytes);
    state.counters["mesh_bytes_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["memset_bytes_per_s"] = reference;
    state.counters["ratio_to_memset"] = seconds > 0.0 ? total / seconds / reference : 0.0;
}

// The sweep alone, on the worker pool (argument 1) or on the calling thread (0).
void BM_TubeSweep(benchmark::State& state) {
    static WorkerPool none(0);
    WorkerPool& pool = state.range(0) ? WorkerPool::instance() : none;
    CableTangleObject* t = tangleAtFrame30();
    CableMesh out;
    t->TubeMesh(frameTime(30), out);
    const std::vector<Polyline> lines = t->DisplayPolylines(frameTime(30), 1);
    TangleTubeStyle style;  // the defaults: the object's
    const size_t bytes = bench::meshBytes(out);
    const double before = bench::memsetRate(bytes);
    const auto t0 = Clock::now();
    for (auto _ : state) {
        tangleTubeMesh(lines, style, out, pool);
        benchmark::DoNotOptimize(out.verts.data());
        benchmark::ClobberMemory();
    }
    reportRate(state, bytes, since(t0), before);
    t->DeleteThis();
}
BENCHMARK(BM_TubeSweep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

// The render mesh as the host asks for it: the shown frame's polylines, the sweep and the copy
// into the host's mesh.
void BM_TubeRenderMesh(benchmark::State& state) {
    CableTangleObject* t = tangleAtFrame30();
    CableMesh out;
    t->TubeMesh(frameTime(30), out);
    const size_t bytes = bench::meshBytes(out);
    const double before = bench::memsetRate(bytes);
    const auto t0 = Clock::now();
    for (auto _ : state) {
        bool needDelete = false;
        Mesh* m = t->GetRenderMesh(frameTime(30), nullptr, needDelete);
        benchmark::DoNotOptimize(m);
        if (needDelete) delete m;
    }
    reportRate(state, bytes, since(t0), before);
    // What the new host mesh of every call costs by itself: made, sized for these tubes and
    // deleted, with nothing written. No sweep can save this part.
    int made = 0;
    const auto t1 = Clock::now();
    do {
        auto* m = new Mesh();
        m->setNumVerts(int(out.verts.size()));
        m->setNumFaces(int(out.faces.size()));
        m->setMapSupport(1);
        m->setNumMapVerts(1, int(out.uvVerts.size()));
        m->setNumMapFaces(1, int(out.faces.size()));
        benchmark::DoNotOptimize(m->faces.data());
        delete m;
        ++made;
    } while (since(t1) < 0.3);
    state.counters["new_host_mesh_ms"] = 1e3 * since(t1) / made;
    t->DeleteThis();
}
BENCHMARK(BM_TubeRenderMesh)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

}  // namespace
}  // namespace kestrin

BENCHMARK_MAIN();
