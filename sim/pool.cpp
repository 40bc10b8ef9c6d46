// Work is claimed in chunks of the documented size. The chunks are cut into one contiguous home
// block per thread (the caller's first, then each worker's), each with its own atomic cursor:
// a thread takes the chunks of its home block first and then those left in the blocks after
// it, so faster threads still take more, while in the solver's many passes over the same
// points each thread mostly touches the points it touched last time, which are still in its
// cache. The job is posted under the mutex together with a new generation number; a worker
// that wakes for a generation takes that very number as the one it has seen. (Reading the
// generation again after unlocking could pick up a later job the worker never ran, so it
// would sleep through it and the caller would wait forever for the busy count.)
//
// The solver posts dozens of short jobs per frame, so a worker that has finished one spins on
// a mirror of the generation before it sleeps on the condition variable. One that sees the new
// generation while spinning takes the job without the mutex: the mirror is stored with
// release order after the job's fields, and read with acquire order, so the job is complete
// when seen. Only a worker that has gone to sleep wakes through the mutex and the condition
// variable. The caller likewise spins on the busy count before it waits for "done".

#include "sim/pool.h"

#include <algorithm>

namespace kestrin {

namespace {
constexpr size_t kInlineBelow = 2048;
constexpr size_t kMinChunk = 128;
constexpr int kSpins = 20000;  // about a third of a millisecond: bridges the gaps between a step's passes

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
}  // namespace

int workerCountFor(unsigned hardwareThreads) {
    if (hardwareThreads <= 1) return 0;
    return static_cast<int>(std::min(hardwareThreads, 32u)) - 1;
}

size_t chunkSizeFor(size_t n, int workers) {
    if (workers <= 0) return n;
    return std::max(kMinChunk, n / (8u * static_cast<size_t>(workers)));
}

WorkerPool::WorkerPool(int workers) {
    threads_.reserve(static_cast<size_t>(std::max(workers, 0)));
    blocks_ = std::vector<BlockCursor>(static_cast<size_t>(std::max(workers, 0)) + 1);
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] { workerLoop(w + 1); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        ++generation_;
        posted_.store(generation_, std::memory_order_release);
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::instance() {
    static WorkerPool pool(workerCountFor(std::thread::hardware_concurrency()));
    return pool;
}

size_t WorkerPool::chunkFor(size_t n) const {
    if (n < kInlineBelow || threads_.empty()) return n;
    return chunkSizeFor(n, workerCount());
}

void WorkerPool::chunkLoop(int home) {
    const RangeFn& body = *body_;
    const size_t n = n_;
    const size_t chunk = chunk_;
    const size_t T = blocks_.size();
    for (size_t v = 0; v < T; ++v) {
        BlockCursor& bc = blocks_[(static_cast<size_t>(home) + v) % T];
        // A plain read first: most blocks are finished by the time a thread looks at them, and
        // an atomic add on each of them would pull its line over from its owner for nothing.
        if (bc.next.load(std::memory_order_relaxed) >= bc.end) continue;
        for (size_t c = bc.next.fetch_add(chunk, std::memory_order_relaxed); c < bc.end;
             c = bc.next.fetch_add(chunk, std::memory_order_relaxed))
            body(c, std::min(c + chunk, n));
    }
}

void WorkerPool::parallelFor(size_t n, RangeFn body) {
    if (n < kInlineBelow || threads_.empty()) {
        body(0, n);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = &body;
        n_ = n;
        chunk_ = chunkSizeFor(n, workerCount());
        const size_t chunks = (n + chunk_ - 1) / chunk_;
        const size_t T = blocks_.size();
        for (size_t t = 0; t < T; ++t) {
            blocks_[t].next.store(chunks * t / T * chunk_, std::memory_order_relaxed);
            blocks_[t].end = std::min(n, chunks * (t + 1) / T * chunk_);
        }
        busy_.store(workerCount(), std::memory_order_relaxed);
        ++generation_;
        posted_.store(generation_, std::memory_order_release);
    }
    work_.notify_all();
    chunkLoop(0);
    for (int spin = 0; spin < kSpins && busy_.load(std::memory_order_acquire) != 0; ++spin) relax();
    if (busy_.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) == 0; });
    }
    body_ = nullptr;
}

void WorkerPool::workerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
        uint64_t job = posted_.load(std::memory_order_acquire);
        for (int spin = 0; spin < kSpins && job == seen; ++spin) {
            relax();
            job = posted_.load(std::memory_order_acquire);
        }
        if (job == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return generation_ != seen; });
            job = generation_;  // the job this wake-up is for, read under the lock
        }
        seen = job;
        if (stop_) return;
        chunkLoop(index);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void parallelFor(size_t n, RangeFn body) { WorkerPool::instance().parallelFor(n, body); }

}  // namespace kestrin
