// One pass over the bytes builds the flat document, with an explicit stack of the containers
// still open (no recursion; the depth is bounded by kJsonMaxDepth). Strings are found with
// memchr and, without a backslash, kept as a place in the text. Numbers: a plain decimal of
// at most 19 digits whose digits and power of ten are both exact doubles is one multiply or
// divide, which rounds exactly as strtod does (Clinger's fast path); other plain decimals go
// through from_chars (strtod's rounding too); anything else strtod may take (a plus sign,
// hexadecimal, inf, nan) goes through strtod on a zero-terminated copy of the token, so
// nothing ever reads past the end of the range.
#include "net/json.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kestrin {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes strtod may consume after its leading white space: digits, signs, the point, exponent
// and hexadecimal letters, inf/infinity/nan and nan's "(chars)".
bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
}

bool isPlainDecimal(const char* b, const char* e) {
    for (const char* p = b; p < e; ++p) {
        const char c = *p;
        if (!(isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
    }
    return b < e && *b != '+';
}

// -?d+(.d+)?([eE][+-]?d+)? with at most 19 digits, m <= 2^53 and |power| <= 22, followed by a
// byte that cannot continue a number: false (nothing moved) for anything else.
bool fastNumber(const char*& cur, const char* end, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = cur;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, power = 0;
    const char* start = p;
    for (; p < end && isDigit(*p); ++p, ++digits) {
        if (digits == 19) return false;
        m = m * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p == start) return false;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        for (; p < end && isDigit(*p); ++p, ++digits, --power) {
            if (digits == 19) return false;
            m = m * 10 + static_cast<uint64_t>(*p - '0');
        }
        if (p == fraction) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        const char* first = p;
        int e = 0;
        for (; p < end && isDigit(*p); ++p)
            if (e < 10000) e = e * 10 + (*p - '0');
        if (p == first) return false;
        power += down ? -e : e;
    }
    if ((p < end && isNumberByte(*p)) || m > (uint64_t{1} << 53) || power < -22 || power > 22) return false;
    double v = static_cast<double>(m);
    v = power < 0 ? v / kPow10[-power] : v * kPow10[power];
    out = negative ? -v : v;
    cur = p;
    return true;
}

bool parseNumber(const char*& cur, const char* end, double& out) {
    if (fastNumber(cur, end, out)) return true;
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
            out = v;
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
    out = v;
    cur = tok + (stop - buf);
    return true;
}

bool startsWith(const char* cur, const char* end, std::string_view word) {
    return static_cast<size_t>(end - cur) >= word.size() && std::memcmp(cur, word.data(), word.size()) == 0;
}

void skipSpace(const char*& cur, const char* end) {
    while (cur < end && isSpace(*cur)) ++cur;
}

}  // namespace

class JsonParser {
public:
    using Node = JsonDocument::Node;

    JsonParser(JsonDocument& doc, const char* begin, const char* end) : doc_(doc), cur_(begin), end_(end), base_(begin) {}

    bool run() {
        auto& nodes = doc_.nodes_;
        std::vector<uint32_t> open;  // containers not yet closed, innermost last
        goto value;

    value:
        skipSpace(cur_, end_);
        if (cur_ >= end_) return false;
        switch (*cur_) {
            case '{':
            case '[': {
                const bool object = *cur_ == '{';
                if (open.size() >= static_cast<size_t>(kJsonMaxDepth)) return false;
                const auto at = static_cast<uint32_t>(nodes.size());
                nodes.emplace_back().type = static_cast<uint8_t>(object ? JsonType::Object : JsonType::Array);
                nodes.back().count = 0;
                ++cur_;
                skipSpace(cur_, end_);
                if (cur_ < end_ && *cur_ == (object ? '}' : ']')) {
                    ++cur_;
                    nodes[at].end = at + 1;
                    goto after;
                }
                open.push_back(at);
                if (object) goto key;
                goto value;
            }
            case '"':
                if (!string()) return false;
                goto after;
            default:
                if (!scalar()) return false;
                goto after;
        }

    key:
        // A key is read by the value grammar and must be a string: only a quote starts one.
        skipSpace(cur_, end_);
        if (cur_ >= end_ || *cur_ != '"' || !string()) return false;
        skipSpace(cur_, end_);
        if (cur_ >= end_ || *cur_ != ':') return false;
        ++cur_;
        goto value;

    after:
        if (open.empty()) return true;
        {
            Node& top = nodes[open.back()];
            const bool object = top.type == static_cast<uint8_t>(JsonType::Object);
            ++top.count;
            skipSpace(cur_, end_);
            if (cur_ >= end_) return false;
            if (*cur_ == ',') {
                ++cur_;
                if (object) goto key;
                goto value;
            }
            if (*cur_ != (object ? '}' : ']')) return false;
            ++cur_;
            top.end = static_cast<uint32_t>(nodes.size());
            open.pop_back();
        }
        goto after;
    }

    const char* cursor() const { return cur_; }

private:
    // A quoted string at the cursor: the bytes up to the closing quote, a backslash dropped
    // and the byte after it taken literally.
    bool string() {
        ++cur_;
        const auto n = static_cast<size_t>(end_ - cur_);
        const auto* quote = static_cast<const char*>(std::memchr(cur_, '"', n));
        if (quote == nullptr) return false;
        Node& node = doc_.nodes_.emplace_back();
        node.type = static_cast<uint8_t>(JsonType::String);
        if (std::memchr(cur_, '\\', static_cast<size_t>(quote - cur_)) == nullptr) {
            node.str = {static_cast<uint32_t>(cur_ - base_), static_cast<uint32_t>(quote - cur_)};
            node.end = static_cast<uint32_t>(doc_.nodes_.size());
            cur_ = quote + 1;
            return true;
        }
        std::string& arena = doc_.arena_;
        const size_t from = arena.size();
        const char* run = cur_;
        const char* p = cur_;
        while (true) {
            if (p >= end_) return false;
            if (*p == '"') break;
            if (*p == '\\' && p + 1 < end_) {
                arena.append(run, p);
                run = ++p;  // the following byte is taken literally
            }
            ++p;
        }
        arena.append(run, p);
        node.flag = 1;
        node.str = {static_cast<uint32_t>(from), static_cast<uint32_t>(arena.size() - from)};
        node.end = static_cast<uint32_t>(doc_.nodes_.size());
        cur_ = p + 1;
        return true;
    }

    // true, false or null by their first letters (the byte after is not looked at), else a
    // number.
    bool scalar() {
        Node& node = doc_.nodes_.emplace_back();
        node.end = static_cast<uint32_t>(doc_.nodes_.size());
        if (startsWith(cur_, end_, "true")) {
            node.type = static_cast<uint8_t>(JsonType::Bool);
            node.flag = 1;
            cur_ += 4;
            return true;
        }
        if (startsWith(cur_, end_, "false")) {
            node.type = static_cast<uint8_t>(JsonType::Bool);
            cur_ += 5;
            return true;
        }
        if (startsWith(cur_, end_, "null")) {
            cur_ += 4;
            return true;
        }
        node.type = static_cast<uint8_t>(JsonType::Number);
        return parseNumber(cur_, end_, node.number);
    }

    JsonDocument& doc_;
    const char* cur_;
    const char* end_;
    const char* base_;
};

bool JsonDocument::parse(const char*& cursor, const char* end) {
    nodes_.clear();
    arena_.clear();
    text_ = cursor;
    if (cursor == nullptr || end == nullptr || end < cursor ||
        static_cast<uint64_t>(end - cursor) >= std::numeric_limits<uint32_t>::max())
        return false;
    // A city export takes some 7 bytes a value; a denser document grows the list past this.
    nodes_.reserve(static_cast<size_t>(end - cursor) / 6 + 1);
    JsonParser p(*this, cursor, end);
    const bool ok = p.run();
    cursor = p.cursor();
    if (!ok) nodes_.clear();
    return ok;
}

// --- JsonRef

JsonType JsonRef::type() const { return doc_ ? static_cast<JsonType>(doc_->nodes_[index_].type) : JsonType::Null; }

double JsonRef::number() const { return type() == JsonType::Number ? doc_->nodes_[index_].number : 0.0; }

bool JsonRef::flag() const { return type() == JsonType::Bool && doc_->nodes_[index_].flag != 0; }

std::string_view JsonRef::text() const {
    if (type() != JsonType::String) return {};
    const JsonDocument::Node& n = doc_->nodes_[index_];
    return {(n.flag ? doc_->arena_.data() : doc_->text_) + n.str.offset, n.str.length};
}

uint32_t JsonRef::size() const {
    const JsonType t = type();
    return t == JsonType::Array || t == JsonType::Object ? doc_->nodes_[index_].count : 0;
}

JsonRef::Range JsonRef::elements() const {
    if (type() != JsonType::Array) return {{doc_, 0, false}, {doc_, 0, false}};
    return {{doc_, index_ + 1, false}, {doc_, doc_->nodes_[index_].end, false}};
}

JsonRef::Range JsonRef::members() const {
    if (type() != JsonType::Object) return {{doc_, 0, true}, {doc_, 0, true}};
    return {{doc_, index_ + 1, true}, {doc_, doc_->nodes_[index_].end, true}};
}

JsonRef JsonRef::find(std::string_view key) const {
    const Range r = members();
    for (Iterator it = r.begin(); it != r.end(); ++it)
        if (it.key() == key) return *it;
    return {};
}

JsonRef JsonRef::Iterator::operator*() const { return {doc_, members_ ? index_ + 1 : index_}; }

JsonRef::Iterator& JsonRef::Iterator::operator++() {
    // A member's key is one string node; its value follows it.
    index_ = doc_->nodes_[members_ ? index_ + 1 : index_].end;
    return *this;
}

std::string_view JsonRef::Iterator::key() const { return JsonRef(doc_, index_).text(); }

// --- the tree

namespace {

void toValue(JsonRef v, JsonValue& out) {
    out.type = v.type();
    switch (out.type) {
        case JsonType::Number: out.number = v.number(); break;
        case JsonType::Bool: out.flag = v.flag(); break;
        case JsonType::String: out.text = v.text(); break;
        case JsonType::Array:
            out.elements.resize(v.size());
            {
                size_t i = 0;
                for (JsonRef e : v.elements()) toValue(e, out.elements[i++]);
            }
            break;
        case JsonType::Object:
            out.members.resize(v.size());
            {
                size_t i = 0;
                const JsonRef::Range r = v.members();
                for (JsonRef::Iterator it = r.begin(); it != r.end(); ++it, ++i) {
                    out.members[i].key = it.key();
                    toValue(*it, out.members[i].value);
                }
            }
            break;
        case JsonType::Null: break;
    }
}

float numberAsFloat(JsonType type, double number) {
    return type == JsonType::Number ? static_cast<float>(number) : 0.0f;
}

}  // namespace

bool parseJson(const char*& cursor, const char* end, JsonValue& out) {
    out = JsonValue{};
    JsonDocument doc;
    if (!doc.parse(cursor, end)) return false;
    toValue(doc.root(), out);
    return true;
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

double numberMember(JsonRef value, std::string_view key, double fallback) {
    const JsonRef m = value.find(key);
    return m.type() == JsonType::Number ? m.number() : fallback;
}

V3 vec3Of(const JsonValue& value) {
    if (value.type != JsonType::Array || value.elements.size() < 2) return {};
    const auto& e = value.elements;
    auto num = [](const JsonValue& v) { return numberAsFloat(v.type, v.number); };
    return {num(e[0]), num(e[1]), e.size() > 2 ? num(e[2]) : 0.0f};
}

V3 vec3Of(JsonRef value) {
    if (value.type() != JsonType::Array || value.size() < 2) return {};
    float c[3] = {0.0f, 0.0f, 0.0f};
    int i = 0;
    for (JsonRef e : value.elements()) {
        c[i] = numberAsFloat(e.type(), e.number());
        if (++i == 3) break;
    }
    return {c[0], c[1], c[2]};
}

}  // namespace kestrin
