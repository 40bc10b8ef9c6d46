#pragma once
// Tangle start layouts and held ends. Both are pure functions of the settings and the set:
// the same settings and seed always give the same layout and the same pin paths, so a cache
// can be rebuilt frame for frame.
//
// The start box spans boxCentre -+ (sizeX, sizeY, sizeZ) / 2. Start modes:
//   0 random start point in the box, random walk folding back at the walls;
//   1 as 0, with start heights in the lowest 30 % of the box;
//   2 straight cables along +x, spread evenly across y at the box centre's x and z;
//   3 straight parallel cables spanning the box along the wring axis, inside a disc around
//     the box's centre line, with a small jitter on the inner points.

#include "sim/records.h"

namespace kestrin {

// Replaces set with a fresh start state: max(cables, 1) cables of max(points, 3) points,
// zero velocities, time and frame 0, one rest length per cable (never below 0.001 / segments),
// and no pins, anchors, tears or other optional arrays.
void layoutCables(const SimSettings& settings, CableSet& set);

// Sets the pin targets of the next step. holdEnds 0 (or an empty set) clears the pins.
// Otherwise the first call records the current positions as anchors; every start end is held
// at its anchor, and with holdEnds 1 every far end follows its anchor turned about the line
// through boxCentre parallel to the wring axis by time x wringSpeed and moved along the axis
// by time x pullSpeed, from the set's time to one frame later.
void updatePins(const SimSettings& settings, CableSet& set);

}  // namespace kestrin
