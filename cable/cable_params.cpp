/*
 * Keeps the cable's parameters in one table and derives from it the block descriptor, the reading
 * of block values into CableSettings and the conversion of a setting back to a block value. Each
 * row pairs a platform definition with an optional pointer to a CableSettings member, and the
 * loops branch on the row's type and member, not on its id. Table and descriptor are
 * function-local statics, built on first use, the descriptor from the table. Reading fills the
 * members first and applies the scene scale afterwards, since scaling works on values already
 * read. Style presets go the other way, writing into the block by internal name.
 */
#include "cable/cable_params.h"

#include <algorithm>
#include <type_traits>

#include "cable/cable_object.h"
#include "core/presets.h"
#include "host/param_rows.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;

namespace {

constexpr int kAnim = P_ANIMATABLE;
using S = CableSettings;
// Marks a row that fills no member: it is defined in the block like the others, but readRow and
// cableParamValue pass over it.
constexpr std::monostate kNone{};

// The member pointer passed in selects the variant's alternative, and readRow later converts to
// that member's type. Offset and floorAtMin keep their neutral defaults here; materialID and
// floored change them on the finished row.
CableParam def(CableParamId id, const char* name, CableSettingsMember member, ParamType2 type, int flags,
               PBValue dflt, float lo, float hi, const char* label, int map, ParamControl control,
               float step = 0.0f, std::vector<std::string> items = {}) {
    CableParam r;
    r.def = paramRow(id, name, type, flags, std::move(dflt), lo, hi, label, map, control, step, std::move(items));
    r.member = member;
    return r;
}

// One-based in the rollout, zero-based in the mesh: v - 1 for v >= 2, and 0 otherwise.
CableParam materialID(CableParam r) {
    // Offset and floor belong together: readRow raises the value to the range minimum before it
    // adds the offset, so with a minimum of 1 the result cannot fall below 0. With the offset
    // alone, a scripted 0 would read as -1.
    r.offset = -1;
    r.floorAtMin = true;
    return r;
}

// Leaves the offset at 0, so only low values change: a loop of 0 frames reads as 2, one of 60
// stays 60. The upper end of the range is not enforced on reading.
CableParam floored(CableParam r) {
    r.floorAtMin = true;
    return r;
}

// The order is that of display, not of ids: kCableRadius has id 5 but follows rows with ids above
// 40. Find a row by its name or id, never by using an id as an index.
std::vector<CableParam> makeTable() {
    using C = ParamControl;
    const PBValue on = PBValue::Bool(true), off = PBValue::Bool(false);
    // The drop-down takes its entries and their order from kStyleListTexts; the row's range of 0
    // to 10 has room for eleven.
    std::vector<std::string> styles(kStyleListTexts.begin(), kStyleListTexts.end());
    CableParam nodes = def(kCableAnchorNodes, "anchorNodes", kNone, TYPE_INODE_TAB, P_VARIABLE_SIZE, {}, 0, 0,
                           "Anchor objects", -1, C::None);
    CableParam points = def(kCableAnchorPoints, "anchorPoints", kNone, TYPE_POINT3_TAB, P_VARIABLE_SIZE, {}, 0, 0,
                            "Anchor points", -1, C::None);
    // Replaces the range of 0 to 0 passed above with one spanning nearly all of float, so that
    // negative and large coordinates lie inside it.
    nodes.def.rangeMin = points.def.rangeMin = -3.0e38f;
    nodes.def.rangeMax = points.def.rangeMax = 3.0e38f;
    // Built ahead of the list because def has no arguments for the prompt and the validator, which
    // are set on the row afterwards.
    CableParam bulb = def(kCableBulbNode, "bulbNode", kNone, TYPE_INODE, 0, {}, 0, 0, "Custom bulb", kCableMapLights,
                          C::PickButton);
    bulb.def.prompt = "Custom bulb";
    bulb.def.validator = bulbValidator();
    CableParam file = def(kCableTornadoFile, "tornadoFile", kNone, TYPE_FILENAME, 0, PBValue::Str(""), 0, 0,
                          "Wind file (.ktw)", kCableMapWind, C::EditBox);
    // In the list rows with their texts written here, the range runs from 0 to one less than the
    // number of items (profile has six, so 0 to 5); a new item needs the upper limit raised too.
    // Sizes must be TYPE_WORLD for unit and scene scaling to reach them, while plain factors such
    // as "fittingSize" are TYPE_FLOAT and stay unscaled.
    return {
        nodes,
        points,
        def(kCableSagMode, "sagMode", &S::sagMode, TYPE_INT, 0, PBValue::Int(0), 0, 1, "Sag by", kCableMapCable,
            C::List, 0, {"Percent of span", "Cable length"}),
        def(kCableSagPercent, "sagPercent", &S::sagPercent, TYPE_FLOAT, kAnim, PBValue::Float(5.0f), 0, 100,
            "Sag (% of span)", kCableMapCable, C::FloatSpinner, 0.1f),
        def(kCableLengthFactor, "lengthFactor", &S::lengthFactor, TYPE_FLOAT, kAnim, PBValue::Float(1.02f), 1, 3,
            "Length (x span)", kCableMapCable, C::FloatSpinner, 0.001f),
        def(kCableProfile, "profile", &S::profile, TYPE_INT, 0, PBValue::Int(0), 0, 5, "Profile", kCableMapCable,
            C::List, 0, {"Round cable", "Twisted rope", "Flat strap", "Chain", "Steel wire rope", "Braided rope"}),
        def(kCableStyle, "style", kNone, TYPE_INT, 0, PBValue::Int(0), 0, 10, "Style", kCableMapCable, C::List, 0,
            styles),
        def(kCableEndFitting, "endFitting", &S::endFitting, TYPE_INT, 0, PBValue::Int(0), 0, 4, "End fitting",
            kCableMapCable, C::List, 0, {"None", "Eye + thimble + ferrule", "Eye + shackle", "Snap hook", "Turnbuckle"}),
        def(kCableWallPlate, "wallPlate", &S::wallPlate, TYPE_BOOL, 0, off, 0, 1, "Wall plate + eye bolt",
            kCableMapCable, C::CheckBox),
        def(kCableFittingSize, "fittingSize", &S::fittingSize, TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.1f, 20,
            "Fitting size x", kCableMapCable, C::FloatSpinner, 0.05f),
        materialID(def(kCableFittingMatID, "fittingMatID", &S::fittingMatID, TYPE_INT, kAnim, PBValue::Int(3), 1, 1000,
                       "Fitting material ID", kCableMapCable, C::IntSpinner)),
        def(kCableRadius, "radius", &S::radius, TYPE_WORLD, kAnim, PBValue::Float(1.0f), 0.001f, 100000,
            "Thickness (radius)", kCableMapCable, C::WorldSpinner, 0.05f),
        def(kCableSides, "sides", &S::sides, TYPE_INT, kAnim, PBValue::Int(8), 3, 64, "Sides", kCableMapCable,
            C::IntSpinner),
        def(kCableSegments, "segments", &S::segments, TYPE_INT, kAnim, PBValue::Int(24), 2, 1000, "Segments per span",
            kCableMapCable, C::IntSpinner),
        def(kCableRopeStrands, "ropeStrands", &S::ropeStrands, TYPE_INT, kAnim, PBValue::Int(3), 2, 8, "Rope strands",
            kCableMapCable, C::IntSpinner),
        def(kCableLayLength, "layLength", &S::layLength, TYPE_WORLD, kAnim, PBValue::Float(20.0f), 0.01f, 1000000,
            "Rope twist length", kCableMapCable, C::WorldSpinner, 0.5f),
        def(kCableLinkLength, "linkLength", &S::linkLength, TYPE_WORLD, kAnim, PBValue::Float(8.0f), 0.1f, 100000,
            "Chain link length", kCableMapCable, C::WorldSpinner, 0.1f),
        materialID(def(kCableMatID, "matID", &S::matID, TYPE_INT, kAnim, PBValue::Int(1), 1, 1000, "Material ID",
                       kCableMapCable, C::IntSpinner)),
        def(kCableGenUV, "genUV", &S::genUV, TYPE_BOOL, 0, on, 0, 1, "Generate mapping coords.", kCableMapCable,
            C::CheckBox),
        def(kCableUVLength, "uvLength", &S::uvLength, TYPE_WORLD, kAnim, PBValue::Float(100.0f), 0.001f, 10000000,
            "U tile length", kCableMapCable, C::WorldSpinner, 1.0f),
        def(kCableSceneScale, "sceneScale", kNone, TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.001f, 1000,
            "Scene scale x (all sizes)", kCableMapCable, C::FloatSpinner, 0.01f),
        def(kCableWires, "wires", &S::wires, TYPE_INT, kAnim, PBValue::Int(1), 1, 64, "Wires", kCableMapWires,
            C::IntSpinner),
        def(kCableWireSpacing, "wireSpacing", &S::wireSpacing, TYPE_WORLD, kAnim, PBValue::Float(30.0f), 0, 1000000,
            "Spacing", kCableMapWires, C::WorldSpinner, 0.5f),
        def(kCableWireLayout, "wireLayout", &S::wireLayout, TYPE_INT, 0, PBValue::Int(0), 0, 2, "Layout",
            kCableMapWires, C::List, 0, {"Side by side", "Stacked", "Grid"}),
        def(kCablePoleTop, "poleTop", kNone, TYPE_BOOL, 0, on, 0, 1, "Wire picked objects at their top",
            kCableMapWires, C::CheckBox),
        def(kCablePoleDrop, "poleDrop", kNone, TYPE_WORLD, kAnim, PBValue::Float(5.0f), -1000000, 1000000,
            "Below the top by", kCableMapWires, C::WorldSpinner, 0.5f),
        def(kCableLightsOn, "lightsOn", &S::lightsOn, TYPE_BOOL, 0, off, 0, 1, "String lights", kCableMapLights,
            C::CheckBox),
        def(kCableLightSpacing, "lightSpacing", &S::lightSpacing, TYPE_WORLD, kAnim, PBValue::Float(50.0f), 0.1f,
            1000000, "Spacing", kCableMapLights, C::WorldSpinner, 0.5f),
        def(kCableBulbSize, "bulbSize", &S::bulbSize, TYPE_WORLD, kAnim, PBValue::Float(4.0f), 0.01f, 100000,
            "Bulb size", kCableMapLights, C::WorldSpinner, 0.1f),
        def(kCableBulbDrop, "bulbDrop", &S::bulbDrop, TYPE_WORLD, kAnim, PBValue::Float(5.0f), 0, 100000,
            "Hang below cable", kCableMapLights, C::WorldSpinner, 0.1f),
        bulb,
        materialID(def(kCableBulbMatID, "bulbMatID", &S::bulbMatID, TYPE_INT, kAnim, PBValue::Int(2), 1, 1000,
                       "Bulb material ID", kCableMapLights, C::IntSpinner)),
        def(kCableBulbLevels, "bulbLevels", &S::bulbLevels, TYPE_INT, kAnim, PBValue::Int(5), 1, 32,
            "Brightness levels", kCableMapLights, C::IntSpinner),
        def(kCableBulbSeed, "bulbSeed", &S::bulbSeed, TYPE_INT, kAnim, PBValue::Int(1), 0, 99999, "Seed",
            kCableMapLights, C::IntSpinner),
        def(kCableEmission, "emission", kNone, TYPE_BOOL, 0, on, 0, 1, "Bulbs glow", kCableMapLights, C::CheckBox),
        def(kCableBrightness, "brightness", kNone, TYPE_FLOAT, kAnim, PBValue::Float(8.0f), 0, 100000, "Brightness",
            kCableMapLights, C::FloatSpinner, 0.1f),
        def(kCableRandomBright, "randomBright", kNone, TYPE_FLOAT, kAnim, PBValue::Float(0.5f), 0, 1,
            "Random brightness", kCableMapLights, C::FloatSpinner, 0.01f),
        def(kCableBulbColor, "bulbColor", kNone, TYPE_RGBA, kAnim, PBValue::Col(Color{1.0f, 0.72f, 0.42f}), 0, 1,
            "Bulb colour", kCableMapLights, C::ColorSwatch),
        def(kCableWindOn, "windOn", &S::windOn, TYPE_BOOL, 0, off, 0, 1, "Wind sway", kCableMapWind, C::CheckBox),
        def(kCableWindAmp, "windAmp", &S::windAmp, TYPE_WORLD, kAnim, PBValue::Float(10.0f), 0, 1000000,
            "Sway amount", kCableMapWind, C::WorldSpinner, 0.1f),
        floored(def(kCableWindPeriod, "windPeriod", &S::windPeriod, TYPE_INT, kAnim, PBValue::Int(60), 2, 100000,
                    "Loop (frames)", kCableMapWind, C::IntSpinner)),
        def(kCableWindSeed, "windSeed", &S::windSeed, TYPE_INT, kAnim, PBValue::Int(1), 0, 99999, "Seed",
            kCableMapWind, C::IntSpinner),
        file,
        def(kCableTornadoSnap, "tornadoSnap", kNone, TYPE_BOOL, 0, on, 0, 1, "Snap when overloaded", kCableMapWind,
            C::CheckBox),
        def(kCableTornadoStrength, "tornadoStrength", kNone, TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.01f, 100,
            "Strength x", kCableMapWind, C::FloatSpinner, 0.05f),
    };
}

// Copies only the platform half of each row, in table order. The member, offset and floor stay
// behind, as they matter only when values are converted.
std::vector<ParamDef> blockDefs() {
    std::vector<ParamDef> defs;
    for (const CableParam& r : cableParamTable()) defs.push_back(r.def);
    return defs;
}

// Reads row's value at t into its member: the offset added, values below the range raised to
// its minimum where the row says so, converted to the member's type.
void readRow(const CableParam& row, IParamBlock2* pb, TimeValue t, Interval& valid, CableSettings& s) {
    // The lambda is compiled once for each alternative of the variant, so the type of the target
    // field is known inside it and the casts below convert to it.
    std::visit(
        [&](auto member) {
            // This has to be a compile-time test: s.*member would not compile for the monostate
            // alternative.
            if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                using T = std::remove_reference_t<decltype(s.*member)>;
                const ParamDef& d = row.def;
                // The branch follows the parameter's type, not the member's, because the type of
                // the local variable selects the GetValue overload.
                if (d.type == TYPE_FLOAT || d.type == TYPE_WORLD) {
                    float v = 0.0f;
                    pb->GetValue(d.id, t, v, valid);
                    if (row.floorAtMin) v = std::max(v, d.rangeMin);
                    s.*member = static_cast<T>(v + float(row.offset));
                } else if (d.type == TYPE_BOOL && row.offset == 0 && !row.floorAtMin) {
                    // Reached only without an offset or a floor. A bool row with either would be
                    // read as an integer below, where the arithmetic can be applied.
                    bool v = false;
                    pb->GetValue(d.id, t, v, valid);
                    s.*member = static_cast<T>(v);
                } else {
                    int v = 0;
                    pb->GetValue(d.id, t, v, valid);
                    // The minimum is stored as a float, hence the cast. For a material ID of 0,
                    // max(0, 1) gives 1 and the offset of -1 then gives 0; an ID of 3 gives 2.
                    if (row.floorAtMin) v = std::max(v, int(d.rangeMin));
                    s.*member = static_cast<T>(v + row.offset);
                }
            }
        },
        row.member);
}

// The rollouts' dialogs.
constexpr int kCableDialog = 7101;
constexpr int kWiresDialog = 7102;
constexpr int kLightsDialog = 7103;
constexpr int kWindDialog = 7104;

// Writes a preset through the block at time 0, by internal name.
class BlockStyleSetter : public StyleParamSetter {
public:
    explicit BlockStyleSetter(IParamBlock2* pb) : pb_(pb) {}
    void setInt(const char* name, int32_t value) override { pb_->SetValue(id(name), 0, int(value)); }
    void setFloat(const char* name, float value) override { pb_->SetValue(id(name), 0, value); }
    void setBool(const char* name, bool value) override { pb_->SetValue(id(name), 0, value); }

private:
    // Names are resolved through the block's own descriptor, so the names a preset uses must match
    // the internal names in makeTable.
    ParamID id(const char* name) const { return pb_->GetDesc()->NameToID(name); }
    // Not owned; the block must outlive the setter, which applyCableStylePreset creates only for
    // the length of one call.
    IParamBlock2* pb_;
};

}  // namespace

// The initialiser calls blockDefs, which calls cableParamTable, so the table is ready first
// whichever function is called first. Every caller gets the same descriptor.
ParamBlockDesc2& cableParamBlockDesc() {
    static ParamBlockDesc2 desc(0, "params", GetCableObjDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                                {{kCableMapCable, kCableDialog, "Kestrin Cables - Cable", true},
                                 {kCableMapWires, kWiresDialog, "Parallel wires", false},
                                 {kCableMapLights, kLightsDialog, "String lights", false},
                                 {kCableMapWind, kWindDialog, "Wind", false}},
                                blockDefs());
    return desc;
}

// The vector is const and lives until the process ends, so spans and row pointers into it stay
// valid and can be kept.
std::span<const CableParam> cableParamTable() {
    static const std::vector<CableParam> table = makeTable();
    return table;
}

const CableParam* findCableParam(std::string_view name) {
    return findParamRow(cableParamTable(), name);
}

// Reverses readRow's offset by subtracting it: a fittingMatID of 2 gives 2 - (-1) = 3, the block's
// default. The scene scale is not divided out, so a length read under a scale of 2 comes back
// doubled; pass settings with unscaled lengths.
std::optional<PBValue> cableParamValue(const CableParam& row, const CableSettings& settings) {
    return std::visit(
        [&](auto member) -> std::optional<PBValue> {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return std::nullopt;
            } else {
                const auto v = settings.*member;
                switch (row.def.type) {
                    case TYPE_FLOAT:
                    case TYPE_WORLD: return PBValue::Float(float(v) - float(row.offset));
                    case TYPE_BOOL: return PBValue::Bool(bool(v));
                    default: return PBValue::Int(int(v) - row.offset);
                }
            }
        },
        row.member);
}

float sceneUnitsPerCm() {
    double cmPerUnit = GetCOREInterface()->GetSystemUnitScale(UNITS_CENTIMETERS);
    // The division is done in double and narrowed last. The test keeps a zero scale from giving
    // infinity.
    return cmPerUnit > 0.0 ? float(1.0 / cmPerUnit) : 1.0f;
}

// Works in place, so a second call scales again: 100 with k = 0.5 becomes 50, then 25. The test is
// on type alone, so "poleDrop", which fills no member, is scaled as well.
void scaleCableLengths(IParamBlock2* pb, float k) {
    if (!pb) return;
    for (const CableParam& row : cableParamTable())
        if (row.def.type == TYPE_WORLD) pb->SetValue(row.def.id, 0, pb->GetFloat(row.def.id, 0) * k);
}

CableSettings readCableSettings(IParamBlock2* pb, TimeValue t, Interval& valid) {
    CableSettings s;
    // Without a block the caller gets the defaults of CableSettings, and valid is left as it was.
    if (!pb) return s;
    for (const CableParam& row : cableParamTable()) readRow(row, pb, t, valid, s);

    // Depends on the system unit and not on a parameter, so it has no row. In an inch scene it is
    // 0.45 / 2.54, about 0.177 units.
    s.minFittingSize = 0.45f * sceneUnitsPerCm();

    float scale = 1.0f;
    // "sceneScale" has no member, so the loop above skipped it. Passing valid here makes an
    // animated scale limit the result's validity too.
    pb->GetValue(kCableSceneScale, t, scale, valid);
    // A script can set a value below the range; zero would collapse every scaled size and a
    // negative one would turn its sign.
    scale = std::max(0.001f, scale);
    if (scale != 1.0f) {
        // With a scale of 2, a radius of 1 becomes 2. get_if returns null for a world-unit row
        // without a float member, such as "poleDrop", and that row is passed over. In s.**m the
        // inner star follows the pointer from get_if, and .* then selects the field.
        for (const CableParam& row : cableParamTable())
            if (row.def.type == TYPE_WORLD)
                if (auto* m = std::get_if<float CableSettings::*>(&row.member)) s.**m *= scale;
        s.minFittingSize *= scale;
    }

    if (s.windOn) {
        // The division is in float, so times between frames keep their fraction: were a frame 160
        // ticks, t = 240 would give 1.5. With wind off the field keeps its default.
        s.evalFrame = float(t) / float(GetTicksPerFrame());
        // Intersected and not assigned, so the result is never wider than the interval the caller
        // passed in.
        valid &= Interval(t, t);
    }
    return s;
}

void applyCableStylePreset(IParamBlock2* pb, int32_t style, float unitsPerCm) {
    if (!pb) return;
    // The setter only supplies the destination; applyStylePreset decides which parameters are
    // written and with what values.
    BlockStyleSetter setter(pb);
    applyStylePreset(setter, style, unitsPerCm);
}

}  // namespace kestrin
