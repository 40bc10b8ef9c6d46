#pragma once
// Function-published interfaces: named interfaces with numbered functions whose argument
// names and types are declared, reached by scripts by interface and function name. A
// call is checked as the host checks it: too few or too many arguments is an argument
// count error; an argument of the wrong type that cannot be converted is a conversion
// error (integers and floats convert into each other, a number given for a time is
// frames, a point2 can stand for a point3 and an undefined value for a node).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/matrix.h"
#include "platform/reference.h"
#include "platform/time.h"

namespace kestrin::platform {

class INode;

using FunctionID = int;
constexpr int FP_CORE = 4;

enum class FPType { Void, Int, Float, Bool, String, Point3, Point2, Node, NodeArray, Time };

struct FPValue {
    FPType type = FPType::Void;
    int i = 0;
    float f = 0.0f;
    std::string s;
    Point3 p;
    Point2 p2;
    INode* n = nullptr;
    std::vector<INode*> nodes;
    TimeValue t = 0;

    static FPValue Int(int v) { FPValue r; r.type = FPType::Int; r.i = v; return r; }
    static FPValue Float(float v) { FPValue r; r.type = FPType::Float; r.f = v; return r; }
    static FPValue Bool(bool v) { FPValue r; r.type = FPType::Bool; r.i = v; return r; }
    static FPValue Str(std::string v) { FPValue r; r.type = FPType::String; r.s = std::move(v); return r; }
    static FPValue Point(Point3 v) { FPValue r; r.type = FPType::Point3; r.p = v; return r; }
    static FPValue Point2D(Point2 v) { FPValue r; r.type = FPType::Point2; r.p2 = v; return r; }
    static FPValue Node(INode* v) { FPValue r; r.type = FPType::Node; r.n = v; return r; }
    static FPValue Nodes(std::vector<INode*> v) { FPValue r; r.type = FPType::NodeArray; r.nodes = std::move(v); return r; }
    static FPValue Time(TimeValue v) { FPValue r; r.type = FPType::Time; r.t = v; return r; }
};

struct FPParamDef {
    std::string name{};
    FPType type = FPType::Int;
};

struct FPFunctionDef {
    FunctionID id = 0;
    std::string name{};
    FPType result = FPType::Void;
    std::vector<FPParamDef> params{};
};

enum FPStatus { FPS_OK = 1, FPS_FAIL = 0, FPS_NO_SUCH_FUNCTION = -1 };

// A static interface registers itself (by id and name) while it exists.
class FPInterfaceDesc {
public:
    FPInterfaceDesc(Interface_ID id, std::string internalName, int flags, std::vector<FPFunctionDef> fns);
    virtual ~FPInterfaceDesc();
    FPInterfaceDesc(const FPInterfaceDesc&) = delete;
    FPInterfaceDesc& operator=(const FPInterfaceDesc&) = delete;

    Interface_ID GetID() const { return id_; }
    const std::string& GetName() const { return name_; }
    int GetFlags() const { return flags_; }
    const std::vector<FPFunctionDef>& Functions() const { return fns_; }
    const FPFunctionDef* FindFunction(const std::string& name) const;
    const FPFunctionDef* FindFunction(FunctionID id) const;

    // Runs function fid with arguments already checked against its declaration. Unknown
    // ids answer FPS_NO_SUCH_FUNCTION.
    virtual FPStatus Invoke(FunctionID fid, FPValue& result, const std::vector<FPValue>& args) = 0;

private:
    Interface_ID id_;
    std::string name_;
    int flags_;
    std::vector<FPFunctionDef> fns_;
};
using FPStaticInterface = FPInterfaceDesc;

FPInterfaceDesc* GetFPInterface(Interface_ID id);
FPInterfaceDesc* GetFPInterface(const std::string& name);

// Calls interface.function(args) as a script would. On an error returns false and sets
// error to the host's text for it (nothing is invoked).
bool CallFunction(const std::string& interfaceName, const std::string& functionName,
                  std::vector<FPValue> args, FPValue& result, std::string& error);

}  // namespace kestrin::platform
