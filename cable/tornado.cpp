// The search for snaps walks every frame of the wind file for every span, which is far too
// much to repeat on every build; it runs once per change of a fingerprint of its inputs and
// leaves one SpanState per stored span for buildCable to follow frame by frame.
//
// Spans are numbered by the anchors as stored, repeated anchors included, because buildCable
// maps each of its cleaned spans back to the stored span it is. A stored span between two
// coinciding anchors is one buildCable drops; it carries no tension and never snaps here.

#include "cable/tornado.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/catenary.h"
#include "tornado/events.h"

namespace kestrin {
namespace {

// Anchors closer than this are one anchor to the build.
constexpr float kSameAnchor = 1e-4f;

// Truncation toward zero to a 64-bit integer, kept defined for any input: values beyond the
// int64 range clamp to its ends and NaN counts as 0 (a plain cast would be undefined).
uint64_t truncated(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kTop = 9223372036854775808.0;  // 2^63, exactly representable
    if (v >= kTop) return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (v <= -kTop) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

void forgetLoad(CableTornadoState& state) {
    state.field.reset();
    state.inputHash = 0;
}

}  // namespace

uint64_t cableTornadoHash(float sagPercent, float radius, float strength, bool snap,
                          uint32_t writeTimeLow, const Polyline& firstAnchors,
                          const Polyline& lastAnchors) {
    uint64_t h = truncated(1000.0f * sagPercent) * 1313u ^ truncated(10000.0f * radius) * 131u ^
                 truncated(1000.0f * strength) * 31u ^ uint64_t{snap ? 7u : 0u} ^ writeTimeLow;
    for (const Polyline* anchors : {&firstAnchors, &lastAnchors}) {
        for (const V3& p : *anchors) {
            h = truncated(7.0f * p.x + 13.0f * p.y + 17.0f * p.z) ^ (h * 0x100000001B3ull);
        }
    }
    return h;
}

bool cableTornadoPass(const std::string& tornadoFile, bool tornadoSnap, float tornadoStrength,
                      const AnchorsAtFrame& anchorsAt, const std::string& scenePath, float frame,
                      CableSettings& settings, CableTornadoState& state) {
    if (tornadoFile.empty()) {
        state.field.reset();
        state.spanStates.clear();
        state.path.clear();
        state.message.clear();
        return false;
    }

    const std::filesystem::path path(tornadoFile);
    std::error_code ec;
    const bool isFile = std::filesystem::is_regular_file(path, ec);
    const std::filesystem::file_time_type writeTime =
        isFile ? std::filesystem::last_write_time(path, ec) : std::filesystem::file_time_type{};
    if (!isFile || ec) {
        // The stored message is replaced, so the analysis that wrote the old one must run again
        // once the file is back, even when it comes back unchanged.
        state.inputHash = 0;
        state.message = "Tornado wind file not found.";
        return false;
    }

    if (!state.field || state.path != tornadoFile || state.writeTime != writeTime) {
        forgetLoad(state);
        state.path = tornadoFile;
        state.writeTime = writeTime;
        WindField loaded;
        if (!loadWindFile(path, loaded)) {
            state.message = "Not a KestrinTornado wind file (.ktw).";
            return false;
        }
        state.field = std::move(loaded);
    }
    const WindField& field = *state.field;

    const float st = tornadoStrength;
    const WindResponse response{tornadoSnap, st, 150.0f, 2700.0f, 1.2f, 2.5f};
    const float u = field.unitsPerMetre;

    // Frames are int32 everywhere; the last frame of a file starting near the top of that range
    // stays below kNeverSnaps, which marks a span that never snaps.
    const int64_t first = field.firstFrame;
    const int64_t last = std::min<int64_t>(first + int64_t{field.frameCount} - 1, kNeverSnaps - 1);
    const Polyline firstAnchors = anchorsAt(static_cast<int32_t>(first));
    const Polyline lastAnchors = anchorsAt(static_cast<int32_t>(last));

    const uint32_t writeTimeLow = static_cast<uint32_t>(
        static_cast<uint64_t>(state.writeTime.time_since_epoch().count()) & 0xFFFFFFFFu);
    const uint64_t h = cableTornadoHash(settings.sagPercent, settings.radius, st, tornadoSnap,
                                        writeTimeLow, firstAnchors, lastAnchors);

    if (state.inputHash == 0 || h != state.inputHash) {
        state.inputHash = h;
        const size_t n = firstAnchors.size() >= 2 ? firstAnchors.size() - 1 : 0;
        state.spanStates.assign(n, SpanState{});
        std::vector<TornadoSpanInput> events(n);

        const float r = std::max(settings.radius / u, 0.0001f);
        const float breaking = 4.712389e8f * r * r * std::max(st, 0.01f);
        const SagSpec sag{0, settings.sagPercent, settings.lengthFactor};
        Polyline line;

        for (int64_t f = first; f <= last; ++f) {
            const Polyline anchors = f == first ? firstAnchors : f == last ? lastAnchors
                                                                           : anchorsAt(static_cast<int32_t>(f));
            const size_t spans = std::min(n, anchors.size() >= 2 ? anchors.size() - 1 : size_t{0});
            for (size_t j = 0; j < spans; ++j) {
                SpanState& s = state.spanStates[j];
                if (s.snapFrame != kNeverSnaps) continue;
                const V3 a = anchors[j];
                const V3 b = anchors[j + 1];
                const float T = spanWindLoad(&field, response, static_cast<float>(f), a, b,
                                             settings.sagPercent, settings.radius);
                s.peakLoad = std::max(s.peakLoad, T);
                if (!tornadoSnap || !(T > breaking) || !(length(b - a) > kSameAnchor)) continue;
                s.snapFrame = static_cast<int32_t>(f);
                s.peakLoad = T;
                s.breakAt = cableSpanBreakAt(static_cast<int32_t>(j));
                sampleSpan(a, b, sag, 64, line);
                const auto at = static_cast<size_t>(std::floor(64.0f * s.breakAt));
                s.snapPoint = line[std::min(at, line.size() - 1)];
                events[j] = {a, b, settings.sagPercent, settings.radius, static_cast<int32_t>(j)};
            }
        }

        int32_t c = 0;
        for (const SpanState& s : state.spanStates) c += s.snapFrame != kNeverSnaps ? 1 : 0;
        const int32_t written = appendEvents(spanSnapLines(state.spanStates, events, u), scenePath);
        char buf[160];
        std::snprintf(buf, sizeof buf, "Tornado: %d of %d spans snap.%s", c, static_cast<int32_t>(n),
                      written == -1 && c > 0 ? " Save the scene to write events.txt." : "");
        state.message = buf;
    }

    settings.windField = &field;
    settings.spanStates = state.spanStates.data();
    settings.spanStateCount = static_cast<int32_t>(state.spanStates.size());
    settings.snapOn = tornadoSnap;
    settings.strength = st;
    settings.evalFrame = frame;
    settings.windOn = false;
    return true;
}

}  // namespace kestrin
