/*
 * Sizes vertex buffers, records draws and reduces a mesh to an item of face and vertex counts.
 */
#include "platform/display.h"

namespace kestrin::platform {

bool VertexBuffer::Initialize(size_t stride, size_t count) {
    data_.clear();
    stride_ = 0;
    // Dividing the limit keeps stride * count from overflowing; a stride of 16 allows 2^36
    // elements.
    if (stride == 0 || count == 0 || count > (size_t(1) << 40) / stride) return false;
    data_.assign(stride * count, 0);
    stride_ = stride;
    return true;
}

void DrawContext::DrawPrimitive(PrimitiveType type, size_t count, int pass) {
    DrawRecord r;
    r.type = type;
    r.material = material_;
    r.pass = pass;
    r.primitives = count;
    // This copies handles, not bytes: later writes to a buffer show in earlier records.
    r.buffers = streams_;
    draws.push_back(std::move(r));
}

void GenerateMeshRenderItems(const Mesh& mesh, IRenderItemContainer& target) {
    RenderItem r;
    r.kind = RenderItem::MeshItem;
    r.meshFaces = mesh.getNumFaces();
    r.meshVerts = mesh.getNumVerts();
    target.AddRenderItem(r);
}

}  // namespace kestrin::platform
