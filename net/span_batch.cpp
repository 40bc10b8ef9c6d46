// Batched catenary. For a span of horizontal extent H, rise dz and chord c, the sag measured
// where the curve runs parallel to the chord is, with m = dz / H and x0 the vertex,
//   sag(a) = m xs - a c / H + a cosh(x0 / a),   xs = x0 + a asinh(m),
// since the slope sinh((x - x0) / a) equals m there and cosh(asinh(m)) = c / H. ln sag falls
// almost linearly in ln a (exactly with slope -1 for the parabola sag = c H / (8 a)), so the
// parabola's a is a close first guess and a secant step on ln sag - ln target converges in a
// handful of steps. Both ends of the bisection's bracket hold here too, so a target beyond
// them ends at the same bound. A lane that does not settle is solved by solveCatenary.
#include "net/span_batch.h"

#include <algorithm>
#include <cmath>

#include "core/catenary.h"

namespace kestrin {

namespace {

constexpr int kMaxSteps = 16;

struct Lanes {
    double H[kSpanBatch], dz[kSpanBatch], c[kSpanBatch], m[kSpanBatch], asinhM[kSpanBatch];
    double lnTarget[kSpanBatch], lo[kSpanBatch], hi[kSpanBatch];
    double u0[kSpanBatch], g0[kSpanBatch], u1[kSpanBatch];
    double a[kSpanBatch];
    bool curved[kSpanBatch], settled[kSpanBatch];
};

double vertexOf(double a, double H, double dz) { return H / 2.0 - a * std::asinh(dz / (2.0 * a * std::sinh(H / (2.0 * a)))); }

// ln(sag(a)) - ln(target) at u = ln a; -inf when the sag does not come out positive.
double gap(const Lanes& L, size_t k, double u) {
    const double a = std::exp(u);
    const double x0 = vertexOf(a, L.H[k], L.dz[k]);
    const double xs = std::clamp(x0 + a * L.asinhM[k], 0.0, L.H[k]);
    const double sag = xs * L.m[k] - a * L.c[k] / L.H[k] + a * std::cosh(x0 / a);
    return sag > 0.0 ? std::log(sag) - L.lnTarget[k] : -HUGE_VAL;
}

void solveLanes(Lanes& L, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (!L.curved[k]) continue;
        L.g0[k] = gap(L, k, L.u0[k]);
        L.u1[k] = std::clamp(L.u0[k] + (std::isfinite(L.g0[k]) ? L.g0[k] : 0.0), L.lo[k], L.hi[k]);
        L.settled[k] = false;
    }
    for (int step = 0; step < kMaxSteps; ++step) {
        bool open = false;
        for (size_t k = 0; k < n; ++k) {
            if (!L.curved[k] || L.settled[k]) continue;
            const double du = L.u1[k] - L.u0[k];
            if (std::fabs(du) <= 1e-14 * std::max(1.0, std::fabs(L.u1[k]))) {
                L.settled[k] = true;
                continue;
            }
            const double g1 = gap(L, k, L.u1[k]);
            double slope = (g1 - L.g0[k]) / du;
            if (!(slope < 0.0) || !std::isfinite(slope)) slope = -1.0;
            const double next = std::clamp(L.u1[k] - (std::isfinite(g1) ? g1 : 0.0) / slope, L.lo[k], L.hi[k]);
            L.u0[k] = L.u1[k];
            L.g0[k] = g1;
            L.u1[k] = next;
            open = true;
        }
        if (!open) break;
    }
    for (size_t k = 0; k < n; ++k) L.a[k] = std::exp(L.u1[k]);
}

}  // namespace

void sampleSpanBatch(const NetSpan* spans, size_t first, size_t step, size_t count, float sagScale,
                     int32_t segments, V3* out) {
    const int32_t n = std::max(segments, 1);
    const size_t perSpan = static_cast<size_t>(n) + 1;
    for (size_t done = 0; done < count; done += kSpanBatch) {
        const size_t lanes = std::min(kSpanBatch, count - done);
        Lanes L;
        for (size_t k = 0; k < lanes; ++k) {
            const NetSpan& s = spans[first + (done + k) * step];
            const float dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, dz = s.b.z - s.a.z;
            const double H = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
            const double chord = std::sqrt(static_cast<double>(dz) * dz + H * H);
            const double target = static_cast<double>(std::max(0.0f, s.sagPercent * sagScale)) * chord / 100.0;
            L.H[k] = H;
            L.dz[k] = dz;
            L.c[k] = chord;
            // The conditions under which sampleSpan draws the span straight.
            L.curved[k] = !(chord < 1e-6 || H < chord * 1e-4) && H > 0.0 && std::isfinite(H) &&
                          std::isfinite(static_cast<double>(dz)) && chord * 1e-6 < target;
            if (!L.curved[k]) continue;
            L.m[k] = dz / H;
            L.asinhM[k] = std::asinh(L.m[k]);
            L.lnTarget[k] = std::log(target);
            L.lo[k] = std::log(H / 600.0);
            L.hi[k] = std::log(H * 1000000.0);
            L.u0[k] = std::clamp(std::log(chord * H / (8.0 * target)), L.lo[k], L.hi[k]);
        }
        solveLanes(L, lanes);

        for (size_t k = 0; k < lanes; ++k) {
            const NetSpan& s = spans[first + (done + k) * step];
            V3* p = out + (done + k) * perSpan;
            const V3 start = s.a, end = s.b;
            const V3 d = end - start;
            if (!L.curved[k]) {
                for (int32_t i = 0; i <= n; ++i) p[i] = start + d * (static_cast<float>(i) / static_cast<float>(n));
                p[0] = start;
                p[n] = end;
                continue;
            }
            const double H = L.H[k];
            double a = L.a[k];
            if (!L.settled[k]) {
                SagSpec sag;
                sag.sagPercent = std::max(0.0f, s.sagPercent * sagScale);
                CatenaryFit fit;
                solveCatenary(H, L.dz[k], sag, fit);
                a = fit.a;
            }
            const double x0 = vertexOf(a, H, L.dz[k]);
            const double C = -a * std::cosh(-x0 / a);
            const double s0 = std::sinh(-x0 / a);
            const double len = a * (std::sinh((H - x0) / a) - s0);
            const double ux = d.x / H, uy = d.y / H;
            for (int32_t i = 0; i < n; ++i) {
                // asinh(z) = sign(z) ln(|z| + r) and cosh(asinh(z)) = r, with r = sqrt(1 + z^2).
                const double z = s0 + len * i / n / a;
                const double r = std::sqrt(1.0 + z * z);
                const double x = a * std::copysign(std::log(std::fabs(z) + r), z) + x0;
                const double y = a * r + C;
                p[i] = {static_cast<float>(start.x + x * ux), static_cast<float>(start.y + x * uy),
                        static_cast<float>(start.z + y)};
            }
            p[0] = start;
            p[n] = end;
        }
    }
}

}  // namespace kestrin
