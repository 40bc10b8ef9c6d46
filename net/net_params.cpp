/*
 * Describes the network's parameters to the host and turns their values at a given time into the
 * settings that the mesh and line builders use. One table of rows feeds both the host's parameter
 * block and the lookup by name, so a name, default or range is changed in one place. Reading goes
 * the other way, from the block into a NetEvalSettings, and narrows the caller's validity interval
 * on the way. The viewport and tornado values are not read here; CableNetObject fetches those from
 * the block itself.
 */
#include "net/net_params.h"

#include <algorithm>
#include <vector>

#include "host/param_rows.h"
#include "net/net_object.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;

namespace {

// Check boxes, the list and the file name pass 0 instead, so they hold one value for the whole
// timeline.
constexpr int kAnim = P_ANIMATABLE;
constexpr int kNetDialog = 7201;

ParamDef row(NetParamId id, const char* name, ParamType2 type, int flags, PBValue dflt, float lo, float hi,
             const char* label, ParamControl control, float step = 0.0f, std::vector<std::string> items = {}) {
    return paramRow(id, name, type, flags, std::move(dflt), lo, hi, label, 0, control, step, std::move(items));
}

std::vector<ParamDef> makeTable() {
    using C = ParamControl;
    const PBValue on = PBValue::Bool(true), off = PBValue::Bool(false);
    // The items of "Show as" stand in the order of NetDisplayMode (0 dots, 1 lines, 2 mesh),
    // because the stored index is compared with those constants.
    return {
        // Render shape
        row(kNetSegments, "segments", TYPE_INT, kAnim, PBValue::Int(12), 2, 64, "Segments per span", C::IntSpinner, 1),
        row(kNetSides, "sides", TYPE_INT, kAnim, PBValue::Int(6), 3, 16, "Sides", C::IntSpinner, 1),
        row(kNetRadiusScale, "radiusScale", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.01f, 100, "Thickness x",
            C::FloatSpinner, 0.05f),
        row(kNetSagScale, "sagScale", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0, 10, "Sag x", C::FloatSpinner, 0.05f),
        row(kNetGenUV, "genUV", TYPE_BOOL, 0, on, 0, 1, "Generate mapping coords.", C::CheckBox),
        row(kNetUVLength, "uvLength", TYPE_WORLD, kAnim, PBValue::Float(100.0f), 0.001f, 10000000, "U tile length",
            C::WorldSpinner, 1),
        row(kNetSceneScale, "sceneScale", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.001f, 1000,
            "Scene scale x (all sizes)", C::FloatSpinner, 0.01f),
        // Viewport
        row(kNetVpMode, "vpMode", TYPE_INT, 0, PBValue::Int(0), 0, 2, "Show as", C::List, 0,
            {"Dots (lightest)", "Lines", "Full cable (mesh)"}),
        row(kNetVpPercent, "vpPercent", TYPE_FLOAT, kAnim, PBValue::Float(100.0f), 0, 100, "Display %", C::FloatSpinner, 1),
        row(kNetVpMax, "vpMax", TYPE_INT, kAnim, PBValue::Int(200000), 100, 5000000, "Display max spans", C::IntSpinner,
            1000),
        // Wind
        row(kNetWindOn, "windOn", TYPE_BOOL, 0, off, 0, 1, "Wind sway", C::CheckBox),
        row(kNetWindAmp, "windAmp", TYPE_WORLD, kAnim, PBValue::Float(20.0f), 0, 1000000, "Sway amount", C::WorldSpinner,
            0.5f),
        row(kNetWindPeriod, "windPeriod", TYPE_INT, kAnim, PBValue::Int(60), 2, 100000, "Loop (frames)", C::IntSpinner, 1),
        row(kNetWindSeed, "windSeed", TYPE_INT, kAnim, PBValue::Int(1), 0, 99999, "Seed", C::IntSpinner, 1),
        // Tornado
        row(kNetTornadoFile, "tornadoFile", TYPE_FILENAME, 0, PBValue::Str(""), 0, 0, "Wind file (.ktw)", C::EditBox),
        row(kNetTornadoSnap, "tornadoSnap", TYPE_BOOL, 0, on, 0, 1, "Snap when overloaded", C::CheckBox),
        row(kNetTornadoStrength, "tornadoStrength", TYPE_FLOAT, kAnim, PBValue::Float(1.0f), 0.01f, 100, "Strength x",
            C::FloatSpinner, 0.05f),
        row(kNetDynamics, "dynamics", TYPE_BOOL, 0, on, 0, 1, "Play the tornado result (Follow the tornado)",
            C::CheckBox),
        row(kNetSnapStretch, "snapStretch", TYPE_FLOAT, kAnim, PBValue::Float(0.005f), 0, 1, "Snaps when stretched by",
            C::FloatSpinner, 0.001f),
    };
}

}  // namespace

std::span<const ParamDef> netParamTable() {
    // Built on the first call and kept until the program ends, so spans and row pointers handed
    // out stay valid.
    static const std::vector<ParamDef> table = makeTable();
    return table;
}

const ParamDef* findNetParam(std::string_view name) {
    return findParamRow(netParamTable(), name);
}

ParamBlockDesc2& netParamBlockDesc() {
    // The descriptor takes its own copy of the rows. CableNetObject's constructor calls this
    // before MakeAutoParamBlocks, so the description exists when the block is made.
    static ParamBlockDesc2 desc(0, "params", GetNetObjDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                {{0, kNetDialog, "Kestrin Cables - Network", true}},
                                std::vector<ParamDef>(netParamTable().begin(), netParamTable().end()));
    return desc;
}

NetEvalSettings readNetSettings(IParamBlock2* pb, TimeValue t, Interval& valid) {
    NetEvalSettings s;
    // Without a block the defaults go back and valid is left as it was.
    if (!pb) return s;
    pb->GetValue(kNetSegments, t, s.segments, valid);
    pb->GetValue(kNetSides, t, s.sides, valid);
    pb->GetValue(kNetRadiusScale, t, s.radiusScale, valid);
    pb->GetValue(kNetSagScale, t, s.sagScale, valid);
    pb->GetValue(kNetGenUV, t, s.genUV, valid);
    pb->GetValue(kNetUVLength, t, s.uvLength, valid);
    bool windOn = false;
    pb->GetValue(kNetWindOn, t, windOn, valid);
    // With the wind off, amplitude, period, seed and time keep their NetEvalSettings defaults, and
    // animated wind values do not shorten valid.
    if (windOn) {
        int period = 60;
        pb->GetValue(kNetWindAmp, t, s.windAmp, valid);
        pb->GetValue(kNetWindPeriod, t, period, valid);
        pb->GetValue(kNetWindSeed, t, s.windSeed, valid);
        s.windPeriod = static_cast<float>(period);
    }
    float sceneScale = 1.0f;
    pb->GetValue(kNetSceneScale, t, sceneScale, valid);
    // Scene scale multiplies sizes only: at 3, a tile length of 100 becomes 300 and a sway of 20
    // becomes 60, while sagScale and the counts stay.
    const float k = std::max(sceneScale, 0.001f);
    s.radiusScale *= k;
    s.uvLength *= k;
    s.windAmp *= k;
    if (windOn) {
        // Time is in frames with the fraction kept: at 160 ticks per frame, tick 240 gives 1.5.
        s.time = static_cast<float>(static_cast<double>(t) / GetTicksPerFrame());
        // Sway moves the cables even when no parameter is animated, so the result holds for this
        // tick alone; a wider interval would freeze the mesh.
        valid &= Interval(t, t);
    }
    return s;
}

}  // namespace kestrin
