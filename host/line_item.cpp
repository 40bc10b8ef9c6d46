/*
 * Realize copies the source's segment list into paired position and colour buffers, and Display
 * draws those pairs in every pass. Display reads only what the last Realize left, so a changed
 * list shows after the next Realize.
 */
#include "host/line_item.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestrin {

using namespace platform;

void LineListItem::Realize(DrawContext& dc) {
    if (!source_) {
        chunks_.clear();
        chunkPoints_.clear();
        points_ = 0;
        return;
    }
    uint64_t key = 0;
    const std::vector<V3>& list = source_->LineList(dc.GetTime(), key);
    uint32_t colour = 0xFF808080u;
    if (node_) {
        const COLORREF c = node_->GetWireColor();
        // COLORREF keeps red in its low byte, so red and blue swap places: 0x0000FF becomes
        // 0xFFFF0000.
        colour = 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
    }
    // A zero key never matches, so both Forget and a source without a list yet force a rebuild.
    if (builtKey_ != 0 && builtKey_ == key && colour == builtColour_) return;
    builtKey_ = key;
    builtColour_ = colour;
    chunks_.clear();
    chunkPoints_.clear();
    points_ = 0;
    for (size_t from = 0; from + 1 < list.size(); from += kChunkPoints) {
        // Clearing the low bit keeps point pairs whole: a list of 5 points gives n = 4, dropping
        // the last.
        const size_t n = std::min(kChunkPoints, list.size() - from) & ~size_t{1};
        auto pos = std::make_shared<VertexBuffer>();
        auto col = std::make_shared<VertexBuffer>();
        if (!pos->Initialize(12, n) || !col->Initialize(4, n)) continue;
        std::memcpy(pos->Lock(), list.data() + from, n * sizeof(V3));
        uint8_t* c = col->Lock();
        for (size_t i = 0; i < n; ++i) std::memcpy(c + 4 * i, &colour, 4);
        pos->Unlock();
        col->Unlock();
        chunks_.emplace_back(pos, col);
        chunkPoints_.push_back(n);
        points_ += n;
    }
}

void LineListItem::Display(DrawContext& dc) {
    dc.SetMaterial(MaterialKind::VertexColor);
    for (int pass = 0; pass < dc.GetNumPasses(); ++pass)
        for (size_t i = 0; i < chunks_.size(); ++i) {
            dc.SetStreams({chunks_[i].first, chunks_[i].second});
            dc.DrawPrimitive(PrimitiveType::LineList, chunkPoints_[i] / 2, pass);
        }
}

}  // namespace kestrin
