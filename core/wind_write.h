#pragma once
// Writing tornado wind files (".ktw"), the counterpart of loadWindFile: the text header line
// "KTWIND 1 N F0 rate units 140" and N little-endian 140-byte records. Also a synthetic track,
// one vortex moving along a straight line, for trying the tornado features without a baked file.

#include <cstdint>
#include <filesystem>

#include "core/wind.h"

namespace kestrin {

// Writes field to path, replacing any file there. Refuses (false, nothing written) a field that
// loadWindFile could not read back: no frames, frameCount other than the number of records, or
// a frame rate or units per metre that is not positive and finite once printed with six
// decimals. False too when the file cannot be written.
bool saveWindFile(const std::filesystem::path& path, const WindField& field);

// A vortex moving at constant velocity in a straight line.
struct TornadoTrack {
    int32_t frames = 120;         // records; at least 1
    int32_t firstFrame = 0;       // scene frame of the first record
    float frameRate = 24.0f;      // frames per second
    float unitsPerMetre = 1.0f;   // scene units per metre
    float fromX = -300.0f;        // axis at the ground at the first frame, m
    float fromY = 0.0f;
    float toX = 300.0f;           // axis at the ground at the last frame, m
    float toY = 0.0f;
    WindFrame record;             // every other field of every record
};

// One record per frame: the axis moves evenly from "from" (record 0) to "to" (the last record),
// moveX and moveY are the velocity of that motion in m/s (0 for a single frame), time is
// i / frameRate; every other field is copied from track.record. frames below 1 count as 1.
WindField makeTornadoTrack(const TornadoTrack& track);

}  // namespace kestrin
