// Reading a scene description. Every problem is collected (not just the first), so a user
// fixes a file in one round; a field the reader does not know is a problem too, because a
// misspelt name silently falling back to a default is the worst kind of mistake here.
#include "app/scene_reader.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>

#include "app/numbers.h"

namespace kestrin {

using namespace platform;

namespace {

// Escapes a key the way JSON Pointer does, so a slash inside a key is not taken for a level: key
// "a/b" under "/nodes/0" gives "/nodes/0/a~1b". Working character by character keeps the "~" of an
// escape from being escaped again.
std::string child(const std::string& path, const std::string& key) {
    std::string k;
    for (char c : key) {
        if (c == '~') k += "~0";
        else if (c == '/') k += "~1";
        else k += c;
    }
    return path + "/" + k;
}
// A list element's path: child("/nodes", 2) is "/nodes/2".
std::string child(const std::string& path, size_t i) { return path + "/" + std::to_string(i); }

// Reads the fields of one JSON object, noting every field it was asked for so the rest can
// be reported as unknown.
class Fields {
public:
    // Holds references to the object and the issue list, so both must outlive the reader; the path
    // is its own copy.
    Fields(const Json& obj, std::string path, std::vector<SceneIssue>& issues)
        : obj_(obj), path_(std::move(path)), issues_(issues) {}

    const std::string& path() const { return path_; }
    std::vector<SceneIssue>& issues() { return issues_; }
    std::string at(const std::string& key) const { return child(path_, key); }
    void problem(const std::string& key, const std::string& text) { issues_.push_back({at(key), text}); }

    // Notes the key even when the object lacks it. Null means absent; a field written as JSON null
    // still returns a pointer, and the typed readers then report it as the wrong type.
    const Json* get(const std::string& key) {
        seen_.insert(key);
        auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }

    // False means absent or wrong, and out keeps its value in both cases, so callers preset it
    // with the default. A caller that must tell the two apart asks get() as well.
    bool number(const std::string& key, double& out) {
        const Json* v = get(key);
        if (!v) return false;
        if (!v->is_number() || !std::isfinite(v->get<double>())) {
            problem(key, describeJson(*v) + " is not a number");
            return false;
        }
        out = v->get<double>();
        return true;
    }
    // Goes through a double so that a value such as 1e39, finite there but beyond a float, is
    // reported instead of becoming infinite.
    bool number(const std::string& key, float& out) {
        double d = out;
        if (!number(key, d)) return false;
        if (!fitsFloat(d)) {
            problem(key, describeJson(*get(key)) + " is too large a number");
            return false;
        }
        out = float(d);
        return true;
    }
    // A whole number in lo..hi; why, when given, says what the bounds are.
    bool integer(const std::string& key, int& out, int lo, int hi, const std::string& why = "") {
        const Json* v = get(key);
        if (!v) return false;
        // The library types a number by how it is written, so 3.0 counts as a float and is refused
        // here, while 3 passes.
        if (!v->is_number_integer()) {
            problem(key, describeJson(*v) + " is not a whole number");
            return false;
        }
        // Whole numbers print exactly (a float would round bounds above 2^24).
        if (!wholeIn(*v, lo, hi)) {
            problem(key, describeJson(*v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi) + why);
            return false;
        }
        out = v->get<int>();
        return true;
    }

    // A number a float holds without turning infinite.
    static bool fitsFloat(double d) { return std::isfinite(d) && std::fabs(d) <= double(FLT_MAX); }
    // A whole number in lo..hi, unsigned ones above the signed range included.
    static bool wholeIn(const Json& v, int64_t lo, int64_t hi) {
        // Unsigned values are compared as unsigned first: 2^63 or more would turn negative in an
        // int64_t and could slip under hi. The hi >= 0 test comes before the cast, which would
        // make a negative hi huge.
        if (v.is_number_unsigned()) return hi >= 0 && v.get<uint64_t>() <= uint64_t(hi) && int64_t(v.get<uint64_t>()) >= lo;
        if (!v.is_number_integer()) return false;
        const auto i = v.get<int64_t>();
        return i >= lo && i <= hi;
    }
    bool boolean(const std::string& key, bool& out) {
        const Json* v = get(key);
        if (!v) return false;
        if (!v->is_boolean()) {
            problem(key, describeJson(*v) + " is not true or false");
            return false;
        }
        out = v->get<bool>();
        return true;
    }
    bool string(const std::string& key, std::string& out) {
        const Json* v = get(key);
        if (!v) return false;
        if (!v->is_string()) {
            problem(key, describeJson(*v) + " is not a string");
            return false;
        }
        out = v->get<std::string>();
        return true;
    }
    // [x, y, z] (or [x, y] when n is 2).
    bool vector(const std::string& key, Point3& out, size_t n = 3) {
        const Json* v = get(key);
        if (!v) return false;
        return readVector(*v, at(key), out, n, issues_);
    }

    static bool readVector(const Json& v, const std::string& path, Point3& out, size_t n,
                           std::vector<SceneIssue>& issues) {
        bool ok = v.is_array() && v.size() == n;
        // Stops at the first bad element, and ok is already false when the size differs, so v[i]
        // is not read past the end.
        for (size_t i = 0; ok && i < n; ++i) ok = v[i].is_number() && fitsFloat(v[i].get<double>());
        if (!ok) {
            issues.push_back({path, describeJson(v) + " is not a list of " + std::to_string(n) + " numbers"});
            return false;
        }
        // Written only after the whole list has passed, so a bad list leaves out alone. With n of
        // 2 the z component keeps what the caller put there.
        for (size_t i = 0; i < n; ++i) out[int(i)] = v[i].get<float>();
        return true;
    }

    // Reports the fields nobody asked for.
    void finish() {
        // Call it after the last read: a field not asked for by then is reported. This is also how
        // a field of another primitive, such as "radius" on a box, gets caught.
        for (auto it = obj_.begin(); it != obj_.end(); ++it)
            if (!seen_.count(it.key())) issues_.push_back({at(it.key()), "unknown field"});
    }

private:
    const Json& obj_;
    std::string path_;
    std::vector<SceneIssue>& issues_;
    std::set<std::string> seen_;
};

// Builds the document as the library's own parser does, keeping the JSON path of the value
// being read, so that a syntax error or a number no double holds (1e400) is reported where it is.
class PathTrackingSax {
public:
    // The false stops the library's builder from throwing on parse errors. The builder fills root
    // as events arrive, so a failed parse can leave part of a document there.
    explicit PathTrackingSax(Json& root) : dom_(root, false) {}

    bool null() { return value(dom_.null()); }
    bool boolean(bool v) { return value(dom_.boolean(v)); }
    bool number_integer(Json::number_integer_t v) { return value(dom_.number_integer(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return value(dom_.number_float(v, s)); }
    bool string(Json::string_t& v) { return value(dom_.string(v)); }
    bool binary(Json::binary_t& v) { return value(dom_.binary(v)); }
    // The level starts without a key, so an error before the first key is placed at the object
    // itself.
    bool start_object(std::size_t n) {
        levels_.push_back({false, 0, {}, false});
        return dom_.start_object(n);
    }
    bool key(Json::string_t& k) {
        levels_.back().key = k;
        levels_.back().hasKey = true;
        return dom_.key(k);
    }
    // The level is popped before value() runs, because the closed object is itself one finished
    // value of the level around it. In the other order the parent's index or key would not move
    // on.
    bool end_object() {
        levels_.pop_back();
        return value(dom_.end_object());
    }
    bool start_array(std::size_t n) {
        levels_.push_back({true, 0, {}, false});
        return dom_.start_array(n);
    }
    bool end_array() {
        levels_.pop_back();
        return value(dom_.end_array());
    }
    // For {"a": [1, 1e400]} the levels are the object at key "a" and the list at index 1, since
    // the 1 was already counted, so the path is "/a/1". Returning false ends the parse.
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) {
        // 406: a number literal beyond the range of a double.
        problem_ = e.id == 406 ? token + " is too large a number" : std::string("not valid JSON: ") + e.what();
        path_ = here();
        return false;
    }

    const std::string& problem() const { return problem_; }
    const std::string& path() const { return path_; }

private:
    // One open list or object. Lists use index, the position of the value being read; objects use
    // key, which counts only while hasKey is set.
    struct Level {
        bool array;
        size_t index;
        std::string key;
        bool hasKey;
    };
    // A value is complete: the next one in a list has the next index; in an object, an error
    // before the next key belongs to the object.
    bool value(bool ok) {
        if (!levels_.empty()) {
            if (levels_.back().array) ++levels_.back().index;
            else levels_.back().hasKey = false;
        }
        return ok;
    }
    // Joins the open levels from the root down. An object between two keys adds nothing, and an
    // empty result stands for the document root.
    std::string here() const {
        std::string p;
        for (const Level& l : levels_) {
            if (l.array) p = child(p, l.index);
            else if (l.hasKey) p = child(p, l.key);
        }
        return p;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::vector<Level> levels_;
    std::string problem_, path_;
};

// Unlike the field readers this yields a single issue, since parsing stops at the first error. doc
// is then reset to null so that no partly built document remains.
bool parseJson(const std::string& text, Json& doc, std::vector<SceneIssue>& issues) {
    PathTrackingSax sax(doc);
    if (Json::sax_parse(text, &sax) && sax.problem().empty()) return true;
    issues.push_back({sax.path(), sax.problem().empty() ? "not valid JSON" : sax.problem()});
    doc = Json();
    return false;
}

// v must not be null; callers test for absence first.
bool isObject(const Json* v, const std::string& path, std::vector<SceneIssue>& issues) {
    if (v->is_object()) return true;
    issues.push_back({path, describeJson(*v) + " is not an object"});
    return false;
}

// Takes one number for all axes or a list of three, so 2 and [2, 2, 2] mean the same. False covers
// an absent field as well as a refused one.
bool scaleOf(Fields& f, const std::string& key, Point3& out) {
    const Json* v = f.get(key);
    if (!v) return false;
    if (v->is_number()) {
        if (!Fields::fitsFloat(v->get<double>())) {
            f.problem(key, describeJson(*v) + " is not a usable scale");
            return false;
        }
        const float s = v->get<float>();
        out = {s, s, s};
    } else if (!Fields::readVector(*v, f.at(key), out, 3, f.issues())) {
        return false;
    }
    // Zero on one axis is enough to refuse the scale, while negative factors pass.
    if (out.x == 0 || out.y == 0 || out.z == 0 || !std::isfinite(out.x + out.y + out.z)) {
        f.problem(key, describeJson(*v) + " is not a usable scale (zero)");
        return false;
    }
    return true;
}

// The frames whose time the host's tick range holds at the scene's frame rate, for frame numbers
// and their message.
struct FrameBounds {
    int max = 0;
    std::string why;
};
// Depends on the frame rate, so call it only once frameRate has been read. The text in why is
// appended to the range message of Fields::integer.
FrameBounds frameBounds(const SceneSettingsDesc& s) {
    const int64_t max = MaxFrameAt(s.frameRate);
    return {int(max), ", the frames whose time fits at " + std::to_string(s.frameRate) + " fps"};
}

// Position, rotation and scale must be read before the keys, because each key starts from them.
void readTransform(Fields& f, TransformDesc& t, const FrameBounds& frames, std::vector<SceneIssue>& issues) {
    f.vector("position", t.position);
    f.vector("rotation", t.rotation);
    scaleOf(f, "scale", t.scale);
    const Json* keys = f.get("keys");
    if (!keys) return;
    if (!keys->is_array() || keys->empty()) {
        f.problem("keys", describeJson(*keys) + " is not a list of keys");
        return;
    }
    int last = 0;
    for (size_t i = 0; i < keys->size(); ++i) {
        const std::string path = child(f.at("keys"), i);
        if (!isObject(&(*keys)[i], path, issues)) continue;
        Fields k((*keys)[i], path, issues);
        // Whatever a key leaves out comes from the node's own transform, not from the previous
        // key. With a node at [0,0,5], a first key at [0,0,9] and a second giving only a rotation,
        // the second key is back at [0,0,5].
        TransformKeyDesc key{0, t.position, t.rotation, t.scale};
        // Frames must rise strictly, so a repeated frame is a problem too. The order is checked
        // only when the frame was read and a key precedes it, which lets the first key sit at a
        // negative frame.
        if (!k.get("frame")) k.problem("frame", "missing: every key needs its frame");
        else if (k.integer("frame", key.frame, -frames.max, frames.max, frames.why) && i > 0 && key.frame <= last)
            k.problem("frame", std::to_string(key.frame) + " does not come after the previous key's frame " +
                                   std::to_string(last));
        last = key.frame;
        k.vector("position", key.position);
        k.vector("rotation", key.rotation);
        scaleOf(k, "scale", key.scale);
        k.finish();
        t.keys.push_back(key);
    }
}

// Reads the fields that geometry nodes and plug-in objects share. It leaves out f.finish(),
// because the caller still has its own fields to ask for and these would be reported as unknown.
void readCommon(Fields& f, NodeDesc& n, const FrameBounds& frames, std::vector<SceneIssue>& issues) {
    f.string("name", n.name);
    f.string("parent", n.parent);
    readTransform(f, n.transform, frames, issues);
    Point3 c;
    if (f.vector("wireColor", c)) {
        // The range is tested before rounding: 254.6 becomes 255, but 255.2 is refused.
        if (c.x < 0 || c.y < 0 || c.z < 0 || c.x > 255 || c.y > 255 || c.z > 255)
            f.problem("wireColor", describeJson(*f.get("wireColor")) + " is outside 0..255");
        else
            n.wireColor = RGBColor(int(std::lround(c.x)), int(std::lround(c.y)), int(std::lround(c.z)));
    }
    f.boolean("hidden", n.hidden);
    f.boolean("frozen", n.frozen);
    // Values are stored as text whatever their JSON type, so true becomes "true" and 1.5 becomes
    // "1.5". Null, lists and objects have no such form and are reported one by one.
    if (const Json* props = f.get("userProps")) {
        if (!isObject(props, f.at("userProps"), issues)) return;
        for (auto it = props->begin(); it != props->end(); ++it) {
            const Json& v = it.value();
            if (v.is_string()) n.userProps[it.key()] = v.get<std::string>();
            else if (v.is_boolean()) n.userProps[it.key()] = v.get<bool>() ? "true" : "false";
            else if (v.is_number()) n.userProps[it.key()] = jsonText(v);
            else issues.push_back({child(f.at("userProps"), it.key()), describeJson(v) + " is not a string, number or boolean"});
        }
    }
}

void readGeometry(const Json& j, const std::string& path, const std::string& dir, const FrameBounds& frames,
                  NodeDesc& n, std::vector<SceneIssue>& issues) {
    Fields f(j, path, issues);
    readCommon(f, n, frames, issues);
    std::string prim;
    const bool hasMesh = f.string("mesh", n.file);
    const bool hasPrim = f.string("primitive", prim);
    // Equal flags mean both or neither was read, and hasMesh then tells which. A "mesh" of the
    // wrong type counts as not read, so it can bring this message besides its own.
    if (hasMesh == hasPrim) {
        issues.push_back({path, hasMesh ? "give either \"mesh\" or \"primitive\", not both"
                                        : "a node needs a \"mesh\" file or a \"primitive\""});
    } else if (hasMesh) {
        n.kind = GeometryKind::File;
        std::filesystem::path p(n.file);
        // Relative files are looked up beside the description, not in the working directory:
        // "pole.obj" in a description in "scenes" becomes "pole.obj" inside "scenes". Without a
        // folder the name stays as written.
        if (p.is_relative() && !dir.empty()) n.file = (std::filesystem::path(dir) / p).string();
    } else if (prim == "box") {
        n.kind = GeometryKind::Box;
    } else if (prim == "cylinder") {
        n.kind = GeometryKind::Cylinder;
    } else if (prim == "plane") {
        n.kind = GeometryKind::Plane;
    } else if (prim == "line") {
        n.kind = GeometryKind::Line;
    } else {
        f.problem("primitive", describeJson(prim) + " is not a primitive (box, cylinder, plane or line)");
    }
    // Sizes belong to their primitive.
    const bool box = n.kind == GeometryKind::Box, plane = n.kind == GeometryKind::Plane,
               cyl = n.kind == GeometryKind::Cylinder;
    // Only the fields of the chosen primitive are asked for, so finish() reports the others as
    // unknown.
    if (box || plane) {
        // Set before the read, as a plane's size has two numbers and the read leaves z at this 0.
        if (plane) n.size = {100, 100, 0};
        if (f.vector("size", n.size, plane ? 2 : 3) &&
            (n.size.x <= 0 || n.size.y <= 0 || (box && n.size.z <= 0)))
            f.problem("size", describeJson(*f.get("size")) + " has a size that is not above 0");
    }
    if (cyl) {
        // number() is false for an absent field, so the default is kept and the sign test skipped.
        if (f.number("radius", n.radius) && n.radius <= 0) f.problem("radius", describeJson(*f.get("radius")) + " is not above 0");
        if (f.number("height", n.height) && n.height <= 0) f.problem("height", describeJson(*f.get("height")) + " is not above 0");
        f.integer("sides", n.sides, 3, 256);
    }
    if (n.kind == GeometryKind::Line) {
        const Json* pts = f.get("points");
        if (!pts || !pts->is_array() || pts->size() < 2) {
            f.problem("points", pts ? describeJson(*pts) + " is not a list of two points or more"
                                    : "missing: a line needs its points");
        } else {
            // A bad point is reported and left out, so linePoints can be shorter than the list in
            // the file.
            for (size_t i = 0; i < pts->size(); ++i) {
                Point3 p;
                if (Fields::readVector((*pts)[i], child(f.at("points"), i), p, 3, issues)) n.linePoints.push_back(p);
            }
        }
        f.boolean("closed", n.closed);
    } else if (int id = 1; f.integer("matID", id, 1, 65535)) {
        // Assigned only when the file gives an ID in range. Lines do not reach this branch, so
        // "matID" on a line is an unknown field.
        n.matID = id;
    }
    f.finish();
}

// A list field: each element an object read by one, with its own fields and path.
template <class ReadOne>
void readList(Fields& f, const std::string& key, const std::string& what, ReadOne readOne) {
    // An absent list is fine and does nothing. Elements that are not objects are reported and
    // skipped without calling readOne.
    const Json* list = f.get(key);
    if (!list) return;
    if (!list->is_array()) {
        f.problem(key, describeJson(*list) + " is not a list of " + what);
        return;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string path = child(f.at(key), i);
        if (!isObject(&(*list)[i], path, f.issues())) continue;
        Fields e((*list)[i], path, f.issues());
        // readOne only reads fields; finish() is called here, so the callbacks must not leave a
        // field they know unasked.
        readOne(e);
        e.finish();
    }
}

// A number of 0 or more.
void nonNegative(Fields& f, const std::string& key, float& out) {
    // out already holds the negative value when the problem is noted; the issue makes
    // readSceneDesc fail.
    if (f.number(key, out) && out < 0) f.problem(key, describeJson(*f.get(key)) + " is below 0");
}

// A material ID as scenes write it (one-based, 1 to 256), kept zero-based.
void matIDOf(Fields& f, const std::string& key, uint8_t& out) {
    // The current value goes in one-based as the default, and 256 is stored as 255, the most a
    // uint8_t holds. A refused ID leaves out unchanged.
    int id = out + 1;
    if (f.integer(key, id, 1, 256)) out = static_cast<uint8_t>(id - 1);
}

// Reads "city", "spans" and "trays" for any object, whatever its class; whether the object takes
// them is decided in applyNetContent.
void readNetContent(Fields& f, const std::string& dir, NodeDesc& n) {
    if (const Json* city = f.get("city")) {
        CityWireDesc c;
        c.path = f.at("city");
        // A plain string is the short form: it names the file and keeps the defaults of messy and
        // layers.
        if (city->is_string()) {
            c.file = city->get<std::string>();
        } else if (isObject(city, c.path, f.issues())) {
            Fields cf(*city, c.path, f.issues());
            // string() is false both for a missing field and for a wrong type, and it has reported
            // the latter itself. The extra get() keeps "missing" from being added to that; the
            // other required fields are checked the same way.
            if (!cf.string("file", c.file) && !cf.get("file")) cf.problem("file", "missing: the city export to wire");
            nonNegative(cf, "messy", c.messy);
            // A mask with one bit per layer: 3 is power and telephone, 31 is all five, and 0 names
            // none.
            cf.integer("layers", c.layers, 0, 31, " (1 power, 2 telephone, 4 service drops, 8 messy, 16 trays)");
            cf.finish();
        }
        if (!c.file.empty() && std::filesystem::path(c.file).is_relative() && !dir.empty())
            c.file = (std::filesystem::path(dir) / c.file).string();
        n.city = c;
    }
    readList(f, "spans", "spans", [&](Fields& e) {
        NetSpan s;
        // The default ID is the span's place among those read so far, starting at 0. An explicit
        // "id" replaces it and is not compared with the other spans' IDs.
        s.id = static_cast<int32_t>(n.spans.size());
        Point3 a, b;
        if (e.vector("a", a)) s.a = {a.x, a.y, a.z};
        else if (!e.get("a")) e.problem("a", "missing: every span needs its start point");
        if (e.vector("b", b)) s.b = {b.x, b.y, b.z};
        else if (!e.get("b")) e.problem("b", "missing: every span needs its end point");
        nonNegative(e, "sagPercent", s.sagPercent);
        // Absence has to be caught here, because nonNegative() passes over an absent field in
        // silence.
        if (!e.get("radius")) e.problem("radius", "missing: every span needs its radius");
        nonNegative(e, "radius", s.radius);
        int kind = 0;
        if (e.integer("kind", kind, 0, 255)) s.kind = static_cast<uint8_t>(kind);
        matIDOf(e, "matID", s.matID);
        int id = s.id;
        if (e.integer("id", id, INT32_MIN, INT32_MAX)) s.id = id;
        n.spans.push_back(s);
    });
    readList(f, "trays", "trays", [&](Fields& e) {
        NetTray t;
        if (const Json* points = e.get("points")) {
            if (!points->is_array()) e.problem("points", describeJson(*points) + " is not a list of points");
            else
                for (size_t i = 0; i < points->size(); ++i) {
                    // A bad point is reported under its own index and dropped, and the tray is
                    // still kept with the rest.
                    Point3 p;
                    if (Fields::readVector((*points)[i], child(e.at("points"), i), p, 3, e.issues()))
                        t.points.push_back({p.x, p.y, p.z});
                }
        } else {
            e.problem("points", "missing: every tray needs its centre line");
        }
        nonNegative(e, "width", t.width);
        nonNegative(e, "height", t.height);
        nonNegative(e, "thickness", t.thickness);
        e.integer("cableCount", t.cableCount, 0, 64);
        nonNegative(e, "cableRadius", t.cableRadius);
        matIDOf(e, "trayMatID", t.trayMatID);
        matIDOf(e, "cableMatID", t.cableMatID);
        n.trays.push_back(std::move(t));
    });
    // Presence counts, not content: an empty "spans" list also sets the flag. Asking for the
    // fields again is harmless, as get() only looks them up.
    n.hasNetContent = n.city.has_value() || f.get("spans") || f.get("trays");
}

void readObject(const Json& j, const std::string& path, const std::string& dir, const FrameBounds& frames,
                NodeDesc& n, std::vector<SceneIssue>& issues) {
    Fields f(j, path, issues);
    readCommon(f, n, frames, issues);
    if (!f.string("class", n.className) && !f.get("class")) f.problem("class", "missing: every object names its class");
    // Parameters are kept as raw JSON with their path and name. Their names and types are not
    // checked against the class here.
    if (const Json* params = f.get("params")) {
        if (isObject(params, f.at("params"), issues))
            for (auto it = params->begin(); it != params->end(); ++it)
                n.params.push_back({child(f.at("params"), it.key()), it.key(), it.value()});
    }
    if (const Json* anchors = f.get("anchors")) {
        // Set before the type check, so an empty list still counts as given and differs from no
        // "anchors" field.
        n.hasAnchors = true;
        if (!anchors->is_array()) {
            f.problem("anchors", describeJson(*anchors) + " is not a list of anchors");
        } else {
            for (size_t i = 0; i < anchors->size(); ++i) {
                const Json& a = (*anchors)[i];
                // Starts with a zero-argument point and an empty node name, which is what a bare
                // point such as [0, 0, 10] keeps for its node.
                AnchorDesc d{child(f.at("anchors"), i), {}, {}};
                if (a.is_array()) {  // a bare point
                    Fields::readVector(a, d.path, d.point, 3, issues);
                } else if (isObject(&a, d.path, issues)) {
                    Fields af(a, d.path, issues);
                    if (!af.vector("point", d.point) && !af.get("point"))
                        af.problem("point", "missing: every anchor needs its world point");
                    const Json* node = af.get("node");
                    // A null node means the same as leaving the field out; string() would report
                    // it as a wrong type.
                    if (node && !node->is_null()) af.string("node", d.node);
                    af.finish();
                }
                // Added even after a problem, so an anchor's index here stays its index in the
                // file.
                n.anchors.push_back(d);
            }
        }
    }
    readNetContent(f, dir, n);
    if (const Json* paint = f.get("paint")) {
        n.hasPaint = true;
        if (!paint->is_array() || paint->empty()) {
            f.problem("paint", describeJson(*paint) + " is not a stroke of [x, y] pixels");
        } else {
            for (size_t i = 0; i < paint->size(); ++i) {
                const Json& px = (*paint)[i];
                // The fixed bounds make the conversion to int below exact. Whether a pixel lies in
                // the viewport is checked by readSceneDesc, which has the settings at hand.
                const bool whole = px.is_array() && px.size() == 2 && Fields::wholeIn(px[0], -100000, 100000) &&
                                   Fields::wholeIn(px[1], -100000, 100000);
                if (whole) n.paint.push_back({px[0].get<int>(), px[1].get<int>()});
                else issues.push_back({child(f.at("paint"), i), describeJson(px) + " is not a pixel [x, y] of whole numbers"});
            }
        }
    }
    // Reads a file name and resolves it against the description's folder. An empty name stays
    // empty instead of turning into the folder, and still counts as given.
    const auto fileField = [&](const char* name, std::string& out) {
        const bool given = f.string(name, out);
        if (given && !out.empty() && std::filesystem::path(out).is_relative() && !dir.empty())
            out = (std::filesystem::path(dir) / out).string();
        return given;
    };
    fileField("cabling", n.cabling);
    // The single | is deliberate: || would skip the second call once "windFile" is given, leaving
    // "piecesFile" unread and reported by finish() as unknown.
    n.hasTornadoFiles = fileField("windFile", n.windFile) | fileField("piecesFile", n.piecesFile);
    f.finish();
}

// The unit names a description may use, matched exactly and in lower case. The message in
// readSettings lists them by hand, so a new unit goes in both places.
const std::pair<const char*, UnitType> kUnits[] = {
    {"inches", UNITS_INCHES},           {"feet", UNITS_FEET},     {"miles", UNITS_MILES},
    {"millimeters", UNITS_MILLIMETERS}, {"centimeters", UNITS_CENTIMETERS},
    {"meters", UNITS_METERS},           {"kilometers", UNITS_KILOMETERS},
};

void readSettings(const Json& j, const std::string& path, SceneSettingsDesc& s, std::vector<SceneIssue>& issues) {
    Fields f(j, path, issues);
    std::string unit;
    if (f.string("unit", unit)) {
        bool found = false;
        for (const auto& [name, type] : kUnits)
            if (unit == name) found = true, s.unit = type;
        if (!found)
            f.problem("unit", describeJson(unit) +
                                  " is not a unit (inches, feet, miles, millimeters, centimeters, meters, kilometers)");
    }
    if (f.number("unitScale", s.unitScale) && s.unitScale <= 0)
        f.problem("unitScale", describeJson(*f.get("unitScale")) + " is not above 0");
    // Has to come before frameBounds(), since the bounds of "range" and "time" follow from it. A
    // refused rate leaves the default in place, so those fields can still be checked.
    f.integer("frameRate", s.frameRate, 1, 4800);
    const FrameBounds frames = frameBounds(s);
    if (const Json* r = f.get("range")) {
        // The shape is tested first so that [0, 1.5] is told apart from whole numbers that lie out
        // of bounds.
        if (!r->is_array() || r->size() != 2 || !(*r)[0].is_number_integer() || !(*r)[1].is_number_integer()) {
            f.problem("range", describeJson(*r) + " is not [first frame, last frame]");
        } else if (!Fields::wholeIn((*r)[0], -frames.max, frames.max) ||
                   !Fields::wholeIn((*r)[1], -frames.max, frames.max)) {
            f.problem("range", describeJson(*r) + " goes outside " + std::to_string(-frames.max) + ".." +
                                   std::to_string(frames.max) + frames.why);
        } else {
            s.rangeStart = (*r)[0].get<int>();
            s.rangeEnd = (*r)[1].get<int>();
            // Equal ends are accepted and make a range of one frame.
            if (s.rangeStart > s.rangeEnd) f.problem("range", describeJson(*r) + " ends before it starts");
        }
    }
    f.integer("time", s.time, -frames.max, frames.max, frames.why);
    f.boolean("snap", s.snap);
    f.boolean("loaded", s.loaded);
    if (const Json* v = f.get("viewport")) {
        if (isObject(v, f.at("viewport"), issues)) {
            // Fields left out keep ViewportDesc's defaults. Without a "viewport" object s.viewport
            // stays empty, which readSceneDesc treats as those same defaults.
            ViewportDesc d;
            Fields vf(*v, f.at("viewport"), issues);
            vf.integer("width", d.width, 1, 16384);
            vf.integer("height", d.height, 1, 16384);
            vf.vector("eye", d.eye);
            vf.vector("target", d.target);
            // The limits themselves are refused: 179.9 passes, 0 and 180 do not.
            if (vf.number("fov", d.fov) && (d.fov <= 0 || d.fov >= 180))
                vf.problem("fov", describeJson(*vf.get("fov")) + " is outside 0..180 (exclusive)");
            vf.finish();
            s.viewport = d;
        }
    }
    f.finish();
}

}  // namespace

// Builds scale, then the rotations about X, Y and Z, with r in degrees, and applies p last. Matrix
// products do not commute, so reordering the factors would turn or shear existing scenes
// differently.
Matrix3 transformMatrix(Point3 p, Point3 r, Point3 s) {
    constexpr float kDeg = 3.14159265358979f / 180.0f;
    Matrix3 m = ScaleMatrix(s) * RotateXMatrix(r.x * kDeg) * RotateYMatrix(r.y * kDeg) * RotateZMatrix(r.z * kDeg);
    m.Translate(p);
    return m;
}

// Invalid UTF-8 is replaced in the output instead of making dump() throw, so a message can quote
// any input. Other non-ASCII text stays as it is, and a negative indent gives a single line.
std::string jsonText(const Json& v, int indent) { return v.dump(indent, ' ', false, Json::error_handler_t::replace); }

// Quotes a value for a message in at most 60 bytes: a longer text keeps its first 57 and gets
// three dots.
std::string describeJson(const Json& v) {
    std::string s = jsonText(v);
    return s.size() > 60 ? s.substr(0, 57) + "..." : s;
}

// Success means that no issue was added, measured against the count on entry, so the list may
// already hold issues from elsewhere. On false, out can be partly filled.
bool readSceneDesc(const std::string& text, const std::string& file, SceneDesc& out,
                   std::vector<SceneIssue>& issues) {
    const size_t before = issues.size();
    out = SceneDesc{};
    out.file = file;
    out.dir = std::filesystem::path(file).parent_path().string();
    Json doc;
    // These two failures return at once, as there is no object to read fields from; later problems
    // are gathered together.
    if (!parseJson(text, doc, issues)) return false;
    if (!isObject(&doc, "", issues)) return false;
    Fields top(doc, "", issues);
    std::string format;
    // "format" and "version" may both be left out; they are checked only when present, and 1 is
    // the only version accepted.
    if (top.string("format", format) && format != "kestrin-scene")
        top.problem("format", describeJson(format) + " is not \"kestrin-scene\"");
    int version = 1;
    top.integer("version", version, 1, 1);
    if (const Json* s = top.get("scene"))
        if (isObject(s, "/scene", issues)) readSettings(*s, "/scene", out.settings, issues);
    // Taken after the settings, whatever the order of the fields in the file, because the keys of
    // nodes and objects are checked against the scene's frame rate.
    const FrameBounds frames = frameBounds(out.settings);
    if (const Json* nodes = top.get("nodes")) {
        if (!nodes->is_array()) top.problem("nodes", describeJson(*nodes) + " is not a list of nodes");
        else
            for (size_t i = 0; i < nodes->size(); ++i) {
                const std::string path = child("/nodes", i);
                if (!isObject(&(*nodes)[i], path, issues)) continue;
                NodeDesc n;
                n.path = path;
                readGeometry((*nodes)[i], path, out.dir, frames, n, issues);
                out.nodes.push_back(std::move(n));
            }
    }
    if (const Json* objects = top.get("objects")) {
        if (!objects->is_array()) top.problem("objects", describeJson(*objects) + " is not a list of objects");
        else
            for (size_t i = 0; i < objects->size(); ++i) {
                const std::string path = child("/objects", i);
                if (!isObject(&(*objects)[i], path, issues)) continue;
                // Each element gets a fresh description, and its path is set first so that later
                // steps can report a problem at its place in the file.
                NodeDesc n;
                n.path = path;
                readObject((*objects)[i], path, out.dir, frames, n, issues);
                out.objects.push_back(std::move(n));
            }
    }
    // A stroke is dragged pixel by pixel, so one through pixels a user cannot reach would be
    // long work for nothing: every pixel lies in the viewport.
    const ViewportDesc view = out.settings.viewport.value_or(ViewportDesc{});
    // Pixels count from 0, so a viewport 800 wide takes x from 0 to 799 and refuses 800.
    for (const NodeDesc& n : out.objects)
        for (size_t i = 0; i < n.paint.size(); ++i)
            if (n.paint[i].x < 0 || n.paint[i].x >= view.width || n.paint[i].y < 0 || n.paint[i].y >= view.height)
                issues.push_back({child(n.path + "/paint", i), "[" + std::to_string(n.paint[i].x) + "," +
                                                                   std::to_string(n.paint[i].y) + "] is outside the " +
                                                                   std::to_string(view.width) + " x " +
                                                                   std::to_string(view.height) + " viewport"});
    // Runs last, once "format", "version", "scene", "nodes" and "objects" have all been asked for;
    // earlier, it would report the valid ones as unknown.
    top.finish();
    return issues.size() == before;
}

}  // namespace kestrin
