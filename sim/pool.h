#pragma once
// Parallel execution for the solver: one process-wide pool of native threads and parallelFor,
// which hands out chunks of [0, n) from atomic cursors. The calling thread works too and
// returns only when the whole range is done, so each call is a complete barrier: every write
// of the body is visible to the caller afterwards.
//
// Ranges below 2048 items, and pools without workers, run as one inline call body(0, n).
// Otherwise chunks hold max(128, n / (8 x workers)) items: about eight per worker, and
// threads that finish early take more. One job at a time: a call made while another is
// running on the same pool (from another thread, or from inside a body) runs inline, as one
// call body(0, n) on its own thread.
//
// The pool is built for machines it does not have to itself: a job waits only for the chunks
// that threads have taken, never for a thread that has not turned up; waiting threads give
// their core to whatever else is ready to run on it; and a thread that is held off its core in
// the middle of chunks often enough to cost more than it gives sits out the jobs of the next
// few milliseconds (longer each time it happens again), leaving the work to the threads that
// have cores. Nor do two threads of the pool work on one core, where they would only take
// turns: a worker that the system wakes where another is already working leaves the job to
// that one (where the system tells which core a thread runs on).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrin {

// A range body: called as body(begin, end) for disjoint sub-ranges.
class RangeFn {
public:
    template <class F>
        requires(!std::is_same_v<F, RangeFn>)
    RangeFn(const F& f)  // NOLINT: implicit from any callable, like a function reference
        : ctx_(&f), call_([](const void* c, size_t b, size_t e) { (*static_cast<const F*>(c))(b, e); }) {}
    void operator()(size_t begin, size_t end) const { call_(ctx_, begin, end); }

private:
    const void* ctx_;
    void (*call_)(const void*, size_t, size_t);
};

// Workers for a machine with the given number of hardware threads: none for 1 or fewer,
// otherwise min(h, 32) - 1, so at most 32 threads work together with the caller.
int workerCountFor(unsigned hardwareThreads);

// Items per chunk of a range of n items over the given number of workers.
size_t chunkSizeFor(size_t n, int workers);

// How long a thread sits out after a chunk of its was held up by `stall`, having run chunks
// for `work` since the last time that happened to it, in a pool of `threads` threads, when its
// time out after that lasted lastSitOut (0: none): not at all when work is threads x stall or
// more; otherwise 8 ms, or twice its last time out (up to a second) if it had one.
std::chrono::nanoseconds sitOutAfter(std::chrono::nanoseconds work, std::chrono::nanoseconds stall, size_t threads,
                                     std::chrono::nanoseconds lastSitOut);

class WorkerPool {
public:
    // A pool with exactly this many worker threads (0: everything runs inline). The threads
    // start with the scheduling affinity of the constructing thread.
    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process-wide pool, sized by workerCountFor(hardware threads), created on first use.
    static WorkerPool& instance();

    int workerCount() const { return static_cast<int>(threads_.size()); }
    // Items per chunk this pool uses for a range of n: n itself when the range runs inline.
    size_t chunkFor(size_t n) const;

    void parallelFor(size_t n, RangeFn body);

    // Workers sitting out for having been held off their cores (see above), at this moment.
    int workersSittingOut() const;

private:
    using Clock = std::chrono::steady_clock;
    // A thread's own: its home block of the current job's chunks, and its sitting out.
    struct alignas(64) Seat {
        std::atomic<size_t> next{0};  // cursor of the home block
        std::atomic<size_t> end{0};   // read before joining a job, to see if there is work
        Clock::duration sitOut{};     // length of the last time out (0: none); doubles while it recurs
        Clock::duration work{};       // time in chunks since the thread was last held off
        std::atomic<int64_t> outUntil{0};  // Clock ticks; read by workersSittingOut
        int crowded = 0;              // jobs in a row found with another thread of the pool on its core
    };

    void workerLoop(int index);
    void chunkLoop(int home);
    bool workLeft() const;
    void heldOff(Seat& seat, Clock::time_point now, Clock::duration stall);
    uint32_t awaitJob(uint32_t seen);
    // Counts a thread of the pool on a core (-1: unknown, not counted); returns how many were
    // counted there before it.
    uint16_t enterCore(int core);
    void leaveCore(int core);

    std::vector<std::thread> threads_;
    std::vector<Seat> seats_;  // the caller's first, then each worker's
    // The current job, written before the job is opened.
    const RangeFn* body_ = nullptr;
    size_t n_ = 0;
    size_t chunk_ = 0;
    std::atomic<int64_t> fastestRate_{0};  // fastest chunk of the job so far: Clock ticks per 1024 items
    // (job sequence << 32) | threads inside the job. An odd sequence is a job open for taking.
    std::atomic<uint64_t> state_{0};
    std::atomic<uint32_t> posted_{0};  // the latest sequence opened, for waiting on
    std::atomic<int64_t> lastHeldOff_{INT64_MIN / 2};  // Clock ticks: when a thread was last held off
    std::atomic<int> sleepers_{0};
    std::atomic<bool> callerWaits_{false};
    std::atomic_flag inUse_;
    std::atomic<bool> stop_{false};
    std::mutex restMutex_;  // for threads sitting out, so that the pool can end their wait
    std::condition_variable rest_;
    std::vector<std::atomic<uint16_t>> onCore_;  // threads of the pool inside a job, per processor
};

// parallelFor on the process-wide pool.
void parallelFor(size_t n, RangeFn body);

}  // namespace kestrin
