#pragma once
// The embedded demo scene: a short street (scene units read as centimetres). Power poles on the
// far side carry power lines, a telephone cable and string lights that a passing tornado snaps;
// service drops of every parallel-wire layout and a wall plate run from the poles to a house
// wall, whose facade carries spans with the eye, shackle and snap-hook fittings; guy wires of
// steel wire rope and with a turnbuckle hold the end poles; festoon lights zigzag across the
// road; and on the near kerb a barrier of chains, ropes and a strap hangs on posts.

#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

struct DemoCable {
    std::string name;  // node name in the exported scene
    Polyline anchors;
    std::vector<std::string> anchorNodes;  // per anchor, the node it hangs on ("" for none)
    CableSettings settings;
    bool street = false;  // reads the street's wind file
};

// The street's tornado: a vortex crossing the street, as written to windDir by demoScene.
inline constexpr const char* kDemoWindFile = "street.ktw";
inline constexpr int32_t kDemoStreetFrame = 119;  // the frame the street is shown at, after its snaps

// The scene's cables. With windDir, the street's tornado cables too: their wind file is written
// there (kDemoWindFile), and their objects run the tornado pass when the scene is shown at
// kDemoStreetFrame, so snapped spans hang as loose ends. A wind file that cannot be written
// leaves them out.
std::vector<DemoCable> demoScene(const std::string& windDir = "");

// The same scene as a scene description (JSON text), so the demo runs through the host objects
// as `kestrin run` does: every cable becomes a "KestrinCable" with its settings as parameters,
// anchored on the scene's nodes (poles, posts, the wall), and the street's cables read the wind
// file written to windDir (without windDir, they are left out). The scene's current frame is
// kDemoStreetFrame and its viewport looks down the street.
std::string demoSceneDescription(const std::string& windDir = "");

}  // namespace kestrin
