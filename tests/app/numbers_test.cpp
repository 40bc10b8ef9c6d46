// Numbers and points as the tool's options write them.
#include "app/numbers.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Table-driven checks of how option text becomes numbers and points, and how a range is printed
// back. Each parser returns whether the entire text was accepted and writes its output only then,
// so the tests fill outputs with sentinels first and compare them after failures too.
TEST(ParseNumber, WholeTextOnlyFiniteValues) {
    const struct {
        const char* text;
        bool whole, real;
        double value;
    } cases[] = {
        {"12", true, true, 12},
        {"+12", true, true, 12},
        {"-7", true, true, -7},
        {"2.5", false, true, 2.5},
        {"1e2", false, true, 100},
        {"-0.125", false, true, -0.125},
        {"99999999999", false, true, 99999999999.0},  // too large for 32 bits
        {"", false, false, 0},
        {"+", false, false, 0},
        {"++1", false, false, 0},
        {" 1", false, false, 0},
        {"1 ", false, false, 0},
        {"1,5", false, false, 0},
        {"abc", false, false, 0},
        {"nan", false, false, 0},
        {"inf", false, false, 0},
        {"1e999", false, false, 0},
    };
    for (const auto& c : cases) {
        // No row has the value -99, so a failed parse that still wrote something shows up. "2.5"
        // must leave i at -99 while f and d become 2.5.
        int32_t i = -99;
        float f = -99.0f;
        double d = -99.0;
        EXPECT_EQ(parseNumber(c.text, i), c.whole) << c.text;
        EXPECT_EQ(parseNumber(c.text, f), c.real) << c.text;
        EXPECT_EQ(parseNumber(c.text, d), c.real) << c.text;
        EXPECT_EQ(i, c.whole ? int32_t(c.value) : -99) << c.text;
        EXPECT_EQ(f, c.real ? float(c.value) : -99.0f) << c.text;
        EXPECT_EQ(d, c.real ? c.value : -99.0) << c.text;
    }
}

// A point is all or nothing: "1,2,nan" has two good numbers, yet p must stay {9, 9, 9}.
TEST(ParsePoint, ThreeNumbersOrNothing) {
    const struct {
        const char* text;
        bool ok;
        V3 p;
    } cases[] = {
        {"1,2,3", true, {1, 2, 3}},
        {"-1.5,0,2e2", true, {-1.5f, 0, 200}},
        {"+1,2,3", true, {1, 2, 3}},
        {"1,2", false, {}},
        {"1,2,3,4", false, {}},
        {"1,,3", false, {}},
        {"a,b,c", false, {}},
        {"1, 2, 3", false, {}},
        {"", false, {}},
        {"1,2,nan", false, {}},
    };
    for (const auto& c : cases) {
        V3 p{9, 9, 9};
        EXPECT_EQ(parsePoint(c.text, p), c.ok) << c.text;
        // The parentheses around V3{9, 9, 9} are needed because the preprocessor would otherwise
        // split the macro's arguments at its commas.
        EXPECT_EQ(p, c.ok ? c.p : (V3{9, 9, 9})) << c.text;
    }
}

// Bounds are floats, so digits must be the fewest that identify the float.
TEST(RangeText, BoundsInTheirShortestPlainDigits) {
    EXPECT_EQ(rangeText(0.001f, 100000.0f), "0.001..100000");  // the float 0.001, not its long expansion
    EXPECT_EQ(rangeText(0.01f, 1000000.0f), "0.01..1000000");   // no exponent
    EXPECT_EQ(rangeText(-1000000.0f, 1000000.0f), "-1000000..1000000");
    EXPECT_EQ(rangeText(1.0f, 3.0f), "1..3");
    EXPECT_EQ(rangeText(0.1f, 20.0f), "0.1..20");
}

}  // namespace
}  // namespace kestrin
