/*
 * Reads option text into numbers and points, and writes a pair of bounds as message text. The
 * number overloads share one template that stores its result after the last check, and parsePoint
 * builds on the float overload in the same way, so a failed parse leaves the caller's value alone.
 */
#include "app/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

namespace kestrin {
namespace {

// from_chars takes neither spaces nor a leading '+'; a '+' is taken here, once.
template <class T>
bool parseAll(std::string_view text, T& v) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops quietly at the first character it cannot use: "12x" gives 12 with no error,
    // and only the end test refuses it.
    if (ec != std::errc() || ptr != end) return false;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return false;
    v = value;
    return true;
}

}  // namespace

bool parseNumber(std::string_view text, int32_t& v) { return parseAll(text, v); }
bool parseNumber(std::string_view text, float& v) { return parseAll(text, v); }
bool parseNumber(std::string_view text, double& v) { return parseAll(text, v); }

std::string rangeText(float lo, float hi) {
    auto text = [](float v) {
        char b[64];
        const auto [end, ec] = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
        return ec == std::errc() ? std::string(b, end) : std::to_string(v);
    };
    return text(lo) + ".." + text(hi);
}

bool parsePoint(std::string_view text, V3& p) {
    float c[3];
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',');
        const bool last = i == 2;
        // The comma must be missing on the third round and on no other: "1,2" fails at i = 1,
        // "1,2,3,4" at i = 2.
        if (last != (comma == std::string_view::npos) || !parseNumber(text.substr(0, comma), c[i])) return false;
        if (!last) text.remove_prefix(comma + 1);
    }
    p = {c[0], c[1], c[2]};
    return true;
}

}  // namespace kestrin
