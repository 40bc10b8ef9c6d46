// The follow operation in the stand-in host: frame range, movers from scene nodes, the
// network's reach filter, the progress bar, the events file and every report.
#include "tornado/follow_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/fpinterface.h"
#include "platform/interface.h"
#include "net/cables_tool.h"
#include "net/net_object.h"
#include "run/playback.h"
#include "run/run_tool.h"
#include "tests/run/run_scene.h"
#include "tests/support/ktwind.h"
#include "tests/support/pieces.h"
#include "tests/support/scratch.h"
#include "tornado/pieces_write.h"

namespace kestrin {
namespace {

using namespace platform;

// Steps by j / (n - 1), so both ends are included: 11 points over 200 units lie 20 apart. n must
// be at least 2, since one point would divide zero by zero.
Polyline line(V3 a, V3 b, int n) {
    Polyline p;
    for (int j = 0; j < n; ++j) p.push_back(a + (b - a) * (static_cast<float>(j) / static_cast<float>(n - 1)));
    return p;
}

// Wires of 11 points, 200 apart in y, spanning x 0..200 at z 300, held at both ends.
FollowInput wires(int count) {
    FollowInput in;
    for (int i = 0; i < count; ++i) {
        const float y = 200.0f * static_cast<float>(i);
        in.wires.push_back(line({0, y, 300}, {200, y, 300}, 11));
        in.radii.push_back(0.5f);
        // Pins are point indices into the wire, here the first and last of its 11 points; change
        // the point count above and the 10 must change with it.
        in.pins.push_back({0, 10});
    }
    // The expected reports name the CPU, so the tests must not depend on whether the machine has a
    // GPU.
    in.useGpu = false;
    return in;
}

// Starts each test from a reset platform with an animation range of frames 0 to 20 and a listener
// on the progress bar. Tests build their movers in the scene and hand the nodes straight to
// followTornado, which takes its frames from that range unless a pieces file brings its own.
class FollowTornado : public fixture::ScratchDirTest {
protected:
    Interface* ip = GetCOREInterface();
    // Holds the percentages told while the bar was active; the closing state is left out, so the
    // last entry is the last progress really reported.
    std::vector<int> percents;
    void SetUp() override {
        fixture::ScratchDirTest::SetUp();
        // The reset has to come before the range and the listener are set, or it could undo them.
        ResetPlatform();
        // Times are in ticks, hence the factor. Both ends count, so 0 to 20 makes 21 stored
        // frames.
        ip->SetAnimRange(Interval(0, 20 * ip->GetTicksPerFrame()));
        ip->SetProgressListener([this](const ProgressState& s) {
            if (s.active) percents.push_back(s.percent);
        });
    }
    // Undoes SetUp in reverse order: the platform first, then the scratch directory beneath it.
    void TearDown() override {
        ResetPlatform();
        fixture::ScratchDirTest::TearDown();
    }
    // A box node round `at`, moved by `move` per frame from frame 0 to frame 20.
    INode* mover(V3 at, V3 move, const std::string& name) {
        // The box reaches 20 units to each side of the node's origin, so a pin exactly at `at`
        // lies in its middle and neighbouring wires, 200 away, stay outside.
        INode* n = ip->CreateObjectNode(new TriObject(MakeBoxMesh({-20, -20, -20}, {20, 20, 20})), name);
        n->SetNodeTM(0, TransMatrix({at.x, at.y, at.z}));
        SetAnimateMode(true);
        // With animate mode on, this sets a key at frame 20 instead of moving the whole node. The
        // total is 20 times the step: a move of 5 a frame ends at 100 and passes 50 at frame 10.
        n->SetNodeTM(20 * ip->GetTicksPerFrame(), TransMatrix({at.x + 20 * move.x, at.y + 20 * move.y, at.z + 20 * move.z}));
        // Animate mode is global; left on, later node placements in the same test would become
        // keys too.
        SetAnimateMode(false);
        return n;
    }
};

// The report without its seconds, which vary.
std::string withoutSeconds(const std::string& report) {
    // Matches a number with one decimal, such as " 0.3 s on the ", and puts a fixed T in its place
    // so whole reports can be compared.
    return std::regex_replace(report, std::regex(" [0-9]+\\.[0-9] s on the "), " T s on the ");
}

// Covers the plainest follow: no wind, no pieces and a mover list holding only a null node, which
// has to be skipped. Two wires with two pins each give the 4 still pins.
TEST_F(FollowTornado, WithoutFilesOrMoversEveryPinIsStillAndTheReportSaysSo) {
    FollowResult result;
    // A leftover kept list from an earlier network follow; a follow that is not a network's has to
    // empty it.
    result.kept = {3};
    const std::string report = followTornado(wires(2), "", "", {nullptr}, result, false);
    EXPECT_EQ(withoutSeconds(report),
              "Followed the tornado: frames 0-20, 2 wires, 0 snapped. Pins: 0 on building pieces, 0 on moving objects, "
              "4 still. T s on the CPU. (no pieces file: only moving objects carry the wires)");
    EXPECT_EQ(result.startFrame, 0);
    EXPECT_EQ(result.frameCount, 21);
    EXPECT_EQ(result.wireCount, 2);
    EXPECT_EQ(result.pointsPerWire, 11);
    EXPECT_EQ(result.radii, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_TRUE(result.kept.empty());
    // The title can still be read after the bar has closed, so it is checked together with the
    // inactive state.
    EXPECT_EQ(ip->Progress().title, "Kestrin Cables: following the tornado");
    EXPECT_FALSE(ip->Progress().active);
    EXPECT_EQ(percents.back(), 100);

    // Files that are missing or not what they claim are passed over without a word.
    std::ofstream(file("bad.ktw")) << "not wind";
    std::ofstream(file("bad.ktp")) << "not pieces";
    // Both files exist but cannot be read as wind or pieces. The report is the one for no files at
    // all, down to its closing note, with 2 still pins for the single wire.
    EXPECT_EQ(withoutSeconds(followTornado(wires(1), file("bad.ktw"), file("bad.ktp"), {}, result, false)),
              "Followed the tornado: frames 0-20, 1 wires, 0 snapped. Pins: 0 on building pieces, 0 on moving objects, "
              "2 still. T s on the CPU. (no pieces file: only moving objects carry the wires)");
}

// The scene's own range is 0 to 20, so frames 100 to 159 in the report can only come from the
// pieces file.
TEST_F(FollowTornado, APiecesFileSetsTheFramesAndCarriesPinsNearItsPieces) {
    // A square piece under the first wire's start, baked over frames 100..159 and moving +x.
    std::vector<Piece> list{fixture::restingPiece(fixture::flatSquare({0, 0, 295}, 30), 60)};
    // A pose takes seven floats and the first is x, so 7 * k addresses the x of pose k. Pose 59
    // ends 118 units along.
    for (int k = 0; k < 60; ++k) list[0].poses[7 * k] += 2.0f * static_cast<float>(k);
    ASSERT_TRUE(savePiecesFile(file("p.ktp"), fixture::piecesOf(std::move(list), 100, 60, 100.0f)));
    FollowResult result;
    const std::string report = followTornado(wires(2), "", file("p.ktp"), {}, result, false);
    // Only the first wire's start, 5 units above the square, is close enough. Its far end is 200
    // away in x and the second wire 200 away in y, leaving 3 of the 4 pins still.
    EXPECT_EQ(withoutSeconds(report), "Followed the tornado: frames 100-159, 2 wires, 0 snapped. Pins: 1 on building "
                                      "pieces, 0 on moving objects, 3 still. T s on the CPU.");
    EXPECT_EQ(result.startFrame, 100);
    ASSERT_EQ(result.frameCount, 60);
    // frames is indexed from the start of the range, so entry 59 is frame 159, and point 0 is the
    // carried pin.
    EXPECT_NEAR(result.frames[59][0].x, 2.0f * 59, 1e-3f);
}

// One real mover sits on the wire's last pin, while a node without an object sits on its first.
// The pin counts show which of them was taken as a mover.
TEST_F(FollowTornado, MoversAreSceneNodesWithGeometryThatCarryThePinsTheirBoxesHold) {
    INode* away = mover({200, 0, 300}, {0, 5, 0}, "Away");
    INode* empty = ip->CreateObjectNode(nullptr, "Empty");
    // Placed right on pin 0, so the pin would be counted as carried if a node without geometry
    // were accepted.
    empty->SetNodeTM(0, TransMatrix({0, 0, 300}));
    FollowResult result;
    const std::string report = followTornado(wires(1), "", "", {empty, nullptr, away}, result, false);
    EXPECT_NE(report.find("Pins: 0 on building pieces, 1 on moving objects, 1 still."), std::string::npos) << report;
    ASSERT_EQ(result.frameCount, 21);
    // At 5 units a frame the pin has gone 100 by frame 20 and 50 by frame 10, while the other end
    // stays where it was.
    EXPECT_NEAR(result.frames[20][10].y, 100.0f, 1e-3f);
    EXPECT_NEAR(result.frames[10][10].y, 50.0f, 1e-3f);
    EXPECT_NEAR(result.frames[20][0].y, 0.0f, 1e-3f);
}

// Runs the same follow three times: the first writes the snaps and names the file, the second
// finds nothing new to write, and the third has no scene path to derive a folder from.
TEST_F(FollowTornado, SnapsGoToTheEventsFileOnceEvenWhenTheFollowRunsAgain) {
    // Pulls the far end along the wire by 30 units a frame. The wire is 200 long, so it must snap
    // well within the range.
    INode* away = mover({200, 0, 300}, {30, 0, 0}, "Away");
    // The events folder is named after the scene file: street.kcs gives street_tornado beside it.
    ip->SetCurFilePath(file("street.kcs").string());
    FollowResult result;
    const std::string first = followTornado(wires(1), "", "", {away}, result, false);
    ASSERT_FALSE(result.tears.empty()) << first;
    const std::string note = " " + std::to_string(result.tears.size()) + " snaps -> events.txt";
    // Compares only the end of the report, so the note must be the last thing in it.
    EXPECT_EQ(first.substr(first.size() - note.size()), note);
    std::ifstream events(file("street_tornado") / "events.txt");
    size_t lines = 0;
    // The comparison yields 0 or 1, so this counts the lines holding a spark event; there must be
    // one for each snap.
    for (std::string line; std::getline(events, line);) lines += line.find(" spark ") != std::string::npos;
    EXPECT_EQ(lines, result.tears.size());

    const std::string second = followTornado(wires(1), "", "", {away}, result, false);
    EXPECT_EQ(second.find("events.txt"), std::string::npos) << second;
    // The first 40 characters reach into the wire count, covering the frame range but stopping
    // before the parts that may differ between the runs.
    EXPECT_EQ(withoutSeconds(second).substr(0, 40), withoutSeconds(first).substr(0, 40));

    // An unsaved scene writes nothing and says nothing of it.
    ip->SetCurFilePath("");
    EXPECT_EQ(followTornado(wires(1), "", "", {away}, result, false).find("events.txt"), std::string::npos);
}

// With the last argument true, only wires the tornado reaches are simulated, and kept lists their
// indices in the input.
TEST_F(FollowTornado, ANetworkFollowsOnlyTheWiresTheTornadoReaches) {
    // Of 12 wires, 3 have a pin on a mover that moves (wires 2, 5 and 7); one mover stays put.
    INode* a = mover({0, 400, 300}, {0, 0, 4}, "A");
    INode* b = mover({200, 1000, 300}, {3, 0, 0}, "B");
    INode* c = mover({0, 1400, 300}, {0, -2, 0}, "C");
    // Holds the start of wire 10 but does not move, so that wire must not be kept.
    INode* still = mover({0, 2000, 300}, {0, 0, 0}, "Still");
    FollowResult result;
    const std::string report = followTornado(wires(12), "", "", {a, b, c, still}, result, true);
    EXPECT_EQ(result.kept, (std::vector<int32_t>{2, 5, 7}));
    EXPECT_EQ(result.wireCount, 3);
    const std::string tail = " (9 cables the wind never reaches stay as they hang.)";
    ASSERT_GT(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    EXPECT_NE(report.find("3 wires"), std::string::npos);

    // The same result object is passed again, so the three wires kept before must be gone when
    // nothing is reached.
    EXPECT_EQ(followTornado(wires(12), "", "", {still}, result, true),
              "The tornado does not reach any of these 12 cables in this frame range - they stay as they hang. "
              "Move the tornado's path through the streets.");
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.kept.empty());
}

TEST_F(FollowTornado, WindAbove6MetresASecondReachesAWire) {
    struct Case {
        float speed;  // m/s, uniform along +y
        bool reached;
    };
    // The two speeds lie just either side of the 6 m/s limit, so a changed limit or a mix-up of
    // units shows at once.
    for (const Case& c : {Case{5.9f, false}, Case{6.1f, true}}) {
        WindField w = fixture::makeWindField(30, 0, 24.0f, 100.0f);
        for (WindFrame& f : w.frames) {
            // The assignment below replaces the whole frame, time included, so the time is saved
            // and put back to keep the frames in sequence.
            const float t = f.time;
            f = fixture::stillAir(0.0f, c.speed);
            // Makes the field wide enough to cover both wires, so either both are reached or
            // neither is.
            f.outerRadius = 1e7f;
            f.time = t;
        }
        ASSERT_TRUE(fixture::writeKtwind(file("w.ktw"), w));
        FollowResult result;
        const std::string report = followTornado(wires(2), file("w.ktw").string(), "", {}, result, true);
        EXPECT_EQ(result.kept.size(), c.reached ? 2u : 0u) << report;
    }
}

// A cancel counts as a shorter follow, while a failure clears even the result of an earlier run.
TEST_F(FollowTornado, ACancelKeepsTheFramesReachedAndAFailureKeepsNothing) {
    // Half of the 20 steps is frame 10; with the start frame that makes 11 stored frames.
    ip->CancelProgressAt(50);
    FollowResult result;
    const std::string report = followTornado(wires(1), "", "", {}, result, false);
    EXPECT_NE(report.find("Followed the tornado: frames 0-10,"), std::string::npos) << report;
    EXPECT_EQ(result.frameCount, 11);
    // The cancel must be used up by the follow, or the next operation would stop at once.
    EXPECT_FALSE(ip->GetCancel());

    FollowInput bad = wires(2);
    // Leaves wire 1 with 10 points against 11 in wire 0, which the simulation refuses.
    bad.wires[1].pop_back();
    EXPECT_EQ(followTornado(bad, "", "", {}, result, false),
              "Could not follow the tornado: every wire needs the same point count");
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.frames.empty());
    EXPECT_FALSE(ip->Progress().active);
}

// The wall run's follow through its script interface.
class RunFollow : public runfix::RunScene {
protected:
    // Ten steps give 11 stored frames. The base set-up runs first, so the range set here is the
    // one that stands.
    void SetUp() override {
        runfix::RunScene::SetUp();
        ip->SetAnimRange(Interval(0, 10 * ip->GetTicksPerFrame()));
    }
    // Calls the published function by name, as a script would, and turns either kind of result
    // into text. This is why snap counts are compared with strings such as "0" and "-1".
    std::string call(const char* fn, std::vector<FPValue> args) {
        FPValue r;
        std::string error;
        EXPECT_TRUE(CallFunction("KestrinCablesRun", fn, args, r, error)) << error;
        return r.type == FPType::Int ? std::to_string(r.i) : r.s;
    }
    std::string follow(INode* node, const std::string& wind = "", const std::string& pieces = "") {
        return call("followTornado", {FPValue::Node(node), FPValue::Str(wind), FPValue::Str(pieces)});
    }
    // Collects what writeFollowResult emits piece by piece, so two results can be compared by one
    // string comparison.
    static std::string bytes(const FollowResult& r) {
        std::string out;
        writeFollowResult(r, [&](const void* d, size_t n) { out.append(static_cast<const char*>(d), n); });
        return out;
    }
};

TEST_F(RunFollow, AStillWallHoldsTheWiresAtTheClipsAndTheResultPlaysBack) {
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({flatWall()}, 120.0f, &node);
    pb(run)->SetValue(kRunWires, 0, 3);
    // The run has to be evaluated before its bundle is read, so that the wires reflect the count
    // just set.
    run->Evaluate(0);
    // A copy, because the bundle is compared again after playback has changed what the run shows.
    const RunBundle laid = run->Bundle();
    ASSERT_GE(laid.clipPositions.size(), 2u);
    const size_t wires = laid.wires.size();

    const std::string report = follow(node);
    std::vector<int32_t> indices;
    std::vector<V3> rest;
    // Works out the pins from the laid bundle independently of the follow. It also fills indices,
    // which the run must report as its clip points. The count for the first wire times the number
    // of wires gives the still pins expected below.
    const size_t pins = clipHoldPins(laid.wires[0], laid.clipPositions, indices, rest).size();
    EXPECT_EQ(withoutSeconds(report),
              "Followed the tornado: frames 0-10, " + std::to_string(wires) +
                  " wires, 0 snapped. Pins: 0 on building pieces, 0 on moving objects, " +
                  std::to_string(wires * pins) + " still. T s on the CPU. (no pieces file: only moving objects carry the wires)");
    EXPECT_EQ(call("snapCount", {FPValue::Node(node)}), "0");
    EXPECT_EQ(run->StatusText(), report);
    EXPECT_EQ(run->ClipPointIndices(), indices);
    EXPECT_EQ(run->Follow().frameCount, 11);
    EXPECT_EQ(run->Follow().radii, laid.wireRadius);

    // Played back while "dynamics" is on: the wires of the frame shown, valid at that instant.
    run->Evaluate(5 * ip->GetTicksPerFrame());
    ASSERT_TRUE(run->Playing());
    std::vector<int32_t> wireOf;
    const std::vector<Polyline> at5 = followFrameWires(run->Follow(), 5, wireOf);
    ASSERT_EQ(run->ShownBundle().wires.size(), at5.size());
    EXPECT_TRUE(run->ShownBundle().wires[0] == at5[0]);
    EXPECT_FALSE(run->ShownBundle().wires[0] == laid.wires[0]);  // sagged a little further
    const TimeValue t5 = 5 * ip->GetTicksPerFrame();
    // Each frame shows different wires, so the object is valid for that single tick only.
    EXPECT_EQ(run->ObjectValidity(t5), Interval(t5, t5));
    // Switching dynamics off must bring back the laid wires without discarding the follow result,
    // which is saved next.
    pb(run)->SetValue(kRunDynamics, 0, 0);
    run->Evaluate(5 * ip->GetTicksPerFrame());
    EXPECT_FALSE(run->Playing());
    EXPECT_TRUE(run->ShownBundle().wires[0] == laid.wires[0]);

    // Saved and loaded with the scene, byte for byte.
    const std::string saved = bytes(run->Follow());
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's scene.
    const std::string scene =
        (std::filesystem::temp_directory_path() / ("kestrin_run_follow_" + std::to_string(::getpid()) + ".kcs")).string();
    ASSERT_TRUE(ip->SaveScene(scene));
    // The reset drops the scene the run belonged to, so its bytes were taken before, and the
    // loaded run is looked up by name afterwards.
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(scene));
    std::filesystem::remove(scene);
    CableRunObject* loaded = runOf(ip->GetINodeByName("Run"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(bytes(loaded->Follow()), saved);
    EXPECT_EQ(loaded->ClipPointIndices(), indices);
}

// The wall itself acts as the mover: the run's clips sit on it, so their pins must travel with it.
TEST_F(RunFollow, AMovingWallCarriesTheRun) {
    INode* wallNode = flatWall();
    SetAnimateMode(true);
    wallNode->SetNodeTM(10 * ip->GetTicksPerFrame(), TransMatrix({0, -30, 0}));
    SetAnimateMode(false);
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({wallNode}, 120.0f, &node);
    pb(run)->SetValue(kRunWires, 0, 3);
    const std::string report = follow(node);
    // The leading space matters: without it, a count such as 10 would match as well.
    EXPECT_EQ(report.find(" 0 on moving objects"), std::string::npos) << report;
    const FollowResult& r = run->Follow();
    // Frames hold the wires one after another, so an index within the first wire is also an index
    // into the frame. That point must go the wall's full 30 units in y.
    const int32_t q = run->ClipPointIndices().at(0);
    EXPECT_NEAR(r.frames[10][static_cast<size_t>(q)].y - r.frames[0][static_cast<size_t>(q)].y, -30.0f, 1e-3f);
}

// Separates a run without wires, which gets a status text, from a node that is no run and from no
// node at all. The last two share one message.
TEST_F(RunFollow, NothingToFollowAndNotARun) {
    INode* node = nullptr;
    CableRunObject* run = makeRun(&node);  // no surfaces: no path, no wires
    EXPECT_EQ(follow(node), "Nothing to follow: the run has no wires yet.");
    EXPECT_EQ(run->StatusText(), "Nothing to follow: the run has no wires yet.");
    EXPECT_EQ(call("snapCount", {FPValue::Node(node)}), "-1");
    EXPECT_EQ(follow(flatWall("Other")), kNotARun);
    EXPECT_EQ(follow(nullptr), kNotARun);
}

// The network's follow through the cables tool interface, movers marked by the tornado tool.
class NetFollow : public FollowTornado {
protected:
    // The class is registered after the base set-up, because that resets the platform.
    void SetUp() override {
        FollowTornado::SetUp();
        ip->RegisterClassDesc(GetNetObjDesc());
    }
    // A network of spans 200 units apart in y, x 0..200 at z 300, sagging 2 %.
    INode* network(int spans, const std::string& name = "Net") {
        std::vector<NetSpan> list;
        for (int i = 0; i < spans; ++i) {
            NetSpan s;
            s.a = {0, 200.0f * static_cast<float>(i), 300};
            s.b = {200, 200.0f * static_cast<float>(i), 300};
            s.sagPercent = 2.0f;
            s.radius = 0.5f;
            // The id equals the position in the list, so kept entries, span numbers and y / 200
            // all agree in the tests.
            s.id = i;
            list.push_back(s);
        }
        auto* net = static_cast<CableNetObject*>(GetNetObjDesc()->Create(false));
        net->ReplaceContent(std::move(list), {});
        return ip->CreateObjectNode(net, name);
    }
    std::string call(const char* fn, std::vector<FPValue> args) {
        FPValue r;
        std::string error;
        EXPECT_TRUE(CallFunction("KestrinCablesTool", fn, args, r, error)) << error;
        return r.type == FPType::Int ? std::to_string(r.i) : r.s;
    }
    // Passes no wind and no pieces, so only marked movers can reach a span.
    std::string follow(INode* node) {
        return call("followTornado", {FPValue::Node(node), FPValue::Str(""), FPValue::Str("")});
    }
};

// No mover list is passed here: the tool has to find the movers in the scene by their property.
TEST_F(NetFollow, OfTwelveSpansTheThreeOnBakedMoversFollowAndTheRestHang) {
    INode* node = network(12);
    // Before any follow the count is -1, which tells "not followed" apart from "followed, no
    // snaps".
    EXPECT_EQ(call("snapCount", {FPValue::Node(node)}), "-1");
    // Baked pieces at the starts of spans 2, 5 and 7; an object carrying the property as
    // false, or none, is no mover, however it moves.
    for (int span : {2, 5, 7}) mover({0, 200.0f * static_cast<float>(span), 300}, {0, 0, 3}, "Piece")
                                   ->SetUserPropBool("KestrinTornadoBaked", true);
    // These two move exactly like the baked pieces, at spans 9 and 10. If the property were
    // ignored, five spans would be kept instead of three.
    mover({0, 200.0f * 9, 300}, {0, 0, 3}, "NotBaked")->SetUserPropBool("KestrinTornadoBaked", false);
    mover({0, 200.0f * 10, 300}, {0, 0, 3}, "Plain");

    const std::string report = follow(node);
    const std::string tail = " (9 cables the wind never reaches stay as they hang.)";
    ASSERT_GT(report.size(), tail.size()) << report;
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    CableNetObject* net = netOf(node);
    EXPECT_EQ(net->Follow().kept, (std::vector<int32_t>{2, 5, 7}));
    EXPECT_EQ(net->Follow().pointsPerWire, 16);
    EXPECT_EQ(call("snapCount", {FPValue::Node(node)}), std::to_string(net->Follow().tears.size()));
    EXPECT_EQ(cablesTool().FollowText(), report);

    // Saved and loaded with the scene, byte for byte, with the kept list.
    std::string saved;
    writeFollowResult(net->Follow(), [&](const void* d, size_t n) { saved.append(static_cast<const char*>(d), n); });
    // Saving comes after the bytes are taken and before the reset, since net belongs to the scene
    // being dropped.
    ASSERT_TRUE(ip->SaveScene(file("city.kcs").string()));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(file("city.kcs").string()));
    CableNetObject* loaded = netOf(ip->GetINodeByName("Net"));
    ASSERT_NE(loaded, nullptr);
    std::string back;
    writeFollowResult(loaded->Follow(), [&](const void* d, size_t n) { back.append(static_cast<const char*>(d), n); });
    EXPECT_EQ(back, saved);
    // Checked on its own because the bytes compared above do not include the kept list.
    EXPECT_EQ(loaded->Follow().kept, (std::vector<int32_t>{2, 5, 7}));
}

// An empty network is still a network and gets its own message; a box and a null node are both
// refused as not being one.
TEST_F(NetFollow, WhatIsNotANetworkOrHasNoSpans) {
    EXPECT_EQ(follow(network(0, "Empty")), "Nothing to follow: no spans.");
    EXPECT_EQ(follow(mover({0, 0, 0}, {0, 0, 0}, "Box")), "not a KestrinCableNet");
    EXPECT_EQ(follow(nullptr), "not a KestrinCableNet");
    EXPECT_EQ(call("snapCount", {FPValue::Node(nullptr)}), "-1");
}

}  // namespace
}  // namespace kestrin
