// The cable network at city scale: reading a generated export (against nlohmann/json parsing
// the same file in the same run), wiring its plan (cost per pole at two sizes), and the
// "Lines" display list of many spans (spans per second).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/city.h"
#include "net/net_mesh.h"
#include "net/wiring.h"
#include "tests/support/city.h"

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

void BM_LineListLines(benchmark::State& state) {
    std::vector<NetSpan> spans(static_cast<size_t>(state.range(0)));
    for (size_t k = 0; k < spans.size(); ++k) {
        const float x = 40.0f * static_cast<float>(k % 1000), y = 80.0f * static_cast<float>(k / 1000);
        spans[k].a = {x, y, 800};
        spans[k].b = {x + 38, y + 1, 790};
        spans[k].sagPercent = 2.5f;
        spans[k].radius = 1;
        spans[k].id = static_cast<int32_t>(k);
    }
    NetEvalSettings s;
    NetLineList list;
    for (auto _ : state) {
        fillLineList(spans, {}, s, kNetLines, 1, list);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["spans/s"] = benchmark::Counter(static_cast<double>(spans.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LineListLines)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
