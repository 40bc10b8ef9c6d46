#pragma once
// The tangle's parameter block (block 0, "params", reference 0 of the tangle): ids, internal
// names, defaults, ranges, labels, rollouts and dialog controls, from one table, and the
// reading of the block into the solver's SimSettings. Ids and names are stored in scenes and
// used by scripts; they never change.
//
// World-unit parameters (sizes, speeds, the gravity, the turbulence amplitude) are read
// multiplied by max("sceneScale", 0.001); the others are ratios, rates, counts or switches.

#include <span>
#include <string_view>

#include "platform/paramblock.h"
#include "sim/records.h"
#include "tangle/cache.h"

namespace kestrin {

enum TangleParamId : platform::ParamID {
    kTangleCables = 0,
    kTanglePoints = 1,
    kTangleLength = 2,
    kTangleLengthRandom = 3,
    kTangleRadius = 4,
    kTangleColors = 5,
    kTangleStartMode = 6,
    kTangleSizeX = 7,
    kTangleSizeY = 8,
    kTangleSizeZ = 9,
    kTangleSeed = 10,
    kTangleVelX = 11,
    kTangleVelY = 12,
    kTangleVelZ = 13,
    kTangleDrag = 14,
    kTangleTurbulence = 15,
    kTangleTurbScale = 16,
    kTangleTurbSpeed = 17,
    kTangleSwirl = 18,
    kTangleFormMode = 19,
    kTangleContainRadius = 20,
    kTangleContainPull = 21,
    kTangleGravity = 22,
    kTangleGround = 23,
    kTangleSubsteps = 24,
    kTangleIterations = 25,
    kTangleBend = 26,
    kTangleDamping = 27,
    kTangleUseGPU = 28,
    kTangleStartFrame = 29,
    kTangleVpMode = 30,
    kTangleVpPercent = 31,
    kTangleSides = 32,
    kTangleMatID = 33,
    kTangleLive = 34,
    kTangleHoldEnds = 35,
    kTangleWringSpeed = 36,
    kTanglePullSpeed = 37,
    kTangleTearStretch = 38,
    kTangleTearRandom = 39,
    kTangleSceneScale = 40,
    kTangleStiffness = 41,
    kTangleWringAxis = 42,
};

// Rollouts of the block.
enum TangleParamMap { kTangleMapTangle = 0, kTangleMapMotion = 1, kTangleMapSolver = 2, kTangleMapViewport = 3 };

// "Show as".
enum TangleVpMode { kTangleDots = 0, kTangleLines = 1, kTangleMesh = 2 };

// One row: the block's definition and the string id of its label.
struct TangleParam {
    platform::ParamDef def;
    int labelStringId = 0;
};

// The rows in the order they are declared.
std::span<const TangleParam> tangleParamTable();
const TangleParam* findTangleParam(std::string_view name);

// The block descriptor, owned by the tangle's class descriptor.
platform::ParamBlockDesc2& tangleParamBlockDesc();

// The value of parameter id at t, world units scaled by max("sceneScale", 0.001).
float tangleFloat(platform::IParamBlock2* pb, platform::ParamID id, platform::TimeValue t);

// The simulation settings at t: the block's values (scaled where they are world units), the
// box standing on the object's base plane, containment only with "formMode" 1, the wring
// speed in radians per second and the scene's frame rate.
SimSettings readSimSettings(platform::IParamBlock2* pb, platform::TimeValue t);

// What the cache reads: the settings, "startFrame", "useGPU" and "live", all at time 0.
TangleInputs readTangleInputs(platform::IParamBlock2* pb);

// Multiplies the value at time 0 of every world-unit parameter by k (a new tangle's
// centimetre defaults in scene units of k per centimetre).
void scaleTangleLengths(platform::IParamBlock2* pb, float k);

}  // namespace kestrin
