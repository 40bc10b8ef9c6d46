// Span evaluation and the network's tornado pass. The sway folds the time into one loop
// period before it meets omega, so a long animation does not drift (omega x t in single
// precision loses digits as t grows) and frame t and t + period agree. The pass's analysis is
// the expensive step (every span against every frame); the fingerprint makes every other
// evaluation one file-attribute query and a comparison.
#include "net/spans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/catenary.h"
#include "core/saturate.h"
#include "tornado/events.h"

namespace kestrin {

namespace {

constexpr uint32_t kGolden = 0x9E3779B9u;

// The detour through a signed 64-bit saturating cast is needed because casting an out-of-range
// float straight to an integer is undefined. Negative values wrap to the top of the unsigned
// range, which is harmless in a fingerprint.
uint64_t truncated(float v) { return static_cast<uint64_t>(saturatingCast<int64_t>(static_cast<double>(v))); }

// t within [0, period), for a finite t; 0 otherwise.
float foldIntoPeriod(float t, float period) {
    // fmod of an infinite t is NaN, which would reach every interior point through the sines.
    if (!std::isfinite(t)) return 0.0f;
    float r = std::fmod(t, period);
    // fmod keeps the sign of t: with period 60, t = -10 leaves -10 here and becomes 50.
    if (r < 0.0f) r += period;
    // A tiny negative remainder plus the period can round to the period itself, so that case
    // returns 0 and the range stays half-open.
    return r < period ? r : 0.0f;
}

}  // namespace

// Offsets are added to the points in place, so this must run once on freshly sampled points; a
// second call would add the sway again.
void swaySpan(const NetSpan& span, const NetEvalSettings& s, V3* p, size_t count) {
    if (s.windAmp == 0.0f || count < 3) return;
    const size_t n = count - 1;
    const V3 d = span.b - span.a;
    const float L = length(d);
    const float planLen = std::sqrt(d.x * d.x + d.y * d.y);
    // A vertical span has no plan direction. u is then zero and w falls back to the x axis.
    const V3 u = planLen > 1e-12f ? V3{d.x / planLen, d.y / planLen, 0.0f} : V3{};
    const V3 w = u == V3{} ? V3{1, 0, 0} : V3{-u.y, u.x, 0.0f};

    constexpr float kPi = std::numbers::pi_v<float>;
    const auto id = static_cast<uint32_t>(span.id);
    // windSeed enters only this phase. The amplitude factor below depends on the id alone, so a
    // new seed shifts the timing of the wires but leaves how far each one swings.
    const float E = 2.0f * kPi * unit24(mix32(id + 5369127u) ^ (static_cast<uint32_t>(s.windSeed) * kGolden));
    // For L = 1500 and windAmp = 10 the length factor is 0.5, giving 5 before the per-span factor
    // and 3 to 7 after it. The cap of 1.5 takes hold from L = 4500.
    const float A = std::min(L / 3000.0f, 1.5f) * s.windAmp * (unit24(id * kGolden ^ 0xC88CD1ECu) * 0.8f + 0.6f);
    const float period = std::max(s.windPeriod, 1.0f);
    const auto omega = static_cast<float>(2.0 * std::numbers::pi / static_cast<double>(period));
    const float t = foldIntoPeriod(s.time, period);
    const float side = std::sin(omega * t + E);
    // The bob makes exactly two turns per period and its phase offset is constant, so it closes
    // the loop together with the sideways motion.
    const float bob = std::sin(2.0f * omega * t + 1.7f * E);
    for (size_t i = 1; i < n; ++i) {
        const float ratio = static_cast<float>(i) / static_cast<float>(n);
        // Half a sine over the span: with n = 12 it is about 0.71 at i = 3 and 1 at i = 6, fading
        // towards the fixed ends.
        const auto e = static_cast<float>(std::sin(std::numbers::pi * static_cast<double>(ratio)));
        p[i] += w * (side * e * A);
        p[i].z += 0.15f * A * e * bob;
    }
}

// The point count follows the segments argument; settings.segments is not read here, so a caller
// can sample at another resolution.
void spanPoints(const NetSpan& span, const NetEvalSettings& settings, int32_t segments, Polyline& out) {
    SagSpec sag;
    sag.sagMode = 0;
    sag.sagPercent = std::max(0.0f, span.sagPercent * settings.sagScale);
    sag.lengthFactor = 1.02f;
    sampleSpan(span.a, span.b, sag, segments, out);
    swaySpan(span, settings, out.data(), out.size());
}

void spanPieces(const std::vector<NetSpan>& spans, size_t k, const NetEvalSettings& settings,
                int32_t segments, std::vector<Polyline>& out) {
    const NetSpan& span = spans[k];
    if (settings.windField == nullptr) {
        // Shrinking to one entry instead of clearing keeps the first polyline's storage for reuse
        // across calls.
        out.resize(1);
        spanPoints(span, settings, segments, out[0]);
        return;
    }
    // The states may be absent or shorter than the span list; a null state is then passed on
    // instead of reading past the end.
    const SpanState* state =
        settings.spanStates != nullptr && k < settings.spanStates->size() ? &(*settings.spanStates)[k] : nullptr;
    spanResponse(settings.windField, windResponseOf(settings), settings.time, span.a, span.b,
                 span.sagPercent * settings.sagScale, span.radius * settings.radiusScale, segments, state, out);
}

uint64_t netTornadoHash(float sagScale, float radiusScale, float strength, uint64_t contentVersion,
                        bool snap, uint32_t writeTimeLow) {
    // The different factors keep equal values from cancelling under xor: sag and radius scales of
    // 1 both truncate to 1000, but enter as 1313000 and 131000. Scales count to a thousandth, so
    // 1.2345 enters as 1234. The current time is left out because one analysis covers the whole
    // tornado.
    return truncated(sagScale * 1000.0f) * 1313u ^ truncated(radiusScale * 1000.0f) * 131u ^
           truncated(strength * 1000.0f) * 31u ^ contentVersion * 1000003u ^ uint64_t{snap ? 7u : 0u} ^
           writeTimeLow;
}

bool analyseTornado(NetTornadoState& state, const std::vector<NetSpan>& spans, uint64_t contentVersion,
                    const NetTornadoParams& params, const std::string& scenePath, NetEvalSettings& settings,
                    int32_t workers) {
    // A caller may already hold this lock to cover the evaluation that follows; the mutex is
    // recursive, so the same thread can take it again.
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    // Set before the file is checked, so settings carry them even when the pass returns false, and
    // the analysis below reads them through windResponseOf.
    settings.snapOn = params.tornadoSnap;
    settings.strength = params.tornadoStrength;
    const std::string& path = params.tornadoFile;

    switch (refreshWindFile(path, state.wind)) {
        case WindFileStatus::Cleared:
            state.spanStates.clear();
            state.snapping = 0;
            state.inputHash = 0;
            return false;
        case WindFileStatus::Missing:
            // The status is replaced, so the analysis that wrote the last one runs again once
            // the file is back, even unchanged.
            state.inputHash = 0;
            state.status = "Tornado wind file not found: " + path;
            return false;
        case WindFileStatus::Unreadable:
            state.inputHash = 0;
            state.status = "Not a KestrinTornado wind file (.ktw): " + path;
            return false;
        case WindFileStatus::Reloaded:
            // The fingerprint holds neither the path nor the full write time, so a newly loaded
            // file has to force the analysis itself.
            state.inputHash = 0;
            break;
        case WindFileStatus::Reused:
            break;
    }
    const WindField& field = *state.wind.field;

    const uint64_t h = netTornadoHash(params.sagScale, params.radiusScale, params.tornadoStrength, contentVersion,
                                      params.tornadoSnap, writeTimeLow(state.wind));
    // Span geometry is not hashed: contentVersion must change with every edit of the spans, and
    // only their number is compared here. A fingerprint that happens to be 0 reads as none and
    // simply analyses again.
    if (state.inputHash != 0 && h == state.inputHash && state.spanStates.size() == spans.size()) return true;
    state.inputHash = h;

    std::vector<TornadoSpanInput> inputs(spans.size());
    for (size_t k = 0; k < spans.size(); ++k) {
        const NetSpan& s = spans[k];
        inputs[k] = {s.a, s.b, s.sagPercent * params.sagScale, s.radius * params.radiusScale, s.id};
    }
    analyseSpansParallel(inputs, windResponseOf(settings), field, state.spanStates, workers);
    state.snapping = static_cast<int32_t>(std::count_if(state.spanStates.begin(), state.spanStates.end(),
                                                        [](const SpanState& s) { return s.snapFrame != kNeverSnaps; }));

    std::string eventsFile;
    // Reached only after a fresh analysis, so evaluations that reuse the states never touch the
    // events file.
    const int32_t written = appendEvents(spanSnapLines(state.spanStates, inputs, field.unitsPerMetre), scenePath,
                                         &eventsFile);
    std::string tail;
    if (scenePath.empty() || written < 0) {
        tail = "Save the scene to write events.txt.";
    } else {
        if (eventsFile.empty()) eventsFile = eventsFolder(scenePath) + "/events.txt";
        tail = std::to_string(written) + " new events -> " + eventsFile;
    }
    // Computed in 64 bits so that adding the frame count cannot overflow. The last frame is
    // inclusive: first 10 with 5 frames gives 14.
    const int64_t first = field.firstFrame;
    const int64_t last = first + int64_t{field.frameCount} - 1;
    char buf[301];
    // snprintf cuts the message at 300 characters, so a very long path loses its end instead of
    // overrunning the buffer.
    std::snprintf(buf, sizeof buf, "Tornado: %d of %d spans snap (frames %lld-%lld). %s", state.snapping,
                  static_cast<int32_t>(std::min<size_t>(spans.size(), INT32_MAX)), static_cast<long long>(first),
                  static_cast<long long>(last), tail.c_str());
    state.status = buf;
    return true;
}

}  // namespace kestrin
