/*
 * Holds the tangle's parameter table and turns the block's values into solver settings. The table
 * is built once on first use and then serves the block descriptor, the lookup by name and the
 * scaling of a new tangle's lengths, so a parameter is added or changed in one row. Values flow
 * the other way through tangleFloat, which asks the block's own descriptor for a parameter's type
 * and applies the scene scale to world units. readSimSettings gathers the scaled values at one
 * time, and readTangleInputs adds to them what the cache alone needs.
 */
#include "tangle/tangle_params.h"

#include <algorithm>
#include <numbers>
#include <vector>

#include "host/param_rows.h"
#include "platform/interface.h"
#include "tangle/tangle_object.h"

namespace kestrin {

using namespace platform;

namespace {

// The combo and check box rows pass 0 instead, so modes and switches cannot be animated while the
// numeric rows can.
constexpr int kAnim = P_ANIMATABLE;

// The rollouts' dialogs.
constexpr int kTangleDialog = 1880;
constexpr int kMotionDialog = 1881;
constexpr int kSolverDialog = 1882;
constexpr int kViewportDialog = 1883;

// One line of the table in plain values, kept flat so that the rows below read as columns.
// Defaults and limits are floats even for integer and switch rows; toParam has numberDefault turn
// the default into the row's type.
struct Row {
    TangleParamId id;
    const char* name;
    ParamType2 type;
    int flags;
    float dflt;
    float lo, hi;
    const char* label;
    int labelId;
    int map;
    int control;      // edit box id, or the combo or check box id
    float step;       // spinner step; 0 for combos and check boxes
    int firstItemId;  // combos: string id of the first item
    std::vector<std::string> items{};
};

// Whether items is empty is what tells a combo from a plain integer here, since both are TYPE_INT;
// a combo row without its items would be given the control of a number.
TangleParam toParam(const Row& r) {
    TangleParam p;
    p.def = paramRow(r.id, r.name, r.type, r.flags, numberDefault(r.type, r.dflt), r.lo, r.hi, r.label, r.map,
                     controlOf(r.type, !r.items.empty()), r.step, r.items);
    p.def.controlIds = {r.control};
    // A control with two ids takes the row's id and the one after it, so such a row must leave the
    // next id free: "cables" uses 2801 and 2802, and "points" starts at 2803. A combo or check box
    // takes one id, as "startMode" does with 2813 before "sizeX" at 2814.
    if (controlIdCount(p.def.control) == 2) p.def.controlIds.push_back(r.control + 1);  // edit box, spinner
    p.labelStringId = r.labelId;
    return p;
}

// Rows stand in the order they were given dialog ids, not in the order of their parameter ids:
// "sceneScale" (40) comes before "live" (34). Find a row by its id or name, never by using the id
// as an index.
std::vector<TangleParam> makeTable() {
    constexpr int M0 = kTangleMapTangle, M1 = kTangleMapMotion, M2 = kTangleMapSolver, M3 = kTangleMapViewport;
    const Row rows[] = {
        {kTangleCables, "cables", TYPE_INT, kAnim, 400, 1, 100000, "Cables", 3801, M0, 2801, 10, 0},
        {kTanglePoints, "points", TYPE_INT, kAnim, 64, 4, 512, "Points per cable", 3802, M0, 2803, 1, 0},
        {kTangleLength, "length", TYPE_WORLD, kAnim, 300.0f, 0.01f, 10000000, "Length", 3803, M0, 2805, 1, 0},
        {kTangleLengthRandom, "lengthRandom", TYPE_FLOAT, kAnim, 0.3f, 0, 1, "Length random", 3804, M0, 2807, 0.01f, 0},
        {kTangleRadius, "radius", TYPE_WORLD, kAnim, 0.6f, 0.001f, 100000, "Thickness (radius)", 3805, M0, 2809, 0.05f,
         0},
        {kTangleColors, "colors", TYPE_INT, kAnim, 4, 1, 16, "Material IDs (colours)", 3806, M0, 2811, 1, 0},
        {kTangleStartMode, "startMode", TYPE_INT, 0, 0, 0, 3, "Start as", 3807, M0, 2813, 0, 4301,
         {"Random in the box", "A pile", "A row (emitter)", "A bundle along X (for wringing)"}},
        {kTangleSizeX, "sizeX", TYPE_WORLD, kAnim, 400.0f, 0.01f, 10000000, "Box X", 3808, M0, 2814, 1, 0},
        {kTangleSizeY, "sizeY", TYPE_WORLD, kAnim, 400.0f, 0.01f, 10000000, "Box Y", 3809, M0, 2816, 1, 0},
        {kTangleSizeZ, "sizeZ", TYPE_WORLD, kAnim, 300.0f, 0.01f, 10000000, "Box Z", 3810, M0, 2818, 1, 0},
        {kTangleSeed, "seed", TYPE_INT, kAnim, 1, 0, 99999, "Seed", 3811, M0, 2820, 1, 0},
        {kTangleVelX, "velX", TYPE_WORLD, kAnim, 0, -1000000, 1000000, "Velocity X (/s)", 3812, M1, 2822, 1, 0},
        {kTangleVelY, "velY", TYPE_WORLD, kAnim, 0, -1000000, 1000000, "Velocity Y (/s)", 3813, M1, 2824, 1, 0},
        {kTangleVelZ, "velZ", TYPE_WORLD, kAnim, 0, -1000000, 1000000, "Velocity Z (/s)", 3814, M1, 2826, 1, 0},
        {kTangleDrag, "drag", TYPE_FLOAT, kAnim, 2.0f, 0, 100, "Follow the flow (1/s)", 3815, M1, 2828, 0.05f, 0},
        {kTangleTurbulence, "turbulence", TYPE_WORLD, kAnim, 60.0f, 0, 1000000, "Turbulence", 3816, M1, 2830, 1, 0},
        {kTangleTurbScale, "turbScale", TYPE_WORLD, kAnim, 120.0f, 0.01f, 10000000, "Scale", 3817, M1, 2832, 1, 0},
        {kTangleTurbSpeed, "turbSpeed", TYPE_FLOAT, kAnim, 0.3f, 0, 100, "Speed", 3818, M1, 2834, 0.01f, 0},
        {kTangleSwirl, "swirl", TYPE_FLOAT, kAnim, 0, -100, 100, "Swirl (rad/s)", 3819, M1, 2836, 0.01f, 0},
        {kTangleFormMode, "formMode", TYPE_INT, 0, 0, 0, 1, "Form", 3820, M1, 2838, 0, 4305,
         {"Free (no shape)", "Keep inside a sphere"}},
        {kTangleContainRadius, "containRadius", TYPE_WORLD, kAnim, 200.0f, 0.01f, 10000000, "Sphere radius", 3821, M1,
         2839, 1, 0},
        {kTangleContainPull, "containPull", TYPE_FLOAT, kAnim, 4.0f, 0, 1000, "Pull back (1/s)", 3822, M1, 2841, 0.1f,
         0},
        {kTangleGravity, "gravity", TYPE_WORLD, kAnim, 0, -1000000, 1000000, "Gravity (/s^2)", 3823, M1, 2843, 10, 0},
        {kTangleGround, "ground", TYPE_BOOL, 0, 0, 0, 1, "Ground at the object base", 3824, M1, 2845, 0, 0},
        {kTangleSubsteps, "substeps", TYPE_INT, kAnim, 4, 1, 64, "Substeps", 3825, M2, 2846, 1, 0},
        {kTangleIterations, "iterations", TYPE_INT, kAnim, 8, 1, 100, "Iterations", 3826, M2, 2848, 1, 0},
        {kTangleBend, "bend", TYPE_FLOAT, kAnim, 0.3f, 0, 1, "Bend stiffness", 3827, M2, 2850, 0.01f, 0},
        {kTangleDamping, "damping", TYPE_FLOAT, kAnim, 0.02f, 0, 1, "Damping", 3828, M2, 2852, 0.005f, 0},
        {kTangleUseGPU, "useGPU", TYPE_BOOL, 0, 1, 0, 1, "Use the GPU (CUDA) when there is one", 3829, M2, 2854, 0, 0},
        {kTangleStartFrame, "startFrame", TYPE_INT, kAnim, 0, -100000, 100000, "Start frame", 3830, M2, 2855, 1, 0},
        {kTangleVpMode, "vpMode", TYPE_INT, 0, 1, 0, 2, "Show as", 3831, M3, 2857, 0, 4307,
         {"Dots (lightest)", "Lines", "Full cable (mesh)"}},
        {kTangleVpPercent, "vpPercent", TYPE_FLOAT, kAnim, 100.0f, 0, 100, "Display %", 3832, M3, 2858, 1, 0},
        {kTangleSides, "sides", TYPE_INT, kAnim, 6, 3, 16, "Sides", 3833, M3, 2860, 1, 0},
        {kTangleMatID, "matID", TYPE_INT, kAnim, 1, 1, 1000, "First material ID", 3834, M3, 2862, 1, 0},
        {kTangleSceneScale, "sceneScale", TYPE_FLOAT, kAnim, 1.0f, 0.001f, 1000, "Scene scale x (all sizes)", 3835, M0,
         2864, 0.01f, 0},
        {kTangleLive, "live", TYPE_BOOL, 0, 1, 0, 1, "Live (solves as you scrub - no Simulate needed)", 3836, M2, 2866, 0,
         0},
        {kTangleStiffness, "stiffness", TYPE_FLOAT, kAnim, 1.0f, 0.05f, 1, "Stretch resistance", 3837, M2, 2867, 0.01f,
         0},
        {kTangleHoldEnds, "holdEnds", TYPE_INT, 0, 0, 0, 2, "Ends", 3838, M1, 2869, 0, 4310,
         {"Free", "Hold both ends", "Hold the start end only"}},
        {kTangleWringSpeed, "wringSpeed", TYPE_FLOAT, kAnim, 90.0f, -10000, 10000, "Wring (deg/s, the far end turns)",
         3839, M1, 2870, 1, 0},
        {kTangleWringAxis, "wringAxis", TYPE_INT, 0, 0, 0, 2, "Wring axis", 3840, M1, 2872, 0, 4313, {"X", "Y", "Z"}},
        {kTanglePullSpeed, "pullSpeed", TYPE_WORLD, kAnim, 0, -1000000, 1000000, "Pull apart (/s)", 3841, M1, 2873, 1,
         0},
        {kTangleTearStretch, "tearStretch", TYPE_FLOAT, kAnim, 0, 0, 1, "Tear when stretched by (0 = never)", 3842, M1,
         2875, 0.005f, 0},
        {kTangleTearRandom, "tearRandom", TYPE_FLOAT, kAnim, 0.3f, 0, 1, "Tear strength random", 3843, M1, 2877, 0.01f,
         0},
    };
    std::vector<TangleParam> table;
    for (const Row& r : rows) table.push_back(toParam(r));
    return table;
}

// Going through tangleParamTable builds the table if nobody has asked for it yet, so the
// descriptor does not depend on the order in which statics are initialised.
std::vector<ParamDef> blockDefs() {
    std::vector<ParamDef> defs;
    for (const TangleParam& r : tangleParamTable()) defs.push_back(r.def);
    return defs;
}

// The floor keeps a zero or negative scale from collapsing or mirroring the lengths: with a stored
// 0, a length of 300 reads as 0.3.
float sceneScaleOf(IParamBlock2* pb, TimeValue t) { return std::max(0.001f, pb->GetFloat(kTangleSceneScale, t)); }

}  // namespace

// The local static is filled on the first call and not changed afterwards, so the span and
// pointers to its rows stay valid while the program runs.
std::span<const TangleParam> tangleParamTable() {
    static const std::vector<TangleParam> table = makeTable();
    return table;
}

const TangleParam* findTangleParam(std::string_view name) {
    return findParamRow(tangleParamTable(), name);
}

// Built on the first call. Neither GetTangleDesc nor blockDefs may lead back into this function,
// because re-entering the initialisation of a local static is undefined. The map ids listed here
// are the ones the rows name in their map column.
ParamBlockDesc2& tangleParamBlockDesc() {
    static ParamBlockDesc2 desc(0, "params", GetTangleDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                                {{kTangleMapTangle, kTangleDialog, "Kestrin Cables - Tangle", true},
                                 {kTangleMapMotion, kMotionDialog, "Motion (velocity field)", true},
                                 {kTangleMapSolver, kSolverDialog, "Solver", false},
                                 {kTangleMapViewport, kViewportDialog, "Viewport & render", false}},
                                blockDefs());
    return desc;
}

// Needs a block that is not null. With "sceneScale" at 0.5 a "length" of 300 gives 150, while a
// "drag" of 2 stays 2 because it is not TYPE_WORLD. The scale is read at the same t as the value,
// so an animated scale is followed. An id the descriptor does not know is returned unscaled.
float tangleFloat(IParamBlock2* pb, ParamID id, TimeValue t) {
    const float v = pb->GetFloat(id, t);
    const ParamDef* d = pb->GetDesc()->GetParamDef(id);
    return d && d->type == TYPE_WORLD ? v * sceneScaleOf(pb, t) : v;
}

// A null block gives the defaults of SimSettings. Colours, sides, material ID and the viewport
// rows are not read here, so changing them leaves the settings as they were.
SimSettings readSimSettings(IParamBlock2* pb, TimeValue t) {
    SimSettings s;
    if (!pb) return s;
    auto i = [&](ParamID id) { return int32_t(pb->GetInt(id, t)); };
    auto f = [&](ParamID id) { return tangleFloat(pb, id, t); };
    s.cables = i(kTangleCables);
    s.points = i(kTanglePoints);
    s.startMode = i(kTangleStartMode);
    s.seed = i(kTangleSeed);
    s.substeps = i(kTangleSubsteps);
    s.iterations = i(kTangleIterations);
    s.holdEnds = i(kTangleHoldEnds);
    s.wringAxis = i(kTangleWringAxis);
    s.length = f(kTangleLength);
    s.lengthRandom = f(kTangleLengthRandom);
    s.radius = f(kTangleRadius);
    s.sizeX = f(kTangleSizeX);
    s.sizeY = f(kTangleSizeY);
    s.sizeZ = f(kTangleSizeZ);
    s.velX = f(kTangleVelX);
    s.velY = f(kTangleVelY);
    s.velZ = f(kTangleVelZ);
    s.drag = f(kTangleDrag);
    s.turbulence = f(kTangleTurbulence);
    s.turbScale = f(kTangleTurbScale);
    s.turbSpeed = f(kTangleTurbSpeed);
    s.swirl = f(kTangleSwirl);
    s.containPull = f(kTangleContainPull);
    s.gravity = f(kTangleGravity);
    s.bend = f(kTangleBend);
    s.damping = f(kTangleDamping);
    s.stiffness = f(kTangleStiffness);
    s.pullSpeed = f(kTanglePullSpeed);
    s.tearStretch = f(kTangleTearStretch);
    s.tearRandom = f(kTangleTearRandom);
    // Uses the size already scaled above, so it must follow the reading of sizeZ. A height of 300
    // puts the centre at 150, which leaves the bottom of the box at 0, level with groundHeight.
    s.boxCentre = {0.0f, 0.0f, s.sizeZ * 0.5f};
    s.fieldCentre = s.boxCentre;
    // A radius of 0 stands for no containment; containPull is filled in either mode.
    s.containRadius = i(kTangleFormMode) == 1 ? f(kTangleContainRadius) : 0.0f;
    s.ground = i(kTangleGround) != 0;
    s.groundHeight = 0.0f;
    // The parameter is in degrees per second: the default 90 becomes about 1.571 radians per
    // second.
    s.wringSpeed = f(kTangleWringSpeed) * std::numbers::pi_v<float> / 180.0f;
    // Comes from the host and not from the block, so a new scene frame rate changes the settings
    // without any parameter changing.
    s.fps = float(GetFrameRate());
    return s;
}

TangleInputs readTangleInputs(IParamBlock2* pb) {
    TangleInputs in;
    // Done before the null test because readSimSettings accepts a null block; the other inputs
    // then keep their defaults.
    in.sim = readSimSettings(pb, 0);
    if (!pb) return in;
    in.startFrame = pb->GetInt(kTangleStartFrame, 0);
    in.useGPU = pb->GetInt(kTangleUseGPU, 0) != 0;
    in.live = pb->GetInt(kTangleLive, 0) != 0;
    return in;
}

// Works on the stored values with GetFloat rather than tangleFloat; otherwise the scene scale
// would be written into them and applied again at the next read. Each call multiplies anew, so it
// belongs once to a new tangle: with k 0.01 a length of 300 becomes 3, and a second call would
// make it 0.03.
void scaleTangleLengths(IParamBlock2* pb, float k) {
    if (!pb) return;
    for (const TangleParam& r : tangleParamTable())
        if (r.def.type == TYPE_WORLD) pb->SetValue(r.def.id, 0, pb->GetFloat(r.def.id, 0) * k);
}

}  // namespace kestrin
