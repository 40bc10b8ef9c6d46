// ctest: threaded (the thread-sanitizer pass runs this file)
#include "sim/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/geometry.h"
#include "sim/grid.h"
#include "sim/neighbours.h"
#include "sim/records.h"
#include "sim/tear.h"
#include "tests/support/neighbour_reference.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

using fixture::bruteForceCandidates;
using fixture::CandidateLists;
using fixture::crumpledWalks;
using fixture::unpackCandidates;

CandidateLists foundLists(const FoundCandidates& f, size_t segs) {
    CandidateLists out(segs);
    for (size_t k = 0; k < segs; ++k) {
        uint32_t count = 0;
        const uint32_t* c = f.candidatesOf(k, count);
        if (count > 0) out[k].assign(c, c + count);
    }
    return out;
}

// Each cable stretched about its first point by a factor from 1 to 1.45, drawn by hash.
void stretch(CableSet& set) {
    for (int c = 0; c < set.cableCount; ++c) {
        const float f = 1.0f + 0.45f * unit24(mix32(0x5EEDu + static_cast<uint32_t>(c)));
        const size_t first = static_cast<size_t>(c) * static_cast<size_t>(set.pointsPerCable);
        for (int j = 1; j < set.pointsPerCable; ++j) {
            V3& p = set.positions[first + static_cast<size_t>(j)];
            p = set.positions[first] + (p - set.positions[first]) * f;
        }
    }
}

TEST(NeighbourSweep, FindsExactlyTheCandidatesOfTheRules) {
    struct Case {
        const char* name;
        int cables, points;
        float box;
        V3 centre;
        bool torn, stretched;
    };
    const Case cases[] = {
        {"dense", 40, 20, 5.0f, {}, false, false},
        {"dense, stretched", 40, 20, 5.0f, {}, false, true},
        {"dense, torn segments", 40, 20, 5.0f, {}, true, false},
        {"sparse, negative cells", 300, 12, 60.0f, {-500.0f, -20.0f, 300.0f}, false, true},
    };
    WorkerPool none(0), some(3);
    const float rest = 1.0f, cd = 1.2f, R = 1.5f * rest + cd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableSet set = crumpledWalks(c.cables, c.points, rest, c.box, c.centre);
        if (c.stretched) stretch(set);
        const size_t segs = static_cast<size_t>(c.cables) * static_cast<size_t>(c.points - 1);
        std::vector<uint8_t> alive(segs, 1);
        if (c.torn)
            for (size_t k = 0; k < segs; k += 7) alive[k] = 0;
        const uint8_t* a = c.torn ? alive.data() : nullptr;
        const CandidateLists want = bruteForceCandidates(set, R, a);
        size_t total = 0;
        for (const auto& l : want) total += l.size();
        EXPECT_GT(total, segs);  // the scenes are dense enough to mean something
        for (WorkerPool* pool : {&none, &some}) {
            FoundCandidates found;
            SweepScratch scratch;
            ASSERT_TRUE(sweepNeighbours(set.positions.data(), c.cables, c.points, R, R, a, *pool, found, scratch));
            const CandidateLists got = foundLists(found, segs);
            for (size_t k = 0; k < segs; ++k) ASSERT_EQ(got[k], want[k]) << "segment " << k;
        }
    }
}

TEST(NeighbourSweep, DeclinesCellsTooFarOutOrTooSpreadAndTheHashSearchTakesOver) {
    const float rest = 1.0f, cd = 1.2f, R = 1.5f * rest + cd;
    // Cells of 2.7 beyond 2^20 on an axis; then clusters 1.5 million cells apart on every
    // axis, whose keys would need more than 32 bits.
    CableSet far = crumpledWalks(30, 10, rest, 4.0f, {3e7f, 0.0f, 0.0f});
    CableSet spread = crumpledWalks(30, 10, rest, 4.0f, {-2e6f, -2e6f, -2e6f});
    const CableSet other = crumpledWalks(30, 10, rest, 4.0f, {2e6f, 2e6f, 2e6f});
    spread.cableCount += other.cableCount;
    spread.positions.insert(spread.positions.end(), other.positions.begin(), other.positions.end());
    spread.velocities.insert(spread.velocities.end(), other.velocities.begin(), other.velocities.end());
    spread.restLengths.insert(spread.restLengths.end(), other.restLengths.begin(), other.restLengths.end());
    WorkerPool none(0);
    for (const CableSet* set : {&far, &spread}) {
        FoundCandidates found;
        SweepScratch scratch;
        EXPECT_FALSE(sweepNeighbours(set->positions.data(), set->cableCount, 10, R, R, nullptr, none, found, scratch));
        const NeighbourLists lists = buildNeighbourLists(set->positions, set->cableCount, 10, rest, cd, nullptr);
        EXPECT_EQ(unpackCandidates(lists.offsets, lists.list), bruteForceCandidates(*set, R, nullptr));
    }
}

TEST(NeighbourLists, EqualTheBruteForceCandidates) {
    // Small tangles search the hash, large ones sweep sorted cells; stretched and not; a
    // negative contact distance shrinks the search radius below the rest length.
    WorkerPool some(3);
    const float rest = 1.0f;
    for (const int cables : {400, 1100})
        for (const float cd : {1.2f, -0.6f})
            for (const bool stretched : {false, true}) {
                SCOPED_TRACE(testing::Message() << cables << " cables, contact distance " << cd
                                                << (stretched ? ", stretched" : ""));
                CableSet set = crumpledWalks(cables, 64, rest, 30.0f * std::cbrt(cables / 400.0f));
                if (stretched) stretch(set);
                const NeighbourLists lists = buildNeighbourLists(set.positions, cables, 64, rest, cd, nullptr, some);
                EXPECT_EQ(unpackCandidates(lists.offsets, lists.list), bruteForceCandidates(set, 1.5f * rest + cd, nullptr));
            }
}

// Two segments stretched to 1.45 times their rest length, end to end with a gap under the
// contact distance, whose midpoints fall in cells two apart when cells are only rest length
// plus contact distance wide: found whatever else the tangle holds, so whatever the table's
// size (from 4 buckets to the sweep's), and counted as touching by the contact measure.
TEST(NeighbourLists, FindATouchingStretchedPairInCellsTwoApartWhateverTheTable) {
    const float rest = 1.0f, cd = 1.2f, len = 1.45f * rest, gap = 1.0f;
    WorkerPool some(3);
    for (const int filler : {0, 3, 40, 1000, 70000}) {
        SCOPED_TRACE(testing::Message() << filler << " segments elsewhere");
        CableSet set = filler > 0 ? crumpledWalks(filler, 2, rest, 60.0f, {500.0f, 0.0f, 0.0f}) : CableSet{};
        set.pointsPerCable = 2;
        const SolveMeasure alone = measureContacts(set.positions, set.cableCount, 2, set.restLengths, 0.5f * cd, nullptr);
        // Midpoints at x = 2.1 and 4.55.
        const float x0 = 2.1f - 0.5f * len, x1 = 2.1f + 0.5f * len + gap;
        for (const float x : {x0, x1}) {
            set.positions.push_back(V3{x, 0.3f, 0.2f});
            set.positions.push_back(V3{x + len, 0.3f, 0.2f});
            set.restLengths.push_back(rest);
            set.cableCount += 1;
        }
        set.velocities.assign(set.positions.size(), V3{});
        const uint32_t a = static_cast<uint32_t>(filler), b = a + 1;
        const NeighbourLists lists = buildNeighbourLists(set.positions, set.cableCount, 2, rest, cd, nullptr, some);
        auto has = [&](uint32_t k, uint32_t o) {
            return std::binary_search(lists.list.begin() + lists.offsets[k], lists.list.begin() + lists.offsets[k + 1], o);
        };
        EXPECT_TRUE(has(a, b));
        EXPECT_TRUE(has(b, a));
        const SolveMeasure m = measureContacts(set.positions, set.cableCount, 2, set.restLengths, 0.5f * cd, nullptr);
        EXPECT_EQ(m.touching, alone.touching + 1);
    }
}

}  // namespace
}  // namespace kestrin
