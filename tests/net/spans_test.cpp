// ctest: threaded
#include "net/spans.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/catenary.h"
#include "core/wind_write.h"
#include "tests/support/ktwind.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// The defaults carry meaning: the id feeds the phase of the sway, so spans compared for anything
// else must share it, and the radius of 0.5 is the 0.5 cm on which the expected snap frame of the
// wind tests rests.
NetSpan span(V3 a, V3 b, float sag = 5.0f, int32_t id = 7920, float radius = 0.5f) {
    NetSpan s;
    s.a = a;
    s.b = b;
    s.sagPercent = sag;
    s.radius = radius;
    s.id = id;
    return s;
}

NetEvalSettings swaying(float amp = 20.0f, float time = 13.0f) {
    NetEvalSettings s;
    s.windAmp = amp;
    s.windPeriod = 60.0f;
    s.time = time;
    return s;
}

TEST(SpanPoints, CatenaryWithTheSagMultiplier) {
    const NetSpan s = span({0, 0, 800}, {4000, 0, 800}, 4.0f);
    NetEvalSettings settings;
    settings.sagScale = 1.5f;
    Polyline got, want;
    spanPoints(s, settings, 12, got);
    // 4 % times 1.5 is exactly 6 % in floats, which is why the two lines can be compared for
    // equality. Point 6 of 12 segments is the middle: 6 % of 4000 is 240 units down, near z 560.
    sampleSpan(s.a, s.b, SagSpec{0, 6.0f, 1.02f}, 12, want);
    EXPECT_EQ(got, want);
    EXPECT_NEAR(got[6].z, 800.0f - 0.06f * 4000.0f, 1.0f);
    settings.sagScale = -1.0f;  // a negative multiplier hangs the span straight
    spanPoints(s, settings, 12, got);
    for (V3 p : got) EXPECT_FLOAT_EQ(p.z, 800.0f);
}

TEST(SpanPoints, SwayAcrossTheSpanEndsFixed) {
    const NetSpan s = span({0, 0, 800}, {3000, 0, 800});
    Polyline still, moved;
    spanPoints(s, NetEvalSettings{}, 12, still);
    spanPoints(s, swaying(), 12, moved);
    ASSERT_EQ(moved.size(), 13u);
    EXPECT_EQ(moved.front(), still.front());
    EXPECT_EQ(moved.back(), still.back());
    float most = 0.0f;
    for (size_t i = 1; i < 12; ++i) {
        EXPECT_FLOAT_EQ(moved[i].x, still[i].x) << i;  // sideways is across a span along x
        most = std::max(most, std::abs(moved[i].y));
        // 3000 units long: the full amount times at most 1.4, and the bob 15 % of that.
        EXPECT_LE(std::abs(moved[i].y), 20.0f * 1.4f + 1e-3f);
        EXPECT_LE(std::abs(moved[i].z - still[i].z), 0.15f * 20.0f * 1.4f + 1e-3f);
    }
    // The limits above would also hold for a span that never moved, so some sideways motion is
    // demanded as well.
    EXPECT_GT(most, 0.0f);
    // Mid-span moves most.
    EXPECT_GE(std::abs(moved[6].y), std::abs(moved[2].y));
    // Shorter spans sway less in proportion.
    Polyline shortSpan;
    // A tenth of the length gives a tenth of the sway. Id and time are those of the long span, so
    // both are at the same phase and the length alone makes the difference.
    spanPoints(span({0, 0, 800}, {300, 0, 800}), swaying(), 12, shortSpan);
    EXPECT_NEAR(std::abs(shortSpan[6].y), std::abs(moved[6].y) / 10.0f, 1e-3f);
}

TEST(SpanPoints, NoSwayWithoutAmountOrInteriorPoints) {
    const NetSpan s = span({0, 0, 800}, {3000, 0, 800});
    Polyline still, got;
    spanPoints(s, NetEvalSettings{}, 12, still);
    spanPoints(s, swaying(0.0f), 12, got);
    EXPECT_EQ(got, still);
    // One segment leaves the two ends and nothing between them to move, even with the wind on.
    spanPoints(s, swaying(), 1, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], s.a);
    EXPECT_EQ(got[1], s.b);
}

// A vertical span has no horizontal direction to be across, so the sway falls back to x and y must
// stay where it was.
TEST(SpanPoints, VerticalSpanSwaysAlongX) {
    const NetSpan s = span({5, 5, 0}, {5, 5, 3000});
    Polyline got;
    spanPoints(s, swaying(20.0f, 7.0f), 12, got);
    bool moved = false;
    for (size_t i = 1; i < 12; ++i) {
        EXPECT_FLOAT_EQ(got[i].y, 5.0f);
        moved = moved || got[i].x != 5.0f;
    }
    EXPECT_TRUE(moved);
}

TEST(SpanPoints, SwayLoopsAndIdsAndSeedsShiftPhases) {
    const NetSpan s = span({0, 0, 800}, {3000, 0, 800});
    Polyline a, b;
    spanPoints(s, swaying(20.0f, 13.0f), 12, a);
    // 60013 is a whole number that a float holds exactly, so a thousand periods can be taken off
    // without rounding and the points can be compared for equality.
    spanPoints(s, swaying(20.0f, 13.0f + 60.0f * 1000.0f), 12, b);
    EXPECT_EQ(a, b);  // one loop later, however far along
    NetSpan other = s;
    other.id = 7921;
    spanPoints(other, swaying(20.0f, 13.0f), 12, b);
    EXPECT_NE(a[6].y, b[6].y);
    NetEvalSettings seeded = swaying(20.0f, 13.0f);
    seeded.windSeed = 2;
    spanPoints(s, seeded, 12, b);
    EXPECT_NE(a[6].y, b[6].y);
    seeded.time = std::numeric_limits<float>::quiet_NaN();  // defined, finite points
    spanPoints(s, seeded, 12, b);
    for (V3 p : b) EXPECT_TRUE(std::isfinite(p.y));
}

// Frames 5 to 14. Starting above zero makes a mix-up of frame number and index into the field
// show: the snap six frames in is frame 11.
constexpr int32_t kFirst = 5;
constexpr int32_t kFrames = 10;

// Wind along +y, 10 m/s faster every frame, 100 units per metre. A 10 m span across it of
// radius 0.5 cm at 5 % sag and strength 0.05 breaks six frames in; one along it never does.
WindField rampField() { return fixture::rampWindField(kFrames, kFirst, 100.0f, 10.0f); }

class NetTornado : public fixture::ScratchDirTest {
public:
    // The base class comes first because it provides the directory that the wind file is written
    // to.
    void SetUp() override {
        ScratchDirTest::SetUp();
        wind_ = (dir_ / "wind.ktw").string();
        ASSERT_TRUE(saveWindFile(wind_, rampField()));
        params_.tornadoFile = wind_;
        params_.tornadoStrength = 0.05f;
        // Two spans across the wind, one along it.
        spans_ = {span({0, 0, 800}, {1000, 0, 800}, 5, 1), span({0, 0, 800}, {0, 1000, 800}, 5, 2),
                  span({0, 500, 800}, {1000, 500, 800}, 5, 3)};
    }
    // Runs one analysis on the shared state, so a second call in a test meets the result of the
    // first. An empty scene path stands for an unsaved scene, for which the status asks for a save
    // instead of naming an events file.
    bool pass(const std::string& scene = "", int32_t workers = 0) {
        return analyseTornado(state_, spans_, version_, params_, scene, settings_, workers);
    }
    // Moves only the modification time and leaves the content alone; five seconds is enough to
    // show on file systems with coarse timestamps.
    void touch() { fs::last_write_time(wind_, fs::last_write_time(wind_) + std::chrono::seconds(5)); }

    std::string wind_;
    NetTornadoParams params_;
    std::vector<NetSpan> spans_;
    uint64_t version_ = 1;
    NetTornadoState state_;
    NetEvalSettings settings_;
};

TEST_F(NetTornado, SpansAcrossTheWindSnap) {
    // Set to the opposite of what is expected, so that the check below proves the pass wrote it.
    settings_.snapOn = false;
    ASSERT_TRUE(pass());
    EXPECT_TRUE(settings_.snapOn);  // the pass writes the switch and the strength
    EXPECT_EQ(settings_.strength, 0.05f);
    ASSERT_EQ(state_.spanStates.size(), 3u);
    EXPECT_EQ(state_.spanStates[0].snapFrame, kFirst + 6);
    EXPECT_EQ(state_.spanStates[1].snapFrame, kNeverSnaps);
    EXPECT_EQ(state_.spanStates[2].snapFrame, kFirst + 6);
    EXPECT_EQ(state_.snapping, 2);
    EXPECT_EQ(state_.status, "Tornado: 2 of 3 spans snap (frames 5-14). Save the scene to write events.txt.");

    // The same on one worker and on many.
    NetTornadoState single;
    // A fresh state has no earlier result to reuse, so this really analyses again.
    ASSERT_TRUE(analyseTornado(single, spans_, 2, params_, "", settings_, 1));
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(single.spanStates[k].snapFrame, state_.spanStates[k].snapFrame);

    // Evaluated after the snap: two loose ends.
    NetEvalSettings s;
    // The settings only point into the state. Another pass may replace or clear the field and the
    // span states, so these pointers are good only until then.
    s.windField = &*state_.wind.field;
    s.spanStates = &state_.spanStates;
    // With a wind field the time is a frame number: 13 here, two frames after the snap at 11.
    s.time = kFirst + 8;
    std::vector<Polyline> pieces;
    spanPieces(spans_, 0, s, 12, pieces);
    EXPECT_EQ(pieces.size(), 2u);
    // The output list is replaced, not added to: it held two pieces and now holds one.
    spanPieces(spans_, 1, s, 12, pieces);
    EXPECT_EQ(pieces.size(), 1u);
    s.time = kFirst;  // before the snap: whole
    spanPieces(spans_, 0, s, 12, pieces);
    EXPECT_EQ(pieces.size(), 1u);
    // Sway is not applied with a wind field: the response replaces it.
    NetEvalSettings swayed = s;
    swayed.windAmp = 50.0f;
    std::vector<Polyline> same;
    spanPieces(spans_, 0, swayed, 12, same);
    // The pieces still hold span 0 at the first frame without sway, from the last call before this
    // one.
    EXPECT_EQ(same, pieces);
}

TEST_F(NetTornado, SavedSceneGetsItsEventsOnce) {
    const std::string scene = (dir_ / "city.kcs").string();
    ASSERT_TRUE(pass(scene));
    // The events go in a folder beside the scene, named after it without its extension, with one
    // line for each span that snaps.
    const std::string events = (dir_ / "city_tornado" / "events.txt").string();
    EXPECT_EQ(state_.status, "Tornado: 2 of 3 spans snap (frames 5-14). 2 new events -> " + events);
    std::ifstream in(events);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 2);
    ++version_;  // new content: analysed again, nothing new to write
    ASSERT_TRUE(pass(scene));
    // The file already holds both events, so the second analysis finds the same two snaps but
    // counts none of them as new.
    EXPECT_EQ(state_.status, "Tornado: 2 of 3 spans snap (frames 5-14). 0 new events -> " + events);
}

TEST_F(NetTornado, AnalysesAgainOnlyWhenAnInputChanges) {
    ASSERT_TRUE(pass());
    state_.spanStates[0].peakLoad = -1.0f;  // a mark that a fresh analysis overwrites
    ASSERT_TRUE(pass());
    EXPECT_EQ(state_.spanStates[0].peakLoad, -1.0f);  // scrubbing reuses the result

    struct Change {
        const char* what;
        void (*apply)(NetTornado&);
    };
    // The changes pile up, as nothing is set back between rows. Each must therefore differ from
    // the value left before it, and the snap switch stays off for the rows that follow, which the
    // last check relies on.
    const Change changes[] = {
        {"sag", [](NetTornado& t) { t.params_.sagScale = 2.0f; }},
        {"thickness", [](NetTornado& t) { t.params_.radiusScale = 0.5f; }},
        {"strength", [](NetTornado& t) { t.params_.tornadoStrength = 0.2f; }},
        {"snap", [](NetTornado& t) { t.params_.tornadoSnap = false; }},
        {"content", [](NetTornado& t) { ++t.version_; }},
        {"file touched", [](NetTornado& t) { t.touch(); }},
    };
    for (const Change& c : changes) {
        // The mark is set anew for each row, since the analysis before has overwritten it.
        state_.spanStates[0].peakLoad = -1.0f;
        c.apply(*this);
        ASSERT_TRUE(pass()) << c.what;
        EXPECT_NE(state_.spanStates[0].peakLoad, -1.0f) << c.what;
    }
    EXPECT_EQ(state_.snapping, 0);  // snapping switched off above
}

TEST_F(NetTornado, FileMessagesAndClearing) {
    ASSERT_TRUE(pass());
    const std::string analysed = state_.status;
    params_.tornadoFile.clear();
    // Without a file there is no result to use: the pass returns false and drops the field and the
    // span states, so that nothing is drawn from an old analysis.
    EXPECT_FALSE(pass());
    EXPECT_EQ(state_.status, analysed);  // the last text stays readable
    EXPECT_TRUE(state_.spanStates.empty());
    EXPECT_FALSE(state_.wind.field.has_value());

    params_.tornadoFile = (dir_ / "gone.ktw").string();
    EXPECT_FALSE(pass());
    EXPECT_EQ(state_.status, "Tornado wind file not found: " + params_.tornadoFile);

    params_.tornadoFile = (dir_ / "junk.ktw").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // pass reads it.
    std::ofstream(params_.tornadoFile) << "not a wind file";
    EXPECT_FALSE(pass());
    EXPECT_EQ(state_.status, "Not a KestrinTornado wind file (.ktw): " + params_.tornadoFile);
}

TEST_F(NetTornado, NoSpansReportsTheFramesOfTheFile) {
    spans_.clear();
    ASSERT_TRUE(pass());
    // The frame range comes from the wind file (5 + 10 - 1 = 14), so it is reported even when
    // there is no span to take it from.
    EXPECT_EQ(state_.status, "Tornado: 0 of 0 spans snap (frames 5-14). Save the scene to write events.txt.");
}

TEST(NetTornadoHash, DefinedForAnyInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN counts as 0, while the two infinities must keep separate keys.
    EXPECT_EQ(netTornadoHash(nan, 1, 1, 1, true, 0), netTornadoHash(0, 1, 1, 1, true, 0));
    EXPECT_NE(netTornadoHash(inf, 1, 1, 1, true, 0), netTornadoHash(-inf, 1, 1, 1, true, 0));
    EXPECT_NE(netTornadoHash(1, 1, 1, 1, true, 0), netTornadoHash(1, 1, 1, 1, false, 0));
    EXPECT_NE(netTornadoHash(1, 1, 1, 1, true, 0), netTornadoHash(1, 1, 1, 2, true, 0));
}

}  // namespace
}  // namespace kestrin
