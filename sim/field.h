#pragma once
// The velocity field that carries the cables: a uniform flow, a divergence-free turbulence
// (the curl of a three-octave sine noise potential) and a swirl about the vertical axis
// through fieldCentre. Stateless: the same inputs give the same velocity, bit for bit.
//
// Everything here is inline and host-and-device so that the GPU kernels evaluate exactly the
// formulas of the CPU step. The sines go through fieldSin, a polynomial the compiler can
// vectorise (about ten times cheaper than the library sine, absolute error about 2.5e-7 for
// arguments up to a few thousand radians); each sample needs 63 distinct sines.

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

// sin(x) for finite x: a Cody-Waite reduction by multiples k of pi to [-pi/2, pi/2], an odd
// polynomial of degree 11 there, and the sign (-1)^k. Plain arithmetic without branches, so
// that loops of it vectorise.
KESTRIN_HD inline float fieldSin(float x) {
    constexpr float invPi = 0.31830988618379067f;
    constexpr float piHi = 3.140625f;                  // exact in a few bits
    constexpr float piLo = 9.6765358979323846e-4f;     // pi - piHi
    constexpr float kRound = 12582912.0f;              // 1.5 * 2^23: adding it rounds to an integer
    const float k = (x * invPi + kRound) - kRound;
    const float f = (x - k * piHi) - k * piLo;         // [-pi/2, pi/2]
    // Parity of k without integers: h = round(k / 2 + 1/4) is k / 2 for even k, (k + 1) / 2
    // for odd k, so k - 2h is 0 or -1.
    const float h = (k * 0.5f + 0.25f + kRound) - kRound;
    const float sign = 1.0f + 2.0f * (k - 2.0f * h);
    const float f2 = f * f;
    float p = -2.5052108385441720e-8f;
    p = p * f2 + 2.7557319223985891e-6f;
    p = p * f2 - 1.9841269841269841e-4f;
    p = p * f2 + 8.3333333333333333e-3f;
    p = p * f2 - 1.6666666666666667e-1f;
    return sign * (f + f * f2 * p);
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
// Frequency and amplitude of octave o (0, 1 or 2); functions, not arrays, so that device
// code can read them too.
KESTRIN_HD constexpr float octaveFreq(int o) { return o == 0 ? 1.0f : (o == 1 ? 2.1f : 4.41f); }
KESTRIN_HD constexpr float octaveAmp(int o) { return o == 0 ? 1.0f : (o == 1 ? 0.5f : 0.25f); }

// The argument offsets of component k, octave o at scaled time tau: the three sine
// arguments are q.x * fx + ox, q.y * fy + oy, q.z * fz + oz.
struct OctaveArgs {
    float fx, fy, fz, ox, oy, oz;
};
KESTRIN_HD inline OctaveArgs octaveArgs(const FieldPhases& ph, int k, int o, float tau) {
    const float l = octaveFreq(o);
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
        sum += field_detail::octaveAmp(o) * fieldSin(q.x * g.fx + g.ox) * fieldSin(q.y * g.fy + g.oy) *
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
        // Component k is needed at four points shifted by h along the two axes other than k.
        // A shift changes one of the three sine factors only, so per component and octave
        // there are 7 distinct sines: the factors at q (x, y, z) and the four shifted ones.
        // They are laid out in one plain array so that the sine loop vectorises; every sine
        // has exactly the argument the direct evaluation of the potential would give it.
        // Shifted axes per component, in the order +first, -first, +second, -second.
        constexpr int shiftAxis[3][2] = {{2, 1}, {2, 0}, {1, 0}};
        const float qc[3] = {q.x, q.y, q.z};
        float arg[64];
        for (int k = 0; k < 3; ++k)
            for (int o = 0; o < 3; ++o) {
                const field_detail::OctaveArgs g = field_detail::octaveArgs(ph, k, o, tau);
                const float fa[3] = {g.fx, g.fy, g.fz};
                const float oa[3] = {g.ox, g.oy, g.oz};
                float* a = arg + (k * 3 + o) * 7;
                for (int c = 0; c < 3; ++c) a[c] = qc[c] * fa[c] + oa[c];
                for (int s = 0; s < 2; ++s) {
                    const int c = shiftAxis[k][s];
                    a[3 + 2 * s] = (qc[c] + h) * fa[c] + oa[c];
                    a[4 + 2 * s] = (qc[c] - h) * fa[c] + oa[c];
                }
            }
        arg[63] = 0.0f;
        for (int j = 0; j < 64; ++j) arg[j] = fieldSin(arg[j]);
        float psi[3][4];
        for (int k = 0; k < 3; ++k)
            for (int e = 0; e < 4; ++e) {
                const int c = shiftAxis[k][e / 2];
                float sum = 0.0f;
                for (int o = 0; o < 3; ++o) {
                    const float* sn = arg + (k * 3 + o) * 7;
                    float f3[3] = {sn[0], sn[1], sn[2]};
                    f3[c] = sn[3 + e];
                    sum += field_detail::octaveAmp(o) * f3[0] * f3[1] * f3[2];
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

// sampleFlow for up to kFlowBlock points at once (count >= 1), bit for bit the same as one
// call per point: the same operations run lane by lane over plain arrays, which the compiler
// vectorises across the points. For the CPU step's hot loops.
constexpr int kFlowBlock = 16;

KESTRIN_HD inline void sampleFlowBlock(const FieldParams& P, const FieldPhases& ph, const V3* p, int count,
                                       float t, V3* out) {
    constexpr int B = kFlowBlock;
    float px[B], py[B], pz[B];
    for (int b = 0; b < B; ++b) {
        const V3 pp = p[b < count ? b : count - 1];  // padding lanes repeat the last point
        px[b] = pp.x;
        py[b] = pp.y;
        pz[b] = pp.z;
    }
    float vx[B], vy[B], vz[B];
    for (int b = 0; b < B; ++b) {
        vx[b] = P.velX;
        vy[b] = P.velY;
        vz[b] = P.velZ;
    }
    if (P.turbulence != 0.0f) {
        constexpr float h = 0.05f;
        constexpr int shiftAxis[3][2] = {{2, 1}, {2, 0}, {1, 0}};
        const float S = P.turbScale > 0.001f ? P.turbScale : 0.001f;
        const float tau = t * P.turbSpeed * 6.28318530717958648f;
        float q[3][B];
        for (int b = 0; b < B; ++b) {
            q[0][b] = px[b] / S;
            q[1][b] = py[b] / S;
            q[2][b] = pz[b] / S;
        }
        float psi[3][4][B];
        for (int k = 0; k < 3; ++k)
            for (int o = 0; o < 3; ++o) {
                const field_detail::OctaveArgs g = field_detail::octaveArgs(ph, k, o, tau);
                const float fa[3] = {g.fx, g.fy, g.fz};
                const float oa[3] = {g.ox, g.oy, g.oz};
                float sn[7][B];
                for (int c = 0; c < 3; ++c)
                    for (int b = 0; b < B; ++b) sn[c][b] = fieldSin(q[c][b] * fa[c] + oa[c]);
                for (int s = 0; s < 2; ++s) {
                    const int c = shiftAxis[k][s];
                    for (int b = 0; b < B; ++b) {
                        sn[3 + 2 * s][b] = fieldSin((q[c][b] + h) * fa[c] + oa[c]);
                        sn[4 + 2 * s][b] = fieldSin((q[c][b] - h) * fa[c] + oa[c]);
                    }
                }
                const float amp = field_detail::octaveAmp(o);
                for (int e = 0; e < 4; ++e) {
                    const int c = shiftAxis[k][e / 2];
                    const float* f0 = c == 0 ? sn[3 + e] : sn[0];
                    const float* f1 = c == 1 ? sn[3 + e] : sn[1];
                    const float* f2 = c == 2 ? sn[3 + e] : sn[2];
                    float* acc = psi[k][e];
                    if (o == 0) {
                        for (int b = 0; b < B; ++b) acc[b] = 0.0f + amp * f0[b] * f1[b] * f2[b];
                    } else {
                        for (int b = 0; b < B; ++b) acc[b] += amp * f0[b] * f1[b] * f2[b];
                    }
                }
            }
        const float gain = 10.0f * 0.35f * P.turbulence;
        for (int b = 0; b < B; ++b) {
            const float cx = (psi[2][0][b] - psi[2][1][b]) - (psi[1][0][b] - psi[1][1][b]);
            const float cy = (psi[0][0][b] - psi[0][1][b]) - (psi[2][2][b] - psi[2][3][b]);
            const float cz = (psi[1][2][b] - psi[1][3][b]) - (psi[0][2][b] - psi[0][3][b]);
            vx[b] += cx * gain;
            vy[b] += cy * gain;
            vz[b] += cz * gain;
        }
    }
    if (P.swirl != 0.0f) {
        for (int b = 0; b < B; ++b) {
            vx[b] -= P.swirl * (py[b] - P.fieldCentre.y);
            vy[b] += P.swirl * (px[b] - P.fieldCentre.x);
        }
    }
    for (int b = 0; b < count; ++b) out[b] = V3{vx[b], vy[b], vz[b]};
}

KESTRIN_HD inline V3 sampleFlow(const FieldParams& P, V3 p, float t) {
    return sampleFlow(P, fieldPhases(static_cast<uint32_t>(P.seed)), p, t);
}

}  // namespace kestrin
