#pragma once
// The viewport item of an object shown as a list of line segments (pairs of points in the
// object's space), drawn in its node's wire colour as opaque 0xAARRGGBB (grey 0x808080
// without a node). The list comes from the object at the draw time with a key; the item
// rebuilds its buffers only when the key or the colour changed, in chunks of at most
// kChunkPoints points (even counts), each a position buffer (12 bytes a point) and a colour
// buffer (4 bytes a point) drawn as a line list with a vertex-colour material. A chunk whose
// buffers cannot be made is left undrawn.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "platform/display.h"
#include "platform/node.h"

namespace kestrin {

class LineListItem : public platform::ICustomRenderItem {
public:
    static constexpr size_t kChunkPoints = 2000000;

    // What the item draws: the segment list at t, and a key that changes whenever the list
    // does (0: no list yet).
    class Source {
    public:
        virtual ~Source() = default;
        virtual const std::vector<V3>& LineList(platform::TimeValue t, uint64_t& key) = 0;
    };

    // The object (null: draw nothing) and its node.
    void Bind(Source* source, platform::INode* node) {
        source_ = source;
        node_ = node;
    }
    // Forgets what was built, so the next Realize rebuilds the buffers.
    void Forget() { builtKey_ = 0; }
    void Realize(platform::DrawContext& dc) override;
    void Display(platform::DrawContext& dc) override;
    size_t GetPrimitiveCount() const override { return points_ / 2; }

private:
    Source* source_ = nullptr;
    platform::INode* node_ = nullptr;
    uint64_t builtKey_ = 0;
    uint32_t builtColour_ = 0;
    size_t points_ = 0;
    std::vector<std::pair<platform::VertexBufferHandle, platform::VertexBufferHandle>> chunks_;
    std::vector<size_t> chunkPoints_;
};

}  // namespace kestrin
