/*
 * Keeps the run's parameters in one table of rows and turns it into the host's parameter block:
 * types, defaults, ranges, rollouts and dialog control numbers. The table is built once, on first
 * use, and its row order decides the control numbers, so the table and the dialogs have to change
 * together. Values leave the block through readRunSettings, which settles the material IDs and
 * applies the scene scale before the layout sees them. They are written in bulk by applyRunStyle,
 * for a chosen preset, and by scaleRunDefaults, for a new run; both write at time 0 with lengths
 * converted from centimetres.
 */
#include "run/run_params.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cable/cable_params.h"
#include "host/param_rows.h"
#include "platform/interface.h"
#include "run/run_mesh.h"
#include "run/run_object.h"

namespace kestrin {

using namespace platform;

namespace {

constexpr int kAnim = P_ANIMATABLE;

// The rollouts' dialogs.
constexpr int kRunDialog = 1920;
constexpr int kWiresDialog = 1921;
constexpr int kClipsDialog = 1922;
constexpr int kViewportDialog = 1923;

// Dialog controls are numbered from here in declaration order: a spinner takes its edit box
// and its arrows, any other control one id.
constexpr int kFirstControl = 2901;

struct Row {
    RunParamId id;
    const char* name;
    ParamType2 type;
    int flags;
    // Defaults and limits are floats for every type, and numberDefault turns the default into the
    // row's own type. The whole numbers in the table are small enough for a float to hold exactly.
    float dflt;
    float lo, hi;
    const char* label;
    // The rollout that shows the row; a negative value means it has no control.
    int map;
    float step;  // spinners; 0 for every other control
    // A row with items is a choice by name: its value is the index of the chosen item, counted
    // from 0.
    std::vector<std::string> items{};
};

// Turns one row into a host definition and moves control on by the number of ids the row used.
// From 2901, the path list takes 2901, the style list 2902, the surfaces 2903 to 2905, the spline
// button 2906, and the height spinner 2907 and 2908.
ParamDef toDef(const Row& r, int& control) {
    ParamDef d = paramRow(r.id, r.name, r.type, r.flags, numberDefault(r.type, r.dflt), r.lo, r.hi, r.label, r.map,
                          ParamControl::None, r.step, r.items);
    // Returning before control is touched keeps the painted rows from leaving a gap in the numbers
    // of the rows after them.
    if (r.map < 0) return d;  // the painted path has no control
    if (r.items.empty() && r.type == TYPE_INODE) {
        d.control = ParamControl::PickButton;
        d.controlIds = {control++};
        d.prompt = "Spline";
        // Lets the button accept only nodes that sampleSpline could use; it makes the same class
        // test again at every evaluation.
        d.validator = shapeValidator();
    } else if (r.items.empty() && r.type == TYPE_INODE_TAB) {
        d.controlIds = {control, control + 1, control + 2};  // list box, "Add...", "Remove"
        control += 3;
    } else {
        d.control = controlOf(r.type, !r.items.empty());
        // The counter moves by as many ids as the control type needs, so the numbering follows
        // from the type and is not written in the rows.
        for (int i = controlIdCount(d.control); i > 0; --i) d.controlIds.push_back(control++);
    }
    return d;
}

std::vector<ParamDef> makeTable() {
    constexpr int M0 = kRunMapRun, M1 = kRunMapWires, M2 = kRunMapClips, M3 = kRunMapViewport;
    constexpr int kTab = P_VARIABLE_SIZE;
    // A row's place sets its control numbers: inserting one with a control, or giving one another
    // kind of control, shifts the ids of every later row and puts them out of step with the
    // dialogs. The rollout is named per row, so rows of one rollout need not stand together.
    const Row rows[] = {
        {kRunPathMode, "pathMode", TYPE_INT, 0, 1, 0, 2, "Path", M0, 0,
         {"Along a spline (projected onto the walls)", "Round the walls at a height", "Painted with the brush"}},
        {kRunStyle, "style", TYPE_INT, 0, 0, 0, 10, "Style", M0, 0,
         {"Custom", "Tidy loom", "Electrician saddle run", "Old building mess", "Data bundle", "Power + phone",
          "Hanging under a ceiling", "Twisted bundle", "Site temporary power", "Industrial heavy", "Dense tangle"}},
        {kRunSurfaces, "surfaces", TYPE_INODE_TAB, kTab, 0, 0, 0, "Walls / surfaces", M0, 0},
        {kRunPathSpline, "pathSpline", TYPE_INODE, 0, 0, 0, 0, "Spline", M0, 0},
        {kRunHeight, "height", TYPE_WORLD, kAnim, 150.0f, -10000000, 10000000, "Height", M0, 1.0f},
        {kRunTrimStart, "trimStart", TYPE_FLOAT, kAnim, 0, 0, 1, "Start at (0-1)", M0, 0.01f},
        {kRunTrimEnd, "trimEnd", TYPE_FLOAT, kAnim, 1, 0, 1, "End at (0-1)", M0, 0.01f},
        {kRunStandoff, "standoff", TYPE_WORLD, kAnim, 0, 0, 100000, "Gap from the wall", M0, 0.1f},
        {kRunWires, "wires", TYPE_INT, kAnim, 12, 1, 512, "Wires", M1, 1},
        {kRunWireRadius, "wireRadius", TYPE_WORLD, kAnim, 0.35f, 0.001f, 10000, "Wire radius", M1, 0.01f},
        {kRunWireRadiusRandom, "wireRadiusRandom", TYPE_FLOAT, kAnim, 0.3f, 0, 1, "Radius random", M1, 0.01f},
        {kRunColors, "colors", TYPE_INT, kAnim, 3, 1, 16, "Material IDs (colours)", M1, 1},
        {kRunMessy, "messy", TYPE_FLOAT, kAnim, 0.6f, 0, 1, "Messy", M1, 0.01f},
        {kRunLooseness, "looseness", TYPE_FLOAT, kAnim, 0.6f, 0, 5, "Open between clips", M1, 0.05f},
        {kRunSlack, "slack", TYPE_WORLD, kAnim, 0.6f, 0, 100000, "Sag between clips", M1, 0.1f},
        {kRunTwist, "twist", TYPE_FLOAT, kAnim, 0.5f, 0, 10, "Twist", M1, 0.05f},
        {kRunTail, "tail", TYPE_WORLD, kAnim, 0, 0, 100000, "Loose ends at the end", M1, 1.0f},
        {kRunSeed, "seed", TYPE_INT, kAnim, 1, 0, 99999, "Seed", M1, 1},
        {kRunClipKind, "clipKind", TYPE_INT, 0, 0, 0, 2, "Clip", M2, 0, {"Saddle clip (screwed)", "Zip tie", "None"}},
        {kRunClipSpacing, "clipSpacing", TYPE_WORLD, kAnim, 40.0f, 0.1f, 1000000, "Spacing", M2, 1.0f},
        {kRunClipWidth, "clipWidth", TYPE_WORLD, kAnim, 1.2f, 0.01f, 10000, "Width", M2, 0.05f},
        {kRunClipThick, "clipThick", TYPE_WORLD, kAnim, 0.15f, 0.001f, 1000, "Thickness", M2, 0.01f},
        {kRunVpMode, "vpMode", TYPE_INT, 0, 1, 0, 2, "Show as", M3, 0, {"Dots (lightest)", "Lines", "Full cable (mesh)"}},
        {kRunSides, "sides", TYPE_INT, kAnim, 6, 3, 16, "Sides", M3, 1},
        {kRunMatID, "matID", TYPE_INT, kAnim, 1, 1, 1000, "First material ID", M3, 1},
        {kRunRelax, "relax", TYPE_INT, kAnim, 40, 0, 400, "Contact passes (no wire through another)", M3, 1},
        {kRunDynamics, "dynamics", TYPE_BOOL, 0, 1, 0, 1, "Play the tornado result (Follow the tornado)", M2, 0},
        {kRunWireStrength, "wireStrength", TYPE_FLOAT, kAnim, 1.0f, 0.01f, 100, "Wire strength x", M2, 0.05f},
        {kRunSnapStretch, "snapStretch", TYPE_FLOAT, kAnim, 0.06f, 0, 1, "Snaps when stretched by", M2, 0.005f},
        {kRunPaintPoints, "paintPoints", TYPE_POINT3_TAB, kTab, 0, 0, 0, "Painted path", -1, 0},
        {kRunPaintNormals, "paintNormals", TYPE_POINT3_TAB, kTab, 0, 0, 0, "Painted normals", -1, 0},
        {kRunSceneScale, "sceneScale", TYPE_FLOAT, kAnim, 1.0f, 0.001f, 1000, "Scene scale x (all sizes)", M0, 0.01f},
        {kRunBundleShape, "bundleShape", TYPE_INT, 0, 0, 0, 1, "Bundle", M1, 0, {"Round", "Flat (side by side)"}},
        {kRunSlackRandom, "slackRandom", TYPE_FLOAT, kAnim, 0, 0, 1, "Sag random (per span)", M1, 0.01f},
        {kRunStray, "stray", TYPE_FLOAT, kAnim, 0, 0, 1, "Stray wires (hang out of the bundle)", M1, 0.01f},
        {kRunStrayDrop, "strayDrop", TYPE_FLOAT, kAnim, 3.0f, 0, 50, "Stray sag x", M1, 0.1f},
        {kRunClipJitter, "clipJitter", TYPE_FLOAT, kAnim, 0, 0, 1, "Spacing random", M2, 0.01f},
        {kRunClipMissing, "clipMissing", TYPE_FLOAT, kAnim, 0, 0, 0.9f, "Missing clips (fallen off)", M2, 0.01f},
        {kRunClipMatID, "clipMatID", TYPE_INT, kAnim, 0, 0, 1000, "Clip material ID (0 = auto)", M2, 1},
        {kRunScrewMatID, "screwMatID", TYPE_INT, kAnim, 0, 0, 1000, "Screw material ID (0 = auto)", M2, 1},
    };
    std::vector<ParamDef> table;
    // One counter runs through all the rows, across the rollouts, so no two controls share an id.
    int control = kFirstControl;
    for (const Row& r : rows) table.push_back(toDef(r, control));
    return table;
}

// One preset row: the fourteen values a style sets, lengths in centimetres.
struct StylePreset {
    int32_t wires;
    float wireRadius, wireRadiusRandom;
    int32_t colors;
    float messy, looseness, slack, twist, tail, standoff;
    // Same numbering as the clipKind row: 0 is the saddle clip, 1 the zip tie, 2 none.
    int32_t clipKind;
    float clipSpacing, clipWidth, clipThick;
};

// In the order of the style list without its first entry, "Custom", which has no preset. Style 3,
// "Old building mess", is therefore kStyles[2], with 14 wires. A style added to the list needs a
// row at the same place here and a higher limit in applyRunStyle.
constexpr StylePreset kStyles[10] = {
    {8, 0.3f, 0.1f, 2, 0.1f, 0.1f, 0.1f, 0.1f, 0, 0, 1, 25, 0.5f, 0.12f},       // Tidy loom
    {4, 0.45f, 0.05f, 1, 0.05f, 0.05f, 0.2f, 0, 0, 0, 0, 30, 1.2f, 0.15f},      // Electrician saddle run
    {14, 0.35f, 0.45f, 5, 0.85f, 1.2f, 2.5f, 0.8f, 30, 0, 0, 55, 1.4f, 0.15f},  // Old building mess
    {24, 0.3f, 0.05f, 3, 0.3f, 0.3f, 0.5f, 0.4f, 0, 0, 1, 30, 0.5f, 0.12f},     // Data bundle
    {6, 0.5f, 0.5f, 3, 0.4f, 0.4f, 1.0f, 0.3f, 10, 0, 0, 45, 1.5f, 0.15f},      // Power + phone
    {10, 0.4f, 0.3f, 4, 0.6f, 1.5f, 8.0f, 0.5f, 40, 0, 1, 90, 0.6f, 0.12f},     // Hanging under a ceiling
    {7, 0.4f, 0.1f, 3, 0.2f, 0.2f, 0.6f, 3.0f, 0, 0, 1, 35, 0.5f, 0.12f},       // Twisted bundle
    {3, 0.8f, 0.3f, 2, 0.7f, 1.0f, 6.0f, 0.3f, 50, 0, 1, 120, 0.7f, 0.15f},     // Site temporary power
    {6, 1.2f, 0.2f, 2, 0.15f, 0.15f, 0.4f, 0.1f, 0, 1.0f, 0, 50, 3.5f, 0.3f},   // Industrial heavy
    {40, 0.3f, 0.6f, 8, 1.0f, 2.5f, 4.0f, 1.5f, 60, 0, 1, 50, 0.6f, 0.12f},     // Dense tangle
};

class ShapeValidator : public PBValidator {
public:
    bool Validate(const PBValue& v) override {
        // No node at all is accepted, so the spline can be cleared. Any other node is judged by
        // what it evaluates to at the current time, not by its base object.
        if (!v.n) return true;
        const ObjectState os = v.n->EvalWorldState(GetCOREInterface()->GetTime());
        return os.obj && os.obj->SuperClassID() == SHAPE_CLASS_ID;
    }
};

}  // namespace

std::span<const ParamDef> runParamTable() {
    // Built on the first call and kept until the program ends, so the returned span and pointers
    // to its rows stay good.
    static const std::vector<ParamDef> table = makeTable();
    return table;
}

const ParamDef* findRunParam(std::string_view name) {
    return findParamRow(runParamTable(), name);
}

ParamBlockDesc2& runParamBlockDesc() {
    // The initialiser calls GetRunDesc, so GetRunDesc must not lead back here: entering a static's
    // initialisation again before it has finished is undefined.
    static ParamBlockDesc2 desc(0, "params", GetRunDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                                {{kRunMapRun, kRunDialog, "Kestrin Cables - Wall run", true},
                                 {kRunMapWires, kWiresDialog, "Wires", true},
                                 {kRunMapClips, kClipsDialog, "Clips", false},
                                 {kRunMapViewport, kViewportDialog, "Viewport & render", false}},
                                {runParamTable().begin(), runParamTable().end()});
    return desc;
}

PBValidator* shapeValidator() {
    // One stateless validator is shared by every definition that needs it. Being static, it
    // outlives the table that keeps a pointer to it.
    static ShapeValidator v;
    return &v;
}

void applyRunStyle(IParamBlock2* pb, int32_t style) {
    // "Custom" is style 0 and leaves the values as they are, as does any number outside the list.
    if (!pb || style < 1 || style > 10) return;
    const StylePreset& s = kStyles[style - 1];
    // Only lengths take the factor; counts, ratios and the clip kind are written as they stand. In
    // a scene measured in metres the factor is 0.01, so the 2.5 slack of style 3 becomes 0.025
    // while its messy stays 0.85.
    const float f = sceneUnitsPerCm();
    pb->SetValue(kRunWires, 0, s.wires);
    pb->SetValue(kRunWireRadius, 0, s.wireRadius * f);
    pb->SetValue(kRunWireRadiusRandom, 0, s.wireRadiusRandom);
    pb->SetValue(kRunColors, 0, s.colors);
    pb->SetValue(kRunMessy, 0, s.messy);
    pb->SetValue(kRunLooseness, 0, s.looseness);
    pb->SetValue(kRunSlack, 0, s.slack * f);
    pb->SetValue(kRunTwist, 0, s.twist);
    pb->SetValue(kRunTail, 0, s.tail * f);
    pb->SetValue(kRunStandoff, 0, s.standoff * f);
    pb->SetValue(kRunClipKind, 0, s.clipKind);
    pb->SetValue(kRunClipSpacing, 0, s.clipSpacing * f);
    pb->SetValue(kRunClipWidth, 0, s.clipWidth * f);
    pb->SetValue(kRunClipThick, 0, s.clipThick * f);
}

void scaleRunDefaults(IParamBlock2* pb) {
    if (!pb) return;
    const float f = sceneUnitsPerCm();
    // In a scene measured in centimetres the defaults are right already. The small tolerance lets
    // a factor that is off by rounding count as 1.
    if (std::fabs(f - 1.0f) < 1e-6f) return;
    // These are the table's TYPE_WORLD rows. A new length row has to be named here too, or its
    // default would stay in centimetres: in metres the height goes from 150 to 1.5. The conversion
    // multiplies what is in the block, so running it twice would scale twice.
    for (const ParamID id : {kRunHeight, kRunStandoff, kRunWireRadius, kRunSlack, kRunTail, kRunClipSpacing,
                             kRunClipWidth, kRunClipThick})
        pb->SetValue(id, 0, pb->GetFloat(id, 0) * f);
}

RunSettings readRunSettings(IParamBlock2* pb, TimeValue t) {
    RunSettings s;
    // Without a block the caller gets the settings as RunSettings sets them up by itself.
    if (!pb) return s;
    auto i = [&](ParamID id) { return int32_t(pb->GetInt(id, t)); };
    auto f = [&](ParamID id) { return pb->GetFloat(id, t); };
    s.wires = i(kRunWires);
    s.wireRadius = f(kRunWireRadius);
    s.radiusRandom = f(kRunWireRadiusRandom);
    s.colors = i(kRunColors);
    s.messy = f(kRunMessy);
    s.looseness = f(kRunLooseness);
    s.slack = f(kRunSlack);
    s.twist = f(kRunTwist);
    s.tail = f(kRunTail);
    s.seed = i(kRunSeed);
    s.standoff = f(kRunStandoff);
    s.clipKind = i(kRunClipKind);
    s.clipSpacing = f(kRunClipSpacing);
    s.clipWidth = f(kRunClipWidth);
    s.clipThick = f(kRunClipThick);
    s.sides = i(kRunSides);
    s.relax = i(kRunRelax);
    s.slackRandom = f(kRunSlackRandom);
    s.stray = f(kRunStray);
    s.strayDrop = f(kRunStrayDrop);
    s.clipJitter = f(kRunClipJitter);
    s.clipMissing = f(kRunClipMissing);
    s.flat = i(kRunBundleShape) == 1;
    s.genUV = true;
    s.uvLength = 100.0f;

    // The clip and screw parameters may be 0 for automatic. They are settled here from the first
    // ID and the number of wire colours, so the mesh code receives final IDs.
    const RunMaterialIDs ids = runMaterialIDs(i(kRunMatID), s.colors, i(kRunClipMatID), i(kRunScrewMatID));
    s.clipMatID = ids.clipMatID;
    s.screwMatID = ids.screwMatID;

    // The lower bound keeps the scale above zero, which the division of the twist below relies on.
    const float c = std::max(f(kRunSceneScale), 0.001f);
    if (c != 1.0f) {
        // Every length in the settings grows with the scale while the twist is divided by it. At
        // scale 2 a spacing of 40 becomes 80 and a twist of 0.5 becomes 0.25, so their product
        // stays 20. A new length setting belongs in this list. The height is not part of the
        // settings, and BuildMesh passes it on unscaled.
        for (float* v : {&s.wireRadius, &s.slack, &s.standoff, &s.tail, &s.clipWidth, &s.clipSpacing, &s.clipThick})
            *v *= c;
        s.twist /= c;
    }
    return s;
}

}  // namespace kestrin
