/*
 * Checks the JSON reader, which reads one value at a cursor, moves the cursor past it and leaves
 * the remaining text to the caller. Hand-written cases pin down where it is looser than standard
 * JSON, how deep it nests and how the member lookups fall back to defaults. The last part compares
 * it with nlohmann/json: Gen builds a document from a seed, both readers' results are reduced to a
 * list of events in a Recorder, and the two lists must be equal.
 */
#include "net/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

namespace kestrin {
namespace {

// Parses text (held without a terminating zero, so a read past the end shows under the
// address sanitizer) and returns whether it read, with the bytes left over.
bool parse(const std::string& text, JsonValue& out, std::string* rest = nullptr) {
    // A vector holds just the given bytes, whereas a std::string stores a zero after them. For
    // empty text the range is empty and must not be read at all.
    std::vector<char> bytes(text.begin(), text.end());
    const char* cur = bytes.data();
    const char* end = bytes.data() + bytes.size();
    const bool ok = parseJson(cur, end, out);
    // The cursor has been moved by the parser, so this is the part it did not consume.
    if (rest != nullptr) *rest = std::string(cur, end);
    return ok;
}

// Tells only whether a value could be read at the start; leftover text does not make it false, so
// "12abc" would pass.
bool reads(const std::string& text) {
    JsonValue v;
    return parse(text, v);
}

TEST(ParseJson, MalformedTextFails) {
    // The faults here lie within the value itself, since text after a finished value is accepted.
    // "[nullx]" fails because a comma or a bracket must follow the keyword, while a bare "nullx"
    // would leave the x over.
    const char* bad[] = {
        "", "   ", "[1,]", "{\"a\":1,}", "{1:2}", "{\"a\" 1}", "\"abc", "[1 2]", "[nullx]",
        "[", "{", "{\"a\":", "[1,", "-", "x", "{\"a\":1 \"b\":2}", "[\"\\", "{\"a\"}", "]",
    };
    for (const char* t : bad) EXPECT_FALSE(reads(t)) << t;
}

TEST(ParseJson, EmptyContainersAndWhitespace) {
    JsonValue v;
    ASSERT_TRUE(parse("{ \t\r\n }", v));
    EXPECT_EQ(v.type, JsonType::Object);
    EXPECT_TRUE(v.members.empty());
    // The same value is parsed into again, so the parser has to replace the earlier type.
    ASSERT_TRUE(parse(" [\n] ", v));
    EXPECT_EQ(v.type, JsonType::Array);
    EXPECT_TRUE(v.elements.empty());
}

TEST(ParseJson, StringsTakeTheByteAfterABackslash) {
    JsonValue v;
    ASSERT_TRUE(parse(R"("a\"b")", v));
    EXPECT_EQ(v.text, "a\"b");
    ASSERT_TRUE(parse(R"("\n\\\u0041")", v));
    EXPECT_EQ(v.text, "n\\u0041");
    ASSERT_TRUE(parse("\"caf\xC3\xA9\"", v));
    EXPECT_EQ(v.text, "caf\xC3\xA9");
}

TEST(ParseJson, KeywordsByPrefixAndTrailingTextLeftAlone) {
    JsonValue v;
    std::string rest;
    ASSERT_TRUE(parse("truex", v, &rest));
    EXPECT_EQ(v.type, JsonType::Bool);
    EXPECT_TRUE(v.flag);
    EXPECT_EQ(rest, "x");
    ASSERT_TRUE(parse("12abc", v, &rest));
    EXPECT_EQ(v.type, JsonType::Number);
    EXPECT_EQ(v.number, 12.0);
    EXPECT_EQ(rest, "abc");
    ASSERT_TRUE(parse("false", v));
    EXPECT_EQ(v.type, JsonType::Bool);
    EXPECT_FALSE(v.flag);
    ASSERT_TRUE(parse("null", v));
    EXPECT_EQ(v.type, JsonType::Null);
    // A keyword that is cut short is an error, unlike one with text after it.
    EXPECT_FALSE(reads("tru"));
}

TEST(ParseJson, NumbersAsStrtodReadsThem) {
    // The list includes spellings that standard JSON refuses, such as +7, 0x1A, .5 and 007, as
    // well as values that overflow to infinity or fall in the subnormal range.
    const char* texts[] = {"0", "-0", "1.5", "-2.25e3", "1e400", "-1e400", "1e-320", "4.9e-324",
                           "+7", "0x1A", "inf", "-Infinity", ".5", "-.5", "1e", "1.", "007",
                           "123456789012345678901234567890", "0.1", "2.2250738585072011e-308"};
    for (const char* t : texts) {
        JsonValue v;
        std::string rest;
        ASSERT_TRUE(parse(t, v, &rest)) << t;
        char* stop = nullptr;
        const double want = std::strtod(t, &stop);
        // Comparing the bits tells -0 from 0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&v.number, &want, sizeof want), 0) << t;
        // The reader must also stop where strtod stops: for "1e" the value is 1 and the e is left
        // over.
        EXPECT_EQ(rest, std::string(stop)) << t;
    }
    JsonValue v;
    ASSERT_TRUE(parse("nan", v));
    // NaN is unequal to itself and its bits may vary, so it is kept out of the table above.
    EXPECT_TRUE(std::isnan(v.number));
    // A number at the very end of the range is read without looking past it.
    ASSERT_TRUE(parse("[1,2.5", v) == false);
    ASSERT_TRUE(parse("2.5", v));
    EXPECT_EQ(v.number, 2.5);
}

TEST(ParseJson, DuplicateKeysAreAllKeptInOrder) {
    JsonValue v;
    ASSERT_TRUE(parse(R"({"a":1,"b":[true,null],"a":2})", v));
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].key, "a");
    EXPECT_EQ(v.members[2].key, "a");
    EXPECT_EQ(v.members[2].value.number, 2.0);
    // The lookup returns the first of the duplicates, 1 and not 2.
    EXPECT_EQ(numberMember(v, "a", 9), 1.0);
    ASSERT_NE(findMember(v, "b"), nullptr);
    EXPECT_EQ(findMember(v, "b")->elements.size(), 2u);
    EXPECT_EQ(findMember(v, "c"), nullptr);
}

TEST(ParseJson, NestingIsBounded) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit is inclusive: exactly kJsonMaxDepth nested arrays still read, and one more fails.
    EXPECT_TRUE(reads(nested(kJsonMaxDepth)));
    EXPECT_FALSE(reads(nested(kJsonMaxDepth + 1)));
    EXPECT_FALSE(reads(std::string(200000, '[')));  // fails, not a stack overflow
    std::string objects;
    // Objects have to count toward the depth limit as arrays do.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(reads(objects));
}

TEST(JsonLookups, MembersOfWhatIsNotAnObjectAreAbsent) {
    JsonValue v;
    ASSERT_TRUE(parse(R"([{"a":1}])", v));
    // The root is an array; the lookup does not search the objects inside it.
    EXPECT_EQ(findMember(v, "a"), nullptr);
    EXPECT_EQ(numberMember(v, "a", 4.0), 4.0);
    ASSERT_TRUE(parse(R"({"a":"1","b":true})", v));
    EXPECT_EQ(numberMember(v, "a", 4.0), 4.0);  // present with another type: the default
    EXPECT_EQ(numberMember(v, "b", 5.0), 5.0);
}

TEST(JsonLookups, Vec3OfArrays) {
    struct Case {
        const char* text;
        V3 want;
    };
    // Fewer than two elements give the origin. From two on, each component stands alone: one that
    // is no number reads 0, a missing z is 0, and a fourth element is ignored.
    const Case cases[] = {
        {"[1,2]", {1, 2, 0}},   {"[1,2,3,4]", {1, 2, 3}}, {"[1]", {0, 0, 0}},
        {"5", {0, 0, 0}},       {"[1,\"a\",3]", {1, 0, 3}}, {"{\"x\":1}", {0, 0, 0}},
        {"[null,[1],true]", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        JsonValue v;
        ASSERT_TRUE(parse(c.text, v)) << c.text;
        EXPECT_EQ(vec3Of(v), c.want) << c.text;
    }
}

// ---- Agreement with nlohmann/json on generated documents ----

// The events of a value in document order: what both readers must agree on.
struct Recorder : nlohmann::json::json_sax_t {
    std::vector<std::string> events;
    bool null() override { return add("null"); }
    bool boolean(bool v) override { return add(v ? "true" : "false"); }
    // JsonValue holds a number as a double, so integers are converted before they are recorded.
    // Otherwise 7 and 7.0 could be recorded differently.
    bool number_integer(number_integer_t v) override { return num(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return num(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return num(v); }
    bool string(string_t& v) override { return add("s:" + v); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return add("{"); }
    bool key(string_t& v) override { return add("k:" + v); }
    bool end_object() override { return add("}"); }
    bool start_array(std::size_t) override { return add("["); }
    bool end_array() override { return add("]"); }
    // Returning false makes sax_parse return false, which the test's assertion reports.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool add(std::string e) {
        events.push_back(std::move(e));
        // True tells the nlohmann parser to go on.
        return true;
    }
    bool num(double v) {
        char buf[40];
        // %a writes the double exactly in hexadecimal, so two different values cannot print alike.
        // The longest finite result, such as n:-0x1.fffffffffffffp+1023, has 26 characters and
        // fits the buffer.
        std::snprintf(buf, sizeof buf, "n:%a", v);
        return add(buf);
    }
};

// Walks the tree in document order and records what the nlohmann parser reports while reading:
// brackets around the contents and each key before its value. The prefixes s: and k: keep the
// string "true" apart from the keyword and from a key.
void flatten(const JsonValue& v, Recorder& r) {
    switch (v.type) {
        case JsonType::Null: r.add("null"); break;
        case JsonType::Bool: r.add(v.flag ? "true" : "false"); break;
        case JsonType::Number: r.num(v.number); break;
        case JsonType::String: r.add("s:" + v.text); break;
        case JsonType::Array:
            r.add("[");
            for (const JsonValue& e : v.elements) flatten(e, r);
            r.add("]");
            break;
        case JsonType::Object:
            r.add("{");
            for (const JsonMember& m : v.members) {
                r.add("k:" + m.key);
                flatten(m.value, r);
            }
            r.add("}");
            break;
    }
}

// A seeded document generator: nested values, numbers in many spellings, strings without the
// bytes whose escapes the reader leaves undecoded, duplicate keys, varied white space.
struct Gen {
    uint32_t state;
    uint32_t next() { return state = mix32(state + 0x9E3779B9u); }
    // n must not be 0, because of the remainder.
    uint32_t pick(uint32_t n) { return next() % n; }
    std::string space() {
        static const char* ws[] = {"", " ", "\n", "\t", "\r\n  "};
        return ws[pick(5)];
    }
    // Digits without a leading zero (JSON has none), one to n of them.
    std::string digits(uint32_t n) {
        // For n above 1 the first digit is 1 to 9 and up to n - 1 more follow; only n = 1 allows a
        // lone 0. number() asks for 6 or 20, so its integer part does not start with 0.
        std::string s(1, static_cast<char>((n == 1 ? '0' : '1') + pick(n == 1 ? 10 : 9)));
        for (uint32_t k = pick(n); k > 0; --k) s += static_cast<char>('0' + pick(10));
        return s;
    }
    // Short numbers mostly, and some of up to 38 digits with powers of ten past 22, where
    // the reader leaves its exact shortcut.
    std::string number() {
        std::string s = pick(3) == 0 ? "-" : "";
        s += digits(pick(2) ? 6 : 20);
        if (pick(2)) {
            s += '.';
            for (uint32_t k = 1 + pick(pick(2) ? 4 : 18); k > 0; --k) s += static_cast<char>('0' + pick(10));
        }
        // Exponents stay below 280. With at most 20 digits before the point the value stays under
        // 1e299, within the range of a double; nlohmann treats an overflowing number as an error.
        if (pick(3) == 0)
            s += std::string(pick(2) ? "e" : "E") + (pick(3) == 0 ? "-" : pick(2) ? "+" : "") +
                 std::to_string(pick(pick(2) ? 25 : 280));
        return s;
    }
    std::string string() {
        // The pieces hold no quote, backslash or control character, and their non-ASCII bytes are
        // valid UTF-8, which nlohmann requires. Brackets, commas and colons check that a string is
        // not ended early by them.
        static const char* pieces[] = {"pole", " ", "x", "7", "caf\xC3\xA9", "/", "{", "]", ":", ",", "\xE2\x82\xAC"};
        std::string s = "\"";
        for (uint32_t n = pick(6); n > 0; --n) s += pieces[pick(11)];
        return s + "\"";
    }
    std::string value(int depth) {
        // Past depth 5 only the four scalar cases can be drawn, which ends the recursion: at most
        // six containers are nested, at depths 0 to 5.
        const uint32_t k = depth > 5 ? pick(4) : pick(6);
        switch (k) {
            case 0: return number();
            case 1: return string();
            case 2: return pick(3) == 0 ? "null" : (pick(2) ? "true" : "false");
            case 3: return number();
            case 4: {
                std::string s = "[" + space();
                for (uint32_t n = pick(5), i = 0; i < n; ++i) s += (i ? "," : "") + space() + value(depth + 1) + space();
                return s + "]";
            }
            default: {
                // With five keys and up to four members, duplicates turn up often. The empty key
                // is among them.
                static const char* keys[] = {"\"a\"", "\"pos\"", "\"id\"", "\"\"", "\"b c\""};
                std::string s = "{" + space();
                for (uint32_t n = pick(5), i = 0; i < n; ++i)
                    s += (i ? "," : "") + space() + keys[pick(5)] + space() + ":" + space() + value(depth + 1);
                return s + space() + "}";
            }
        }
    }
};

TEST(ParseJsonAgreement, SameValuesOrderAndDuplicatesAsNlohmann) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Gen g{seed};
        // Failures print the document itself. A seed alone does not identify it across compilers,
        // since the operands of + may draw from the generator in either order.
        const std::string doc = g.space() + g.value(0) + g.space();
        Recorder want;
        ASSERT_TRUE(nlohmann::json::sax_parse(doc, &want)) << doc;
        JsonValue v;
        std::string rest;
        ASSERT_TRUE(parse(doc, v, &rest)) << doc;
        // Our reader stops after the value, so the trailing white space is still there and nothing
        // else may be.
        EXPECT_EQ(rest.find_first_not_of(" \t\r\n"), std::string::npos) << doc;
        Recorder got;
        flatten(v, got);
        ASSERT_EQ(got.events, want.events) << doc;
    }
}

}  // namespace
}  // namespace kestrin
