/*
 * Turns a cable's per-span tensions and anchor loads into two forms of report: a JSON value and
 * plain text lines. tensionJson takes a node, finds its cable and asks it for the tensions at a
 * time, while tensionLines formats tensions the caller already has. Both walk the spans first and
 * then the anchors, and add the wind figures only for spans whose tornado flag is set.
 */
#include "app/tension_report.h"

#include <cmath>
#include <cstdio>

#include "cable/cable_object.h"

namespace kestrin {

namespace {

// Newtons to four decimals: the figures are single precision, so no more digits hold.
double rounded(float n) { return double(std::lround(double(n) * 1e4)) / 1e4; }
Json vectorJson(V3 v) { return Json::array({rounded(v.x), rounded(v.y), rounded(v.z)}); }

// Six significant digits, not fixed decimals: 1234.5678 gives "1234.57 N" and 0.00123456 gives
// "0.00123456 N".
std::string newtons(float n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g N", double(n));
    return buf;
}

}  // namespace

Json tensionJson(platform::INode* node, platform::TimeValue t) {
    CableObject* cable = cableOf(node);
    // The null pointer turns into a JSON null, so a node without a cable still gives a valid
    // value.
    if (!cable) return nullptr;
    const CableTensions tensions = cable->Tensions(t);
    Json spans = Json::array();
    for (const CableSpanTension& s : tensions.spans) {
        Json span = {{"span", s.span},
                     {"wire", s.wire},
                     {"horizontal", rounded(s.still.horizontal)},
                     {"startTension", rounded(s.still.startTension)},
                     {"endTension", rounded(s.still.endTension)},
                     {"startPull", vectorJson(s.still.startPull)},
                     {"endPull", vectorJson(s.still.endPull)},
                     {"taut", s.still.taut}};
        if (s.tornado) {
            // The key is there only under a tornado, so a reader must test for it. snapFrame is
            // null when the wire holds, which keeps the kNeverSnaps marker out of the output.
            span["tornado"] = {{"tension", rounded(s.windTension)},
                               {"peakLoad", rounded(s.peakLoad)},
                               {"breakingLoad", rounded(s.breakingLoad)},
                               {"snapped", s.snapped},
                               {"snapFrame", s.snapFrame == kNeverSnaps ? Json(nullptr) : Json(s.snapFrame)}};
        }
        spans.push_back(std::move(span));
    }
    Json anchors = Json::array();
    // The load is the length of the unrounded force, so it can differ in the last decimal from one
    // worked out from the rounded components.
    for (const AnchorLoad& a : tensions.anchors)
        anchors.push_back({{"anchor", a.anchor}, {"force", vectorJson(a.force)}, {"load", rounded(length(a.force))}});
    return {{"weightPerMetre", rounded(tensions.weightPerMetre)},
            {"wires", tensions.wires},
            {"spans", std::move(spans)},
            {"anchors", std::move(anchors)}};
}

std::vector<std::string> tensionLines(const CableTensions& tensions) {
    std::vector<std::string> lines;
    for (const CableSpanTension& s : tensions.spans) {
        // Span i hangs between anchors i and i + 1, so span 2 reports its start at anchor 2 and
        // its end at anchor 3.
        std::string line = "span " + std::to_string(s.span) + ": horizontal " + newtons(s.still.horizontal) +
                           ", at anchor " + std::to_string(s.span) + " " + newtons(s.still.startTension) +
                           ", at anchor " + std::to_string(s.span + 1) + " " + newtons(s.still.endTension);
        if (s.still.taut) line += " (drawn straight: figured at 0.2 % sag)";
        if (s.tornado) {
            // A snapped wire shows the word in place of its wind tension; the peak and breaking
            // loads follow in both cases.
            line += "; tornado: " + (s.snapped ? std::string("snapped") : newtons(s.windTension)) + ", peak " +
                    newtons(s.peakLoad) + ", breaks at " + newtons(s.breakingLoad);
            if (s.snapFrame != kNeverSnaps) line += ", snaps at frame " + std::to_string(s.snapFrame);
        }
        lines.push_back(std::move(line));
    }
    for (const AnchorLoad& a : tensions.anchors) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "anchor %d: load %s (%.6g, %.6g, %.6g)", a.anchor,
                      newtons(length(a.force)).c_str(), double(a.force.x), double(a.force.y), double(a.force.z));
        lines.push_back(buf);
    }
    return lines;
}

}  // namespace kestrin
