// The follow and the pieces search, as a street sees them.
//
// BM_NetworkFollow: a network of 10,000 spans of 16 points (a grid of streets, poles 30 m
// apart, wires 7 m up, in metres) pinned at both ends, followed on the CPU through 120 frames
// of a tornado track crossing the grid. Counters: fps, and prep_share, the part of the time
// spent between steps preparing the pins and the wind (it must stay under 0.1 of a frame).
// The summary gives the same with the solver's own share and the frame store's.
//
// BM_NearestPiece: queries for the piece within 8 cm of a point, over 1,000 and 10,000 pieces
// of 200 triangles, half the points on a piece's triangle and half anywhere in the block. The
// block either keeps its size (10 times denser) or grows with the count (a bigger town of the
// same density). BM_MeasureEveryPiece is the reference without the grid: every piece's grown
// box tested, its triangles measured when the box holds the point. The summary gives the cost
// growth from 1,000 to 10,000 pieces for each, in this same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/wind.h"
#include "core/wind_write.h"
#include "run/path.h"
#include "tests/support/pieces.h"
#include "tornado/follow.h"
#include "tornado/pieces.h"

namespace {

using namespace kestrin;

// 10,000 spans between poles 30 m apart on a grid of streets, 16 points each, sagging 0.4 m.
FollowInput streetSpans() {
    FollowInput in;
    constexpr int kPoles = 72;
    constexpr float kGap = 30.0f;
    for (int axis = 0; axis < 2 && in.wires.size() < 10000; ++axis)
        for (int i = 0; i < kPoles && in.wires.size() < 10000; ++i)
            for (int j = 0; j + 1 < kPoles && in.wires.size() < 10000; ++j) {
                const V3 a = axis == 0 ? V3{kGap * j, kGap * i, 7} : V3{kGap * i, kGap * j, 7};
                const V3 b = axis == 0 ? V3{kGap * (j + 1), kGap * i, 7} : V3{kGap * i, kGap * (j + 1), 7};
                Polyline w;
                for (int k = 0; k < 16; ++k) {
                    const float t = static_cast<float>(k) / 15.0f;
                    w.push_back(a + (b - a) * t - V3{0, 0, 1.6f * t * (1 - t)});
                }
                in.wires.push_back(std::move(w));
            }
    in.radii.assign(in.wires.size(), 0.01f);
    in.pins.assign(in.wires.size(), {0, 15});
    in.useGpu = false;
    return in;
}

// A tornado crossing the middle of the grid over 120 frames at 24 frames per second.
WindField crossingTornado() {
    TornadoTrack t;
    t.frames = 120;
    t.frameRate = 24.0f;
    t.unitsPerMetre = 1.0f;
    t.fromX = -100.0f;
    t.fromY = 1000.0f;
    t.toX = 2200.0f;
    t.toY = 1100.0f;
    return makeTornadoTrack(t);
}

struct FollowFigures {
    double seconds = 0.0;
    double prep = 0.0;
    double frames = 0.0;
    size_t snapped = 0;
};
FollowFigures followFigures;

void BM_NetworkFollow(benchmark::State& state) {
    const FollowInput in = streetSpans();
    const WindField wind = crossingTornado();
    const auto last = static_cast<int32_t>(state.range(0)) - 1;
    for (auto _ : state) {
        FollowRun run;
        if (!simulateFollow(in, &wind, nullptr, {}, 0, last, wind.frameRate, nullptr, run)) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        followFigures.seconds += run.seconds;
        followFigures.prep += run.prepSeconds;
        followFigures.frames += run.frameCount - 1;
        followFigures.snapped += run.tears.size();
    }
    state.counters["fps"] = followFigures.frames / followFigures.seconds;
    state.counters["prep_share"] = followFigures.prep / followFigures.seconds;
}
BENCHMARK(BM_NetworkFollow)->Arg(120)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Pieces of a block: a 100 m x 100 m x 25 m block for 1,000 pieces, the same one or one grown
// to the same density for more.
const PiecesFile& piecesFor(int count, bool grown) {
    static std::map<std::pair<int, bool>, PiecesFile> made;
    auto it = made.find({count, grown});
    if (it == made.end()) {
        const float extent = grown ? 100.0f * std::cbrt(static_cast<float>(count) / 1000.0f) : 100.0f;
        it = made.emplace(std::pair{count, grown}, fixture::scatteredPieces(count, 200, 1, extent, 3)).first;
    }
    return it->second;
}

// 1,024 query points: even ones near the centre of a random piece's triangle, odd ones anywhere.
std::vector<V3> queriesFor(const PiecesFile& f) {
    std::vector<V3> q;
    const V3 hi = f.gridOrigin + V3{static_cast<float>(f.nx), static_cast<float>(f.ny), static_cast<float>(f.nz)} * f.cellSize;
    for (uint32_t k = 0; k < 1024; ++k) {
        if (k % 2 == 0) {
            const Piece& p = f.pieces[static_cast<size_t>(mix32(k) % f.pieces.size())];
            const size_t t = 3 * (mix32(k + 7) % (p.triangles.size() / 3));
            q.push_back((p.triangles[t] + p.triangles[t + 1] + p.triangles[t + 2]) / 3.0f + V3{0, 0, 0.05f});
        } else {
            q.push_back(f.gridOrigin + V3{unit24(3 * k) * (hi.x - f.gridOrigin.x), unit24(3 * k + 1) * (hi.y - f.gridOrigin.y),
                                          unit24(3 * k + 2) * (hi.z - f.gridOrigin.z)});
        }
    }
    return q;
}

std::map<std::string, double> nsPerQuery;

template <class Search>
void runQueries(benchmark::State& state, Search search) {
    const int count = static_cast<int>(state.range(0));
    const bool grown = state.range(1) != 0;
    const PiecesFile& f = piecesFor(count, grown);
    const std::vector<V3> q = queriesFor(f);
    int64_t done = 0;
    int32_t found = 0;
    for (auto _ : state) {
        for (const V3 p : q) found += search(f, p, 0.08f) >= 0;
        done += static_cast<int64_t>(q.size());
    }
    benchmark::DoNotOptimize(found);
    state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(done);
    state.SetLabel(grown ? "grown block" : "same block");
}

// Without the grid: every piece in order, its triangles measured when its grown box holds p.
int32_t measureEveryPiece(const PiecesFile& f, V3 p, float reach) {
    int32_t best = -1;
    float bestDistance = reach;
    for (size_t j = 0; j < f.pieces.size(); ++j) {
        const Piece& pc = f.pieces[j];
        if (!(p.x >= pc.boxMin.x - reach && p.x <= pc.boxMax.x + reach && p.y >= pc.boxMin.y - reach &&
              p.y <= pc.boxMax.y + reach && p.z >= pc.boxMin.z - reach && p.z <= pc.boxMax.z + reach))
            continue;
        const V3* t = pc.triangles.data();
        for (size_t k = 0; k + 3 <= pc.triangles.size(); k += 3) {
            const float d = length(p - closestPointOnTriangle(p, t[k], t[k + 1], t[k + 2]));
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int32_t>(j);
            }
        }
    }
    return best;
}

void BM_NearestPiece(benchmark::State& state) { runQueries(state, nearestPiece); }
void BM_MeasureEveryPiece(benchmark::State& state) { runQueries(state, measureEveryPiece); }
BENCHMARK(BM_NearestPiece)->ArgsProduct({{1000, 10000}, {0, 1}})->UseRealTime();
BENCHMARK(BM_MeasureEveryPiece)->ArgsProduct({{1000, 10000}, {0, 1}})->UseRealTime();

// Keeps every run's real time per query for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.iterations > 0) nsPerQuery[r.benchmark_name()] = r.GetAdjustedRealTime() / 1024.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nsummary:\n");
    if (followFigures.seconds > 0.0) {
        std::printf("network follow, 10,000 spans x 16 points, %.0f steps: %.2f fps; preparation %.2f %% of a frame, "
                    "%zu snaps\n",
                    followFigures.frames, followFigures.frames / followFigures.seconds, 100.0 * followFigures.prep / followFigures.seconds,
                    followFigures.snapped);
    }
    for (const char* block : {"0", "1"}) {
        const auto at = [&](const char* name, int count) {
            const auto it = nsPerQuery.find(std::string(name) + "/" + std::to_string(count) + "/" + block + "/real_time");
            return it == nsPerQuery.end() ? 0.0 : it->second;
        };
        const double g1 = at("BM_NearestPiece", 1000), g10 = at("BM_NearestPiece", 10000);
        const double e1 = at("BM_MeasureEveryPiece", 1000), e10 = at("BM_MeasureEveryPiece", 10000);
        if (g1 <= 0.0) continue;
        std::printf("nearestPiece, %s block: %.0f ns a query at 1,000 pieces, %.0f at 10,000: growth %.2fx "
                    "(without the grid %.2fx; the grid %.0fx faster at 10,000)\n",
                    block[0] == '0' ? "same" : "grown", g1, g10, g10 / g1, e10 / e1, e10 / g10);
    }
    return 0;
}
