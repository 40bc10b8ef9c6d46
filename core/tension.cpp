// Span tension from the fitted catenary, in double precision as the fit is. The tension is
// tangent to the curve, so at the start anchor it pulls along the curve's slope there,
// sinh(-x0 / a), and at the end against the slope sinh((H - x0) / a); the two vertical parts
// together carry the weight of the whole arc.
#include "core/tension.h"

#include <cmath>

namespace kestrin {

SpanTension spanTension(V3 start, V3 end, const SagSpec& sag, float weightPerMetre, float unitsPerMetre) {
    SpanTension t;
    const double dx = double(end.x) - start.x;
    const double dy = double(end.y) - start.y;
    const double dz = double(end.z) - start.z;
    const double H = std::sqrt(dx * dx + dy * dy);
    const double chord = std::sqrt(H * H + dz * dz);
    const double w = weightPerMetre;
    if (!(unitsPerMetre > 0.0f) || !(chord >= 1e-6) || !std::isfinite(chord)) return t;
    if (H < chord * 1e-4) {
        // Hanging straight down from the higher anchor.
        const float weight = float(w * chord / unitsPerMetre);
        (dz > 0.0 ? t.endTension : t.startTension) = weight;
        (dz > 0.0 ? t.endPull : t.startPull) = {0.0f, 0.0f, -weight};
        return t;
    }
    CatenaryFit fit;
    if (!solveCatenary(H, dz, sag, fit)) {
        t.taut = true;
        if (!solveCatenary(H, dz, SagSpec{0, 0.2f, 1.02f}, fit)) return t;
    }
    const double horizontal = w * fit.a / unitsPerMetre;
    const double startSlope = std::sinh(-fit.vertexX / fit.a);
    const double endSlope = std::sinh((H - fit.vertexX) / fit.a);
    const double ux = dx / H;
    const double uy = dy / H;
    t.horizontal = float(horizontal);
    t.startTension = float(horizontal * std::sqrt(1.0 + startSlope * startSlope));
    t.endTension = float(horizontal * std::sqrt(1.0 + endSlope * endSlope));
    t.startPull = {float(horizontal * ux), float(horizontal * uy), float(horizontal * startSlope)};
    t.endPull = {float(-horizontal * ux), float(-horizontal * uy), float(-horizontal * endSlope)};
    return t;
}

}  // namespace kestrin
