/*
 * Lets callers reach functions by interface and function name, as a script would. Descriptors
 * enter a shared list when constructed and leave it when destroyed, so a call finds those alive at
 * that moment. A call looks up the interface, then the function, checks the argument count,
 * converts each argument to its declared type and only then invokes by id. The first step that
 * fails ends the call with an error text in the script layer's style.
 */
#include "platform/fpinterface.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/saturate.h"
#include "platform/interface.h"

namespace kestrin::platform {

namespace {

// A local static is built on first use, so descriptors that are themselves static can register
// whatever the initialisation order. It is complete before the first descriptor's constructor
// ends, and therefore outlives static descriptors.
std::vector<FPInterfaceDesc*>& registry() {
    static std::vector<FPInterfaceDesc*> r;
    return r;
}

const char* typeName(FPType t) {
    switch (t) {
        case FPType::Void: return "undefined";
        case FPType::Int: return "Integer";
        case FPType::Float: return "Float";
        case FPType::Bool: return "BooleanClass";
        case FPType::String: return "String";
        case FPType::Point3: return "Point3";
        case FPType::Point2: return "Point2";
        case FPType::Node: return "Node";
        case FPType::NodeArray: return "Array";
        case FPType::Time: return "Time";
    }
    return "?";
}

// Converts v to the declared type as the script layer does; false when it cannot.
bool convert(FPValue& v, FPType want) {
    if (v.type == want) return true;
    switch (want) {
        case FPType::Int:
            if (v.type == FPType::Float) { v.i = saturatingCast<int>(v.f); break; }
            // Bool and Int share the field i, so changing the type tag is enough.
            if (v.type == FPType::Bool) break;
            return false;
        case FPType::Float:
            if (v.type == FPType::Int) { v.f = float(v.i); break; }
            return false;
        case FPType::Bool:
            // Any nonzero number becomes 1, so 5 is stored as 1. A Float is refused here.
            if (v.type == FPType::Int) { v.i = v.i != 0; break; }
            return false;
        case FPType::Time:
            // Frames beyond the tick range stay at its ends.
            if (v.type == FPType::Int) { v.t = saturatingCast<TimeValue>(double(v.i) * GetTicksPerFrame()); break; }
            // Numbers are taken as frames, fractions included: at 160 ticks per frame, 2.5 gives
            // 400. The product is formed in double so that it cannot overflow before the limits
            // are applied.
            if (v.type == FPType::Float) { v.t = saturatingRound<TimeValue>(double(v.f) * GetTicksPerFrame()); break; }
            return false;
        case FPType::Point3:
            if (v.type == FPType::Point2) { v.p = Point3{v.p2.x, v.p2.y, 0.0f}; break; }
            return false;
        case FPType::Point2:
            if (v.type == FPType::Point3) { v.p2 = Point2{v.p.x, v.p.y}; break; }
            return false;
        case FPType::Node:
            if (v.type == FPType::Void) { v.n = nullptr; break; }
            return false;
        case FPType::NodeArray:
            // A single node becomes an array of one; a null node gives one null entry, not an
            // empty array.
            if (v.type == FPType::Node) { v.nodes = {v.n}; break; }
            return false;
        default:
            return false;
    }
    // The tag changes only on success, so after a refusal the caller can still name the original
    // type in its message.
    v.type = want;
    return true;
}

}  // namespace

FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, std::string internalName, int flags, std::vector<FPFunctionDef> fns)
    : id_(id), name_(std::move(internalName)), flags_(flags), fns_(std::move(fns)) {
    // The list holds a plain pointer without owning it, so the destructor must take it out again.
    registry().push_back(this);
}

FPInterfaceDesc::~FPInterfaceDesc() {
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(const std::string& name) const {
    for (const FPFunctionDef& f : fns_) {
        // The sizes must match first, because the comparison below takes its length from f.name
        // alone and would read past a shorter name.
        if (f.name.size() != name.size()) continue;
        // Script names are not case-sensitive.
        if (std::equal(f.name.begin(), f.name.end(), name.begin(),
                       [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }))
            return &f;
    }
    return nullptr;
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(FunctionID id) const {
    for (const FPFunctionDef& f : fns_)
        if (f.id == id) return &f;
    return nullptr;
}

// If two descriptors share an id, the one registered first is returned.
FPInterfaceDesc* GetFPInterface(Interface_ID id) {
    for (FPInterfaceDesc* d : registry())
        if (d->GetID() == id) return d;
    return nullptr;
}

// Unlike function names, interface names must match in case.
FPInterfaceDesc* GetFPInterface(const std::string& name) {
    for (FPInterfaceDesc* d : registry())
        if (d->GetName() == name) return d;
    return nullptr;
}

bool CallFunction(const std::string& interfaceName, const std::string& functionName, std::vector<FPValue> args,
                  FPValue& result, std::string& error) {
    error.clear();
    // Resetting the result means a call refused before Invoke leaves no values from an earlier
    // one.
    result = FPValue();
    FPInterfaceDesc* d = GetFPInterface(interfaceName);
    if (!d) {
        error = "-- Unknown property: \"" + functionName + "\" in undefined";
        return false;
    }
    const FPFunctionDef* f = d->FindFunction(functionName);
    if (!f) {
        error = "-- Unknown property: \"" + functionName + "\" in <Interface:" + d->GetName() + ">";
        return false;
    }
    // The counts must be equal, with no defaults filled in; the loop below relies on this when it
    // indexes params by argument.
    if (args.size() != f->params.size()) {
        error = "-- Argument count error: " + f->name + " wanted " + std::to_string(f->params.size()) + ", got " +
                std::to_string(args.size());
        return false;
    }
    // Conversion works on this function's own copy of the arguments, so the caller's values stay
    // as they were.
    for (size_t i = 0; i < args.size(); ++i)
        if (!convert(args[i], f->params[i].type)) {
            error = std::string("-- Unable to convert: ") + typeName(args[i].type) + " to type: " +
                    typeName(f->params[i].type) + " (argument \"" + f->params[i].name + "\")";
            return false;
        }
    FPStatus s = d->Invoke(f->id, result, args);
    if (s == FPS_NO_SUCH_FUNCTION) {
        error = "-- No such function: " + f->name;
        return false;
    }
    // The result is not cleared here, so whatever Invoke stored before failing remains readable by
    // the caller.
    if (s != FPS_OK) {
        error = "-- Runtime error: " + f->name + " failed";
        return false;
    }
    return true;
}

}  // namespace kestrin::platform
