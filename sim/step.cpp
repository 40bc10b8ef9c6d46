// The CPU step, a position-based solver (Mueller, Heidelberger, Hennix and Ratcliff,
// "Position Based Dynamics", 2006): each substep predicts every point from its velocity,
// corrects the predictions by a fixed number of constraint iterations and rebuilds the
// velocities from the motion. The corrections are the averaged Jacobi form of Macklin et al.
// (2014, see sim/correct.cpp); contacts come from neighbour lists built once per substep from
// a spatial hash of segment midpoints (Teschner et al., 2003, see sim/grid.cpp).
//
// Every phase is one parallelFor over points (or segments), and each completes for all items
// before the next starts, so the only synchronisation is the pool's barrier. Corrections are
// Jacobi: all computed from the same predicted positions, then applied, so the result does
// not depend on how the range is cut up; a step ends bit-identical whatever the number of
// workers, and bit-identical to the phases run one by one as the per-point functions of
// sim/phases.h describe them. The passes are merged where a point's work needs nothing but
// its own earlier results: correct with apply (sim/correct.h), finish with the next predict.
//
// The work is split by job: the segment grid (sim/grid.h), the neighbour search
// (sim/neighbours.h, with the sweep of large tangles in sim/sweep.h), the constraint pass
// (sim/correct.h) and the space order of large sets (sim/order.h), which are stepped with
// their cables sorted in space so that the candidates a thread reads are mostly its own. This
// file drives them. The buffers they work in belong to the caller's StepScratch.

#include "sim/step.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <utility>
#include <vector>

#include "sim/correct.h"
#include "sim/field.h"
#include "sim/neighbours.h"
#include "sim/order.h"
#include "sim/phases.h"
#include "sim/tear.h"

namespace kestrin {

struct StepScratch::Buffers {
    std::vector<V3> predicted;
    std::vector<V3> corrected;       // the other buffer of the correct-and-apply iterations
    std::vector<V3> nextVelocities;  // predicted velocities of the next substep
    EntryTables entries;
    std::vector<uint8_t> pointAlive;  // see ContactTables
    NeighbourLists lists;
    NeighbourScratch listScratch;
    CableOrder order;
    std::vector<std::vector<uint32_t>> correctWork;  // per chunk of the correct pass
};

StepScratch::StepScratch() = default;
StepScratch::~StepScratch() = default;
StepScratch::StepScratch(const StepScratch&) {}
StepScratch& StepScratch::operator=(const StepScratch&) { return *this; }
StepScratch::StepScratch(StepScratch&&) noexcept = default;
StepScratch& StepScratch::operator=(StepScratch&&) noexcept = default;

void StepScratch::release() { buffers_.reset(); }

StepScratch::Buffers& StepScratch::buffers() {
    if (buffers_ == nullptr) buffers_ = std::make_unique<Buffers>();
    return *buffers_;
}

int32_t substepCount(const SimSettings& s, const CableSet& set) {
    float S = len3(V3{s.velX, s.velY, s.velZ}) + 0.6f * std::fabs(s.turbulence);
    for (const V3& v : set.velocities) S = std::max(S, len3(v));  // a NaN speed is passed over
    if (s.swirl != 0.0f) S += len3(V3{s.sizeX, s.sizeY, s.sizeZ}) * std::fabs(s.swirl) * 0.5f;
    const float c = std::ceil(S / std::max(s.fps, 1.0f) / std::max(0.8f * s.radius, 1e-6f));
    const int32_t demand = std::isfinite(c) ? static_cast<int32_t>(std::clamp(c, 0.0f, 64.0f)) : 0;
    return std::max(std::max(s.substeps, 1), demand);
}

KP kernelParams(const SimSettings& settings, const CableSet& set, int32_t substeps) {
    KP kp;
    kp.pinsOn = pinsInUse(set) ? 1 : 0;
    kp.substepCount = substeps;
    kp.extAccelOn = extAccelInUse(set) ? 1 : 0;
    kp.field = fieldParamsOf(settings);
    kp.dt = 1.0f / std::max(settings.fps, 1.0f) / static_cast<float>(std::max(substeps, 1));
    kp.drag = settings.drag;
    kp.gravity = settings.gravity;
    kp.containRadius = settings.containRadius;
    kp.containPull = settings.containPull;
    kp.damping = settings.damping;
    kp.stiffness = settings.stiffness;
    kp.bend = settings.bend;
    kp.contactDist = 2.0f * settings.radius;
    kp.radius = settings.radius;
    kp.groundHeight = settings.groundHeight;
    kp.groundOn = settings.ground ? 1 : 0;
    kp.pointsPerCable = set.pointsPerCable;
    kp.containX = settings.fieldCentre.x;
    kp.containY = settings.fieldCentre.y;
    kp.containZ = settings.fieldCentre.z;
    return kp;
}

bool stepFrame(const SimSettings& settings, CableSet& set) {
    StepScratch scratch;
    return stepFrame(settings, set, scratch, WorkerPool::instance());
}

bool stepFrame(const SimSettings& settings, CableSet& set, StepScratch& scratch) {
    return stepFrame(settings, set, scratch, WorkerPool::instance());
}

bool stepFrame(const SimSettings& settings, CableSet& set, StepScratch& scratch, WorkerPool& pool) {
    return stepFrame(settings, set, scratch, pool, kSpaceOrderFrom);
}

bool stepFrame(const SimSettings& settings, CableSet& set, StepScratch& scratch, WorkerPool& pool,
               size_t spaceOrderFrom) {
    const int32_t C = set.cableCount;
    const int32_t P = set.pointsPerCable;
    if (C <= 0 || P < 2) return true;
    const size_t N = static_cast<size_t>(C) * static_cast<size_t>(P);
    // A set that breaks its own size rules cannot be stepped without reading past its arrays.
    if (set.positions.size() != N || set.velocities.size() != N ||
        set.restLengths.size() < static_cast<size_t>(C))
        return false;

    const int32_t n = substepCount(settings, set);
    const float dt = 1.0f / std::max(settings.fps, 1.0f) / static_cast<float>(n);
    const int32_t iterations = std::max(settings.iterations, 1);
    const float contactDistance = 2.0f * settings.radius;
    float maxRest = 0.0f;
    for (int32_t c = 0; c < C; ++c) maxRest = std::max(maxRest, set.restLengths[static_cast<size_t>(c)]);

    const bool pins = pinsInUse(set);
    const bool ext = extAccelInUse(set);
    const size_t segs = segmentCount(set);
    if (settings.tearStretch > 0.0f && set.segAlive.size() != segs) set.segAlive.assign(segs, 1);
    const uint8_t* alive = set.segAlive.size() == segs ? set.segAlive.data() : nullptr;

    KP kp = kernelParams(settings, set, n);
    const FieldPhases phases = fieldPhases(static_cast<uint32_t>(settings.seed));

    StepScratch::Buffers& sc = scratch.buffers();
    sc.predicted.resize(N);
    sc.corrected.resize(N);
    V3* pos = set.positions.data();
    V3* vel = set.velocities.data();
    const float* rest = set.restLengths.data();
    const uint8_t* pinned = pins ? set.pinned.data() : nullptr;
    const V3* pinStart = pins ? set.pinStart.data() : nullptr;
    const V3* pinEnd = pins ? set.pinEnd.data() : nullptr;
    const V3* extAccel = ext ? set.extAccel.data() : nullptr;
    const bool inSpaceOrder = N >= spaceOrderFrom;
    const uint32_t* cableAt = nullptr;
    if (inSpaceOrder) {
        CableOrder& o = sc.order;
        orderCables(set, pool, o);
        gatherCables(set, pins, ext, alive != nullptr, pool, o);
        assert(o.cableAt.size() == static_cast<size_t>(C) && o.positions.size() == N);
        cableAt = o.cableAt.data();
        pos = o.positions.data();
        vel = o.velocities.data();
        rest = o.restLengths.data();
        if (pins) {
            pinned = o.pinned.data();
            pinStart = o.pinStart.data();
            pinEnd = o.pinEnd.data();
        }
        if (ext) extAccel = o.extAccel.data();
        if (alive != nullptr) alive = o.segAlive.data();
    }

    const bool flowIn = dragShare(kp) != 0.0f;
    const bool flowOut = kp.drag > 0.0f;
    // Phase a of substep s over [b, e) of the points, reading velocities from vin (which it
    // overwrites with the predicted velocities); flows, when given, are the field at the
    // points' positions and t0, already sampled.
    auto predictRange = [&](const KP& k, size_t b, size_t e, float t0, V3* vin, V3* out, const V3* flows) {
        V3 flow[kFlowBlock];
        for (size_t i0 = b; i0 < e; i0 += kFlowBlock) {
            const int count = static_cast<int>(std::min<size_t>(kFlowBlock, e - i0));
            const V3* f = flows != nullptr ? flows + (i0 - b) : flow;
            if (flowIn && flows == nullptr) sampleFlowBlock(k.field, phases, pos + i0, count, t0, flow);
            for (int j = 0; j < count; ++j)
                predictPoint(k, static_cast<int32_t>(i0) + j, flowIn ? f[j] : V3{}, pos, vin, out, pinned, pinStart,
                             pinEnd, extAccel);
        }
    };
    if (alive != nullptr) {
        sc.pointAlive.resize(N);
        pool.parallelFor(static_cast<size_t>(C), [&](size_t b, size_t e) {
            for (size_t c = b; c < e; ++c) {
                uint8_t* to = sc.pointAlive.data() + c * static_cast<size_t>(P);
                std::copy_n(alive + c * static_cast<size_t>(P - 1), P - 1, to);
                to[P - 1] = 0;
            }
        });
    }
    sc.nextVelocities.resize(N);
    kp.substep = 0;
    bool finished = true;
    pool.parallelFor(N, [&](size_t b, size_t e) {
        predictRange(kp, b, e, set.time, vel, sc.predicted.data(), nullptr);
    });
    for (int32_t s = 0; s < n; ++s) {
        kp.substep = s;
        const float t0 = set.time + static_cast<float>(s) * dt;
        V3* pred = sc.predicted.data();
        V3* next = sc.corrected.data();
        buildNeighbourListsInto(pred, C, P, maxRest, contactDistance, alive, pool, sc.lists, sc.listScratch,
                                &sc.entries, cableAt);
        assert(sc.lists.offsets.size() == segs + 1 && sc.entries.first.size() == sc.lists.offsets[segs] &&
               sc.entries.owner.size() == sc.entries.first.size());
        const ContactTables tables{sc.lists.offsets.data(), sc.entries.first.data(), sc.entries.owner.data(), alive,
                                   alive != nullptr ? sc.pointAlive.data() : nullptr};
        // Correct and apply fused into one pass per iteration: every correction reads the
        // positions of the previous iteration and the result goes to the other buffer, which
        // is the same arithmetic as the two separate phases with one barrier fewer.
        // Streaming stores pay only where the points are shared out among threads: on one
        // thread the positions of a small set stay in its cache from one iteration to the next.
        const size_t pointChunk = pool.chunkFor(N);
        const bool shared = pointChunk < N;
        const size_t pointChunks = (N + pointChunk - 1) / pointChunk;
        if (sc.correctWork.size() < pointChunks) sc.correctWork.resize(pointChunks);
        for (int32_t it = 0; it < iterations; ++it) {
            pool.parallelFor(N, [&](size_t b, size_t e) {
                std::vector<uint32_t> work = std::move(sc.correctWork[b / pointChunk]);
                correctAndApply(static_cast<int32_t>(b), static_cast<int32_t>(e), kp, pred, rest, tables, pinned,
                                shared, work, next);
                sc.correctWork[b / pointChunk] = std::move(work);
            });
            std::swap(pred, next);
        }
        // Phase d, fused with phase a of the next substep: a point's prediction needs only its
        // own finished position and velocity, so one pass does both and saves a barrier. The
        // predicted velocities go to a scratch array, not the set: should this substep blow
        // up, the set holds exactly what its phase d wrote. When the next substep's start
        // time is this one's end time to the bit, the flow sampled for phase d at the finished
        // position is the very flow phase a needs, and it is sampled once.
        const float t1 = t0 + dt;
        const bool fuse = s + 1 < n;
        const float t0next = set.time + static_cast<float>(s + 1) * dt;
        const bool shareFlow = fuse && flowIn && flowOut && t1 == t0next;
        KP kpNext = kp;
        kpNext.substep = s + 1;
        V3* predNext = sc.predicted.data();
        V3* velNext = sc.nextVelocities.data();
        std::atomic<bool> blewUp{false};
        pool.parallelFor(N, [&](size_t b, size_t e) {
            bool ok = true;
            V3 flow[kFlowBlock];
            for (size_t i0 = b; i0 < e; i0 += kFlowBlock) {
                const int count = static_cast<int>(std::min<size_t>(kFlowBlock, e - i0));
                if (flowOut) sampleFlowBlock(kp.field, phases, pred + i0, count, t1, flow);
                for (int j = 0; j < count; ++j)
                    ok &= finishPoint(kp, static_cast<int32_t>(i0) + j, flowOut ? flow[j] : V3{}, pos, vel, pred);
                if (fuse) {
                    std::copy(vel + i0, vel + i0 + count, velNext + i0);
                    predictRange(kpNext, i0, i0 + count, t0next, velNext, predNext, shareFlow ? flow : nullptr);
                }
            }
            if (!ok) blewUp.store(true, std::memory_order_relaxed);
        });
        if (blewUp.load(std::memory_order_relaxed)) {
            finished = false;
            break;
        }
    }
    if (inSpaceOrder) scatterCables(sc.order, pool, set);
    if (!finished) return false;
    set.time += static_cast<float>(n) * dt;
    set.frame += 1;
    if (settings.tearStretch > 0.0f) tearPass(settings, set);
    return true;
}

}  // namespace kestrin
