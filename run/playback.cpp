// The played-back bundle trusts nothing it is handed: the follow result was saved with the
// scene, and the run may have been given fewer wires or clips since, so every index is
// checked against the list it reads.

#include "run/playback.h"

#include <algorithm>

namespace kestrin {

std::vector<int32_t> clipHoldPins(const Polyline& wire0, const std::vector<V3>& clipPositions,
                                  std::vector<int32_t>& clipIndex, std::vector<V3>& clipRest) {
    // Both lists are refilled with one entry per clip in clip order, so index i means the same
    // clip in each. For an empty wire they stay empty.
    clipIndex.clear();
    clipRest.clear();
    std::vector<int32_t> pins;
    if (wire0.empty()) return pins;
    const auto P = static_cast<int64_t>(wire0.size());
    for (const V3 c : clipPositions) {
        size_t q = 0;
        float best = length(wire0[0] - c);
        for (size_t j = 1; j < wire0.size(); ++j) {
            const float d = length(wire0[j] - c);
            if (d < best) {
                best = d;
                q = j;
            }
        }
        clipIndex.push_back(static_cast<int32_t>(q));
        clipRest.push_back(wire0[q]);
        // Signed, so that q = 0 gives -1 and fails the range check instead of wrapping. On a wire
        // of 10 points, a clip at point 0 pins 0 and 1, and one at point 9 pins 8 and 9.
        for (int64_t k = static_cast<int64_t>(q) - 1; k <= static_cast<int64_t>(q) + 1; ++k)
            if (k >= 0 && k < P) pins.push_back(static_cast<int32_t>(k));
    }
    // unique removes only adjacent repeats, so the sort must come first. Clips at 3 and 4 push 2,
    // 3, 4, 3, 4, 5, which becomes 2, 3, 4, 5.
    std::sort(pins.begin(), pins.end());
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
    return pins;
}

RunBundle playedBackBundle(const RunBundle& bundle, const FollowResult& result, int32_t frame,
                           const std::vector<int32_t>& clipIndex, const std::vector<V3>& clipRest) {
    RunBundle out = bundle;
    std::vector<int32_t> wireOf;
    out.wires = followFrameWires(result, frame, wireOf);
    // A snapped wire may yield several pieces, so colour and radius are rebuilt per piece through
    // wireOf; buildRunMesh indexes both by piece without a check.
    out.wireColour.assign(out.wires.size(), 0);
    out.wireRadius.assign(out.wires.size(), 0.0f);
    for (size_t k = 0; k < out.wires.size(); ++k) {
        const auto w = static_cast<size_t>(wireOf[k]);
        if (w < result.radii.size()) out.wireRadius[k] = result.radii[w];
        if (w < bundle.wireColour.size()) out.wireColour[k] = bundle.wireColour[w];
    }
    if (!followResultPresent(result) || result.frames.empty()) return out;
    const int64_t last = std::min<int64_t>(result.frameCount, static_cast<int64_t>(result.frames.size())) - 1;
    // Frames outside the stored range show the nearest end: with start 100 and 50 frames, frame 90
    // shows entry 0 and frame 500 entry 49. The subtraction is done in 64 bits so it cannot
    // overflow.
    const std::vector<V3>& pts =
        result.frames[static_cast<size_t>(std::clamp<int64_t>(int64_t{frame} - result.startFrame, 0, last))];
    const size_t wire0 = std::min(static_cast<size_t>(std::max(result.pointsPerWire, 0)), pts.size());
    const size_t clips = std::min({out.clipPositions.size(), clipIndex.size(), clipRest.size()});
    for (size_t i = 0; i < clips; ++i) {
        const int32_t q = clipIndex[i];
        if (q < 0 || static_cast<size_t>(q) >= wire0) continue;
        // Adding the point's movement, not its position, keeps the clip's offset from the wire. A
        // clip at z = 5 held by a point at z = 4 stays 1 above it.
        out.clipPositions[i] += pts[static_cast<size_t>(q)] - clipRest[i];
    }
    return out;
}

}  // namespace kestrin
