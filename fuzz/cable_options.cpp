// `kestrin cable` options into a cable build: each input line is one option, "p X,Y,Z" a
// --point and any other line a --set NAME=VALUE; the one-object scene is built and evaluated.
#include <string>
#include <vector>

#include "app/cable_options.h"
#include "app/scene_builder.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    std::vector<std::string> points, sets;
    const std::string_view in = fuzz::text(data, size);
    for (size_t from = 0; from <= in.size();) {
        size_t to = in.find('\n', from);
        if (to == std::string_view::npos) to = in.size();
        const std::string_view line = in.substr(from, to - from);
        if (line.size() >= 2 && line.substr(0, 2) == "p ")
            points.emplace_back(line.substr(2));
        else if (!line.empty())
            sets.emplace_back(line);
        from = to + 1;
    }
    SceneDesc desc;
    std::string error;
    if (!cableCommandScene(points, sets, desc, error)) return 0;
    for (const NodeDesc& n : desc.objects)
        for (const ParamDesc& p : n.params)
            if (p.name == "tornadoFile") return 0;  // the wind file has its own harness
    std::vector<SceneIssue> issues;
    fuzz::freshScene();
    if (buildScene(desc, issues)) fuzz::evaluateObjects();
    return 0;
}
