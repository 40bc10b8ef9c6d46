#pragma once
// Float-to-integer conversion that is defined for every input. A plain cast of a NaN, an
// infinity or a value beyond the integer's range is undefined behaviour, and such values do
// reach conversions from files, scripts and far-apart anchors. Header-only and standard
// library only, so the stand-in host can use it as well as the logic.

#include <cmath>
#include <concepts>
#include <limits>

namespace kestrin {

// v truncated towards zero, held to Int's range: values beyond it (infinities included) give
// its least or greatest value, NaN gives nanValue.
template <std::integral Int>
Int saturatingCast(double v, Int nanValue = 0) {
    if (std::isnan(v)) return nanValue;
    // Both bounds are exact powers of two, or one below one for unsigned types: compare
    // against the power of two so the bound itself is never rounded up into range.
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hiExclusive) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// The nearest integer (halves away from zero), held to Int's range as above.
template <std::integral Int>
Int saturatingRound(double v, Int nanValue = 0) {
    return saturatingCast<Int>(std::round(v), nanValue);
}

}  // namespace kestrin
