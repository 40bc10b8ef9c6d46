#pragma once
// The embedded demo scene: a row of cables side by side along +y, each spanning about 400
// units along x at a height of 200 (scene units read as centimetres), showing every profile,
// every end fitting, the wall plate, the three parallel-wire layouts and string lights.
// Beside it, when asked for, a street of poles whose cables snap in a passing tornado.

#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

struct DemoCable {
    std::string name;  // node name in the exported scene
    Polyline anchors;
    CableSettings settings;
    bool street = false;  // hangs on the street's poles and reads the street's wind file
};

// The street's tornado: a vortex crossing the street, as written to windDir by demoScene.
inline constexpr const char* kDemoWindFile = "street.ktw";
inline constexpr int32_t kDemoStreetFrame = 119;  // the frame the street is shown at, after its snaps

// The scene. With windDir, the street too: its wind file is written there (kDemoWindFile); the
// street cables' objects run their tornado pass when the scene is shown at kDemoStreetFrame, so
// their snapped spans hang as loose ends. A wind file that cannot be written leaves the street out.
std::vector<DemoCable> demoScene(const std::string& windDir = "");

// The same scene as a scene description (JSON text), so the demo runs through the host objects
// as `kestrin run` does: every cable becomes a "KestrinCable" with its settings as parameters,
// the street's poles become cylinders and its cables read the wind file written to windDir
// (without windDir, the street is left out). The scene's current frame is kDemoStreetFrame.
std::string demoSceneDescription(const std::string& windDir = "");

}  // namespace kestrin
