/*
 * Checks the numbered style presets by applying them to a Recorder, a setter that stores each
 * write instead of changing a scene. The tests then read back the names, kinds, values and order
 * of those writes. They cover styles outside 1 to 10, the full write list of style 1, the scaling
 * of lengths to scene units, and the list texts.
 */
#include "core/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin {
namespace {

// Records every write in order, with its kind.
struct Recorder : StyleParamSetter {
    struct Write {
        std::string name;
        char kind;  // 'i', 'f' or 'b'
        // Widened to double whatever the kind, so one field serves all three: an int32 is held
        // exactly, a bool becomes 1.0 or 0.0, and a float keeps its float rounding.
        double value;
    };
    std::vector<Write> writes;
    void setInt(const char* name, int32_t v) override { writes.push_back({name, 'i', static_cast<double>(v)}); }
    void setFloat(const char* name, float v) override { writes.push_back({name, 'f', v}); }
    void setBool(const char* name, bool v) override { writes.push_back({name, 'b', v ? 1.0 : 0.0}); }
    // Returns the first write of that name. A missing name fails the test but does not stop it,
    // and the 0.0 returned lets the later checks run.
    double get(const std::string& name) const {
        for (const Write& w : writes)
            if (w.name == name) return w.value;
        ADD_FAILURE() << name << " not written";
        return 0.0;
    }
};

TEST(StylePresets, OnlyStylesOneToTenWrite) {
    // 0 and 11 sit just outside the valid range; -1 and 1000 cover a negative and a far larger
    // style.
    for (int32_t style : {0, -1, 11, 1000}) {
        Recorder r;
        applyStylePreset(r, style, 1.0f);
        EXPECT_TRUE(r.writes.empty()) << style;
        EXPECT_EQ(stylePreset(style), nullptr) << style;
    }
}

TEST(StylePresets, SteelWireRopeInACentimetreScene) {
    Recorder r;
    applyStylePreset(r, 1, 1.0f);
    const std::vector<Recorder::Write> want{
        {"profile", 'i', 4},     {"radius", 'f', 0.5},    {"ropeStrands", 'i', 6},
        {"layLength", 'f', 3.5}, {"sagMode", 'i', 0},     {"sagPercent", 'f', 12},
        {"endFitting", 'i', 1},  {"wallPlate", 'b', 1},   {"linkLength", 'f', 8},
        {"sides", 'i', 12},      {"tornadoStrength", 'f', 6},
    };
    // An ASSERT, because the loop indexes both lists by the same i and would run past the shorter
    // one.
    ASSERT_EQ(r.writes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.writes[i].name, want[i].name) << i;
        EXPECT_EQ(r.writes[i].kind, want[i].kind) << want[i].name;
        EXPECT_FLOAT_EQ(static_cast<float>(r.writes[i].value), static_cast<float>(want[i].value)) << want[i].name;
    }
}

TEST(StylePresets, LengthsScaleToSceneUnitsPerCentimetre) {
    struct Case {
        const char* scene;
        float unitsPerCm;
        // The factor expected in the result. It equals unitsPerCm when that is positive; zero and
        // negative inputs expect 1, so lengths stay in centimetres.
        float scale;
    };
    const Case cases[] = {
        {"inch", 1.0f / 2.54f, 1.0f / 2.54f}, {"metre", 0.01f, 0.01f}, {"millimetre", 10.0f, 10.0f},
        {"unknown scale", 0.0f, 1.0f},       {"negative scale", -2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        Recorder r;
        applyStylePreset(r, 10, c.unitsPerCm);  // "Heavy chain": radius 1, lay 20, link 10
        EXPECT_NEAR(r.get("radius"), 1.0 * c.scale, 1e-6) << c.scene;
        // The tolerances follow float spacing at the largest scale: 20 * 10 = 200, where
        // neighbouring floats lie about 1.5e-5 apart.
        EXPECT_NEAR(r.get("layLength"), 20.0 * c.scale, 2e-5) << c.scene;
        EXPECT_NEAR(r.get("linkLength"), 10.0 * c.scale, 1e-5) << c.scene;
        // Counts, percentages and the strength multiplier are not lengths.
        EXPECT_EQ(r.get("sides"), 8) << c.scene;
        EXPECT_EQ(r.get("sagPercent"), 10) << c.scene;
        EXPECT_EQ(r.get("tornadoStrength"), 10) << c.scene;
    }
    Recorder inch;
    applyStylePreset(inch, 1, 1.0f / 2.54f);
    // 0.5 cm / 2.54 = 0.19685 inch, inside the margin around 0.197.
    EXPECT_NEAR(inch.get("radius"), 0.197, 5e-4);
}

TEST(StylePresets, ListTextsAndWallPlates) {
    const char* texts[] = {"Custom",
                           "Steel wire rope",
                           "Black coated wire rope",
                           "Galvanised fine cable",
                           "Natural manila rope",
                           "Thin orange cord",
                           "Thick mooring rope",
                           "Braided climbing rope",
                           "Barrier rope + turnbuckle",
                           "Hanging chain",
                           "Heavy chain"};
    // Eleven texts: index 0 belongs to the style that writes nothing, so a style number indexes
    // its own text directly.
    ASSERT_EQ(kStyleListTexts.size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) EXPECT_STREQ(kStyleListTexts[i], texts[i]);
    for (int32_t style = 1; style <= kStylePresetCount; ++style) {
        Recorder r;
        applyStylePreset(r, style, 1.0f);
        EXPECT_EQ(r.writes.size(), 11u);
        EXPECT_EQ(r.get("sagMode"), 0) << style;
        EXPECT_EQ(r.get("wallPlate"), style == 5 ? 0 : 1) << "only the thin cord goes without, " << style;
    }
}

}  // namespace
}  // namespace kestrin
