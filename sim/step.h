#pragma once
// The CPU solver step: advances a CableSet by one frame, 1 / max(fps, 1) seconds, in
// substeps of predict, neighbour lists, Jacobi constraint iterations and finish. The same
// phases (sim/phases.h) run on the GPU; the neighbour lists (sim/neighbours.h) serve both.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/pool.h"
#include "sim/records.h"

namespace kestrin {

// Substeps of the next step: enough that the fastest point (the flow plus 0.6 of the
// turbulence, or the fastest current velocity, plus the swirl over the box) moves under
// 0.8 radius per substep, at most 64 from that demand, never fewer than max(substeps, 1).
int32_t substepCount(const SimSettings& settings, const CableSet& set);

// The parameters of every phase of a step of `substeps` substeps (substep itself left at 0).
KP kernelParams(const SimSettings& settings, const CableSet& set, int32_t substeps);

// The working memory of stepFrame: predicted positions, neighbour lists and the rest, kept
// between steps so that a running solve allocates them once. It carries nothing from one step
// to the next that the result depends on: a step gives the same result, bit for bit, with a
// fresh scratch or one that stepped another set before. One scratch serves one step at a time; steps on different scratches and
// different pools may run at the same time on different threads. A copy starts empty, and
// assigning one leaves the target's buffers as they are. The buffers are allocated by the
// first step and freed by release() or the destructor.
class StepScratch {
public:
    StepScratch();
    ~StepScratch();
    StepScratch(const StepScratch&);
    StepScratch& operator=(const StepScratch&);
    StepScratch(StepScratch&&) noexcept;
    StepScratch& operator=(StepScratch&&) noexcept;

    // Frees every buffer; the next step allocates them again.
    void release();
    // Whether the buffers are allocated.
    bool holdsBuffers() const { return buffers_ != nullptr; }

    struct Buffers;  // see sim/step.cpp
    Buffers& buffers();

private:
    std::unique_ptr<Buffers> buffers_;
};

// Advances the set by one frame. True when the frame was simulated, or there was nothing to
// simulate (no cables, or fewer than 2 points per cable: nothing changes). False when a
// point's position became non-finite: the step stops after that substep, time and frame are
// not advanced and the positions hold the broken state. Positions and velocities must hold
// cableCount x pointsPerCable entries and restLengths cableCount entries; a set that does not
// is left untouched and gives false rather than being read past its arrays.
// Works in the given scratch, or in one of its own that lives for this call only; uses the
// process-wide worker pool, or the given one. The result is the same bit for bit either way.
bool stepFrame(const SimSettings& settings, CableSet& set);
bool stepFrame(const SimSettings& settings, CableSet& set, StepScratch& scratch);
bool stepFrame(const SimSettings& settings, CableSet& set, StepScratch& scratch, WorkerPool& pool);

// Sets of this many points or more are stepped with their cables in space order (see
// sim/order.h), which leaves the result as it is, bit for bit, and saves memory traffic.
inline constexpr size_t kSpaceOrderFrom = size_t{1} << 20;
// stepFrame taking the cables in space order from spaceOrderFrom points on; for tests, which
// step a set both ways.
bool stepFrame(const SimSettings& settings, CableSet& set, StepScratch& scratch, WorkerPool& pool,
               size_t spaceOrderFrom);

}  // namespace kestrin
