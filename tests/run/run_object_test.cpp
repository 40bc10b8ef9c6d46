// The wall run in the stand-in host: evaluation from the listed surfaces, a spline or a
// height, the status and the script interface, the world-to-object rule, the display modes,
// boxes, picking, the scene chunk and creation.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

#include "platform/fpinterface.h"
#include "run/brush_mode.h"
#include "run/run_mesh.h"
#include "run/run_tool.h"
#include "tests/run/run_scene.h"

namespace kestrin {
namespace {

using namespace platform;
using runfix::boxRoom;
using runfix::RunScene;

// Runs one script function on a node and gives its answer as text, so that integer and string
// results compare alike. The call itself has to succeed even for a null node or one that is no
// run; such cases are told by the answer, not by an error.
std::string call(const char* fn, INode* node) {
    FPValue r;
    std::string error;
    EXPECT_TRUE(CallFunction("KestrinCablesRun", fn, {FPValue::Node(node)}, r, error)) << error;
    return r.type == FPType::Int ? std::to_string(r.i) : r.s;
}

// Sums the straight pieces between neighbouring points; a path of no points or one gives 0.
float pathLength(const RunPath& p) {
    float s = 0.0f;
    for (size_t i = 1; i < p.points.size(); ++i) s += length(p.points[i] - p.points[i - 1]);
    return s;
}

TEST_F(RunScene, RoundARoomAtAHeight) {
    INode* room = wall(boxRoom(0, 0, 400, 300, 250), "Room");
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({room}, 120.0f, &node);
    run->Evaluate(0);
    // The room's outline is 2 x (400 + 300) = 1400. The 35 clips below fit a spacing of 40 along
    // it.
    EXPECT_NEAR(pathLength(run->Path()), 1400.0f, 0.05f);
    const RunBundle& b = run->Bundle();
    ASSERT_EQ(b.wires.size(), 12u);
    EXPECT_EQ(b.clipPositions.size(), 35u);
    EXPECT_EQ(run->StatusText(), "12 wires along 1400 units, 35 clips.");
    EXPECT_EQ(call("status", node), run->StatusText());
    char want[160];
    // The report is wire count, clip count, smallest clearance and bundle radius, the last two
    // with four decimals, so the expected text has to be printed with the same format.
    std::snprintf(want, sizeof want, "12 35 %.4f %.4f", double(b.minClearance), double(b.bundleRadius));
    EXPECT_EQ(call("report", node), want);
    // Touching wires have a clearance of 0; the small allowance is for rounding, not for overlap.
    EXPECT_GE(b.minClearance, -1e-4f);
    // The status rollout shows the same line while the run is edited.
    ip->EditObject(run);
    ASSERT_NE(runStatusRollout(), nullptr);
    EXPECT_EQ(GetDlgItemText(runStatusRollout(), kRunStatusText), run->StatusText());
    ip->StopEditing();
    // The rollout lives only while a run is being edited, so its handle must be null again after
    // editing stops.
    EXPECT_EQ(runStatusRollout(), nullptr);
}

TEST_F(RunScene, PathFailuresReachTheStatusAndTheReport) {
    INode* wallNode = flatWall();
    INode* node = nullptr;
    CableRunObject* run = makeRun(&node);
    struct Case {
        int mode;
        bool withWall;
        float height;
        const char* status;
    } cases[] = {
        {AtHeight, false, 150, "Add the walls / surfaces the run goes along."},
        {AtHeight, true, 400, "No wall crosses that height - change Height."},
        {AlongSpline, true, 150, "Pick the spline the run follows."},
        {Painted, true, 150, "Press PAINT ON A SURFACE and drag on a wall / ceiling / floor."},
    };
    for (const Case& k : cases) {
        // One run goes through all the cases, so each starts by emptying the surface list;
        // otherwise the wall of the case before would still be there.
        pb(run)->SetCount(kRunSurfaces, 0);
        if (k.withWall) pb(run)->Append(kRunSurfaces, wallNode);
        pb(run)->SetValue(kRunPathMode, 0, k.mode);
        pb(run)->SetValue(kRunHeight, 0, k.height);
        // There is no Evaluate before this: the script function itself has to bring the run up to
        // date with the values just set.
        EXPECT_EQ(call("status", node), k.status);
        // The long number is 1e30f written out in full. With no wires there is no pair to measure,
        // and the clearance stays at that huge value.
        EXPECT_EQ(call("report", node), "0 0 1000000015047466219876688855040.0000 0.0000");
        EXPECT_TRUE(run->Bundle().wires.empty());
    }
    // Not a run: answers, never errors.
    EXPECT_EQ(call("status", wallNode), kNotARun);
    EXPECT_EQ(call("report", wallNode), "-1 0 0 0");
    EXPECT_EQ(call("snapCount", wallNode), "-1");
    EXPECT_EQ(call("report", nullptr), "-1 0 0 0");
    // A real run without a follow result also answers -1, so snapCount alone cannot tell it from a
    // node that is no run; status can.
    EXPECT_EQ(call("snapCount", node), "-1");
}

TEST_F(RunScene, ASplineIsProjectedOntoTheWalls) {
    INode* w = flatWall();
    // A spline in front of the wall, moved there by its node.
    INode* line = ip->CreateObjectNode(new LineShape({{0, 0, 0}, {300, 0, 0}}), "Path");
    // The shape's own points start at the origin, so the line reaches x 50 to 350 at height 100,
    // 30 units in front of the wall, only if the node's transform is applied.
    line->SetNodeTM(0, TransMatrix({50, -30, 100}));
    INode* node = nullptr;
    CableRunObject* run = makeRun(&node);
    pb(run)->Append(kRunSurfaces, w);
    pb(run)->SetValue(kRunPathMode, 0, int(AlongSpline));
    pb(run)->SetValue(kRunPathSpline, 0, line);
    run->Evaluate(0);
    const RunPath& p = run->Path();
    ASSERT_EQ(p.points.size(), 215u);  // int(300 / (4 x 0.35)) = 214 intervals
    for (size_t i = 0; i < p.points.size(); ++i) {
        EXPECT_NEAR(p.points[i].y, 0.0f, 1e-4f);
        EXPECT_NEAR(p.points[i].z, 100.0f, 1e-3f);
        // The wall has two sides; the normal must take the one the spline is on, at y = -30, or
        // the bundle would be laid behind the wall.
        EXPECT_NEAR(p.normals[i].y, -1.0f, 1e-5f);  // towards the spline's side
    }
    // 300 / 40 is 7.5, and only whole spacings give a clip, so 7.
    EXPECT_EQ(run->StatusText(), "12 wires along 300 units, 7 clips.");
    // Moving the spline's node rebuilds the run there.
    line->SetNodeTM(0, TransMatrix({50, -30, 40}));
    run->Evaluate(0);
    // The run's own parameters have not changed here, only the transform of a node it refers to,
    // and that alone must make the old path out of date.
    EXPECT_NEAR(run->Path().points[0].z, 40.0f, 1e-3f);
    // A node that is not a shape is no spline.
    pb(run)->SetValue(kRunPathSpline, 0, w);
    // The block accepts the wall's node through SetValue, so the run has to check the node's kind
    // again when it evaluates and treat this one as no spline at all.
    EXPECT_EQ(call("status", node), "Pick the spline the run follows.");
}

TEST_F(RunScene, ARunListedAsASurfaceIsSkipped) {
    INode* room = wall(boxRoom(0, 0, 400, 300, 250), "Room");
    INode* a = nullptr;
    INode* b = nullptr;
    CableRunObject* first = runAtHeight({room}, 100.0f, &a);
    CableRunObject* second = runAtHeight({room}, 150.0f, &b);
    // Each run now lists the other. If a run's mesh counted as a wall, either one would need the
    // other's finished first.
    pb(first)->Append(kRunSurfaces, b);
    pb(second)->Append(kRunSurfaces, a);
    first->Evaluate(0);
    second->Evaluate(0);
    // The same text as with the room alone: the listed run added no path, and it did not stop the
    // real wall from being used.
    EXPECT_EQ(first->StatusText(), "12 wires along 1400 units, 35 clips.");
    pb(second)->SetCount(kRunSurfaces, 0);
    pb(second)->Append(kRunSurfaces, a);
    // A list holding nothing but a run counts as an empty one, down to the same message.
    EXPECT_EQ(call("status", b), "Add the walls / surfaces the run goes along.");
}

TEST_F(RunScene, TheMeshLiesWhereThePathIsWhateverTheNodeDoes) {
    INode* room = wall(boxRoom(0, 0, 400, 300, 250), "Room");
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({room}, 120.0f, &node);
    pb(run)->SetValue(kRunVpMode, 0, int(kRunMesh));
    pb(run)->SetValue(kRunMatID, 0, 5);
    // Vectors multiply from the left, so the turn about z comes first and the move after it.
    const Matrix3 moved = RotateZMatrix(0.7f) * TransMatrix({1000, -40, 7});
    node->SetNodeTM(0, moved);
    run->Evaluate(0);
    ASSERT_FALSE(run->mesh.faces.empty());
    // Every vertex through the node's transform lands near the room's walls at the height.
    for (size_t i = 0; i < run->mesh.verts.size(); i += 97) {
        // The path is found in world space, but mesh vertices are in the object's. Evaluate has to
        // take the node's transform out of them, so that putting it back here lands on the walls
        // again. Every 97th vertex is tried.
        const Point3 w = run->mesh.verts[i] * node->GetObjectTM(0);
        EXPECT_GT(w.x, -20.0f);
        EXPECT_LT(w.x, 420.0f);
        EXPECT_GT(w.y, -20.0f);
        EXPECT_LT(w.y, 320.0f);
        EXPECT_NEAR(w.z, 120.0f, 20.0f);
    }
    // Material IDs with the first ID 5: wires 4..6, clips 7, screws 8.
    std::set<int> ids;
    for (const Face& f : run->mesh.faces) ids.insert(f.getMatID());
    EXPECT_EQ(ids, (std::set<int>{4, 5, 6, 7, 8}));
    // The render mesh is the same whatever is shown.
    pb(run)->SetValue(kRunVpMode, 0, int(kRunLines));
    run->Evaluate(0);
    EXPECT_TRUE(run->mesh.faces.empty());
    bool del = false;
    // A true del says that the caller owns the mesh, which is why a unique_ptr may hold it.
    const std::unique_ptr<Mesh> render(run->GetRenderMesh(0, node, del));
    ASSERT_TRUE(del);
    EXPECT_FALSE(render->faces.empty());
    EXPECT_TRUE(render->MapIfOn(1) != nullptr);
    // The converted object is a separate one that belongs to the caller, hence the DeleteThis at
    // the end.
    Object* tri = run->ConvertToType(0, triObjectClassID);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(static_cast<TriObject*>(tri)->GetMesh().faces.size(), render->faces.size());
    tri->DeleteThis();
}

// A run whose mesh would be over its triangle limit makes none and says why; its lines show.
TEST_F(RunScene, ARunOverItsTriangleLimitMakesNoMeshAndSaysSo) {
    INode* room = wall(boxRoom(0, 0, 400, 300, 250), "Room");
    CableRunObject* full = runAtHeight({room}, 120.0f);
    pb(full)->SetValue(kRunVpMode, 0, int(kRunMesh));
    full->Evaluate(0);
    const int64_t faces = int64_t(full->mesh.faces.size());
    ASSERT_GT(faces, 0);
    // The limit is inclusive: exactly as many triangles as allowed are still built, and one fewer
    // allowed refuses the whole mesh rather than cutting it short.
    for (const int64_t limit : {faces, faces - 1}) {
        INode* node = nullptr;
        CableRunObject* run = runAtHeight({room}, 120.0f, &node);
        // Set before the first Evaluate, so that the mesh is never built under the default limits.
        run->SetBuildLimits({limit});
        pb(run)->SetValue(kRunVpMode, 0, int(kRunMesh));
        run->Evaluate(0);
        bool del = false;
        const std::unique_ptr<Mesh> render(run->GetRenderMesh(0, node, del));
        if (limit == faces) {
            EXPECT_EQ(int64_t(run->mesh.faces.size()), faces);
            EXPECT_EQ(run->StatusText(), full->StatusText());
            continue;
        }
        // The viewport mesh and the render mesh are made by separate calls, and both must respect
        // the limit.
        EXPECT_TRUE(run->mesh.faces.empty());
        EXPECT_TRUE(render->faces.empty());
        EXPECT_EQ(run->StatusText(), "Not built: this run would make " + std::to_string(faces) +
                                         " triangles, over the limit of " + std::to_string(limit) +
                                         " for one object. Use fewer wires or sides, or a wider clip spacing.");
        pb(run)->SetValue(kRunVpMode, 0, int(kRunLines));
        uint64_t key = 0;
        // The lines are drawn from the wires, not from the mesh, so a refused run can still be
        // seen and changed.
        EXPECT_FALSE(run->LineList(0, key).empty());
    }
}

TEST_F(RunScene, ExportRunMeshShiftsOnlyTheWireColours) {
    CableMesh m;
    // The faces all point at vertex 0, which is added only afterwards; their shape does not
    // matter, only their IDs.
    for (int id : {0, 2, 3, 7, 8}) appendFace(m, {0, 0, 0}, id, 0u, {0, 0, 0});
    m.verts.push_back({1, 2, 3});
    ensureMappingVertex(m);
    Mesh out;
    // With 3 colours and first ID 5, the IDs 0 and 2 become 4 and 6. The 3, 7 and 8 lie past the
    // colours and stay, as clip and screw IDs already include the first ID.
    exportRunMesh(m, TransMatrix({10, 0, 0}), 3, 5, out);
    std::vector<int> got;
    for (const Face& f : out.faces) got.push_back(f.getMatID());
    EXPECT_EQ(got, (std::vector<int>{4, 6, 3, 7, 8}));
    EXPECT_EQ(out.verts[0], (Point3{11, 2, 3}));
}

TEST_F(RunScene, LinesDotsAndTheirKey) {
    INode* room = wall(boxRoom(0, 0, 400, 300, 250), "Room");
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({room}, 120.0f, &node);
    pb(run)->SetValue(kRunRelax, 0, 0);
    node->SetWireColor(RGBColor(10, 20, 30));
    ip->RealizeViews();
    const NodeDisplay* d = ip->DisplayOf(node);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->items.GetNumberOfRenderItems(), 2u);
    // The order of the items matters: the label is item 0 and the lines are item 1.
    auto* label = dynamic_cast<CableMarkItem*>(d->items.GetRenderItem(0).custom.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->label(), "KESTRIN CABLE RUN");
    auto* lines = dynamic_cast<CableLineItem*>(d->items.GetRenderItem(1).custom.get());
    ASSERT_NE(lines, nullptr);
    const RunBundle& b = run->Bundle();
    // Taking the first wire's point count for them all holds only while every wire has the same
    // number of points.
    const size_t segments = b.wires.size() * (b.wires[0].size() - 1);
    EXPECT_EQ(lines->GetPrimitiveCount(), segments);
    bool coloured = false;
    // The draw wanted is found by its primitive count and by having a second buffer, the colours.
    // The first colour is opaque ARGB: 10, 20, 30 are 0A, 14, 1E behind an alpha of FF.
    for (const DrawRecord& r : d->drawn.draws)
        if (r.primitives == segments && r.buffers.size() == 2) {
            uint32_t c = 0;
            std::memcpy(&c, r.buffers[1]->Data(), 4);
            coloured = c == 0xFF0A141Eu;
        }
    EXPECT_TRUE(coloured);

    // The wires as centre lines, for curve exports: world space, with their radii.
    CentreLines centre;
    ICentreLines* source = centreLinesOf(run);
    ASSERT_NE(source, nullptr);
    source->CentreLinesAt(0, node, centre);
    ASSERT_EQ(centre.lines.size(), b.wires.size());
    EXPECT_TRUE(centre.lines[3] == b.wires[3]);
    EXPECT_EQ(centre.radii[3], b.wireRadius[3]);

    // The list is kept while nothing changes and follows the display mode.
    uint64_t k1 = 0, k2 = 0;
    const size_t n1 = run->LineList(0, k1).size();
    run->LineList(0, k2);
    EXPECT_EQ(k1, k2);
    // The list holds two points for each segment; neighbouring segments do not share an entry.
    EXPECT_EQ(n1, 2 * segments);
    pb(run)->SetValue(kRunVpMode, 0, int(kRunDots));
    const std::vector<V3>& dots = run->LineList(0, k2);
    EXPECT_NE(k1, k2);
    // A clip takes six points, that is three short segments, and the path two for each of its
    // pieces. The wires add nothing in this mode.
    EXPECT_EQ(dots.size(), 6 * b.clipPositions.size() + 2 * (run->Path().points.size() - 1));
    // A run without wires shows its path in dots, nothing in lines.
    pb(run)->SetValue(kRunHeight, 0, 400.0f);
    EXPECT_TRUE(run->LineList(0, k2).empty());  // no path either
}

TEST_F(RunScene, BoxesAndPicking) {
    INode* w = flatWall();
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({w}, 100.0f, &node);
    Box3 box;
    run->GetLocalBoundBox(0, node, nullptr, box);
    // The box is wider than the path by the bundle's diameter and one unit, since the wires lie
    // around the path and not on it.
    const float margin = 2.0f * run->Bundle().bundleRadius + 1.0f;
    EXPECT_NEAR(box.pmin.x, -margin, 0.5f);
    EXPECT_NEAR(box.pmax.x, 400.0f + margin, 0.5f);
    EXPECT_LT(box.pmin.y, -margin);  // the bundle stands off the wall towards -y
    Box3 world;
    run->GetWorldBoundBox(0, node, nullptr, world);
    EXPECT_TRUE(world.Contains(box.pmin) && world.Contains(box.pmax));
    Box3 deformed;
    // The box has to be measured through the matrix handed in, so lifting by 1000 moves its lower
    // edge by just that.
    const Matrix3 shift = TransMatrix({0, 0, 1000});
    run->GetDeformBBox(0, deformed, &shift);
    EXPECT_NEAR(deformed.pmin.z, box.pmin.z + 1000.0f, 1e-2f);

    // Looking at the wall: a wire's point hits, a far pixel misses.
    ViewExp* v = ip->GetActiveViewExp();
    // The view looks along +y straight at the wall, so x and z spread over the screen and depth
    // has no effect on the pixel.
    v->SetOrthographic({200, -1000, 100}, {200, 0, 100}, 500.0f);
    const V3 p = run->Bundle().wires[0][20];
    Point2 s;
    ASSERT_TRUE(v->MapWorldToScreen({p.x, p.y, p.z}, s));
    IPoint2 at{int(s.x), int(s.y)};
    EXPECT_EQ(run->HitTest(0, node, HITTYPE_POINT, 0, 0, &at, v), 1);
    IPoint2 far{2, 470};
    EXPECT_EQ(run->HitTest(0, node, HITTYPE_POINT, 0, 0, &far, v), 0);

    // Nothing to show: the 20-unit cube.
    pb(run)->SetValue(kRunHeight, 0, 400.0f);
    run->GetLocalBoundBox(0, node, nullptr, box);
    EXPECT_EQ(box.pmin, (Point3{-10, -10, -10}));
    EXPECT_EQ(box.pmax, (Point3{10, 10, 10}));
}

TEST_F(RunScene, WhilePlayingBackTheRunIsPickedWhereEachModeDrawsIt) {
    // The lines and the mesh show the result's wires, the dots the clips and path as laid out.
    INode* node = nullptr;
    CableRunObject* run = runAtHeight({flatWall()}, 100.0f, &node);
    run->Evaluate(0);
    // A copy, so that what is compared later stays as laid out whatever the run does once playback
    // is on.
    const RunBundle laid = run->Bundle();
    ASSERT_GT(laid.wires.size(), 1u);
    // A one-frame result: every wire fell to a straight line 60 units below.
    FollowResult& r = run->Follow();
    // A frame is one flat list, wire after wire, of wireCount x pointsPerWire points. Here each
    // wire has two, at height 40 instead of 100, and there must be one radius for each wire.
    r.frameCount = 1;
    r.wireCount = int32_t(laid.wires.size());
    r.pointsPerWire = 2;
    r.frames.assign(1, {});
    for (const Polyline& w : laid.wires) r.frames[0].insert(r.frames[0].end(), {{0, w[0].y, 40}, {400, w[0].y, 40}});
    r.radii = laid.wireRadius;
    // The result was changed in place through a reference, which the run cannot notice; this call
    // tells it.
    run->FollowChanged();
    pb(run)->SetValue(kRunDynamics, 0, 1);

    ViewExp* v = ip->GetActiveViewExp();
    v->SetOrthographic({200, -1000, 100}, {200, 0, 100}, 500.0f);
    auto pixel = [&](V3 p) {
        Point2 s;
        EXPECT_TRUE(v->MapWorldToScreen({p.x, p.y, p.z}, s));
        return IPoint2{int(s.x), int(s.y)};
    };
    IPoint2 laidOut = pixel(laid.wires[0][20]), played = pixel({200, laid.wires[0][0].y, 40});
    const struct {
        int mode;
        bool laidOutHits, playedHits;
    } cases[] = {{kRunDots, true, false}, {kRunLines, false, true}, {kRunMesh, false, true}};
    // The two pixels are far apart, so each mode should hit exactly one of them. A mode hitting
    // the other would be picked where nothing is drawn.
    for (const auto& c : cases) {
        pb(run)->SetValue(kRunVpMode, 0, c.mode);
        EXPECT_EQ(run->HitTest(0, node, HITTYPE_POINT, 0, 0, &laidOut, v), int(c.laidOutHits)) << "mode " << c.mode;
        EXPECT_EQ(run->HitTest(0, node, HITTYPE_POINT, 0, 0, &played, v), int(c.playedHits)) << "mode " << c.mode;
    }
}

TEST_F(RunScene, OneClickPutsTheRunAtTheOrigin) {
    ASSERT_TRUE(ip->StartCreating(GetRunDesc()));
    EXPECT_EQ(ip->CreationClick(263, 247), CREATE_STOP);
    const std::vector<INode*> nodes = ip->AllNodes();
    ASSERT_EQ(nodes.size(), 1u);
    // Where the click falls has no say: the walls place the run, not the node, so the node stays
    // at the origin.
    EXPECT_EQ(nodes[0]->GetNodeTM(0).GetTrans(), (Point3{0, 0, 0}));
    EXPECT_NE(runOf(nodes[0]), nullptr);
    ip->StopEditing();
    ASSERT_TRUE(ip->StartCreating(GetRunDesc()));
    EXPECT_EQ(ip->CreationRightClick(10, 10), CREATE_ABORT);
    // A right click ends the creation without leaving a node behind; the one counted is from the
    // first click.
    EXPECT_EQ(ip->AllNodes().size(), 1u);
}

// The process ID in the name keeps test programs running at the same time from writing over each
// other's scene.
std::string tempScene(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kestrin_run_") + name + "_" + std::to_string(::getpid()) + ".kcs"))
        .string();
}

// Builds by hand what a run's Load reads: the 32-bit words, a clip count followed by the point
// indices, then the rest positions. Nothing checks that the count agrees with the rest, so a test
// can make chunks that contradict themselves.
ILoad chunk(uint16_t id, const std::vector<int32_t>& words, size_t points) {
    ISave s;
    s.BeginChunk(id);
    ULONG n = 0;
    s.Write(words.data(), ULONG(words.size() * sizeof(int32_t)), &n);
    const std::vector<V3> p(points, V3{1, 2, 3});
    if (!p.empty()) s.Write(p.data(), ULONG(p.size() * sizeof(V3)), &n);
    s.EndChunk();
    return ILoad(s.Bytes());
}

TEST_F(RunScene, SavedScenesKeepTheParametersAndTheClipPoints) {
    INode* room = wall(boxRoom(0, 0, 400, 300, 250), "Room");
    CableRunObject* run = runAtHeight({room}, 120.0f);
    pb(run)->SetValue(kRunWires, 0, 5);
    const std::string path = tempScene("plain");
    ASSERT_TRUE(ip->SaveScene(path));
    // Resetting removes the nodes, so the run pointer from before must not be used again; from
    // here on the run is looked up by name after each load.
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    INode* back = ip->GetINodeByName("Run");
    ASSERT_NE(runOf(back), nullptr);
    EXPECT_TRUE(runOf(back)->ClipPointIndices().empty());
    EXPECT_EQ(call("snapCount", back), "-1");
    // Both numbers matter: 5 wires show that the parameter was kept, and the 1400 units that the
    // run found its room again after loading.
    EXPECT_EQ(call("status", back), "5 wires along 1400 units, 35 clips.");

    // Clip points come with a follow result: alone they are not saved.
    runOf(back)->SetClipPoints({3, 40}, {{1, 2, 3}, {4, 5, 6}});
    ASSERT_TRUE(ip->SaveScene(path));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    EXPECT_TRUE(runOf(ip->GetINodeByName("Run"))->ClipPointIndices().empty());

    CableRunObject* followed = runOf(ip->GetINodeByName("Run"));
    followed->SetClipPoints({3, 40}, {{1, 2, 3}, {4, 5, 6}});
    FollowResult& f = followed->Follow();
    // The sizes have to agree: one frame of one wire with two points holds two positions. The tear
    // is at frame 0, on wire 0's first segment.
    f.frameCount = 1;
    f.wireCount = 1;
    f.pointsPerWire = 2;
    f.frames = {{{0, 0, 0}, {1, 0, 0}}};
    f.radii = {0.3f};
    f.tears = {{0, 0, 0, {0.5f, 0, 0}, 0.1f}};
    ASSERT_TRUE(ip->SaveScene(path));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    std::filesystem::remove(path);
    CableRunObject* again = runOf(ip->GetINodeByName("Run"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ClipPointIndices(), (std::vector<int32_t>{3, 40}));
    ASSERT_EQ(again->ClipPointRest().size(), 2u);
    EXPECT_TRUE(again->ClipPointRest()[1] == (V3{4, 5, 6}));
    // The single tear is counted as one snap, so the follow result itself came back along with the
    // clip points.
    EXPECT_EQ(call("snapCount", ip->GetINodeByName("Run")), "1");
}

TEST_F(RunScene, ClipPointChunksClaimingTooMuchAreSkipped) {
    CableRunObject* run = makeRun();
    struct Case {
        std::vector<int32_t> words;
        size_t points;
    } cases[] = {
        {{10000000}, 0},     // more clips than a run may have
        {{3, 0, 1}, 2},      // three claimed, two held
        {{-2}, 0},
        {{0}, 0},
    };
    for (const Case& k : cases) {
        ILoad in = chunk(kRunClipPointsChunk, k.words, k.points);
        // A chunk that makes no sense is passed over with IO_OK: it costs the clip points, not the
        // loading of the scene.
        ASSERT_EQ(run->Load(&in), IO_OK);
        EXPECT_TRUE(run->ClipPointIndices().empty()) << k.words[0];
    }
    // The same run then takes a sound chunk, one clip holding point 7 with one position, so the
    // skipped ones left nothing behind that gets in the way.
    ILoad good = chunk(kRunClipPointsChunk, {1, 7}, 1);
    ASSERT_EQ(run->Load(&good), IO_OK);
    EXPECT_EQ(run->ClipPointIndices(), (std::vector<int32_t>{7}));
}

}  // namespace
}  // namespace kestrin
