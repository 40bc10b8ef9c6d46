#pragma once
// The command line's view of a cable: `kestrin cable` is a scene of one "KestrinCable" object
// named "cable", its anchors given as "X,Y,Z" (--point) and its parameters set by internal
// name as "NAME=VALUE" (--set), so it builds through the cable object exactly as a one-object
// `kestrin run` scene does. Values are written as the parameter's type reads them and checked
// by the scene builder against the cable's parameter block.

#include <string>
#include <string_view>
#include <vector>

#include "app/scene_reader.h"

namespace kestrin {

// The name of the one object of the scene, which the exported file names its node after.
inline constexpr const char* kCableCommandObject = "cable";

// The scene of `kestrin cable`: anchors from points, parameters from sets in the order given
// (so a style may be followed by overrides). Each set's value is taken as the parameter's type
// reads it: numbers, whole numbers or a list entry by its text ("profile=Chain"), 0, 1, true
// or false, "R,G,B" colours and text for file names. "snapOn" and "strength" are read as
// "tornadoSnap" and "tornadoStrength", and "evalFrame=F" (a whole number) makes F the scene's
// current frame. The scene is otherwise the default one (centimetres, 30 frames a second).
// False, with error naming the option, when an option cannot be read as such (a point that is
// not three numbers, a set without NAME=VALUE, an unknown name); the value checks (type, range,
// list entries) are the scene builder's, and its issues name the option as their path.
bool cableCommandScene(const std::vector<std::string>& points, const std::vector<std::string>& sets,
                       SceneDesc& out, std::string& error);

// The names --set takes, comma separated, for the help text: every parameter of the cable but
// the anchor tables and the custom bulb's node.
std::string cableSettingNames();

}  // namespace kestrin
