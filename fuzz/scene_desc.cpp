// The scene description (JSON): read and checked, and when it passes, built in the stand-in
// host and evaluated as `kestrin run` would. Files a description names are left out here (mesh
// files, city exports and wind files have harnesses of their own), so that a name like
// /dev/zero cannot stall the run. Brush strokes are painted once the objects are limited (the
// stroke builds the run it paints and the others it passes over), each kept short.
#include <algorithm>
#include <cstdlib>

#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "fuzz/support.h"
#include "host/creation_hook.h"
#include "host/object_node.h"
#include "platform/interface.h"

namespace {

// A stroke is dragged pixel by pixel, each pixel a pick through the scene: it is kept to its
// first few thousand pixels.
constexpr int64_t kStrokePixels = 2000;

std::vector<kestrin::platform::IPoint2> shortStroke(const std::vector<kestrin::platform::IPoint2>& stroke) {
    std::vector<kestrin::platform::IPoint2> out;
    int64_t dragged = 0;
    for (const kestrin::platform::IPoint2& p : stroke) {
        if (!out.empty())
            dragged += std::max(std::abs(int64_t(p.x) - out.back().x), std::abs(int64_t(p.y) - out.back().y));
        if (dragged > kStrokePixels) break;
        out.push_back(p);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    SceneDesc desc;
    std::vector<SceneIssue> issues;
    if (!readSceneDesc(std::string(fuzz::text(data, size)), "fuzz.json", desc, issues)) return 0;
    for (const NodeDesc& n : desc.nodes)
        if (n.kind == GeometryKind::File) return 0;
    for (const NodeDesc& n : desc.objects) {
        if (n.city || n.hasTornadoFiles) return 0;  // city exports, wind and pieces files have harnesses
        for (const ParamDesc& p : n.params)
            if (p.name == "tornadoFile") return 0;  // names a file as well
    }
    fuzz::freshScene();
    fuzz::capDescription(desc);
    std::vector<std::pair<std::string, std::vector<platform::IPoint2>>> strokes;
    for (NodeDesc& n : desc.objects)
        if (n.hasPaint) {
            strokes.emplace_back(n.name, shortStroke(n.paint));
            n.hasPaint = false;
        }
    if (!buildScene(desc, issues)) return 0;
    fuzz::limitObjects();
    for (const auto& [name, stroke] : strokes) {
        platform::INode* node = platform::GetCOREInterface()->GetINodeByName(name);
        const CreationHook* hook = creationHookOf(baseObjectOf<platform::Object>(node));
        if (hook && hook->paintStroke) hook->paintStroke(node, stroke);
    }
    fuzz::evaluateObjects();
    return 0;
}
