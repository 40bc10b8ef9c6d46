#pragma once
// What an object drawn either as its mesh or as a line list puts in a view: first its label,
// sized from the object's local box, then the mesh's standard items, or else its line item.
// The line item is made at the first call that needs it, bound to the object and its node,
// and told to rebuild its buffers at its next realize.

#include <memory>

#include "host/line_item.h"
#include "host/mark_item.h"
#include "platform/display.h"
#include "platform/mesh.h"
#include "platform/node.h"

namespace kestrin {

// mesh: the object's mesh when it shows as one, else null.
template <class Item>
void addDisplayItems(platform::IRenderItemContainer& target, const std::shared_ptr<CableMarkItem>& mark,
                     const platform::Box3& localBox, const platform::Mesh* mesh, std::shared_ptr<Item>& line,
                     LineListItem::Source* source, platform::INode* node) {
    mark->update(localBox);
    target.AddCustomItem(mark);
    if (mesh) {
        platform::GenerateMeshRenderItems(*mesh, target);
        return;
    }
    if (!line) line = std::make_shared<Item>();
    line->Bind(source, node);
    line->Forget();
    target.AddCustomItem(line);
}

}  // namespace kestrin
