#include "cable/tension.h"

#include <gtest/gtest.h>

#include "cable/build.h"
#include "tests/support/ktwind.h"

namespace kestrin {
namespace {

CableSettings metreCable(float radius = 0.01f) {
    CableSettings s;
    s.radius = radius;
    s.sagPercent = 4.0f;
    return s;
}

TEST(CableTensions, EveryWireHangsOnTheAnchorsAndRepeatedAnchorsFold) {
    CableSettings s = metreCable();
    s.wires = 3;
    s.wireSpacing = 0.3f;
    // Anchor 1 repeats anchor 0: the cable has two spans, stored spans 1 and 2.
    const Polyline anchors{{0, 0, 10}, {0, 0, 10}, {50, 0, 10}, {100, 0, 12}};
    const CableTensions t = cableTensions(anchors, s, 1.0f);
    ASSERT_EQ(t.wires, 3);
    EXPECT_FLOAT_EQ(t.weightPerMetre, weightPerMetre(WindResponse{}, 0.01f, 1.0f));
    ASSERT_EQ(t.spans.size(), 2u);
    EXPECT_EQ(t.spans[0].span, 1);
    EXPECT_EQ(t.spans[1].span, 2);
    ASSERT_EQ(t.anchors.size(), 3u);
    EXPECT_EQ(t.anchors[0].anchor, 0);
    EXPECT_EQ(t.anchors[1].anchor, 2);
    EXPECT_EQ(t.anchors[2].anchor, 3);

    // The wires lie side by side on a straight run: each pulls as the centre line's span.
    const SpanTension one = spanTension(anchors[0], anchors[2], sagSpecOf(s), t.weightPerMetre, 1.0f);
    EXPECT_NEAR(t.spans[0].still.endTension, one.endTension, 1e-5f * one.endTension);
    EXPECT_NEAR(t.anchors[0].force.x, 3.0f * one.startPull.x, 1e-4f * one.horizontal);
    EXPECT_NEAR(t.anchors[0].force.z, 3.0f * one.startPull.z, 1e-4f * one.horizontal);
    // The middle anchor: the spans' pulls against each other; all three carry every wire's weight.
    float weight = 0.0f;
    for (const AnchorLoad& a : t.anchors) weight += a.force.z;
    Polyline pts;
    const float arcs = sampleSpan(anchors[0], anchors[2], sagSpecOf(s), 4, pts) +
                       sampleSpan(anchors[2], anchors[3], sagSpecOf(s), 4, pts);
    EXPECT_NEAR(weight, -3.0f * t.weightPerMetre * arcs, 1e-3f * t.weightPerMetre * arcs);
    EXPECT_FALSE(t.spans[0].tornado);

    EXPECT_EQ(cableTensions({{0, 0, 0}, {0, 0, 0}}, s, 1.0f).wires, 0);
    EXPECT_TRUE(cableTensions({}, s, 1.0f).spans.empty());
}

TEST(CableTensions, TornadoFiguresFollowTheSpanStates) {
    // Still air at 100 units a metre: the wind tension is the weight's shallow-cable figure.
    WindField field = fixture::makeWindField(10, 0, 24.0f, 100.0f);
    for (WindFrame& w : field.frames) w = fixture::stillAir();
    CableSettings s = metreCable(1.0f);
    s.windField = &field;
    SpanState states[2];
    states[0].peakLoad = 321.0f;
    states[1].snapFrame = 4;
    states[1].peakLoad = 999.0f;
    s.spanStates = states;
    s.spanStateCount = 2;
    const Polyline anchors{{0, 0, 500}, {2000, 0, 500}, {4000, 0, 500}};
    for (float frame : {3.0f, 4.0f}) {
        s.evalFrame = frame;
        const CableTensions t = cableTensions(anchors, s, 100.0f);
        ASSERT_EQ(t.spans.size(), 2u);
        const CableSpanTension& whole = t.spans[0];
        const CableSpanTension& snapping = t.spans[1];
        EXPECT_TRUE(whole.tornado);
        EXPECT_FALSE(whole.snapped);
        EXPECT_FLOAT_EQ(whole.peakLoad, 321.0f);
        EXPECT_EQ(whole.snapFrame, kNeverSnaps);
        EXPECT_FLOAT_EQ(whole.windTension,
                        spanWindLoad(&field, WindResponse{}, frame, anchors[0], anchors[1], 4.0f, 1.0f));
        EXPECT_FLOAT_EQ(whole.breakingLoad, breakingLoad(WindResponse{}, 1.0f, 100.0f));
        EXPECT_EQ(snapping.snapped, frame >= 4.0f);
        EXPECT_EQ(snapping.snapFrame, 4);
        EXPECT_FLOAT_EQ(snapping.peakLoad, 999.0f);
        EXPECT_EQ(snapping.windTension == 0.0f, frame >= 4.0f);
        // Still figures stay those of the cable at rest.
        EXPECT_GT(whole.still.horizontal, 0.0f);
    }
}

}  // namespace
}  // namespace kestrin
