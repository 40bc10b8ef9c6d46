// The style preset table and the rule that applies a row.
#include "core/presets.h"

#include <cmath>

namespace kestrin {
namespace {

// Profiles: 1 twisted rope, 3 chain, 4 steel wire rope, 5 braided rope.
// End fittings: 1 eye + thimble + ferrule, 2 eye + shackle, 3 snap hook, 4 turnbuckle.
constexpr std::array<StylePreset, kStylePresetCount> kPresets{{
    {"Steel wire rope", 4, 0.5f, 6, 3.5f, 12.0f, 1, true, 8.0f, 12, 6.0f},
    {"Black coated wire rope", 4, 0.6f, 6, 4.0f, 15.0f, 2, true, 8.0f, 12, 5.0f},
    {"Galvanised fine cable", 4, 0.2f, 6, 1.5f, 6.0f, 4, true, 8.0f, 10, 2.0f},
    {"Natural manila rope", 1, 1.0f, 3, 6.0f, 20.0f, 1, true, 8.0f, 12, 1.5f},
    {"Thin orange cord", 5, 0.25f, 3, 1.2f, 22.0f, 3, false, 8.0f, 10, 0.4f},
    {"Thick mooring rope", 1, 2.5f, 3, 14.0f, 18.0f, 2, true, 8.0f, 14, 4.0f},
    {"Braided climbing rope", 5, 0.55f, 3, 2.5f, 15.0f, 3, true, 8.0f, 12, 2.5f},
    {"Barrier rope + turnbuckle", 1, 1.2f, 3, 7.0f, 8.0f, 4, true, 8.0f, 12, 1.5f},
    {"Hanging chain", 3, 0.4f, 3, 20.0f, 15.0f, 3, true, 4.0f, 8, 4.0f},
    {"Heavy chain", 3, 1.0f, 3, 20.0f, 10.0f, 2, true, 10.0f, 8, 10.0f},
}};

}  // namespace

// The position in this list is the style value: entry 0 is "Custom" and entry n shows the text of
// kPresets[n - 1]. A new row needs its own entry here as well as a higher kStylePresetCount, since
// an entry left out would be a null pointer.
const std::array<const char*, kStylePresetCount + 1> kStyleListTexts{
    "Custom",
    kPresets[0].uiText, kPresets[1].uiText, kPresets[2].uiText, kPresets[3].uiText,
    kPresets[4].uiText, kPresets[5].uiText, kPresets[6].uiText, kPresets[7].uiText,
    kPresets[8].uiText, kPresets[9].uiText,
};

const StylePreset* stylePreset(int32_t style) {
    // Checked before the cast below, which would turn a negative index into a huge one. Style 1
    // reads row 0 and style 10 row 9.
    if (style < 1 || style > kStylePresetCount) return nullptr;
    return &kPresets[static_cast<size_t>(style - 1)];
}

void applyStylePreset(StyleParamSetter& params, int32_t style, float unitsPerCm) {
    const StylePreset* p = stylePreset(style);
    if (!p) return;
    // NaN fails the comparison and infinity the isfinite test, so both count as 1, like zero and
    // negatives. In an inch scene f is about 0.394, which makes a 0.5 cm radius about 0.197 units.
    const float f = unitsPerCm > 0.0f && std::isfinite(unitsPerCm) ? unitsPerCm : 1.0f;
    params.setInt("profile", p->profile);
    params.setFloat("radius", p->radiusCm * f);
    params.setInt("ropeStrands", p->ropeStrands);
    params.setFloat("layLength", p->layLengthCm * f);
    // The table has no sag mode; its sag values are percentages of the span, which apply only in
    // mode 0.
    params.setInt("sagMode", 0);
    params.setFloat("sagPercent", p->sagPercent);
    params.setInt("endFitting", p->endFitting);
    params.setBool("wallPlate", p->wallPlate);
    // Written for ropes too, so no value from an earlier preset stays behind.
    params.setFloat("linkLength", p->linkLengthCm * f);
    params.setInt("sides", p->sides);
    params.setFloat("tornadoStrength", p->tornadoStrength);
}

}  // namespace kestrin
