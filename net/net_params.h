#pragma once
// The network's parameter block (block 0, "params", reference 0 of the network): ids,
// internal names, defaults, ranges, labels and its rollout, from one table, and the reading
// of the block into NetEvalSettings at a time. Ids and names are stored in scenes and used by
// scripts; they never change.

#include <span>
#include <string_view>

#include "net/records.h"
#include "platform/paramblock.h"

namespace kestrin {

enum NetParamId : platform::ParamID {
    kNetSegments = 0,
    kNetSides = 1,
    kNetRadiusScale = 2,
    kNetSagScale = 3,
    kNetVpPercent = 4,
    kNetVpMax = 5,
    kNetWindOn = 6,
    kNetWindAmp = 7,
    kNetWindPeriod = 8,
    kNetWindSeed = 9,
    kNetGenUV = 10,
    kNetUVLength = 11,
    kNetVpMode = 12,
    kNetTornadoFile = 13,
    kNetTornadoSnap = 14,
    kNetTornadoStrength = 15,
    kNetDynamics = 16,
    kNetSnapStretch = 17,
    kNetSceneScale = 18,
};

// The rows in the order the rollout shows them: "Render shape", "Viewport", "Wind", "Tornado".
std::span<const platform::ParamDef> netParamTable();

// The row of that internal name, or null.
const platform::ParamDef* findNetParam(std::string_view name);

// The block descriptor, owned by the network's class descriptor.
platform::ParamBlockDesc2& netParamBlockDesc();

// The settings at t without the tornado fields: every read narrows valid; with sway on the
// wind fields are filled, time is t in frames and valid becomes the instant t. radiusScale,
// uvLength and windAmp are multiplied by max(sceneScale, 0.001).
NetEvalSettings readNetSettings(platform::IParamBlock2* pb, platform::TimeValue t, platform::Interval& valid);

}  // namespace kestrin
