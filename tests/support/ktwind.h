#pragma once
// Writes tornado wind files (".ktw") for the suites and benchmarks: valid ones from a
// WindField, and the broken shapes a reader must refuse (other version or record size, a body
// cut short, a header line longer than the reader keeps).

#include "core/wind.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrin::fixture {

struct KtwindOptions {
    int32_t version = 1;
    int32_t recordSize = 140;
    int64_t bodyBytes = -1;          // -1 writes every record; otherwise the body is cut here
    int32_t padBeforeRecordSize = 0; // extra spaces before the last header number
    std::string headerTail;          // appended to the header line before its line feed
};

// The header line, without its line feed, for field's count, first frame, rate and scale.
std::string ktwindHeader(const WindField& field, const KtwindOptions& options = {});

// Writes the header (with field.frameCount as the count, whatever frames holds) and then the
// records of field.frames, little-endian. True when the file was written.
bool writeKtwind(const std::filesystem::path& path, const WindField& field,
                 const KtwindOptions& options = {});

// A field of `frames` default records, frame i's time i / frameRate, ready to write or use.
WindField makeWindField(int32_t frames, int32_t firstFrame = 0, float frameRate = 24.0f,
                        float unitsPerMetre = 1.0f);

// A record whose vortex is switched off (every speed scale 0): its wind is the translation
// (moveX, moveY), fading only beyond the record's outer radius.
WindFrame stillAir(float moveX = 0.0f, float moveY = 0.0f);

// frames records of still air that never fades, blowing along +y, perFrame m/s faster with
// every record (0 at the first); 24 frames per second.
WindField rampWindField(int32_t frames, int32_t firstFrame, float unitsPerMetre, float perFrame);

}  // namespace kestrin::fixture
