// The writer mirrors the reader's checks so that whatever it writes loads back: the header's
// two floats are printed with "%f" (six decimals), so a tiny rate or scale would print as 0 and
// be refused by the reader; such fields are refused here instead.

#include "core/wind_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace kestrin {
namespace {

bool printsPositive(float v) {
    if (!std::isfinite(v)) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    return std::strtod(buf, nullptr) > 0.0;
}

}  // namespace

bool saveWindFile(const std::filesystem::path& path, const WindField& field) {
    // The sign test comes first, so a negative count is never cast to a huge size_t.
    if (field.frameCount <= 0 || static_cast<size_t>(field.frameCount) != field.frames.size()) return false;
    if (!printsPositive(field.frameRate) || !printsPositive(field.unitsPerMetre)) return false;

    char header[200];
    std::snprintf(header, sizeof header, "KTWIND %d %d %d %f %f %d\n", 1, field.frameCount,
                  field.firstFrame, static_cast<double>(field.frameRate),
                  static_cast<double>(field.unitsPerMetre), static_cast<int>(sizeof(WindFrame)));

    std::vector<char> body(field.frames.size() * sizeof(WindFrame));
    std::memcpy(body.data(), field.frames.data(), body.size());
    // The swap reverses each four-byte group in the copy, leaving the caller's field untouched; it
    // relies on records made up of four-byte values.
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i + 4 <= body.size(); i += 4) {
            std::swap(body[i], body[i + 3]);
            std::swap(body[i + 1], body[i + 2]);
        }
    }

    // Opening truncates an existing file, so every refusal has to come before this.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(header, static_cast<std::streamsize>(std::strlen(header)));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Closing flushes buffered bytes, so a late write failure still shows in the result.
    out.close();
    return static_cast<bool>(out);
}

WindField makeTornadoTrack(const TornadoTrack& track) {
    WindField field;
    const int32_t n = std::max(track.frames, 1);
    field.frameCount = n;
    field.firstFrame = track.firstFrame;
    field.frameRate = track.frameRate;
    field.unitsPerMetre = track.unitsPerMetre;
    field.frames.assign(static_cast<size_t>(n), track.record);

    const float dx = track.toX - track.fromX;
    const float dy = track.toY - track.fromY;
    // N records span n - 1 intervals: with the defaults, 119 / 24 is about 4.96 s, and 600 m gives
    // moveX of about 121 m/s.
    const float seconds = static_cast<float>(n - 1) / track.frameRate;
    const bool moves = n > 1 && seconds > 0.0f && std::isfinite(seconds);
    for (int32_t i = 0; i < n; ++i) {
        WindFrame& w = field.frames[static_cast<size_t>(i)];
        // Runs from 0 to exactly 1 at the last record; a single record would otherwise divide 0 by
        // 0.
        const float s = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
        w.baseX = track.fromX + dx * s;
        w.baseY = track.fromY + dy * s;
        w.moveX = moves ? dx / seconds : 0.0f;
        w.moveY = moves ? dy / seconds : 0.0f;
        w.time = static_cast<float>(i) / track.frameRate;
    }
    return field;
}

}  // namespace kestrin
