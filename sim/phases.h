#pragma once
// The per-point work of one solver substep, shared by the CPU step and the GPU kernels:
//   predict  (a) velocity from the field, gravity, extra acceleration and containment, then a
//                predicted position; pinned points glide from pinStart to pinEnd;
//   correct  (b) Jacobi sums of stretch, bend and contact corrections, all read from the same
//                predicted positions;
//   apply    (c) the averaged correction scaled by 1.5, and the ground clamp;
//   finish   (d) velocities rebuilt from the motion, damped relative to the flow.
// Each function touches only point i's own entries of the arrays it writes, so a phase can run
// over all points at once; the phase boundary is the only synchronisation needed.
//
// Arrays are raw pointers over the cable-major point and segment arrays of a CableSet; an
// optional array is null when not in use. All parameters of a step come in the KP record.

#include <cmath>
#include <cstdint>

#include "core/geometry.h"
#include "sim/field.h"
#include "sim/records.h"

namespace kestrin {

KESTRIN_HD inline float len3(V3 a) { return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z); }

// Closest points p1 + s (q1 - p1) and p2 + t (q2 - p2) of two segments, s and t in [0, 1].
struct SegmentClosest {
    float distance = 0.0f;
    float s = 0.0f;
    float t = 0.0f;
};

KESTRIN_HD inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

KESTRIN_HD inline SegmentClosest closestSegmentPoints(V3 p1, V3 q1, V3 p2, V3 q2) {
    constexpr float eps = 1e-12f;
    const V3 d1 = q1 - p1;
    const V3 d2 = q2 - p2;
    const V3 r = p1 - p2;
    const float a = dot(d1, d1);
    const float e = dot(d2, d2);
    const float f = dot(d2, r);
    float s = 0.0f;
    float t = 0.0f;
    if (a <= eps && e <= eps) return {len3(r), 0.0f, 0.0f};
    if (a <= eps) {
        t = clamp01(f / e);
    } else {
        const float c = dot(d1, r);
        if (e <= eps) {
            s = clamp01(-c / a);
        } else {
            const float b = dot(d1, d2);
            const float denom = a * e - b * b;
            s = denom != 0.0f ? clamp01((b * f - c * e) / denom) : 0.0f;
            t = (b * s + f) / e;
            if (t < 0.0f) {
                t = 0.0f;
                s = clamp01(-c / a);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = clamp01((b - c) / a);
            }
        }
    }
    return {len3((p1 + d1 * s) - (p2 + d2 * t)), s, t};
}

KESTRIN_HD inline V3 vmin(V3 a, V3 b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
KESTRIN_HD inline V3 vmax(V3 a, V3 b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

// Largest coordinate magnitude of two points.
KESTRIN_HD inline float maxAbs(V3 a, V3 b) {
    const V3 m = vmax(vmax(a, -a), vmax(b, -b));
    const float xy = m.x > m.y ? m.x : m.y;
    return xy > m.z ? xy : m.z;
}

// True when the bounding boxes [alo, ahi] and [blo, bhi] of two segments are so far apart
// along some axis that closestSegmentPoints of the segments cannot give a distance below
// contactDistance. The closest points it computes lie on their segments up to rounding, and
// their computed distance falls short of the true one by at most about 2^-21 of the largest
// coordinate involved (size); the gap allows 2^-12 of it. NaN never passes the test.
KESTRIN_HD inline bool boxesApart(V3 alo, V3 ahi, V3 blo, V3 bhi, float contactDistance, float size) {
    constexpr float slack = 1.0f / 4096.0f;
    const float gap = contactDistance * ((1.0f + slack) / (1.0f - slack)) + size * (slack / (1.0f - slack));
    // Without short-circuits: each of the six comparisons alone is poorly predictable.
    return (blo.x - ahi.x >= gap) | (alo.x - bhi.x >= gap) | (blo.y - ahi.y >= gap) | (alo.y - bhi.y >= gap) |
           (blo.z - ahi.z >= gap) | (alo.z - bhi.z >= gap);
}

// The share of the field a point's velocity follows in one substep: min(1, drag * dt). At 0
// the field is not sampled and has no effect at all.
KESTRIN_HD inline float dragShare(const KP& kp) {
    const float df = kp.drag * kp.dt;
    return df < 1.0f ? df : 1.0f;
}

// Phase a for point i at time t0 of substep kp.substep. flow is sampleFlow at positions[i]
// and t0; it is not read when dragShare is 0. pinned, pinStart and pinEnd are null unless pins
// are in use (kp.pinsOn), extAccel unless kp.extAccelOn.
KESTRIN_HD inline void predictPoint(const KP& kp, int32_t i, V3 flow, const V3* positions, V3* velocities,
                                    V3* predicted, const uint8_t* pinned, const V3* pinStart, const V3* pinEnd,
                                    const V3* extAccel) {
    const V3 p = positions[i];
    V3 v = velocities[i];
    const float dt = kp.dt;
    const float f = dragShare(kp);
    if (f != 0.0f) v = v + (flow - v) * f;
    v.z -= kp.gravity * dt;
    if (kp.extAccelOn) v += extAccel[i] * dt;
    if (kp.containRadius > 0.0f) {
        const V3 d = p - V3{kp.containX, kp.containY, kp.containZ};
        const float L = len3(d);
        if (L > kp.containRadius) v -= d * ((L - kp.containRadius) / L * kp.containPull * dt);
    }
    velocities[i] = v;
    predicted[i] = p + v * dt;
    if (kp.pinsOn && pinned[i] == 1) {
        // The last substep writes pinEnd itself: in single precision start + (end - start) * 1
        // can miss it by an ulp, and a held end must finish the frame exactly on its pin.
        if (kp.substep + 1 >= kp.substepCount) {
            predicted[i] = pinEnd[i];
        } else {
            const float u = static_cast<float>(kp.substep + 1) / static_cast<float>(kp.substepCount);
            predicted[i] = pinStart[i] + (pinEnd[i] - pinStart[i]) * u;
        }
    }
}

// Phase a with the field sampled here, as a GPU thread does it.
KESTRIN_HD inline void predictPoint(const KP& kp, const FieldPhases& ph, int32_t i, float t0, const V3* positions,
                                    V3* velocities, V3* predicted, const uint8_t* pinned, const V3* pinStart,
                                    const V3* pinEnd, const V3* extAccel) {
    const V3 flow = dragShare(kp) != 0.0f ? sampleFlow(kp.field, ph, positions[i], t0) : V3{};
    predictPoint(kp, i, flow, positions, velocities, predicted, pinned, pinStart, pinEnd, extAccel);
}

// Phase b: the summed correction of point i and its weight.
struct PointCorrection {
    V3 delta;
    float weight = 0.0f;
};

// How the contact loop reads the candidates of a list: whether entry n's segment is intact,
// and its first point. ListedCandidates reads them from the lists themselves; the CPU step
// builds tables laid out like the list (see its ContactTables), which take a division off the
// contact loop.
// The first point of segment k on cables of segsPerCable segments: segment k of cable c starts
// at point k + c.
KESTRIN_HD inline uint32_t firstPointOf(uint32_t k, uint32_t segsPerCable) { return k + k / segsPerCable; }

struct ListedCandidates {
    const uint32_t* list;
    const uint8_t* segAlive;  // null: every segment intact
    uint32_t segsPerCable;
    KESTRIN_HD bool intact(uint32_t n) const { return segAlive == nullptr || segAlive[list[n]] == 1; }
    KESTRIN_HD uint32_t firstPoint(uint32_t n) const { return firstPointOf(list[n], segsPerCable); }
};

// The terms of correct, each computed once per pair of points or segments. A stretch or bend
// term is the correction it adds to point p, from d3 = p - q; its partner q gets exactly its
// negative (p - q negated is q - p bit for bit, and so is the product). They return whether the
// pair adds anything; the term is written either way, without branches, so that loops of them
// vectorise.
KESTRIN_HD inline bool stretchTerm(V3 d3, float rest, float stiffness, V3& term) {
    const float d = len3(d3);
    term = d3 * ((rest - d) / d * 0.5f * stiffness);
    return d > 1e-9f;
}

// Bend only pushes second neighbours apart, up to twice the rest length.
KESTRIN_HD inline bool bendTerm(V3 d3, float rest, float bend, V3& term) {
    const float d = len3(d3);
    term = d3 * ((2.0f * rest - d) / d * 0.5f * bend * 0.25f);
    return (d > 1e-9f) & (d < 2.0f * rest);
}

// A contact of an own segment with a candidate: the unit direction from the candidate's
// closest point to the own one, half the overlap, and where along the own segment it is.
// The segment's start point adds normal * (half * (1 - s)) with weight 1 - s, its end point
// normal * (half * s) with weight s.
struct ContactHit {
    V3 normal;
    float half = 0.0f;
    float s = 0.0f;
};

// The contact of own segment a0-a1 with segment b0-b1, if they are closer than contactDistance.
KESTRIN_HD inline bool contactOf(V3 a0, V3 a1, V3 b0, V3 b1, float contactDistance, ContactHit& hit) {
    const SegmentClosest cl = closestSegmentPoints(a0, a1, b0, b1);
    const float D = cl.distance;
    if (!(D >= 1e-9f && D < contactDistance)) return false;
    const V3 A = a0 + (a1 - a0) * cl.s;
    const V3 B = b0 + (b1 - b0) * cl.t;
    hit = ContactHit{(A - B) / D, (contactDistance - D) * 0.5f, cl.s};
    return true;
}

// Calls hit(ContactHit) for every candidate of own segment k (points a0, a1) that touches it,
// in list order. Most candidates are too far to touch; a wide enough gap between the two
// segments' bounding boxes proves it (boxesApart) and skips the exact closest-point
// computation, which would have found no contact either.
template <class Candidates, class Hit>
KESTRIN_HD inline void segmentContacts(uint32_t k, V3 a0, V3 a1, float contactDistance, const V3* positions,
                                       const uint32_t* offsets, const Candidates& candidates, Hit hit) {
    const V3 lo = vmin(a0, a1);
    const V3 hi = vmax(a0, a1);
    const float sizeA = maxAbs(a0, a1);
    for (uint32_t n = offsets[k]; n < offsets[k + 1]; ++n) {
        if (!candidates.intact(n)) continue;
        const uint32_t ob = candidates.firstPoint(n);
        const V3 b0 = positions[ob];
        const V3 b1 = positions[ob + 1];
        const float sizeB = maxAbs(b0, b1);
        if (boxesApart(lo, hi, vmin(b0, b1), vmax(b0, b1), contactDistance, sizeA > sizeB ? sizeA : sizeB))
            continue;
        ContactHit h;
        if (contactOf(a0, a1, b0, b1, contactDistance, h)) hit(h);
    }
}

// i = cable * pointsPerCable + c. offsets are the neighbour lists' (segments + 1 offsets),
// read through candidates; segAlive is null when every segment counts as intact. Reads only.
template <class Candidates>
KESTRIN_HD inline PointCorrection correctPointWith(int32_t i, int32_t pointsPerCable, const V3* positions,
                                                   const float* restLengths, float stiffness, float bend,
                                                   float contactDistance, const uint32_t* offsets,
                                                   const uint8_t* segAlive, const Candidates& candidates) {
    const int32_t cable = i / pointsPerCable;
    const int32_t c = i - cable * pointsPerCable;
    const int32_t segs = pointsPerCable - 1;
    const uint32_t segBase = static_cast<uint32_t>(cable) * static_cast<uint32_t>(segs);
    const float rest = restLengths[cable];
    const V3 p = positions[i];
    auto intact = [&](int32_t j) { return segAlive == nullptr || segAlive[segBase + j] == 1; };
    PointCorrection out;
    V3 term;

    // Stretch: through segment c - 1 to point c - 1, through segment c to point c + 1.
    if (c >= 1 && intact(c - 1) && stretchTerm(p - positions[i - 1], rest, stiffness, term)) {
        out.delta += term;
        out.weight += 1.0f;
    }
    if (c + 1 < pointsPerCable && intact(c) && stretchTerm(p - positions[i + 1], rest, stiffness, term)) {
        out.delta += term;
        out.weight += 1.0f;
    }
    // Bend, to points c - 2 and c + 2 over two intact segments.
    if (bend > 0.0f) {
        if (c >= 2 && intact(c - 2) && intact(c - 1) && bendTerm(p - positions[i - 2], rest, bend, term)) {
            out.delta += term;
            out.weight += 0.25f * bend;
        }
        if (c + 2 < pointsPerCable && intact(c) && intact(c + 1) &&
            bendTerm(p - positions[i + 2], rest, bend, term)) {
            out.delta += term;
            out.weight += 0.25f * bend;
        }
    }
    // Contacts of the point's own segments c - 1 (the point is its end) and c (its start).
    for (int32_t j = c - 1; j <= c; ++j) {
        if (j < 0 || j >= segs || !intact(j)) continue;
        const bool start = j == c;
        segmentContacts(segBase + static_cast<uint32_t>(j), positions[i - c + j], positions[i - c + j + 1],
                        contactDistance, positions, offsets, candidates, [&](const ContactHit& h) {
                            const float w = start ? 1.0f - h.s : h.s;
                            out.delta += h.normal * (h.half * w);
                            out.weight += w;
                        });
    }
    return out;
}

KESTRIN_HD inline PointCorrection correctPoint(int32_t i, int32_t pointsPerCable, const V3* positions,
                                               const float* restLengths, float stiffness, float bend,
                                               float contactDistance, const uint32_t* offsets,
                                               const uint32_t* list, const uint8_t* segAlive) {
    const ListedCandidates listed{list, segAlive, static_cast<uint32_t>(pointsPerCable - 1)};
    return correctPointWith(i, pointsPerCable, positions, restLengths, stiffness, bend, contactDistance, offsets,
                            segAlive, listed);
}

// Phase c on one point: the position after the averaged correction scaled by 1.5 and the
// ground clamp; a held (pinned) point keeps its position.
KESTRIN_HD inline V3 applyCorrection(const KP& kp, V3 p, PointCorrection c, bool held) {
    if (held) return p;
    if (c.weight > 0.0f) p += c.delta * (1.5f / (c.weight > 1.0f ? c.weight : 1.0f));
    if (kp.groundOn) {
        const float floorZ = kp.groundHeight + kp.radius;
        if (p.z < floorZ) p.z = floorZ;  // a NaN stays, to be caught after the substep
    }
    return p;
}

// Phase c on the arrays. pinned is null unless pins are in use.
KESTRIN_HD inline void applyPoint(const KP& kp, int32_t i, V3* predicted, const V3* corrections,
                                  const float* weights, const uint8_t* pinned) {
    PointCorrection c;
    c.delta = corrections[i];
    c.weight = weights[i];
    predicted[i] = applyCorrection(kp, predicted[i], c, pinned != nullptr && pinned[i] == 1);
}

// Phase d: flow is sampleFlow at predicted[i] and t1 (the end of the substep); it is not read
// when drag is 0 or less. Returns false when the new position has a non-finite coordinate sum.
KESTRIN_HD inline bool finishPoint(const KP& kp, int32_t i, V3 flow, V3* positions, V3* velocities,
                                   const V3* predicted) {
    const V3 np = predicted[i];
    V3 v = (np - positions[i]) / kp.dt;
    const float keep = 1.0f - kp.damping;
    if (kp.drag <= 0.0f) {
        v = v * keep;
    } else {
        // Damping removes velocity relative to the flow, not absolute velocity.
        v = flow + (v - flow) * keep;
    }
    velocities[i] = v;
    positions[i] = np;
    return std::isfinite(np.x + np.y + np.z);
}

// Phase d with the field sampled here.
KESTRIN_HD inline bool finishPoint(const KP& kp, const FieldPhases& ph, int32_t i, float t1, V3* positions,
                                   V3* velocities, const V3* predicted) {
    const V3 flow = kp.drag > 0.0f ? sampleFlow(kp.field, ph, predicted[i], t1) : V3{};
    return finishPoint(kp, i, flow, positions, velocities, predicted);
}

}  // namespace kestrin
