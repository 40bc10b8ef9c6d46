// Tearing of held spans and the contact measures.
//
// Tearing looks only at spans between two pins: a free end can always relax, so only a held
// span carries the strain that breaks a cable. Requiring two consecutive over-stretched steps
// keeps a single violent substep (or one frame of a pin jumping) from cutting a cable. The
// threshold varies per cable by a fixed draw so that a bundle does not snap all at once.

#include "sim/tear.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/field.h"
#include "sim/grid.h"
#include "sim/phases.h"

namespace kestrin {

namespace {

constexpr uint32_t kTearSeed = 32421u;

// Length / rest - 1 of the segment from point k to k + 1.
float strainOf(const V3* p, size_t k, float rest) { return len3(p[k + 1] - p[k]) / rest - 1.0f; }

// One span from pinned point m to pinned point e of a cable whose points start at p and
// whose segments start at segBase in the set's segment arrays.
void checkSpan(CableSet& set, int32_t cable, const V3* p, size_t segBase, size_t m, size_t e,
               float rest, float threshold) {
    float total = 0.0f;
    size_t worst = m;
    float worstStrain = 0.0f;
    for (size_t k = m; k < e; ++k) {
        total += len3(p[k + 1] - p[k]);
        const float strain = strainOf(p, k, rest);
        if (k == m || strain > worstStrain) {
            worst = k;
            worstStrain = strain;
        }
    }
    const float stretch = total / (static_cast<float>(e - m) * rest) - 1.0f;
    uint8_t& counter = set.tearCounters[segBase + m];
    if (!(stretch > threshold)) {
        counter = 0;
        return;
    }
    const uint8_t before = counter;
    if (counter < 255) ++counter;
    if (before < 1) return;
    set.segAlive[segBase + worst] = 0;
    TearEvent ev;
    ev.frame = set.frame;
    ev.cable = cable;
    ev.segment = static_cast<int32_t>(worst);
    ev.position = (p[worst] + p[worst + 1]) * 0.5f;
    ev.stretch = stretch;
    set.tears.push_back(ev);
}

}  // namespace

void tearPass(const SimSettings& settings, CableSet& set) {
    if (!(settings.tearStretch > 0.0f) || set.cableCount <= 0) return;
    const size_t segs = segmentCount(set);
    if (set.segAlive.size() != segs) {
        set.segAlive.assign(segs, 1);
        set.tearCounters.assign(segs, 0);  // counters never outlive the flags they describe
    }
    if (set.tearCounters.size() != segs) set.tearCounters.assign(segs, 0);
    if (segs == 0) return;

    const size_t cables = static_cast<size_t>(set.cableCount);
    const size_t points = static_cast<size_t>(set.pointsPerCable);
    if (set.positions.size() != cables * points || set.restLengths.size() < cables) return;
    if (set.pinned.size() != set.positions.size()) return;  // no pins: no spans

    const float spread = settings.tearRandom;
    const size_t perCable = points - 1;
    std::vector<size_t> pins;
    for (size_t c = 0; c < cables; ++c) {
        const float rest = set.restLengths[c];
        if (!(rest > 0.0f)) continue;  // strain is undefined without a rest length
        const float u = hashUnit(kHashBase + static_cast<uint32_t>(c), kTearSeed);
        const float threshold = (1.0f - 0.5f * spread + u * spread) * settings.tearStretch;
        const V3* p = set.positions.data() + c * points;
        const uint8_t* pinned = set.pinned.data() + c * points;
        const size_t segBase = c * perCable;

        // Runs of intact segments from the cable's start; the pins in a run split it into spans.
        size_t runStart = 0;
        for (size_t k = 0; k <= perCable; ++k) {
            const bool runEnds = k == perCable || set.segAlive[segBase + k] == 0;
            if (!runEnds) continue;
            pins.clear();
            for (size_t j = runStart; j <= k; ++j)
                if (pinned[j] == 1) pins.push_back(j);
            for (size_t n = 1; n < pins.size(); ++n)
                checkSpan(set, static_cast<int32_t>(c), p, segBase, pins[n - 1], pins[n], rest, threshold);
            runStart = k + 1;
        }
    }
}

SolveMeasure measureContacts(const std::vector<V3>& positions, int32_t cableCount, int32_t pointsPerCable,
                             const std::vector<float>& restLengths, float radius,
                             const std::vector<uint8_t>* segAlive) {
    SolveMeasure out;
    if (cableCount <= 0 || pointsPerCable < 2) return out;
    const size_t cables = static_cast<size_t>(cableCount);
    const size_t points = static_cast<size_t>(pointsPerCable);
    const size_t perCable = points - 1;
    const size_t segs = cables * perCable;
    if (positions.size() < cables * points || restLengths.size() < cables) return out;
    const uint8_t* alive = segAlive && segAlive->size() == segs ? segAlive->data() : nullptr;

    float maxRest = 0.0f;
    for (size_t c = 0; c < cables; ++c) {
        const float rest = restLengths[c];
        maxRest = std::max(maxRest, rest);
        if (!(rest > 0.0f)) continue;
        const V3* p = positions.data() + c * points;
        for (size_t k = 0; k < perCable; ++k) {
            if (alive && alive[c * perCable + k] == 0) continue;
            out.maxStretch = std::max(out.maxStretch, std::fabs(strainOf(p, k, rest)));
        }
    }

    const float contact = 2.0f * radius;
    const float near = 0.9f * contact;
    // Cells as wide as the solver's search radius: a touching pair of segments stretched by up
    // to half lies within the 27 cells around either one, whatever the table.
    const float cellSize = 1.5f * maxRest + contact;
    if (!(near > 0.0f) || !(cellSize > 0.0f)) return out;  // nothing can be closer than 0
    const SegmentGrid grid = buildSegmentGrid(positions, cableCount, pointsPerCable, cellSize);
    auto midpoint = [&](size_t k) {
        const size_t c = k / perCable;
        const size_t j = k - c * perCable;
        return (positions[c * points + j] + positions[c * points + j + 1]) * 0.5f;
    };
    const V3* P = positions.data();
    std::vector<uint32_t> found;
    for (size_t i = 0; i < segs; ++i) {
        const size_t ci = i / perCable;
        const size_t ji = i - ci * perCable;
        const V3 a0 = P[ci * points + ji];
        const V3 a1 = P[ci * points + ji + 1];
        int32_t ix, iy, iz;
        if (!segmentCell((a0 + a1) * 0.5f, cellSize, ix, iy, iz)) continue;
        found.clear();
        for (int32_t dz = -1; dz <= 1; ++dz)
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const uint32_t b = cellBucket(ix + dx, iy + dy, iz + dz, grid.mask);
                    for (uint32_t n = grid.cellStart[b]; n < grid.cellStart[b + 1]; ++n) {
                        const uint32_t j = grid.entries[n];
                        assert(j < segs);
                        if (j <= i) continue;
                        const size_t cj = j / perCable;
                        const size_t jj = j - cj * perCable;
                        if (cj == ci && jj - ji <= 2) continue;  // j > i, so jj >= ji here
                        // A cell beyond the 27 sharing one of their buckets is not searched.
                        int32_t jx, jy, jz;
                        if (!segmentCell(midpoint(j), cellSize, jx, jy, jz) || std::abs(jx - ix) > 1 ||
                            std::abs(jy - iy) > 1 || std::abs(jz - iz) > 1)
                            continue;
                        found.push_back(j);
                    }
                }
        // Neighbouring cells can share a bucket: count each pair once.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (uint32_t j : found) {
            const size_t cj = j / perCable;
            const size_t jj = j - cj * perCable;
            const float d =
                closestSegmentPoints(a0, a1, P[cj * points + jj], P[cj * points + jj + 1]).distance;
            if (d < near) {
                ++out.touching;
                out.maxOverlap = std::max(out.maxOverlap, (contact - d) / contact);
            }
        }
    }
    return out;
}

}  // namespace kestrin
