// Frame step of the CPU solver on tangles of 400, 4,000 and 40,000 cables of 64 points at the
// default settings (turbulence 60, 8 iterations), with the whole pool and with the calling
// thread alone. The tangles are the default start layout (fixture::defaultTangle); for the
// larger counts the box grows with the cable count so that the density of points stays that
// of the default tangle, and the candidates per segment are printed to show it held. Each tangle is stepped for ten frames first, so that it is moving and its
// substep count has settled as in a running tangle.
//
// Counters: fps, ns per point-substep-iteration. The summary after the run gives medians,
// the speed-up of the pool over one thread and the cost ratio to the 400-cable tangle, all
// from this same run, and then both again with the pool and one thread, and the sizes, taken
// in turn; last, the speed-ups the machine gives through the pool to work that only computes
// and to work that only streams memory, for reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/geometry.h"
#include "sim/neighbours.h"
#include "sim/pool.h"
#include "sim/records.h"
#include "sim/step.h"
#include "tests/support/scenes.h"

namespace {

using namespace kestrin;

using Scene = fixture::Tangle;

// One scratch for every step of the program, as a running tangle keeps one.
StepScratch& scratch() {
    static StepScratch sc;
    return sc;
}

Scene& sceneFor(int cables) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(cables);
    if (it == scenes.end()) {
        Scene sc = fixture::defaultTangle(cables);
        for (int f = 0; f < 10; ++f) stepFrame(sc.settings, sc.set, scratch());
        it = scenes.emplace(cables, std::move(sc)).first;
    }
    return it->second;
}

std::map<std::string, std::vector<double>> secondsPerFrame;  // per run, for the summary

void runSteps(benchmark::State& state, WorkerPool& pool, const char* tag) {
    const int cables = static_cast<int>(state.range(0));
    Scene& sc = sceneFor(cables);
    CableSet set = sc.set;
    int64_t frames = 0;
    double work = 0.0;  // point-substep-iterations
    for (auto _ : state) {
        const double units = static_cast<double>(set.positions.size()) * substepCount(sc.settings, set) *
                             std::max(sc.settings.iterations, 1);
        if (!stepFrame(sc.settings, set, scratch(), pool)) {
            state.SkipWithError("the solve blew up");
            break;
        }
        work += units;
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["ns_per_psi"] =
        benchmark::Counter(work * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = pool.workerCount() + 1;
    (void)tag;
}

void BM_StepPool(benchmark::State& state) { runSteps(state, WorkerPool::instance(), "pool"); }
void BM_StepOneThread(benchmark::State& state) {
    static WorkerPool none(0);
    runSteps(state, none, "one");
}

BENCHMARK(BM_StepPool)->Arg(400)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_StepOneThread)->Arg(400)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// Collects the per-frame times of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                secondsPerFrame[r.benchmark_name()].push_back(r.GetAdjustedRealTime() / 1e3);  // ms -> s
        ConsoleReporter::ReportRuns(runs);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int threads = WorkerPool::instance().workerCount() + 1;
    std::printf("\nsummary (medians; %d threads in the pool):\n", threads);
    for (int cables : {400, 4000, 40000}) {
        Scene& sc = sceneFor(cables);
        const NeighbourLists lists = buildNeighbourLists(sc.set.positions, sc.set.cableCount, sc.set.pointsPerCable,
                                                         sc.set.restLengths[0], 2.0f * sc.settings.radius, nullptr);
        std::printf("%6d cables: %.2f contact candidates per segment\n", cables,
                    static_cast<double>(lists.list.size()) / static_cast<double>(lists.offsets.size() - 1));
    }
    double base = 0.0;
    for (int cables : {400, 4000, 40000}) {
        char poolName[96], oneName[96];
        std::snprintf(poolName, sizeof poolName, "BM_StepPool/%d/min_time:0.300/real_time", cables);
        std::snprintf(oneName, sizeof oneName, "BM_StepOneThread/%d/min_time:0.300/real_time", cables);
        const double pool = median(secondsPerFrame[poolName]);
        const double one = median(secondsPerFrame[oneName]);
        if (pool <= 0.0 && one <= 0.0) continue;
        Scene& sc = sceneFor(cables);
        const double units = static_cast<double>(sc.set.positions.size()) * substepCount(sc.settings, sc.set) *
                             sc.settings.iterations;
        const double nsPool = pool / units * 1e9, nsOne = one / units * 1e9;
        if (cables == 400) base = nsOne;
        std::printf("%6d cables: %7.1f fps, %6.2f ns/psi pool, %6.2f ns/psi one thread, speed-up %5.2f "
                    "(%.2f of %d threads), one-thread cost vs 400 cables %.2fx\n",
                    cables, pool > 0 ? 1.0 / pool : 0.0, nsPool, nsOne, one > 0 && pool > 0 ? one / pool : 0.0,
                    one > 0 && pool > 0 ? one / pool / threads : 0.0, threads, base > 0 ? nsOne / base : 0.0);
    }
    // The machine's speed drifts over the minutes between the runs above, which moves both
    // ratios. Measured again here with the pool and the one thread, and the sizes, taken in
    // turn, five rounds, each from the same start: the medians of each size's rounds give the
    // speed-ups and the one-thread cost ratios.
    constexpr int kRounds = 5;
    std::printf("\npool and one thread, sizes taken in turn (%d rounds), ns/psi:\n", kRounds);
    static WorkerPool none(0);
    std::map<int, std::vector<double>> nsPool, nsOne;
    auto measure = [](Scene& sc, WorkerPool& pool) {
        CableSet set = sc.set;
        double work = 0.0;
        const auto t0 = std::chrono::steady_clock::now();
        double seconds = 0.0;
        while (seconds < 1.0) {  // at least a second, at least one frame
            work += static_cast<double>(set.positions.size()) * substepCount(sc.settings, set) *
                    std::max(sc.settings.iterations, 1);
            stepFrame(sc.settings, set, scratch(), pool);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        return seconds / work * 1e9;
    };
    for (int round = 0; round < kRounds; ++round)
        for (int cables : {400, 4000, 40000}) {
            Scene& sc = sceneFor(cables);
            nsPool[cables].push_back(measure(sc, WorkerPool::instance()));
            nsOne[cables].push_back(measure(sc, none));
        }
    auto row = [](const std::vector<double>& v) {
        std::string out;
        char one[16];
        for (double x : v) {
            std::snprintf(one, sizeof one, " %.2f", x);
            out += one;
        }
        return out;
    };
    for (int cables : {400, 4000, 40000}) {
        const std::vector<double>& p = nsPool[cables];
        const std::vector<double>& o = nsOne[cables];
        std::vector<double> speedUps;
        for (size_t r = 0; r < p.size(); ++r) speedUps.push_back(o[r] / p[r]);
        const double speedUp = median(speedUps);
        std::printf("%6d cables: pool%s; one thread%s; speed-up %5.2f (%.2f of %d threads), one-thread cost vs "
                    "400 cables %.2fx\n",
                    cables, row(p).c_str(), row(o).c_str(), speedUp, speedUp / threads, threads,
                    median(o) / median(nsOne[400]));
    }
    // What the machine itself gives through the same pool and chunk rule: work that only
    // computes (a chain of multiply-adds per item) and work that only streams memory (an array
    // of 256 MB read and another written). The solver's speed-up reads against these two.
    std::printf("\nthe machine through the pool (%d rounds, medians):\n", kRounds);
    struct Reference {
        const char* name;
        size_t items;
        std::function<void(size_t, size_t)> body;
    };
    constexpr size_t kStream = size_t{1} << 26;  // floats in each array
    std::vector<float> from(kStream, 1.0f), to(kStream, 0.0f);
    const Reference references[] = {
        {"arithmetic", size_t{1} << 20,
         [&](size_t b, size_t e) {
             for (size_t i = b; i < e; ++i) {
                 float x = static_cast<float>(i & 1023u);
                 for (int k = 0; k < 256; ++k) x = x * 0.999f + 0.5f;
                 to[i] = x;
             }
         }},
        {"memory stream", kStream,
         [&](size_t b, size_t e) {
             for (size_t i = b; i < e; ++i) to[i] = from[i] * 0.5f + 1.0f;
         }},
    };
    for (const Reference& r : references) {
        auto seconds = [&](WorkerPool& pool) {
            int reps = 0;
            const auto t0 = std::chrono::steady_clock::now();
            double s = 0.0;
            while (s < 0.5) {
                pool.parallelFor(r.items, r.body);
                ++reps;
                s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
            return s / reps;
        };
        std::vector<double> speedUps;
        for (int round = 0; round < kRounds; ++round) {
            const double p = seconds(WorkerPool::instance());
            speedUps.push_back(seconds(none) / p);
        }
        const double speedUp = median(speedUps);
        std::printf("%14s: speed-up %5.2f (%.2f of %d threads)\n", r.name, speedUp, speedUp / threads, threads);
    }
    benchmark::Shutdown();
    return 0;
}
