#include "cable/cable_params.h"

#include <algorithm>

#include "cable/cable_object.h"
#include "core/presets.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;

namespace {

constexpr int kAnim = P_ANIMATABLE;

ParamDef def(CableParamId id, const char* name, ParamType2 type, int flags, PBValue dflt, float lo, float hi,
             const char* label, int map, ParamControl control, float step = 0.0f,
             std::vector<std::string> items = {}) {
    ParamDef d;
    d.id = id;
    d.name = name;
    d.type = type;
    d.flags = flags;
    d.def = std::move(dflt);
    d.rangeMin = lo;
    d.rangeMax = hi;
    d.label = label;
    d.map = map;
    d.control = control;
    d.step = step;
    d.items = std::move(items);
    return d;
}

std::vector<ParamDef> cableParams() {
    using C = ParamControl;
    const PBValue on = PBValue::Bool(true), off = PBValue::Bool(false);
    std::vector<std::string> styles(kStyleListTexts.begin(), kStyleListTexts.end());
    ParamDef nodes = def(kCableAnchorNodes, "anchorNodes", TYPE_INODE_TAB, P_VARIABLE_SIZE, {}, 0, 0,
                         "Anchor objects", -1, C::None);
    ParamDef points = def(kCableAnchorPoints, "anchorPoints", TYPE_POINT3_TAB, P_VARIABLE_SIZE, {}, 0, 0,
                          "Anchor points", -1, C::None);
    nodes.rangeMin = points.rangeMin = -3.0e38f;
    nodes.rangeMax = points.rangeMax = 3.0e38f;
    ParamDef bulb = def(kCableBulbNode, "bulbNode", TYPE_INODE, 0, {}, 0, 0, "Custom bulb", kCableMapLights,
                        C::PickButton);
    bulb.prompt = "Custom bulb";
    bulb.validator = bulbValidator();
    ParamDef file = def(kCableTornadoFile, "tornadoFile", TYPE_FILENAME, 0, PBValue::Str(""), 0, 0,
                        "Wind file (.ktw)", kCableMapWind, C::EditBox);
    // Rows in the order the rollouts show them.
    return {
        nodes,
        points,
        def(kCableSagMode, "sagMode", TYPE_INT, 0, PBValue::Int(0), 0, 1, "Sag by", kCableMapCable, C::List, 0,
            {"Percent of span", "Cable length"}),
        def(kCableSagPercent, "sagPercent", TYPE_FLOAT, kAnim, PBValue::Float(5.0f), 0, 100, "Sag (% of span)",
            kCableMapCable, C::FloatSpinner, 0.1f),
        def(kCableLengthFactor, "lengthFactor", TYPE_FLOAT, kAnim, PBValue::Float(1.02f), 1, 3, "Length (x span)",
            kCableMapCable, C::FloatSpinner, 0.001f),
        def(kCableProfile, "profile", TYPE_INT, 0, PBValue::Int(0), 0, 5, "Profile", kCableMapCable, C::List, 0,
            {"Round cable", "Twisted rope", "Flat strap", "Chain", "Steel wire rope", "Braided rope"}),
        def(kCableStyle, "style", TYPE_INT, 0, PBValue::Int(0), 0, 10, "Style", kCableMapCable, C::List, 0, styles),
        def(kCableEndFitting, "endFitting", TYPE_INT, 0, PBValue::Int(0), 0, 4, "End fitting", kCableMapCable,
            C::List, 0, {"None", "Eye + thimble + ferrule", "Eye + shackle", "Snap hook", "Turnbuckle"}),
        def(kCableWallPlate, "wallPlate", TYPE_BOOL, 0, off, 0, 1, "Wall plate + eye bolt", kCableMapCable,
            C::CheckBox),
        def(kCableFittingSize, "fittingSize", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.1f, 20, "Fitting size x",
            kCableMapCable, C::FloatSpinner, 0.05f),
        def(kCableFittingMatID, "fittingMatID", TYPE_INT, kAnim, PBValue::Int(3), 1, 1000, "Fitting material ID",
            kCableMapCable, C::IntSpinner),
        def(kCableRadius, "radius", TYPE_WORLD, kAnim, PBValue::Float(1.0f), 0.001f, 100000, "Thickness (radius)",
            kCableMapCable, C::WorldSpinner, 0.05f),
        def(kCableSides, "sides", TYPE_INT, kAnim, PBValue::Int(8), 3, 64, "Sides", kCableMapCable, C::IntSpinner),
        def(kCableSegments, "segments", TYPE_INT, kAnim, PBValue::Int(24), 2, 1000, "Segments per span",
            kCableMapCable, C::IntSpinner),
        def(kCableRopeStrands, "ropeStrands", TYPE_INT, kAnim, PBValue::Int(3), 2, 8, "Rope strands", kCableMapCable,
            C::IntSpinner),
        def(kCableLayLength, "layLength", TYPE_WORLD, kAnim, PBValue::Float(20.0f), 0.01f, 1000000,
            "Rope twist length", kCableMapCable, C::WorldSpinner, 0.5f),
        def(kCableLinkLength, "linkLength", TYPE_WORLD, kAnim, PBValue::Float(8.0f), 0.1f, 100000,
            "Chain link length", kCableMapCable, C::WorldSpinner, 0.1f),
        def(kCableMatID, "matID", TYPE_INT, kAnim, PBValue::Int(1), 1, 1000, "Material ID", kCableMapCable,
            C::IntSpinner),
        def(kCableGenUV, "genUV", TYPE_BOOL, 0, on, 0, 1, "Generate mapping coords.", kCableMapCable, C::CheckBox),
        def(kCableUVLength, "uvLength", TYPE_WORLD, kAnim, PBValue::Float(100.0f), 0.001f, 10000000,
            "U tile length", kCableMapCable, C::WorldSpinner, 1.0f),
        def(kCableSceneScale, "sceneScale", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.001f, 1000,
            "Scene scale x (all sizes)", kCableMapCable, C::FloatSpinner, 0.01f),
        def(kCableWires, "wires", TYPE_INT, kAnim, PBValue::Int(1), 1, 64, "Wires", kCableMapWires, C::IntSpinner),
        def(kCableWireSpacing, "wireSpacing", TYPE_WORLD, kAnim, PBValue::Float(30.0f), 0, 1000000, "Spacing",
            kCableMapWires, C::WorldSpinner, 0.5f),
        def(kCableWireLayout, "wireLayout", TYPE_INT, 0, PBValue::Int(0), 0, 2, "Layout", kCableMapWires, C::List, 0,
            {"Side by side", "Stacked", "Grid"}),
        def(kCablePoleTop, "poleTop", TYPE_BOOL, 0, on, 0, 1, "Wire picked objects at their top", kCableMapWires,
            C::CheckBox),
        def(kCablePoleDrop, "poleDrop", TYPE_WORLD, kAnim, PBValue::Float(5.0f), -1000000, 1000000,
            "Below the top by", kCableMapWires, C::WorldSpinner, 0.5f),
        def(kCableLightsOn, "lightsOn", TYPE_BOOL, 0, off, 0, 1, "String lights", kCableMapLights, C::CheckBox),
        def(kCableLightSpacing, "lightSpacing", TYPE_WORLD, kAnim, PBValue::Float(50.0f), 0.1f, 1000000, "Spacing",
            kCableMapLights, C::WorldSpinner, 0.5f),
        def(kCableBulbSize, "bulbSize", TYPE_WORLD, kAnim, PBValue::Float(4.0f), 0.01f, 100000, "Bulb size",
            kCableMapLights, C::WorldSpinner, 0.1f),
        def(kCableBulbDrop, "bulbDrop", TYPE_WORLD, kAnim, PBValue::Float(5.0f), 0, 100000, "Hang below cable",
            kCableMapLights, C::WorldSpinner, 0.1f),
        bulb,
        def(kCableBulbMatID, "bulbMatID", TYPE_INT, kAnim, PBValue::Int(2), 1, 1000, "Bulb material ID",
            kCableMapLights, C::IntSpinner),
        def(kCableBulbLevels, "bulbLevels", TYPE_INT, kAnim, PBValue::Int(5), 1, 32, "Brightness levels",
            kCableMapLights, C::IntSpinner),
        def(kCableBulbSeed, "bulbSeed", TYPE_INT, kAnim, PBValue::Int(1), 0, 99999, "Seed", kCableMapLights,
            C::IntSpinner),
        def(kCableEmission, "emission", TYPE_BOOL, 0, on, 0, 1, "Bulbs glow", kCableMapLights, C::CheckBox),
        def(kCableBrightness, "brightness", TYPE_FLOAT, kAnim, PBValue::Float(8.0f), 0, 100000, "Brightness",
            kCableMapLights, C::FloatSpinner, 0.1f),
        def(kCableRandomBright, "randomBright", TYPE_FLOAT, kAnim, PBValue::Float(0.5f), 0, 1, "Random brightness",
            kCableMapLights, C::FloatSpinner, 0.01f),
        def(kCableBulbColor, "bulbColor", TYPE_RGBA, kAnim, PBValue::Col(Color{1.0f, 0.72f, 0.42f}), 0, 1,
            "Bulb colour", kCableMapLights, C::ColorSwatch),
        def(kCableWindOn, "windOn", TYPE_BOOL, 0, off, 0, 1, "Wind sway", kCableMapWind, C::CheckBox),
        def(kCableWindAmp, "windAmp", TYPE_WORLD, kAnim, PBValue::Float(10.0f), 0, 1000000, "Sway amount",
            kCableMapWind, C::WorldSpinner, 0.1f),
        def(kCableWindPeriod, "windPeriod", TYPE_INT, kAnim, PBValue::Int(60), 2, 100000, "Loop (frames)",
            kCableMapWind, C::IntSpinner),
        def(kCableWindSeed, "windSeed", TYPE_INT, kAnim, PBValue::Int(1), 0, 99999, "Seed", kCableMapWind,
            C::IntSpinner),
        file,
        def(kCableTornadoSnap, "tornadoSnap", TYPE_BOOL, 0, on, 0, 1, "Snap when overloaded", kCableMapWind,
            C::CheckBox),
        def(kCableTornadoStrength, "tornadoStrength", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.01f, 100,
            "Strength x", kCableMapWind, C::FloatSpinner, 0.05f),
    };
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
    ParamID id(const char* name) const { return pb_->GetDesc()->NameToID(name); }
    IParamBlock2* pb_;
};

}  // namespace

ParamBlockDesc2& cableParamBlockDesc() {
    static ParamBlockDesc2 desc(0, "params", GetCableObjDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                                {{kCableMapCable, kCableDialog, "Kestrin Cables - Cable", true},
                                 {kCableMapWires, kWiresDialog, "Parallel wires", false},
                                 {kCableMapLights, kLightsDialog, "String lights", false},
                                 {kCableMapWind, kWindDialog, "Wind", false}},
                                cableParams());
    return desc;
}

float sceneUnitsPerCm() {
    double cmPerUnit = GetCOREInterface()->GetSystemUnitScale(UNITS_CENTIMETERS);
    return cmPerUnit > 0.0 ? float(1.0 / cmPerUnit) : 1.0f;
}

CableSettings readCableSettings(IParamBlock2* pb, TimeValue t, Interval& valid) {
    CableSettings s;
    if (!pb) return s;
    auto rd = [&](CableParamId id, auto& out) { pb->GetValue(id, t, out, valid); };
    rd(kCableSagMode, s.sagMode);
    rd(kCableSagPercent, s.sagPercent);
    rd(kCableLengthFactor, s.lengthFactor);
    rd(kCableRadius, s.radius);
    rd(kCableSides, s.sides);
    rd(kCableSegments, s.segments);
    rd(kCableGenUV, s.genUV);
    rd(kCableUVLength, s.uvLength);
    rd(kCableProfile, s.profile);
    rd(kCableRopeStrands, s.ropeStrands);
    rd(kCableLayLength, s.layLength);
    rd(kCableLinkLength, s.linkLength);
    rd(kCableWires, s.wires);
    rd(kCableWireSpacing, s.wireSpacing);
    rd(kCableWireLayout, s.wireLayout);
    rd(kCableWindOn, s.windOn);
    rd(kCableWindAmp, s.windAmp);
    rd(kCableWindSeed, s.windSeed);
    rd(kCableLightsOn, s.lightsOn);
    rd(kCableLightSpacing, s.lightSpacing);
    rd(kCableBulbSize, s.bulbSize);
    rd(kCableBulbDrop, s.bulbDrop);
    rd(kCableBulbLevels, s.bulbLevels);
    rd(kCableBulbSeed, s.bulbSeed);
    rd(kCableEndFitting, s.endFitting);
    rd(kCableWallPlate, s.wallPlate);
    rd(kCableFittingSize, s.fittingSize);

    // One-based in the rollout, zero-based in the mesh.
    auto zeroBased = [&](CableParamId id) {
        int v = 1;
        rd(id, v);
        return v >= 2 ? v - 1 : 0;
    };
    s.matID = zeroBased(kCableMatID);
    s.bulbMatID = zeroBased(kCableBulbMatID);
    s.fittingMatID = zeroBased(kCableFittingMatID);

    int period = 60;
    rd(kCableWindPeriod, period);
    s.windPeriod = float(std::max(2, period));

    s.minFittingSize = 0.45f * sceneUnitsPerCm();

    float scale = 1.0f;
    rd(kCableSceneScale, scale);
    scale = std::max(0.001f, scale);
    if (scale != 1.0f) {
        for (float* v : {&s.radius, &s.layLength, &s.linkLength, &s.uvLength, &s.wireSpacing, &s.lightSpacing,
                         &s.bulbSize, &s.windAmp, &s.bulbDrop, &s.minFittingSize})
            *v *= scale;
    }

    if (s.windOn) {
        s.evalFrame = float(t) / float(GetTicksPerFrame());
        valid &= Interval(t, t);
    }
    return s;
}

void applyCableStylePreset(IParamBlock2* pb, int32_t style, float unitsPerCm) {
    if (!pb) return;
    BlockStyleSetter setter(pb);
    applyStylePreset(setter, style, unitsPerCm);
}

}  // namespace kestrin
