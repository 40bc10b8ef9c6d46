// Frame step of the CPU solver on tangles of 400, 4,000 and 40,000 cables of 64 points at the
// default settings (turbulence 60, 8 iterations), with the whole pool and with the calling
// thread alone. The tangles are the default start layout (fixture::defaultTangle); for the
// larger counts the box grows with the cable count so that the density of points stays that
// of the default tangle, and the candidates per segment are printed to show it held. Each
// tangle is stepped for ten frames first, so that it is moving and its substep count has
// settled as in a running tangle; every timed window then starts after two more frames, and
// lasts a second or more.
//
// Counters: fps, ns per point-substep-iteration. The summary after the run gives medians,
// the speed-up of the pool over one thread and the cost ratio to the 400-cable tangle, all
// from this same run, and then:
//   first   the first two frames of a new pool and scratch (their start-up included) apart
//           from the steady frames after them;
//   rounds  the pool and one thread, and the sizes, taken in turn;
//   machine the speed-ups the machine gives through the pool to work that only computes and
//           to work that only streams memory, for reference;
//   gpu     the host side of a GPU frame (the per-substep download of predicted positions,
//           the neighbour lists, their upload) on the emulated runtime, against a whole CPU
//           frame of the default tangle, and the bytes the kernels move per point and substep;
//   busy    the pool of a machine of P cores (default 8, --busy-cores=P) while other work keeps
//           k of them busy, sharing them with the other work and crowded onto the free cores,
//           against a pool on the free cores alone and against one thread under the same
//           load, for the default tangle and one of 100 cables (k = 0, 1, 2, P / 2 and P - 1,
//           or those of --busy-k=a,b,...), in rounds (3, or --busy-rounds=R) taken in turn.
// --sections=a,b,... runs only those (and "steps", the benchmark runs themselves).

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/geometry.h"
#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_emulated.h"
#include "sim/neighbours.h"
#include "sim/pool.h"
#include "sim/records.h"
#include "sim/step.h"
#include "tests/support/scenes.h"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

using Scene = fixture::Tangle;

std::set<std::string> sections = {"steps", "first", "rounds", "machine", "gpu", "busy"};
int busyCores = 8;
int busyRounds = 3;
std::set<int> busyKs;  // empty: 0, 1, 2, half and all but one

bool wanted(const char* section) { return sections.count(section) > 0; }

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

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds per frame: the median of the frames of a window of a second or more (and three
// frames or more), after two frames from the scene's state that are not counted.
double steadyMs(const Scene& sc, WorkerPool& pool, StepScratch& work) {
    CableSet set = sc.set;
    for (int f = 0; f < 2; ++f) stepFrame(sc.settings, set, work, pool);
    std::vector<double> frames;
    const Clock::time_point start = Clock::now();
    while (frames.size() < 3 || seconds(Clock::now() - start) < 1.0) {
        const Clock::time_point t0 = Clock::now();
        stepFrame(sc.settings, set, work, pool);
        frames.push_back(seconds(Clock::now() - t0) * 1e3);
    }
    return median(frames);
}

std::map<std::string, std::vector<double>> secondsPerFrame;  // per run, for the summary

void runSteps(benchmark::State& state, WorkerPool& pool) {
    const int cables = static_cast<int>(state.range(0));
    Scene& sc = sceneFor(cables);
    CableSet set = sc.set;
    // Outside the timed window: the scratch may have served another size last.
    for (int f = 0; f < 2; ++f) stepFrame(sc.settings, set, scratch(), pool);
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
}

void BM_StepPool(benchmark::State& state) { runSteps(state, WorkerPool::instance()); }
void BM_StepOneThread(benchmark::State& state) {
    static WorkerPool none(0);
    runSteps(state, none);
}

BENCHMARK(BM_StepPool)->Arg(400)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StepOneThread)->Arg(400)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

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

double unitsOf(const Scene& sc) {
    return static_cast<double>(sc.set.positions.size()) * substepCount(sc.settings, sc.set) *
           std::max(sc.settings.iterations, 1);
}

void summary(int threads) {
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
        std::snprintf(poolName, sizeof poolName, "BM_StepPool/%d/min_time:1.000/real_time", cables);
        std::snprintf(oneName, sizeof oneName, "BM_StepOneThread/%d/min_time:1.000/real_time", cables);
        const double pool = median(secondsPerFrame[poolName]);
        const double one = median(secondsPerFrame[oneName]);
        if (pool <= 0.0 && one <= 0.0) continue;
        const double units = unitsOf(sceneFor(cables));
        const double nsPool = pool / units * 1e9, nsOne = one / units * 1e9;
        if (cables == 400) base = nsOne;
        std::printf("%6d cables: %7.1f fps, %6.2f ns/psi pool, %6.2f ns/psi one thread, speed-up %5.2f "
                    "(%.2f of %d threads), one-thread cost vs 400 cables %.2fx\n",
                    cables, pool > 0 ? 1.0 / pool : 0.0, nsPool, nsOne, one > 0 && pool > 0 ? one / pool : 0.0,
                    one > 0 && pool > 0 ? one / pool / threads : 0.0, threads, base > 0 ? nsOne / base : 0.0);
    }
}

// The first frames of a new pool of the machine's size and a new scratch, from each tangle's
// state: the pool's threads start and the scratch is allocated in the first.
void firstFrames() {
    std::printf("\nfirst frames of a new pool and scratch, then the steady frames after them, ms:\n");
    for (int cables : {400, 4000, 40000}) {
        const Scene& sc = sceneFor(cables);
        CableSet set = sc.set;
        const Clock::time_point t0 = Clock::now();
        WorkerPool pool(workerCountFor(std::thread::hardware_concurrency()));
        StepScratch work;
        stepFrame(sc.settings, set, work, pool);
        const Clock::time_point t1 = Clock::now();
        stepFrame(sc.settings, set, work, pool);
        const Clock::time_point t2 = Clock::now();
        std::vector<double> steady;
        while (steady.size() < 3 || seconds(Clock::now() - t2) < 1.0) {
            const Clock::time_point a = Clock::now();
            stepFrame(sc.settings, set, work, pool);
            steady.push_back(seconds(Clock::now() - a) * 1e3);
        }
        const double s = median(steady);
        std::printf("%6d cables: first %8.1f (pool start-up included), second %8.1f, steady %8.1f over %zu frames; "
                    "first / steady %.2f\n",
                    cables, seconds(t1 - t0) * 1e3, seconds(t2 - t1) * 1e3, s, steady.size(),
                    seconds(t1 - t0) * 1e3 / s);
    }
}

std::string row(const std::vector<double>& v) {
    std::string out;
    char one[16];
    for (double x : v) {
        std::snprintf(one, sizeof one, " %.2f", x);
        out += one;
    }
    return out;
}

// The machine's speed drifts over the minutes between the runs above, which moves both
// ratios. Measured again here with the pool and the one thread, and the sizes, taken in turn,
// five rounds, each from the same start: the medians of each size's rounds give the
// speed-ups and the one-thread cost ratios.
void rounds(int threads, WorkerPool& none) {
    constexpr int kRounds = 5;
    std::printf("\npool and one thread, sizes taken in turn (%d rounds), ns/psi:\n", kRounds);
    std::map<int, std::vector<double>> nsPool, nsOne;
    for (int round = 0; round < kRounds; ++round)
        for (int cables : {400, 4000, 40000}) {
            const Scene& sc = sceneFor(cables);
            const double units = unitsOf(sc);
            nsPool[cables].push_back(steadyMs(sc, WorkerPool::instance(), scratch()) * 1e6 / units);
            nsOne[cables].push_back(steadyMs(sc, none, scratch()) * 1e6 / units);
        }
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
}

// What the machine itself gives through the same pool and chunk rule: work that only
// computes (a chain of multiply-adds per item) and work that only streams memory (an array of
// 256 MB read and another written). The solver's speed-up reads against these two.
void machine(int threads, WorkerPool& none) {
    constexpr int kRounds = 5;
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
        auto timed = [&](WorkerPool& pool) {
            int reps = 0;
            const Clock::time_point t0 = Clock::now();
            double s = 0.0;
            while (s < 0.5) {
                pool.parallelFor(r.items, r.body);
                ++reps;
                s = seconds(Clock::now() - t0);
            }
            return s / reps;
        };
        std::vector<double> speedUps;
        for (int round = 0; round < kRounds; ++round) {
            const double p = timed(WorkerPool::instance());
            speedUps.push_back(timed(none) / p);
        }
        const double speedUp = median(speedUps);
        std::printf("%14s: speed-up %5.2f (%.2f of %d threads)\n", r.name, speedUp, speedUp / threads, threads);
    }
}

// The host side of a GPU frame of the default tangle: the emulated runtime's kernels run over
// the pool and are timed apart, so what is left of the frame is the host's share: per substep
// the predicted positions down, the neighbour lists built, and the lists up (the emulated
// copies are memcpy; a card's bus would add the transfer times printed). Against it, a whole
// CPU frame of the same tangle on the same pool.
void gpuHostSide() {
    const Scene& sc = sceneFor(400);
    EmulatedRuntime runtime(&WorkerPool::instance());
    GpuContext gpu(runtime);
    CableSet set = sc.set;
    std::string error;
    for (int f = 0; f < 2; ++f) stepFrameGpu(sc.settings, set, error, gpu);
    std::vector<double> host, kernels;
    size_t down = 0, up = 0;
    const Clock::time_point start = Clock::now();
    while (host.size() < 3 || seconds(Clock::now() - start) < 2.0) {
        const EmulatedRuntime::Counts before = runtime.counts();
        const Clock::time_point t0 = Clock::now();
        if (!stepFrameGpu(sc.settings, set, error, gpu)) {
            std::printf("\nGPU frame failed: %s\n", error.c_str());
            return;
        }
        const double frame = seconds(Clock::now() - t0);
        const EmulatedRuntime::Counts after = runtime.counts();
        const double k = after.kernelSeconds - before.kernelSeconds;
        host.push_back((frame - k) * 1e3);
        kernels.push_back(k * 1e3);
        down = after.bytesToHost - before.bytesToHost;
        up = after.bytesToDevice - before.bytesToDevice;
    }
    const double cpu = steadyMs(sc, WorkerPool::instance(), scratch());
    const double hostMs = median(host);
    const int32_t n = substepCount(sc.settings, set);
    const size_t N = set.positions.size();
    const size_t S = static_cast<size_t>(set.cableCount) * static_cast<size_t>(set.pointsPerCable - 1);
    const int32_t I = std::max(sc.settings.iterations, 1);
    const NeighbourLists lists = buildNeighbourLists(set.positions, set.cableCount, set.pointsPerCable,
                                                     set.restLengths[0], 2.0f * sc.settings.radius, nullptr);
    const double perSegment = static_cast<double>(lists.list.size()) / static_cast<double>(S);
    // Per point and substep: predict reads position and velocity and writes velocity and the
    // prediction (48 B), finish the same (48 B); each iteration, correct reads the prediction,
    // the offsets and, for the two segments of the point, each candidate's index and both its
    // points (28 B each), and writes a correction and a weight; apply reads the prediction,
    // correction and weight and writes the prediction (40 B).
    const double bytes = 96.0 + I * (12.0 + 4.0 + 2.0 * perSegment * 28.0 + 16.0 + 40.0);
    const double pointSubsteps = static_cast<double>(N) * n;
    const double cardMs = pointSubsteps * bytes / 500e9 * 1e3;
    const double busMs = static_cast<double>(down + up) / 25e9 * 1e3;
    std::printf("\nGPU frame of the default tangle (%zu points, %d substeps, %d iterations, %.2f candidates per "
                "segment), emulated:\n",
                N, n, I, perSegment);
    std::printf("  host side %.2f ms per frame (kernels emulated apart: %.1f ms); a whole CPU frame %.2f ms on %d "
                "threads: host side / CPU frame %.2f\n",
                hostMs, median(kernels), cpu, WorkerPool::instance().workerCount() + 1, hostMs / cpu);
    std::printf("  per frame %zu B down and %zu B up (%.1f B per point and substep): %.2f ms on a 25 GB/s bus\n", down,
                up, static_cast<double>(down + up) / pointSubsteps, busMs);
    std::printf("  kernels: about %.0f B per point and substep; at 500 GB/s %.3f ms per frame (%.2f of the host side), "
                "%.2e point-substeps per second\n",
                bytes, cardMs, cardMs / hostMs, 500e9 / bytes);
}

// --- the busy machine ------------------------------------------------------------------------

std::vector<int> allowedCores() {
    cpu_set_t s;
    CPU_ZERO(&s);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof s, &s) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &s)) out.push_back(c);
    return out;
}

// Pins the calling thread (and the threads it starts from now on) to these cores.
void pinTo(const std::vector<int>& cores) {
    cpu_set_t s;
    CPU_ZERO(&s);
    for (int c : cores) CPU_SET(c, &s);
    sched_setaffinity(0, sizeof s, &s);
}

// Other work: one thread that only computes on each of the given cores, until destroyed.
class Load {
public:
    explicit Load(const std::vector<int>& cores) {
        for (int c : cores)
            threads_.emplace_back([this, c] {
                pinTo({c});
                float x = 1.0f;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int i = 0; i < 4096; ++i) x = x * 0.9999f + 0.5f;
                sink_.store(x, std::memory_order_relaxed);
            });
    }
    ~Load() {
        stop_.store(true);
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<float> sink_{0.0f};
    std::vector<std::thread> threads_;
};

// What one measurement of the busy machine gives: each run's median ms per frame, and the
// medians of the ratios of frames stepped side by side (the same frame of the same tangle).
struct BusyFigures {
    double ms[4] = {};  // shared, crowded, free, one
    double sharedFree = 0.0, sharedOne = 0.0, crowdedFree = 0.0;
    size_t frames = 0;
    int sittingOut = 0;
};

double medianRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) r.push_back(a[i] / b[i]);
    return median(r);
}

// The frame's order of the four runs: permutation (7 frame mod 24), its digits read as a
// factorial number.
std::vector<int> orderOfFrame(int frame) {
    std::vector<int> left = {0, 1, 2, 3}, order;
    int p = (7 * frame) % 24;
    for (int radix : {6, 2, 1, 1}) {
        order.push_back(left[static_cast<size_t>(p / radix)]);
        left.erase(left.begin() + p / radix);
        p %= radix;
    }
    return order;
}

// With k of the cores kept busy by other work, four runs are stepped a frame each in turn
// (each its own copy of the tangle, its own scratch; in an order that changes every frame),
// so that whatever else the machine is doing falls on all of them alike: a pool of P threads
// started on the P cores (as the machine's own pool, sharing the busy cores with the other
// work); a pool of P threads started on the free cores only (as when the other work has the
// busy cores to itself); a pool of P - k threads on the free cores (what the free cores alone
// give); one thread (the caller on the P cores). Not counted: two frames and the first two
// seconds, in which the pools find out which of their threads the other work holds off.
BusyFigures busyOnce(const Scene& sc, const std::vector<int>& cores, int k) {
    const int P = static_cast<int>(cores.size());
    const std::vector<int> freeCores(cores.begin(), cores.end() - k);
    const std::vector<int> busy(cores.end() - k, cores.end());
    Load load(busy);
    struct Run {
        const std::vector<int>* on;
        std::unique_ptr<WorkerPool> pool;
        CableSet set;
        StepScratch work;
        std::vector<double> ms;
    };
    Run runs[4];
    const std::vector<int>* on[4] = {&cores, &freeCores, &freeCores, &cores};
    const int workers[4] = {P - 1, P - 1, P - k - 1, 0};
    for (int r = 0; r < 4; ++r) {
        pinTo(*on[r]);
        runs[r].on = on[r];
        runs[r].pool = std::make_unique<WorkerPool>(workers[r]);
        runs[r].set = sc.set;
    }
    const Clock::time_point start = Clock::now();
    Clock::time_point counted{};
    for (int frame = 0;; ++frame) {
        const bool warm = frame >= 2 && seconds(Clock::now() - start) >= 2.0;
        if (warm && counted == Clock::time_point{}) counted = Clock::now();
        if (warm && runs[0].ms.size() >= 5 && seconds(Clock::now() - counted) >= 3.0) break;
        // The order goes through the 24 of the four runs in steps of 7 (so that the first run
        // changes from one frame to the next), and each run comes after each other as often:
        // one that comes after the one thread finds its threads asleep and its cores idle.
        for (int i : orderOfFrame(frame)) {
            Run& r = runs[i];
            pinTo(*r.on);
            const Clock::time_point t0 = Clock::now();
            stepFrame(sc.settings, r.set, r.work, *r.pool);
            if (warm) r.ms.push_back(seconds(Clock::now() - t0) * 1e3);
        }
    }
    BusyFigures f;
    for (int r = 0; r < 4; ++r) f.ms[r] = median(runs[r].ms);
    f.sharedFree = medianRatio(runs[0].ms, runs[2].ms);
    f.sharedOne = medianRatio(runs[0].ms, runs[3].ms);
    f.crowdedFree = medianRatio(runs[1].ms, runs[2].ms);
    f.frames = runs[0].ms.size();
    f.sittingOut = runs[0].pool->workersSittingOut();
    return f;
}

// The busy machine for each tangle and k, in rounds: every round measures every case once, so
// that a slow spell of the machine falls on one round of each case rather than on all rounds of
// one. Printed per round as measured, then the medians over the rounds with their spread
// (lowest and highest round).
void busyMachine() {
    const std::vector<int> allowed = allowedCores();
    const int P = std::min<int>(busyCores, static_cast<int>(allowed.size()));
    if (P < 2) {
        std::printf("\nbusy machine: fewer than 2 cores to run on\n");
        return;
    }
    const std::vector<int> cores(allowed.begin(), allowed.begin() + P);
    std::set<int> ks;
    for (int k : busyKs.empty() ? std::set<int>{0, 1, 2, P / 2, P - 1} : busyKs)
        if (k >= 0 && k < P) ks.insert(k);
    std::ostringstream names;
    for (int c : cores) names << (c == cores.front() ? "" : ",") << c;
    std::printf("\nbusy machine: cores %s (P = %d), k of them kept busy by other work (one computing thread pinned "
                "to each), %d rounds; ms per frame (medians of the frames after the first two seconds, taken in "
                "turn), ratios of frames taken side by side:\n",
                names.str().c_str(), P, busyRounds);
    std::printf("%5s %7s %3s %9s %9s %9s %9s %12s %11s %13s %12s %7s\n", "round", "cables", "k", "shared", "crowded",
                "free", "one", "shared/free", "shared/one", "crowded/free", "sitting out", "frames");
    const int tangles[] = {400, 100};
    std::map<std::pair<int, int>, std::vector<BusyFigures>> all;
    for (int round = 0; round < busyRounds; ++round)
        for (int cables : tangles)
            for (int k : ks) {
                const BusyFigures f = busyOnce(sceneFor(cables), cores, k);
                all[{cables, k}].push_back(f);
                std::printf("%5d %7d %3d %9.1f %9.1f %9.1f %9.1f %12.2f %11.2f %13.2f %12d %7zu\n", round + 1, cables,
                            k, f.ms[0], f.ms[1], f.ms[2], f.ms[3], f.sharedFree, f.sharedOne, f.crowdedFree,
                            f.sittingOut, f.frames);
                std::fflush(stdout);
            }
    pinTo(allowed);
    std::printf("\nbusy machine, medians over %d rounds [lowest-highest round]:\n", busyRounds);
    std::printf("%7s %3s %9s %9s %9s %9s %18s %18s %18s\n", "cables", "k", "shared", "crowded", "free", "one",
                "shared/free", "shared/one", "crowded/free");
    for (int cables : tangles)
        for (int k : ks) {
            const std::vector<BusyFigures>& fs = all[{cables, k}];
            auto med = [&](auto field) {
                std::vector<double> v;
                for (const BusyFigures& f : fs) v.push_back(field(f));
                return median(v);
            };
            auto spread = [&](auto field) {
                std::vector<double> v;
                for (const BusyFigures& f : fs) v.push_back(field(f));
                char out[40];
                std::snprintf(out, sizeof out, "%.2f [%.2f-%.2f]", median(v), *std::min_element(v.begin(), v.end()),
                              *std::max_element(v.begin(), v.end()));
                return std::string(out);
            };
            std::printf("%7d %3d %9.1f %9.1f %9.1f %9.1f %18s %18s %18s\n", cables, k,
                        med([](const BusyFigures& f) { return f.ms[0]; }),
                        med([](const BusyFigures& f) { return f.ms[1]; }),
                        med([](const BusyFigures& f) { return f.ms[2]; }),
                        med([](const BusyFigures& f) { return f.ms[3]; }),
                        spread([](const BusyFigures& f) { return f.sharedFree; }).c_str(),
                        spread([](const BusyFigures& f) { return f.sharedOne; }).c_str(),
                        spread([](const BusyFigures& f) { return f.crowdedFree; }).c_str());
        }
    // The pool should give, with cores busy, about what the free cores alone give (within 15 %),
    // and never less than one thread: the worst round of any case says how far that held.
    double worstFree = 0.0, worstOne = 0.0;
    for (const auto& [key, fs] : all)
        for (const BusyFigures& f : fs)
            if (key.second > 0) {
                worstFree = std::max(worstFree, f.sharedFree);
                worstOne = std::max(worstOne, f.sharedOne);
            }
    std::printf("worst round with cores busy: shared/free %.2f, shared/one %.2f\n", worstFree, worstOne);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("--sections=", 0) == 0) {
            sections.clear();
            std::istringstream in(arg.substr(11));
            for (std::string s; std::getline(in, s, ',');) sections.insert(s);
        } else if (arg.rfind("--busy-k=", 0) == 0) {
            std::istringstream in(arg.substr(9));
            for (std::string k; std::getline(in, k, ',');) busyKs.insert(std::atoi(k.c_str()));
        } else if (arg.rfind("--busy-rounds=", 0) == 0) {
            busyRounds = std::max(1, std::atoi(arg.c_str() + 14));
        } else if (arg.rfind("--busy-cores=", 0) == 0) {
            busyCores = std::max(2, std::atoi(arg.c_str() + 13));
        } else {
            std::fprintf(stderr, "bench_solver: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    SummaryReporter reporter;
    const int threads = WorkerPool::instance().workerCount() + 1;
    static WorkerPool none(0);
    if (wanted("steps")) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        summary(threads);
    }
    if (wanted("first")) firstFrames();
    if (wanted("rounds")) rounds(threads, none);
    if (wanted("machine")) machine(threads, none);
    if (wanted("gpu")) gpuHostSide();
    if (wanted("busy")) busyMachine();
    benchmark::Shutdown();
    return 0;
}
