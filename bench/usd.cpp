// How fast a run's frames become one USD stage, against writing the same frames as GLB files
// (one per frame, as `kestrin run -o` writes them), both measured in this run on the same
// frames: the default tangle (400 cables of 64 points, tubes of 6 sides) baked over 120 frames.
// Rates are bytes written per second of writing; the ratio holds steadier than either rate on
// a shared machine. The curves-only stage (what `--usd` writes) takes all 120 frames; with
// meshes (`--usd-meshes`) the stage carries every frame's tube mesh, about 46 MB of text a
// frame, so that case takes the first 12 frames (against the same 12 GLB files).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/export.h"
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "app/scene_runner.h"
#include "app/usd_write.h"
#include "host/centre_lines.h"
#include "platform/interface.h"
#include "tangle/tangle_object.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kScene = R"({"format": "kestrin-scene", "version": 1,
  "scene": {"unit": "centimeters", "frameRate": 30, "range": [0, 119]},
  "objects": [{"class": "KestrinCableTangle", "name": "Tangle", "params": {"useGPU": false}}]})";

// The baked default tangle, in the host, shared by every run of the benchmark.
platform::INode* bakedTangle() {
    static platform::INode* node = [] {
        registerPluginClasses();
        SceneDesc desc;
        std::vector<SceneIssue> issues;
        if (!readSceneDesc(kScene, "bench", desc, issues) || !buildScene(desc, issues)) return (platform::INode*)nullptr;
        platform::INode* n = pluginNodes().front();
        std::string report;
        auto* tangle = dynamic_cast<CableTangleObject*>(n->GetObjectRef()->FindBaseObject());
        if (!tangle || !tangle->Simulate(report)) return (platform::INode*)nullptr;
        return n;
    }();
    return node;
}

platform::TimeValue timeOf(int frame) {
    platform::TimeValue t = 0;
    platform::FrameToTime(frame, t);
    return t;
}

uintmax_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

void BM_UsdStageAgainstGlbFiles(benchmark::State& state) {
    const int frames = int(state.range(0));
    const bool meshes = state.range(1) != 0;
    platform::INode* node = bakedTangle();
    if (!node) {
        state.SkipWithError("the default tangle did not bake");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("kestrin-bench-usd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const ExportUnits units{0.01, false};

    double usdSeconds = 0.0, glbSeconds = 0.0, usdBytes = 0.0, glbBytes = 0.0;
    for (auto _ : state) {
        // The frames' evaluation (centre lines and tubes out of the bake) is not timed.
        UsdStageWriter writer((dir / "spool").string(), 0.01f);
        const size_t object = writer.addObject("Tangle");
        for (int f = 0; f < frames; ++f) {
            state.PauseTiming();
            CentreLines lines;
            centreLinesOf(node->GetObjectRef()->FindBaseObject())->CentreLinesAt(timeOf(f), node, lines);
            NamedMesh nm{"Tangle", meshes ? renderMeshAt(node, timeOf(f)) : CableMesh{}, {}};
            state.ResumeTiming();
            const auto t0 = Clock::now();
            writer.addCurves(object, f, lines.lines, lines.radii);
            std::string what;
            if (meshes) writer.addMesh(object, f, nm.mesh, nm.roles, what);
            usdSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        std::string error;
        const auto t0 = Clock::now();
        if (!writer.write((dir / "stage.usda").string(), {30.0, 0, frames - 1, 1.0, "bench"}, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        usdSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        usdBytes += double(sizeOf(dir / "stage.usda"));

        for (int f = 0; f < frames; ++f) {
            state.PauseTiming();
            const std::vector<NamedMesh> frame{{"Tangle", renderMeshAt(node, timeOf(f)), {}}};
            state.ResumeTiming();
            const fs::path glb = dir / "frame.glb";
            const auto t1 = Clock::now();
            if (!exportMeshes(frame, glb.string(), units, error)) {
                state.SkipWithError(error.c_str());
                break;
            }
            glbSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
            glbBytes += double(sizeOf(glb));
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    const double runs = double(state.iterations());
    state.counters["usd_MB"] = usdBytes / runs / 1e6;
    state.counters["glb_MB"] = glbBytes / runs / 1e6;
    state.counters["usd_MB_per_s"] = usdSeconds > 0 ? usdBytes / usdSeconds / 1e6 : 0.0;
    state.counters["glb_MB_per_s"] = glbSeconds > 0 ? glbBytes / glbSeconds / 1e6 : 0.0;
    state.counters["ratio_usd_to_glb"] =
        usdSeconds > 0 && glbSeconds > 0 ? (usdBytes / usdSeconds) / (glbBytes / glbSeconds) : 0.0;
    state.counters["usd_s"] = usdSeconds / runs;
    state.counters["glb_s"] = glbSeconds / runs;
}
BENCHMARK(BM_UsdStageAgainstGlbFiles)
    ->ArgNames({"frames", "meshes"})
    ->Args({120, 0})
    ->Args({12, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrin

BENCHMARK_MAIN();
