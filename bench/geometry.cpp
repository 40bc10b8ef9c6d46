// Geometry core benchmarks. The sweep is measured against a single-thread memset of as many
// bytes as it writes, timed in the same iterations, so the ratio holds on a busy machine.
#include "core/catenary.h"
#include "core/sweep.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;

// A long steel wire rope hung over spans of 100 units, 64 segments each (short enough that
// the rope sweep does not densify, so the point count is exactly spans * 64 + 1).
Polyline ropePath(int spans) {
    Polyline path;
    Polyline span;
    const SagSpec sag{0, 4.0f, 1.02f};
    for (int i = 0; i < spans; ++i) {
        const V3 a{100.0f * static_cast<float>(i), 0.0f, 30.0f + 5.0f * static_cast<float>(i % 3)};
        const V3 b{100.0f * static_cast<float>(i + 1), 10.0f, 30.0f + 5.0f * static_cast<float>((i + 1) % 3)};
        sampleSpan(a, b, sag, 64, span);
        path.insert(path.end(), span.begin() + (i > 0 ? 1 : 0), span.end());
    }
    return path;
}

size_t meshBytes(const CableMesh& m) {
    return m.verts.size() * sizeof(V3) + m.faces.size() * sizeof(Tri) +
           m.faceMatIDs.size() * sizeof(int32_t) + m.faceSmoothing.size() * sizeof(uint32_t) +
           m.uvVerts.size() * sizeof(V3) + m.uvFaces.size() * sizeof(Tri);
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Rope {
    Polyline path;
    CableSettings style;
    int32_t sides;
};

Rope makeRope(int spans, int sides) {
    Rope r{ropePath(spans), CableSettings{}, sides};
    r.style.profile = SteelWireRope;
    return r;
}

// One evaluation as a caller keeping its mesh alive does it: clear, then sweep.
void sweep(const Rope& r, CableMesh& m) {
    m.clear();
    sweepTube(r.path, 1.0f, r.sides, r.style, SteelWireRope, 0, true, m);
    benchmark::DoNotOptimize(m.verts.data());
    benchmark::ClobberMemory();
}

double timedMemset(std::vector<unsigned char>& buf, int fill) {
    const auto t0 = Clock::now();
    std::memset(buf.data(), fill, buf.size());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
    return seconds(t0, Clock::now());
}

// Args: spans (64 path points each), sides.
void BM_SweepSteelRope(benchmark::State& state) {
    const Rope rope = makeRope(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    CableMesh mesh;
    sweep(rope, mesh);  // warm the lists to their working size
    const size_t bytes = meshBytes(mesh);
    std::vector<unsigned char> buf(bytes, 1);
    double sweepTime = 0.0;
    double memsetTime = 0.0;
    int fill = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        sweep(rope, mesh);
        const double dt = seconds(t0, Clock::now());
        state.SetIterationTime(dt);
        sweepTime += dt;
        memsetTime += timedMemset(buf, ++fill & 0xFF);
    }
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["points"] = static_cast<double>(rope.path.size());
    state.counters["mesh_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["sweep_GBps"] = total / sweepTime / 1e9;
    state.counters["memset_GBps"] = total / memsetTime / 1e9;
    state.counters["vs_memset"] = memsetTime / sweepTime;
}
BENCHMARK(BM_SweepSteelRope)
    ->ArgNames({"spans", "sides"})
    ->Args({64, 36})
    ->Args({128, 36})
    ->Args({64, 72})
    ->UseManualTime()
    ->MinTime(0.1)
    ->Unit(benchmark::kMicrosecond);

// Sweep time grows linearly: the doubled path and the doubled ring against the base rope,
// interleaved in the same iterations. Both ratios should be about 2.
void BM_SweepScaling(benchmark::State& state) {
    const Rope base = makeRope(64, 36);
    const Rope morePoints = makeRope(128, 36);
    const Rope moreSides = makeRope(64, 72);
    CableMesh m0, m1, m2;
    sweep(base, m0);
    sweep(morePoints, m1);
    sweep(moreSides, m2);
    double t[3] = {0.0, 0.0, 0.0};
    for (auto _ : state) {
        const auto a = Clock::now();
        sweep(base, m0);
        const auto b = Clock::now();
        sweep(morePoints, m1);
        const auto c = Clock::now();
        sweep(moreSides, m2);
        const auto d = Clock::now();
        t[0] += seconds(a, b);
        t[1] += seconds(b, c);
        t[2] += seconds(c, d);
        state.SetIterationTime(seconds(a, d));
    }
    state.counters["points_x2"] = t[1] / t[0];
    state.counters["sides_x2"] = t[2] / t[0];
}
BENCHMARK(BM_SweepScaling)->UseManualTime()->MinTime(0.3)->Unit(benchmark::kMillisecond);

// A bundle of short tubes swept one after another into one fresh mesh, as a wall run's wires
// are, against the same tubes swept into a mesh reserved for all of them up front, in the same
// iterations. The ratio (growing / reserved) stays near 1 whatever the tube count: the mesh
// grows geometrically, it is not copied once per tube.
void BM_SweepBundleIntoOneMesh(benchmark::State& state) {
    const int tubes = static_cast<int>(state.range(0));
    const Rope wire{ropePath(2), CableSettings{}, 8};
    CableMesh one;
    sweepTube(wire.path, 1.0f, wire.sides, wire.style, Round, 0, true, one);
    const size_t perTube[3] = {one.verts.size(), one.faces.size(), one.uvVerts.size()};
    double grown = 0.0, reserved = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        {
            CableMesh m;
            for (int i = 0; i < tubes; ++i) sweepTube(wire.path, 1.0f, wire.sides, wire.style, Round, 0, true, m);
            benchmark::DoNotOptimize(m.verts.data());
        }
        const auto b = Clock::now();
        {
            CableMesh m;
            const size_t n = static_cast<size_t>(tubes);
            m.verts.reserve(n * perTube[0]);
            m.uvVerts.reserve(n * perTube[2]);
            for (auto* list : {&m.faces, &m.uvFaces}) list->reserve(n * perTube[1]);
            m.faceMatIDs.reserve(n * perTube[1]);
            m.faceSmoothing.reserve(n * perTube[1]);
            for (int i = 0; i < tubes; ++i) sweepTube(wire.path, 1.0f, wire.sides, wire.style, Round, 0, true, m);
            benchmark::DoNotOptimize(m.verts.data());
        }
        const auto c = Clock::now();
        grown += seconds(a, b);
        reserved += seconds(b, c);
        state.SetIterationTime(seconds(a, b));
    }
    state.counters["vs_reserved"] = grown / reserved;
}
BENCHMARK(BM_SweepBundleIntoOneMesh)->ArgName("tubes")->Arg(64)->Arg(512)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);

// Spans sampled per second (sagging level and sloped spans, 24 segments), against the
// straight-span path of the same call (no solve) as the reference in the same iterations.
void BM_SampleSpan(benchmark::State& state) {
    const SagSpec sag{0, 5.0f, 1.02f};
    const SagSpec straight{0, 0.0f, 1.02f};
    Polyline out;
    constexpr int kBatch = 64;
    double curved = 0.0;
    double flat = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const V3 end{100.0f + static_cast<float>(i), 5.0f, static_cast<float>(i % 8) * 10.0f};
            benchmark::DoNotOptimize(sampleSpan({0, 0, 0}, end, sag, 24, out));
        }
        const auto b = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const V3 end{100.0f + static_cast<float>(i), 5.0f, static_cast<float>(i % 8) * 10.0f};
            benchmark::DoNotOptimize(sampleSpan({0, 0, 0}, end, straight, 24, out));
        }
        const auto c = Clock::now();
        curved += seconds(a, b);
        flat += seconds(b, c);
        state.SetIterationTime(seconds(a, b));
    }
    const double spans = static_cast<double>(state.iterations()) * kBatch;
    state.counters["spans_per_s"] = spans / curved;
    state.counters["straight_spans_per_s"] = spans / flat;
    state.counters["vs_straight"] = flat / curved;
}
BENCHMARK(BM_SampleSpan)->UseManualTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrin

BENCHMARK_MAIN();
