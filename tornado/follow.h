#pragma once
// The follow simulation: the wires of a wall run or a network torn about by a baked tornado.
// The wires become point chains of the cable solver (sim/step.h, or the GPU step); their
// fixing points are pinned to whatever carries them (a building piece of the pieces file, a
// moving scene object, or nothing: they stay), the tornado's wind comes in as drag on every
// point, and a wire stretched too far snaps in the solver's tear pass. Every frame's
// positions and every snap are kept, so the followed object can play them back and save them.
//
// Units: scene units and scene frames; the wind is in m/s and the wire material in SI units,
// converted with the pieces file's units per metre, else the wind file's, else 100.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/geometry.h"
#include "core/wind.h"
#include "sim/records.h"
#include "tornado/pieces.h"

namespace kestrin {

class GpuContext;

// The most points a follow result holds (frames x wires x points per wire).
inline constexpr int64_t kMaxFollowPoints = 400000000;

struct FollowInput {
    std::vector<Polyline> wires;             // at rest, world space; all of one point count >= 2
    std::vector<float> radii;                // per wire, world units (a missing one counts as 0)
    std::vector<std::vector<int32_t>> pins;  // per wire, the point indices held in place
    float snapStretch = 0.06f;               // relative stretch at which a held span snaps; 0: never
    float strength = 1.0f;                   // wire strength multiplier
    float density = 2700.0f;                 // wire material, kg/m^3
    float dragCoefficient = 1.2f;
    int32_t iterations = 10;                 // solver iterations per substep, at least 2 used
    bool useGpu = true;                      // step on the GPU when a device is there
    float groundHeight = 0.0f;
    bool ground = true;
};

// A node transform as the host keeps it: row vectors, p' = p.x row0 + p.y row1 + p.z row2 + row3.
struct NodeTransform {
    V3 row0{1.0f, 0.0f, 0.0f};
    V3 row1{0.0f, 1.0f, 0.0f};
    V3 row2{0.0f, 0.0f, 1.0f};
    V3 row3;
};
V3 transformPoint(const NodeTransform& m, V3 p);
// The inverse; a singular transform gives the identity.
NodeTransform inverseTransform(const NodeTransform& m);

// A scene object that may carry pins, captured at the start frame.
struct Mover {
    V3 boxMin;            // world box at the start frame, already enlarged
    V3 boxMax;
    NodeTransform start;  // node transform at the start frame
    // The node transform at a scene frame; none: the object stays where it started.
    std::function<NodeTransform(float frame)> transformAt;
};

struct FollowRun {
    int32_t startFrame = 0;                // scene frame of stored frame 0
    int32_t frameCount = 0;                // stored frames
    std::vector<std::vector<V3>> frames;   // per stored frame, every point, wire-major
    std::vector<uint8_t> segAlive;         // per segment at the end, 0 when snapped
    std::vector<TearEvent> tears;          // frame = the scene frame at whose end it snapped
    int32_t pinsOnPieces = 0;
    int32_t pinsOnMovers = 0;
    int32_t pinsStill = 0;
    double seconds = 0.0;                  // wall-clock time of the simulation
    double prepSeconds = 0.0;              // of which the pin and wind preparation between steps
    bool usedGpu = false;
    std::string error;                     // empty, "stopped", or why it failed
};

// What a followed object keeps; present when frameCount >= 1 and wireCount >= 1.
struct FollowResult {
    int32_t startFrame = 0;
    int32_t frameCount = 0;
    int32_t wireCount = 0;
    int32_t pointsPerWire = 0;
    std::vector<std::vector<V3>> frames;   // frameCount lists of wireCount x pointsPerWire points
    std::vector<TearEvent> tears;
    std::vector<float> radii;              // per simulated wire
    std::vector<int32_t> kept;             // a network's simulated input wires; empty for a run
};
bool followResultPresent(const FollowResult& r);

// Told the percentage done after every frame; false asks the simulation to stop.
using FollowProgress = std::function<bool(int32_t percent)>;

// Where pin point p (at rest) is at a scene frame: on piece a of the pieces file when a >= 0
// and there is one; otherwise carried by the mover whose box holds p with its centre nearest p
// (the first of equally near ones), keeping its place relative to the object. False when
// neither carries it.
bool pinTarget(const PiecesFile* pieces, const std::vector<Mover>& movers, int32_t a, V3 p, float frame, V3& out);

// Simulates frames t0 .. t1 at fps frames per second; wind and pieces may be null. Frame 0 of
// the run is the state at t0 (pins already in place), then one frame per step; a pin within
// max(8 cm, 6 wire radii) of a piece's triangle rides on that piece, any other on the mover
// that holds it. False with error "no wires", "every wire needs the same point count" or
// "the simulation blew up at frame H" (": " and the GPU's text when it gave one); true when
// done or stopped by progress (error "stopped", the frames reached kept). A range whose
// frames would hold more than kMaxFollowPoints points in all fails before anything is done
// ("the result would hold more than 400,000,000 points (frames x wires x points)"). gpu, when given, is
// the GPU context to step on instead of the process-wide one.
bool simulateFollow(const FollowInput& input, const WindField* wind, const PiecesFile* pieces,
                    const std::vector<Mover>& movers, int32_t t0, int32_t t1, float fps,
                    const FollowProgress& progress, FollowRun& run, GpuContext* gpu = nullptr);

// The wires at scene frame f (clamped into the stored range), each cut after every segment
// that snapped at or before f; pieces of fewer than 2 points are not drawn. wireOf receives,
// per polyline, the simulated wire it belongs to. No result present: no polylines.
std::vector<Polyline> followFrameWires(const FollowResult& result, int32_t frame, std::vector<int32_t>& wireOf);

// The saved layout, 4-byte values as this machine lays them out (little-endian): startFrame,
// frameCount, wireCount, pointsPerWire and the tear count E (int32); wireCount radii; E tears
// of frame, cable, segment (int32) and x, y, z, stretch (float); frameCount blocks of
// wireCount x pointsPerWire points (x, y, z). Nothing is written unless a result is present;
// kept is not part of it.
void writeFollowResult(const FollowResult& result, const ByteWrite& write);
// Reads that layout. The result is replaced only when the counts are positive (E not
// negative), frames x wires x points is at most 400,000,000 and the chunk holds every byte
// the header claims, all in 64 bits and checked before anything is allocated; otherwise it is
// left as it was and false returned. kept is left alone: it has a chunk of its own.
bool readFollowResult(FollowResult& result, const ChunkIn& in);

}  // namespace kestrin
