#pragma once
// Cable style presets: the ten ready-made cable types of the "Style" list, and the rule that
// writes one into the cable's parameters. Host-free: the parameters are reached through a
// small setter interface keyed by parameter internal name, which the host layer binds to its
// parameter block (writing at time 0, under its re-entrance guard).

#include <array>
#include <cstdint>

namespace kestrin {

// One row of the table. Lengths are in centimetres and are converted when applied.
struct StylePreset {
    const char* uiText;
    int32_t profile;          // ProfileKind
    float radiusCm;
    int32_t ropeStrands;
    float layLengthCm;
    float sagPercent;
    int32_t endFitting;
    bool wallPlate;
    float linkLengthCm;
    int32_t sides;
    float tornadoStrength;
};

// Style values: 0 "Custom" (applies nothing), 1..kStylePresetCount the presets.
inline constexpr int32_t kStylePresetCount = 10;

// The preset of a style value; nullptr for "Custom" and anything outside 1..10.
const StylePreset* stylePreset(int32_t style);

// The texts of the "Style" list in list order: "Custom", then the ten presets.
extern const std::array<const char*, kStylePresetCount + 1> kStyleListTexts;

// Where a preset is written. Names are parameter internal names ("radius", "sides", ...).
struct StyleParamSetter {
    virtual ~StyleParamSetter() = default;
    virtual void setInt(const char* name, int32_t value) = 0;
    virtual void setFloat(const char* name, float value) = 0;
    virtual void setBool(const char* name, bool value) = 0;
};

// For style 1..10 writes, in this order: profile, radius, ropeStrands, layLength, sagMode (0),
// sagPercent, endFitting, wallPlate, linkLength, sides, tornadoStrength. Any other style
// writes nothing. unitsPerCm is scene units per centimetre (1 in a centimetre scene,
// 1/2.54 in an inch scene); the centimetre lengths are multiplied by it. A value that is not
// positive counts as 1.
void applyStylePreset(StyleParamSetter& params, int32_t style, float unitsPerCm);

}  // namespace kestrin
