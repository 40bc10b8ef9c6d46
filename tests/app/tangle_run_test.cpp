// Tangles in scene runs: the bake and the live solve give the same frames, a saved scene plays
// its frames back without solving, the raw points as PLY polylines, a failed bake, and the
// script interface through `kestrin call`.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/scene_runner.h"
#include "platform/interface.h"
#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_cuda.h"
#include "sim/gpu/runtime_emulated.h"
#include "tangle/tangle_object.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// A small tangle moved off the origin, frames 0..10 at 30 fps, centimetres.
const char* kHeap = R"({
  "format": "kestrin-scene", "version": 1,
  "scene": {"unit": "centimeters", "frameRate": 30, "range": [0, 10]},
  "nodes": [{"name": "Floor", "primitive": "plane", "size": [200, 200]}],
  "objects": [{"class": "KestrinCableTangle", "name": "Heap", "position": [100, 0, 0],
               "params": {"cables": 6, "points": 8, "length": 60, "sizeX": 80, "sizeY": 80, "sizeZ": 60,
                          "useGPU": %GPU%}}]
})";

class TangleRun : public fixture::ScratchDirTest {
protected:
    // The process-wide GPU is an emulated one, without a device unless a test gives it one.
    EmulatedRuntime gpu;
    void SetUp() override {
        ScratchDirTest::SetUp();
        gpu.setDeviceCount(0);
        processGpu().useRuntime(gpu);
    }
    void TearDown() override {
        platform::ResetPlatform();
        processGpu().useRuntime(cudaRuntime());
        ScratchDirTest::TearDown();
    }
    std::string path(const std::string& name) const { return file(name).string(); }
    std::string scene(bool useGPU = false) const {
        std::string text = kHeap;
        text.replace(text.find("%GPU%"), 5, useGPU ? "true" : "false");
        std::ofstream(path("heap.json")) << text;
        return path("heap.json");
    }
    int run(std::vector<std::string> args) {
        fixture::ToolRun r = fixture::runTool(std::move(args));
        out = std::move(r.out);
        err = std::move(r.err);
        return r.code;
    }
    std::string out, err;
};

std::string bytes(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(TangleRun, BakeAndLiveGiveTheSameFramesAndASavedBakePlaysBackWithoutSolving) {
    const std::string json = scene();
    ASSERT_EQ(run({"run", json, "--bake", "--save", path("heap.kcs"), "-o", path("baked.glb")}), 0) << err;
    EXPECT_NE(out.find("Heap: Simulated 11 frames of 6 cables (48 points) in "), std::string::npos) << out;
    EXPECT_NE(err.find("] Heap: 90 %"), std::string::npos) << "the bake's progress bar";
    ASSERT_EQ(run({"run", json, "-o", path("live.glb"), "--quiet"}), 0) << err;
    EXPECT_NE(out.find("Heap @ 10: Live: 10 frames solved (6 cables)."), std::string::npos) << out;
    // Every frame's tubes are built from that frame's points, and the summary counts them.
    EXPECT_NE(out.find(" [valid 10..10, built]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Heap: 11 builds for 11 frames\n"), std::string::npos) << out;
    EXPECT_TRUE(err.empty()) << err;
    for (const char* f : {"0000", "0005", "0010"})
        EXPECT_EQ(bytes(path(std::string("baked.") + f + ".glb")), bytes(path(std::string("live.") + f + ".glb"))) << f;

    // The saved scene holds the baked frames: run, it solves nothing and writes the same files.
    platform::ResetPlatform();
    std::ostringstream o, e;
    ASSERT_EQ(loadSceneSource(path("heap.kcs"), e), 0) << e.str();
    RunCommand cmd;
    cmd.scene = path("heap.kcs");
    cmd.output = path("played.glb");
    cmd.quiet = true;
    ASSERT_EQ(runLoadedScene(cmd, o, e), 0) << e.str();
    const CableTangleObject* heap = tangleOf(platform::GetCOREInterface()->GetINodeByName("Heap"));
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->Cache().steps, 0u);
    EXPECT_EQ(heap->Cache().frames.size(), 11u);
    for (const char* f : {"0000", "0005", "0010"})
        EXPECT_EQ(bytes(path(std::string("baked.") + f + ".glb")), bytes(path(std::string("played.") + f + ".glb")))
            << f;

    // Live, the scene's frames are solved as a scrub solves them, once each.
    platform::ResetPlatform();
    ASSERT_EQ(loadSceneSource(json, e), 0) << e.str();
    cmd.scene = json;
    cmd.output.clear();
    ASSERT_EQ(runLoadedScene(cmd, o, e), 0) << e.str();
    EXPECT_EQ(tangleOf(platform::GetCOREInterface()->GetINodeByName("Heap"))->Cache().steps, 10u);
}

// The PLY's header fields and its body: vertices (x, y, z floats), then edges (two ints).
struct Ply {
    size_t vertices = 0, edges = 0;
    std::vector<float> xyz;
    std::vector<int32_t> pairs;
    bool read(const std::string& file) {
        const std::string b = bytes(file);
        const size_t end = b.find("end_header\n");
        if (end == std::string::npos) return false;
        std::istringstream head(b.substr(0, end));
        for (std::string line; std::getline(head, line);) {
            if (line.rfind("element vertex ", 0) == 0) vertices = std::stoul(line.substr(15));
            if (line.rfind("element edge ", 0) == 0) edges = std::stoul(line.substr(13));
        }
        const size_t body = end + 11;
        if (b.size() != body + vertices * 12 + edges * 8) return false;
        xyz.resize(vertices * 3);
        pairs.resize(edges * 2);
        std::memcpy(xyz.data(), b.data() + body, vertices * 12);
        std::memcpy(pairs.data(), b.data() + body + vertices * 12, edges * 8);
        return true;
    }
};

TEST_F(TangleRun, PointsArePolylinesInWorldSpaceAndTheUnitsAsked) {
    const std::string json = scene();
    ASSERT_EQ(run({"run", json, "--frame", "4", "--points", path("p.ply"), "--quiet"}), 0) << err;
    EXPECT_NE(out.find("p.ply: 6 polylines, 48 points"), std::string::npos) << out;
    Ply m;
    ASSERT_TRUE(m.read(path("p.ply")));
    EXPECT_EQ(m.vertices, 48u);
    ASSERT_EQ(m.edges, 42u);  // 6 cables of 7 segments
    EXPECT_EQ(m.pairs[0], 0);
    EXPECT_EQ(m.pairs[1], 1);
    EXPECT_EQ(m.pairs[14], 8);  // cable 1 starts at point 8
    EXPECT_EQ(m.pairs[15], 9);

    // The same frame in scene units: 100 times the metres, and offset by the node's 100 cm.
    ASSERT_EQ(run({"run", json, "--frame", "4", "--points", path("cm.ply"), "--units", "scene", "--quiet"}), 0) << err;
    Ply cm;
    ASSERT_TRUE(cm.read(path("cm.ply")));
    ASSERT_EQ(cm.xyz.size(), m.xyz.size());
    float meanX = 0.0f;
    for (size_t i = 0; i < cm.xyz.size(); ++i) {
        EXPECT_NEAR(cm.xyz[i], m.xyz[i] * 100.0f, 1e-3f) << i;
        if (i % 3 == 0) meanX += cm.xyz[i] / 48.0f;
    }
    EXPECT_GT(meanX, 60.0f);  // the start box spans -40..40 about the node at x = 100

    // Several frames, one file each, named as -o names them; the points follow the live solve.
    ASSERT_EQ(run({"run", json, "--frames", "3..4", "--points", path("f.ply"), "--quiet"}), 0) << err;
    EXPECT_EQ(bytes(path("f.0004.ply")), bytes(path("p.ply")));
    EXPECT_NE(bytes(path("f.0003.ply")), bytes(path("p.ply")));
}

TEST_F(TangleRun, WhatARunRefuses) {
    const std::string json = scene();
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{"--points", path("p.obj")}, 2, "the points are written as .ply"},
        {{"--points", path("a.ply"), "-o", path("a.ply")}, 2, "name the same files"},
        {{"--points", path("a.ply"), "-o", path("a.ply"), "--frame", "2"}, 2, "name the same file"},
        {{"--points", path("a.ply"), "--report", path("a.0003.ply")}, 2, "is one of the files --points"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", json, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), c.code) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(path("a.0000.ply")));
    }
    // A scene without a tangle has no points to write.
    std::ofstream(path("empty.json")) << R"({"format": "kestrin-scene", "version": 1,
        "nodes": [{"name": "Box", "primitive": "box", "size": [1, 1, 1]}]})";
    EXPECT_EQ(run({"run", path("empty.json"), "--points", path("p.ply")}), 1);
    EXPECT_NE(err.find("the scene has no tangle"), std::string::npos) << err;
}

TEST_F(TangleRun, AFailedBakeFailsTheRunAndWritesNothing) {
    gpu.setDeviceCount(1);
    gpu.failLaunch(100);  // a frame or two in
    ASSERT_EQ(run({"run", scene(true), "--bake", "-o", path("m.glb"), "--save", path("s.kcs"), "--quiet"}), 1);
    EXPECT_NE(err.find("kestrin run: Heap: BLEW UP after "), std::string::npos)
        << err;
    EXPECT_NE(err.find(" s on the Emulated GPU."), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("s.kcs")));
    EXPECT_FALSE(fs::exists(path("m.0000.glb")));
}

TEST_F(TangleRun, ScriptCallsOnTheTangle) {
    const std::string json = scene();
    ASSERT_EQ(run({"call", json, "KestrinCablesTangle.simulate", "$Heap"}), 0) << err;
    EXPECT_EQ(out.rfind("Simulated 11 frames of 6 cables (48 points) in ", 0), 0u) << out;
    ASSERT_EQ(run({"call", json, "KestrinCablesTangle.frameCount", "$Heap"}), 0) << err;
    EXPECT_EQ(out, "0\n") << "a description's tangle has no frames until it is baked";
    ASSERT_EQ(run({"call", json, "KestrinCablesTangle.frameCount", "$Floor"}), 0) << err;
    EXPECT_EQ(out, "-1\n");
    ASSERT_EQ(run({"call", json, "KestrinCablesTangle.measure", "$Floor", "3"}), 0) << err;
    EXPECT_EQ(out, "not a KestrinCableTangle\n");

    ASSERT_EQ(run({"run", json, "--bake", "--frame", "0", "--save", path("heap.kcs"), "--quiet"}), 0) << err;
    ASSERT_EQ(run({"call", path("heap.kcs"), "KestrinCablesTangle.frameCount", "$Heap"}), 0) << err;
    EXPECT_EQ(out, "11\n");
    ASSERT_EQ(run({"call", path("heap.kcs"), "KestrinCablesTangle.measure", "$Heap", "10"}), 0) << err;
    int touching = -1;
    double overlap = -1, stretch = -1;
    EXPECT_EQ(std::sscanf(out.c_str(), "%d %lf %lf", &touching, &overlap, &stretch), 3) << out;
    EXPECT_EQ(run({"call", path("heap.kcs"), "KestrinCablesTangle.measure", "$Heap"}), 2);
}

}  // namespace
}  // namespace kestrin
