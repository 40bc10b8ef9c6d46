#pragma once
// The bodies of the four GPU kernels for one thread: thread i of a launch over n points works
// on point i and nothing else, exactly as the CPU step's phases do (sim/phases.h); a thread
// with i >= n returns at once. The CUDA kernels (sim/gpu/kernels.cu) and the emulated runtime
// (sim/gpu/runtime_emulated.cpp) both call these, so the host proves what the device runs.
//
// Device arrays are SV, laid out as V3, and read as V3 here.

#include <cstdint>

#include "sim/field.h"
#include "sim/phases.h"
#include "sim/records.h"

namespace kestrin {

// Threads per block of every launch.
inline constexpr uint32_t kGpuBlock = 256;

KESTRIN_HD inline V3* asV3(SV* p) { return reinterpret_cast<V3*>(p); }
KESTRIN_HD inline const V3* asV3(const SV* p) { return reinterpret_cast<const V3*>(p); }

// Phase a at t0, the field's phases taken from the seed in KP.
KESTRIN_HD inline void predictThread(const KP& kp, int32_t n, int32_t i, float t0, const SV* positions,
                                     SV* velocities, SV* predicted, const uint8_t* pinned, const SV* pinStart,
                                     const SV* pinEnd, const SV* extAccel) {
    if (i >= n) return;
    const FieldPhases ph = fieldPhases(static_cast<uint32_t>(kp.field.seed));
    predictPoint(kp, ph, i, t0, asV3(positions), asV3(velocities), asV3(predicted), pinned, asV3(pinStart),
                 asV3(pinEnd), asV3(extAccel));
}

// Phase b: the correction and weight of point i. segAlive null: every segment intact.
KESTRIN_HD inline void correctThread(const KP& kp, int32_t n, int32_t i, const SV* predicted,
                                     const float* restLengths, const uint32_t* offsets, const uint32_t* list,
                                     SV* corrections, float* weights, const uint8_t* segAlive) {
    if (i >= n) return;
    const PointCorrection c = correctPoint(i, kp.pointsPerCable, asV3(predicted), restLengths, kp.stiffness, kp.bend,
                                           kp.contactDist, offsets, list, segAlive);
    asV3(corrections)[i] = c.delta;
    weights[i] = c.weight;
}

// Phase c. pinned null: no point held.
KESTRIN_HD inline void applyThread(const KP& kp, int32_t n, int32_t i, SV* predicted, const SV* corrections,
                                   const float* weights, const uint8_t* pinned) {
    if (i >= n) return;
    applyPoint(kp, i, asV3(predicted), asV3(corrections), weights, pinned);
}

// Phase d at t1; blow-ups are judged on the host after the frame.
KESTRIN_HD inline void finishThread(const KP& kp, int32_t n, int32_t i, float t1, SV* positions, SV* velocities,
                                    const SV* predicted) {
    if (i >= n) return;
    const FieldPhases ph = fieldPhases(static_cast<uint32_t>(kp.field.seed));
    (void)finishPoint(kp, ph, i, t1, asV3(positions), asV3(velocities), asV3(predicted));
}

}  // namespace kestrin
