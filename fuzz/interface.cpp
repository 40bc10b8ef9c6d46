// Script calls of the published interfaces, as `kestrin call` makes them: the first line is
// INTERFACE.FUNCTION, every further line one argument written as a script writes it. The
// calls go to one small scene (poles, a cable and a viewport), built once.
#include <string>
#include <vector>

#include "app/call_command.h"
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "fuzz/support.h"
#include "platform/interface.h"

namespace {

constexpr const char* kScene = R"({"format": "kestrin-scene", "version": 1,
  "scene": {"viewport": {"width": 640, "height": 480, "eye": [600, -1500, 900], "target": [600, 0, 400], "fov": 45}},
  "nodes": [{"name": "Pole1", "primitive": "cylinder", "radius": 12, "height": 800},
            {"name": "Pole2", "primitive": "cylinder", "radius": 12, "height": 800, "position": [1200, 0, 0]}],
  "objects": [{"class": "KestrinCable", "name": "Power",
               "anchors": [{"point": [0, 0, 770], "node": "Pole1"}, {"point": [1200, 0, 770], "node": "Pole2"}]}]})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace kestrin;
    SceneDesc desc;
    std::vector<SceneIssue> issues;
    fuzz::freshScene();
    if (!readSceneDesc(kScene, "fuzz.json", desc, issues) || !buildScene(desc, issues)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    const std::string_view in = fuzz::text(data, size);
    std::vector<std::string> lines;
    for (size_t from = 0; from <= in.size();) {
        size_t to = in.find('\n', from);
        if (to == std::string_view::npos) to = in.size();
        lines.emplace_back(in.substr(from, to - from));
        from = to + 1;
    }
    const size_t dot = lines[0].rfind('.');
    if (dot == std::string::npos) return 0;
    std::vector<platform::FPValue> args;
    for (size_t i = 1; i < lines.size(); ++i) args.push_back(scriptValue(lines[i]));
    platform::FPValue result;
    std::string error;
    if (platform::CallFunction(lines[0].substr(0, dot), lines[0].substr(dot + 1), std::move(args), result, error))
        (void)scriptText(result);
    // Snapping changes what a probe does; take it in turn with the input's length.
    platform::GetCOREInterface()->SetSnapState(size % 2 == 1);
    return 0;
}
