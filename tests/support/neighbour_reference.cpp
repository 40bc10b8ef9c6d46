/*
 * Finds each segment's near neighbours from midpoints sorted by x, walking both ways from each one
 * until the x gap alone reaches R. A pair is met once from either side, so each list is filled on
 * its own. unpackCandidates brings a packed search result into the same shape for direct
 * comparison.
 */
#include "tests/support/neighbour_reference.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "core/geometry.h"

namespace kestrin::fixture {

CandidateLists bruteForceCandidates(const CableSet& set, float R, const uint8_t* alive) {
    const int spc = set.pointsPerCable - 1;
    if (set.cableCount <= 0 || spc < 1) return {};
    const size_t segs = static_cast<size_t>(set.cableCount) * static_cast<size_t>(spc);
    std::vector<V3> mids(segs);
    for (size_t k = 0; k < segs; ++k) {
        // A cable has one more point than segments: with 4 points, segment 4 is segment 1 of cable
        // 1 and starts at point 5.
        const size_t p = (k / spc) * set.pointsPerCable + k % spc;
        mids[k] = (set.positions[p] + set.positions[p + 1]) * 0.5f;
    }
    // |d.x| >= R rules a pair out, rounding included: d.x * d.x alone then reaches R * R.
    std::vector<uint32_t> byX(segs);
    std::iota(byX.begin(), byX.end(), 0u);
    std::sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) { return mids[a].x < mids[b].x; });
    CandidateLists out(segs);
    for (size_t at = 0; at < segs; ++at) {
        const uint32_t k = byX[at];
        auto test = [&](uint32_t o) {
            if (o / spc == k / spc && std::abs(static_cast<int>(o % spc) - static_cast<int>(k % spc)) <= 2) return;
            // Only the other segment's flag counts; a torn k still gets a list.
            if (alive != nullptr && alive[o] != 1) return;
            const V3 d = mids[o] - mids[k];
            if (dot(d, d) < R * R) out[k].push_back(o);
        };
        for (size_t q = at + 1; q < segs && mids[byX[q]].x - mids[k].x < R; ++q) test(byX[q]);
        for (size_t q = at; q-- > 0 && mids[k].x - mids[byX[q]].x < R;) test(byX[q]);
    }
    // Hits arrive in x order, not index order.
    for (auto& l : out) std::sort(l.begin(), l.end());
    return out;
}

CandidateLists unpackCandidates(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& list) {
    // Offsets {0, 2, 2, 5} give lists of 2, 0 and 3 entries.
    CandidateLists out(offsets.empty() ? 0 : offsets.size() - 1);
    for (size_t k = 0; k < out.size(); ++k)
        out[k].assign(list.begin() + offsets[k], list.begin() + offsets[k + 1]);
    return out;
}

}  // namespace kestrin::fixture
