// The cable command's options as a scene. Parameter names and types come from the cable's own
// parameter table, so every parameter of the block can be set here, by the name scenes and
// scripts use, and the checks are the ones every scene description gets.
#include "app/cable_options.h"

#include "app/numbers.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"

namespace kestrin {

using namespace platform;

namespace {

// Spellings the command line took before it used the parameters' own names.
constexpr struct {
    const char* old;
    const char* name;
} kOldNames[] = {{"snapOn", "tornadoSnap"}, {"strength", "tornadoStrength"}};

constexpr const char* kFrameSetting = "evalFrame";

// The value text as the JSON value a scene description would hold for a parameter of type t.
// Text that is not of the type stays text, so the builder names what it expected.
Json valueOf(std::string_view text, ParamType2 t) {
    const Json asText = std::string(text);
    switch (t) {
        case TYPE_INT: {
            int32_t i = 0;
            double v = 0.0;
            if (parseNumber(text, i)) return i;
            return parseNumber(text, v) ? Json(v) : asText;  // a fraction, or a list entry's text
        }
        case TYPE_FLOAT:
        case TYPE_WORLD: {
            double v = 0.0;
            return parseNumber(text, v) ? Json(v) : asText;
        }
        case TYPE_BOOL:
            if (text == "1" || text == "true") return true;
            if (text == "0" || text == "false") return false;
            return asText;
        case TYPE_RGBA:
        case TYPE_POINT3: {
            V3 p;
            return parsePoint(text, p) ? Json::array({p.x, p.y, p.z}) : asText;
        }
        default:
            return asText;
    }
}

// Anchors come from --point, and the command's scene has no other nodes to name.
bool settable(const CableParam& row) { return !IsTableType(row.def.type) && row.def.type != TYPE_INODE; }

}  // namespace

bool cableCommandScene(const std::vector<std::string>& points, const std::vector<std::string>& sets,
                       SceneDesc& out, std::string& error) {
    out = SceneDesc();
    out.file = "kestrin cable";
    NodeDesc cable;
    cable.path = "kestrin cable";
    cable.name = kCableCommandObject;
    cable.className = kCableClassName;
    cable.hasAnchors = true;
    for (const std::string& text : points) {
        V3 p;
        if (!parsePoint(text, p)) {
            error = "--point " + text + ": expected X,Y,Z (three numbers)";
            return false;
        }
        cable.anchors.push_back({"--point " + text, Point3{p.x, p.y, p.z}, ""});
    }
    for (const std::string& assignment : sets) {
        const std::string option = "--set " + assignment;
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = option + ": expected NAME=VALUE";
            return false;
        }
        std::string name = assignment.substr(0, eq);
        const std::string_view text = std::string_view(assignment).substr(eq + 1);
        if (name == kFrameSetting) {
            if (!parseNumber(text, out.settings.time)) {
                error = option + ": " + name + " takes a whole number of frames";
                return false;
            }
            continue;
        }
        for (const auto& o : kOldNames)
            if (name == o.old) name = o.name;
        const CableParam* row = findCableParam(name);
        if (!row || !settable(*row)) {
            error = option + ": unknown setting '" + assignment.substr(0, eq) + "'";
            if (row)
                error += IsTableType(row->def.type) ? " (anchors are given with --point)"
                                                    : " (a node: describe the scene and use kestrin run)";
            return false;
        }
        cable.params.push_back({option, name, valueOf(text, row->def.type)});
    }
    out.objects.push_back(std::move(cable));
    return true;
}

std::string cableSettingNames() {
    std::string names;
    for (const CableParam& row : cableParamTable())
        if (settable(row)) names += (names.empty() ? "" : ", ") + row.def.name;
    return names;
}

}  // namespace kestrin
