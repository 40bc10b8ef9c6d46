// The USD text writer on its own: prim names, what is written once and what per frame, and
// what it refuses. (tests/exports opens whole stages with the reference USD library.)
#include "app/usd_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

// Feeds small curves and meshes to the stage writer and looks for exact pieces of the text it puts
// out. A test makes a writer with a spool path and a length factor, adds objects, gives them
// geometry frame by frame, and then has the fixture write the stage and read it back as one
// string. Names, materials and the choice between one value and time samples can depend on what
// later frames bring, so the checks are made on the finished text. They depend on its spacing and
// line breaks too.
class UsdWrite : public fixture::ScratchDirTest {
protected:
    // Writes what w has gathered for frames first to last and returns the whole file. A failed
    // write is recorded with the writer's error but does not stop the test, so the text checks
    // that follow may fail as well.
    std::string stage(UsdStageWriter& w, int first, int last) {
        std::string error;
        const std::string path = file("out.usda").string();
        EXPECT_TRUE(w.write(path, {24.0, first, last, 1.0, "test"}, error)) << error;
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The text of the attribute declared as decl inside the prim named prim, up to its end.
    static std::string attribute(const std::string& text, const std::string& prim, const std::string& decl) {
        const size_t at = text.find("def Xform \"" + prim + "\"");
        // A prim that is not found passes npos on, so a missing prim and a missing attribute both
        // end in the empty string.
        const size_t from = at == std::string::npos ? at : text.find(decl, at);
        if (from == std::string::npos) return {};
        // The caller may name the samples in decl itself or give just the type and name; in the
        // second case the 12 characters after decl, the length of ".timeSamples", decide.
        const bool samples = decl.find(".timeSamples") != std::string::npos ||
                             text.compare(from + decl.size(), 12, ".timeSamples") == 0;
        // Samples run over several lines up to their closing brace, a single value to the end of
        // its line. The end mark itself is left out of the result.
        return text.substr(from, text.find(samples ? "}\n" : "\n", from) - from);
    }
};

TEST_F(UsdWrite, PrimNamesAreUniqueIdentifiersAndNamesStayAsDisplayNames) {
    UsdStageWriter w(file("spool").string(), 1.0f);
    const char* names[] = {"Power line", "Power_line", "3rd span", "", "Materials", "Say \"hi\"\\"};
    // A two-point line at frame 0 gives each object something to draw.
    for (const char* n : names) w.addCurves(w.addObject(n), 0, {{{0, 0, 0}, {1, 0, 0}}}, {0.5f});
    const std::string text = stage(w, 0, 0);
    // In the order of the names above. Characters that an identifier can't hold become
    // underscores, a leading digit gets one in front, and an empty name becomes a lone underscore.
    // "Power_line" is taken by then and gets _1; so does "Materials", the name of the stage's own
    // group of materials.
    for (const char* prim : {"Power_line", "Power_line_1", "_3rd_span", "_", "Materials_1", "Say__hi__"})
        EXPECT_NE(text.find("def Xform \"" + std::string(prim) + "\" (\n"), std::string::npos) << prim;
    // In the file the quotes and the backslash of the name are escaped, and the C++ literal
    // escapes them once more.
    EXPECT_NE(text.find("displayName = \"Say \\\"hi\\\"\\\\\""), std::string::npos);
    // primName alone replaces characters; it knows no other prims, so the numbering must come from
    // the writer.
    EXPECT_EQ(UsdStageWriter::primName("a.b-c d"), "a_b_c_d");
}

TEST_F(UsdWrite, StillValuesAreWrittenOnceAndChangingOnesPerFrame) {
    // The factor 0.5 halves lengths on the way out: x = 100 is written as 50.
    UsdStageWriter w(file("spool").string(), 0.5f);
    const size_t still = w.addObject("Still"), moving = w.addObject("Moving"), late = w.addObject("Late");
    const Polyline a{{0, 0, 0}, {100, 0, -5}, {200, 0, 0}};
    for (int f = 0; f <= 2; ++f) {
        w.addCurves(still, f, {a, {{9, 9, 9}}}, {1.0f, 7.0f});  // a one-point line is left out
        Polyline b = a;
        // Lowers the middle point by 1 at frame 1 alone: (-5 - 1) * 0.5 gives -3 there, and -2.5
        // before and after.
        b[1].z -= float(f == 1);
        w.addCurves(moving, f, {b}, {1.0f});
        if (f == 1) w.addCurves(late, f, {a, a}, {2.0f, 3.0f});
    }
    const std::string text = stage(w, 0, 2);
    // A single count of 3 shows that the one-point line is gone; its 7 is missing from the widths
    // below as well.
    EXPECT_EQ(attribute(text, "Still", "int[] curveVertexCounts"), "int[] curveVertexCounts = [3]");
    EXPECT_EQ(attribute(text, "Still", "point3f[] points"), "point3f[] points = [(0, 0, 0), (50, 0, -2.5), (100, 0, 0)]");
    // The " =" keeps this from matching widths.timeSamples. A width is written for every point,
    // not once per line, and the open bracket starts the attribute's metadata.
    EXPECT_EQ(attribute(text, "Still", "float[] widths ="), "float[] widths = [1, 1, 1] (");
    // Still or changing is decided per attribute: this object's points move while its counts stay
    // the same and are written once.
    EXPECT_EQ(attribute(text, "Moving", "int[] curveVertexCounts"), "int[] curveVertexCounts = [3]");
    const std::string points = attribute(text, "Moving", "point3f[] points");
    EXPECT_NE(points.find("points.timeSamples = {"), std::string::npos) << points;
    EXPECT_NE(points.find("1: [(0, 0, 0), (50, 0, -3), (100, 0, 0)],"), std::string::npos) << points;
    // The return to the first shape needs a sample of its own, or the points of frame 1 would hold
    // on.
    EXPECT_NE(points.find("2: [(0, 0, 0), (50, 0, -2.5), (100, 0, 0)],"), std::string::npos) << points;
    // Frames without curves hold none.
    const std::string counts = attribute(text, "Late", "int[] curveVertexCounts");
    // The empty samples matter because USD uses the nearest sample where a frame has none; without
    // them the curves of frame 1 would show at frames 0 and 2 too.
    EXPECT_NE(counts.find("0: [],\n"), std::string::npos) << counts;
    EXPECT_NE(counts.find("1: [3, 3],\n"), std::string::npos) << counts;
    EXPECT_NE(counts.find("2: [],\n"), std::string::npos) << counts;
    EXPECT_NE(attribute(text, "Late", "float[] widths.timeSamples").find("1: [2, 2, 2, 3, 3, 3],"),
              std::string::npos);
}

TEST_F(UsdWrite, MalformedMeshesAreRefusedAndFacesJoinTheirMaterialsSubsets) {
    UsdStageWriter w(file("spool").string(), 1.0f);
    const size_t o = w.addObject("Wall");
    CableMesh m;
    m.verts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.uvVerts = {{0, 0, 0}};
    // Faces 0 and 2 share ID 0, face 1 has ID 4 and face 3 has ID 2, which the roles below leave
    // out.
    for (int32_t id : {0, 4, 0, 2}) appendFace(m, {0, 1, 2}, id, 1, {0, 0, 0});
    std::string what;
    CableMesh bad = m;
    // Four vertices allow the indices 0 to 3, so 7 points outside the mesh. The change is made on
    // a copy, which leaves m good for the second call.
    bad.faces[1].c = 7;
    // The same object and frame are filled again further down, so a refusal must not use them up.
    EXPECT_FALSE(w.addMesh(o, 0, bad, {}, what));
    EXPECT_NE(what.find("face 1"), std::string::npos) << what;
    // Faces join their ID's subset; two IDs named alike keep a subset and a material each,
    // under their IDs; an ID no role names gets its own.
    ASSERT_TRUE(w.addMesh(o, 0, m, {{0, "brick"}, {4, "brick"}}, what)) << what;
    const std::string text = stage(w, 0, 0);
    // The number is the ID plus one: ID 0 becomes "brick #1", and its space and # turn into the
    // two underscores of brick__1. ID 4 gives 5, and the unnamed ID 2 gives "Material #3".
    EXPECT_NE(text.find("def GeomSubset \"brick__1\""), std::string::npos);
    EXPECT_NE(text.find("int[] indices = [0, 2]"), std::string::npos);
    EXPECT_NE(text.find("def Material \"brick__1\""), std::string::npos);
    EXPECT_NE(text.find("def GeomSubset \"brick__5\""), std::string::npos);
    EXPECT_NE(text.find("displayName = \"brick #5\""), std::string::npos);
    EXPECT_NE(text.find("def GeomSubset \"Material__3\""), std::string::npos);
    EXPECT_NE(text.find("displayName = \"Material #3\""), std::string::npos);
}

TEST_F(UsdWrite, MaterialsAreNamedForTheWholeStageAsTheMeshExportsNameThem) {
    // Two wall runs' clips (IDs 3 and 5) and bulb levels that share a name but glow apart
    // (IDs 1 and 7); the second run is only there from frame 1, and the first run's roles
    // name ID 0 "wire" at frame 0 and "sleeve" at frame 1.
    CableMesh a, b;
    a.uvVerts = b.uvVerts = {{0, 0, 0}};
    a.verts = b.verts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    for (int32_t id : {0, 3, 1}) appendFace(a, {0, 1, 2}, id, 1, {0, 0, 0});
    for (int32_t id : {5, 7}) appendFace(b, {0, 1, 2}, id, 1, {0, 0, 0});
    // The written glow is the emissive colour times its strength: (1, 0.5, 0.25) * 2 is (2, 1,
    // 0.5), and with the strength 6 of the bright one (6, 3, 1.5).
    MaterialUse dim{1, "bulb glass 1", {1.0f, 0.9f, 0.75f}, 0.0f, 0.1f, {1.0f, 0.5f, 0.25f}, 2.0f};
    MaterialUse bright = dim;
    bright.matID = 7;
    bright.emissiveStrength = 6.0f;
    const std::vector<MaterialUse> rolesA = {{0, "wire"}, {3, "clip"}, dim}, rolesB = {{5, "clip"}, bright};
    UsdStageWriter w(file("spool").string(), 1.0f);
    const size_t runA = w.addObject("Run A"), runB = w.addObject("Run B");
    std::string what;
    for (int f = 0; f <= 1; ++f) {
        std::vector<MaterialUse> roles = rolesA;
        if (f == 1) roles[0].name = "sleeve";
        ASSERT_TRUE(w.addMesh(runA, f, a, roles, what)) << what;
        // Run B's clip arrives after run A's clip of frame 0 was added, so the final names can't
        // be known before the last frame is in.
        if (f == 1) ASSERT_TRUE(w.addMesh(runB, f, b, rolesB, what)) << what;
    }
    const std::string text = stage(w, 0, 1);
    // Each subset is bound to its ID's material, and each material is written once.
    const struct {
        const char* prim;
        const char* name;
        const char* glow;
    } materials[] = {{"wire__sleeve", "wire, sleeve", "(0, 0, 0)"},
                     {"bulb_glass_1__2", "bulb glass 1 #2", "(2, 1, 0.5)"},
                     {"clip__4", "clip #4", "(0, 0, 0)"},
                     {"clip__6", "clip #6", "(0, 0, 0)"},
                     {"bulb_glass_1__8", "bulb glass 1 #8", "(6, 3, 1.5)"}};
    for (const auto& m : materials) {
        // The prim name and the display name are matched as one string, line break and indent
        // included, so a right name on the wrong material doesn't pass.
        const std::string def = "def Material \"" + std::string(m.prim) + "\" (\n            displayName = \"" +
                                m.name + "\"";
        const size_t at = text.find(def);
        ASSERT_NE(at, std::string::npos) << m.name << "\n" << text;
        EXPECT_EQ(text.find(def, at + 1), std::string::npos) << m.name;
        // The search starts at this material's definition, so it finds this one's glow; 31 is the
        // length of the text searched for.
        const size_t glow = text.find("color3f inputs:emissiveColor = ", at);
        EXPECT_EQ(text.substr(glow + 31, std::strlen(m.glow)), m.glow) << m.name;
        EXPECT_NE(text.find("def GeomSubset \"" + std::string(m.prim) + "\""), std::string::npos) << m.name;
        EXPECT_NE(text.find("rel material:binding = </Kestrin/Materials/" + std::string(m.prim) + ">"), std::string::npos)
            << m.name;
    }
    // Once a second ID is called "clip", both carry a number and none keeps the bare name.
    EXPECT_EQ(text.find("def Material \"clip\""), std::string::npos);
}

TEST_F(UsdWrite, SquareCopiesBecomeInstancesAndTheRestStaysInTheMesh) {
    // A one-triangle prototype placed three times: square, mirrored, and sheared off square.
    PlacedCopies copies;
    CableMesh& p = copies.prototypes.emplace_back();
    p.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
    p.uvVerts = {{0, 0, 0}};
    appendFace(p, {0, 1, 2}, 0, 1, {0, 0, 0});
    CableMesh mesh;
    mesh.uvVerts = {{0, 0, 0}};
    // The sheared axis has a length of about 1 but a dot product of 0.3 with x, so it fails as a
    // square frame by its angle, not by its size.
    const V3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, sheared{0.3f, 0.954f, 0};
    const V3 frames[3][3] = {{x, y, z}, {x, y, -z}, {x, sheared, z}};
    for (int k = 0; k < 3; ++k) {
        const V3 at{10.0f * float(k), 0, 0};
        // The copy records where its faces start in the mesh, so it must be pushed before
        // appendPlaced adds them: the starts are 0, 1 and 2.
        copies.copies.push_back({0, at, frames[k][0], frames[k][1], frames[k][2], mesh.faces.size(), 1});
        appendPlaced(mesh, p, at, frames[k][0], frames[k][1], frames[k][2], -1);
    }
    UsdStageWriter w(file("spool").string(), 1.0f);
    std::string what;
    ASSERT_TRUE(w.addMesh(w.addObject("Chain"), 0, mesh, {}, what, &copies)) << what;
    const std::string text = stage(w, 0, 0);
    // Two instances for three copies. No rotation can give a mirrored frame, so the second copy
    // points to a prototype of its own.
    EXPECT_NE(text.find("int[] protoIndices = [0, 1]"), std::string::npos);
    EXPECT_NE(text.find("point3f[] positions = [(0, 0, 0), (10, 0, 0)]"), std::string::npos);
    // Both rotations are the identity, real part first; the mirroring is in the points of the
    // second prototype, where (0, 1, 1) has become (0, 1, -1).
    EXPECT_NE(text.find("quath[] orientations = [(1, 0, 0, 0), (1, 0, 0, 0)]"), std::string::npos);
    EXPECT_NE(text.find("def Mesh \"Prototype_0_mirrored\""), std::string::npos);
    EXPECT_NE(text.find("point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, -1)]"), std::string::npos);
    // The sheared copy stays in the mesh: one face, its own three points.
    EXPECT_NE(text.find("point3f[] points = [(20, 0, 0), (21, 0, 0), (20.3, 0.954, 1)]"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// Writes one-cable scenes over frames 0 to 2 for the tool to run. The anchors are passed in as
// JSON text, so a test can make a scene that hangs or one that can't.
class UsdRun : public fixture::ScratchDirTest {
protected:
    std::string scene(const std::string& name, const std::string& anchors) const {
        const std::string path = file(name).string();
        std::ofstream(path) << R"({"format": "kestrin-scene", "version": 1, "scene": {"range": [0, 2]},
          "objects": [{"class": "KestrinCable", "name": "Line", "anchors": )" + anchors + "}]}";
        return path;
    }
};

TEST_F(UsdRun, BadOptionsAreUsageErrorsAndAFailedRunKeepsTheOldStage) {
    const std::string good = scene("good.json", "[[0, 0, 100], [500, 0, 100]]");
    const std::string stage = file("cache.usda").string();
    // The folder has a valid ending, so it gets past the check of the name and fails for being a
    // folder.
    std::filesystem::create_directory(file("folder.usda"));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--usd", file("cache.usdc").string()}, "named .usda"},
        {{"--usd-meshes"}, "give --usd FILE.usda"},
        {{"--usd", stage, "--report", stage}, "name the same file"},
        {{"--usd", file("folder.usda").string()}, "is a folder"},
    };
    for (const Case& c : cases) {
        // The scene is good in every case, which leaves the added options as the cause of the
        // error.
        std::vector<std::string> args{"run", good, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fixture::ToolRun r = fixture::runTool(args);
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    std::ofstream(stage) << "before";
    // One anchor leaves no span to hang. The options are right, so this is a failed run with code
    // 1, not a usage error with code 2.
    const fixture::ToolRun failed = fixture::runTool({"run", scene("bad.json", "[[0, 0, 100]]"), "--usd", stage, "--quiet"});
    EXPECT_EQ(failed.code, 1);
    std::ifstream f(stage);
    std::string kept;
    std::getline(f, kept);
    // The old text must survive, so a failing run may not empty or replace the stage at its path.
    EXPECT_EQ(kept, "before");
    // The same path again, now with a good scene: an existing file is no obstacle to a run that
    // succeeds.
    const fixture::ToolRun ok = fixture::runTool({"run", good, "--usd", stage, "--quiet"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find(stage + ": USD stage of 1 object, frames 0..2"), std::string::npos) << ok.out;
}

}  // namespace
}  // namespace kestrin
