#pragma once
// The wall run's parameter block (block 0, "params", reference 0 of the run): ids, internal
// names, defaults, ranges, labels, rollouts and dialog controls from one table; the ten style
// presets; the conversion of a new run's centimetre defaults into scene units; and the reading
// of the block into the layout's RunSettings. Ids and names are stored in scenes and used by
// scripts; they never change.

#include <span>
#include <string_view>

#include "platform/paramblock.h"
#include "run/bundle.h"

namespace kestrin {

enum RunParamId : platform::ParamID {
    kRunPathMode = 0,
    kRunSurfaces = 1,
    kRunPathSpline = 2,
    kRunHeight = 3,
    kRunTrimStart = 4,
    kRunTrimEnd = 5,
    kRunStandoff = 6,
    kRunWires = 7,
    kRunWireRadius = 8,
    kRunWireRadiusRandom = 9,
    kRunColors = 10,
    kRunMessy = 11,
    kRunLooseness = 12,
    kRunSlack = 13,
    kRunTwist = 14,
    kRunTail = 15,
    kRunSeed = 16,
    kRunClipKind = 17,
    kRunClipSpacing = 18,
    kRunClipWidth = 19,
    kRunClipThick = 20,
    kRunVpMode = 21,
    kRunSides = 22,
    kRunMatID = 23,
    kRunRelax = 24,
    kRunDynamics = 25,
    kRunWireStrength = 26,
    kRunSnapStretch = 27,
    kRunStyle = 28,
    kRunPaintPoints = 29,
    kRunPaintNormals = 30,
    kRunSceneScale = 31,
    kRunClipJitter = 32,
    kRunSlackRandom = 33,
    kRunClipMissing = 34,
    kRunStray = 35,
    kRunStrayDrop = 36,
    kRunBundleShape = 37,
    kRunClipMatID = 38,
    kRunScrewMatID = 39,
};

// Rollouts of the block.
enum RunParamMap { kRunMapRun = 0, kRunMapWires = 1, kRunMapClips = 2, kRunMapViewport = 3 };

// "Show as".
enum RunVpMode { kRunDots = 0, kRunLines = 1, kRunMesh = 2 };

// "Style": 0 "Custom" changes nothing; 1..10 are the presets.
enum RunStyle : int32_t {
    kRunStyleCustom = 0,
    kRunStyleTidyLoom = 1,
    kRunStyleElectricianSaddle = 2,
    kRunStyleOldBuildingMess = 3,
    kRunStyleDataBundle = 4,
    kRunStylePowerPhone = 5,
    kRunStyleUnderCeiling = 6,
    kRunStyleTwisted = 7,
    kRunStyleSitePower = 8,
    kRunStyleIndustrialHeavy = 9,
    kRunStyleDenseTangle = 10,
};

// The block's rows in declaration order (ids are not consecutive).
std::span<const platform::ParamDef> runParamTable();
const platform::ParamDef* findRunParam(std::string_view name);

// The block descriptor, owned by the run's class descriptor.
platform::ParamBlockDesc2& runParamBlockDesc();

// Picks for "pathSpline": empty, or a node whose object at the current time is a shape.
platform::PBValidator* shapeValidator();

// Writes the fourteen values of preset style (1..10) at time 0, the lengths in scene units of
// the current unit setup; any other style writes nothing. The caller guards against the writes
// applying a preset again.
void applyRunStyle(platform::IParamBlock2* pb, int32_t style);

// A new run's length defaults ("height", "standoff", "wireRadius", "slack", "tail",
// "clipSpacing", "clipWidth", "clipThick") from centimetres into scene units, at time 0.
// Nothing in a centimetre scene.
void scaleRunDefaults(platform::IParamBlock2* pb);

// The layout inputs at t: the block's values, zero-based clip and screw material IDs from the
// first material ID and the colours (or their own parameters), and "sceneScale" (at least
// 0.001) applied to the wire, clip and sag sizes (twist is per length: divided by it).
RunSettings readRunSettings(platform::IParamBlock2* pb, platform::TimeValue t);

}  // namespace kestrin
