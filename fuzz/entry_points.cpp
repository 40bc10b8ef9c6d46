// The library's own entry points as a host script reaches them: the published interfaces,
// found in the host's interface registry by name, called with arguments built to their
// declared types from hostile values (the edges of the numbers, NaN and infinities, empty,
// long and non-UTF-8 strings, files of the wrong kind, nodes of every kind and none) and now
// and then of another type or count; the scene's time set anywhere in the ticks; and the
// exported class descriptors asked for at any index, for their blocks and for new objects.
//
// An input is a sequence of calls, each: a byte picking the target (one of the interfaces, a
// name none has, the scene time, the class descriptors), a byte picking the function (one
// past the last is a name the interface lacks), a byte for the argument count (mostly the
// declared one), then per argument a byte picking its type (mostly the declared one) and the
// bytes of its value. Every input starts from the same saved scene: a cable between poles, a
// small tangle, a wall run, a network, a spline, a wall and a viewport.
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/call_command.h"
#include "app/city_commands.h"
#include "app/pieces_command.h"
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "app/wind_commands.h"
#include "fuzz/support.h"
#include "host/plugin.h"
#include "net/net_object.h"
#include "platform/fpinterface.h"
#include "platform/interface.h"

namespace {

using namespace kestrin;
using namespace kestrin::platform;

// The tangle does not solve live: a script's time far from the scene would otherwise be a
// long solve, not a fault. The run is short so that a follow takes milliseconds.
constexpr const char* kScene = R"j({"format": "kestrin-scene", "version": 1,
  "scene": {"unit": "meters", "frameRate": 24, "range": [0, 1],
            "viewport": {"width": 320, "height": 240, "eye": [5, -20, 6], "target": [5, 0, 3], "fov": 50}},
  "nodes": [{"name": "PoleA", "primitive": "cylinder", "radius": 0.12, "height": 7.5, "position": [-2, -15, 0]},
            {"name": "PoleB", "primitive": "cylinder", "radius": 0.12, "height": 7.5, "position": [12, -15, 0]},
            {"name": "Facade", "primitive": "box", "size": [3, 0.3, 4], "position": [1.5, 0, 0]},
            {"name": "RunPath", "primitive": "line", "points": [[0.5, -0.16, 3], [1.5, -0.16, 3]]},
            {"name": "Shed", "primitive": "box", "size": [2, 2, 2], "position": [8, -6, 0],
             "userProps": {"KestrinTornadoBaked": true},
             "keys": [{"frame": 0, "position": [8, -6, 0]}, {"frame": 1, "position": [9, -5, 1]}]}],
  "objects": [{"class": "KestrinCable", "name": "Power", "params": {"radius": 0.01, "segments": 8, "sides": 4},
               "anchors": [{"point": [-2, -15, 7.2], "node": "PoleA"}, {"point": [12, -15, 7.2], "node": "PoleB"}]},
              {"class": "KestrinCableTangle", "name": "Heap",
               "params": {"cables": 2, "points": 5, "length": 1, "sizeX": 1, "sizeY": 1, "sizeZ": 1, "live": false}},
              {"class": "KestrinCableRun", "name": "FacadeRun",
               "params": {"wires": 2, "pathMode": "Along a spline (projected onto the walls)", "surfaces": ["Facade"],
                          "pathSpline": "RunPath", "relax": 0}},
              {"class": "KestrinCableNet", "name": "Lines",
               "spans": [{"a": [-2, -15, 7], "b": [2, -0.2, 3], "sagPercent": 3, "radius": 0.01, "kind": 2},
                         {"a": [-2, -12, 7.2], "b": [12, -12, 7.2], "sagPercent": 2, "radius": 0.012, "kind": 0}]}]})j";

constexpr std::array<const char*, 4> kInterfaces = {"KestrinCablesTool", "KestrinCablesTangle", "KestrinCablesRun",
                                                   "KestrinCablesPick"};
constexpr size_t kCallsPerInput = 8;
constexpr size_t kMostFollowedSpans = 64;

std::filesystem::path sceneFile;
std::vector<std::string> strings;  // the string table, files of every kind among them

// Reads the input front to back; past its end every read is zero.
struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    template <class T>
    T raw() {
        T v{};
        uint8_t b[sizeof(T)] = {};
        for (uint8_t& x : b) x = byte();
        std::memcpy(&v, b, sizeof v);
        return v;
    }
};

int anInt(Bytes& in) {
    static constexpr int kInts[] = {0, 1, -1, 2, 3, 4, 7, 31, 32, 255, 256, 65535, 100000, 1000000, INT_MAX, INT_MIN,
                                    INT_MAX - 1, INT_MIN + 1, 4800, -4800};
    const uint8_t k = in.byte();
    return k < std::size(kInts) ? kInts[k] : k < 200 ? int(k) - 128 : in.raw<int32_t>();
}

float aFloat(Bytes& in) {
    static constexpr float kFloats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, 100.0f, 1e-45f, 1e-30f, 1e30f, -1e30f,
                                        FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, 3e38f, -3e38f, 16777217.0f};
    const uint8_t k = in.byte();
    return k < std::size(kFloats) ? kFloats[k] : k < 200 ? float(int(k) - 128) * 0.25f : in.raw<float>();
}

std::string aString(Bytes& in) {
    const uint8_t k = in.byte();
    if (k < strings.size()) return strings[k];
    std::string s(in.byte(), '\0');
    for (char& c : s) c = char(in.byte());
    return s;
}

INode* aNode(Bytes& in) {
    const std::vector<INode*> nodes = GetCOREInterface()->AllNodes();
    const size_t k = in.byte() % (nodes.size() + 1);
    return k < nodes.size() ? nodes[k] : nullptr;
}

FPValue aValue(Bytes& in, FPType type) {
    switch (type) {
        case FPType::Void: return FPValue();
        case FPType::Int: return FPValue::Int(anInt(in));
        case FPType::Float: return FPValue::Float(aFloat(in));
        case FPType::Bool: return FPValue::Bool(in.byte() & 1);
        case FPType::String: return FPValue::Str(aString(in));
        case FPType::Point3: {
            const float x = aFloat(in), y = aFloat(in), z = aFloat(in);
            return FPValue::Point(Point3{x, y, z});
        }
        case FPType::Point2: {
            const float x = aFloat(in), y = aFloat(in);
            return FPValue::Point2D(Point2{x, y});
        }
        case FPType::Node: return FPValue::Node(aNode(in));
        case FPType::NodeArray: {
            std::vector<INode*> nodes(in.byte() % 4);
            for (INode*& n : nodes) n = aNode(in);
            return FPValue::Nodes(std::move(nodes));
        }
        case FPType::Time: return FPValue::Time(in.raw<int32_t>());
    }
    return FPValue();
}

void callInterface(Bytes& in, size_t which) {
    const std::string name = which < kInterfaces.size() ? kInterfaces[which] : "KestrinCablesNone";
    const FPInterfaceDesc* d = GetFPInterface(name);
    const size_t f = d ? in.byte() % (d->Functions().size() + 1) : 0;
    const FPFunctionDef* fn = d && f < d->Functions().size() ? &d->Functions()[f] : nullptr;
    const std::vector<FPParamDef> none;
    const std::vector<FPParamDef>& params = fn ? fn->params : none;
    const uint8_t countByte = in.byte();
    size_t count = params.size();
    if (countByte % 8 == 1 && count > 0) --count;
    if (countByte % 8 == 2) ++count;
    std::vector<FPValue> args;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t t = in.byte();
        const FPType declared = i < params.size() ? params[i].type : FPType::Int;
        args.push_back(aValue(in, t % 8 == 7 ? FPType(t / 8 % 10) : declared));
    }
    // A network that importCity wired with a big messy amount holds thousands of spans: its
    // follow is long work, not a fault.
    if (fn && name == kInterfaces[0] && fn->name == "followTornado" && !args.empty()) {
        const CableNetObject* net = netOf(args[0].n);
        if (net && net->Spans().size() > kMostFollowedSpans) return;
    }
    FPValue result;
    std::string error;
    if (CallFunction(name, fn ? fn->name : std::string("noSuchFunction"), std::move(args), result, error))
        (void)scriptText(result);
}

// What the host does with the exported descriptors, at indices a script or a broken host
// could give.
void askDescriptors(Bytes& in) {
    (void)LibDescription();
    (void)LibVersion();
    ClassDesc2* cd = LibClassDesc(anInt(in));
    if (!cd) return;
    (void)cd->ClassName();
    for (int i = 0; i < cd->NumParamBlockDescs(); ++i) (void)cd->GetParamBlockDesc(i);
    if (ReferenceTarget* made = cd->Create(in.byte() & 1)) made->DeleteThis();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path dir = fuzz::scratchDir();
    std::ostringstream quiet;
    WindFileCommand wind;
    wind.output = (dir / "gust.ktw").string();
    wind.frames = 2;
    wind.from = "-20,-10";
    wind.to = "20,-10";
    wind.swirl = 90;
    wind.core = 8;
    PiecesFileCommand pieces;
    pieces.output = (dir / "gust.ktp").string();
    pieces.frames = 2;
    pieces.grid = "1,1";
    pieces.release = 1;
    pieces.to = "3,0,0";
    pieces.height = 4;
    CityGenCommand city;
    city.output = (dir / "town.json").string();
    city.poles = 4;
    if (runWindFileCommand(wind, quiet, quiet) || runPiecesFileCommand(pieces, quiet, quiet) ||
        runCityGenCommand(city, quiet, quiet))
        __builtin_trap();
    sceneFile = dir / "calls.kcs";
    strings = {wind.output, pieces.output, city.output, sceneFile.string(), dir.string(), (dir / "missing").string(),
               "", std::string(5000, 'x'), std::string("gust\0.ktw", 9), "\xff\xfe\xc0", "/dev/null", "/", ".."};

    SceneDesc desc;
    std::vector<SceneIssue> issues;
    fuzz::freshScene();
    if (!readSceneDesc(kScene, (dir / "calls.json").string(), desc, issues)) __builtin_trap();
    fuzz::capDescription(desc);
    if (!buildScene(desc, issues) || !GetCOREInterface()->SaveScene(sceneFile.string())) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A follow adds its snaps to the events file beside the scene: one file per input.
    std::error_code ec;
    std::filesystem::remove_all(fuzz::scratchDir() / "calls_tornado", ec);
    fuzz::freshScene();
    Interface* ip = GetCOREInterface();
    if (!ip->LoadScene(sceneFile.string())) __builtin_trap();
    Bytes in{data, size};
    for (size_t call = 0; call < kCallsPerInput && in.n > 0; ++call) {
        const size_t target = in.byte() % (kInterfaces.size() + 3);
        if (target <= kInterfaces.size()) callInterface(in, target);
        else if (target == kInterfaces.size() + 1) ip->SetTime(in.raw<int32_t>());
        else askDescriptors(in);
    }
    return 0;
}
