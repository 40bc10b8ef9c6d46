/*
 * Tests the cable object from its parameters to its mesh, its viewport label, picking, saving,
 * cloning, custom bulbs and snapping in a wind file. Most tests fill the anchor tables of a
 * parameter block, call UpdateMesh at a time, and then read the mesh together with the status text
 * that explains it. UpdateMesh may reuse a result that is still valid, so some tests empty the
 * validity interval before building again. The platform is global state, so the fixture resets it
 * around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cable/anchors_host.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/material_refresh.h"
#include "host/mark_item.h"
#include "core/wind_write.h"
#include "platform/interface.h"
#include "tests/support/ktwind.h"

using namespace kestrin;
using namespace kestrin::platform;

namespace {

// Material refresh is stopped before the platform is reset at both ends of a test. The view looks
// straight down at the origin without perspective, with +Y up, so the picking test can turn a
// point on the label into a pixel.
struct Cable : ::testing::Test {
    Interface* ip = GetCOREInterface();
    void SetUp() override {
        ResetPlatform();
        stopMaterialRefresh();
        ip->RegisterClassDesc(GetCableObjDesc());
        ip->GetActiveViewExp()->SetOrthographic({0, 0, 1000}, {0, 0, 0}, 1000.0f, {0, 1, 0});
    }
    void TearDown() override {
        stopMaterialRefresh();
        ResetPlatform();
    }
    // A cable node at the origin with grid anchors given in world space.
    CableObject* cableThrough(std::initializer_list<Point3> points, INode** nodeOut = nullptr) {
        auto* c = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
        INode* n = ip->CreateObjectNode(c);
        // Both tables grow together, so entry i of one belongs to entry i of the other. The null
        // node leaves the point free instead of tied to an object.
        for (Point3 p : points) {
            c->GetParamBlockByID(0)->Append(kCableAnchorPoints, p);
            c->GetParamBlockByID(0)->Append(kCableAnchorNodes, static_cast<INode*>(nullptr));
        }
        if (nodeOut) *nodeOut = n;
        return c;
    }
};

std::string tempScene(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("kestrin_cable_") + name)).string();
}

}  // namespace

TEST_F(Cable, BuildsItsMeshInItsOwnSpaceAndReportsItsStatus) {
    INode* node = nullptr;
    CableObject* cable = cableThrough({{0, 0, 0}}, &node);
    cable->UpdateMesh(0);
    EXPECT_EQ(cable->mesh.getNumFaces(), 0) << "one anchor: nothing to hang";
    EXPECT_EQ(cable->StatusText(),
              "Click two or more points in a viewport (right-click ends), or press Wire objects. For a whole "
              "KestrinCity press Wire the whole city.");

    // The second anchor makes a span possible. The node is also lifted by 50, so that world space
    // and node space differ and a missing conversion would show.
    cable->GetParamBlockByID(0)->Append(kCableAnchorPoints, Point3{200, 0, 0});
    node->SetNodeTM(0, TransMatrix({0, 0, 50}));
    AdvanceClock(0);
    // With an empty validity interval UpdateMesh has no earlier result to fall back on at time 0,
    // so it must build with the new anchor and the moved node.
    cable->ivalid.SetEmpty();
    cable->UpdateMesh(0);
    const Mesh& m = cable->mesh;
    ASSERT_GT(m.getNumFaces(), 0);
    // BuiltMesh stays in world space while the object's mesh is relative to the node: a vertex
    // built at z = 0 is stored at z = -50. Apart from that shift, the vertices and the face data
    // checked here match one to one.
    const CableMesh& built = cable->BuiltMesh();
    ASSERT_EQ(m.getNumVerts(), int(built.verts.size()));
    EXPECT_NEAR(m.getVert(0).z, built.verts[0].z - 50.0f, 1e-3f) << "world mesh moved into the node's space";
    EXPECT_EQ(m.faces[0].getMatID(), MtlID(built.faceMatIDs[0]));
    EXPECT_EQ(m.faces[0].getSmGroup(), built.faceSmoothing[0]);
    EXPECT_TRUE(m.faces[0].getEdgeVis(0) && m.faces[0].getEdgeVis(1) && m.faces[0].getEdgeVis(2));
    ASSERT_TRUE(m.mapSupport(1));
    EXPECT_EQ(m.getNumMapVerts(1), int(built.uvVerts.size()));
    EXPECT_GT(m.geomInvalidations, 0);
    EXPECT_EQ(cable->StatusText(), "2 anchors, 1 wire, 0 bulbs, " + std::to_string(m.getNumFaces()) + " faces.");
}

TEST_F(Cable, ShowsItsMeshAndTheLabelAndPicksByTheLabel) {
    INode* node = nullptr;
    CableObject* cable = cableThrough({{-100, 0, 0}, {100, 0, 0}}, &node);
    ip->RealizeViews();
    const NodeDisplay* d = ip->DisplayOf(node);
    ASSERT_NE(d, nullptr);
    // Two render items but one recorded draw: the mesh is handed over as an item of its own, and
    // the draw record belongs to the label's line list.
    ASSERT_EQ(d->items.GetNumberOfRenderItems(), 2u);
    EXPECT_EQ(d->items.GetRenderItem(0).kind, RenderItem::MeshItem);
    EXPECT_EQ(d->items.GetRenderItem(0).meshFaces, cable->mesh.getNumFaces());
    EXPECT_EQ(d->items.GetRenderItem(1).custom, cable->MarkItem());
    EXPECT_EQ(cable->MarkItem()->label(), "KESTRIN CABLES");
    ASSERT_EQ(d->drawn.draws.size(), 1u);
    const DrawRecord& draw = d->drawn.draws[0];
    EXPECT_EQ(draw.type, PrimitiveType::LineList);
    EXPECT_EQ(draw.material, MaterialKind::VertexColor);
    EXPECT_EQ(draw.primitives, cable->MarkItem()->GetPrimitiveCount());
    ASSERT_EQ(draw.buffers.size(), 2u);
    // The second buffer holds the vertex colours. Copying four bytes reads the first one without
    // relying on the buffer's type or alignment.
    uint32_t colour = 0;
    std::memcpy(&colour, draw.buffers[1]->Data(), 4);
    EXPECT_EQ(colour, 0xFFB4FFE0u);

    // The world box holds the label; a click on the label's text picks the cable.
    const Box3 label = cable->MarkItem()->box();
    Box3 world;
    cable->GetWorldBoundBox(0, node, nullptr, world);
    EXPECT_GE(world.pmax.x, label.pmax.x);
    EXPECT_LE(world.pmin.y, label.pmin.y);
    ViewExp* v = ip->GetActiveViewExp();
    // The text starts at 1.15 s and its first glyph is 0.186 s wide, so it ends at 1.336 s; its
    // height runs from -0.42 s to -0.12 s. The point (1.3 s, -0.27 s) therefore lies in the first
    // letter, at half height.
    float s = cable->MarkItem()->size();
    Point2 onText;
    ASSERT_TRUE(v->MapWorldToScreen({1.3f * s, -0.27f * s, 0}, onText));
    IPoint2 p{int(onText.x), int(onText.y)};
    EXPECT_EQ(cable->HitTest(0, node, HITTYPE_POINT, 0, 0, &p, v), 1);
    IPoint2 away{5, 5};
    EXPECT_EQ(cable->HitTest(0, node, HITTYPE_POINT, 0, 0, &away, v), 0);
    EXPECT_EQ(ip->PickNode(p.x, p.y), node);
}

// The label's size is 6 % of the box diagonal with a floor of 1, and 20 for an empty box. A 3 by 4
// box has diagonal 5, which gives 0.3 and is raised to 1; a 300 by 400 box has diagonal 500, which
// gives 30.
TEST(CableMark, SizeFollowsTheBoxAndTheTextKeepsItsPlace) {
    CableMarkItem item("KESTRIN CABLES");
    item.update(Box3());
    EXPECT_FLOAT_EQ(item.size(), 20.0f) << "an empty box";
    item.update(Box3({0, 0, 0}, {3, 4, 0}));
    EXPECT_FLOAT_EQ(item.size(), 1.0f) << "never below 1";
    item.update(Box3({0, 0, 0}, {300, 400, 0}));
    const float s = item.size();
    EXPECT_FLOAT_EQ(s, 30.0f);
    const int builds = item.builds();
    // The diagonal grows from 500 to about 500.06, a change of 0.012 %, so the strokes are kept.
    // At 330 by 400 it is about 518.6, some 3.7 % more, and they are built again.
    item.update(Box3({0, 0, 0}, {300.1f, 400, 0}));
    EXPECT_EQ(item.builds(), builds) << "a change under 0.1 % reuses the strokes";
    item.update(Box3({0, 0, 0}, {330, 400, 0}));
    EXPECT_EQ(item.builds(), builds + 1);
    // Back to the box that gave s = 30, since the positions below are measured in that size.
    item.update(Box3({0, 0, 0}, {300, 400, 0}));

    // The points form a line list, two for each stroke, so an odd count would leave a stroke
    // without its end.
    ASSERT_EQ(item.points().size() % 2, 0u);
    float textLeft = 1e30f, textRight = -1e30f, textLow = 1e30f, textHigh = -1e30f;
    for (const Point3& p : item.points()) {
        EXPECT_EQ(p.z, 0.0f);
        // Points left of 1.1 s belong to the mark beside the text and would spoil the text's
        // extents.
        if (p.x < 1.1f * s) continue;
        textLeft = std::min(textLeft, p.x);
        textRight = std::max(textRight, p.x);
        textLow = std::min(textLow, p.y);
        textHigh = std::max(textHigh, p.y);
    }
    EXPECT_NEAR(textLeft, 1.15f * s, 1e-3f);
    EXPECT_NEAR(textLow, -0.42f * s, 1e-3f);
    EXPECT_NEAR(textHigh, -0.12f * s, 1e-3f);
    // 14 characters at 0.96 x 0.3 s; the last glyph is 0.62 x 0.3 s wide.
    EXPECT_NEAR(textRight, 1.15f * s + 13 * 0.288f * s + 0.186f * s, 1e-3f);
    // With s = 30 the right edge is 34.5 + 112.32 + 5.58 = 152.4. The box ends exactly there, so
    // nothing in the mark reaches further right than the text.
    EXPECT_EQ(item.box().pmax.x, textRight);
}

TEST_F(Cable, SavedAndLoadedCablesKeepEveryParameterAndAnchor) {
    // Set before the cable is created, so its lengths come out in metres: the 0.4 cm radius
    // checked below is 0.004.
    ip->SetSystemUnitScale(UNITS_METERS, 1.0);
    INode* pole = ip->CreateObjectNode(new TriObject(MakeCylinderMesh({0, 0, 0}, 0.05f, 1, 8)), "Pole");
    pole->SetNodeTM(0, TransMatrix({3, 0, 0}));
    auto* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    INode* node = ip->CreateObjectNode(cable, "Cable");
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    // The first point is stored relative to its pole: (0, 0, 1) on a pole at x = 3 means (3, 0, 1)
    // in the world. The second has no node entry and stands for itself.
    pb->Append(kCableAnchorPoints, Point3{0, 0, 1});
    pb->Append(kCableAnchorNodes, pole);
    pb->Append(kCableAnchorPoints, Point3{-2, 0, 0});
    // Choosing a style applies its preset, which writes other parameters such as the radius and
    // the profile. The values set after it are the test's own.
    pb->SetValue(kCableStyle, 0, 9);
    pb->SetValue(kCableTornadoFile, 0, "wind.ktw");
    pb->SetValue(kCableBulbColor, 0, Color{0.1f, 0.2f, 0.3f});
    pb->SetValue(kCableBulbNode, 0, pole);
    // Animate mode is on for this one value, so the sag gets a key at time 1600 and the comparison
    // of key counts has something to find.
    SetAnimateMode(true);
    pb->SetValue(kCableSagPercent, 1600, 30.0f);
    SetAnimateMode(false);
    ASSERT_NEAR(pb->GetFloat(kCableRadius), 0.004f, 1e-7f) << "Hanging chain, 0.4 cm";
    EXPECT_NEAR(pb->GetFloat(kCableUVLength), 1.0f, 1e-6f);
    // Copies of the raw storage are taken because the scene reset below removes the cable and its
    // block. From then on neither the old cable nor the old pole may be used.
    std::vector<IParamBlock2::Store> before;
    for (int i = 0; i < pb->GetDesc()->Count(); ++i) before.push_back(pb->RawStore(i));
    (void)node;

    std::string path = tempScene("scene.kscn");
    ASSERT_TRUE(ip->SaveScene(path));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    std::remove(path.c_str());

    CableObject* loaded = cableOf(ip->GetINodeByName("Cable"));
    INode* pole2 = ip->GetINodeByName("Pole");
    ASSERT_TRUE(loaded && pole2);
    IParamBlock2* lb = loaded->GetParamBlockByID(0);
    // Raw fields are compared one by one, so a value that was converted or rescaled on the way
    // fails even if it reads back nearly right. Node references can't be compared this way, as the
    // loaded nodes are new objects; they are checked below against the pole found by name.
    for (int i = 0; i < lb->GetDesc()->Count(); ++i) {
        const auto& a = before[size_t(i)];
        const auto& b = lb->RawStore(i);
        SCOPED_TRACE(lb->GetDesc()->params[size_t(i)].name);
        EXPECT_EQ(a.value.i, b.value.i);
        EXPECT_EQ(a.value.f, b.value.f) << "never rescaled on load";
        EXPECT_EQ(a.value.p, b.value.p);
        EXPECT_EQ(a.value.s, b.value.s);
        EXPECT_EQ(a.keys.size(), b.keys.size());
        ASSERT_EQ(a.table.size(), b.table.size());
        for (size_t k = 0; k < a.table.size(); ++k) EXPECT_EQ(a.table[k].p, b.table[k].p);
    }
    EXPECT_EQ(lb->GetINode(kCableAnchorNodes, 0, 0), pole2);
    EXPECT_EQ(lb->GetINode(kCableBulbNode, 0), pole2);
    EXPECT_EQ(lb->GetInt(kCableProfile), 3) << "the loaded style applies no preset";
    // Resolves the anchors through the loaded pole, which shows that the reference works and that
    // the pole's own transform came back with it.
    Polyline a;
    ASSERT_TRUE(anchorPositions(loaded, 0, a));
    EXPECT_NEAR(a[0].x, 3.0f, 1e-5f);
    EXPECT_NEAR(a[0].z, 1.0f, 1e-5f);
    loaded->UpdateMesh(0);
    EXPECT_GT(loaded->mesh.getNumFaces(), 0);
}

// A clone needs a block of its own that starts with the same values. The copy is changed to 5
// sides and the original must still have 12, which a shared block would fail.
TEST_F(Cable, ClonesCarryTheirOwnParameters) {
    CableObject* cable = cableThrough({{0, 0, 0}, {100, 0, 0}});
    cable->GetParamBlockByID(0)->SetValue(kCableSides, 0, 12);
    ReferenceTarget* c = CloneRefHierarchy(cable);
    auto* copy = dynamic_cast<CableObject*>(c);
    ASSERT_NE(copy, nullptr);
    IParamBlock2* pb = copy->GetParamBlockByID(0);
    ASSERT_NE(pb, cable->GetParamBlockByID(0));
    EXPECT_EQ(pb->GetInt(kCableSides), 12);
    EXPECT_EQ(pb->Count(kCableAnchorPoints), 2);
    pb->SetValue(kCableSides, 0, 5);
    EXPECT_EQ(cable->GetParamBlockByID(0)->GetInt(kCableSides), 12);
    // The copy was never given a node, so the test has to delete it itself.
    copy->DeleteThis();
}

TEST_F(Cable, CustomBulbsHangFromTheirPivotWithTheLevelMaterials) {
    // A bulb whose pivot is at its top: the box sits 2 units below the pivot through the
    // object offset, and its node is far away (the bulb lives in its own space).
    Mesh box = MakeBoxMesh({-1, -1, 0}, {1, 1, 2});
    INode* bulb = ip->CreateObjectNode(new TriObject(box), "Bulb");
    bulb->SetNodeTM(0, TransMatrix({500, 500, 500}));
    bulb->SetObjOffsetTM(TransMatrix({0, 0, -2}));

    INode* cableNodeP = nullptr;
    CableObject* cable = cableThrough({{0, 0, 0}, {100, 0, 0}}, &cableNodeP);
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    // The validator is asked directly first, from an empty pick through the refused kinds to the
    // bulb. The variable still holds the bulb afterwards and is used for the accepted pick in the
    // rollout.
    BulbValidator v;
    EXPECT_TRUE(v.Validate(PBValue{})) << "an empty pick";
    PBValue pick;
    pick.n = cableNodeP;
    EXPECT_FALSE(v.Validate(pick)) << "the cable itself";
    INode* other = nullptr;
    cableThrough({{0, 50, 0}, {100, 50, 0}}, &other);
    pick.n = other;
    EXPECT_FALSE(v.Validate(pick)) << "another cable";
    pick.n = ip->CreateObjectNode(new LineShape({{0, 0, 0}, {1, 0, 0}}), "Line");
    EXPECT_FALSE(v.Validate(pick)) << "no triangle mesh";
    pick.n = bulb;
    EXPECT_TRUE(v.Validate(pick));

    ip->EditObject(cable);
    HWND lights = ip->FindRollupPage("String lights");
    ASSERT_NE(lights, nullptr);
    // The same rule is tried again through the rollout, to show that the validator is really
    // attached to the parameter.
    PBValue cablePick;
    cablePick.n = other;
    EXPECT_FALSE(ip->UserSetParam(lights, kCableBulbNode, cablePick)) << "the rollout refuses a cable";
    ASSERT_TRUE(ip->UserSetParam(lights, kCableBulbNode, pick));

    CustomBulb read;
    Interval valid = FOREVER;
    ASSERT_TRUE(readCustomBulb(cable, 0, valid, read));
    float top = -1e30f, low = 1e30f;
    // The object offset moves the box from 0..2 to -2..0, and the node's position at 500 must not
    // appear. Had the node's transform been applied, the top would be near 500.
    for (const V3& p : read.mesh.verts) {
        top = std::max(top, p.z);
        low = std::min(low, p.z);
    }
    EXPECT_NEAR(top, 0.0f, 1e-5f) << "hangs from its pivot";
    EXPECT_NEAR(low, -2.0f, 1e-5f);
    EXPECT_EQ(read.mesh.faces.size(), size_t(box.getNumFaces()));
    EXPECT_EQ(read.mesh.uvVerts.size(), 1u) << "an unmapped bulb gets one mapping vertex";

    pb->SetValue(kCableLightsOn, 0, true);
    pb->SetValue(kCableBulbLevels, 0, 1);
    // The parameter counts materials from 1 while faces store ids from 0, so 4 here is 3 on a
    // face. With a single level all bulbs share that id, and the exact count also shows that no
    // wire face carries it.
    pb->SetValue(kCableBulbMatID, 0, 4);
    cable->UpdateMesh(0);
    ASSERT_GT(cable->Bulbs(), 0);
    int bulbFaces = 0;
    for (const Face& f : cable->mesh.faces) bulbFaces += f.getMatID() == 3;
    EXPECT_EQ(bulbFaces, cable->Bulbs() * box.getNumFaces()) << "every bulb face takes the level material";
}

// A wind across the cable that grows by 10 m/s every frame from frame 5: a thin weak cable
// 10 m long snaps some frames in.
struct TornadoCable : Cable {
    // Each test writes its wind file, and in one case the events file, in this folder. It is
    // cleared before use in case an earlier run left something behind, and removed before the
    // platform is reset.
    std::filesystem::path dir;
    std::string windFile;
    void SetUp() override {
        Cable::SetUp();
        // ctest runs every test in its own process at the same time: one folder per test.
        dir = tempScene(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        windFile = (dir / "wind.ktw").string();
        ASSERT_TRUE(saveWindFile(windFile, fixture::rampWindField(10, 5, 100.0f, 10.0f)));
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        Cable::TearDown();
    }
    CableObject* tornadoCable() {
        // The anchors are 1000 units apart, which is the 10 m span at 1 cm per unit. The small
        // radius and the low strength make it snap before frame 20, where both tests build.
        CableObject* c = cableThrough({{0, 0, 800}, {1000, 0, 800}});
        IParamBlock2* pb = c->GetParamBlockByID(0);
        pb->SetValue(kCableRadius, 0, 0.5f);
        pb->SetValue(kCableTornadoStrength, 0, 0.05f);
        pb->SetValue(kCableTornadoFile, 0, windFile);
        return c;
    }
};

// No scene path is set here, so there is no place for an events file and the status asks for a
// save instead of writing one.
TEST_F(TornadoCable, SnapsInTheWindAndAsksForASaveWhenUnsaved) {
    CableObject* cable = tornadoCable();
    const TimeValue t = 20 * GetTicksPerFrame();
    cable->UpdateMesh(t);
    EXPECT_EQ(cable->ivalid.Start(), t);
    EXPECT_EQ(cable->ivalid.End(), t) << "a tornado mesh holds only at its frame";
    const std::string status = cable->StatusText();
    EXPECT_NE(status.find("  Tornado: 1 of 1 spans snap. Save the scene to write events.txt."),
              std::string::npos) << status;
    // Two loose ends, each a capped tube of 24 segments and 8 sides, instead of one span.
    EXPECT_EQ(cable->BuiltMesh().verts.size(), 2u * (25u * 8u + 2u));
}

TEST_F(TornadoCable, SavedSceneGetsItsEventsFileAndAMissingFileIsReported) {
    // The path has to be known before the build, because UpdateMesh itself writes the events file.
    // Its folder is named after the scene: street.max gives street_tornado beside it.
    ip->SetCurFilePath((dir / "street.max").string());
    CableObject* cable = tornadoCable();
    cable->UpdateMesh(20 * GetTicksPerFrame());
    EXPECT_NE(cable->StatusText().find("  Tornado: 1 of 1 spans snap."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "street_tornado" / "events.txt"));

    cable->GetParamBlockByID(0)->SetValue(kCableTornadoFile, 0, (dir / "gone.ktw").string());
    // The next build is at the same frame, so the earlier result could still count as valid;
    // emptying the interval makes the missing file noticed.
    cable->ivalid.SetEmpty();
    cable->UpdateMesh(20 * GetTicksPerFrame());
    EXPECT_NE(cable->StatusText().find("  Tornado wind file not found."), std::string::npos);
}

// A cable too big to build, or with anchors too far apart, shows an empty mesh and says why.
TEST_F(Cable, RefusedBuildsShowWhyInTheStatusText) {
    // Lights every 0.1 units along 100000 units come to about a million positions on the span, so
    // the build is refused before any face is made. The rfind calls with position 0 test how the
    // text starts, as the number after it may vary.
    CableObject* big = cableThrough({{0, 0, 0}, {100000, 0, 0}});
    IParamBlock2* pb = big->GetParamBlockByID(0);
    pb->SetValue(kCableWires, 0, 64);
    pb->SetValue(kCableLightsOn, 0, true);
    pb->SetValue(kCableLightSpacing, 0, 0.1f);
    big->UpdateMesh(0);
    EXPECT_EQ(big->mesh.getNumFaces(), 0);
    EXPECT_EQ(big->StatusText().rfind("Not built: this cable would make ", 0), 0u) << big->StatusText();

    // Each coordinate fits in a float, but the distance of 6e38 is above the largest float, about
    // 3.4e38, and becomes infinite. Checking the two anchors on their own would not catch this.
    CableObject* far = cableThrough({{-3e38f, 0, 0}, {3e38f, 0, 0}});
    far->UpdateMesh(0);
    EXPECT_EQ(far->mesh.getNumFaces(), 0);
    EXPECT_NE(far->StatusText().find("finite"), std::string::npos) << far->StatusText();

    // The refusal must not stick: without lights the same cable with its 64 wires is small enough,
    // and the next update builds it and replaces the status.
    pb->SetValue(kCableLightsOn, 0, false);
    big->UpdateMesh(0);
    EXPECT_GT(big->mesh.getNumFaces(), 0);
    EXPECT_EQ(big->StatusText().rfind("2 anchors, 64 wires", 0), 0u) << big->StatusText();
}

// A saved scene is read as input: counts and plain numbers stored beyond their ranges (by a
// script, or in a damaged file) come back inside them.
TEST_F(Cable, LoadingHoldsSavedValuesToTheirRanges) {
    struct Case {
        int sides;
        int loadedSides;
    };
    // The sides are held to 3..64, so -5 becomes 3 and the two large values become 64. The sag of
    // 1e30 is held to 100 in each round.
    for (Case c : {Case{2000000000, 64}, Case{-5, 3}, Case{13959176, 64}}) {
        CableObject* cable = cableThrough({{0, 0, 0}, {100, 0, 0}});
        IParamBlock2* pb = cable->GetParamBlockByID(0);
        pb->SetValue(kCableSides, 0, c.sides);
        pb->SetValue(kCableSagPercent, 0, 1e30f);
        const std::string path = tempScene("ranges.kscn");
        ASSERT_TRUE(ip->SaveScene(path));
        ip->ResetScene();
        ASSERT_TRUE(ip->LoadScene(path));
        std::remove(path.c_str());
        // The cable was given no name, so it is found by its class. This works because the scene
        // holds only one cable.
        CableObject* loaded = nullptr;
        for (INode* n : ip->AllNodes())
            if (CableObject* o = cableOf(n)) loaded = o;
        ASSERT_NE(loaded, nullptr);
        IParamBlock2* lb = loaded->GetParamBlockByID(0);
        EXPECT_EQ(lb->GetInt(kCableSides), c.loadedSides);
        EXPECT_FLOAT_EQ(lb->GetFloat(kCableSagPercent), 100.0f);
        loaded->UpdateMesh(0);
        EXPECT_GT(loaded->mesh.getNumFaces(), 0);
        // Empties the scene for the next round. Otherwise the loaded cable would be saved along
        // with the new one, and the search could return the wrong one.
        ip->ResetScene();
    }
}
