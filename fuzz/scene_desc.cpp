// The scene description (JSON): read and checked, and when it passes, built in the stand-in
// host and evaluated as `kestrin run` would. Files a description names are left out here (mesh
// files, city exports and wind files have harnesses of their own), so that a name like
// /dev/zero cannot stall the run.
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "fuzz/support.h"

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
    if (buildScene(desc, issues)) fuzz::evaluateObjects();
    return 0;
}
