#pragma once
// The followTornado operation: what a user runs to make the wires of a wall run or a network
// follow a baked tornado. It reads the tornado's wind file and pieces file (either may be
// missing: nothing is said, the follow runs without it), takes the frame range from the pieces
// file or else the scene's animation range, captures the scene objects that may carry pins,
// runs the follow simulation behind a cancellable progress bar, keeps the result, appends the
// snaps to the scene's events file and returns one line for the user.

#include <string>
#include <vector>

#include "platform/node.h"
#include "platform/time.h"
#include "tornado/follow.h"

namespace kestrin {

// The report, in these forms:
//   "Followed the tornado: frames A-B, W wires, S snapped. Pins: P on building pieces, M on
//    moving objects, K still. T s on the CPU." then " (no pieces file: only moving objects
//    carry the wires)" without a pieces file, " N snaps -> events.txt" when the events file got
//    new lines, and in network mode " (L cables the wind never reaches stay as they hang.)"
//    when wires were left out;
//   "The tornado does not reach any of these N cables in this frame range - they stay as they
//    hang. Move the tornado's path through the streets." (network mode, no wire reached);
//   "Could not follow the tornado: " and the simulation's reason.
// result is cleared first and filled on success only (a stop by the user is a success, with
// the frames reached). In network mode only the wires the tornado reaches are simulated (a pin
// on a piece or on a mover that moves, or wind above 6 m/s at one of five points of the wire
// on every third frame), and result.kept lists their input indices. Empty slots of movers are
// skipped.
std::string followTornado(const FollowInput& input, const std::string& windPath, const std::string& piecesPath,
                          const std::vector<platform::INode*>& movers, FollowResult& result, bool networkMode);

class CableRunObject;
class CableNetObject;

// The wall run's follow input at t: the run is evaluated there; its wires and radii are the
// bundle's; each clip holds the wires at the point of wire 0 nearest it (the first of equally
// near ones) and at the points either side, every wire alike; snapStretch and strength are the
// run's "snapStretch" and "wireStrength" at t. The clip points (index and rest position) are
// stored in the run. False with "Nothing to follow: the run has no wires yet." in text when
// the bundle has no wires.
bool runFollowInput(CableRunObject& run, platform::TimeValue t, FollowInput& input, std::string& text);

// The wall run's "followTornado": its follow input at the current time, then followTornado
// with the run's surfaces as the movers, outside network mode, into the run's follow result.
// The report (or the text above) becomes the run's status text and every view shows the run
// anew.
std::string followRunTornado(CableRunObject& run, const std::string& windPath, const std::string& piecesPath);

// The network's "followTornado": one wire per span (its points at 15 segments, swaying when
// sway is on, radius scaled by the settings), held at both ends; snapStretch and strength are
// the network's "snapStretch" and "tornadoStrength" at the current time; the movers are the
// scene's nodes whose user property "KestrinTornadoBaked" is true, depth first from the root.
// followTornado runs in network mode into the network's follow result, and every view shows
// the network anew. A network without spans: "Nothing to follow: no spans.".
std::string followNetTornado(CableNetObject& net, const std::string& windPath, const std::string& piecesPath);

}  // namespace kestrin
