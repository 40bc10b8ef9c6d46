// ctest: threaded (the thread-sanitizer pass runs this file)
#include "sim/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/geometry.h"
#include "sim/grid.h"
#include "sim/neighbours.h"
#include "sim/records.h"
#include "tests/support/scenes.h"

namespace kestrin {
namespace {

using fixture::crumpledWalks;

using Lists = std::vector<std::vector<uint32_t>>;

// The candidates as the hash defines them, taken literally: every segment of the 27 buckets
// around a segment's cell that passes the candidate rules, sorted, each once.
Lists hashLists(const CableSet& set, float cellSize, float R, uint32_t mask, const uint8_t* alive) {
    const int spc = set.pointsPerCable - 1;
    const size_t segs = static_cast<size_t>(set.cableCount) * static_cast<size_t>(spc);
    std::vector<V3> mids(segs);
    std::vector<std::array<int32_t, 3>> cells(segs);
    std::vector<bool> hasCell(segs);
    std::vector<std::vector<uint32_t>> buckets(static_cast<size_t>(mask) + 1);
    for (size_t k = 0; k < segs; ++k) {
        const size_t p = (k / spc) * set.pointsPerCable + k % spc;
        mids[k] = (set.positions[p] + set.positions[p + 1]) * 0.5f;
        hasCell[k] = segmentCell(mids[k], cellSize, cells[k][0], cells[k][1], cells[k][2]);
        if (hasCell[k]) buckets[cellBucket(cells[k][0], cells[k][1], cells[k][2], mask)].push_back(static_cast<uint32_t>(k));
    }
    Lists out(segs);
    for (size_t k = 0; k < segs; ++k) {
        if (!hasCell[k]) continue;
        std::vector<uint32_t>& l = out[k];
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    for (uint32_t o : buckets[cellBucket(cells[k][0] + dx, cells[k][1] + dy, cells[k][2] + dz, mask)]) {
                        if (o / spc == k / spc && std::abs(static_cast<int>(o % spc) - static_cast<int>(k % spc)) <= 2)
                            continue;
                        if (alive != nullptr && alive[o] != 1) continue;
                        const V3 d = mids[o] - mids[k];
                        if (dot(d, d) < R * R) l.push_back(o);
                    }
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
    }
    return out;
}

Lists foundLists(const FoundCandidates& f, size_t segs) {
    Lists out(segs);
    for (size_t k = 0; k < segs; ++k) {
        uint32_t count = 0;
        const uint32_t* c = f.candidatesOf(k, count);
        if (count > 0) out[k].assign(c, c + count);
    }
    return out;
}

Lists packedLists(const NeighbourLists& l) {
    Lists out(l.offsets.size() - 1);
    for (size_t k = 0; k + 1 < l.offsets.size(); ++k)
        out[k].assign(l.list.begin() + l.offsets[k], l.list.begin() + l.offsets[k + 1]);
    return out;
}

uint32_t tableMask(size_t segs) {
    uint32_t size = 1;
    while (size < 2 * segs) size <<= 1;
    return size - 1;
}

TEST(NeighbourSweep, FindsExactlyTheCandidatesOfTheHash) {
    // Small masks make buckets collide all the time, mask 0 puts every cell in one bucket:
    // cells two away then always bring their segments in, through one neighbour cell or another.
    struct Case {
        const char* name;
        int cables, points;
        float box;
        V3 centre;
        uint32_t mask;  // 0xFFFFFFFF: the table's own
        bool torn;
    };
    const Case cases[] = {
        {"dense, the table's mask", 40, 20, 5.0f, {}, 0xFFFFFFFFu, false},
        {"dense, 16 buckets", 40, 20, 5.0f, {}, 15u, false},
        {"dense, one bucket", 40, 20, 5.0f, {}, 0u, false},
        {"dense, torn segments", 40, 20, 5.0f, {}, 255u, true},
        {"sparse, negative cells", 300, 12, 60.0f, {-500.0f, -20.0f, 300.0f}, 0xFFFFFFFFu, false},
        {"sparse, 256 buckets", 300, 12, 60.0f, {-500.0f, -20.0f, 300.0f}, 255u, false},
    };
    WorkerPool none(0), some(3);
    const float rest = 1.0f, cd = 1.2f, cellSize = rest + cd, R = 1.5f * rest + cd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CableSet set = crumpledWalks(c.cables, c.points, rest, c.box, c.centre);
        const size_t segs = static_cast<size_t>(c.cables) * static_cast<size_t>(c.points - 1);
        std::vector<uint8_t> alive(segs, 1);
        if (c.torn)
            for (size_t k = 0; k < segs; k += 7) alive[k] = 0;
        const uint8_t* a = c.torn ? alive.data() : nullptr;
        const uint32_t mask = c.mask == 0xFFFFFFFFu ? tableMask(segs) : c.mask;
        const Lists want = hashLists(set, cellSize, R, mask, a);
        size_t total = 0;
        for (const auto& l : want) total += l.size();
        EXPECT_GT(total, segs);  // the scenes are dense enough to mean something
        for (WorkerPool* pool : {&none, &some}) {
            FoundCandidates found;
            SweepScratch scratch;
            ASSERT_TRUE(sweepNeighbours(set.positions.data(), c.cables, c.points, cellSize, R, mask, a, *pool, found,
                                        scratch));
            const Lists got = foundLists(found, segs);
            for (size_t k = 0; k < segs; ++k) ASSERT_EQ(got[k], want[k]) << "segment " << k;
        }
    }
}

TEST(NeighbourSweep, DeclinesCellsTooFarOutOrTooSpreadAndTheHashSearchTakesOver) {
    const float rest = 1.0f, cd = 1.2f, cellSize = rest + cd, R = 1.5f * rest + cd;
    // Cells of 2.2 beyond 2^20 on an axis; then clusters 2 million cells apart on every axis,
    // whose keys would need more than 32 bits.
    CableSet far = crumpledWalks(30, 10, rest, 4.0f, {3e7f, 0.0f, 0.0f});
    CableSet spread = crumpledWalks(30, 10, rest, 4.0f, {-2e6f, -2e6f, -2e6f});
    const CableSet other = crumpledWalks(30, 10, rest, 4.0f, {2e6f, 2e6f, 2e6f});
    spread.cableCount += other.cableCount;
    spread.positions.insert(spread.positions.end(), other.positions.begin(), other.positions.end());
    spread.velocities.insert(spread.velocities.end(), other.velocities.begin(), other.velocities.end());
    spread.restLengths.insert(spread.restLengths.end(), other.restLengths.begin(), other.restLengths.end());
    WorkerPool none(0);
    for (const CableSet* set : {&far, &spread}) {
        const size_t segs = static_cast<size_t>(set->cableCount) * 9;
        FoundCandidates found;
        SweepScratch scratch;
        EXPECT_FALSE(sweepNeighbours(set->positions.data(), set->cableCount, 10, cellSize, R, tableMask(segs), nullptr,
                                     none, found, scratch));
        const NeighbourLists lists = buildNeighbourLists(set->positions, set->cableCount, 10, rest, cd, nullptr);
        EXPECT_EQ(packedLists(lists), hashLists(*set, cellSize, R, tableMask(segs), nullptr));
    }
}

TEST(NeighbourLists, AreExactlyTheCandidatesOfTheHash) {
    // Small tangles search the hash itself, large ones sweep sorted cells; a negative contact
    // distance makes the search radius two cells or more, which the sweep does not take.
    WorkerPool some(3);
    const float rest = 1.0f;
    for (const int cables : {400, 1100})
        for (const float cd : {1.2f, -0.6f}) {
            SCOPED_TRACE(testing::Message() << cables << " cables, contact distance " << cd);
            const CableSet set = crumpledWalks(cables, 64, rest, 30.0f * std::cbrt(cables / 400.0f));
            const size_t segs = static_cast<size_t>(cables) * 63u;
            const NeighbourLists lists = buildNeighbourLists(set.positions, cables, 64, rest, cd, nullptr, some);
            EXPECT_EQ(packedLists(lists), hashLists(set, rest + cd, 1.5f * rest + cd, tableMask(segs), nullptr));
        }
}

}  // namespace
}  // namespace kestrin
