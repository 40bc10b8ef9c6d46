/*
 * Checks the way from a city export to cable layers: JSON text is parsed, readCityDocument turns
 * it into a plan of scaled poles, buildings and runs, and wireCity turns the plan into spans and
 * trays per layer. Most tests stop at the plan, which readText and readExport produce from text in
 * memory; the CityFileTest cases send real files through importCityFile, which does all the steps.
 * One report type serves both halves: reading sets the scale, the counts and any error, and wiring
 * adds gaps, spans and trays.
 */
#include "net/city.h"
#include "tests/support/city.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kestrin {
namespace {

// Holds members without the outer braces, so that a test can append its own after them.
const std::string kHead = R"("format": "kestrin-city-cabling", "version": 1)";

// Result of one read. When the text does not parse, ok is false and both plan and report keep
// their defaults, because readText returns before the reader runs.
struct Read {
    bool ok = false;
    CityPlan plan;
    CityWireReport report;
};

Read readText(const std::string& text) {
    Read r;
    const char* cur = text.data();
    JsonDocument doc;
    if (!doc.parse(cur, text.data() + text.size())) {
        // ADD_FAILURE records the error and lets the function return a value; the ASSERT macros
        // only work in functions that return void.
        ADD_FAILURE() << "fixture does not parse: " << text;
        return r;
    }
    r.ok = readCityDocument(doc.root(), r.plan, r.report);
    return r;
}

// A document of the export with the members given after the format tag and version.
Read readExport(const std::string& members) { return readText("{" + kHead + (members.empty() ? "" : ", ") + members + "}"); }

TEST(UnitsPerMetre, TheUnitTable) {
    struct Case {
        const char* units;
        double perMetre;
    };
    // Unit names are case-sensitive: "M" is not the metre. Unknown names and the empty one fall
    // back to 100 units per metre, the same as "cm".
    const Case cases[] = {{"mm", 1000}, {"cm", 100}, {"m", 1},         {"km", 0.001},
                          {"in", 39.3700787}, {"ft", 3.2808399}, {"mi", 0.0006213711922373339},
                          {"M", 100}, {"", 100},   {"meters", 100}};
    for (const Case& c : cases) EXPECT_EQ(unitsPerMetre(c.units), c.perMetre) << c.units;
}

TEST(ReadCityExport, ScaleFromUnitsAndUnitScale) {
    struct Case {
        const char* members;
        float scale;
    };
    // The scale is units per metre divided by unitScale: "mm" with 10 gives 1000 / 10 = 100, and
    // "cm" with 2.54 gives about 39.37. A unitScale that is zero, negative or not a number counts
    // as 1, and a missing or non-string "units" gives 100.
    const Case cases[] = {
        {"", 100.0f},
        {R"("units": "m", "unitScale": 1)", 1.0f},
        {R"("units": "cm", "unitScale": 2.54)", static_cast<float>(100.0 / 2.54)},
        {R"("units": "m", "unitScale": 0)", 1.0f},
        {R"("units": "m", "unitScale": -3)", 1.0f},
        {R"("units": "m", "unitScale": "2")", 1.0f},
        {R"("units": 5)", 100.0f},
        {R"("units": "mm", "unitScale": 10)", 100.0f},
    };
    for (const Case& c : cases) {
        const Read r = readExport(c.members);
        ASSERT_TRUE(r.ok) << c.members;
        EXPECT_EQ(r.plan.scale, c.scale) << c.members;
        EXPECT_EQ(r.report.scale, c.scale) << c.members;
    }
}

TEST(ReadCityExport, FormatAndVersionChecks) {
    struct Case {
        const char* text;
        const char* error;
    };
    // An array parses, but a root that is no object gets the same error as broken text. Version
    // 1.0 passes because it is compared as a number, whereas the string "1" does not. In the last
    // case the first "format" member counts and the later duplicate is ignored.
    const Case cases[] = {
        {R"([1, 2])", "not valid JSON"},
        {R"({"version": 1})", "not a KestrinCity cabling export"},
        {R"({"format": "kestrin-city-cablingX", "version": 1})", "not a KestrinCity cabling export"},
        {R"({"format": 7, "version": 1})", "not a KestrinCity cabling export"},
        {R"({"format": "kestrin-city-cabling"})", "unknown export version (this Cables reads version 1)"},
        {R"({"format": "kestrin-city-cabling", "version": "1"})", "unknown export version (this Cables reads version 1)"},
        {R"({"format": "kestrin-city-cabling", "version": 2})", "unknown export version (this Cables reads version 1)"},
        {R"({"format": "kestrin-city-cabling", "version": 1.0})", ""},
        {R"({"format": "kestrin-city-cabling", "version": 1, "format": "other"})", ""},
    };
    for (const Case& c : cases) {
        const Read r = readText(c.text);
        // An empty expected error marks the cases that must succeed.
        EXPECT_EQ(r.ok, std::string(c.error).empty()) << c.text;
        EXPECT_EQ(r.report.error, c.error) << c.text;
    }
}

TEST(ReadCityExport, PoleDefaults) {
    // Four elements give four poles: an element that is no object, here 5, still takes a place
    // with default values, so the indices of later poles do not shift.
    const Read r = readExport(R"("units": "m", "poles": [{"pos": [10, 20]}, 5, {"pos": [1, 2, 3], "height": 10,
        "attach": []}, {"low": 4, "attach": [[1, 2], "x", [1, 2, 3]], "height": "tall"}])");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.plan.poles.size(), 4u);
    EXPECT_EQ(r.report.poles, 4);
    const CityPole& a = r.plan.poles[0];
    EXPECT_EQ(a.pos, (V3{10, 20, 0}));
    EXPECT_FLOAT_EQ(a.height, 9.0f);  // 9 m at one unit per metre
    // Without "low" the point sits at 0.7 of the height above the base: 0.7 * 9 = 6.3.
    EXPECT_EQ(a.low, (V3{10, 20, 0.7f * 9.0f}));
    ASSERT_EQ(a.attach.size(), 1u);
    // The default attach point is at 0.92 of the height: 0.92 * 9 = 8.28.
    EXPECT_EQ(a.attach[0], (V3{10, 20, 0.92f * 9.0f}));
    const CityPole& notObject = r.plan.poles[1];  // all defaults
    EXPECT_EQ(notObject.pos, (V3{}));
    EXPECT_EQ(notObject.attach.size(), 1u);
    const CityPole& empty = r.plan.poles[2];  // an empty attach list takes the default point
    ASSERT_EQ(empty.attach.size(), 1u);
    // The default is measured from the pole's own base: 0.92 * 10 = 9.2 on top of z 3.
    EXPECT_EQ(empty.attach[0], (V3{1, 2, 3 + 9.2f}));
    const CityPole& odd = r.plan.poles[3];
    EXPECT_EQ(odd.low, (V3{}));  // present but not a point
    EXPECT_FLOAT_EQ(odd.height, 9.0f);
    // An attach entry that is no point is kept as the origin and not dropped, so the count stays
    // at three.
    ASSERT_EQ(odd.attach.size(), 3u);
    EXPECT_EQ(odd.attach[1], (V3{}));
    EXPECT_EQ(odd.attach[2], (V3{1, 2, 3}));
    // Ids default to the pole's index.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r.plan.poleIndexById.at(i), i);
}

TEST(ReadCityExport, PoleIdsTruncateSaturateAndTheLaterPoleWins) {
    // Ids are cut toward zero and clamped to the 32-bit range: 7.9 becomes 7, -2.5 becomes -2, and
    // 1e20 becomes 2147483647.
    const Read r = readExport(R"("poles": [{"id": 7}, {"id": 7.9}, {"id": -2.5}, {"id": 1e20}, {"id": -1e20},
        {"id": "8"}], "powerRuns": [[7, -2, 2147483647, -2147483648, 5], 3, [1.9, "x", -0.5]])");
    ASSERT_TRUE(r.ok);
    // Poles 0 and 1 both end up with id 7; the map holds the index of the later one.
    EXPECT_EQ(r.plan.poleIndexById.at(7), 1);
    EXPECT_EQ(r.plan.poleIndexById.at(-2), 2);
    EXPECT_EQ(r.plan.poleIndexById.at(INT32_MAX), 3);
    EXPECT_EQ(r.plan.poleIndexById.at(INT32_MIN), 4);
    EXPECT_EQ(r.plan.poleIndexById.at(5), 5);  // a non-number id: the index
    ASSERT_EQ(r.plan.powerRuns.size(), 3u);
    EXPECT_EQ(r.plan.powerRuns[0], (std::vector<int32_t>{7, -2, INT32_MAX, INT32_MIN, 5}));
    EXPECT_TRUE(r.plan.powerRuns[1].empty());  // not an array: a run without ids
    // Run entries go through the same truncation: 1.9 gives 1 and -0.5 gives 0. An entry that is
    // no number becomes id 0, unlike a pole's own id, which falls back to its index.
    EXPECT_EQ(r.plan.powerRuns[2], (std::vector<int32_t>{1, 0, 0}));
}

TEST(ReadCityExport, SecondPoleWithASharedIdIsTheOneWired) {
    const Read r = readExport(R"("units": "m", "poles": [{"id": 7, "pos": [0, 0]}, {"id": 7, "pos": [500, 0]},
        {"id": 8, "pos": [530, 0]}], "powerRuns": [[7, 8]])");
    ASSERT_TRUE(r.ok);
    NetLayerOutputs out;
    CityWireReport report;
    wireCity(r.plan, CityWireOptions{}, out, report);
    ASSERT_EQ(out[kNetPower].spans.size(), 1u);
    // The span starts at the second pole with id 7, 30 m from pole 8. From the first one the
    // distance would be 530 m, which would show as a long gap instead of a span.
    EXPECT_EQ(out[kNetPower].spans[0].a.x, 500.0f);
    EXPECT_EQ(report.longGaps, 0);
}

TEST(ReadCityExport, Buildings) {
    // Two of the seven entries survive. The others have only two points, a coordinate too large
    // for a float (1e39), coordinates that fit a float while their products do not (1e30), or no
    // point list at all.
    const Read r = readExport(R"("units": "m", "buildings": [
        {"footprint": [[0, 0], [10, 0], [10, 10], [0, 10]], "floors": 2.9, "floorHeight": 3, "groundZ": 1,
         "unfinished": true, "slabZ": [1, 4, "x"]},
        {"footprint": [[0, 0], [10, 0]]},
        {"footprint": [[0, 0], [1, "a"], 5, [2, 2, 9]], "unfinished": 1},
        {"footprint": [[0, 0], [1e39, 0], [0, 1]]},
        {"footprint": [[-1e30, -1e30], [1e30, -1e30], [0, 1e30]]},
        {"footprint": "square"}, 3])");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.plan.buildings.size(), 2u);
    // Only the buildings that were kept are counted.
    EXPECT_EQ(r.report.buildings, 2);
    EXPECT_EQ(r.report.unfinishedBuildings, 1);
    const CityBuilding& b = r.plan.buildings[0];
    EXPECT_FLOAT_EQ(b.top, 7.0f);  // 2 floors of 3 above ground 1
    EXPECT_TRUE(b.unfinished);
    // A slab height that is no number reads as 0 and keeps its place in the list.
    EXPECT_EQ(b.slabZ, (std::vector<float>{1, 4, 0}));
    for (V3 p : b.footprint) EXPECT_EQ(p.z, 1.0f);
    // The footprint is lifted to the ground height, but the box spans x and y only and its z stays
    // 0.
    EXPECT_EQ(b.boxMin, (V3{0, 0, 0}));
    EXPECT_EQ(b.boxMax, (V3{10, 10, 0}));
    const CityBuilding& odd = r.plan.buildings[1];
    EXPECT_FALSE(odd.unfinished);  // only a JSON true counts
    // Bad points are replaced by the origin, not removed, so the footprint keeps four points. The
    // third number of [2, 2, 9] is ignored: z comes from the ground height.
    ASSERT_EQ(odd.footprint.size(), 4u);
    EXPECT_EQ(odd.footprint[1], (V3{}));
    EXPECT_EQ(odd.footprint[2], (V3{}));
    EXPECT_EQ(odd.footprint[3], (V3{2, 2, 0}));
    EXPECT_FLOAT_EQ(odd.top, 3.2f);  // one floor of 3.2 m
}

// A list member of the wrong kind does not fail the read; it counts as an empty list. An object
// such as {"a": 1} is not searched for poles either.
TEST(ReadCityExport, MembersOfTheWrongKindYieldNothing) {
    const Read r = readExport(R"("poles": {"a": 1}, "buildings": 5, "powerRuns": "none")");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.plan.poles.empty());
    EXPECT_TRUE(r.plan.buildings.empty());
    EXPECT_TRUE(r.plan.powerRuns.empty());
    EXPECT_EQ(r.report.poles, 0);
}

class CityFileTest : public fixture::ScratchDirTest {
protected:
    // Returns the path as a string, the form importCityFile takes. The temporary stream closes at
    // the end of its statement, so the file is complete before it is imported, and a repeated name
    // replaces the earlier file.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = file(name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(CityFileTest, FailuresLeaveTheLayersEmpty) {
    NetLayerOutputs out;
    // The layers are filled beforehand so that finding them empty after the failure shows that the
    // import cleared them.
    out[kNetPower].spans.resize(3);
    out[kNetTrays].trays.resize(1);
    CityWireReport report;
    const std::string missing = file("missing.json").string();
    EXPECT_FALSE(importCityFile(missing, CityWireOptions{}, out, report));
    EXPECT_EQ(report.error, "could not open " + missing);
    for (const NetLayerOutput& l : out) {
        EXPECT_TRUE(l.spans.empty());
        EXPECT_TRUE(l.trays.empty());
    }
    struct Case {
        const char* text;
        const char* error;
    };
    // The array and the text with a leading byte order mark are both reported as invalid JSON, as
    // is the export that lacks its closing brace.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"   \n", "not valid JSON"},
        {"[{}]", "not valid JSON"},
        {"\xEF\xBB\xBF{}", "not valid JSON"},
        {"{\"format\": \"kestrin-city-cabling\", \"version\": 1", "not valid JSON"},
        {"{}", "not a KestrinCity cabling export"},
    };
    for (const Case& c : cases) {
        CityWireReport r;
        EXPECT_FALSE(importCityFile(write("bad.json", c.text), CityWireOptions{}, out, r)) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
    // On POSIX a directory can be opened as a file and fail only when it is read; the import has
    // to report it like a missing file.
    CityWireReport dir;
    EXPECT_FALSE(importCityFile(dir_.string(), CityWireOptions{}, out, dir));
    EXPECT_EQ(dir.error, "could not open " + dir_.string());
}

TEST_F(CityFileTest, ImportReadsThenWires) {
    const std::string path = write("city.json", "{" + kHead + R"(, "units": "m",
        "poles": [{"id": 1, "pos": [0, 0]}, {"id": 2, "pos": [100, 0]}, {"id": 3, "pos": [221, 0]}],
        "buildings": [{"footprint": [[0, 5], [10, 5], [10, 15], [0, 15]], "floors": 3},
                      {"footprint": [[50, 50], [70, 50], [70, 70], [50, 70]], "unfinished": true, "slabZ": [0, 3, 6]}],
        "powerRuns": [[1, 2, 3]]} trailing text is ignored)");
    NetLayerOutputs out;
    CityWireReport report;
    ASSERT_TRUE(importCityFile(path, CityWireOptions{}, out, report)) << report.error;
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.poles, 3);
    EXPECT_EQ(report.runs, 1);
    EXPECT_EQ(report.buildings, 2);
    EXPECT_EQ(report.unfinishedBuildings, 1);
    EXPECT_EQ(report.longGaps, 1);  // 121 m from pole 2 to pole 3
    // Only the 100 m gap between poles 1 and 2 is wired. Each pole has the single default attach
    // point, hence one power span.
    EXPECT_EQ(report.layerSpans[kNetPower], 1);
    EXPECT_EQ(report.layerSpans[kNetTelephone], 1);
    // The unfinished building has slabs at 0, 3 and 6. The trays hang 0.7 m below the upper two,
    // at 3 - 0.7 = 2.3 and 6 - 0.7 = 5.3; the lowest slab has none.
    EXPECT_EQ(report.trays, 2);
    EXPECT_EQ(out[kNetTrays].trays.size(), 2u);
    EXPECT_FLOAT_EQ(out[kNetTrays].trays[0].points[0].z, 2.3f);
    EXPECT_FLOAT_EQ(out[kNetTrays].trays[1].points[0].z, 5.3f);

    // Mask 0: read and validated, nothing wired, the gaps still found.
    CityWireOptions none;
    none.power = none.telephone = none.drops = none.messy = none.trays = false;
    CityWireReport quiet;
    // The same out is passed again, so the empty layers below also show that the results of the
    // first import were removed.
    ASSERT_TRUE(importCityFile(path, none, out, quiet));
    EXPECT_EQ(quiet.poles, 3);
    EXPECT_EQ(quiet.longGaps, 1);
    EXPECT_EQ(quiet.trays, 0);
    for (int i = 0; i < kNetLayerCount; ++i) {
        EXPECT_EQ(quiet.layerSpans[i], 0);
        EXPECT_TRUE(out[i].spans.empty());
        EXPECT_TRUE(out[i].trays.empty());
    }
}

TEST(ReadCityExport, OddMembersReadAsDocumented) {
    const Read r = readText(fixture::oddCityExportText());
    ASSERT_TRUE(r.ok) << r.report.error;
    EXPECT_EQ(r.report.scale, 1.0f);
    ASSERT_EQ(r.plan.poles.size(), 5u);
    const std::vector<CityPole>& p = r.plan.poles;
    EXPECT_EQ(p[0].low, V3{});                                         // "low" a number
    EXPECT_EQ(p[0].attach.size(), 2u);
    ASSERT_EQ(p[1].attach.size(), 1u);                                 // empty "attach": the default
    // Compared with a tolerance because the height is the product of float factors.
    EXPECT_NEAR(p[1].attach[0].z, 9.2f, 1e-5f);
    EXPECT_EQ(p[2].height, 9.0f);                                      // no "height"
    EXPECT_EQ(p[3].height, 9.0f);                                      // "height" a string
    EXPECT_EQ(p[4].pos, V3{});                                         // an element that is no object
    const auto& ids = r.plan.poleIndexById;
    EXPECT_EQ(ids.at(7), 1);           // the later pole of two wins the id
    EXPECT_EQ(ids.at(8), 2);           // the first "id" member counts
    EXPECT_EQ(ids.count(99), 0u);
    EXPECT_EQ(ids.at(2147483647), 3);  // 1e12 saturates
    EXPECT_EQ(ids.at(4), 4);           // no id: the index
    // The two-point building is dropped; 2.9 floors of 3 from ground 1; only a JSON true is true.
    ASSERT_EQ(r.plan.buildings.size(), 2u);
    EXPECT_EQ(r.plan.buildings[0].top, 7.0f);
    EXPECT_FALSE(r.plan.buildings[1].unfinished);
    EXPECT_EQ(r.plan.buildings[1].slabZ, (std::vector<float>{0, 0, 6}));
    EXPECT_EQ(r.report.unfinishedBuildings, 0);
    // The first "powerRuns" counts: a run that is no array holds no ids; a string id reads 0.
    ASSERT_EQ(r.plan.powerRuns.size(), 3u);
    EXPECT_EQ(r.plan.powerRuns[0], (std::vector<int32_t>{7, 8, 2147483647}));
    EXPECT_TRUE(r.plan.powerRuns[1].empty());
    EXPECT_EQ(r.plan.powerRuns[2], (std::vector<int32_t>{8, 0}));

    NetLayerOutputs out;
    // Starts from the reader's report, so wiring adds its figures to the ones already there.
    CityWireReport report = r.report;
    wireCity(r.plan, CityWireOptions{}, out, report);
    // Every run counts here, also the one without ids that yields no span.
    EXPECT_EQ(report.runs, 3);
    // The run 7, 8, 2147483647 maps to poles 1, 2 and 3 and gives two spans. The run 8, 0 adds
    // none, since no pole has id 0.
    EXPECT_EQ(report.layerSpans[kNetPower], 2);  // poles 1-2 and 2-3, one arm each; id 0 is no pole
    EXPECT_EQ(report.layerSpans[kNetTelephone], 2);
}

}  // namespace
}  // namespace kestrin
