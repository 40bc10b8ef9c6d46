// ctest: threaded (the thread-sanitizer pass runs this file)
#include "core/response.h"

#include "core/catenary.h"
#include "tests/support/ktwind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

using fixture::makeWindField;

constexpr float kPi = 3.14159265f;

// Air that only moves: every speed scale zero but the translation, so the wind is known
// exactly near the vortex axis (the axis stays at the origin, points are kept near it).
WindFrame movingAir(float moveX, float moveY = 0.0f) {
    WindFrame w = fixture::stillAir(moveX, moveY);
    w.outerRadius = 1e6f;  // no fading over the test spans
    return w;
}

// Gives each frame the same wind, so a result changes with the frame number only through the
// span's state. The frames start at 0 and run at 24 a second; a test that looks far ahead must ask
// for enough of them.
WindField steadyWind(float moveX, float moveY = 0.0f, int frames = 4) {
    WindField f = makeWindField(frames, 0, 24.0f, 1.0f);
    for (WindFrame& w : f.frames) w = movingAir(moveX, moveY);
    return f;
}

// Weight per metre q times length squared over eight times the sag, the shallow parabola's
// tension. For a radius of 0.01 m, q is 8.32 N/m, so 100 m with a 5 m sag gives 8.32 * 10000 / 40,
// about 2080 N.
float weightTension(float radiusM, float lengthM, float sagM) {
    const float q = 2700.0f * 9.81f * kPi * radiusM * radiusM;
    return q * lengthM * lengthM / (8.0f * sagM);
}

float angleBetween(V3 a, V3 b) {
    // Rounding can take the dot product of two unit vectors slightly past 1, where acos returns
    // NaN; the clamp turns that into an angle of 0 or pi.
    return std::acos(std::min(std::max(dot(normalise(a), normalise(b)), -1.0f), 1.0f));
}

TEST(SpanWindLoad, WeightAloneShallowCableTension) {
    const WindResponse resp;
    struct Case {
        const char* name;
        V3 end;
        // In percent of the straight distance between the ends, while weightTension takes metres.
        // The sloping span {60, 0, 80} is also 100 long, so 5 means 5 m there too and the tension
        // matches the level one.
        float sag;
        float radius;
        float expect;
    };
    const Case cases[] = {
        {"5 % sag", {100, 0, 0}, 5.0f, 0.01f, weightTension(0.01f, 100.0f, 5.0f)},
        {"sloping span", {60, 0, 80}, 5.0f, 0.01f, weightTension(0.01f, 100.0f, 5.0f)},
        {"sag 0 counts as 0.2 %", {100, 0, 0}, 0.0f, 0.01f, weightTension(0.01f, 100.0f, 0.2f)},
        {"negative sag too", {100, 0, 0}, -3.0f, 0.01f, weightTension(0.01f, 100.0f, 0.2f)},
        {"tiny radius floors at 0.1 mm", {100, 0, 0}, 5.0f, 0.0f, weightTension(0.0001f, 100.0f, 5.0f)},
        {"zero-length span", {0, 0, 0}, 5.0f, 0.01f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V3 dir;
        const float T = spanWindLoad(nullptr, resp, 0.0f, {0, 0, 0}, c.end, c.sag, c.radius, &dir);
        // The tolerance is relative, so the zero-length span has to return exactly 0.
        EXPECT_NEAR(T, c.expect, c.expect * 1e-5f);
        // With no wind field the load points straight down in every case, the zero-length span
        // included.
        EXPECT_EQ(dir, (V3{0, 0, -1}));
    }
    // Scene units convert with the field's units per metre: the same span drawn in
    // centimetres has the same tension.
    WindField cm = steadyWind(0.0f);
    cm.unitsPerMetre = 100.0f;
    EXPECT_NEAR(spanWindLoad(&cm, resp, 0.0f, {0, 0, 0}, {10000, 0, 0}, 5.0f, 1.0f),
                weightTension(0.01f, 100.0f, 5.0f), weightTension(0.01f, 100.0f, 5.0f) * 1e-4f);
}

TEST(SpanWindLoad, OnlyTheCrossingWindDrags) {
    const WindResponse resp;
    const WindField wind = steadyWind(40.0f);
    const V3 a{-50, 0, 10};
    const float still = spanWindLoad(nullptr, resp, 1.0f, a, {50, 0, 10}, 5.0f, 0.01f);
    V3 alongDir;
    // The wind blows along +x and so does this span, so no part of it crosses the cable: tension
    // and load direction stay those of still air.
    const float along = spanWindLoad(&wind, resp, 1.0f, a, {50, 0, 10}, 5.0f, 0.01f, &alongDir);
    EXPECT_NEAR(along, still, still * 1e-4f);
    EXPECT_NEAR(alongDir.z, -1.0f, 1e-6f);

    V3 acrossDir;
    const float across =
        spanWindLoad(&wind, resp, 1.0f, {0, -50, 10}, {0, 50, 10}, 5.0f, 0.01f, &acrossDir);
    // Drag per metre grows with the diameter and the square of the speed: here 23.52 N/m against a
    // weight of 8.32 N/m. They act at right angles, so the load is their hypotenuse, 24.95 N/m,
    // and the tension is 24.95 * 10000 / 40, about 6237 N.
    const float drag = 2.0f * 0.01f * 1.2f * 0.6125f * 40.0f * 40.0f;
    const float weight = 2700.0f * 9.81f * kPi * 1e-4f;
    EXPECT_NEAR(across, std::hypot(drag, weight) * 100.0f * 100.0f / 40.0f, across * 1e-4f);
    EXPECT_NEAR(acrossDir.x, drag / std::hypot(drag, weight), 1e-5f);
    EXPECT_LT(acrossDir.z, 0.0f);
}

TEST(SpanResponse, HangsInItsPlaneWithoutWindAndSwingsAlongTheLoad) {
    const WindResponse resp;
    const V3 a{0, -50, 10};
    const V3 b{0, 50, 10};
    // Starts with a stale polyline, so the size and content checks below show that old output is
    // replaced, not added to.
    std::vector<Polyline> out{Polyline{{1, 2, 3}}};
    const float T = spanResponse(nullptr, resp, 3.0f, a, b, 5.0f, 0.01f, 16, nullptr, out);
    Polyline plain;
    sampleSpan(a, b, SagSpec{0, 5.0f, 1.02f}, 16, plain);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], plain);
    EXPECT_FLOAT_EQ(T, spanWindLoad(nullptr, resp, 3.0f, a, b, 5.0f, 0.01f));

    // Across the wind the sag turns to point along the load, in both directions.
    for (float wind : {30.0f, -30.0f}) {
        SCOPED_TRACE(wind);
        const WindField field = steadyWind(wind);
        V3 g;
        spanWindLoad(&field, resp, 1.0f, a, b, 5.0f, 0.01f, &g);
        ASSERT_GT(spanResponse(&field, resp, 1.0f, a, b, 5.0f, 0.01f, 16, nullptr, out), 0.0f);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].size(), 17u);
        EXPECT_EQ(out[0].front(), a);
        EXPECT_EQ(out[0].back(), b);
        // Sixteen segments put point 8 in the middle, so its offset from the midpoint of the chord
        // is the sag vector, with both direction and depth.
        const V3 sagDir = out[0][8] - (a + b) * 0.5f;
        EXPECT_LT(angleBetween(sagDir, g), 1e-3f);
        // The wind turns the sag without deepening it: its length stays that of the windless span.
        EXPECT_NEAR(length(sagDir), length(plain[8] - (a + b) * 0.5f), 1e-3f);
        // The product is positive only if the sag leans the way the wind blows, which covers both
        // signs in one check.
        EXPECT_GT(sagDir.x * wind, 0.0f);
    }

    // A zero-length span stays finite.
    spanResponse(nullptr, resp, 0.0f, a, a, 5.0f, 0.01f, 8, nullptr, out);
    ASSERT_EQ(out.size(), 1u);
    for (V3 p : out[0]) EXPECT_EQ(p, a);
}

// Holds a span whose snapped state is filled in by hand, so the tests of the loose ends do not
// depend on the code that decides when a span snaps. The break lies at 0.4 of the way from a, at
// frame 10.
class SnappedSpan : public ::testing::Test {
protected:
    SnappedSpan() {
        Polyline pts;
        sampleSpan(a, b, SagSpec{0, 5.0f, 1.02f}, 64, pts);
        state.snapFrame = 10;
        state.breakAt = 0.4f;
        // The sample nearest the break: 0.4 * 64 = 25.6, which rounds to 26. It must agree with
        // breakAt, since the tests use one for direction and the other for length.
        state.snapPoint = pts[26];
        arc = polylineLength(pts);
    }
    // The default initialisers of a and b run before the constructor body, which already samples
    // the span between them.
    const V3 a{0, -50, 10};
    const V3 b{0, 50, 10};
    SpanState state;
    // Length along the sagging curve, about 100.7 for a chord of 100, and the measure against
    // which the two loose ends are compared.
    float arc = 0.0f;
    std::vector<Polyline> out;
};

TEST_F(SnappedSpan, EndsPointAtTheBreakWhenItSnaps) {
    const WindField field = steadyWind(50.0f, 0.0f, 400);
    const WindResponse resp;
    // Frame 10 is the snap frame itself and already counts as snapped: the tension drops to 0 and
    // two ends come back, the one at a first.
    EXPECT_EQ(spanResponse(&field, resp, 10.0f, a, b, 5.0f, 0.01f, 12, &state, out), 0.0f);
    ASSERT_EQ(out.size(), 2u);
    const V3 anchors[] = {a, b};
    // The break at 0.4 leaves 0.4 of the curve hanging from a and the remaining 0.6 from b.
    const float fractions[] = {0.4f, 0.6f};
    // At the snap the fall has not started, but the sideways wobble is already up to a quarter
    // of a step: each step points at the break within atan(0.25).
    const float wobble = std::atan(0.25f) + 1e-3f;
    for (int e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        const Polyline& end = out[static_cast<size_t>(e)];
        ASSERT_EQ(end.size(), 13u);
        EXPECT_EQ(end.front(), anchors[e]);
        const V3 toward = state.snapPoint - anchors[e];
        for (size_t j = 1; j < end.size(); ++j) {
            EXPECT_LE(angleBetween(end[j] - end[j - 1], toward), wobble) << j;
        }
        EXPECT_LE(angleBetween(end.back() - end.front(), toward), wobble);
        // The pieces keep their share of the original curve's length, to within a thousandth of
        // the whole, so cable is neither gained nor lost at the snap.
        EXPECT_NEAR(polylineLength(end), fractions[e] * arc, 1e-3f * arc);
    }
}

TEST_F(SnappedSpan, EndsHangTiltedByTheWindAFewSecondsLater) {
    const WindResponse resp;
    struct Case {
        const char* name;
        float wind;
        // Bounds in radians from straight down, applied to each step of both ends and not just to
        // their overall direction.
        float minTilt;
        float maxTilt;
    };
    const Case cases[] = {
        {"still air hangs straight down", 0.0f, 0.0f, 0.02f},
        {"a gale tilts by at most 1.3 rad", 50.0f, 1.25f, 1.32f},
        {"the other way", -50.0f, 1.25f, 1.32f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindField field = steadyWind(c.wind, 0.0f, 400);
        // Four seconds after the snap at 24 frames a second is frame 106, well inside the 400
        // frames of the field.
        spanResponse(&field, resp, 10.0f + 4.0f * 24.0f, a, b, 5.0f, 0.01f, 12, &state, out);
        ASSERT_EQ(out.size(), 2u);
        for (const Polyline& end : out) {
            for (size_t j = 1; j < end.size(); ++j) {
                const V3 step = end[j] - end[j - 1];
                const float tilt = angleBetween(step, {0, 0, -1});
                EXPECT_GE(tilt, c.minTilt) << j;
                EXPECT_LE(tilt, c.maxTilt) << j;
                // In still air the sideways part of a step has no expected sign, so it is checked
                // only when there is wind.
                if (c.wind != 0.0f) {
                    EXPECT_GT(step.x * c.wind, 0.0f) << j;
                }
            }
        }
    }
}

TEST_F(SnappedSpan, NoLooseEndsWithoutSnappingOrAState) {
    const WindField field = steadyWind(50.0f, 0.0f, 400);
    WindResponse off;
    off.snapOn = false;
    // The state says frame 10 and this is frame 200, so only the switched-off snapping keeps the
    // span whole.
    spanResponse(&field, off, 200.0f, a, b, 5.0f, 0.01f, 12, &state, out);
    EXPECT_EQ(out.size(), 1u);
    spanResponse(&field, WindResponse{}, 200.0f, a, b, 5.0f, 0.01f, 12, nullptr, out);
    EXPECT_EQ(out.size(), 1u);
    spanResponse(&field, WindResponse{}, 9.0f, a, b, 5.0f, 0.01f, 12, &state, out);
    EXPECT_EQ(out.size(), 1u);  // before its frame
}

TEST(BreakAt, SameBitsAsTheExactProductForAnyId) {
    // 590 and 591 straddle the point where id * 3635633 outgrows 32 bits: 590 gives 2145023470,
    // which fits, and 591 gives 2148659103, which does not. The negative ids and both int limits
    // test the same bits at the extremes.
    for (int32_t id : {0, 1, 590, 591, 4242, 123456789, -1, -77777, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(id);
        const int64_t wide = (int64_t{id} * 3635633) >> 8;
        // The low 16 bits after the XOR run from 0 to 65535 and are spread over 0.2 to 0.8. Id 0
        // gives 0x3779 = 14201, so 14201 * 0.6 / 65535 + 0.2, about 0.33.
        const float expect = static_cast<float>((wide & 0xFFFF) ^ 0x3779) * 0.6f / 65535.0f + 0.2f;
        EXPECT_FLOAT_EQ(spanBreakAt(id), expect);
        EXPECT_GE(spanBreakAt(id), 0.2f);
        EXPECT_LE(spanBreakAt(id), 0.8f);
        const int64_t cable = (int64_t{id} * 31153) >> 8;
        // The cable version keeps only 8 bits, so it has 256 possible positions from 0.3 to 0.7;
        // id 0 lands on 0.3.
        EXPECT_FLOAT_EQ(cableSpanBreakAt(id), static_cast<float>(cable & 0xFF) * 0.4f / 255.0f + 0.3f);
        EXPECT_GE(cableSpanBreakAt(id), 0.3f);
        EXPECT_LE(cableSpanBreakAt(id), 0.7f);
    }
}

// A wind from +x that strengthens by 10 m/s a frame, and spans across it of growing radius:
// thin ones snap early, thick ones late or never.
struct Gale {
    // Thirty frames starting at frame 5, so frames[i] is the wind at frame 5 + i: 0 m/s at frame 5
    // and 290 m/s at frame 34.
    WindField field = makeWindField(30, 5, 24.0f, 1.0f);
    std::vector<TornadoSpanInput> spans;
    explicit Gale(int count) {
        for (int i = 0; i < 30; ++i) field.frames[static_cast<size_t>(i)] = movingAir(10.0f * static_cast<float>(i));
        for (int i = 0; i < count; ++i) {
            // The spans stay within 49 m of the axis, where the wind is known exactly. Radii run
            // from 4 mm to 82 mm and repeat after 40 spans, while the ids keep differing.
            const float x = static_cast<float>(i % 50);
            spans.push_back({{x, -50, 10}, {x, 50, 10}, 5.0f, 0.004f + 0.002f * static_cast<float>(i % 40),
                             1000 + i * 7});
        }
    }
};

TEST(BreakingLoad, IsTheTensileStressOverTheCrossSection) {
    const struct {
        // u is scene units per metre. radiusM and factor are the radius in metres and the strength
        // expected once the lower limits have been applied.
        float radius, u, strength, radiusM, factor;
    } cases[] = {
        {0.5f, 100.0f, 1.0f, 0.005f, 1.0f},     // centimetre scene
        {0.005f, 1.0f, 0.3f, 0.005f, 0.3f},     // metre scene
        {0.5f, 100.0f, 0.001f, 0.005f, 0.01f},  // strength counts as at least 0.01
        {0.0f, 1.0f, 1.0f, 0.0001f, 1.0f},      // radius as at least 0.1 mm
    };
    for (const auto& c : cases) {
        WindResponse r = windResponse(true, c.strength);
        EXPECT_FLOAT_EQ(breakingLoad(r, c.radius, c.u), 1.5e8f * kPi * c.radiusM * c.radiusM * c.factor)
            << c.radius << " at " << c.u << " units per metre, strength " << c.strength;
        // The single cable's pass has always written the constant out; the bits agree.
        const float rm = std::max(c.radius / c.u, 0.0001f);
        // Compared bit for bit, so the order of the float multiplications matters; regrouping them
        // could change the last bit.
        EXPECT_EQ(breakingLoad(r, c.radius, c.u), 4.712389e8f * rm * rm * std::max(c.strength, 0.01f));
    }
    WindResponse steel;
    steel.tensileMPa = 300.0f;
    // Doubling 150 MPa, the default behind the 1.5e8 above, doubles the load, because the tensile
    // stress enters linearly.
    EXPECT_FLOAT_EQ(breakingLoad(steel, 0.5f, 100.0f), 2.0f * breakingLoad(WindResponse{}, 0.5f, 100.0f));
}

TEST(SnapStep, SnapsAboveTheBreakingLoadAtTheSamplePointNearestTheBreak) {
    const V3 a{0, 0, 10}, b{64, 0, 10};
    Polyline pts;
    sampleSpan(a, b, SagSpec{0, 5.0f, 1.02f}, 64, pts);
    const struct {
        bool snapOn;
        float tension, breakAt;
        bool snaps;
        // Index of the expected snap point among the 65 samples; it is not read when the span
        // holds. A break at 1.0 must pick the last sample, 64.
        size_t point;
    } cases[] = {
        {true, 90.0f, 0.3f, false, 0},
        {true, 100.0f, 0.3f, false, 0},  // at the breaking load it holds
        {false, 500.0f, 0.3f, false, 0},
        {true, 101.0f, 10.4f / 64.0f, true, 10},
        {true, 101.0f, 10.6f / 64.0f, true, 11},  // the nearer sample, not the one before
        {true, 101.0f, 1.0f, true, 64},
    };
    for (const auto& c : cases) {
        SpanState s;
        // Starting from 95 tests both directions: a tension of 90 must not lower the peak, and 100
        // must raise it.
        s.peakLoad = 95.0f;
        EXPECT_EQ(snapStep(windResponse(c.snapOn, 1.0f), 7, c.tension, 100.0f, a, b, 5.0f, c.breakAt, s), c.snaps)
            << c.tension << " " << c.breakAt;
        // The peak is recorded before the outcome matters: the case with snapping off still
        // expects 500.
        EXPECT_EQ(s.peakLoad, std::max(95.0f, c.tension));
        if (!c.snaps) {
            EXPECT_EQ(s.snapFrame, kNeverSnaps);
            // A span that holds keeps the default break position, not the one passed in.
            EXPECT_EQ(s.breakAt, 0.5f);
            continue;
        }
        EXPECT_EQ(s.snapFrame, 7);
        EXPECT_EQ(s.breakAt, c.breakAt);
        EXPECT_EQ(s.snapPoint, pts[c.point]) << c.breakAt;
    }
}

TEST(AnalyseSpans, FindsTheFirstFrameOverTheBreakingLoad) {
    const Gale gale(40);
    WindResponse resp;
    std::vector<SpanState> states;
    analyseSpansParallel(gale.spans, resp, gale.field, states, 1);
    ASSERT_EQ(states.size(), gale.spans.size());
    int snapped = 0;
    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        const TornadoSpanInput& in = gale.spans[i];
        // The breaking load in newtons at strength 1; the field has one unit per metre, so the
        // radius needs no conversion.
        const float B = 1.5e8f * kPi * in.radius * in.radius;
        int32_t first = kNeverSnaps;
        float peak = 0.0f;
        // Repeats the search one frame at a time and stops at the first snap, so the peak includes
        // the snapping frame and nothing later. The thinnest span, 4 mm, breaks at about 7540 N:
        // 70 m/s gives about 7210 and 80 m/s about 9410, so it snaps at frame 13.
        for (int f = 5; f < 35 && first == kNeverSnaps; ++f) {
            const float T = spanWindLoad(&gale.field, resp, static_cast<float>(f), in.a, in.b, 5.0f, in.radius);
            peak = std::max(peak, T);
            if (T > B) first = f;
        }
        const SpanState& s = states[i];
        EXPECT_EQ(s.snapFrame, first);
        EXPECT_FLOAT_EQ(s.peakLoad, peak);
        if (first == kNeverSnaps) {
            EXPECT_EQ(s.breakAt, 0.5f);
            continue;
        }
        ++snapped;
        EXPECT_EQ(s.breakAt, spanBreakAt(in.id));
        Polyline pts;
        sampleSpan(in.a, in.b, SagSpec{0, 5.0f, 1.02f}, 64, pts);
        EXPECT_EQ(s.snapPoint, pts[static_cast<size_t>(std::floor(64.0f * s.breakAt + 0.5f))]);
    }
    // Both outcomes must occur, or one branch of the loop above would go untested.
    EXPECT_GT(snapped, 5);
    EXPECT_LT(snapped, 40);
}

TEST(AnalyseSpans, SnappingOffRecordsPeakLoadsOnly) {
    const Gale gale(40);
    WindResponse resp;
    resp.snapOn = false;
    std::vector<SpanState> states;
    analyseSpansParallel(gale.spans, resp, gale.field, states, 4);
    for (size_t i = 0; i < states.size(); ++i) {
        const TornadoSpanInput& in = gale.spans[i];
        EXPECT_EQ(states[i].snapFrame, kNeverSnaps);
        // The strongest wind is the last frame's.
        EXPECT_FLOAT_EQ(states[i].peakLoad, spanWindLoad(&gale.field, resp, 34.0f, in.a, in.b, 5.0f, in.radius));
        // Shows that the loads are serious: even the thickest span passes half its breaking load,
        // so the missing snaps come from the switch and not from a weak wind.
        EXPECT_GT(states[i].peakLoad, 1.5e8f * kPi * in.radius * in.radius * 0.5f);
    }
}

TEST(AnalyseSpans, WorkersSharingOneCounterHandleEverySpanOnce) {
    const Gale big(700);
    std::vector<SpanState> expect;
    // One worker's result is the reference for all the runs below.
    analyseSpansParallel(big.spans, WindResponse{}, big.field, expect, 1);

    for (int spans : {0, 1, 64, 65, 700}) {
        // Takes the first spans of the same list, so expect[i] stays the right answer for each
        // count.
        const std::vector<TornadoSpanInput> inputs(big.spans.begin(), big.spans.begin() + spans);
        // Rounds up, so a partly filled block counts as one and 0 spans give 0 blocks. Each claim
        // moves the counter on by kSpanBlock, even one that finds no work left: 0 spans with 7
        // workers end at 7 * kSpanBlock.
        const int64_t blocks = (spans + kSpanBlock - 1) / kSpanBlock;
        for (int workers : {1, 2, 7, 40}) {
            SCOPED_TRACE(::testing::Message() << spans << " spans, " << workers << " workers");
            // Sized before the threads start, because they all write into this one vector and a
            // resize would pull it from under the others.
            std::vector<SpanState> states(inputs.size());
            std::atomic<int64_t> next{0};
            std::vector<std::thread> threads;
            for (int w = 0; w < workers; ++w) {
                // The lambda holds references to the counter, inputs and states, so the threads
                // must be joined before these go out of scope.
                threads.emplace_back([&] { analyseSpans(next, inputs, WindResponse{}, big.field, states); });
            }
            // Joining also makes the workers' writes visible here, so the plain reads below do not
            // race with them.
            for (std::thread& t : threads) t.join();
            // Every block was claimed once, and every worker stopped after one empty claim.
            EXPECT_EQ(next.load(), kSpanBlock * (blocks + workers));
            for (size_t i = 0; i < states.size(); ++i) {
                EXPECT_EQ(states[i].snapFrame, expect[i].snapFrame) << i;
                // Exact float equality: how the blocks were shared out must not change a single
                // bit.
                EXPECT_EQ(states[i].peakLoad, expect[i].peakLoad) << i;
                EXPECT_EQ(states[i].snapPoint, expect[i].snapPoint) << i;
            }
        }
    }

    // The driver gives the same states whatever the worker count, and resets old ones.
    for (int workers : {0, 3, 32, 100}) {
        // Deliberately the wrong size, with a snap at frame 1, which the field starting at frame 5
        // cannot produce. The driver has to resize the vector and clear that entry.
        std::vector<SpanState> states(5);
        states[0].snapFrame = 1;
        analyseSpansParallel(big.spans, WindResponse{}, big.field, states, workers);
        ASSERT_EQ(states.size(), expect.size());
        for (size_t i = 0; i < states.size(); ++i) {
            ASSERT_EQ(states[i].snapFrame, expect[i].snapFrame) << workers << " " << i;
            ASSERT_EQ(states[i].peakLoad, expect[i].peakLoad) << workers << " " << i;
        }
    }
}

}  // namespace
}  // namespace kestrin
