// Catenary of a hanging span. The parameter a is found by bisection on ln(a) because the
// measures (sag, arc length) fall monotonically as a grows and span many decades between a
// tight and a nearly flat cable; 100 halvings of the bracket pin a down to double precision.
#include "core/catenary.h"

#include <algorithm>
#include <cmath>

namespace kestrin {
namespace {

// x0 and C for a given a, so that the curve passes through (0, 0) and (H, dz).
void fitFor(double a, double H, double dz, double& x0, double& C) {
    x0 = H / 2.0 - a * std::asinh(dz / (2.0 * a * std::sinh(H / (2.0 * a))));
    C = -a * std::cosh(-x0 / a);
}

}  // namespace

bool solveCatenary(double H, double dz, const SagSpec& sag, CatenaryFit& fit) {
    // Without a horizontal extent there is no catenary to fit (and ln(H) below is undefined).
    if (!(H > 0.0) || !std::isfinite(H) || !std::isfinite(dz)) return false;
    const double c = std::sqrt(H * H + dz * dz);
    const bool percent = sag.sagMode == 0;
    double target = 0.0;
    double threshold = 0.0;
    if (percent) {
        target = std::max(static_cast<double>(sag.sagPercent), 0.0) * c / 100.0;
        threshold = c * 1e-6;
    } else {
        target = std::max(static_cast<double>(sag.lengthFactor), 1.0) * c;
        threshold = c * 1.000000001;
    }
    // NaN settings fail this test too and draw straight.
    if (!(threshold < target)) return false;

    auto measure = [&](double a) {
        double x0 = 0.0;
        double C = 0.0;
        fitFor(a, H, dz, x0, C);
        if (!percent) {
            const double w = 2.0 * a * std::sinh(H / (2.0 * a));
            return std::sqrt(dz * dz + w * w);
        }
        // Sag where the curve runs parallel to the chord: the widest vertical gap.
        const double xs = std::clamp(x0 + a * std::asinh(dz / H), 0.0, H);
        return xs * dz / H - (a * std::cosh((xs - x0) / a) + C);
    };

    double lo = std::log(H / 600.0);
    double hi = std::log(H * 1000000.0);
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (measure(std::exp(mid)) > target)
            lo = mid;  // too much sag or length: the curve must be flatter
        else
            hi = mid;
    }
    const double a = std::exp((lo + hi) / 2.0);
    double x0 = 0.0;
    double C = 0.0;
    fitFor(a, H, dz, x0, C);
    fit.a = a;
    fit.span = H;
    fit.rise = dz;
    fit.vertexX = x0;
    fit.offset = C;
    return true;
}

float sampleSpan(V3 start, V3 end, const SagSpec& sag, int32_t segments, Polyline& out) {
    const int32_t n = std::max(segments, 1);
    out.resize(static_cast<size_t>(n) + 1);
    const float dx = end.x - start.x;
    const float dy = end.y - start.y;
    const float dz = end.z - start.z;
    const double H = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    const double chord = std::sqrt(static_cast<double>(dz) * dz + H * H);

    CatenaryFit fit;
    const bool straight = chord < 1e-6 || H < chord * 1e-4 || !solveCatenary(H, dz, sag, fit);
    if (straight) {
        const V3 d{dx, dy, dz};
        for (int32_t i = 0; i <= n; ++i)
            out[static_cast<size_t>(i)] = start + d * (static_cast<float>(i) / static_cast<float>(n));
        out.front() = start;
        out.back() = end;
        return static_cast<float>(chord);
    }

    const double a = fit.a;
    const double x0 = fit.vertexX;
    const double C = fit.offset;
    const double s0 = std::sinh(-x0 / a);
    const double L = a * (std::sinh((H - x0) / a) - s0);
    const double ux = dx / H;
    const double uy = dy / H;
    for (int32_t i = 0; i < n; ++i) {
        const double s = L * i / n;
        const double x = a * std::asinh(s0 + s / a) + x0;
        const double y = a * std::cosh((x - x0) / a) + C;
        out[static_cast<size_t>(i)] = {static_cast<float>(start.x + x * ux),
                                       static_cast<float>(start.y + x * uy),
                                       static_cast<float>(start.z + y)};
    }
    // Exact anchors, so that neighbouring spans join without a seam.
    out.front() = start;
    out.back() = end;
    return static_cast<float>(L);
}

}  // namespace kestrin
