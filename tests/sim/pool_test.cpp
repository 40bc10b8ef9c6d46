// ctest: threaded (the thread-sanitizer pass runs this file)
#include "sim/pool.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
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

TEST(WorkerPool, SitOutRule) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    struct Case {
        int workMs, stallMs;
        size_t threads;
        int lastMs, sitOutMs;
    };
    const Case cases[] = {
        {100, 3, 8, 0, 0},       // 100 ms of chunks between stalls of 3 ms: worth keeping
        {24, 3, 8, 0, 0},        // 8 x 3 ms: still
        {20, 3, 8, 0, 8},        // less: out for 8 ms
        {2, 3, 8, 8, 16},        // held off again 2 ms into its work after 8 ms out: twice as long
        {14, 3, 8, 16, 32},
        {24, 3, 8, 16, 0},       // worth keeping again
        {10, 3, 8, 1000, 1000},  // never out longer than a second
        {2, 1, 2, 0, 0},         // two threads, 2 ms of work between stalls of 1 ms: even
        {3, 2, 2, 0, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sitOutAfter(milliseconds(c.workMs), milliseconds(c.stallMs), c.threads, milliseconds(c.lastMs)),
                  nanoseconds(milliseconds(c.sitOutMs)))
            << c.workMs << " ms of work, stall " << c.stallMs << " ms, " << c.threads << " threads, last out "
            << c.lastMs << " ms";
}

// A worker held up in the middle of a chunk (here: asleep in it) holds up that job and no
// other: twice in a row, so that it sits out; each job still covers every index once, and the
// jobs after them complete while it sits out.
TEST(WorkerPool, AChunkHeldUpDelaysOnlyItsOwnJob) {
    WorkerPool pool(3);
    const size_t n = 100000;
    std::mutex m;
    std::thread::id sleeper;  // the first worker to take a chunk
    const std::thread::id caller = std::this_thread::get_id();
    for (int job = 0; job < 2; ++job) {
        std::vector<std::atomic<uint8_t>> seen(n);
        // Every other chunk waits for the sleeper to have fallen asleep in one of its own (for
        // two seconds of the job at most: a thread may sit out a job, for sharing a core).
        std::atomic<bool> slept{false};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        pool.parallelFor(n, [&](size_t b, size_t e) {
            const std::thread::id me = std::this_thread::get_id();
            bool mine = false;
            {
                std::lock_guard<std::mutex> lock(m);
                if (sleeper == std::thread::id() && me != caller) sleeper = me;
                mine = me == sleeper;
            }
            if (mine && !slept.exchange(true)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            } else {
                while (!slept.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
            for (size_t i = b; i < e; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
        });
        size_t wrong = 0;
        for (auto& s : seen) wrong += s.load() != 1;
        EXPECT_EQ(wrong, 0u) << "job " << job;
    }
    for (int job = 0; job < 200; ++job) {
        std::atomic<size_t> total{0};
        pool.parallelFor(n, [&](size_t b, size_t e) { total.fetch_add(e - b, std::memory_order_relaxed); });
        ASSERT_EQ(total.load(), n) << "job " << job;
    }
}

// Threads that can only take turns on one core: the workers find the caller on it and leave
// the chunks to it, however long the job lasts (long enough here for each of them to get the
// core several times over), and each job still covers every index once.
TEST(WorkerPool, WorkersSharingTheCallersCoreLeaveTheJobToIt) {
#if defined(__linux__)
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        WorkerPool pool(3);  // its threads start on that one core too
        const size_t n = 12800;
        for (int job = 0; job < 3; ++job) {
            std::vector<std::atomic<uint8_t>> seen(n);
            Calls calls;
            pool.parallelFor(n, [&](size_t b, size_t e) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                while (std::chrono::steady_clock::now() < until) {
                }
                for (size_t i = b; i < e; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
                std::lock_guard<std::mutex> lock(calls.m);
                calls.threads.push_back(std::this_thread::get_id());
            });
            size_t wrong = 0;
            for (auto& s : seen) wrong += s.load() != 1;
            EXPECT_EQ(wrong, 0u) << "job " << job;
            const size_t byCaller = static_cast<size_t>(
                std::count(calls.threads.begin(), calls.threads.end(), std::this_thread::get_id()));
            EXPECT_EQ(byCaller, calls.threads.size()) << "job " << job;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
#else
    GTEST_SKIP() << "the system does not tell which core a thread runs on";
#endif
}

// One job slot: a call from a second thread while a job runs, or from inside a body, runs
// inline on its own thread, and both complete.
TEST(WorkerPool, CallsWhileAJobRunsRunInline) {
    WorkerPool pool(3);
    std::atomic<size_t> outer{0}, nested{0};
    std::atomic<int> nestedCalls{0};
    pool.parallelFor(50000, [&](size_t b, size_t e) {
        outer.fetch_add(e - b);
        const std::thread::id me = std::this_thread::get_id();
        pool.parallelFor(4096, [&](size_t nb, size_t ne) {
            EXPECT_EQ(std::this_thread::get_id(), me);
            EXPECT_EQ(nb, 0u);
            EXPECT_EQ(ne, 4096u);
            nested.fetch_add(ne - nb);
        });
        nestedCalls.fetch_add(1);
    });
    EXPECT_EQ(outer.load(), 50000u);
    EXPECT_EQ(nested.load(), 4096u * static_cast<size_t>(nestedCalls.load()));

    std::atomic<uint64_t> sums[2] = {0, 0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&, t] {
            for (int job = 0; job < 300; ++job)
                pool.parallelFor(10000, [&](size_t b, size_t e) { sums[t].fetch_add(e - b, std::memory_order_relaxed); });
        });
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(sums[0].load(), 300u * 10000u);
    EXPECT_EQ(sums[1].load(), 300u * 10000u);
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
