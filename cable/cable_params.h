#pragma once
// The single cable's parameter block (block 0, "params", reference 0 of the cable): ids,
// internal names, defaults, ranges, labels and the four rollouts. The ids and names are
// stored in scenes and used by scripts; they never change. Also the reading of the block
// into the build's CableSettings at a time, and the binding of the style presets to it.

#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/geometry.h"
#include "platform/paramblock.h"

namespace kestrin {

// Parameter ids of the cable's block. 20 and 46 upwards are unused.
enum CableParamId : platform::ParamID {
    kCableAnchorNodes = 0,
    kCableAnchorPoints = 1,
    kCableSagMode = 2,
    kCableSagPercent = 3,
    kCableLengthFactor = 4,
    kCableRadius = 5,
    kCableSides = 6,
    kCableSegments = 7,
    kCableMatID = 8,
    kCableGenUV = 9,
    kCableUVLength = 10,
    kCableProfile = 11,
    kCableRopeStrands = 12,
    kCableLayLength = 13,
    kCableWires = 14,
    kCableWireSpacing = 15,
    kCableWireLayout = 16,
    kCableWindOn = 17,
    kCableWindAmp = 18,
    kCableWindPeriod = 19,
    kCableWindSeed = 21,
    kCableLightsOn = 22,
    kCableLightSpacing = 23,
    kCableBulbSize = 24,
    kCableBulbNode = 25,
    kCableBulbMatID = 26,
    kCableBulbLevels = 27,
    kCableBulbDrop = 28,
    kCableBulbSeed = 29,
    kCableLinkLength = 30,
    kCablePoleTop = 31,
    kCablePoleDrop = 32,
    kCableEmission = 33,
    kCableBrightness = 34,
    kCableRandomBright = 35,
    kCableBulbColor = 36,
    kCableTornadoFile = 37,
    kCableTornadoSnap = 38,
    kCableTornadoStrength = 39,
    kCableEndFitting = 40,
    kCableWallPlate = 41,
    kCableFittingSize = 42,
    kCableFittingMatID = 43,
    kCableStyle = 44,
    kCableSceneScale = 45,
};

// Rollout maps of the block, with the dialogs they are drawn in.
enum CableParamMap { kCableMapCable = 0, kCableMapWires = 1, kCableMapLights = 2, kCableMapWind = 3 };

// The CableSettings field a parameter fills, if any.
using CableSettingsMember =
    std::variant<std::monostate, int32_t CableSettings::*, float CableSettings::*, bool CableSettings::*>;

// One row of the cable's parameter table: the block's definition of the parameter (id,
// internal name, type, default, range, label, rollout) and how the build reads it. The
// block, readCableSettings and every tool that sets cable parameters by name are made from
// these rows, so a row added here is everywhere at once.
struct CableParam {
    platform::ParamDef def;
    CableSettingsMember member{};  // none: not read into CableSettings (anchors, style, ...)
    int32_t offset = 0;            // added on reading: -1 turns a one-based material ID zero-based
    bool floorAtMin = false;       // a value below the range (set by script) reads as its minimum
};

// The rows in the order the rollouts show them. World-unit (TYPE_WORLD) values that fill a
// member are multiplied by "sceneScale" on reading.
std::span<const CableParam> cableParamTable();

// The row of that internal name, or null.
const CableParam* findCableParam(std::string_view name);

// The block value that reads back as settings' member of row (the member less the offset,
// in the parameter's type); nullopt for a row that fills no member.
std::optional<platform::PBValue> cableParamValue(const CableParam& row, const CableSettings& settings);

// The block descriptor, owned by the cable's class descriptor.
platform::ParamBlockDesc2& cableParamBlockDesc();

// Scene units per centimetre: 1 / the system unit scale in centimetres (1/2.54 in an inch
// scene, 0.01 in a metre scene); 1 when that scale is not positive.
float sceneUnitsPerCm();

// Multiplies the value at time 0 of every world-unit (TYPE_WORLD) parameter by k: a new
// cable's centimetre defaults in scene units of k per centimetre.
void scaleCableLengths(platform::IParamBlock2* pb, float k);

// The build inputs at t. Every read narrows valid; with wind sway on, valid becomes the
// instant t (the swaying mesh changes every frame). Each row with a member fills it (material
// ids become zero-based, "windPeriod" at least 2), "sceneScale" (at least 0.001) multiplies
// the sizes, and the smallest fitting is 0.45 cm.
// The tornado fields keep their defaults: the tornado pass fills them.
CableSettings readCableSettings(platform::IParamBlock2* pb, platform::TimeValue t,
                                platform::Interval& valid);

// Writes the preset of style (1..10) into the block at time 0, lengths scaled by
// unitsPerCm; "Custom" and any other value write nothing. The caller guards against the
// writes applying a preset again.
void applyCableStylePreset(platform::IParamBlock2* pb, int32_t style, float unitsPerCm);

}  // namespace kestrin
