#pragma once
// The cable build pipeline: anchors and settings in, the finished cable mesh out. Spans on
// their catenaries (or swaying, or in tornado wind), parallel wires, tubes or chains, end
// fittings, string lights, the face budget, and the status line of the tools rollout.

#include <string>

#include "core/geometry.h"

namespace kestrin {

// The user's bulb geometry in the bulb node's own space; used when valid and non-empty.
struct CustomBulb {
    CableMesh mesh;
    bool valid = false;
};

struct CableBuildResult {
    int32_t wires = 0;  // 0 when fewer than two usable anchors
    int32_t bulbs = 0;
};

// Clears out and builds the cable through the anchors (world space). customBulb may be null.
CableBuildResult buildCable(const Polyline& anchors, const CableSettings& settings,
                            const CustomBulb* customBulb, CableMesh& out);

// The tools rollout's status line (at most 400 characters). tornadoMessage may be empty.
std::string cableStatusText(int32_t anchorCount, int32_t wires, int32_t bulbs, int32_t faces,
                            bool capped, const std::string& tornadoMessage);

}  // namespace kestrin
