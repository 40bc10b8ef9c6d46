/*
 * Builds wind fields in memory and writes them as a text header line followed by raw little-endian
 * records. makeWindField sets the counts and times, and rampWindField then replaces its records
 * with moving still air. writeKtwind takes its first line from ktwindHeader and copies the records
 * after it; the options bend header and body separately, so the two can be made to disagree.
 */
#include "tests/support/ktwind.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace kestrin::fixture {

std::string ktwindHeader(const WindField& field, const KtwindOptions& options) {
    // Three 32-bit integers and two floats printed with %f take under 140 characters, so they fit;
    // the padding, which may be long, goes into the string instead.
    char buf[200];
    std::snprintf(buf, sizeof buf, "KTWIND %d %d %d %f %f", options.version, field.frameCount,
                  field.firstFrame, static_cast<double>(field.frameRate),
                  static_cast<double>(field.unitsPerMetre));
    std::string line = buf;
    line += ' ';
    line.append(static_cast<size_t>(options.padBeforeRecordSize), ' ');
    line += std::to_string(options.recordSize);
    line += options.headerTail;
    return line;
}

bool writeKtwind(const std::filesystem::path& path, const WindField& field,
                 const KtwindOptions& options) {
    std::vector<char> body(field.frames.size() * sizeof(WindFrame));
    if (!body.empty()) std::memcpy(body.data(), field.frames.data(), body.size());
    if constexpr (std::endian::native == std::endian::big) {
        // Reverses groups of four bytes, which relies on WindFrame being made of 32-bit fields
        // throughout.
        for (size_t i = 0; i + 4 <= body.size(); i += 4) {
            std::swap(body[i], body[i + 3]);
            std::swap(body[i + 1], body[i + 2]);
        }
    }
    // A cut past the end leaves the body whole, and 0 leaves the header alone.
    if (options.bodyBytes >= 0 && static_cast<size_t>(options.bodyBytes) < body.size()) {
        body.resize(static_cast<size_t>(options.bodyBytes));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string header = ktwindHeader(field, options) + "\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    return static_cast<bool>(out);
}

WindField makeWindField(int32_t frames, int32_t firstFrame, float frameRate, float unitsPerMetre) {
    WindField f;
    f.frameCount = frames;
    f.firstFrame = firstFrame;
    f.frameRate = frameRate;
    f.unitsPerMetre = unitsPerMetre;
    // A negative count stays in frameCount but gives no records.
    f.frames.resize(static_cast<size_t>(frames > 0 ? frames : 0));
    for (int32_t i = 0; i < frames; ++i) {
        f.frames[static_cast<size_t>(i)].time = static_cast<float>(i) / frameRate;
    }
    return f;
}

WindFrame stillAir(float moveX, float moveY) {
    WindFrame w;
    w.swirl = 0.0f;
    w.outerSwirl = 0.0f;
    w.inflow = 0.0f;
    w.updraft = 0.0f;
    w.subSwirl = 0.0f;
    w.moveX = moveX;
    w.moveY = moveY;
    return w;
}

WindField rampWindField(int32_t frames, int32_t firstFrame, float unitsPerMetre, float perFrame) {
    WindField f = makeWindField(frames, firstFrame, 24.0f, unitsPerMetre);
    for (size_t i = 0; i < f.frames.size(); ++i) {
        WindFrame w = stillAir(0.0f, perFrame * static_cast<float>(i));
        w.outerRadius = 1e7f;
        // w replaces the whole record, so the time has to be carried over. With perFrame 2, record
        // 3 gets moveY 6 at 3 / 24 = 0.125 s.
        w.time = f.frames[i].time;
        f.frames[i] = w;
    }
    return f;
}

}  // namespace kestrin::fixture
