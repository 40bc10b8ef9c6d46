// Work is claimed in chunks of the documented size. The chunks are cut into one contiguous home
// block per thread (the caller's first, then each worker's), each with its own atomic cursor:
// a thread takes the chunks of its home block first and then those left in the blocks after
// it, so faster threads still take more, while in the solver's many passes over the same
// points each thread mostly touches the points it touched last time, which are still in its
// cache.
//
// The barrier counts threads, not chunks: a thread joins a job by adding one to the count of
// threads inside it, which shares one atomic word with the job's sequence number, and leaves
// it once it finds every cursor past its block's end. The caller runs the chunk loop too, so
// when it comes out every chunk has been taken, and each one still running belongs to a
// thread inside; the job is done when none is left inside, and the caller closes it by moving
// the sequence on in the same word, which no thread can then join. So a worker that has not
// turned up by then (asleep, or waiting for a core) holds nothing up, and its home block has
// been taken by the others; and since a thread joins before it reads the job and leaves after
// its last chunk, a late one can never run a chunk of a finished job.
//
// What a thread cannot hand on is a chunk it is running. On a machine whose other programs
// keep some cores busy, a pool sized by the hardware count has threads on those cores, and
// the system takes such a thread off its core for milliseconds at a time, chunk or no chunk;
// the job then waits for it. Each thread therefore times its chunks: one that took much longer
// than the job's fastest would have (by more than a short pass of the solver lasts) was held
// off its core. Each such stall costs the whole pool its length, and the thread is worth less
// than that once it runs chunks for less than (threads x stall) between two stalls: it then
// sits out the jobs of the next 8 ms, twice as long each time it is held off again that soon
// after coming back, up to a second. Coming back, it finds out whether its core has come
// free, and looks at the job it woke for again: a long one may still have chunks left. The
// caller, the one thread sure to be there, sits out only in that it leaves the chunks to the
// workers while any of them take part: it waits briefly for one to join, and takes the chunks
// itself when none does.
//
// Nor should two threads of the pool share a core: they would only take turns on it, and each
// turn can catch one of them inside a chunk for a whole time slice. When no core is free at
// the moment a worker is woken, the system puts it on the core of the thread that woke it:
// the caller's, where the caller is taking chunks; and a pool on fewer cores than threads
// has threads stacked on each. So each thread inside a job is counted on the processor it joined from, and a
// worker that finds another counted there leaves that job alone; finding one there at the
// next job too (no core has come free), it sits out as if held off.
//
// The solver posts dozens of short jobs per frame, so a worker that has finished one waits
// for the next by spinning for a fraction of a millisecond before it sleeps (on the word of
// the latest job). Past the usual gap between two jobs it yields the core between looks, so
// that a thread ready to run there, a chunk's holder or another program, gets it at once
// instead of at the end of the spinner's time slice; and for a tenth of a second after any
// thread of the pool was held off its core (the cores are short), workers do not spin at all.
// The caller, waiting for the last thread
// to leave, spins only briefly and then sleeps until that thread wakes it: it must not lose
// its core to another program for a whole slice just as the job ends. A call made while a
// job is running runs inline: there is one job slot.

#include "sim/pool.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kestrin {

namespace {
constexpr size_t kInlineBelow = 2048;
constexpr size_t kMinChunk = 128;
constexpr uint64_t kInside = 0xFFFFFFFFull;  // the count of threads inside, in state_
constexpr uint64_t kSequence = 1ull << 32;
// How long a worker spins for the next job before it sleeps: longer than the gaps between a
// step's passes. The caller spins for the last thread to leave for a shorter while: a yield
// would hand its core for a whole time slice to whatever else runs there, and the job's end
// wakes it from its sleep.
constexpr std::chrono::microseconds kSpinFor{300};
constexpr std::chrono::microseconds kCallerSpinFor{50};
constexpr std::chrono::microseconds kYieldAfter{20};
// A chunk held off its core took this much longer than twice the job's fastest.
constexpr std::chrono::microseconds kHeldOffBeyond{250};
constexpr std::chrono::milliseconds kFirstSitOut{8};
constexpr std::chrono::milliseconds kLongestSitOut{1000};
// After a thread of the pool was last held off its core, for this long its cores count as short.
constexpr std::chrono::milliseconds kCoresShortFor{100};
// Cores counted for threads of the pool: processor numbers past these go uncounted.
constexpr size_t kCoreSlots = 1024;
// What a thread costs a job when it takes turns on one core with another of the pool: about
// one of the system's time slices, each time the core passes from one to the other.
constexpr std::chrono::milliseconds kSharedCoreStall{3};

// The processor the calling thread is running on, or -1 where the system does not tell.
int currentCore() {
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done(), for at most `spin`; true when done. Past kYieldAfter (longer than the
// usual gap between two jobs), and only if `yield`, it gives the core to any other thread that
// is ready to run on it between looks.
template <class Done>
bool spinUntil(Done done, std::chrono::microseconds spin, bool yield) {
    const auto start = std::chrono::steady_clock::now();
    bool yielding = false;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            relax();
        }
        if (yielding) std::this_thread::yield();
        const auto spun = std::chrono::steady_clock::now() - start;
        if (spun >= spin) return done();
        yielding = yield && spun >= kYieldAfter;
    }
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

WorkerPool::WorkerPool(int workers) : seats_(static_cast<size_t>(std::max(workers, 0)) + 1), onCore_(kCoreSlots) {
    threads_.reserve(static_cast<size_t>(std::max(workers, 0)));
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] { workerLoop(w + 1); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(restMutex_);
        stop_.store(true, std::memory_order_seq_cst);
    }
    rest_.notify_all();
    posted_.fetch_add(1, std::memory_order_seq_cst);
    posted_.notify_all();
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

int WorkerPool::workersSittingOut() const {
    const int64_t now = Clock::now().time_since_epoch().count();
    int out = 0;
    for (size_t s = 1; s < seats_.size(); ++s) out += seats_[s].outUntil.load(std::memory_order_relaxed) > now;
    return out;
}

std::chrono::nanoseconds sitOutAfter(std::chrono::nanoseconds work, std::chrono::nanoseconds stall, size_t threads,
                                     std::chrono::nanoseconds lastSitOut) {
    // Each stall costs the job it holds up its length, and so the pool its length times the
    // threads; the thread's work is worth less once it runs less than that between stalls.
    const std::chrono::nanoseconds often = static_cast<std::chrono::nanoseconds::rep>(threads) * stall;
    if (work >= often) return std::chrono::nanoseconds::zero();
    return lastSitOut.count() > 0 ? std::min<std::chrono::nanoseconds>(2 * lastSitOut, kLongestSitOut)
                                  : std::chrono::nanoseconds(kFirstSitOut);
}

void WorkerPool::heldOff(Seat& seat, Clock::time_point now, Clock::duration stall) {
    lastHeldOff_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    seat.sitOut =
        std::chrono::duration_cast<Clock::duration>(sitOutAfter(seat.work, stall, seats_.size(), seat.sitOut));
    seat.work = Clock::duration::zero();
    if (seat.sitOut.count() > 0)
        seat.outUntil.store((now + seat.sitOut).time_since_epoch().count(), std::memory_order_relaxed);
}

uint16_t WorkerPool::enterCore(int core) {
    if (core < 0 || static_cast<size_t>(core) >= onCore_.size()) return 0;
    return onCore_[static_cast<size_t>(core)].fetch_add(1, std::memory_order_relaxed);
}

void WorkerPool::leaveCore(int core) {
    if (core < 0 || static_cast<size_t>(core) >= onCore_.size()) return;
    onCore_[static_cast<size_t>(core)].fetch_sub(1, std::memory_order_relaxed);
}

void WorkerPool::chunkLoop(int home) {
    const RangeFn& body = *body_;
    const size_t n = n_;
    const size_t chunk = chunk_;
    const size_t T = seats_.size();
    for (size_t v = 0; v < T; ++v) {
        Seat& bc = seats_[(static_cast<size_t>(home) + v) % T];
        const size_t end = bc.end.load(std::memory_order_relaxed);
        // A plain read first: most blocks are finished by the time a thread looks at them, and
        // an atomic add on each of them would pull its line over from its owner for nothing.
        if (bc.next.load(std::memory_order_relaxed) >= end) continue;
        for (size_t c = bc.next.fetch_add(chunk, std::memory_order_relaxed); c < end;
             c = bc.next.fetch_add(chunk, std::memory_order_relaxed)) {
            const size_t items = std::min(c + chunk, n) - c;
            const Clock::time_point t0 = Clock::now();
            body(c, c + items);
            const Clock::time_point t1 = Clock::now();
            const int64_t took = (t1 - t0).count();
            const int64_t rate = took * 1024 / static_cast<int64_t>(items);
            int64_t fastest = fastestRate_.load(std::memory_order_relaxed);
            while (rate < fastest && !fastestRate_.compare_exchange_weak(fastest, rate, std::memory_order_relaxed)) {
            }
            const int64_t expected = std::min(fastest, rate) * static_cast<int64_t>(items) / 1024;
            Seat& mine = seats_[static_cast<size_t>(home)];
            if (Clock::duration(took) > 2 * Clock::duration(expected) + kHeldOffBeyond)
                heldOff(mine, t1, Clock::duration(took - expected));
            else
                mine.work += Clock::duration(took);
        }
    }
}

bool WorkerPool::workLeft() const {
    for (const Seat& s : seats_)
        if (s.next.load(std::memory_order_relaxed) < s.end.load(std::memory_order_relaxed)) return true;
    return false;
}

void WorkerPool::parallelFor(size_t n, RangeFn body) {
    if (n < kInlineBelow || threads_.empty() || inUse_.test_and_set(std::memory_order_acquire)) {
        body(0, n);
        return;
    }
    body_ = &body;
    n_ = n;
    chunk_ = chunkSizeFor(n, workerCount());
    fastestRate_.store(INT64_MAX, std::memory_order_relaxed);
    const size_t chunks = (n + chunk_ - 1) / chunk_;
    const size_t T = seats_.size();
    for (size_t t = 0; t < T; ++t) {
        seats_[t].next.store(chunks * t / T * chunk_, std::memory_order_relaxed);
        seats_[t].end.store(std::min(n, chunks * (t + 1) / T * chunk_), std::memory_order_relaxed);
    }
    const int core = currentCore();
    enterCore(core);
    // Open the job: the sequence goes odd, and the count of threads inside is kept (a thread
    // that came for the last job after it closed is still on its way out).
    const uint32_t sequence = static_cast<uint32_t>(state_.fetch_add(kSequence, std::memory_order_acq_rel) >> 32) + 1;
    posted_.store(sequence, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) posted_.notify_all();

    // A caller that sits out leaves the chunks to the workers while some take part: it waits
    // briefly for one to join (a thread inside takes every chunk left before it leaves).
    const bool callerOut = Clock::now().time_since_epoch().count() < seats_[0].outUntil.load(std::memory_order_relaxed) &&
                           workersSittingOut() < workerCount();
    if (!callerOut || !spinUntil([&] { return (state_.load(std::memory_order_acquire) & kInside) != 0 || !workLeft(); },
                                 kCallerSpinFor, false))
        chunkLoop(0);

    // Wait for the threads still inside. With none inside every chunk taken has been run, and
    // one still untaken (the caller left them to a thread that was only on its way out of the
    // last job) is the caller's; then the job is closed.
    uint64_t s = state_.load(std::memory_order_acquire);
    for (;;) {
        if ((s & kInside) == 0) {
            if (workLeft()) {
                chunkLoop(0);
                s = state_.load(std::memory_order_acquire);
                continue;
            }
            if (state_.compare_exchange_weak(s, s + kSequence, std::memory_order_acq_rel)) break;
            continue;
        }
        if (!spinUntil([&] { return (state_.load(std::memory_order_acquire) & kInside) == 0; }, kCallerSpinFor,
                       false)) {
            callerWaits_.store(true, std::memory_order_seq_cst);
            s = state_.load(std::memory_order_seq_cst);
            if ((s & kInside) != 0) state_.wait(s, std::memory_order_acquire);
            callerWaits_.store(false, std::memory_order_relaxed);
        }
        s = state_.load(std::memory_order_acquire);
    }
    leaveCore(core);
    body_ = nullptr;
    inUse_.clear(std::memory_order_release);
}

uint32_t WorkerPool::awaitJob(uint32_t seen) {
    // While threads of this pool are being held off their cores, the cores are short, and a
    // spinning thread would only take one from a thread with work: it sleeps at once.
    const bool short_ = Clock::now().time_since_epoch().count() - lastHeldOff_.load(std::memory_order_relaxed) <
                        std::chrono::duration_cast<Clock::duration>(kCoresShortFor).count();
    if (spinUntil([&] { return posted_.load(std::memory_order_acquire) != seen; },
                  short_ ? std::chrono::microseconds(0) : kSpinFor, true))
        return posted_.load(std::memory_order_acquire);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    posted_.wait(seen, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return posted_.load(std::memory_order_acquire);
}

void WorkerPool::workerLoop(int index) {
    Seat& seat = seats_[static_cast<size_t>(index)];
    uint32_t seen = 0;  // the latest job this thread is done with
    for (;;) {
        const uint32_t job = awaitJob(seen);
        if (stop_.load(std::memory_order_acquire)) return;
        // A thread that sits out looks at the job it woke for again when it comes back: a long
        // one may still be running, with chunks left.
        const int64_t until = seat.outUntil.load(std::memory_order_relaxed);
        if (Clock::now().time_since_epoch().count() < until) {
            std::unique_lock<std::mutex> lock(restMutex_);
            rest_.wait_until(lock, Clock::time_point(Clock::duration(until)),
                             [&] { return stop_.load(std::memory_order_relaxed); });
            continue;
        }
        // Joining a job whose chunks are all taken would only make its caller wait for this
        // thread to leave again; the cursors tell (they may be the last job's: then this
        // job's caller takes the chunks this thread leaves).
        if (!workLeft()) {
            seen = job;
            continue;
        }
        // A thread woken onto a core where another of the pool already works (the system puts
        // it beside the one that woke it when no other core is free at that moment) would only
        // take turns with that one, and hold up the job at each turn: it leaves the job alone,
        // and woken so for a second job in a row, it sits out as if held off.
        const int core = currentCore();
        seen = job;
        if (enterCore(core) != 0) {
            leaveCore(core);
            if (++seat.crowded >= 2) heldOff(seat, Clock::now(), kSharedCoreStall);
            continue;
        }
        seat.crowded = 0;
        const uint64_t s = state_.fetch_add(1, std::memory_order_acq_rel);
        if (((s >> 32) & 1) != 0) {
            seen = static_cast<uint32_t>(s >> 32);  // the job this thread is inside
            chunkLoop(index);
        }
        leaveCore(core);
        const uint64_t left = state_.fetch_sub(1, std::memory_order_seq_cst) - 1;
        if ((left & kInside) == 0 && callerWaits_.load(std::memory_order_seq_cst)) state_.notify_all();
    }
}

void parallelFor(size_t n, RangeFn body) { WorkerPool::instance().parallelFor(n, body); }

}  // namespace kestrin
