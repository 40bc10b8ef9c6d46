#pragma once
// The small JSON reader behind the city export: text to a tree of values, and the three
// lookups the export reader uses. Lenient in fixed ways the export relies on: a backslash
// takes the next byte literally (no escape decoding), keywords match by prefix, a number is
// whatever strtod takes, and text after the first complete value is left alone. It says only
// whether a text could be read, never where it went wrong.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

enum class JsonType : int32_t { Null = 0, Number = 1, String = 2, Bool = 3, Array = 4, Object = 5 };

struct JsonMember;

// A value owns its elements and members. Every field exists whatever the type, holding its
// empty value when the type does not use it.
struct JsonValue {
    JsonType type = JsonType::Null;
    double number = 0.0;
    bool flag = false;
    std::string text;                 // bytes after backslash handling
    std::vector<JsonValue> elements;  // array elements, in order
    std::vector<JsonMember> members;  // in order; duplicates all kept
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Nesting deeper than this many arrays and objects is not read (a parse failure), so a
// hostile file cannot exhaust the stack.
constexpr int32_t kJsonMaxDepth = 512;

// Replaces out with the one value parsed from cursor within [cursor, end) and leaves cursor
// just past it. False on
// malformed input; out may then be partly filled and is not to be used. Never reads outside
// the range.
bool parseJson(const char*& cursor, const char* end, JsonValue& out);

// The value of the first member whose key is key byte for byte; null for a value that is not
// an object or has no such member.
const JsonValue* findMember(const JsonValue& value, std::string_view key);

// The number of the first member named key, or fallback when it is absent or not a number.
double numberMember(const JsonValue& value, std::string_view key, double fallback);

// (e0, e1, e2 or 0) of an array of at least two elements, each element's number as a float
// (0 for one that is not a number); (0, 0, 0) for anything else.
V3 vec3Of(const JsonValue& value);

}  // namespace kestrin
