// Calling a published function from the command line. The arguments keep the type they are
// written in, so the host's own checks (counts, conversions) decide what is accepted, and a
// user sees the same error text a script would.
#include "app/call_command.h"

#include <cstdio>

#include "app/numbers.h"
#include "app/scene_runner.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;

namespace {

// "[a,b]" or "[a,b,c]" into n numbers.
bool asPoint(const std::string& s, std::vector<float>& out) {
    // The length test comes first because a lone "[" or "]" would otherwise be read as both ends,
    // and front() needs a non-empty string.
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
    out.clear();
    std::string inner = s.substr(1, s.size() - 2);
    size_t start = 0;
    // One component per pass: "1, 2,3" starts at 0, 2 and 5 and gives "1", "2" and "3" once the
    // blanks around each are dropped.
    while (true) {
        const size_t comma = inner.find(',', start);
        std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        float v = 0;
        if (!parseNumber(part, v)) return false;
        out.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The count is judged last, so out can hold leftovers when this returns false; the caller
    // reads it only on true.
    return out.size() == 2 || out.size() == 3;
}

std::string num(float v) {
    char b[32];
    // %g keeps six significant digits and drops trailing zeros: 1.5 prints as 1.5, 1234567 as
    // 1.23457e+06.
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

}  // namespace

FPValue scriptValue(const std::string& text) {
    int i = 0;
    float f = 0;
    std::vector<float> p;
    // The integer reading is tried before the float one, so "12" stays an integer instead of
    // becoming a float.
    if (parseNumber(text, i)) return FPValue::Int(i);
    if (parseNumber(text, f)) return FPValue::Float(f);
    if (text == "true" || text == "false") return FPValue::Bool(text == "true");
    if (asPoint(text, p))
        return p.size() == 2 ? FPValue::Point2D(Point2{p[0], p[1]}) : FPValue::Point(Point3{p[0], p[1], p[2]});
    // A "$" with nothing after it is no node name and falls through to the plain string at the
    // end.
    if (text.size() > 1 && text[0] == '$') {
        INode* n = GetCOREInterface()->GetINodeByName(text.substr(1));
        return n ? FPValue::Node(n) : FPValue();
    }
    // Quotes force a string: "12" written with its quotes arrives here and gives the text 12, not
    // an integer. The length test keeps a single quote mark from counting as both ends.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return FPValue::Str(text.substr(1, text.size() - 2));
    return FPValue::Str(text);
}

std::string scriptText(const FPValue& v) {
    switch (v.type) {
        case FPType::Void: return "OK";
        case FPType::Int: return std::to_string(v.i);
        case FPType::Float: return num(v.f);
        case FPType::Bool: return v.i ? "true" : "false";
        case FPType::String: return v.s;
        case FPType::Point3: return std::string("[").append(num(v.p.x)).append(",").append(num(v.p.y)).append(",").append(num(v.p.z)).append("]");
        case FPType::Point2: return std::string("[").append(num(v.p2.x)).append(",").append(num(v.p2.y)).append("]");
        case FPType::Node: return v.n ? "$" + v.n->GetName() : "undefined";
        case FPType::NodeArray: {
            std::string s = "#(";
            for (size_t i = 0; i < v.nodes.size(); ++i)
                s += (i ? ", " : "") + (v.nodes[i] ? "$" + v.nodes[i]->GetName() : std::string("undefined"));
            return s + ")";
        }
        // Times are held in ticks; dividing by the ticks of a frame gives the frame number,
        // printed with an "f" after it.
        case FPType::Time: return std::to_string(v.t / GetTicksPerFrame()) + "f";
    }
    // Reached only by a type that has no case above; it prints as empty text.
    return {};
}

int runCallCommand(const CallCommand& cmd, std::ostream& out, std::ostream& err) {
    // The last dot splits the target, so "A.B.C" calls C of "A.B". A missing, leading or trailing
    // dot leaves one half empty and is bad usage.
    const size_t dot = cmd.target.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == cmd.target.size()) {
        err << "kestrin call: " << cmd.target << ": name the function as INTERFACE.FUNCTION\n";
        return 2;
    }
    // The scene is loaded before the arguments are read, because a $Name argument looks its node
    // up in the loaded scene.
    if (const int code = loadSceneSource(cmd.scene, err)) return code;
    std::vector<FPValue> args;
    for (const std::string& a : cmd.args) args.push_back(scriptValue(a));
    FPValue result;
    std::string error;
    const bool ok = CallFunction(cmd.target.substr(0, dot), cmd.target.substr(dot + 1), std::move(args), result, error);
    // The text is made before ResetPlatform, since a node result is a pointer into the scene and
    // its name is read here.
    const std::string text = ok ? scriptText(result) : std::string();
    ResetPlatform();
    if (!ok) {
        err << error << "\n";
        // The function itself failing is failed work; anything else is a wrong call.
        return error.rfind("-- Runtime error", 0) == 0 ? 1 : 2;
    }
    out << text << "\n";
    return 0;
}

}  // namespace kestrin
