#pragma once
// The embedded demo scene: a row of cables side by side along +y, each spanning about 400
// units along x at a height of 200 (scene units read as centimetres), showing every profile,
// every end fitting, the wall plate, the three parallel-wire layouts and string lights.

#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

struct DemoCable {
    std::string name;  // node name in the exported scene
    Polyline anchors;
    CableSettings settings;
};

std::vector<DemoCable> demoScene();

}  // namespace kestrin
