// A scene node's mesh file, read by the importer as `kestrin run` reads it. The first byte
// picks the format (by extension, as a user's file name would), the rest is the file.
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    if (size < 1) return 0;
    static const char* const kExtensions[] = {"ply", "obj", "glb", "gltf", "fbx"};
    const std::string ext = kExtensions[data[0] % 5];
    const auto path = fuzz::writeScratch("mesh." + ext, data + 1, size - 1);
    SceneDesc desc;
    desc.file = (fuzz::scratchDir() / "fuzz.json").string();
    desc.dir = fuzz::scratchDir().string();
    NodeDesc node;
    node.path = "/nodes/0";
    node.name = "Wall";
    node.kind = GeometryKind::File;
    node.file = path.string();
    desc.nodes.push_back(node);
    std::vector<SceneIssue> issues;
    fuzz::freshScene();
    (void)buildScene(desc, issues);
    return 0;
}
