#pragma once
// The object display interface. An object that offers IObjectDisplay2 (through
// GetInterface with IOBJECT_DISPLAY2_INTERFACE_ID) fills a node's render-item container
// in UpdatePerNodeItems: standard mesh items made from a mesh, and custom items of its
// own. When the stand-in realises a view it calls Realize on every custom item, then
// Display, and keeps what was drawn so tests can read it: vertex buffers, materials,
// primitives per draw.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mesh.h"
#include "platform/reference.h"
#include "platform/time.h"

namespace kestrin::platform {

class INode;
class ViewExp;

constexpr Interface_ID IOBJECT_DISPLAY2_INTERFACE_ID(0x471404b6, 0x71ee66a1);

class VertexBuffer {
public:
    // Sizes the buffer; false (and empty) when the size is zero or would not fit.
    bool Initialize(size_t stride, size_t count);
    bool IsValid() const { return !data_.empty(); }
    size_t Stride() const { return stride_; }
    size_t Count() const { return stride_ ? data_.size() / stride_ : 0; }
    uint8_t* Lock() { return data_.data(); }
    void Unlock() {}
    const uint8_t* Data() const { return data_.data(); }

private:
    size_t stride_ = 0;
    std::vector<uint8_t> data_;
};
using VertexBufferHandle = std::shared_ptr<VertexBuffer>;

enum class PrimitiveType { LineList, TriangleList, PointList };
enum class MaterialKind { None, VertexColor, Solid };

struct DrawRecord {
    PrimitiveType type = PrimitiveType::LineList;
    MaterialKind material = MaterialKind::None;
    int pass = 0;
    size_t primitives = 0;
    std::vector<VertexBufferHandle> buffers;
};

// Handed to custom items: the time, the node, the passes, and a recorder of draws.
class DrawContext {
public:
    TimeValue GetTime() const { return time; }
    INode* GetNode() const { return node; }
    int GetNumPasses() const { return passes; }
    void SetMaterial(MaterialKind m) { material_ = m; }
    void SetStreams(std::vector<VertexBufferHandle> b) { streams_ = std::move(b); }
    void DrawPrimitive(PrimitiveType type, size_t count, int pass = 0);

    TimeValue time = 0;
    INode* node = nullptr;
    int passes = 1;
    std::vector<DrawRecord> draws;

private:
    MaterialKind material_ = MaterialKind::None;
    std::vector<VertexBufferHandle> streams_;
};

class ICustomRenderItem {
public:
    virtual ~ICustomRenderItem() = default;
    virtual void Realize(DrawContext& dc) = 0;
    virtual void Display(DrawContext& dc) = 0;
    virtual size_t GetPrimitiveCount() const = 0;
};
using CustomRenderItemHandle = std::shared_ptr<ICustomRenderItem>;

struct RenderItem {
    enum Kind { MeshItem, CustomItem } kind = MeshItem;
    // Mesh items: what the standard item draws.
    int meshFaces = 0;
    int meshVerts = 0;
    CustomRenderItemHandle custom;
};

class IRenderItemContainer {
public:
    void AddRenderItem(RenderItem item) { items_.push_back(std::move(item)); }
    void AddCustomItem(CustomRenderItemHandle h) {
        RenderItem r;
        r.kind = RenderItem::CustomItem;
        r.custom = std::move(h);
        items_.push_back(std::move(r));
    }
    void ClearAllRenderItems() { items_.clear(); }
    size_t GetNumberOfRenderItems() const { return items_.size(); }
    const RenderItem& GetRenderItem(size_t i) const { return items_[i]; }

private:
    std::vector<RenderItem> items_;
};

struct UpdateDisplayContext {
    TimeValue time = 0;
    ViewExp* view = nullptr;
    TimeValue GetDisplayTime() const { return time; }
};

struct UpdateNodeContext {
    INode* node = nullptr;
    INode* GetNode() const { return node; }
};

class IObjectDisplay2 {
public:
    virtual ~IObjectDisplay2() = default;
    virtual bool UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                    IRenderItemContainer& target) = 0;
};

// The host's standard items for a mesh.
void GenerateMeshRenderItems(const Mesh& mesh, IRenderItemContainer& target);

// What one node showed in the last realised view.
struct NodeDisplay {
    IRenderItemContainer items;
    DrawContext drawn;
};

}  // namespace kestrin::platform
