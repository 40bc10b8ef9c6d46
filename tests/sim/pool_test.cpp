// ctest: threaded (the thread-sanitizer pass runs this file)
#include "sim/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

struct Calls {
    std::mutex m;
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::thread::id> threads;
};

void runRecorded(WorkerPool& pool, size_t n, Calls& calls) {
    pool.parallelFor(n, [&](size_t b, size_t e) {
        std::lock_guard<std::mutex> lock(calls.m);
        calls.ranges.emplace_back(b, e);
        calls.threads.push_back(std::this_thread::get_id());
    });
    std::sort(calls.ranges.begin(), calls.ranges.end());
}

TEST(WorkerPool, WorkerCountPerMachine) {
    const std::pair<unsigned, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {15, 14}, {32, 31}, {33, 31}, {256, 31}};
    for (auto [hw, workers] : cases) EXPECT_EQ(workerCountFor(hw), workers) << hw << " hardware threads";
}

TEST(WorkerPool, ChunkSizeRule) {
    struct Case { size_t n; int workers; size_t chunk; };
    const Case cases[] = {{2048, 3, 128}, {1000000, 7, 17857}, {1000000, 14, 8928}, {4096, 1, 512}, {100000, 31, 403}};
    for (const Case& c : cases) EXPECT_EQ(chunkSizeFor(c.n, c.workers), c.chunk) << c.n << " over " << c.workers;
}

TEST(WorkerPool, SmallRangesAndWorkerlessPoolsRunInlineAsOneCall) {
    WorkerPool none(0);
    WorkerPool three(3);
    const std::pair<WorkerPool*, size_t> cases[] = {{&three, 0}, {&three, 1}, {&three, 2047}, {&none, 2048}, {&none, 1000000}};
    for (auto [pool, n] : cases) {
        Calls calls;
        runRecorded(*pool, n, calls);
        ASSERT_EQ(calls.ranges.size(), 1u) << n;
        EXPECT_EQ(calls.ranges[0], std::make_pair(size_t{0}, n));
        EXPECT_EQ(calls.threads[0], std::this_thread::get_id());
    }
}

// Every index once, in chunks of the rule (only the last one may be short), for a sweep of
// sizes and worker counts.
TEST(WorkerPool, CoversEveryIndexOnceInRuleSizedChunks) {
    const int workerCounts[] = {0, 1, 2, 3, 7, 14};
    const size_t sizes[] = {0, 1, 2047, 2048, 2049, 5000, 65537, 1000000};
    for (int w : workerCounts) {
        WorkerPool pool(w);
        for (size_t n : sizes) {
            std::vector<std::atomic<uint8_t>> seen(n);
            Calls calls;
            pool.parallelFor(n, [&](size_t b, size_t e) {
                for (size_t i = b; i < e; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
                std::lock_guard<std::mutex> lock(calls.m);
                calls.ranges.emplace_back(b, e);
            });
            size_t wrong = 0;
            for (auto& s : seen) wrong += s.load() != 1;
            EXPECT_EQ(wrong, 0u) << n << " items, " << w << " workers";
            std::sort(calls.ranges.begin(), calls.ranges.end());
            const size_t chunk = pool.chunkFor(n);
            EXPECT_EQ(chunk, (n < 2048 || w == 0) ? n : chunkSizeFor(n, w));
            size_t expectBegin = 0;
            for (auto [b, e] : calls.ranges) {
                EXPECT_EQ(b, expectBegin);
                EXPECT_EQ(e, std::min(b + chunk, n));
                expectBegin = e;
            }
            EXPECT_EQ(expectBegin, n);
        }
    }
}

// Many short jobs back to back: a worker that lost track of which job it woke for would
// sleep through one and this would hang instead of finishing.
TEST(WorkerPool, BackToBackJobsAllComplete) {
    WorkerPool pool(5);
    std::atomic<uint64_t> total{0};
    for (int job = 0; job < 3000; ++job)
        pool.parallelFor(4096, [&](size_t b, size_t e) { total.fetch_add(e - b, std::memory_order_relaxed); });
    EXPECT_EQ(total.load(), 3000u * 4096u);
}

TEST(WorkerPool, WritesOfTheBodyAreVisibleAfterwards) {
    WorkerPool pool(4);
    std::vector<int> out(100000, 0);
    for (int round = 1; round <= 20; ++round) {
        pool.parallelFor(out.size(), [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) out[i] += 1;
        });
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [&](int v) { return v == round; }));
    }
}

TEST(WorkerPool, ProcessPoolMatchesTheMachine) {
    EXPECT_EQ(WorkerPool::instance().workerCount(), workerCountFor(std::thread::hardware_concurrency()));
    std::atomic<size_t> sum{0};
    parallelFor(10000, [&](size_t b, size_t e) { sum.fetch_add(e - b); });
    EXPECT_EQ(sum.load(), 10000u);
}

}  // namespace
}  // namespace kestrin
