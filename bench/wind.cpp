// Span analysis in tornado wind: 100,000 spans against a 240-frame wind file, on 1, 2, 4, 8 and
// all hardware threads. Reported as ratios measured in the same run, so that they hold on a
// busy machine:
//   efficiency     = time on 1 thread / (threads x time on n threads)
//   cost_vs_sample = time per analysed span-frame / time of one bare vortex sample
// plus span_frames/s, the span-frames actually analysed (a snapped span stops early).

#include "core/response.h"
#include "core/wind.h"
#include "tests/support/ktwind.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace kestrin;

constexpr int kSpans = 100000;
constexpr int kFrames = 240;

// A tornado crossing the town from west to east over the 240 frames, with sub-vortices.
WindField makeTornado() {
    WindField f = fixture::makeWindField(kFrames, 1, 24.0f, 1.0f);
    for (int i = 0; i < kFrames; ++i) {
        WindFrame& w = f.frames[static_cast<size_t>(i)];
        w.baseX = -1500.0f + 3000.0f * static_cast<float>(i) / (kFrames - 1);
        w.baseY = 100.0f;
        w.moveX = 15.0f;
        w.wobbleAmp = 20.0f;
        w.subCount = 4;
    }
    return f;
}

// Spans on a 1 km square, 20 to 50 m long, of wire radii 2 to 12 mm, in all directions.
std::vector<TornadoSpanInput> makeSpans() {
    std::vector<TornadoSpanInput> spans;
    spans.reserve(kSpans);
    for (int i = 0; i < kSpans; ++i) {
        const auto h = static_cast<uint32_t>(i);
        const float x = unit24(h * 3u + 1u) * 1000.0f - 500.0f;
        const float y = unit24(h * 3u + 2u) * 1000.0f - 500.0f;
        const float ang = unit24(h * 3u + 3u) * 6.2831853f;
        const float len = 20.0f + 30.0f * unit24(h ^ 0x5bd1e995u);
        const V3 a{x, y, 8.0f};
        const V3 b{x + std::cos(ang) * len, y + std::sin(ang) * len, 6.0f + 4.0f * unit24(h + 77u)};
        spans.push_back({a, b, 3.0f + 4.0f * unit24(h + 991u), 0.002f + 0.01f * unit24(h + 5u), i});
    }
    return spans;
}

struct Scene {
    WindField field = makeTornado();
    std::vector<TornadoSpanInput> spans = makeSpans();
};

const Scene& scene() {
    static const Scene s;
    return s;
}

double gSampleSeconds = 0.0;  // one vortex sample, from BM_VortexSample
double gOneThread = 0.0;      // one analysis on one thread, from the first BM_AnalyseSpans

int64_t analysedSpanFrames(const std::vector<SpanState>& states, const WindField& f) {
    int64_t n = 0;
    for (const SpanState& s : states) {
        n += s.snapFrame == kNeverSnaps ? f.frameCount : int64_t{s.snapFrame} - f.firstFrame + 1;
    }
    return n;
}

void BM_VortexSample(benchmark::State& state) {
    const Scene& s = scene();
    const WindFrame& w = s.field.frames[120];
    size_t i = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1024; ++k, ++i) {
            const TornadoSpanInput& in = s.spans[i % s.spans.size()];
            benchmark::DoNotOptimize(vortexWind(w, (in.a + in.b) * 0.5f));
        }
        samples += 1024;
    }
    state.SetItemsProcessed(samples);
}

void BM_AnalyseSpans(benchmark::State& state) {
    const Scene& s = scene();
    const int threads = static_cast<int>(state.range(0));
    std::vector<SpanState> states;
    double seconds = 0.0;
    int64_t spanFrames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        analyseSpansParallel(s.spans, WindResponse{}, s.field, states, threads);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        spanFrames += analysedSpanFrames(states, s.field);
        benchmark::DoNotOptimize(states.data());
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    if (threads == 1) gOneThread = perRun;
    state.counters["threads"] = threads;
    state.counters["span_frames/s"] = static_cast<double>(spanFrames) / seconds;
    if (gOneThread > 0.0) state.counters["efficiency"] = gOneThread / (threads * perRun);
    if (gSampleSeconds > 0.0) {
        state.counters["cost_vs_sample"] =
            seconds * threads / static_cast<double>(spanFrames) / gSampleSeconds;
    }
    int snapped = 0;
    for (const SpanState& st : states) snapped += st.snapFrame != kNeverSnaps;
    state.counters["snapped"] = snapped;
}

// Times one bare sample directly, so the analysis can be put in proportion to it.
void measureSample() {
    const Scene& s = scene();
    const WindFrame& w = s.field.frames[120];
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < s.spans.size(); ++i) {
            benchmark::DoNotOptimize(vortexWind(w, (s.spans[i].a + s.spans[i].b) * 0.5f));
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    gSampleSeconds = best / static_cast<double>(s.spans.size());
}

void threadCounts(benchmark::internal::Benchmark* b) {
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int t : {1, 2, 4, 8}) {
        if (t < hw) b->Arg(t);
    }
    b->Arg(std::min(hw, 32));
}

BENCHMARK(BM_VortexSample);
BENCHMARK(BM_AnalyseSpans)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    measureSample();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
