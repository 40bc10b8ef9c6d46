#pragma once
// The viewport label every cable object draws beside itself: an emblem and a text in
// capital letters ("KESTRIN CABLES", "KESTRIN CABLE NET", ...) as one line list in the
// object's local XY plane (z = 0), coloured 0xFFB4FFE0. Its size follows the object's
// local box: s = max(1, 0.06 x the box diagonal), or 20 for an empty box. The strokes are
// rebuilt only when s moves by 0.1 % of s or more. The label's box enlarges the object's
// world box and the label is pickable.

#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/matrix.h"
#include "platform/viewport.h"

namespace kestrin {

class CableMarkItem : public platform::ICustomRenderItem {
public:
    static constexpr uint32_t kColour = 0xFFB4FFE0u;  // opaque, 0xAARRGGBB

    explicit CableMarkItem(std::string label) : label_(std::move(label)) {}

    // Sizes the label from the object's local box, rebuilding the strokes when needed.
    void update(const platform::Box3& localBox);
    const std::string& label() const { return label_; }
    // Changing the text rebuilds the strokes at the next update.
    void setLabel(const std::string& text);
    float size() const { return size_; }
    // Pairs of points, one pair per stroke, in object space. Empty before the first update.
    const std::vector<platform::Point3>& points() const { return points_; }
    // The box of all stroke points (empty before the first update).
    const platform::Box3& box() const { return box_; }
    // How many times the strokes were built.
    int builds() const { return builds_; }

    // True when the pick point p of vpt (4 pixel region) touches the label drawn with the
    // node's object transform objTM.
    bool hitTest(const platform::Matrix3& objTM, platform::IPoint2 p, platform::ViewExp* vpt) const;
    // What the label adds to the object's world box: sized from the object's local box, its
    // box through the node's object transform objTM (empty while the label is).
    platform::Box3 worldBox(const platform::Box3& localBox, const platform::Matrix3& objTM);

    void Realize(platform::DrawContext& dc) override;
    void Display(platform::DrawContext& dc) override;
    size_t GetPrimitiveCount() const override { return points_.size() / 2; }

private:
    void build(float s);

    std::string label_;
    float size_ = 0.0f;
    bool built_ = false;
    int builds_ = 0;
    std::vector<platform::Point3> points_;
    platform::Box3 box_;
    platform::VertexBufferHandle positions_;
    platform::VertexBufferHandle colours_;
    size_t realizedPoints_ = 0;
    int realizedBuild_ = -1;
};

}  // namespace kestrin
