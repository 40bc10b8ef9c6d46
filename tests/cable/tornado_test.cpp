#include "cable/tornado.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "cable/build.h"
#include "core/catenary.h"
#include "core/wind_write.h"
#include "tests/support/ktwind.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFirst = 5;   // first frame of the test wind
constexpr int32_t kFrames = 10;
constexpr float kH = 800.0f;    // anchor height, cm

// A wind blowing along +y everywhere, 10 m/s faster every frame (0 at the first frame). With
// the test cable (radius 0.5 cm, 5 % sag, strength 0.05, 100 units per metre) a 10 m span
// across the wind breaks at 60 m/s, six frames in; one along the wind feels only its weight.
WindField rampField(float perFrame = 10.0f) { return fixture::rampWindField(kFrames, kFirst, 100.0f, perFrame); }
constexpr int32_t kSnapFrame = kFirst + 6;

CableSettings testCable() {
    CableSettings s;
    s.radius = 0.5f;
    s.sagPercent = 5.0f;
    s.segments = 16;
    return s;
}

class TornadoPass : public fixture::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        wind_ = (dir_ / "wind.ktw").string();
        ASSERT_TRUE(saveWindFile(wind_, rampField()));
    }

    // Runs the pass with fixed anchors, counting the anchor look-ups.
    bool pass(const Polyline& anchors, CableSettings& s, float strength = 0.05f, bool snap = true,
              const std::string& scene = "", float frame = 20.0f) {
        AnchorsAtFrame at = [&](int32_t) {
            ++lookups_;
            return anchors;
        };
        return cableTornadoPass(wind_, snap, strength, at, scene, frame, s, state_);
    }
    void touch() {
        fs::last_write_time(wind_, fs::last_write_time(wind_) + std::chrono::seconds(5));
    }

    std::string wind_;
    CableTornadoState state_;
    int lookups_ = 0;
};

// Level anchors; "x" spans cross the wind, "y" spans lie along it.
Polyline zigzag(const char* legs) {
    Polyline p{{0.0f, 0.0f, kH}};
    for (const char* c = legs; *c; ++c) {
        const V3 last = p.back();
        p.push_back(*c == 'x' ? V3{last.x + 1000.0f, last.y, kH} : V3{last.x, last.y + 1000.0f, kH});
    }
    return p;
}

TEST_F(TornadoPass, CrossingSpanSnapsWhereAndWhenTheLoadFirstExceedsTheBreakingLoad) {
    CableSettings s = testCable();
    const Polyline anchors = zigzag("yx");
    ASSERT_TRUE(pass(anchors, s));
    ASSERT_EQ(state_.spanStates.size(), 2u);
    EXPECT_EQ(state_.spanStates[0].snapFrame, kNeverSnaps);
    const SpanState& snapped = state_.spanStates[1];
    EXPECT_EQ(snapped.snapFrame, kSnapFrame);
    EXPECT_FLOAT_EQ(snapped.breakAt, cableSpanBreakAt(1));
    const WindResponse response = windResponse(true, 0.05f);
    EXPECT_FLOAT_EQ(snapped.peakLoad, spanWindLoad(&*state_.wind.field, response, kSnapFrame, anchors[1],
                                                   anchors[2], 5.0f, 0.5f));
    Polyline line;
    sampleSpan(anchors[1], anchors[2], SagSpec{0, 5.0f, 1.02f}, 64, line);
    EXPECT_EQ(snapped.snapPoint, line[static_cast<size_t>(std::floor(64.0f * snapped.breakAt + 0.5f))]);
    // The span along the wind carries its weight alone, the largest at any frame.
    EXPECT_FLOAT_EQ(state_.spanStates[0].peakLoad,
                    spanWindLoad(&*state_.wind.field, response, kFirst, anchors[0], anchors[1], 5.0f, 0.5f));
    EXPECT_EQ(state_.message, "Tornado: 1 of 2 spans snap. Save the scene to write events.txt.");

    EXPECT_EQ(s.windField, &*state_.wind.field);
    EXPECT_EQ(s.spanStates, state_.spanStates.data());
    EXPECT_EQ(s.spanStateCount, 2);
    EXPECT_TRUE(s.snapOn);
    EXPECT_EQ(s.strength, 0.05f);
    EXPECT_EQ(s.evalFrame, 20.0f);
    EXPECT_FALSE(s.windOn);
}

TEST_F(TornadoPass, ASpanBreaksAtTheSamplePointNearestItsBreak) {
    // Span 2 breaks 0.681 along, 43.6 of the 64 samples: at sample 44, not at the 43 before it.
    // Span 5 breaks 0.451 along, 28.8 samples: at sample 29.
    CableSettings s = testCable();
    const Polyline anchors = zigzag("yyxyyx");
    ASSERT_TRUE(pass(anchors, s));
    for (const auto& [span, sample] : {std::pair{size_t{2}, size_t{44}}, std::pair{size_t{5}, size_t{29}}}) {
        const SpanState& snapped = state_.spanStates[span];
        ASSERT_EQ(snapped.snapFrame, kSnapFrame) << span;
        EXPECT_NEAR(64.0f * snapped.breakAt, float(sample), 0.5f);
        Polyline line;
        sampleSpan(anchors[span], anchors[span + 1], SagSpec{0, 5.0f, 1.02f}, 64, line);
        EXPECT_EQ(snapped.snapPoint, line[sample]) << span;
    }
}

TEST_F(TornadoPass, WithoutWindOnlyTheWeightCanSnapASpan) {
    ASSERT_TRUE(saveWindFile(wind_, rampField(0.0f)));
    // Weight per metre 2.08 N; tension q L / (8 x 5 %) against B = 11781 N x strength.
    const struct {
        float spanCm;
        float strength;
        bool snaps;
    } cases[] = {
        {1000.0f, 0.05f, false},   // 52 N against 589 N
        {1000.0f, 0.01f, false},   // 52 N against 118 N
        {10000.0f, 0.01f, true},   // 520 N against 118 N: its own weight breaks it
        {10000.0f, 0.05f, false},  // 520 N against 589 N
    };
    for (const auto& c : cases) {
        CableTornadoState fresh;
        state_ = fresh;
        CableSettings s = testCable();
        ASSERT_TRUE(pass({{0, 0, kH}, {c.spanCm, 0, kH}}, s, c.strength));
        ASSERT_EQ(state_.spanStates.size(), 1u);
        EXPECT_EQ(state_.spanStates[0].snapFrame, c.snaps ? kFirst : kNeverSnaps)
            << c.spanCm << " cm at strength " << c.strength;
        EXPECT_GT(state_.spanStates[0].peakLoad, 0.0f);
    }
}

TEST_F(TornadoPass, SnapOffRecordsThePeakLoadButNeverSnaps) {
    CableSettings s = testCable();
    const Polyline anchors = zigzag("x");
    ASSERT_TRUE(pass(anchors, s, 0.05f, false));
    ASSERT_EQ(state_.spanStates.size(), 1u);
    EXPECT_EQ(state_.spanStates[0].snapFrame, kNeverSnaps);
    const WindResponse response = windResponse(false, 0.05f);
    EXPECT_FLOAT_EQ(state_.spanStates[0].peakLoad,
                    spanWindLoad(&*state_.wind.field, response, kFirst + kFrames - 1, anchors[0], anchors[1], 5.0f, 0.5f));
    EXPECT_EQ(state_.message, "Tornado: 0 of 1 spans snap.");
    EXPECT_FALSE(s.snapOn);
}

TEST_F(TornadoPass, RepeatsTheSearchOnlyWhenAnInputChanges) {
    const Polyline anchors = zigzag("xy");
    CableSettings s = testCable();
    ASSERT_TRUE(pass(anchors, s));
    EXPECT_EQ(lookups_, kFrames);  // every frame of the file
    const uint64_t hash = state_.inputHash;
    EXPECT_NE(hash, 0u);

    // Nothing changed, another frame: the states stay, only the two end frames are looked at.
    lookups_ = 0;
    const SpanState* before = state_.spanStates.data();
    ASSERT_TRUE(pass(anchors, s, 0.05f, true, "", 3.0f));
    EXPECT_EQ(lookups_, 2);
    EXPECT_EQ(state_.inputHash, hash);
    EXPECT_EQ(state_.spanStates.data(), before);
    EXPECT_EQ(s.evalFrame, 3.0f);

    // Same bytes, newer write time: reloaded and searched again.
    touch();
    lookups_ = 0;
    ASSERT_TRUE(pass(anchors, s));
    EXPECT_EQ(lookups_, kFrames);
    EXPECT_EQ(state_.wind.writeTime, fs::last_write_time(wind_));
    EXPECT_EQ(state_.spanStates[0].snapFrame, kSnapFrame);

    // Each of these changes the fingerprint and repeats the search.
    const struct {
        const char* what;
        float strength;
        bool snap;
        void (*edit)(CableSettings&);
    } changes[] = {
        {"strength", 0.06f, true, [](CableSettings&) {}},
        {"snap switch", 0.06f, false, [](CableSettings&) {}},
        {"sag", 0.06f, false, [](CableSettings& c) { c.sagPercent = 6.0f; }},
        {"radius", 0.06f, false, [](CableSettings& c) { c.radius = 0.6f; }},
    };
    for (const auto& c : changes) {
        c.edit(s);
        lookups_ = 0;
        ASSERT_TRUE(pass(anchors, s, c.strength, c.snap));
        EXPECT_EQ(lookups_, kFrames) << c.what;
    }

    // An anchor that moves at the last frame of the tornado counts; one that moves only in
    // between does not.
    lookups_ = 0;
    int calls = 0;
    AnchorsAtFrame movesAtEnd = [&](int32_t f) {
        ++calls;
        Polyline p = anchors;
        if (f == kFirst + kFrames - 1) p[1].z += 1.0f;
        return p;
    };
    ASSERT_TRUE(cableTornadoPass(wind_, false, 0.06f, movesAtEnd, "", 0.0f, s, state_));
    EXPECT_EQ(calls, kFrames);
    calls = 0;
    AnchorsAtFrame movesBetween = [&](int32_t f) {
        ++calls;
        Polyline p = anchors;
        if (f == kFirst + kFrames - 1) p[1].z += 1.0f;
        if (f == kFirst + 3) p[1].z += 50.0f;
        return p;
    };
    ASSERT_TRUE(cableTornadoPass(wind_, false, 0.06f, movesBetween, "", 0.0f, s, state_));
    EXPECT_EQ(calls, 2);
}

TEST_F(TornadoPass, UnsavedSceneWithTwoOfFiveSpansSnappingAsksForASave) {
    CableSettings s = testCable();
    ASSERT_TRUE(pass(zigzag("xyxyy"), s));
    EXPECT_EQ(state_.message, "Tornado: 2 of 5 spans snap. Save the scene to write events.txt.");
}

TEST_F(TornadoPass, SavedSceneAppendsItsSnapsOnce) {
    const std::string scene = (dir_ / "street.max").string();
    const fs::path events = dir_ / "street_tornado" / "events.txt";
    CableSettings s = testCable();
    ASSERT_TRUE(pass(zigzag("xyxyy"), s, 0.05f, true, scene));
    EXPECT_EQ(state_.message, "Tornado: 2 of 5 spans snap.");
    ASSERT_TRUE(fs::exists(events));
    auto read = [&] {
        std::ifstream in(events);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string first = read();
    int lines = 0;
    for (char c : first) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(first.rfind(std::to_string(kSnapFrame) + " ", 0), 0u) << first;

    touch();  // the search runs again and finds the same snaps
    lookups_ = 0;
    ASSERT_TRUE(pass(zigzag("xyxyy"), s, 0.05f, true, scene));
    EXPECT_EQ(lookups_, kFrames);
    EXPECT_EQ(read(), first);
    EXPECT_EQ(state_.message, "Tornado: 2 of 5 spans snap.");
}

TEST_F(TornadoPass, FileMessagesAndForgetting) {
    CableSettings s = testCable();
    const Polyline anchors = zigzag("x");
    ASSERT_TRUE(pass(anchors, s));
    const std::string analysed = state_.message;

    CableSettings plain = testCable();
    const std::string kept = wind_;
    wind_ = (dir_ / "nowhere.ktw").string();
    EXPECT_FALSE(pass(anchors, plain));
    EXPECT_EQ(state_.message, "Tornado wind file not found.");
    EXPECT_EQ(plain.windField, nullptr);

    // The same file back, unchanged: the summary of its snaps comes back too.
    wind_ = kept;
    EXPECT_TRUE(pass(anchors, s));
    EXPECT_EQ(state_.message, analysed);

    wind_ = (dir_ / "short.ktw").string();
    fixture::KtwindOptions cut;
    cut.bodyBytes = 100;
    ASSERT_TRUE(fixture::writeKtwind(wind_, rampField(), cut));
    EXPECT_FALSE(pass(anchors, plain));
    EXPECT_EQ(state_.message, "Not a KestrinTornado wind file (.ktw).");
    EXPECT_FALSE(state_.wind.field.has_value());
    wind_ = dir_.string();  // a folder is no wind file either
    EXPECT_FALSE(pass(anchors, plain));
    EXPECT_EQ(state_.message, "Tornado wind file not found.");

    wind_.clear();
    EXPECT_FALSE(pass(anchors, plain));
    EXPECT_FALSE(state_.wind.field.has_value());
    EXPECT_TRUE(state_.spanStates.empty());
    EXPECT_TRUE(state_.wind.path.empty());
    EXPECT_TRUE(state_.message.empty());
    EXPECT_EQ(plain.windField, nullptr);
}

// Spans are numbered by the stored anchors; the build finds the states of its cleaned spans.
TEST_F(TornadoPass, RepeatedAnchorKeepsStoredSpanNumbersAndNeverSnaps) {
    const V3 A{0, 0, kH}, B{0, 1000, kH}, C{1000, 1000, kH};
    const Polyline anchors{A, A, B, C};
    CableSettings s = testCable();
    ASSERT_TRUE(pass(anchors, s, 0.05f, true, "", kSnapFrame + 48.0f));  // two seconds on
    ASSERT_EQ(state_.spanStates.size(), 3u);
    EXPECT_EQ(state_.spanStates[0].snapFrame, kNeverSnaps);  // A to A
    EXPECT_EQ(state_.spanStates[0].peakLoad, 0.0f);
    EXPECT_EQ(state_.spanStates[1].snapFrame, kNeverSnaps);  // A to B, along the wind
    EXPECT_EQ(state_.spanStates[2].snapFrame, kSnapFrame);   // B to C, across it
    EXPECT_EQ(state_.message, "Tornado: 1 of 3 spans snap. Save the scene to write events.txt.");

    const std::vector<Polyline> wire = hangWire(planCable(anchors, s), s, 0);
    ASSERT_EQ(wire.size(), 2u);
    // A to B hangs whole, then the loose end from B; the second piece is the end hanging from C.
    EXPECT_EQ(wire[0].front(), A);
    EXPECT_NE(std::find(wire[0].begin(), wire[0].end(), B), wire[0].end());
    EXPECT_EQ(wire[1].back(), C);
    for (const Polyline* end : {&wire[0], &wire[1]}) {
        const V3 tip = end == &wire[0] ? end->back() : end->front();
        const V3 from = end == &wire[0] ? B : C;
        // Hanging from its anchor, blown downwind (+y) by the 90 m/s of the last frame.
        EXPECT_LT(tip.z, kH - 50.0f);
        EXPECT_GT(tip.y, from.y + 200.0f);
        EXPECT_LT(length(tip - from), 800.0f);
    }

    CableMesh mesh;
    ASSERT_EQ(buildCable(anchors, s, nullptr, mesh).wires, 1);
    const V3 midBC = (B + C) * 0.5f - V3{0, 0, 0.05f * 1000.0f};
    const V3 midAB = (A + B) * 0.5f - V3{0, 0, 0.05f * 1000.0f};
    float nearBC = 1e30f, nearAB = 1e30f;
    for (const V3& v : mesh.verts) {
        nearBC = std::min(nearBC, length(v - midBC));
        nearAB = std::min(nearAB, length(v - midAB));
    }
    EXPECT_LT(nearAB, 5.0f);    // the whole span sags through its middle
    EXPECT_GT(nearBC, 100.0f);  // the broken one has nothing left there
}

TEST(TornadoHash, OutOfRangeAndNaNInputsAreDefined) {
    const Polyline a{{1, 2, 3}, {4, 5, 6}};
    const uint64_t base = cableTornadoHash(5.0f, 1.0f, 1.0f, true, 77u, a, a);
    EXPECT_EQ(base, cableTornadoHash(5.0f, 1.0f, 1.0f, true, 77u, a, a));
    EXPECT_NE(base, cableTornadoHash(5.0f, 1.0f, 1.0f, true, 78u, a, a));
    EXPECT_NE(base, cableTornadoHash(5.0f, 1.0f, 1.0f, false, 77u, a, a));
    // Beyond the 64-bit range the scaled value clamps; NaN counts as 0.
    EXPECT_EQ(cableTornadoHash(5.0f, 1e30f, 1.0f, true, 77u, a, a),
              cableTornadoHash(5.0f, 1e35f, 1.0f, true, 77u, a, a));
    EXPECT_EQ(cableTornadoHash(NAN, 1.0f, 1.0f, true, 77u, a, a),
              cableTornadoHash(0.0f, 1.0f, 1.0f, true, 77u, a, a));
    const Polyline far{{-INFINITY, NAN, 1e38f}};
    EXPECT_EQ(cableTornadoHash(5.0f, 1.0f, 1.0f, true, 77u, far, far),
              cableTornadoHash(5.0f, 1.0f, 1.0f, true, 77u, far, far));
}

}  // namespace
}  // namespace kestrin
