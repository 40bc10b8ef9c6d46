#pragma once
// The solver's plain data: the settings a caller fills before each step, the state a step
// advances in place, one tear, the field's inputs, and the two records of the GPU path.
//
// Units are scene units and seconds, z up, angles in radians, all floats single precision.
// Indexing is cable-major in every array: point j of cable i is i * points + j, segment j of
// cable i (joining points j and j + 1) is i * (points - 1) + j. Every cable of one set has
// the same number of points.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/geometry.h"

// Marks functions shared by the CPU step and the GPU kernels: empty in plain C++ builds.
#ifndef KESTRIN_HD
#ifdef __CUDACC__
#define KESTRIN_HD __host__ __device__
#else
#define KESTRIN_HD
#endif
#endif

namespace kestrin {

// Inputs of a simulation. The step reads radius, substeps to groundHeight, the field fields,
// containRadius, fieldCentre, containPull, fps, tearStretch and tearRandom; the layout fields
// (cables to sizeZ, holdEnds, wringAxis, wringSpeed, pullSpeed) are for the layouts only.
struct SimSettings {
    int32_t cables = 400;           // cables to lay out
    int32_t points = 64;            // points per cable to lay out
    float length = 300.0f;          // nominal cable length
    float lengthRandom = 0.3f;      // relative spread of the length, 0..1
    float radius = 0.6f;            // contacts keep centre lines 2 * radius apart
    int32_t startMode = 0;          // start layout, 0..3
    V3 boxCentre{0.0f, 0.0f, 150.0f};
    float sizeX = 400.0f;
    float sizeY = 400.0f;
    float sizeZ = 300.0f;
    int32_t seed = 1;               // seed of every random draw (layout and turbulence)
    int32_t substeps = 4;           // minimum substeps per frame; below 1 counts as 1
    int32_t iterations = 8;         // constraint iterations per substep; below 1 counts as 1
    float stiffness = 1.0f;         // stretch-constraint strength
    float bend = 0.3f;              // bend-constraint strength; 0 or less: no bending
    float damping = 0.02f;          // fraction of the velocity relative to the field removed per substep
    float gravity = 0.0f;           // downward acceleration, units/s^2
    bool ground = false;            // ground plane on
    float groundHeight = 0.0f;      // z of the ground plane
    float velX = 0.0f;              // uniform flow, units/s
    float velY = 0.0f;
    float velZ = 0.0f;
    float drag = 2.0f;              // 1/s: rate the velocity follows the field; 0: field ignored
    float turbulence = 60.0f;       // turbulence speed amplitude, units/s
    float turbScale = 120.0f;       // turbulence feature size, units
    float turbSpeed = 0.3f;         // turbulence change rate, cycles/s
    float swirl = 0.0f;             // rad/s about the vertical axis through fieldCentre
    float containRadius = 0.0f;     // containing sphere; 0 or less: none
    V3 fieldCentre{0.0f, 0.0f, 150.0f};
    float containPull = 4.0f;       // 1/s pull back into the sphere
    float fps = 24.0f;              // one step is 1 / fps seconds; below 1 counts as 1
    float tearStretch = 0.0f;       // stretch at which held spans tear; 0 or less: no tearing
    float tearRandom = 0.0f;        // random spread of the tear threshold, 0..1
    int32_t holdEnds = 0;           // 0 free, 1 both ends held, 2 start end held
    int32_t wringAxis = 0;          // 0 x, 1 y, 2 z
    float wringSpeed = 0.0f;        // rad/s of the far ends about the wring axis
    float pullSpeed = 0.0f;         // units/s of the far ends along the wring axis
};

// One tear.
struct TearEvent {
    int32_t frame = 0;      // the set's frame count after the step that tore
    int32_t cable = 0;
    int32_t segment = 0;    // segment index within its cable
    V3 position;            // midpoint of the torn segment at the tear
    float stretch = 0.0f;   // mean relative stretch of the torn span (0.5: 50 % over rest)
};

// The state of one simulation; a value (copying copies every array).
// Optional arrays are in use only at their full length: pins when pinned, pinStart and pinEnd
// all have one entry per point; extAccel with one entry per point; segAlive with one entry per
// segment (otherwise every segment is intact). Any other length is ignored, not an error.
struct CableSet {
    std::vector<V3> positions;          // one per point
    std::vector<V3> velocities;         // one per point, units/s
    std::vector<float> restLengths;     // one per cable: rest length of each of its segments
    int32_t cableCount = 0;
    int32_t pointsPerCable = 0;
    float time = 0.0f;                  // simulated seconds since the layout
    int32_t frame = 0;                  // completed steps
    std::vector<uint8_t> pinned;        // one per point; 1: driven by its pin
    std::vector<V3> pinStart;           // pin positions at the start of the current step
    std::vector<V3> pinEnd;             // pin positions at the end of the current step
    std::vector<uint8_t> segAlive;      // one per segment; 0: torn
    std::vector<TearEvent> tears;       // every tear so far, in order
    std::vector<uint8_t> tearCounters;  // one per segment: consecutive over-stretched steps
    std::vector<V3> extAccel;           // one per point, extra acceleration units/s^2
    std::vector<V3> anchors;            // one per point, where the ends were first held
};

// The part of SimSettings the velocity field needs, copied out once per step.
struct FieldParams {
    float velX = 0.0f;
    float velY = 0.0f;
    float velZ = 0.0f;
    float turbulence = 60.0f;
    float turbScale = 120.0f;
    float turbSpeed = 0.3f;
    float swirl = 0.0f;
    V3 fieldCentre{0.0f, 0.0f, 150.0f};
    int32_t seed = 1;
};

// The record every GPU kernel receives by value: thirty-one 4-byte fields.
struct KP {
    int32_t pinsOn = 0;             // pins in use, 0/1
    int32_t substepCount = 0;       // substeps of the current step
    int32_t substep = 0;            // current substep; the only field that changes within a step
    int32_t extAccelOn = 0;         // extAccel in use, 0/1
    FieldParams field;              // eleven values
    float dt = 0.0f;                // substep length
    float drag = 0.0f;
    float gravity = 0.0f;
    float containRadius = 0.0f;
    float containPull = 0.0f;
    float damping = 0.0f;
    float stiffness = 0.0f;
    float bend = 0.0f;
    float contactDist = 0.0f;       // 2 * radius
    float radius = 0.0f;
    float groundHeight = 0.0f;
    int32_t groundOn = 0;           // 0/1
    int32_t pointsPerCable = 0;
    float containX = 0.0f;          // fieldCentre again, the containment centre
    float containY = 0.0f;
    float containZ = 0.0f;
};

// Device-side point vector, laid out exactly as V3.
struct SV {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

static_assert(sizeof(FieldParams) == 11 * 4, "FieldParams is eleven 4-byte values");
static_assert(sizeof(KP) == 31 * 4, "KP is thirty-one 4-byte fields");
static_assert(sizeof(SV) == sizeof(V3) && alignof(SV) == alignof(V3), "SV matches V3");
static_assert(std::is_trivially_copyable_v<KP> && std::is_trivially_copyable_v<SV>);

// FieldParams of a settings record.
inline FieldParams fieldParamsOf(const SimSettings& s) {
    FieldParams f;
    f.velX = s.velX;
    f.velY = s.velY;
    f.velZ = s.velZ;
    f.turbulence = s.turbulence;
    f.turbScale = s.turbScale;
    f.turbSpeed = s.turbSpeed;
    f.swirl = s.swirl;
    f.fieldCentre = s.fieldCentre;
    f.seed = s.seed;
    return f;
}

// Which optional arrays of a set are in use (checked at the start of every step).
inline bool pinsInUse(const CableSet& c) {
    const size_t n = c.positions.size();
    return c.pinned.size() == n && c.pinStart.size() == n && c.pinEnd.size() == n;
}
inline bool extAccelInUse(const CableSet& c) { return c.extAccel.size() == c.positions.size(); }
inline size_t segmentCount(const CableSet& c) {
    if (c.cableCount <= 0 || c.pointsPerCable < 2) return 0;
    return static_cast<size_t>(c.cableCount) * static_cast<size_t>(c.pointsPerCable - 1);
}
inline bool segAliveInUse(const CableSet& c) {
    return segmentCount(c) > 0 && c.segAlive.size() == segmentCount(c);
}

}  // namespace kestrin
