#include "core/wind.h"

#include "tests/support/ktwind.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using fixture::KtwindOptions;
using fixture::makeWindField;
using fixture::writeKtwind;

class WindFile : public fixture::ScratchDirTest {};

// Three records whose fields all differ, so a misplaced field shows.
WindField distinctField() {
    WindField f = makeWindField(3, 100, 30.0f, 2.5f);
    for (int i = 0; i < 3; ++i) {
        WindFrame& w = f.frames[static_cast<size_t>(i)];
        w.baseX = 10.0f * static_cast<float>(i);
        w.moveY = 1.5f + static_cast<float>(i);
        w.spin = -1 - i;
        w.subCount = 2 + i;
        w.outerRadius = 800.0f + static_cast<float>(i);
        w.reserved136 = 7 + i;
    }
    return f;
}

void expectSameFrame(const WindFrame& a, const WindFrame& b) {
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(WindFrame)));
}

TEST_F(WindFile, LoadsEveryRecordAndTheHeader) {
    const WindField in = distinctField();
    ASSERT_TRUE(writeKtwind(file("a.ktw"), in));
    WindField out;
    ASSERT_TRUE(loadWindFile(file("a.ktw"), out));
    EXPECT_EQ(out.frameCount, 3);
    EXPECT_EQ(out.firstFrame, 100);
    EXPECT_FLOAT_EQ(out.frameRate, 30.0f);
    EXPECT_FLOAT_EQ(out.unitsPerMetre, 2.5f);
    ASSERT_EQ(out.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expectSameFrame(out.frames[i], in.frames[i]);
}

TEST_F(WindFile, HeaderLineIsCutAt255Characters) {
    const WindField in = distinctField();
    WindField out;
    // Junk after the numbers beyond the kept part is ignored; the body follows the line feed.
    KtwindOptions tail;
    tail.headerTail = " " + std::string(400, 'x');
    ASSERT_TRUE(writeKtwind(file("tail.ktw"), in, tail));
    ASSERT_TRUE(loadWindFile(file("tail.ktw"), out));
    expectSameFrame(out.frames[2], in.frames[2]);

    // The record size pushed past character 255 is cut off, and the header no longer parses.
    KtwindOptions pushed;
    pushed.padBeforeRecordSize = 300;
    ASSERT_TRUE(writeKtwind(file("pushed.ktw"), in, pushed));
    EXPECT_FALSE(loadWindFile(file("pushed.ktw"), out));
}

TEST_F(WindFile, RejectsBadFilesAndLeavesTheFieldEmpty) {
    struct Case {
        const char* name;
        WindField field;
        KtwindOptions options;
    };
    auto with = [](auto edit) {
        KtwindOptions o;
        edit(o);
        return o;
    };
    WindField zeroRate = distinctField();
    zeroRate.frameRate = 0.0f;
    WindField badScale = distinctField();
    badScale.unitsPerMetre = -1.0f;
    WindField nanScale = distinctField();
    nanScale.unitsPerMetre = std::nanf("");
    WindField noFrames = makeWindField(0);
    WindField huge;  // claims two billion frames, has no body
    huge.frameCount = 2000000000;
    const Case cases[] = {
        {"version 2", distinctField(), with([](KtwindOptions& o) { o.version = 2; })},
        {"record size 136", distinctField(), with([](KtwindOptions& o) { o.recordSize = 136; })},
        {"2.5 records for 3 frames", distinctField(), with([](KtwindOptions& o) { o.bodyBytes = 350; })},
        {"header over 255 characters", distinctField(),
         with([](KtwindOptions& o) { o.padBeforeRecordSize = 300; })},
        {"frame rate 0", zeroRate, {}},
        {"negative units per metre", badScale, {}},
        {"NaN units per metre", nanScale, {}},
        {"no frames", noFrames, {}},
        {"two billion frames, no body", huge, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeKtwind(file("bad.ktw"), c.field, c.options));
        WindField out = distinctField();  // whatever was there must go
        EXPECT_FALSE(loadWindFile(file("bad.ktw"), out));
        EXPECT_TRUE(out.frames.empty());
        EXPECT_EQ(out.frameCount, 0);
    }

    WindField out;
    EXPECT_FALSE(loadWindFile(file("missing.ktw"), out));
    std::ofstream(file("other.ktw")) << "KTPIECES 1 3 0 24 1 140\n";
    EXPECT_FALSE(loadWindFile(file("other.ktw"), out));
    std::ofstream(file("overflow.ktw")) << "KTWIND 1 99999999999 0 24 1 140\n";
    EXPECT_FALSE(loadWindFile(file("overflow.ktw"), out));
    // A device would be read for ever, a folder not at all.
    EXPECT_FALSE(loadWindFile("/dev/zero", out));
    EXPECT_FALSE(loadWindFile(dir_, out));
}

using fixture::stillAir;

TEST(VortexWind, TranslationAloneNearTheAxisAndFadingFarOut) {
    WindFrame w = stillAir(10.0f);
    w.baseX = 5.0f;
    w.baseY = -3.0f;
    const V3 onAxis = vortexWind(w, {5.0f, -3.0f, 20.0f});
    EXPECT_NEAR(onAxis.x, 10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(onAxis.y, 0.0f);
    EXPECT_FLOAT_EQ(onAxis.z, 0.0f);
    const V3 far = vortexWind(w, {5.0f + 5000.0f, -3.0f, 20.0f});
    EXPECT_LT(std::fabs(far.x), 1e-6f);
}

TEST(VortexWind, FiniteEverywhereEvenForDegenerateRecords) {
    WindFrame plain;
    WindFrame noCore;  // a zero core radius must not divide by zero
    noCore.coreRadius = 0.0f;
    WindFrame busy;
    busy.subCount = 20;  // only 8 are used
    busy.wobbleAmp = 15.0f;
    busy.time = 3.7f;
    busy.height = 0.0f;
    busy.coreGrowth = 0.0f;
    const WindFrame records[] = {plain, noCore, busy};
    for (const WindFrame& w : records) {
        for (float x : {0.0f, 0.5f, 30.0f, 2000.0f}) {
            for (float z : {-10.0f, 0.0f, 50.0f, 599.0f, 2000.0f}) {
                const V3 v = vortexWind(w, {x, 0.0f, z});
                EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
                    << "x " << x << " z " << z << " core " << w.coreRadius;
            }
        }
    }
    // The default vortex does blow, and turning the spin around mirrors the swirl.
    WindFrame ccw = stillAir(0.0f);
    ccw.swirl = 70.0f;
    WindFrame cw = ccw;
    cw.spin = -1;
    const V3 a = vortexWind(ccw, {40.0f, 0.0f, 10.0f});
    const V3 b = vortexWind(cw, {40.0f, 0.0f, 10.0f});
    EXPECT_GT(a.y, 1.0f);
    EXPECT_FLOAT_EQ(b.y, -a.y);
}

// Points far out, up to the edge of the float range and beyond it once in metres, get a
// finite wind that has faded to the far field (here, next to nothing).
TEST(SampleWind, FiniteAtPointsFarOut) {
    WindField metres = makeWindField(2, 0, 24.0f, 1.0f);
    WindField fewUnits = makeWindField(2, 0, 24.0f, 0.001f);  // the metre point overflows a float
    for (WindField* f : {&metres, &fewUnits}) {
        f->frames[1].subCount = 4;
        f->frames[1].wobbleAmp = 5.0f;
        for (V3 at : {V3{3e38f, 3e38f, 3e38f}, V3{-3e38f, 3e38f, 0.0f}, V3{1e20f, 0.0f, 0.0f},
                      V3{0.0f, -3.4e38f, 10.0f}}) {
            for (float frame : {0.0f, 0.5f, 1.0f}) {
                const V3 v = sampleWind(f, frame, at);
                EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
                    << at.x << " " << at.y << " " << at.z << " frame " << frame;
                EXPECT_LT(length(v), 1e-3f);
            }
        }
    }
    // High above the funnel, near the axis, the far-field swirl still blows.
    const V3 up = sampleWind(&metres, 0.0f, {50.0f, 0.0f, 3e38f});
    EXPECT_TRUE(std::isfinite(up.x) && std::isfinite(up.y) && std::isfinite(up.z));
}

TEST(SampleWind, ClampsFramesBlendsBetweenRecordsAndScalesPoints) {
    WindField f = makeWindField(3, 10, 24.0f, 100.0f);
    f.frames[0] = stillAir(2.0f);
    f.frames[1] = stillAir(6.0f);
    f.frames[2] = stillAir(20.0f);
    const V3 at{0.0f, 0.0f, 500.0f};  // 5 m up the axis
    EXPECT_NEAR(sampleWind(&f, 0.0f, at).x, 2.0f, 1e-4f);     // before the file: first record
    EXPECT_NEAR(sampleWind(&f, 10.5f, at).x, 4.0f, 1e-4f);    // halfway between the first two
    EXPECT_NEAR(sampleWind(&f, 11.25f, at).x, 9.5f, 1e-4f);
    EXPECT_NEAR(sampleWind(&f, 12.0f, at).x, 20.0f, 1e-4f);
    EXPECT_NEAR(sampleWind(&f, 1e6f, at).x, 20.0f, 1e-4f);    // after the file: last record
    EXPECT_NEAR(sampleWind(&f, std::nanf(""), at).x, 2.0f, 1e-4f);

    // Scene points are divided by units per metre before the vortex sees them.
    WindFrame real;
    f.frames.assign(3, real);
    const V3 scene{3000.0f, 1200.0f, 800.0f};
    const V3 expect = vortexWind(real, {30.0f, 12.0f, 8.0f});
    const V3 got = sampleWind(&f, 11.0f, scene);
    EXPECT_NEAR(got.x, expect.x, 1e-4f);
    EXPECT_NEAR(got.y, expect.y, 1e-4f);
    EXPECT_NEAR(got.z, expect.z, 1e-4f);

    EXPECT_EQ(sampleWind(nullptr, 5.0f, scene), V3{});
    EXPECT_FALSE(sampleWind(&f, 5.0f, scene) == V3{});
    WindField empty;
    EXPECT_EQ(sampleWind(&empty, 5.0f, scene), V3{});
}

}  // namespace
}  // namespace kestrin
