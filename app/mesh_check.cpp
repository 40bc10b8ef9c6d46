// Mesh file checks. The PLY walk reads the whole file as the header describes it, without
// keeping anything but counts, so a declared count the file cannot hold costs nothing: the walk
// meets the end of the file first.
#include "app/mesh_check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// --- PLY

enum class PlyType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

bool plyType(std::string_view name, PlyType& t) {
    static const std::pair<const char*, PlyType> kTypes[] = {
        {"char", PlyType::Int8},     {"int8", PlyType::Int8},     {"uchar", PlyType::UInt8},
        {"uint8", PlyType::UInt8},   {"short", PlyType::Int16},   {"int16", PlyType::Int16},
        {"ushort", PlyType::UInt16}, {"uint16", PlyType::UInt16}, {"int", PlyType::Int32},
        {"int32", PlyType::Int32},   {"uint", PlyType::UInt32},   {"uint32", PlyType::UInt32},
        {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64},
        {"float64", PlyType::Float64},
    };
    for (const auto& [n, type] : kTypes)
        if (name == n) {
            t = type;
            return true;
        }
    return false;
}

size_t plySize(PlyType t) {
    switch (t) {
        case PlyType::Int8:
        case PlyType::UInt8: return 1;
        case PlyType::Int16:
        case PlyType::UInt16: return 2;
        case PlyType::Int32:
        case PlyType::UInt32:
        case PlyType::Float32: return 4;
        case PlyType::Float64: return 8;
    }
    return 1;
}

bool isFloat(PlyType t) { return t == PlyType::Float32 || t == PlyType::Float64; }

void intRange(PlyType t, int64_t& lo, int64_t& hi) {
    switch (t) {
        case PlyType::Int8: lo = INT8_MIN, hi = INT8_MAX; return;
        case PlyType::UInt8: lo = 0, hi = UINT8_MAX; return;
        case PlyType::Int16: lo = INT16_MIN, hi = INT16_MAX; return;
        case PlyType::UInt16: lo = 0, hi = UINT16_MAX; return;
        case PlyType::Int32: lo = INT32_MIN, hi = INT32_MAX; return;
        default: lo = 0, hi = UINT32_MAX; return;
    }
}

struct PlyProperty {
    std::string name;
    bool list = false;
    PlyType countType = PlyType::UInt8;
    PlyType type = PlyType::Float32;
};

struct PlyElement {
    std::string name;
    uint64_t count = 0;
    std::vector<PlyProperty> props;
};

enum class PlyFormat { Ascii, Little, Big };

// The lists that index vertices: a face's corners.
bool isFaceList(const PlyElement& e, const PlyProperty& p) {
    return e.name == "face" && p.list && (p.name == "vertex_indices" || p.name == "vertex_index");
}

std::string at(const PlyElement& e, uint64_t i) { return e.name + " " + std::to_string(i); }

class PlyWalk {
public:
    PlyWalk(std::string_view bytes, std::string& problem) : bytes_(bytes), problem_(problem) {}

    bool run() {
        if (!header()) return false;
        for (const PlyElement& e : elements_)
            if (e.name == "vertex") vertices_ = e.count;
        for (const PlyElement& e : elements_)
            for (uint64_t i = 0; i < e.count; ++i)
                if (!(format_ == PlyFormat::Ascii ? asciiInstance(e, i) : binaryInstance(e, i))) return false;
        return true;
    }

private:
    bool fail(const std::string& what) {
        problem_ = "is not a usable PLY file: " + what;
        return false;
    }
    bool truncated(const std::string& where) {
        problem_ = "is a truncated PLY file: it ends in " + where;
        return false;
    }

    // The next line of the header or of an ASCII body, without its line end; false at the end.
    bool nextLine(std::string_view& line) {
        if (pos_ >= bytes_.size()) return false;
        const size_t nl = bytes_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            // Only a body's last line may go without its line end.
            if (!inBody_) return false;
            line = bytes_.substr(pos_);
            pos_ = bytes_.size();
        } else {
            line = bytes_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

    bool header() {
        std::string_view line;
        if (!nextLine(line) || line != "ply") return fail("it does not start with the line \"ply\"");
        bool formatSeen = false;
        while (true) {
            if (!nextLine(line)) return truncated("its header (no \"end_header\" line)");
            const std::vector<std::string_view> w = words(line);
            if (w.empty()) continue;
            if (w[0] == "end_header") break;
            if (w[0] == "comment" || w[0] == "obj_info") continue;
            if (w[0] == "format") {
                if (w.size() != 3 || w[2] != "1.0") return fail("the format line \"" + std::string(line) + "\" is not understood");
                if (w[1] == "ascii") format_ = PlyFormat::Ascii;
                else if (w[1] == "binary_little_endian") format_ = PlyFormat::Little;
                else if (w[1] == "binary_big_endian") format_ = PlyFormat::Big;
                else return fail("the format line \"" + std::string(line) + "\" is not understood");
                formatSeen = true;
            } else if (w[0] == "element") {
                uint64_t count = 0;
                const char* end = w.size() == 3 ? w[2].data() + w[2].size() : nullptr;
                if (w.size() != 3 || std::from_chars(w[2].data(), end, count).ptr != end || count > UINT32_MAX)
                    return fail("the element line \"" + std::string(line) + "\" is not \"element NAME COUNT\"");
                elements_.push_back({std::string(w[1]), count, {}});
            } else if (w[0] == "property") {
                if (elements_.empty()) return fail("a property comes before any element");
                PlyProperty p;
                const bool list = w.size() == 5 && w[1] == "list";
                if (list) {
                    p.list = true;
                    if (!plyType(w[2], p.countType) || isFloat(p.countType) || !plyType(w[3], p.type))
                        return fail("the property line \"" + std::string(line) + "\" has an unknown type");
                    p.name = std::string(w[4]);
                } else if (w.size() == 3) {
                    if (!plyType(w[1], p.type)) return fail("the property line \"" + std::string(line) + "\" has an unknown type");
                    p.name = std::string(w[2]);
                } else {
                    return fail("the property line \"" + std::string(line) + "\" is not understood");
                }
                elements_.back().props.push_back(p);
            } else {
                return fail("the header line \"" + std::string(line) + "\" is not understood");
            }
        }
        if (!formatSeen) return fail("its header has no format line");
        for (const PlyElement& e : elements_)
            if (e.count > 0 && e.props.empty()) return fail("the element \"" + e.name + "\" has no properties");
        inBody_ = true;
        return true;
    }

    // A value of type t read from text, checked as the file's type allows.
    bool asciiValue(std::string_view text, PlyType t, double& v) {
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        const char* end = text.data() + text.size();
        if (isFloat(t)) {
            auto r = std::from_chars(text.data(), end, v);
            return r.ec == std::errc() && r.ptr == end && std::isfinite(v) &&
                   (t == PlyType::Float64 || std::fabs(v) <= 3.4028234663852886e38);
        }
        int64_t i = 0;
        auto r = std::from_chars(text.data(), end, i);
        int64_t lo = 0, hi = 0;
        intRange(t, lo, hi);
        v = double(i);
        return r.ec == std::errc() && r.ptr == end && i >= lo && i <= hi;
    }

    bool asciiInstance(const PlyElement& e, uint64_t i) {
        std::string_view line;
        if (!nextLine(line)) return truncated(at(e, i) + " of " + std::to_string(e.count));
        // A last line without its line end, short of values, is where the file was cut.
        if (pos_ == bytes_.size() && bytes_.back() != '\n' && !asciiLine(e, i, line))
            return truncated(at(e, i) + " of " + std::to_string(e.count));
        return asciiLine(e, i, line);
    }

    bool asciiLine(const PlyElement& e, uint64_t i, std::string_view line) {
        const std::vector<std::string_view> w = words(line);
        size_t k = 0;
        for (const PlyProperty& p : e.props) {
            double v = 0;
            uint64_t n = 1;
            if (p.list) {
                if (k >= w.size() || !asciiValue(w[k], p.countType, v) || v < 0)
                    return fail(at(e, i) + ": the count of \"" + p.name + "\" is not readable");
                n = uint64_t(v);
                ++k;
                if (isFaceList(e, p) && n < 3) return fail(at(e, i) + " has fewer than three corners");
            }
            for (uint64_t j = 0; j < n; ++j, ++k) {
                if (k >= w.size()) return fail(at(e, i) + " ends before its \"" + p.name + "\" values");
                if (!asciiValue(w[k], p.type, v))
                    return fail(at(e, i) + ": \"" + std::string(w[k]) + "\" is not a " + (isFloat(p.type) ? "finite number" : "whole number of its type"));
                if (isFaceList(e, p) && !(v >= 0 && uint64_t(v) < vertices_))
                    return fail(at(e, i) + " names vertex " + std::string(w[k]) + " of " + std::to_string(vertices_));
            }
        }
        if (k != w.size()) return fail(at(e, i) + " holds more values than its properties");
        return true;
    }

    bool binaryValue(PlyType t, double& v) {
        const size_t n = plySize(t);
        if (bytes_.size() - pos_ < n) return false;
        unsigned char b[8];
        std::memcpy(b, bytes_.data() + pos_, n);
        pos_ += n;
        if (format_ == PlyFormat::Big) std::reverse(b, b + n);
        switch (t) {
            case PlyType::Int8: v = double(int8_t(b[0])); break;
            case PlyType::UInt8: v = double(b[0]); break;
            case PlyType::Int16: { int16_t x; std::memcpy(&x, b, 2); v = x; break; }
            case PlyType::UInt16: { uint16_t x; std::memcpy(&x, b, 2); v = x; break; }
            case PlyType::Int32: { int32_t x; std::memcpy(&x, b, 4); v = x; break; }
            case PlyType::UInt32: { uint32_t x; std::memcpy(&x, b, 4); v = x; break; }
            case PlyType::Float32: { float x; std::memcpy(&x, b, 4); v = x; break; }
            case PlyType::Float64: { double x; std::memcpy(&x, b, 8); v = x; break; }
        }
        return true;
    }

    bool binaryInstance(const PlyElement& e, uint64_t i) {
        const std::string where = at(e, i) + " of " + std::to_string(e.count);
        for (const PlyProperty& p : e.props) {
            double v = 0;
            uint64_t n = 1;
            if (p.list) {
                if (!binaryValue(p.countType, v)) return truncated(where);
                if (v < 0) return fail(at(e, i) + ": the count of \"" + p.name + "\" is negative");
                n = uint64_t(v);
                if (isFaceList(e, p) && n < 3) return fail(at(e, i) + " has fewer than three corners");
                if (n > (bytes_.size() - pos_) / plySize(p.type)) return truncated(where);
            }
            for (uint64_t j = 0; j < n; ++j) {
                if (!binaryValue(p.type, v)) return truncated(where);
                if (!std::isfinite(v)) return fail(at(e, i) + ": \"" + p.name + "\" is not a finite number");
                if (isFaceList(e, p) && !(v >= 0 && uint64_t(v) < vertices_))
                    return fail(at(e, i) + " names vertex " + std::to_string(int64_t(v)) + " of " + std::to_string(vertices_));
            }
        }
        return true;
    }

    std::string_view bytes_;
    std::string& problem_;
    size_t pos_ = 0;
    bool inBody_ = false;
    PlyFormat format_ = PlyFormat::Ascii;
    std::vector<PlyElement> elements_;
    uint64_t vertices_ = 0;
};

// A little-endian 32-bit word at byte at.
uint32_t le32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
    return v;
}

// --- FBX: the importer leaks every element it has read when it meets the end of an ASCII file
// inside a { } block (it throws from the constructor of the block that owns them), and what it
// made of the objects when the file has no "Connections" section (the last one, so the first to
// go when a file is cut short): both are refused here. ASCII strings are in double quotes,
// comments run from ';' to the end of the line. A binary file's top-level records are walked by
// their end offsets; the importer checks the records' own lengths before it parses anything.

bool fbxSections(bool objects, bool connections, std::string& problem) {
    if (objects && connections) return true;
    problem = std::string("is ") + (objects ? "a truncated FBX file: it has no \"Connections\" section"
                                            : "not a usable FBX file: it has no \"Objects\" section");
    return false;
}

bool checkBinaryFbx(std::string_view b, std::string& problem) {
    constexpr size_t kHeader = 27;  // magic, 0x1A 0x00, version
    if (b.size() < kHeader) {
        problem = "is a truncated FBX file: it holds " + std::to_string(b.size()) + " bytes, less than its header";
        return false;
    }
    const uint32_t version = le32(b, 23);
    const size_t word = version >= 7500 ? 8 : 4;
    bool objects = false, connections = false;
    for (size_t pos = kHeader; pos + 3 * word + 1 <= b.size();) {
        uint64_t end = 0;
        for (size_t i = word; i-- > 0;) end = (end << 8) | static_cast<unsigned char>(b[pos + i]);
        if (end == 0) break;  // the null record that closes the top level
        const size_t nameLen = static_cast<unsigned char>(b[pos + 3 * word]);
        if (end > b.size() || pos + 3 * word + 1 + nameLen > b.size()) {
            problem = "is a truncated FBX file: a record at byte " + std::to_string(pos) + " ends past the end of the file";
            return false;
        }
        if (end <= pos) break;
        const std::string_view name = b.substr(pos + 3 * word + 1, nameLen);
        objects = objects || name == "Objects";
        connections = connections || name == "Connections";
        pos = size_t(end);
    }
    return fbxSections(objects, connections, problem);
}

bool checkFbx(std::string_view b, std::string& problem) {
    if (b.substr(0, 18) == "Kaydara FBX Binary") return checkBinaryFbx(b, problem);
    bool objects = false, connections = false;
    // A key at the top level: "Name:" at the start of a line outside every block.
    auto topKey = [&](size_t i) {
        const std::string_view rest = b.substr(i);
        objects = objects || rest.substr(0, 8) == "Objects:";
        connections = connections || rest.substr(0, 12) == "Connections:";
    };
    int64_t depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < b.size(); ++i) {
        const char c = b[i];
        if (!quoted && depth == 0 && (i == 0 || b[i - 1] == '\n')) topKey(i);
        if (quoted) {
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            const size_t nl = b.find('\n', i);
            if (nl == std::string_view::npos) break;
            i = nl;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth < 0) {
            problem = "is not a usable FBX file: a '}' at byte " + std::to_string(i) + " closes no block";
            return false;
        }
    }
    if (quoted || depth > 0) {
        problem = "is a truncated FBX file: it ends inside " + std::string(quoted ? "a string" : "a { } block");
        return false;
    }
    return fbxSections(objects, connections, problem);
}

// --- glTF: the importer takes one whose JSON does not parse for a file of no known format.

// The importer reads past the end of a line loop or strip of fewer than two elements and of a
// triangle strip or fan of fewer than three, and asks for all the memory there is for an empty
// one: each primitive must hold the least its mode draws (its indices, or else its positions).
bool checkGltfPrimitives(const nlohmann::json& doc, const char* format, std::string& problem) {
    const auto list = [&](const nlohmann::json& in, const char* key) -> const nlohmann::json* {
        const auto it = in.is_object() ? in.find(key) : in.end();
        return in.is_object() && it != in.end() && it->is_array() ? &*it : nullptr;
    };
    const nlohmann::json* meshes = list(doc, "meshes");
    const nlohmann::json* accessors = list(doc, "accessors");
    if (!meshes || !accessors) return true;
    // The count of accessor i, or -1 when it has none the importer would take.
    const auto countOf = [&](const nlohmann::json* i) -> double {
        if (!i || !i->is_number_unsigned() || i->get<size_t>() >= accessors->size()) return -1;
        const nlohmann::json& a = (*accessors)[i->get<size_t>()];
        return a.is_object() && a.contains("count") && a["count"].is_number() ? a["count"].get<double>() : -1;
    };
    for (size_t m = 0; m < meshes->size(); ++m) {
        const nlohmann::json* primitives = list((*meshes)[m], "primitives");
        for (size_t p = 0; primitives && p < primitives->size(); ++p) {
            const nlohmann::json& prim = (*primitives)[p];
            if (!prim.is_object()) continue;
            const int64_t mode = prim.contains("mode") && prim["mode"].is_number_integer() ? prim["mode"].get<int64_t>() : 4;
            const char* what = mode == 2 ? "line loop" : mode == 3 ? "line strip" : mode == 5 ? "triangle strip"
                             : mode == 6 ? "triangle fan" : nullptr;
            if (!what) continue;
            const double least = mode <= 3 ? 2 : 3;
            const nlohmann::json* indices = prim.contains("indices") ? &prim["indices"] : nullptr;
            const nlohmann::json* attributes = prim.contains("attributes") ? &prim["attributes"] : nullptr;
            const nlohmann::json* positions =
                attributes && attributes->is_object() && attributes->contains("POSITION") ? &(*attributes)["POSITION"] : nullptr;
            const double count = indices ? countOf(indices) : countOf(positions);
            if (count < 0 || count >= least) continue;
            problem = std::string("is not a usable ") + format + " file: primitive " + std::to_string(p) + " of mesh " +
                      std::to_string(m) + " is a " + what + " of " + std::to_string(int64_t(count)) +
                      (indices ? (count == 1 ? " index" : " indices") : (count == 1 ? " vertex" : " vertices")) +
                      ", fewer than the " + std::to_string(int(least)) + " it needs";
            return false;
        }
    }
    return true;
}

bool checkGltfJson(std::string_view json, const char* format, std::string& problem) {
    nlohmann::json::parser_callback_t none = nullptr;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json.begin(), json.end(), none, true);
    } catch (const nlohmann::json::exception& e) {
        const auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e);
        const size_t at = pe ? pe->byte : 0;
        problem = std::string("is not a usable ") + format + " file: its JSON " +
                  (at >= json.size() ? "breaks off at byte " : "is not valid at byte ") + std::to_string(at);
        return false;
    }
    return checkGltfPrimitives(doc, format, problem);
}

// --- GLB: a 12-byte header (magic "glTF", version, total length), then chunks of (length,
// type, data), the first of them the JSON.

bool checkGlb(std::string_view b, std::string& problem) {
    auto truncated = [&](const std::string& what) {
        problem = "is a truncated GLB file: " + what;
        return false;
    };
    if (b.size() < 12) return truncated("it holds " + std::to_string(b.size()) + " bytes, less than its header");
    if (b.substr(0, 4) != "glTF") {
        problem = "is not a GLB file (it does not start with \"glTF\")";
        return false;
    }
    const uint32_t length = le32(b, 8);
    if (length > b.size())
        return truncated("its header says " + std::to_string(length) + " bytes, the file holds " + std::to_string(b.size()));
    size_t pos = 12;
    for (int chunk = 0; pos < length; ++chunk) {
        if (length - pos < 8) return truncated("chunk " + std::to_string(chunk) + " has no room for its header");
        const uint32_t size = le32(b, pos);
        if (size > length - pos - 8)
            return truncated("chunk " + std::to_string(chunk) + " says " + std::to_string(size) + " bytes, " +
                             std::to_string(length - pos - 8) + " are left");
        if (chunk == 0 && le32(b, pos + 4) != 0x4E4F534Au) {
            problem = "is not a usable GLB file: its first chunk is not the JSON";
            return false;
        }
        if (chunk == 0 && !checkGltfJson(b.substr(pos + 8, size), "GLB", problem)) return false;
        pos += 8 + size_t(size);
    }
    if (pos == 12) return truncated("it has no JSON chunk");
    return true;
}

// --- OBJ: the importer leaks the meshes it has made when a later face, line or point names a
// vertex the file does not have (a positive index counts from the file's first vertex, a
// negative one back from the last vertex before it), and when a material library it names
// cannot be read as a file. The checks read the file as the importer reads it, byte by byte,
// so that they see the vertices and indices it will see.

// The file's lines as the importer reads them: a carriage return, form feed or NUL byte ends
// one as a line feed does, and a backslash before a line end joins the line to the one after
// the next line feed (n counts the line feeds, as an editor numbers lines, and names the line a
// joined one starts on). The byte the join lands on is taken whatever it is; a line end there
// ends the line, and the importer drops what follows up to the next end. A byte order mark
// before the first line is left out. A join with no line feed after it sends the importer past
// the end of the file: eachLine then returns the number of the line it starts on, 0 otherwise.
bool isObjLineEnd(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool isObjBlank(char c) { return c == ' ' || c == '\t'; }

template <class Fn>
size_t eachLine(std::string_view b, Fn fn) {
    size_t n = 1;
    std::string line;
    for (size_t pos = 0; pos < b.size();) {
        const size_t start = n;
        line.clear();
        while (pos < b.size()) {
            const char c = b[pos];
            if (c == '\\' && pos + 1 < b.size() && isObjLineEnd(b[pos + 1])) {
                const size_t feed = b.find('\n', pos + 1);
                if (feed == std::string_view::npos) return start;
                n += std::count(b.begin() + pos, b.begin() + feed + 1, '\n');
                pos = feed + 1;
                if (pos < b.size()) {
                    n += b[pos] == '\n';
                    line.push_back(b[pos++]);
                }
                continue;
            }
            if (isObjLineEnd(c)) break;
            line.push_back(c);
            ++pos;
        }
        if (pos < b.size() && b[pos] == '\n') ++n;
        ++pos;
        std::string_view view = std::string_view(line).substr(0, size_t(std::find_if(line.begin(), line.end(), isObjLineEnd) - line.begin()));
        if (start == 1 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
        if (!view.empty() && !fn(start, view)) return 0;
    }
    return 0;
}

// The statement a line starts with ("v", "f", "mtllib", ...), and the rest after the blanks.
std::string_view objStatement(std::string_view line, std::string_view& rest) {
    const size_t end = std::min(line.find_first_of(" \t"), line.size());
    rest = line.substr(end);
    while (!rest.empty() && isObjBlank(rest.front())) rest.remove_prefix(1);
    return line.substr(0, end);
}

// Whether the importer takes the line for a vertex: "v" and a blank, then 3, 4 or 6 words that
// start with a digit or a sign or read "nan" or "inf" (other words are passed over uncounted).
bool objVertex(std::string_view line) {
    if (line.size() < 2 || line[0] != 'v' || !isObjBlank(line[1])) return false;
    int numbers = 0;
    for (const std::string_view w : words(line.substr(1))) {
        const std::string three = lower(std::string(w.substr(0, 3)));
        numbers += std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-' || w[0] == '+' || three == "nan" ||
                   three == "inf";
    }
    return numbers == 3 || numbers == 4 || numbers == 6;
}

// A number in a face as the importer reads it: a sign and digits, saturated to 64 bits and cut
// to 32, and the bytes it then steps over (one per digit of the value it got, one more for a
// minus sign: not always the bytes it read).
struct ObjIndex {
    int32_t value = 0;
    size_t step = 1;
};
ObjIndex objIndex(std::string_view at) {
    size_t i = 0;
    const bool negative = !at.empty() && at[0] == '-';
    if (!at.empty() && (at[0] == '-' || at[0] == '+')) ++i;
    // The magnitude, up to that of the 64-bit end on its side.
    const uint64_t most = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t m = 0;
    for (; i < at.size() && std::isdigit(static_cast<unsigned char>(at[i])); ++i) {
        const uint64_t d = uint64_t(at[i] - '0');
        m = m > (most - d) / 10 ? most : m * 10 + d;
    }
    ObjIndex r;
    r.value = static_cast<int32_t>(static_cast<uint32_t>(negative ? uint64_t(0) - m : m));
    r.step += r.value < 0;
    for (int64_t t = r.value; (t /= 10) != 0;) ++r.step;
    return r;
}

bool checkObj(std::string_view b, std::string& problem) {
    uint64_t total = 0;
    const size_t runsOff = eachLine(b, [&](size_t, std::string_view line) {
        total += objVertex(line);
        return true;
    });
    if (runsOff != 0) {
        problem = "is not a usable OBJ file: line " + std::to_string(runsOff) +
                  " ends in a backslash, which joins it to a next line the file does not have";
        return false;
    }
    uint64_t seen = 0;
    bool ok = true;
    eachLine(b, [&](size_t n, std::string_view line) {
        seen += objVertex(line);
        // A face, line or point by its first letter alone: its first word and the blanks after
        // it are passed over ("f1 2 9" is the line 2 9). Then a slash moves to the next slot of
        // a corner (texture, normal), a blank starts the next corner, and a number in the first
        // slot is a vertex; a zero anywhere (or a byte that starts no number, a comment's too)
        // is the importer's to refuse, which it does cleanly.
        if (line[0] != 'f' && line[0] != 'l' && line[0] != 'p') return true;
        size_t i = 0;
        while (i < line.size() && !isObjBlank(line[i])) ++i;
        while (i < line.size() && isObjBlank(line[i])) ++i;
        int slot = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '/') ++slot;
            else if (isObjBlank(c) || c == '\v') slot = 0;
            else {
                const ObjIndex index = objIndex(line.substr(i));
                if (index.value == 0) return false;  // the importer stops here, and reads no further
                if (slot == 0 && (index.value > 0 ? uint64_t(index.value) > total : uint64_t(-int64_t(index.value)) > seen)) {
                    problem = "is not a usable OBJ file: line " + std::to_string(n) + " names vertex " +
                              std::to_string(index.value) +
                              (index.value < 0 ? " of the " + std::to_string(seen) + " before it" : " of " + std::to_string(total));
                    return ok = false;
                }
                if (slot > 2) return true;
                i += index.step;
                continue;
            }
            ++i;
        }
        return true;
    });
    return ok;
}

// The importer opens a library it cannot find under the OBJ's own name with ".mtl", and turns a
// name that ends in a separator or holds two in a row into a folder's.
bool checkObjLibraries(const fs::path& file, std::string_view b, std::string& problem) {
    bool ok = true;
    eachLine(b, [&](size_t n, std::string_view line) {
        std::string_view name;
        if (objStatement(line, name) != "mtllib") return true;
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
        if (name.empty()) return true;
        std::error_code ec;
        const fs::path named = file.parent_path() / std::string(name);
        const fs::path fallback = fs::path(file).replace_extension(".mtl");
        // It makes folder names of its own of one that ends in a separator or holds two in a row.
        const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
        bool folderName = isSeparator(name.back());
        for (size_t i = 1; i < name.size(); ++i) folderName = folderName || (isSeparator(name[i]) && isSeparator(name[i - 1]));
        const bool notFile = folderName || (fs::exists(named, ec) && !fs::is_regular_file(named, ec));
        const bool badFallback =
            !notFile && !fs::exists(named, ec) && fs::exists(fallback, ec) && !fs::is_regular_file(fallback, ec);
        if (!notFile && !badFallback) return true;
        problem = "is not a usable OBJ file: line " + std::to_string(n) + " names the material library \"" +
                  std::string(name) + "\", " +
                  (notFile ? "which is not a regular file" : "and " + fallback.filename().string() + " beside it is not a regular file");
        return ok = false;
    });
    return ok;
}

// The JSON of a glTF, or of a GLB that checkGlb passed, and the GLB's BIN chunk when it has one.
std::string_view gltfJson(std::string_view b, bool binary) { return binary ? b.substr(20, le32(b, 12)) : b; }
std::optional<std::string_view> glbBin(std::string_view b) {
    const size_t at = 20 + size_t(le32(b, 12));
    if (at + 8 > b.size() || le32(b, at + 4) != 0x004E4942u) return std::nullopt;  // "BIN\0"
    return b.substr(at + 8, std::min<size_t>(le32(b, at), b.size() - at - 8));
}

// The bytes of a base64 text ("data:...;base64,..." URIs); nothing for one that is not base64.
std::optional<std::string> base64Bytes(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else return std::nullopt;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xff));
        }
    }
    return out;
}

const nlohmann::json* member(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}
// A whole number member at least 0, or fallback.
uint64_t whole(const nlohmann::json& j, const char* key, uint64_t fallback) {
    const nlohmann::json* v = member(j, key);
    return v && v->is_number_unsigned() ? v->get<uint64_t>() : fallback;
}

// The buffers a glTF names: a file beside it, a data URI or a GLB's BIN chunk. The importer
// reads a buffer file shorter than its declared length as far as it goes and leaks it, and
// takes the glTF itself, or a device, as one: each file must be a regular file other than the
// glTF, holding at least its byteLength. And it reads past the vertices of a line loop whose
// indices name vertices the primitive does not have: every primitive's indices, where their
// bytes are at hand, must name one of its positions and lie inside their buffer view.
bool checkGltfData(const fs::path& file, std::string_view bytes, bool binary, std::string& problem) {
    const std::string_view json = gltfJson(bytes, binary);
    const nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    const auto unusable = [&](const std::string& what) {
        problem = std::string("is not a usable ") + (binary ? "GLB" : "glTF") + " file: " + what;
        return false;
    };
    const nlohmann::json* buffers = member(doc, "buffers");
    std::vector<std::optional<std::string>> data;
    for (size_t i = 0; buffers && buffers->is_array() && i < buffers->size(); ++i) {
        const nlohmann::json& b = (*buffers)[i];
        data.emplace_back();
        const nlohmann::json* uri = member(b, "uri");
        if (!uri || !uri->is_string()) {
            if (binary && i == 0)
                if (const auto bin = glbBin(bytes)) data.back() = std::string(*bin);
            continue;
        }
        const std::string u = uri->get<std::string>();
        if (u.rfind("data:", 0) == 0) {
            const size_t comma = u.find(',');
            if (comma != std::string::npos && comma >= 7 && u.compare(comma - 7, 7, ";base64") == 0)
                data.back() = base64Bytes(std::string_view(u).substr(comma + 1));
            continue;
        }
        const std::string named = "its buffer " + std::to_string(i) + " (\"" + u + "\")";
        const fs::path p = file.parent_path() / u;
        std::error_code ec;
        if (!fs::is_regular_file(p, ec))
            return unusable(named + (fs::exists(p, ec) ? " is not a regular file" : " does not exist"));
        if (fs::equivalent(p, file, ec)) return unusable(named + " is the glTF file itself");
        const uint64_t size = fs::file_size(p, ec);
        const nlohmann::json* length = member(b, "byteLength");
        if (!ec && length && length->is_number() && length->get<double>() > double(size))
            return unusable(named + " holds " + std::to_string(size) + " bytes, less than its byteLength");
        std::ifstream in(p, std::ios::binary);
        data.back() = std::string(std::istreambuf_iterator<char>(in), {});
    }

    const nlohmann::json* meshes = member(doc, "meshes");
    const nlohmann::json* accessors = member(doc, "accessors");
    const nlohmann::json* views = member(doc, "bufferViews");
    if (!meshes || !meshes->is_array() || !accessors || !accessors->is_array() || !views || !views->is_array()) return true;
    const auto item = [](const nlohmann::json* list, const nlohmann::json* index) -> const nlohmann::json* {
        return index && index->is_number_unsigned() && index->get<size_t>() < list->size() ? &(*list)[index->get<size_t>()] : nullptr;
    };
    for (size_t m = 0; m < meshes->size(); ++m) {
        const nlohmann::json* primitives = member((*meshes)[m], "primitives");
        for (size_t p = 0; primitives && primitives->is_array() && p < primitives->size(); ++p) {
            const nlohmann::json& prim = (*primitives)[p];
            const nlohmann::json* attributes = member(prim, "attributes");
            const nlohmann::json* positions = item(accessors, attributes ? member(*attributes, "POSITION") : nullptr);
            const nlohmann::json* indices = item(accessors, member(prim, "indices"));
            if (!indices) continue;  // without positions, no index names a vertex
            const nlohmann::json* view = item(views, member(*indices, "bufferView"));
            const uint64_t type = whole(*indices, "componentType", 0);
            const size_t size = type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0;
            if (!view || size == 0) continue;
            const nlohmann::json* buffer = member(*view, "buffer");
            if (!buffer || !buffer->is_number_unsigned() || buffer->get<size_t>() >= data.size() || !data[buffer->get<size_t>()])
                continue;
            const std::string& d = *data[buffer->get<size_t>()];
            const uint64_t vertices = positions ? whole(*positions, "count", 0) : 0;
            const uint64_t viewStart = whole(*view, "byteOffset", 0);
            const uint64_t viewEnd = std::min<uint64_t>(viewStart + whole(*view, "byteLength", 0), d.size());
            const uint64_t stride = std::max<uint64_t>(whole(*view, "byteStride", size), size);
            const uint64_t count = whole(*indices, "count", 0);
            const std::string where = "primitive " + std::to_string(p) + " of mesh " + std::to_string(m);
            for (uint64_t k = 0, at = viewStart + whole(*indices, "byteOffset", 0); k < count; ++k, at += stride) {
                if (at > viewEnd || viewEnd - at < size) return unusable(where + " has indices past the end of their buffer view");
                uint32_t v = 0;
                for (size_t byte = size; byte-- > 0;) v = (v << 8) | static_cast<unsigned char>(d[size_t(at + byte)]);
                if (v >= vertices)
                    return unusable(where + " names vertex " + std::to_string(v) + " of " + std::to_string(vertices));
            }
        }
    }
    return true;
}

}  // namespace

bool checkMeshBytes(const std::string& bytes, const std::string& ext, std::string& problem) {
    const std::string e = lower(ext);
    if (e == ".ply") return PlyWalk(bytes, problem).run();
    if (e == ".glb") return checkGlb(bytes, problem);
    if (e == ".gltf") return checkGltfJson(bytes, "glTF", problem);
    if (e == ".fbx") return checkFbx(bytes, problem);
    if (e == ".obj") return checkObj(bytes, problem);
    return true;
}

bool checkMeshFile(const std::string& path, std::string& problem) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) {
        problem = "does not exist";
        return false;
    }
    if (fs::is_directory(st)) {
        problem = "is a folder, not a mesh file";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        problem = "is not a regular file";
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    const std::string ext = lower(fs::path(path).extension().string());
    if (ext != ".ply" && ext != ".glb" && ext != ".gltf" && ext != ".fbx" && ext != ".obj") return true;
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) {
        problem = "cannot be read";
        return false;
    }
    if (!checkMeshBytes(bytes, ext, problem)) return false;
    if (ext == ".obj") return checkObjLibraries(path, bytes, problem);
    return (ext != ".gltf" && ext != ".glb") || checkGltfData(path, bytes, ext == ".glb", problem);
}

}  // namespace kestrin
