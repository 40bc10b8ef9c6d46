#pragma once
// Tornado wind: the baked wind file (one record of vortex parameters per frame), its reader,
// the analytic vortex that turns a record into a velocity at a point, and the sampler that
// blends the records of neighbouring frames. Records hold metres and metres per second; the
// file's header says how many scene units make a metre.

#include "core/geometry.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrin {

// One frame of the vortex: 140 bytes on disk, 35 little-endian 32-bit fields in this order.
// The initial values are those of a record allocated but not yet read.
struct WindFrame {
    float baseX = 0.0f;          // axis at the ground, m
    float baseY = 0.0f;
    float baseZ = 0.0f;          // height of the vortex's ground, m
    float moveX = 0.0f;          // translation velocity, m/s
    float moveY = 0.0f;
    float height = 600.0f;       // funnel height, m (at least 1 is used)
    float leanX = 0.0f;          // axis offset at the funnel top
    float leanY = 0.0f;
    float leanPower = 1.6f;
    float wobbleAmp = 0.0f;      // m
    float wobbleFreq = 0.15f;    // per second
    float swirl = 70.0f;         // tangential speed scale, m/s
    float coreRadius = 40.0f;    // m, at the ground
    float coreGrowth = 3.0f;
    float profileA = 1.0f;
    float profileB = 0.9f;
    int32_t spin = 1;            // negative: clockwise
    float inflow = 25.0f;        // radial speed scale, m/s
    float inflowDepth = 60.0f;   // m
    float updraft = 45.0f;       // vertical speed scale, m/s
    float updraftWidth = 1.4f;   // multiple of the core radius
    float downdraft = 0.25f;     // fraction of updraft
    int32_t subCount = 0;        // sub-vortices, at most 8 used
    float subSwirl = 30.0f;      // m/s
    float subRadius = 0.18f;     // multiple of the core radius
    float subOrbit = 0.8f;       // multiple of the core radius
    float reserved104 = 8.0f;
    float reserved108 = 5.0f;
    float reserved112 = 2.5f;
    float reserved116 = 120.0f;
    float reserved120 = 1.0f;
    float outerSwirl = 18.0f;    // far-field tangential speed scale, m/s
    float outerRadius = 900.0f;  // m
    float time = 0.0f;           // the frame's time, s (wobble and orbit phase)
    int32_t reserved136 = 1;
};
static_assert(sizeof(WindFrame) == 140, "a wind record is 140 bytes on disk");

// A loaded wind file. frames holds frameCount records for frames firstFrame onwards.
struct WindField {
    int32_t frameCount = 0;
    int32_t firstFrame = 0;
    float frameRate = 24.0f;      // frames per second
    float unitsPerMetre = 1.0f;   // scene units per metre
    std::vector<WindFrame> frames;
};

// Reads a ".ktw" file. True when at least one frame was loaded; on any failure (not a regular
// file, unreadable, bad header, version other than 1, record size other than 140, rate or
// scale not positive and finite, body shorter than the header claims) out is left as a
// default, empty field.
bool loadWindFile(const std::filesystem::path& path, WindField& out);

// Wind velocity (m/s) of one record at a point in metres. Finite for any point, including
// points on the axis.
V3 vortexWind(const WindFrame& w, V3 p);

// Wind velocity (m/s) at a scene point and a scene frame (may be fractional), blended
// linearly between neighbouring records; frames outside the file use its first or last
// record. No field, or a field without frames, gives (0, 0, 0).
V3 sampleWind(const WindField* field, float frame, V3 scenePoint);

}  // namespace kestrin
