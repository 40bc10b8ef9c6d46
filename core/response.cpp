// A span in tornado wind is treated as a shallow cable under a uniform load per metre: its
// weight plus the drag of the wind component crossing it, sampled at mid-span. The tension
// follows from T = q L^2 / (8 s), the span swings about its chord until its sag points along
// q, and it snaps when T exceeds the breaking load of its cross-section.
//
// The analysis of many spans is spread over workers that claim blocks of 64 span indices
// from one atomic counter. A span's whole history (every frame of the file) is handled by the
// worker that claimed it, so the only shared write is the counter and the result does not
// depend on how many workers ran or which of them took which block.

#include "core/response.h"

#include "core/catenary.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace kestrin {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfAirDensity = 0.6125f;  // kg/m^3
constexpr float kGravity = 9.81f;
constexpr V3 kDown{0.0f, 0.0f, -1.0f};

float unitsOf(const WindField* field) { return field != nullptr ? field->unitsPerMetre : 1.0f; }

float radiusMetres(float radius, float u) { return std::max(radius / u, 0.0001f); }

// Drag per metre of a wire of radius r (m) in a wind w crossing it.
V3 dragPerMetre(V3 w, float r, float dragCoefficient) {
    const float speed = length(w);
    if (!(speed > 1e-6f)) return {};
    return w * (2.0f * r * (dragCoefficient * kHalfAirDensity) * speed);
}

// What the tension of one span needs beyond the wind: fixed for the span over all frames.
struct SpanLoad {
    V3 dir;
    V3 mid;
    float weight = 0.0f;    // N per metre
    float r = 0.0f;         // m
    float L = 0.0f;         // m
    float sagMin = 0.0f;    // max(s, 0.002 L), m
};

SpanLoad prepareSpan(const WindField* field, const WindResponse& response, V3 start, V3 end,
                     float sagPercent, float radius) {
    const float u = unitsOf(field);
    SpanLoad s;
    s.dir = normalise(end - start);
    s.mid = (start + end) * 0.5f;
    s.r = radiusMetres(radius, u);
    s.weight = weightPerMetre(response, radius, u);
    s.L = length(end - start) / u;
    const float sag = std::max(sagPercent, 0.0f) * 0.01f * s.L;
    s.sagMin = std::max(sag, 0.002f * s.L);
    return s;
}

float tensionAt(const SpanLoad& s, const WindResponse& response, V3 wind, V3* loadDir) {
    const V3 crossing = wind - s.dir * dot(wind, s.dir);
    const V3 q = dragPerMetre(crossing, s.r, response.dragCoefficient) - V3{0.0f, 0.0f, s.weight};
    if (loadDir != nullptr) *loadDir = normalise(q);
    // A zero-length span would make the tension 0 / 0.
    if (!(s.L >= 1e-9f)) return 0.0f;
    return length(q) * s.L * s.L / (8.0f * s.sagMin);
}

// One loose end hanging from anchor O, `fraction` of the span's arc length A long.
Polyline looseEnd(const WindField* field, const WindResponse& response, float frame, V3 O,
                  float fraction, float A, V3 snapPoint, float radius, int32_t k, float tau) {
    const float l = std::max(fraction * A, 0.001f);
    const V3 toward = normalise(snapPoint - O);

    const V3 w = sampleWind(field, frame, {O.x, O.y, O.z - l / 2.0f});
    const float r = radiusMetres(radius, unitsOf(field));
    const V3 D = dragPerMetre(w, r, response.dragCoefficient);
    const float m = weightPerMetre(response, radius, unitsOf(field));

    // The end hangs tilted by the wind's push against its weight, never beyond 1.3 rad.
    const float alpha = std::min(std::atan2(length(D), std::max(m, 1e-6f)), 1.3f);
    const V3 h = normalise({w.x, w.y, 0.0f});
    V3 hang = normalise(h * std::sin(alpha) + kDown * std::cos(alpha));
    if (hang == V3{}) hang = kDown;
    V3 side = normalise(cross(toward, hang));
    if (side == V3{}) side = {1.0f, 0.0f, 0.0f};

    Polyline pts;
    pts.reserve(static_cast<size_t>(k) + 1);
    pts.push_back(O);
    const float swing = 0.35f * std::exp(-tau / 1.2f) * std::min(4.0f * tau, 1.0f);
    const float wobble = 0.25f * std::exp(-tau / 0.8f);
    for (int32_t j = 1; j <= k; ++j) {
        const float a = static_cast<float>(j) / static_cast<float>(k);
        // The far part turns down first; the end overshoots and wobbles, both dying away.
        const float b = std::min(std::max(response.fallRate * tau - 0.8f * a, 0.0f), 1.0f) +
                        swing * std::sin(9.0f * tau - 6.0f * a);
        const V3 d = normalise(toward * (1.0f - b) + hang * b);
        const float e = wobble * a * std::sin(13.0f * tau - 8.0f * a);
        const V3 step = normalise(d + side * e);
        pts.push_back(pts.back() + step * (l / static_cast<float>(k)));
    }
    return pts;
}

void analyseSpan(const TornadoSpanInput& in, const WindResponse& response, const WindField& field,
                 int64_t frames, SpanState& state) {
    const SpanLoad load = prepareSpan(&field, response, in.a, in.b, in.sagPercent, in.radius);
    const float breaking = breakingLoad(response, in.radius, field.unitsPerMetre);
    const float breakAt = spanBreakAt(in.id);
    for (int64_t i = 0; i < frames; ++i) {
        const float f = static_cast<float>(int64_t{field.firstFrame} + i);
        const float T = tensionAt(load, response, sampleWind(&field, f, load.mid), nullptr);
        if (snapStep(response, static_cast<int32_t>(int64_t{field.firstFrame} + i), T, breaking, in.a, in.b,
                     in.sagPercent, breakAt, state))
            return;
    }
}

}  // namespace

float spanWindLoad(const WindField* field, const WindResponse& response, float frame, V3 start,
                   V3 end, float sagPercent, float radius, V3* loadDir) {
    const SpanLoad load = prepareSpan(field, response, start, end, sagPercent, radius);
    return tensionAt(load, response, sampleWind(field, frame, load.mid), loadDir);
}

float spanResponse(const WindField* field, const WindResponse& response, float frame, V3 start,
                   V3 end, float sagPercent, float radius, int32_t segments,
                   const SpanState* state, std::vector<Polyline>& out) {
    out.clear();
    const float fps = field != nullptr ? field->frameRate : 24.0f;
    Polyline P;
    const float A = sampleSpan(start, end, SagSpec{0, sagPercent, 1.02f}, segments, P);
    V3 g;
    const float T = spanWindLoad(field, response, frame, start, end, sagPercent, radius, &g);

    if (response.snapOn && state != nullptr &&
        static_cast<double>(frame) >= static_cast<double>(state->snapFrame)) {
        const float tau = std::max((frame - static_cast<float>(state->snapFrame)) / std::max(fps, 1.0f), 0.0f);
        const int32_t k = std::max(segments, 4);
        out.push_back(looseEnd(field, response, frame, start, state->breakAt, A, state->snapPoint,
                               radius, k, tau));
        out.push_back(looseEnd(field, response, frame, end, 1.0f - state->breakAt, A,
                               state->snapPoint, radius, k, tau));
        return 0.0f;
    }

    // Swing the span about its chord until its sag points along the load.
    const V3 dir = normalise(end - start);
    const V3 down = normalise(kDown - dir * dot(kDown, dir));
    const V3 gp = normalise(g - dir * dot(g, dir));
    float theta = 0.0f;
    if (!(down == V3{}) && !(gp == V3{})) {
        theta = std::acos(std::min(std::max(dot(down, gp), -1.0f), 1.0f));
        if (dot(cross(down, gp), dir) < 0.0f) theta = -theta;
    }
    if (theta != 0.0f) {
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        const size_t n = P.size() - 1;
        const float inv = 1.0f / static_cast<float>(std::max<size_t>(n, 1));
        for (size_t j = 1; j < n; ++j) {
            const V3 centre = start + (end - start) * (static_cast<float>(j) * inv);
            const V3 v = P[j] - centre;
            P[j] = centre + v * c + cross(dir, v) * s + dir * (dot(dir, v) * (1.0f - c));
        }
        // The anchors lie on the axis and stay exactly where they are.
    }
    out.push_back(std::move(P));
    return T;
}

float weightPerMetre(const WindResponse& response, float radius, float unitsPerMetre) {
    const float r = radiusMetres(radius, unitsPerMetre);
    return response.density * kGravity * kPi * r * r;
}

float breakingLoad(const WindResponse& response, float radius, float unitsPerMetre) {
    const float r = radiusMetres(radius, unitsPerMetre);
    return response.tensileMPa * 1e6f * kPi * r * r * std::max(response.strength, 0.01f);
}

bool snapStep(const WindResponse& response, int32_t frame, float tension, float breaking, V3 start,
              V3 end, float sagPercent, float breakAt, SpanState& state) {
    state.peakLoad = std::max(state.peakLoad, tension);
    if (!response.snapOn || !(tension > breaking)) return false;
    state.snapFrame = frame;
    state.peakLoad = tension;
    state.breakAt = breakAt;
    Polyline pts;
    sampleSpan(start, end, SagSpec{0, sagPercent, 1.02f}, 64, pts);
    const size_t at = static_cast<size_t>(std::floor(64.0f * breakAt + 0.5f));
    state.snapPoint = pts[std::min(at, pts.size() - 1)];
    return true;
}

float spanBreakAt(int32_t id) {
    // Unsigned: id x 3635633 overflows a signed 32-bit integer for ids above 590.
    const uint32_t bits = ((static_cast<uint32_t>(id) * 3635633u) >> 8) & 0xFFFFu;
    return static_cast<float>(bits ^ 0x3779u) * 0.6f / 65535.0f + 0.2f;
}

float cableSpanBreakAt(int32_t j) {
    const uint32_t bits = ((static_cast<uint32_t>(j) * 31153u) >> 8) & 0xFFu;
    return static_cast<float>(bits) * 0.4f / 255.0f + 0.3f;
}

void analyseSpans(std::atomic<int64_t>& next, const std::vector<TornadoSpanInput>& inputs,
                  const WindResponse& response, const WindField& field,
                  std::vector<SpanState>& states) {
    const int64_t count = static_cast<int64_t>(std::min(inputs.size(), states.size()));
    const int64_t frames = std::min<int64_t>(field.frameCount, static_cast<int64_t>(field.frames.size()));
    for (;;) {
        const int64_t first = next.fetch_add(kSpanBlock, std::memory_order_relaxed);
        if (first >= count) return;
        const int64_t last = std::min(first + kSpanBlock, count);
        for (int64_t i = first; i < last; ++i) {
            analyseSpan(inputs[static_cast<size_t>(i)], response, field, frames,
                        states[static_cast<size_t>(i)]);
        }
    }
}

void analyseSpansParallel(const std::vector<TornadoSpanInput>& inputs,
                          const WindResponse& response, const WindField& field,
                          std::vector<SpanState>& states, int32_t workers) {
    states.assign(inputs.size(), SpanState{});
    if (workers <= 0) workers = static_cast<int32_t>(std::thread::hardware_concurrency());
    workers = std::clamp(workers, 1, 32);

    std::atomic<int64_t> next{0};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers - 1));
    // The calling thread is one of the workers; if a thread cannot be started, those that
    // did start and the caller still drain the counter.
    for (int32_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back([&] { analyseSpans(next, inputs, response, field, states); });
        } catch (const std::exception&) {
            break;
        }
    }
    analyseSpans(next, inputs, response, field, states);
    for (std::thread& t : threads) t.join();
}

}  // namespace kestrin
