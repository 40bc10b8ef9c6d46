// Recursive descent over the byte range, one level of recursion per nesting level (bounded by
// kJsonMaxDepth). Numbers: plain decimal numbers go through from_chars, which rounds exactly as
// strtod does and is much faster; anything else strtod may take (a plus sign, hexadecimal,
// inf, nan) goes through strtod on a zero-terminated copy of the token, so neither ever reads
// past the end of the range.
#include "net/json.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kestrin {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes strtod may consume after its leading white space: digits, signs, the point, exponent
// and hexadecimal letters, inf/infinity/nan and nan's "(chars)".
bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
}

bool isPlainDecimal(const char* b, const char* e) {
    for (const char* p = b; p < e; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
    }
    return b < e && *b != '+';
}

bool parseNumber(const char*& cur, const char* end, JsonValue& out) {
    // The token: strtod's own leading white space (beyond JSON's), then its number bytes.
    const char* tok = cur;
    while (tok < end && (*tok == '\v' || *tok == '\f' || isSpace(*tok))) ++tok;
    const char* tokEnd = tok;
    while (tokEnd < end && isNumberByte(*tokEnd)) ++tokEnd;
    if (tok == tokEnd) return false;

    if (isPlainDecimal(tok, tokEnd)) {
        double v = 0.0;
        const auto r = std::from_chars(tok, tokEnd, v);
        if (r.ec == std::errc{}) {
            out.number = v;
            cur = r.ptr;
            return true;
        }
        // Out of range (or anything from_chars declines): strtod's answer, below.
    }
    const auto n = static_cast<size_t>(tokEnd - tok);
    char small[64];
    std::string large;
    char* buf = small;
    if (n + 1 > sizeof small) {
        large.assign(tok, n);
        buf = large.data();
    } else {
        std::memcpy(small, tok, n);
        small[n] = '\0';
    }
    char* stop = nullptr;
    const double v = std::strtod(buf, &stop);
    if (stop == buf) return false;
    out.number = v;
    cur = tok + (stop - buf);
    return true;
}

bool startsWith(const char* cur, const char* end, std::string_view word) {
    return static_cast<size_t>(end - cur) >= word.size() && std::memcmp(cur, word.data(), word.size()) == 0;
}

void skipSpace(const char*& cur, const char* end) {
    while (cur < end && isSpace(*cur)) ++cur;
}

bool parseValue(const char*& cur, const char* end, JsonValue& out, int32_t depth);

bool parseString(const char*& cur, const char* end, JsonValue& out) {
    out.type = JsonType::String;
    ++cur;
    const char* run = cur;  // bytes taken as they are, appended in runs
    while (true) {
        if (cur >= end) return false;
        const char c = *cur;
        if (c == '"') break;
        if (c == '\\' && cur + 1 < end) {
            out.text.append(run, cur);
            ++cur;  // the following byte is taken literally
            run = cur;
        }
        ++cur;
    }
    out.text.append(run, cur);
    ++cur;
    return true;
}

bool parseArray(const char*& cur, const char* end, JsonValue& out, int32_t depth) {
    out.type = JsonType::Array;
    ++cur;
    skipSpace(cur, end);
    if (cur < end && *cur == ']') {
        ++cur;
        return true;
    }
    while (true) {
        out.elements.emplace_back();
        if (!parseValue(cur, end, out.elements.back(), depth + 1)) return false;
        skipSpace(cur, end);
        if (cur >= end) return false;
        if (*cur == ',') {
            ++cur;
            continue;
        }
        if (*cur == ']') {
            ++cur;
            return true;
        }
        return false;
    }
}

bool parseObject(const char*& cur, const char* end, JsonValue& out, int32_t depth) {
    out.type = JsonType::Object;
    ++cur;
    skipSpace(cur, end);
    if (cur < end && *cur == '}') {
        ++cur;
        return true;
    }
    while (true) {
        skipSpace(cur, end);
        JsonValue key;
        if (!parseValue(cur, end, key, depth + 1) || key.type != JsonType::String) return false;
        skipSpace(cur, end);
        if (cur >= end || *cur != ':') return false;
        ++cur;
        out.members.push_back(JsonMember{std::move(key.text), JsonValue{}});
        if (!parseValue(cur, end, out.members.back().value, depth + 1)) return false;
        skipSpace(cur, end);
        if (cur >= end) return false;
        if (*cur == ',') {
            ++cur;
            continue;
        }
        if (*cur == '}') {
            ++cur;
            return true;
        }
        return false;
    }
}

bool parseValue(const char*& cur, const char* end, JsonValue& out, int32_t depth) {
    skipSpace(cur, end);
    if (cur >= end) return false;
    switch (*cur) {
        case '{':
            return depth < kJsonMaxDepth && parseObject(cur, end, out, depth);
        case '[':
            return depth < kJsonMaxDepth && parseArray(cur, end, out, depth);
        case '"':
            return parseString(cur, end, out);
        default:
            break;
    }
    if (startsWith(cur, end, "true")) {
        out.type = JsonType::Bool;
        out.flag = true;
        cur += 4;
        return true;
    }
    if (startsWith(cur, end, "false")) {
        out.type = JsonType::Bool;
        cur += 5;
        return true;
    }
    if (startsWith(cur, end, "null")) {
        out.type = JsonType::Null;
        cur += 4;
        return true;
    }
    out.type = JsonType::Number;
    return parseNumber(cur, end, out);
}

}  // namespace

bool parseJson(const char*& cursor, const char* end, JsonValue& out) {
    out = JsonValue{};
    if (cursor == nullptr || end == nullptr || end < cursor) return false;
    return parseValue(cursor, end, out, 0);
}

const JsonValue* findMember(const JsonValue& value, std::string_view key) {
    if (value.type != JsonType::Object) return nullptr;
    for (const JsonMember& m : value.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

double numberMember(const JsonValue& value, std::string_view key, double fallback) {
    const JsonValue* m = findMember(value, key);
    return m != nullptr && m->type == JsonType::Number ? m->number : fallback;
}

V3 vec3Of(const JsonValue& value) {
    if (value.type != JsonType::Array || value.elements.size() < 2) return {};
    const auto& e = value.elements;
    auto num = [](const JsonValue& v) { return v.type == JsonType::Number ? static_cast<float>(v.number) : 0.0f; };
    return {num(e[0]), num(e[1]), e.size() > 2 ? num(e[2]) : 0.0f};
}

}  // namespace kestrin
