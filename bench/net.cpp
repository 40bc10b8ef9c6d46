// The cable network at city scale: reading a generated export into its typed plan (against
// simdjson's DOM parse and nlohmann/json's parse of the same file in the same run: the ratios
// are the figures), wiring its plan (cost per pole at two sizes), and the "Lines" display list
// of many spans (spans per second).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#if KESTRIN_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "net/city.h"
#include "core/catenary.h"
#include "core/response.h"
#include "net/net_mesh.h"
#include "net/span_batch.h"
#include "net/wiring.h"
#include "tests/support/city.h"
#include "tests/support/ktwind.h"

namespace {

using namespace kestrin;

const std::string& cityFile(int poles) {
    static std::map<int, std::string> files;
    auto it = files.find(poles);
    if (it != files.end()) return it->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrin_bench_city_" + std::to_string(poles) + ".json")).string();
    fixture::CityGenOptions o;
    o.poles = poles;
    fixture::writeCityExport(path, o);
    return files[poles] = path;
}

void BM_ReadCityExport(benchmark::State& state) {
    const std::string& path = cityFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CityPlan plan;
        CityWireReport report;
        if (!readCityExport(path, plan, report)) state.SkipWithError(report.error.c_str());
        benchmark::DoNotOptimize(plan.poles.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadCityExport)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: nlohmann/json reading and parsing the same file (no typed plan).
void BM_NlohmannParse(benchmark::State& state) {
    const std::string& path = cityFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json doc = nlohmann::json::parse(text.str());
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_NlohmannParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

#if KESTRIN_BENCH_SIMDJSON
// The reference: simdjson loading and parsing the same file into its DOM (no typed plan), a
// parser per file as a one-off import would use it.
void BM_SimdjsonParse(benchmark::State& state) {
    const std::string& path = cityFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        simdjson::dom::parser parser;
        simdjson::dom::element doc;
        if (parser.load(path).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_SimdjsonParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// simdjson at its best: one parser kept across files, its buffers already grown.
void BM_SimdjsonParseReused(benchmark::State& state) {
    const std::string& path = cityFile(static_cast<int>(state.range(0)));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.load(path).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_SimdjsonParseReused)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

void BM_WireCity(benchmark::State& state) {
    CityPlan plan;
    CityWireReport report;
    readCityExport(cityFile(static_cast<int>(state.range(0))), plan, report);
    CityWireOptions o;
    o.messyAmount = 0.5f;
    NetLayerOutputs out;
    for (auto _ : state) {
        CityWireReport r;
        wireCity(plan, o, out, r);
        benchmark::DoNotOptimize(out[0].spans.data());
    }
    state.counters["ns/pole"] = benchmark::Counter(static_cast<double>(plan.poles.size()) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_WireCity)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Street spans 30 to 45 m long, climbing or falling a little, 1.6 to 4 % sag, in centimetres.
std::vector<NetSpan> streetSpans(size_t count) {
    std::vector<NetSpan> spans(count);
    for (size_t k = 0; k < spans.size(); ++k) {
        const uint32_t h = mix32(static_cast<uint32_t>(k));
        const float x = 4000.0f * static_cast<float>(k % 1000), y = 8000.0f * static_cast<float>(k / 1000);
        spans[k].a = {x, y, 800.0f + static_cast<float>(h % 40)};
        spans[k].b = {x + 3000.0f + static_cast<float>(h % 1500), y + static_cast<float>(h % 200), 790};
        spans[k].sagPercent = 1.6f + unit24(h) * 2.4f;
        spans[k].radius = 1;
        spans[k].id = static_cast<int32_t>(k);
    }
    return spans;
}

// One thread, 24 segments a span: sampleSpan one span at a time (the reference) against the
// batched solve of the same spans, in the same run.
void BM_SampleSpanScalar(benchmark::State& state) {
    const std::vector<NetSpan> spans = streetSpans(4096);
    SagSpec sag;
    Polyline p;
    for (auto _ : state)
        for (const NetSpan& s : spans) {
            sag.sagPercent = s.sagPercent;
            sampleSpan(s.a, s.b, sag, 24, p);
            benchmark::DoNotOptimize(p.data());
        }
    state.counters["us/span"] = benchmark::Counter(static_cast<double>(spans.size()) * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleSpanScalar)->Unit(benchmark::kMillisecond);

void BM_SampleSpanBatch(benchmark::State& state) {
    const std::vector<NetSpan> spans = streetSpans(4096);
    std::vector<V3> points(spans.size() * 25);
    for (auto _ : state) {
        sampleSpanBatch(spans.data(), 0, 1, spans.size(), 1.0f, 24, points.data());
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["us/span"] = benchmark::Counter(static_cast<double>(spans.size()) * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleSpanBatch)->Unit(benchmark::kMillisecond);

void BM_LineListLines(benchmark::State& state) {
    const std::vector<NetSpan> spans = streetSpans(static_cast<size_t>(state.range(0)));
    NetEvalSettings s;
    NetLineList list;
    for (auto _ : state) {
        fillLineList(spans, {}, s, kNetLines, 1, {}, list);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["spans/s"] = benchmark::Counter(static_cast<double>(spans.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LineListLines)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tornado analysis of many spans over 240 frames: once on one thread, once on every
// hardware thread, timed in the same iteration. Efficiency is one thread's time over the
// threads' time times their count (1: perfect). A vortex crosses the street grid, so spans
// near its path are loaded hard and some snap.
void BM_TornadoAnalysisEfficiency(benchmark::State& state) {
    const std::vector<NetSpan> spans = streetSpans(static_cast<size_t>(state.range(0)));
    std::vector<TornadoSpanInput> inputs(spans.size());
    for (size_t k = 0; k < spans.size(); ++k)
        inputs[k] = {spans[k].a, spans[k].b, spans[k].sagPercent, spans[k].radius, spans[k].id};
    WindField field = fixture::makeWindField(240, 0, 24.0f, 100.0f);
    for (size_t f = 0; f < field.frames.size(); ++f) {
        field.frames[f].baseX = -200.0f + 170.0f * static_cast<float>(f);  // metres, along the first streets
        field.frames[f].baseY = 400.0f;
        field.frames[f].moveX = 170.0f * 24.0f;
    }
    const WindResponse response;
    const auto threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<SpanState> states;
    // The process's processor time, every thread's: on a machine others load too, the threads'
    // own work against one thread's shows what the split costs, apart from waiting for a core.
    const auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    double one = 0.0, many = 0.0, manyCpu = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        analyseSpansParallel(inputs, response, field, states, 1);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = cpu();
        analyseSpansParallel(inputs, response, field, states, threads);
        manyCpu += cpu() - c1;
        const auto t2 = std::chrono::steady_clock::now();
        one += std::chrono::duration<double>(t1 - t0).count();
        many += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(states.data());
    }
    state.counters["threads"] = threads;
    state.counters["efficiency"] = one / (many * threads);
    state.counters["work efficiency"] = one / manyCpu;
    state.counters["1 thread s"] = one / static_cast<double>(state.iterations());
    state.counters["all threads s"] = many / static_cast<double>(state.iterations());
    state.counters["snapped"] = static_cast<double>(
        std::count_if(states.begin(), states.end(), [](const SpanState& s) { return s.snapFrame != kNeverSnaps; }));
}
BENCHMARK(BM_TornadoAnalysisEfficiency)->Arg(100000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
