#pragma once
// Numbers as the tool's options write them, read one way everywhere: the whole text is the
// number (no spaces), an optional leading '+', decimal or exponent notation for reals, and
// only finite values. Whole numbers must fit in 32 bits.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/geometry.h"

namespace kestrin {

// True and v set when text is a whole number; v is unchanged otherwise.
bool parseNumber(std::string_view text, int32_t& v);
// True and v set when text is a finite number; v is unchanged otherwise.
bool parseNumber(std::string_view text, float& v);
bool parseNumber(std::string_view text, double& v);
// "LO..HI" as the tool's messages write a range: each bound in the fewest digits that give it
// back, without an exponent (0.001..1000000).
std::string rangeText(float lo, float hi);

// True and p set when text is "X,Y,Z": three such numbers separated by commas; p is
// unchanged otherwise.
bool parsePoint(std::string_view text, V3& p);

}  // namespace kestrin
