#pragma once
// The velocity field that carries the cables: a uniform flow, a divergence-free turbulence
// (the curl of a three-octave sine noise potential) and a swirl about the vertical axis
// through fieldCentre. Stateless: the same inputs give the same velocity, bit for bit.
//
// Everything here is inline and host-and-device so that the GPU kernels evaluate exactly the
// formulas of the CPU step. The sines go through fieldSin, a polynomial the compiler can
// vectorise (about ten times cheaper than the library sine, absolute error about 2.5e-7 for
// arguments up to a few thousand radians); each sample costs 108 of them.

#include <cstdint>

#include "core/geometry.h"
#include "sim/records.h"

namespace kestrin {

// Base index of every hashed draw, and the seed multiplier.
constexpr uint32_t kHashBase = 0x51ED27u;
constexpr uint32_t kSeedMul = 0x9E3779B9u;

// A number in [0, 1] from an index and a seed: unit24 of mix32(n) xor seed * phi, all in
// wrapping 32-bit arithmetic followed by one single-precision division.
KESTRIN_HD constexpr float hashUnit(uint32_t n, uint32_t seed) {
    return unit24(mix32(n) ^ (seed * kSeedMul));
}

// sin(x) for finite x; a Cody-Waite reduction to [-pi, pi], a fold to [-pi/2, pi/2] and an
// odd polynomial of degree 11. Branch-free so that loops of it vectorise.
KESTRIN_HD inline float fieldSin(float x) {
    constexpr float inv2Pi = 0.15915494309189535f;
    constexpr float twoPiHi = 6.28125f;                 // exact in a few bits
    constexpr float twoPiLo = 1.9353071795864769e-3f;   // 2 pi - twoPiHi
    constexpr float pi = 3.14159265358979324f;
    constexpr float halfPi = 1.57079632679489662f;
    constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
    float k = (x * inv2Pi + kRound) - kRound;
    float r = (x - k * twoPiHi) - k * twoPiLo;          // [-pi, pi]
    // sin(r) = sin(pi - r) folds the outer quarters in.
    float f = r > halfPi ? pi - r : r;
    f = f < -halfPi ? -pi - f : f;
    float f2 = f * f;
    float p = -2.5052108385441720e-8f;
    p = p * f2 + 2.7557319223985891e-6f;
    p = p * f2 - 1.9841269841269841e-4f;
    p = p * f2 + 8.3333333333333333e-3f;
    p = p * f2 - 1.6666666666666667e-1f;
    return f + f * f2 * p;
}

// The seed-only constants of the turbulence: each component's phase a_k = 2 pi
// hashUnit(K + 7k) and each octave's offset b_ko = 2 pi hashUnit(K + 16k + o).
// Compute once per step.
struct FieldPhases {
    float a[3] = {0.0f, 0.0f, 0.0f};
    float b[3][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
};

KESTRIN_HD inline FieldPhases fieldPhases(uint32_t seed) {
    constexpr float twoPi = 6.28318530717958648f;
    FieldPhases ph;
    for (uint32_t k = 0; k < 3; ++k) {
        ph.a[k] = twoPi * hashUnit(kHashBase + 7u * k, seed);
        for (uint32_t o = 0; o < 3; ++o) ph.b[k][o] = twoPi * hashUnit(kHashBase + 16u * k + o, seed);
    }
    return ph;
}

namespace field_detail {
constexpr float kOctaveFreq[3] = {1.0f, 2.1f, 4.41f};
constexpr float kOctaveAmp[3] = {1.0f, 0.5f, 0.25f};

// The argument offsets of component k, octave o at scaled time tau: the three sine
// arguments are q.x * fx + ox, q.y * fy + oy, q.z * fz + oz.
struct OctaveArgs {
    float fx, fy, fz, ox, oy, oz;
};
KESTRIN_HD inline OctaveArgs octaveArgs(const FieldPhases& ph, int k, int o, float tau) {
    const float l = kOctaveFreq[o];
    const float a = ph.a[k];
    const float b = ph.b[k][o];
    return {l * 1.13f, l * 0.97f, l * 1.07f, a + 0.7f * tau + b, -1.3f * a + 0.5f * tau,
            0.7f * a - 0.6f * tau + 0.5f * b};
}
}  // namespace field_detail

// Component k (0, 1 or 2) of the noise potential at scaled position q and scaled time tau,
// with the phases of a seed.
KESTRIN_HD inline float turbulencePotential(int k, V3 q, float tau, const FieldPhases& ph) {
    float sum = 0.0f;
    for (int o = 0; o < 3; ++o) {
        const field_detail::OctaveArgs g = field_detail::octaveArgs(ph, k, o, tau);
        sum += field_detail::kOctaveAmp[o] * fieldSin(q.x * g.fx + g.ox) * fieldSin(q.y * g.fy + g.oy) *
               fieldSin(q.z * g.fz + g.oz);
    }
    return sum;
}

KESTRIN_HD inline float turbulencePotential(int k, V3 q, float tau, uint32_t seed) {
    return turbulencePotential(k, q, tau, fieldPhases(seed));
}

// Flow velocity (units/s) at position p and time t (seconds), with the seed's phases
// precomputed. Turbulence 0 and swirl 0 give the constant flow and cost nothing.
KESTRIN_HD inline V3 sampleFlow(const FieldParams& P, const FieldPhases& ph, V3 p, float t) {
    V3 v{P.velX, P.velY, P.velZ};
    if (P.turbulence != 0.0f) {
        constexpr float h = 0.05f;
        const float S = P.turbScale > 0.001f ? P.turbScale : 0.001f;
        const V3 q = p / S;
        const float tau = t * P.turbSpeed * 6.28318530717958648f;
        // Component k is needed at four shifted points: two along each axis other than k.
        // Laid out [k][o][e] so the argument and sine loops run over plain arrays.
        float px[3][4], py[3][4], pz[3][4];
        for (int k = 0; k < 3; ++k)
            for (int e = 0; e < 4; ++e) {
                px[k][e] = q.x;
                py[k][e] = q.y;
                pz[k][e] = q.z;
            }
        // k = 0: +-Z, +-Y; k = 1: +-Z, +-X; k = 2: +-Y, +-X.
        pz[0][0] += h; pz[0][1] -= h; py[0][2] += h; py[0][3] -= h;
        pz[1][0] += h; pz[1][1] -= h; px[1][2] += h; px[1][3] -= h;
        py[2][0] += h; py[2][1] -= h; px[2][2] += h; px[2][3] -= h;
        float sx[36], sy[36], sz[36];
        for (int k = 0; k < 3; ++k)
            for (int o = 0; o < 3; ++o) {
                const field_detail::OctaveArgs g = field_detail::octaveArgs(ph, k, o, tau);
                for (int e = 0; e < 4; ++e) {
                    const int j = (k * 3 + o) * 4 + e;
                    sx[j] = px[k][e] * g.fx + g.ox;
                    sy[j] = py[k][e] * g.fy + g.oy;
                    sz[j] = pz[k][e] * g.fz + g.oz;
                }
            }
        for (int j = 0; j < 36; ++j) {
            sx[j] = fieldSin(sx[j]);
            sy[j] = fieldSin(sy[j]);
            sz[j] = fieldSin(sz[j]);
        }
        float psi[3][4];
        for (int k = 0; k < 3; ++k)
            for (int e = 0; e < 4; ++e) {
                float sum = 0.0f;
                for (int o = 0; o < 3; ++o) {
                    const int j = (k * 3 + o) * 4 + e;
                    sum += field_detail::kOctaveAmp[o] * sx[j] * sy[j] * sz[j];
                }
                psi[k][e] = sum;
            }
        const float cx = (psi[2][0] - psi[2][1]) - (psi[1][0] - psi[1][1]);
        const float cy = (psi[0][0] - psi[0][1]) - (psi[2][2] - psi[2][3]);
        const float cz = (psi[1][2] - psi[1][3]) - (psi[0][2] - psi[0][3]);
        const float gain = 10.0f * 0.35f * P.turbulence;
        v += V3{cx, cy, cz} * gain;
    }
    if (P.swirl != 0.0f) {
        v.x -= P.swirl * (p.y - P.fieldCentre.y);
        v.y += P.swirl * (p.x - P.fieldCentre.x);
    }
    return v;
}

KESTRIN_HD inline V3 sampleFlow(const FieldParams& P, V3 p, float t) {
    return sampleFlow(P, fieldPhases(static_cast<uint32_t>(P.seed)), p, t);
}

}  // namespace kestrin
