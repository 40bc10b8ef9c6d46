// End fittings and wall plates, modelled from the anchor outwards along the cable.
#include "core/fittings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/sweep.h"

namespace kestrin {

void rod(V3 from, V3 to, float radius, int32_t matID, int32_t sides, const CableSettings& style,
         CableMesh& target) {
    sweepTube({from, to}, radius, sides, style, Round, matID, true, target);
}

void ringArc(V3 centre, V3 u, V3 v, float R, float r, int32_t matID, float f0, float f1,
             const CableSettings& style, CableMesh& target) {
    constexpr int kSteps = 20;
    Polyline line(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
        const double f = static_cast<double>(f0) +
                         i * (static_cast<double>(f1) - static_cast<double>(f0)) / kSteps;
        const auto th = static_cast<float>(2.0 * std::numbers::pi * f);
        line[i] = centre + (R * std::cos(th)) * u + (R * std::sin(th)) * v;
    }
    // A full ring is swept as a loop, so that it closes on itself without a seam.
    if (f0 == 0.0f && f1 == 1.0f) {
        line[kSteps] = line[0];
        sweepLoop(line, r, 10, style, Round, matID, target);
    } else {
        sweepTube(line, r, 10, style, Round, matID, true, target);
    }
}

void squarePlate(V3 centre, V3 w, V3 u, float a, float t, int32_t matID,
                 const CableSettings& style, CableMesh& target) {
    const size_t base = target.verts.size();
    const Polyline line{centre - (0.5f * t) * w, centre + (0.5f * t) * w};
    sweepTube(line, a * std::sqrt(2.0f), 4, style, Round, matID, true, target);
    if (target.verts.size() < base + 8) return;
    // The sweep's rings sit at arbitrary angles; put their corners on the plate's edges, in
    // the same turning order so the faces keep facing out.
    const V3 sAxis = cross(w, u);
    const V3 corner[4] = {(sAxis + u) * a, (sAxis - u) * a, (-sAxis - u) * a, (u - sAxis) * a};
    for (size_t ring = 0; ring < 2; ++ring)
        for (size_t l = 0; l < 4; ++l) target.verts[base + 4 * ring + l] = line[ring] + corner[l];
}

bool isFittingKind(int32_t kind) { return kind >= EyeThimbleFerrule && kind <= Turnbuckle; }

float fittingLength(const CableSettings& s, float L, float K) {
    float d = 0.0f;
    if (isFittingKind(s.endFitting)) {
        // A thick cable's eye is wider than the scale alone allows for.
        d += 2.0f * (std::max(3.0f * K, L) - L);
        switch (s.endFitting) {
            case EyeThimbleFerrule:
            case EyeShackle: d += 7.0f * L; break;
            case SnapHook: d += 8.4f * L; break;
            case Turnbuckle: d += 15.4f * L; break;
            default: break;
        }
    }
    if (s.wallPlate) d += 3.5f * L;
    return d;
}

namespace {

struct FittingFrame {
    const CableSettings& s;
    V3 D;       // from the anchor into the cable
    V3 P;       // horizontal, across the cable
    V3 Q;       // D x P, up for a level cable
    float L;    // fitting scale
    float K;    // cable thickness
    CableMesh& out;

    void hardwareRod(V3 a, V3 b, float r, int32_t sides) const { rod(a, b, r, s.fittingMatID, sides, s, out); }
};

// The cable's own eye around a thimble, its two legs and the ferrule that presses them
// together; returns the ferrule's far end.
V3 eyeSplice(const FittingFrame& f, V3 B, float x) {
    const float b = std::max(3.0f * f.K, f.L);
    const V3 C = B + (b + x) * f.D;
    ringArc(C, f.D, f.Q, b, f.K, f.s.matID, 0.0f, 1.0f, f.s, f.out);
    ringArc(C, f.D, f.Q, b - 0.9f * f.K, std::min(0.5f * f.K, 0.28f * f.L), f.s.fittingMatID, 0.35f,
            0.65f, f.s, f.out);
    const float x2 = x + 2.0f * b;
    for (const float sgn : {-1.0f, 1.0f})
        rod(C + (sgn * b) * f.Q, B + x2 * f.D + (0.9f * f.K * sgn) * f.Q, f.K, f.s.matID, 8, f.s,
            f.out);
    const V3 end = B + (x2 + 2.6f * f.L) * f.D;
    f.hardwareRod(B + x2 * f.D, end, std::max(0.6f * f.L, 2.1f * f.K), 14);
    return end;
}

V3 shackle(const FittingFrame& f, V3 B) {
    const float L = f.L;
    const V3 c = B + 0.6f * L * f.D;
    ringArc(c, f.P, -f.D, 0.9f * L, 0.3f * L, f.s.fittingMatID, 0.0f, 0.5f, f.s, f.out);
    for (const float sgn : {-1.0f, 1.0f}) {
        const V3 foot = c + (0.9f * L * sgn) * f.P;
        f.hardwareRod(foot, foot + 2.0f * L * f.D, 0.3f * L, 8);
    }
    const V3 pin = c + 2.0f * L * f.D;
    f.hardwareRod(pin - 1.3f * L * f.P, pin + 1.3f * L * f.P, 0.33f * L, 10);
    return eyeSplice(f, B, 1.6f * L);
}

V3 snapHook(const FittingFrame& f, V3 B) {
    const float L = f.L;
    const V3 c = B + 2.0f * L * f.D;
    constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
    Polyline body;
    body.reserve(19);
    for (int i = 0; i < 9; ++i) {
        const float t = (-90.0f + 22.5f * static_cast<float>(i)) * kDeg;
        body.push_back(c + (1.1f * L + 0.9f * L * std::cos(t)) * f.D + (0.9f * L * std::sin(t)) * f.P);
    }
    for (int i = 0; i < 9; ++i) {
        const float t = (90.0f + 22.5f * static_cast<float>(i)) * kDeg;
        body.push_back(c + (0.9f * L * std::cos(t) - 1.1f * L) * f.D + (0.9f * L * std::sin(t)) * f.P);
    }
    body.push_back(body.front());
    sweepLoop(body, 0.3f * L, 10, f.s, Round, f.s.fittingMatID, f.out);
    f.hardwareRod(c - 0.6f * L * f.D + 0.9f * L * f.P, c + 0.9f * L * f.D + 0.6f * L * f.P, 0.2f * L, 8);
    return eyeSplice(f, B, 3.0f * L);
}

V3 turnbuckle(const FittingFrame& f, V3 B) {
    const float L = f.L;
    auto at = [&](float x) { return B + (x * L) * f.D; };
    ringArc(at(0.9f), f.D, f.P, 0.9f * L, 0.3f * L, f.s.fittingMatID, 0.0f, 1.0f, f.s, f.out);
    f.hardwareRod(at(1.8f), at(3.2f), 0.35f * L, 12);
    for (const float sgn : {-1.0f, 1.0f}) {
        const V3 side = (0.8f * L * sgn) * f.P;
        f.hardwareRod(at(3.0f) + side, at(8.0f) + side, 0.25f * L, 8);
    }
    f.hardwareRod(at(2.8f), at(3.4f), 0.9f * L, 12);
    f.hardwareRod(at(7.6f), at(8.2f), 0.9f * L, 12);
    f.hardwareRod(at(8.0f), at(9.2f), 0.35f * L, 12);
    ringArc(at(10.1f), f.D, f.P, 0.9f * L, 0.3f * L, f.s.fittingMatID, 0.0f, 1.0f, f.s, f.out);
    return eyeSplice(f, B, 9.9f * L);
}

// The plate screwed to the wall and the eye bolt standing out of it; returns where the
// fitting proper starts.
V3 wallPlate(const FittingFrame& f, V3 A) {
    const float L = f.L;
    const V3 flat{f.D.x, f.D.y, 0.0f};
    // A cable that leaves the wall steeply is taken to hang from a ceiling or stand on a floor.
    const V3 w = length(flat) > 0.3f ? normalise(flat) : f.D;
    const V3 up{0, 0, 1};
    const V3 u = length(cross(w, up)) < 0.001f ? f.P : normalise(cross(up, w));
    squarePlate(A + 0.25f * L * w, w, u, 2.2f * L, 0.5f * L, f.s.fittingMatID, f.s, f.out);
    for (const float sgn : {-1.0f, 1.0f}) {
        const V3 head = A + (1.5f * L * sgn) * u;
        f.hardwareRod(head + 0.4f * L * w, head + 0.7f * L * w, 0.32f * L, 6);
    }
    f.hardwareRod(A + 0.4f * L * f.D, A + 0.9f * L * f.D, 0.4f * L, 12);
    ringArc(A + 2.0f * L * f.D, f.D, f.Q, 1.1f * L, 0.35f * L, f.s.fittingMatID, 0.0f, 1.0f, f.s,
            f.out);
    return A + 2.75f * L * f.D;
}

}  // namespace

void buildFitting(const CableSettings& s, V3 A, V3 D, float L, float K, float d,
                  CableMesh& target) {
    V3 P = V3{-D.y, D.x, 0.0f};
    P = length(P) < 1e-4f ? V3{0, 1, 0} : normalise(P);
    const FittingFrame f{s, D, P, cross(D, P), L, K, target};

    V3 B = A;
    if (s.wallPlate) B = wallPlate(f, A);
    V3 E = B;
    switch (s.endFitting) {
        case EyeThimbleFerrule: E = eyeSplice(f, B, -0.9f * L); break;
        case EyeShackle: E = shackle(f, B); break;
        case SnapHook: E = snapHook(f, B); break;
        case Turnbuckle: E = turnbuckle(f, B); break;
        default: break;
    }
    const V3 T = A + d * D;
    if (length(T - E) > 1e-5f && dot(T - E, D) > 0.0f) rod(E, T, K, s.matID, 10, s, target);
}

}  // namespace kestrin
