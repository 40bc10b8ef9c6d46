#pragma once
// Parallel execution for the solver: one process-wide pool of native threads and parallelFor,
// which hands out chunks of [0, n) from atomic cursors. The calling thread works too and
// returns only when the whole range is done, so each call is a complete barrier: every write
// of the body is visible to the caller afterwards.
//
// Ranges below 2048 items, and pools without workers, run as one inline call body(0, n).
// Otherwise chunks hold max(128, n / (8 x workers)) items: about eight per worker, and
// threads that finish early take more. One job at a time: parallelFor is not re-entrant, must
// not be called from two threads at once, and a body never calls it.

#include <atomic>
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

class WorkerPool {
public:
    // A pool with exactly this many worker threads (0: everything runs inline).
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

private:
    void workerLoop(int index);
    void chunkLoop(int home);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    // The current job, written under the mutex before the generation changes.
    const RangeFn* body_ = nullptr;
    size_t n_ = 0;
    size_t chunk_ = 0;
    // One cursor per thread over its home block of chunks (see pool.cpp), each on its own line.
    struct alignas(64) BlockCursor {
        std::atomic<size_t> next{0};
        size_t end = 0;
    };
    std::vector<BlockCursor> blocks_;
    std::atomic<int> busy_{0};           // changed under the mutex; read without it to spin
    uint64_t generation_ = 0;
    std::atomic<uint64_t> posted_{0};    // generation_ mirrored for spinning without the mutex
    bool stop_ = false;
};

// parallelFor on the process-wide pool.
void parallelFor(size_t n, RangeFn body);

}  // namespace kestrin
