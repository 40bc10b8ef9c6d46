#pragma once
// What exports that carry more than meshes (animation caches) read of an object, through
// GetInterface: its cables as centre lines (kCentreLinesInterfaceID): every cable, wire or
// strand the object draws, split where the object's own display splits it (a snapped span, a
// torn tangle cable), each with its radius; and the repeated parts of its render mesh (chain
// links, bulbs) as copies of prototypes (kPlacedCopiesInterfaceID).

#include <vector>

#include "core/chain.h"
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

inline constexpr platform::Interface_ID kPlacedCopiesInterfaceID(0x6b3c1e06, 0x5e217a33);

class IPlacedCopies {
public:
    virtual ~IPlacedCopies() = default;
    // The copies placed in the object's render mesh at t, in world space, their face ranges
    // those of that mesh; null when it has none. Valid until the object next builds.
    virtual const PlacedCopies* PlacedCopiesAt(platform::TimeValue t) = 0;
};

inline IPlacedCopies* placedCopiesOf(platform::Object* obj) {
    return obj ? static_cast<IPlacedCopies*>(obj->GetInterface(kPlacedCopiesInterfaceID)) : nullptr;
}

}  // namespace kestrin
