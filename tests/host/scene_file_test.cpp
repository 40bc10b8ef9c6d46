// Saved scenes against hostile files: a scene of every object the library makes, each with all
// of its own chunks, saves, loads and saves again to the same bytes; the same file cut short at
// every byte, or with one byte changed, loads as an error or as a scene that still evaluates.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/plugin.h"
#include "net/net_object.h"
#include "platform/interface.h"
#include "platform/node.h"
#include "platform/saveload.h"
#include "run/run_object.h"
#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_cuda.h"
#include "sim/gpu/runtime_emulated.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"
#include "tests/run/run_scene.h"

namespace kestrin {
namespace {

using namespace platform;

std::string tempScene(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kestrin_scenefile_") + name + "_" + std::to_string(::getpid()) + ".kcs"))
        .string();
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(ReadFileBytes(path, b)) << path;
    return b;
}

TimeValue frame(int f) { return f * GetTicksPerFrame(); }

struct SceneFile : ::testing::Test {
    Interface* ip = GetCOREInterface();
    // The tangle solves on the CPU on every machine.
    EmulatedRuntime gpu;
    std::string path = tempScene("scene");
    void SetUp() override {
        gpu.setDeviceCount(0);
        processGpu().useRuntime(gpu);
        ResetPlatform();
        for (int i = 0; i < LibNumberClasses(); ++i) ip->RegisterClassDesc(LibClassDesc(i));
    }
    void TearDown() override {
        std::filesystem::remove(path);
        ResetPlatform();
        processGpu().useRuntime(cudaRuntime());
    }

    // Every object type, each with every chunk it can save, and the nodes they refer to.
    void buildScene() {
        ip->SetAnimRange(Interval(0, frame(5)));
        INode* pole = ip->CreateObjectNode(new TriObject(runfix::meshOf(runfix::boxRoom(0, 0, 20, 20, 300))), "Pole");
        pole->SetUserPropString("kind", "pole");
        SetAnimateMode(true);
        pole->SetNodeTM(frame(3), TransMatrix({0, 0, 40}));
        SetAnimateMode(false);

        auto* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
        INode* cableNode = ip->CreateObjectNode(cable, "Cable");
        IParamBlock2* cb = cable->GetParamBlockByID(0);
        cb->Append(kCableAnchorPoints, Point3{0, 0, 100});
        cb->Append(kCableAnchorNodes, pole);
        cb->Append(kCableAnchorPoints, Point3{300, 0, 100});
        cb->Append(kCableAnchorNodes, static_cast<INode*>(nullptr));
        SetAnimateMode(true);
        cb->SetValue(kCableSagPercent, frame(4), 20.0f);
        SetAnimateMode(false);
        cableNode->AttachChild(ip->CreateObjectNode(new TriObject(), "Tag"));

        auto* tangle = static_cast<CableTangleObject*>(GetTangleDesc()->Create(false));
        IParamBlock2* tb = tangle->GetParamBlockByID(0);
        tb->SetValue(kTangleCables, 0, 3);
        tb->SetValue(kTanglePoints, 0, 5);
        tb->SetValue(kTangleLength, 0, 40.0f);
        ip->CreateObjectNode(tangle, "Tangle");
        std::string report;
        ASSERT_TRUE(tangle->Simulate(report)) << report;
        ASSERT_FALSE(tangle->Cache().frames.empty());
        ASSERT_EQ(tangle->Cache().frameAlive.size(), tangle->Cache().frames.size());

        auto* net = static_cast<CableNetObject*>(GetNetObjDesc()->Create(false));
        ip->CreateObjectNode(net, "Net");
        std::vector<NetSpan> spans(3);
        for (int i = 0; i < 3; ++i) {
            spans[size_t(i)].a = {100.0f * float(i), 0, 500};
            spans[size_t(i)].b = {100.0f * float(i) + 90, 0, 500};
            spans[size_t(i)].sagPercent = 4;
            spans[size_t(i)].radius = 2;
            spans[size_t(i)].id = 70 + i;
        }
        NetTray tray;
        tray.points = {{0, 0, 50}, {200, 0, 50}, {200, 200, 50}, {0, 0, 50}};
        tray.cableCount = 2;
        net->ReplaceContent(spans, {tray});
        net->Follow() = played(2, {2, 0});

        INode* room = ip->CreateObjectNode(new TriObject(runfix::meshOf(runfix::boxRoom(0, 0, 100, 60, 250))), "Room");
        auto* run = static_cast<CableRunObject*>(GetRunDesc()->Create(false));
        ip->CreateObjectNode(run, "Run");
        run->GetParamBlockByID(0)->Append(kRunSurfaces, room);
        run->GetParamBlockByID(0)->SetValue(kRunHeight, 0, 120.0f);
        run->GetParamBlockByID(0)->SetValue(kRunWires, 0, 3);
        run->GetParamBlockByID(0)->SetValue(kRunRelax, 0, 0);
        run->SetClipPoints({1, 4}, {{1, 2, 3}, {4, 5, 6}});
        run->Follow() = played(1, {});
    }

    // A follow result of wires x 3 points over two frames.
    static FollowResult played(int wires, std::vector<int32_t> kept) {
        FollowResult r;
        r.frameCount = 2;
        r.wireCount = wires;
        r.pointsPerWire = 3;
        r.radii.assign(size_t(wires), 0.5f);
        r.kept = std::move(kept);
        for (int f = 0; f < 2; ++f) {
            std::vector<V3> pts;
            for (int w = 0; w < wires; ++w)
                for (int p = 0; p < 3; ++p) pts.push_back({50.0f * float(p), 10.0f * float(w), 5.0f * float(f)});
            r.frames.push_back(pts);
        }
        r.tears = {{0, 1, 0, {0.5f, 0, 0}, 0.1f}};
        return r;
    }

    // What a user does with a loaded scene: every object renders at a few times.
    void evaluateScene() {
        for (INode* n : ip->AllNodes()) {
            Object* o = n->GetObjectRef() ? n->GetObjectRef()->FindBaseObject() : nullptr;
            auto* g = dynamic_cast<GeomObject*>(o);
            if (!g) continue;
            for (int f : {0, 3, 5}) {
                bool needDelete = false;
                Mesh* m = g->GetRenderMesh(frame(f), n, needDelete);
                if (needDelete) delete m;
            }
        }
    }

    // Loads bytes as the scene file: a load that fails leaves no scene behind, one that
    // succeeds evaluates.
    void loadAndEvaluate(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        ip->ResetScene();
        if (!ip->LoadScene(path)) {
            ASSERT_TRUE(ip->AllNodes().empty());
            return;
        }
        evaluateScene();
    }
};

TEST_F(SceneFile, EveryObjectWithEveryChunkSavesLoadsAndSavesToTheSameBytes) {
    buildScene();
    ASSERT_TRUE(ip->SaveScene(path));
    const std::vector<uint8_t> first = fileBytes(path);
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    ASSERT_EQ(ip->AllNodes().size(), 7u);
    ASSERT_TRUE(ip->SaveScene(path));
    EXPECT_TRUE(fileBytes(path) == first);
    // What was loaded is what was saved, not merely something that saves alike.
    auto* tangle = dynamic_cast<CableTangleObject*>(ip->GetINodeByName("Tangle")->GetObjectRef()->FindBaseObject());
    ASSERT_NE(tangle, nullptr);
    EXPECT_FALSE(tangle->Cache().frames.empty());
    auto* net = dynamic_cast<CableNetObject*>(ip->GetINodeByName("Net")->GetObjectRef()->FindBaseObject());
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->Follow().kept, (std::vector<int32_t>{2, 0}));
    auto* run = dynamic_cast<CableRunObject*>(ip->GetINodeByName("Run")->GetObjectRef()->FindBaseObject());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->ClipPointIndices(), (std::vector<int32_t>{1, 4}));
}

TEST_F(SceneFile, CutShortAtEveryByteLoadsAsAnErrorOrAWorkingScene) {
    buildScene();
    ASSERT_TRUE(ip->SaveScene(path));
    const std::vector<uint8_t> whole = fileBytes(path);
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        loadAndEvaluate(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        if (HasFatalFailure()) return;
    }
}

TEST_F(SceneFile, ChangedBytesLoadAsAnErrorOrAWorkingScene) {
    buildScene();
    ASSERT_TRUE(ip->SaveScene(path));
    const std::vector<uint8_t> whole = fileBytes(path);
    // One byte in every run of five (which one, and the value it takes, a hash of the run):
    // every field of every chunk is hit somewhere, at a cost the sanitizer builds can bear.
    constexpr size_t kRun = 5;
    for (size_t r = 0; r * kRun < whole.size(); ++r) {
        const uint32_t h = uint32_t(r) * 2654435761u;
        const size_t i = std::min(whole.size() - 1, r * kRun + (h >> 7) % kRun);
        const uint8_t mask = r % 2 ? uint8_t(0xFF) : uint8_t((h >> 13) | 1);
        SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(mask));
        std::vector<uint8_t> bytes = whole;
        bytes[i] ^= mask;
        loadAndEvaluate(bytes);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace kestrin
