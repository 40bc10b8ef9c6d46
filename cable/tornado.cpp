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

#include "tornado/events.h"

namespace kestrin {
namespace {

// Anchors closer than this are one anchor to the build, and the span between them, which the
// build drops, is given a breaking load no tension exceeds.
constexpr float kSameAnchor = 1e-4f;
constexpr float kUnbreakable = std::numeric_limits<float>::infinity();

// Truncation toward zero to a 64-bit integer, kept defined for any input: values beyond the
// int64 range clamp to its ends and NaN counts as 0 (a plain cast would be undefined).
uint64_t truncated(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kTop = 9223372036854775808.0;  // 2^63, exactly representable
    if (v >= kTop) return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (v <= -kTop) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    return static_cast<uint64_t>(static_cast<int64_t>(v));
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
    switch (refreshWindFile(tornadoFile, state.wind)) {
        case WindFileStatus::Cleared:
            state.spanStates.clear();
            state.message.clear();
            return false;
        case WindFileStatus::Missing:
            // The stored message is replaced, so the analysis that wrote the old one must run
            // again once the file is back, even when it comes back unchanged.
            state.inputHash = 0;
            state.message = "Tornado wind file not found.";
            return false;
        case WindFileStatus::Unreadable:
            state.inputHash = 0;
            state.message = "Not a KestrinTornado wind file (.ktw).";
            return false;
        case WindFileStatus::Reloaded:
            state.inputHash = 0;
            break;
        case WindFileStatus::Reused:
            break;
    }
    const WindField& field = *state.wind.field;

    const float st = tornadoStrength;
    const WindResponse response = windResponse(tornadoSnap, st);
    const float u = field.unitsPerMetre;

    // Frames are int32 everywhere; the last frame of a file starting near the top of that range
    // stays below kNeverSnaps, which marks a span that never snaps.
    const int64_t first = field.firstFrame;
    const int64_t last = std::min<int64_t>(first + int64_t{field.frameCount} - 1, kNeverSnaps - 1);
    const Polyline firstAnchors = anchorsAt(static_cast<int32_t>(first));
    const Polyline lastAnchors = anchorsAt(static_cast<int32_t>(last));

    const uint64_t h = cableTornadoHash(settings.sagPercent, settings.radius, st, tornadoSnap,
                                        writeTimeLow(state.wind), firstAnchors, lastAnchors);

    if (state.inputHash == 0 || h != state.inputHash) {
        state.inputHash = h;
        const size_t n = firstAnchors.size() >= 2 ? firstAnchors.size() - 1 : 0;
        state.spanStates.assign(n, SpanState{});
        std::vector<TornadoSpanInput> events(n);

        const float breaking = breakingLoad(response, settings.radius, u);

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
                const float B = length(b - a) > kSameAnchor ? breaking : kUnbreakable;
                if (snapStep(response, static_cast<int32_t>(f), T, B, a, b, settings.sagPercent,
                             cableSpanBreakAt(static_cast<int32_t>(j)), s))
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
