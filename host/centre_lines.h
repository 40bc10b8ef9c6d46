#pragma once
// What an object's cables are as centre lines, for exports that carry curves rather than
// meshes (animation caches): every cable, wire or strand the object draws, split where the
// object's own display splits it (a snapped span, a torn tangle cable), each with its radius.
// Objects offer it through GetInterface(kCentreLinesInterfaceID).

#include <vector>

#include "core/geometry.h"
#include "platform/node.h"
#include "platform/object.h"
#include "platform/time.h"

namespace kestrin {

inline constexpr platform::Interface_ID kCentreLinesInterfaceID(0x6b3c1e05, 0x2d9a4f71);

struct CentreLines {
    std::vector<Polyline> lines;  // world space; lines of fewer than two points are left out
    std::vector<float> radii;     // one per line, world units
};

class ICentreLines {
public:
    virtual ~ICentreLines() = default;
    // The centre lines of the object that node carries, at t, as its render mesh at t shows
    // them. out is replaced.
    virtual void CentreLinesAt(platform::TimeValue t, platform::INode* node, CentreLines& out) = 0;
};

// The interface of a base object, or null when it has none.
inline ICentreLines* centreLinesOf(platform::Object* obj) {
    return obj ? static_cast<ICentreLines*>(obj->GetInterface(kCentreLinesInterfaceID)) : nullptr;
}

}  // namespace kestrin
