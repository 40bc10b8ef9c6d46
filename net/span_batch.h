#pragma once
// Network spans sampled in batches: the catenary of sampleSpan (percent sag, length factor
// 1.02) for many spans at once, the spans of a batch side by side in arrays so that each step
// runs across all of them. The fit is a secant-Newton solve on ln(a) from the parabola's guess
// (a few steps, not sampleSpan's hundred halvings), and a point's height comes from the arc
// position in closed form; the points agree with sampleSpan's to float rounding. sampleSpan
// stays the reference and the path for a single cable.

#include <cstddef>
#include <cstdint>

#include "core/geometry.h"
#include "net/records.h"

namespace kestrin {

// Spans sampled per batch.
constexpr size_t kSpanBatch = 16;

// Writes max(segments, 1) + 1 points per span for the spans first, first + step, ... (count of
// them) into out, span after span: what sampleSpan gives from a to b with sagPercent =
// max(0, span sagPercent x sagScale), without sway. out holds count x (segments + 1) points.
void sampleSpanBatch(const NetSpan* spans, size_t first, size_t step, size_t count, float sagScale,
                     int32_t segments, V3* out);

}  // namespace kestrin
