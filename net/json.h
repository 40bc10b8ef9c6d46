#pragma once
// The small JSON reader behind the city export: text to values, and the three lookups the
// export reader uses. Lenient in fixed ways the export relies on: a backslash takes the next
// byte literally (no escape decoding), keywords match by prefix, a number is whatever strtod
// takes, and text after the first complete value is left alone. It says only whether a text
// could be read, never where it went wrong.
//
// Two forms of the same values. JsonDocument is what the reader builds: every value one
// 16-byte node in document order, strings pointing into the text, so a city of a hundred
// thousand poles reads without a heap allocation per value. JsonValue is the tree of owned
// values that parseJson gives, built from a document.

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
// hostile file cannot exhaust memory or, in the tree, the stack.
constexpr int32_t kJsonMaxDepth = 512;

class JsonDocument;

// One value of a document: a document and a node index. A default (or absent) reference is
// invalid and reads as null. Valid only while its document is alive and unparsed.
class JsonRef {
public:
    JsonRef() = default;
    JsonRef(const JsonDocument* doc, uint32_t index) : doc_(doc), index_(index) {}

    explicit operator bool() const { return doc_ != nullptr; }
    JsonType type() const;
    double number() const;          // 0 unless a number
    bool flag() const;              // false unless a bool
    std::string_view text() const;  // empty unless a string
    uint32_t size() const;          // elements of an array, members of an object, else 0

    // The first member of that key, byte for byte; invalid when absent or not an object.
    JsonRef find(std::string_view key) const;

    // Children in order: the elements of an array, the values of an object's members
    // (with keys through Members).
    class Iterator {
    public:
        Iterator(const JsonDocument* doc, uint32_t index, bool members) : doc_(doc), index_(index), members_(members) {}
        JsonRef operator*() const;
        Iterator& operator++();
        bool operator!=(const Iterator& o) const { return index_ != o.index_; }
        std::string_view key() const;  // for members

    private:
        const JsonDocument* doc_;
        uint32_t index_;  // the element, or the member's key
        bool members_;
    };
    struct Range {
        Iterator b, e;
        Iterator begin() const { return b; }
        Iterator end() const { return e; }
    };
    Range elements() const;  // empty unless an array
    Range members() const;   // empty unless an object

private:
    const JsonDocument* doc_ = nullptr;
    uint32_t index_ = 0;
};

class JsonDocument {
public:
    // Replaces the document with the one value parsed from cursor within [cursor, end) and
    // leaves cursor just past it. False on malformed input (the document is then empty), and
    // for text of 4 GiB or more. Never reads outside the range. Strings without a backslash
    // point into the text, which must outlive the document's use.
    bool parse(const char*& cursor, const char* end);

    JsonRef root() const { return nodes_.empty() ? JsonRef() : JsonRef(this, 0); }

private:
    friend class JsonRef;
    friend class JsonParser;

    struct Node {
        uint8_t type = 0;     // JsonType
        uint8_t flag = 0;     // bool value; for a string, 1 when its bytes are in arena_
        uint16_t unused = 0;
        uint32_t end = 0;     // index just past this value and everything it holds
        struct Bytes {
            uint32_t offset;  // into the text, or arena_
            uint32_t length;
        };
        union {
            double number;
            Bytes str;
            uint32_t count;  // elements or members
        };
        Node() : number(0.0) {}
    };
    static_assert(sizeof(Node) == 16);

    std::vector<Node> nodes_;
    const char* text_ = nullptr;
    std::string arena_;  // strings whose backslashes were taken out
};

// Replaces out with the one value parsed from cursor within [cursor, end) and leaves cursor
// just past it. False on malformed input; out may then be partly filled and is not to be
// used. Never reads outside the range.
bool parseJson(const char*& cursor, const char* end, JsonValue& out);

// The value of the first member whose key is key byte for byte; null for a value that is not
// an object or has no such member.
const JsonValue* findMember(const JsonValue& value, std::string_view key);

// The number of the first member named key, or fallback when it is absent or not a number.
double numberMember(const JsonValue& value, std::string_view key, double fallback);
double numberMember(JsonRef value, std::string_view key, double fallback);

// (e0, e1, e2 or 0) of an array of at least two elements, each element's number as a float
// (0 for one that is not a number); (0, 0, 0) for anything else.
V3 vec3Of(const JsonValue& value);
V3 vec3Of(JsonRef value);

}  // namespace kestrin
