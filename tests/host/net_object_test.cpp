/*
 * Exercises the cable network object from creation through parameters, display, meshes, saving and
 * loading to cloning and picking. ReplaceContent gives a network its spans and trays; LineList,
 * UpdateMesh, GetRenderMesh and BuildFullMesh turn them into output under the settings in
 * parameter block 0. A follow result, written through Follow(), takes over the spans it simulated
 * while dynamics is on. Load must cope with chunks whose counts are false, so it gets hand-built
 * ones as well as a real scene.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "host/material_refresh.h"
#include "net/net_object.h"
#include "net/net_params.h"
#include "platform/interface.h"
#include "platform/node.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

struct Net : ::testing::Test {
    Interface* ip = GetCOREInterface();
    void SetUp() override {
        ResetPlatform();
        ip->RegisterClassDesc(GetNetObjDesc());
        // Picking and display need a view; this one is fixed so that screen positions do not vary
        // between tests.
        ip->GetActiveViewExp()->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 1000.0f, {0, 1, 0});
    }
    void TearDown() override { ResetPlatform(); }

    // Makes a network and puts it on a node in the scene. Tests keep the raw pointer but do not
    // delete it; ResetPlatform in TearDown ends the scene.
    CableNetObject* makeNet(INode** nodeOut = nullptr, const char* name = "Net") {
        auto* net = static_cast<CableNetObject*>(GetNetObjDesc()->Create(false));
        INode* n = ip->CreateObjectNode(net, name);
        if (nodeOut) *nodeOut = n;
        return net;
    }
};

NetSpan span(V3 a, V3 b, uint8_t kind = 0, int32_t id = 1) {
    NetSpan s;
    s.a = a;
    s.b = b;
    s.sagPercent = 4.0f;
    s.radius = 2.0f;
    s.kind = kind;
    s.matID = 2;
    s.id = id;
    return s;
}

// Spans of 90 at a pitch of 100, so neighbours do not touch, with ids counting up from 7920 to
// tell them apart.
std::vector<NetSpan> row(int n) {
    std::vector<NetSpan> spans;
    for (int i = 0; i < n; ++i)
        spans.push_back(span({100.0f * i, 0, 500}, {100.0f * i + 90, 0, 500}, 0, 7920 + i));
    return spans;
}

NetTray tray() {
    NetTray t;
    // The last point repeats the first, which closes the square.
    t.points = {{0, 0, 50}, {200, 0, 50}, {200, 200, 50}, {0, 200, 50}, {0, 0, 50}};
    t.width = 25;
    t.cableCount = 3;
    t.trayMatID = 5;
    t.cableMatID = 6;
    return t;
}

// A follow result of two wires of two points over frames 0 and 1, wire k standing for kept[k].
FollowResult followed(std::vector<int32_t> kept) {
    FollowResult r;
    r.frameCount = 2;
    r.wireCount = 2;
    r.pointsPerWire = 2;
    r.radii = {1, 1};
    r.kept = std::move(kept);
    // Each frame holds 2 x 2 points, first those of wire 0 and then those of wire 1. Frame 1 is
    // the same shape 9 units higher, so a test can tell which frame was played.
    r.frames = {{{0, 0, 0}, {50, 0, 0}, {0, 10, 0}, {50, 10, 0}}, {{0, 0, 9}, {50, 0, 9}, {0, 10, 9}, {50, 10, 9}}};
    return r;
}

std::string tempScene(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kestrin_net_") + name + "_" + std::to_string(::getpid()) + ".kcs"))
        .string();
}

TEST_F(Net, NewNetworkIsEmptyWithTheDefaultBoxAndItsLabel) {
    INode* node = nullptr;
    CableNetObject* net = makeNet(&node);
    EXPECT_TRUE(net->Spans().empty());
    Box3 box;
    net->GetLocalBoundBox(0, node, nullptr, box);
    // With no content the box still has a size, 10 units each way, instead of being empty.
    EXPECT_EQ(box.pmin.x, -10.0f);
    EXPECT_EQ(box.pmax.z, 10.0f);
    net->UpdateMesh(0);
    EXPECT_EQ(net->mesh.getNumFaces(), 0);
    ip->RealizeViews();
    const NodeDisplay* shown = ip->DisplayOf(node);
    ASSERT_NE(shown, nullptr);
    ASSERT_GE(shown->items.GetNumberOfRenderItems(), 1u);
    EXPECT_EQ(net->MarkItem()->label(), "KESTRIN CABLE NET");

    // The creation click puts it at the origin and ends.
    Matrix3 mat;
    mat.SetTrans({5, 5, 5});
    EXPECT_EQ(net->GetCreateMouseCallBack()->proc(nullptr, MOUSE_POINT, 0, 0, {}, mat), CREATE_STOP);
    EXPECT_EQ(mat.GetTrans().x, 0.0f);
    EXPECT_EQ(net->GetCreateMouseCallBack()->proc(nullptr, MOUSE_ABORT, 0, 0, {}, mat), CREATE_ABORT);
    EXPECT_EQ(net->GetCreateMouseCallBack()->proc(nullptr, MOUSE_MOVE, 0, 0, {}, mat), CREATE_CONTINUE);
}

TEST_F(Net, ParameterTableDefaults) {
    CableNetObject* net = makeNet();
    IParamBlock2* pb = net->GetParamBlockByID(0);
    EXPECT_EQ(pb->GetInt(kNetSegments), 12);
    EXPECT_EQ(pb->GetInt(kNetVpMax), 200000);
    EXPECT_EQ(pb->GetInt(kNetWindPeriod), 60);
    EXPECT_FLOAT_EQ(pb->GetFloat(kNetSnapStretch), 0.005f);
    EXPECT_EQ(pb->GetInt(kNetTornadoSnap), 1);
    ASSERT_NE(findNetParam("vpMode"), nullptr);
    EXPECT_EQ(findNetParam("vpMode")->items.size(), 3u);
    EXPECT_EQ(findNetParam("nothing"), nullptr);
    EXPECT_EQ(netParamTable().size(), 19u);

    // A network made in a metre scene keeps its defaults: its sizes come from its spans.
    ip->SetSystemUnitScale(UNITS_METERS, 1.0);
    IParamBlock2* metres = makeNet(nullptr, "InMetres")->GetParamBlockByID(0);
    EXPECT_EQ(metres->GetFloat(kNetUVLength), 100.0f);
    EXPECT_EQ(metres->GetFloat(kNetWindAmp), 20.0f);

    Interval valid = FOREVER;
    NetEvalSettings s = readNetSettings(pb, 0, valid);
    EXPECT_EQ(s.windAmp, 0.0f);  // sway off: no amount, whatever the spinner says
    EXPECT_TRUE(valid == FOREVER);
    pb->SetValue(kNetWindOn, 0, true);
    pb->SetValue(kNetSceneScale, 0, 0.0f);  // counts as 0.001
    // valid starts from FOREVER again, so the interval found afterwards comes from this read
    // alone.
    valid = FOREVER;
    // A frame is 160 ticks, so this is frame 7. With the wind on, the settings hold for this one
    // tick only.
    s = readNetSettings(pb, 160 * 7, valid);
    // The default amount of 20 is scaled along with the sizes: 20 x 0.001 = 0.02.
    EXPECT_FLOAT_EQ(s.windAmp, 20.0f * 0.001f);
    EXPECT_FLOAT_EQ(s.radiusScale, 0.001f);
    EXPECT_FLOAT_EQ(s.time, 7.0f);
    EXPECT_TRUE(valid == Interval(160 * 7, 160 * 7));
}

TEST_F(Net, EditingShowsTheNetworkRolloutOnly) {
    CableNetObject* net = makeNet();
    ip->EditObject(net);
    const std::vector<HWND> pages = ip->RollupPages();
    ASSERT_EQ(pages.size(), 1u);  // no cable tools or about rollouts
    EXPECT_EQ(pages[0]->title, "Kestrin Cables - Network");
    // "Render shape", "Viewport", "Wind", "Tornado", in that order of controls.
    EXPECT_EQ(pages[0]->paramIds, (std::vector<int>{0, 1, 2, 3, 10, 11, 18, 12, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17}));
    // A spinner holds its range.
    EXPECT_TRUE(ip->UserSetParam(pages[0], kNetSegments, PBValue::Int(500)));
    // 500 is held at the spinner's upper end, 64.
    EXPECT_EQ(net->GetParamBlockByID(0)->GetInt(kNetSegments), 64);
    ip->StopEditing();
    EXPECT_TRUE(ip->RollupPages().empty());
}

TEST_F(Net, DotsLeaveTheObjectMeshEmptyButRenderingBuildsEverything) {
    CableNetObject* net = makeNet();
    net->ReplaceContent(row(3), {tray()});
    // The mode has not been touched, so this shows that a new network starts without a viewport
    // mesh.
    net->UpdateMesh(0);
    EXPECT_EQ(net->mesh.getNumFaces(), 0);
    bool needDelete = false;
    Mesh* render = net->GetRenderMesh(0, nullptr, needDelete);
    ASSERT_NE(render, nullptr);
    // True hands the mesh to the caller, which is why the test deletes it below.
    EXPECT_TRUE(needDelete);
    CableMesh full;
    net->BuildFullMesh(0, full);
    EXPECT_EQ(render->getNumFaces(), static_cast<int>(full.faceCount()));
    EXPECT_GT(render->getNumFaces(), 76);
    delete render;

    // The same content in mesh mode: the viewport mesh now has as many faces as the full build.
    net->GetParamBlockByID(0)->SetValue(kNetVpMode, 0, int(kNetMesh));
    net->UpdateMesh(0);
    EXPECT_EQ(net->mesh.getNumFaces(), static_cast<int>(full.faceCount()));
    Object* tri = net->ConvertToType(0, triObjectClassID);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(static_cast<TriObject*>(tri)->GetMesh().getNumFaces(), static_cast<int>(full.faceCount()));
    // The conversion gives a separate object that is on no node, so the test has to free it.
    tri->DeleteThis();
}

TEST_F(Net, LineListIsReusedWhileScrubbingAndFollowsSway) {
    CableNetObject* net = makeNet();
    net->ReplaceContent(row(10), {});
    IParamBlock2* pb = net->GetParamBlockByID(0);
    pb->SetValue(kNetVpMode, 0, int(kNetLines));
    pb->SetValue(kNetVpPercent, 0, 50.0f);
    // LineList writes a key beside the list it returns. Equal keys mean the same list may be
    // reused, differing keys that it was built anew.
    uint64_t key = 0, later = 0;
    const NetLineList* first = &net->LineList(0, key);
    // 50 percent of ten spans is 5, each with 12 segments of two end points: 120 points.
    EXPECT_EQ(first->size(), 5u * 12u * 2u);
    net->LineList(160 * 30, later);
    EXPECT_EQ(later, key);  // nothing moves with time: the same list
    pb->SetValue(kNetWindOn, 0, true);
    uint64_t swaying = 0;
    net->LineList(0, swaying);
    EXPECT_NE(swaying, key);
    // With the wind on, the list depends on the time, so frame 30 needs another key than frame 0.
    net->LineList(160 * 30, later);
    EXPECT_NE(later, swaying);
}

TEST_F(Net, LinesAreDrawnInTheNodesWireColour) {
    INode* node = nullptr;
    CableNetObject* net = makeNet(&node);
    net->ReplaceContent(row(4), {});
    net->GetParamBlockByID(0)->SetValue(kNetVpMode, 0, int(kNetLines));
    node->SetWireColor(RGBColor(40, 50, 60));
    ip->RealizeViews();
    ASSERT_NE(net->LineItem(), nullptr);
    // One primitive per segment: 4 spans x 12 segments = 48.
    EXPECT_EQ(net->LineItem()->GetPrimitiveCount(), 4u * 12u);
    const NodeDisplay* shown = ip->DisplayOf(node);
    ASSERT_NE(shown, nullptr);
    bool drewLines = false;
    for (const DrawRecord& d : shown->drawn.draws) {
        // The node draws more than its lines, its label for one, so the line draw is picked out by
        // its primitive count.
        if (d.primitives != 4u * 12u) continue;
        drewLines = true;
        ASSERT_EQ(d.buffers.size(), 2u);
        uint32_t colour = 0;
        // The second buffer starts with the colour of the first vertex. Copying the bytes avoids
        // reading them through a pointer of another type.
        std::memcpy(&colour, d.buffers[1]->Data(), 4);
        // Alpha is on top, then red, green and blue: 40 = 0x28, 50 = 0x32, 60 = 0x3C.
        EXPECT_EQ(colour, 0xFF28323Cu);
    }
    // Without this the test would pass when no draw had the expected count and the loop checked
    // nothing.
    EXPECT_TRUE(drewLines);
}

TEST_F(Net, SavedAndLoadedKeepsSpansByteForByteAndTraysFieldForField) {
    INode* node = nullptr;
    CableNetObject* net = makeNet(&node, "Cables_Power");
    std::vector<NetSpan> spans = row(5);
    spans[2].kind = 7;  // outside 0..3: kept as it is
    spans[3].reserved[0] = 0;
    net->ReplaceContent(spans, {tray(), NetTray{}});
    // The follow result has to travel with the scene too, its kept list included.
    net->Follow() = followed({4, 1});
    const std::string path = tempScene("roundtrip");
    ASSERT_TRUE(ip->SaveScene(path));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    std::filesystem::remove(path);
    CableNetObject* loaded = netOf(ip->GetINodeByName("Cables_Power"));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->Spans().size(), spans.size());
    // Comparing raw memory covers the reserved bytes and the odd kind as well, which a comparison
    // of known fields could miss.
    EXPECT_EQ(std::memcmp(loaded->Spans().data(), spans.data(), spans.size() * sizeof(NetSpan)), 0);
    ASSERT_EQ(loaded->Trays().size(), 2u);
    const NetTray& t = loaded->Trays()[0];
    const NetTray want = tray();
    EXPECT_EQ(t.points, want.points);
    EXPECT_EQ(t.width, want.width);
    EXPECT_EQ(t.height, want.height);
    EXPECT_EQ(t.thickness, want.thickness);
    EXPECT_EQ(t.cableCount, want.cableCount);
    EXPECT_EQ(t.cableRadius, want.cableRadius);
    EXPECT_EQ(t.trayMatID, want.trayMatID);
    EXPECT_EQ(t.cableMatID, want.cableMatID);
    EXPECT_TRUE(loaded->Trays()[1].points.empty());
    EXPECT_GT(loaded->ContentVersion(), 1u);
    const FollowResult& f = loaded->Follow();
    EXPECT_EQ(f.frameCount, 2);
    // The frames do not depend on the kept list, so an empty one serves for the expected value.
    EXPECT_EQ(f.frames, followed({}).frames);
    EXPECT_EQ(f.kept, (std::vector<int32_t>{4, 1}));
}

// Chunks as a scene file could hold them, whatever they claim.
ILoad chunks(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& list) {
    // Written with the platform's own saver, so the chunk framing is sound and only the payloads
    // are wrong.
    ISave s;
    for (const auto& [id, bytes] : list) {
        s.BeginChunk(id);
        ULONG n = 0;
        // An empty payload still makes a chunk, one with nothing in it.
        if (!bytes.empty()) s.Write(bytes.data(), ULONG(bytes.size()), &n);
        s.EndChunk();
    }
    return ILoad(s.Bytes());
}

template <class... T>
std::vector<uint8_t> bytesOf(T... values) {
    std::vector<uint8_t> out;
    (
        [&] {
            // Appends the values as they lie in memory. The comma fold runs from left to right, so
            // the bytes follow the order of the arguments, with no padding between them.
            const auto* p = reinterpret_cast<const uint8_t*>(&values);
            out.insert(out.end(), p, p + sizeof(values));
        }(),
        ...);
    return out;
}

TEST_F(Net, ChunksClaimingMoreThanTheyHoldLoadNothing) {
    CableNetObject* net = makeNet();
    const NetSpan one = span({1, 2, 3}, {4, 5, 6});
    std::vector<uint8_t> fits = bytesOf(int32_t{1}, one);

    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        size_t spans;
    };
    const Case cases[] = {
        {"one span", fits, 1},
        {"60,000,000 spans", bytesOf(int32_t{60000000}, one), 0},
        {"negative count", bytesOf(int32_t{-1}, one), 0},
        {"two claimed, one held", bytesOf(int32_t{2}, one), 0},
        {"no count", {}, 0},
    };
    for (const Case& c : cases) {
        // Three spans are put back before each load, so a count of 0 shows that a refused chunk
        // also clears the old content.
        net->ReplaceContent(row(3), {});
        // The second chunk has an id the network does not know; it must be passed over without
        // spoiling the result.
        ILoad in = chunks({{kNetSpansChunk, c.payload}, {0x7777, {1, 2, 3}}});
        ASSERT_EQ(net->Load(&in), IO_OK) << c.what;
        EXPECT_EQ(net->Spans().size(), c.spans) << c.what;
    }

    // A tray claiming a million points (or more than it holds) keeps its fields and no points.
    const std::vector<uint8_t> head = bytesOf(int32_t{1000000}, 10.0f, 2.0f, 0.5f, int32_t{2}, 0.3f, int32_t{0x0201});
    std::vector<uint8_t> short1 = bytesOf(int32_t{3}, 10.0f, 2.0f, 0.5f, int32_t{2}, 0.3f, int32_t{0x0201}, V3{1, 2, 3});
    ILoad in = chunks({{kNetTrayChunk, head}, {kNetTrayChunk, short1}, {kNetTrayChunk, bytesOf(int32_t{4})}});
    ASSERT_EQ(net->Load(&in), IO_OK);
    // Each tray chunk makes a tray, even when its points are refused or it is cut short.
    ASSERT_EQ(net->Trays().size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        const NetTray& t = net->Trays()[i];
        EXPECT_TRUE(t.points.empty()) << i;
        EXPECT_EQ(t.width, 10.0f) << i;
        EXPECT_EQ(t.cableCount, 2) << i;
        // Both materials are packed into 0x0201: the low byte gives 1 for the tray, the next byte
        // 2 for its cables.
        EXPECT_EQ(t.trayMatID, 1) << i;
        EXPECT_EQ(t.cableMatID, 2) << i;
    }
    EXPECT_EQ(net->Trays()[2].width, 30.0f);  // cut short: the defaults
    EXPECT_EQ(net->Trays()[2].cableMatID, 1);

    // The kept list of a follow result, by the same rules.
    const struct {
        const char* what;
        std::vector<uint8_t> payload;
        std::vector<int32_t> kept;
    } keptCases[] = {
        {"two entries", bytesOf(int32_t{2}, int32_t{5}, int32_t{-3}), {5, -3}},
        {"60,000,000 entries", bytesOf(int32_t{60000000}, int32_t{5}), {}},
        {"negative count", bytesOf(int32_t{-2}, int32_t{5}), {}},
        {"two claimed, one held", bytesOf(int32_t{2}, int32_t{5}), {}},
    };
    for (const auto& c : keptCases) {
        ILoad k = chunks({{kNetKeptChunk, c.payload}});
        ASSERT_EQ(net->Load(&k), IO_OK) << c.what;
        // The first case leaves {5, -3} behind, so the empty lists after it show that a refused
        // chunk does not keep the earlier entries. A negative entry is loaded as it stands.
        EXPECT_EQ(net->Follow().kept, c.kept) << c.what;
    }
}

TEST_F(Net, AFollowResultIsPlayedWhileDynamicsIsOn) {
    CableNetObject* net = makeNet();
    net->ReplaceContent(row(3), {});
    IParamBlock2* pb = net->GetParamBlockByID(0);
    pb->SetValue(kNetVpMode, 0, int(kNetLines));
    uint64_t still = 0, later = 0;
    // No follow result is there yet, so the spans hang as plain catenaries although dynamics is
    // on; the count is kept for the comparison at the end.
    const size_t catenaries = net->LineList(0, still).size();
    // The wires stand for spans 2 and 0, which leaves span 1 to be drawn as a catenary. A wire of
    // two points gives one segment, so the list has 1 + 1 + 15 = 17 segments, or 34 points.
    net->Follow() = followed({2, 0});
    // Follow() was written to from outside, so the network has to be told before its lines are
    // asked for again.
    net->FollowChanged();
    // The two wires' segments and the one span they did not simulate, at 15 segments.
    EXPECT_EQ(net->LineList(0, still).size(), (1u + 1u + 15u) * 2u);
    net->LineList(160, later);
    EXPECT_NE(later, still);  // the played result moves with time
    CableMesh m;
    // Tick 160 is frame 1. A mesh built from a played frame holds for that tick alone.
    EXPECT_TRUE(net->BuildFullMesh(160, m) == Interval(160, 160));
    // Frame 1 lies at z = 9; the tolerance leaves room for mesh vertices that sit around the wire
    // and not on its centre line.
    EXPECT_NEAR(m.verts[0].z, 9.0f, 2.5f);

    pb->SetValue(kNetDynamics, 0, false);
    // Switching dynamics off brings the catenaries back although the follow result is still
    // stored. With the wind off as well, the mesh below holds for all time.
    EXPECT_EQ(net->LineList(0, still).size(), catenaries);
    EXPECT_TRUE(net->BuildFullMesh(160, m) == FOREVER);
}

TEST_F(Net, CloneCopiesTheContent) {
    CableNetObject* net = makeNet();
    net->ReplaceContent(row(2), {tray()});
    net->Follow() = followed({});
    RemapDir remap;
    auto* copy = static_cast<CableNetObject*>(net->Clone(remap));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Spans().size(), 2u);
    EXPECT_EQ(copy->Trays().size(), 1u);
    EXPECT_FALSE(followResultPresent(copy->Follow()));  // the follow belongs to the source
    // The copy needs a parameter block of its own, or editing one network would change the other.
    EXPECT_NE(copy->GetParamBlockByID(0), net->GetParamBlockByID(0));
    // The copy was not put on a node, so the test frees it.
    copy->DeleteThis();
}

TEST_F(Net, PickingTheLinesAndMissingThem) {
    INode* node = nullptr;
    CableNetObject* net = makeNet(&node);
    net->ReplaceContent({span({-300, 0, 0}, {300, 0, 0})}, {});
    net->GetParamBlockByID(0)->SetValue(kNetVpMode, 0, int(kNetLines));
    // Without sag the span is a straight line along x, so the point mapped below lies on it.
    net->GetParamBlockByID(0)->SetValue(kNetSagScale, 0, 0.0f);
    ViewExp* vpt = ip->GetActiveViewExp();
    Point2 on;
    ASSERT_TRUE(vpt->MapWorldToScreen({-200, 0, 0}, on));  // away from the label
    IPoint2 p{int(on.x), int(on.y)};
    EXPECT_EQ(net->HitTest(0, node, HITTYPE_POINT, 0, 0, &p, vpt), 1);
    // The span runs across the screen, so 100 pixels along y is well clear of it.
    IPoint2 far{p.x, p.y + 100};
    EXPECT_EQ(net->HitTest(0, node, HITTYPE_POINT, 0, 0, &far, vpt), 0);
}

}  // namespace
