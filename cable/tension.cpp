// Cable tension: each span of each parallel wire is measured where the build hangs it; a
// span's report keeps the wire that pulls hardest on either anchor, and an anchor carries
// every wire.
#include "cable/tension.h"

#include <algorithm>

#include "cable/build.h"

namespace kestrin {

// Anchor forces add up over all wires, while each span reports the still tension of a single wire;
// both come from the same spanTension call. A plan with no wires or non-finite values returns the
// empty default result.
CableTensions cableTensions(const Polyline& anchors, const CableSettings& s, float unitsPerMetre) {
    CableTensions out;
    const CablePlan plan = planCable(anchors, s);
    if (plan.wires == 0 || !plan.finite) return out;
    const WindResponse response = windResponse(s.snapOn, s.strength);
    out.wires = plan.wires;
    out.weightPerMetre = weightPerMetre(response, s.radius, unitsPerMetre);

    const size_t n = plan.anchors.size();
    out.anchors.resize(n);
    // Maps cleaned anchors back to stored indices: rawSpans {0, 2} gives anchors 0, 1 and 3,
    // stored anchor 2 being a repeat of 1.
    for (size_t k = 0; k < n; ++k) out.anchors[k].anchor = k == 0 ? 0 : plan.rawSpans[k - 1] + 1;
    // The tornado pass scales its loads by the field's units, so breakingLoad must too, or it
    // would not compare with peakLoad.
    const float windUnits = s.windField ? s.windField->unitsPerMetre : unitsPerMetre;
    for (size_t k = 0; k + 1 < n; ++k) {
        CableSpanTension span;
        span.span = plan.rawSpans[k];
        // Starting below zero lets a wire with zero pull still be recorded; on a tie the lower
        // wire index stays.
        float hardest = -1.0f;
        for (int32_t w = 0; w < plan.wires; ++w) {
            const V3 a = wireAnchor(plan, s, w, k);
            const V3 b = wireAnchor(plan, s, w, k + 1);
            const SpanTension t = spanTension(a, b, sagSpecOf(s), out.weightPerMetre, unitsPerMetre);
            out.anchors[k].force += t.startPull;
            out.anchors[k + 1].force += t.endPull;
            const float pull = std::max(t.startTension, t.endTension);
            if (pull > hardest) hardest = pull, span.still = t, span.wire = w;
            if (!s.windField) continue;
            const SpanState* state =
                s.spanStates && span.span < s.spanStateCount ? &s.spanStates[span.span] : nullptr;
            span.tornado = true;
            // Compared as double because float cannot hold every int32 frame: 16777217 would round
            // to 16777216.
            span.snapped = s.snapOn && state && double(s.evalFrame) >= double(state->snapFrame);
            if (state) span.peakLoad = state->peakLoad, span.snapFrame = state->snapFrame;
            span.breakingLoad = breakingLoad(response, s.radius, windUnits);
            // The maximum runs over all wires, so it may come from a wire other than span.wire.
            if (!span.snapped)
                span.windTension = std::max(span.windTension,
                                            spanWindLoad(s.windField, response, s.evalFrame, a, b,
                                                         tornadoSagPercent(s), s.radius));
        }
        out.spans.push_back(span);
    }
    return out;
}

}  // namespace kestrin
