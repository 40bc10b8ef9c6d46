#pragma once
// The bundle layout of a wall run: every wire's centre line, radius and colour, and the clip
// stations, laid out along a run path (run/path.h). The path is resampled evenly, framed
// (along the run, out of the wall, across it), the wires get slots in a round (sunflower) or
// flat cross-section, and each sample places every wire round the bundle centre, which sits
// on the wall at a gap. The span terms between clips, the loose ends and the contact passes
// come from run/mess.h. Deterministic: every random draw is runRandom of a keyed stream.

#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "run/path.h"

namespace kestrin {

class WorkerPool;

// One run's build inputs. Lengths are world units.
struct RunSettings {
    int32_t wires = 12;           // clamped to 1..512 when used
    float wireRadius = 0.35f;
    float radiusRandom = 0.3f;    // spread of the wire radii, 0..1
    float looseness = 1.0f;       // how far the bundle opens between clips
    float messy = 0.6f;           // wire wander between clips
    float twist = 0.5f;           // turns of a round bundle per 100 units of run
    float slack = 1.5f;           // sag at the middle of a span of one clip spacing
    float standoff = 0.0f;        // gap between the wall and the bundle
    float clipSpacing = 40.0f;
    int32_t clipKind = 0;         // 0 saddle clip, 1 zip tie, 2 none
    float clipWidth = 1.2f;
    float clipThick = 0.15f;
    float tail = 0.0f;            // length of the loose ends after the run's end
    int32_t sides = 6;            // of each wire tube
    int32_t colors = 3;           // wire colours (material IDs)
    int32_t clipMatID = 8;        // zero-based
    int32_t screwMatID = 9;       // zero-based
    int32_t relax = 40;           // contact passes
    int32_t seed = 1;
    bool genUV = true;
    float uvLength = 100.0f;
    bool flat = false;            // wires side by side instead of round
    float slackRandom = 0.0f;     // per-span spread of the sag, 0..1
    float stray = 0.0f;           // fraction of wires hanging out of the bundle, 0..1
    float strayDrop = 3.0f;       // extra sag of a stray wire, times slack
    float clipJitter = 0.0f;      // random shift of the clip stations, 0..1
    float clipMissing = 0.0f;     // chance an inner clip is missing, 0..0.9
};

// The laid-out bundle, world space. Every wire has the same point count: the run samples, then
// the loose-end points. Clip lists have one entry per station, counted even without clips.
struct RunBundle {
    std::vector<Polyline> wires;
    std::vector<int32_t> wireColour;    // 0..colors - 1
    std::vector<float> wireRadius;
    std::vector<V3> clipPositions;      // the run sample nearest the station, on the wall
    std::vector<V3> clipTangents;
    std::vector<V3> clipNormals;
    float bundleRadius = 0.0f;          // round: radius R; flat: half the width
    float minClearance = 1e30f;         // wall to nearest wire skin along the run; 1e30 if empty
};

// One resampled run point: position on the path and the frame there (B = T x N).
struct RunSample {
    V3 Q;
    V3 T;
    V3 N;
    V3 B;
};

// The run's seeded hash (wrapping unsigned 32-bit arithmetic) and its reduction to [0, 1].
uint32_t runHash(uint32_t key, int32_t seed);
float runRandom(uint32_t key, int32_t seed);
// Smooth value noise in [-1, 1], one random value per integer x, stream in place of the seed.
float valueNoise(int32_t stream, float x);

// The bundle along the path. A path of fewer than two points, mismatched lists or a length of
// 1e-6 or less gives a cleared bundle.
// The contact passes run on the process-wide worker pool, or the given one; the bundle is the
// same bit for bit either way.
RunBundle layoutBundle(const RunPath& path, const RunSettings& settings);
RunBundle layoutBundle(const RunPath& path, const RunSettings& settings, WorkerPool& pool);

// "W wires along L units, C clips." for a laid-out bundle on its (trimmed) path.
std::string runSummary(const RunBundle& bundle, const RunPath& path);

// Resampling and stations of layoutBundle, shared with its mess terms and the tests.
struct RunStations {
    float length = 0.0f;              // run length
    float spacing = 0.0f;             // effective clip spacing u
    float step = 0.0f;                // sample step h
    int32_t samples = 0;              // S
    std::vector<float> stations;      // kept clip stations, ascending
};
// The stations and sample counts of a run of the given length; samples 0 when length <= 1e-6.
RunStations runStations(float runLength, const RunSettings& settings);

}  // namespace kestrin
