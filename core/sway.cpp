// Wind sway: three sine waves per span with seeded phases. The frame is folded into one loop
// period before it meets ω, so that t and t + windPeriod give bit-identical points however
// long the animation runs (ω·t in single precision drifts by many ulps for large t).
#include "core/sway.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin {

void swaySpan(Polyline& span, V3 start, V3 end, int32_t k, int32_t wire, const CableSettings& s) {
    if (span.size() < 3) return;  // the ends never move
    const size_t n = span.size() - 1;

    const V3 d = normalise(V3{end.x - start.x, end.y - start.y, 0.0f});
    const V3 side = d == V3{} ? V3{1, 0, 0} : V3{-d.y, d.x, 0.0f};

    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    const float period = std::max(s.windPeriod, 1.0f);
    const float omega = kTwoPi / period;
    float t = std::isfinite(s.evalFrame) ? std::fmod(s.evalFrame, period) : 0.0f;
    if (t < 0.0f) t += period;
    if (!(t < period)) t = 0.0f;  // a tiny negative remainder rounded up to the period

    const uint32_t b = static_cast<uint32_t>(k) * 0x9E3779B9u - static_cast<uint32_t>(s.windSeed) * 0x099CB655u;
    const float phi1 = kTwoPi * unit24(b ^ 0xA2DF37C9u) + 0.35f * static_cast<float>(wire);
    const float phi2 = kTwoPi * unit24(b ^ 0x8089068Au);
    const float phi3 = kTwoPi * unit24(b ^ 0x2806E11Fu);
    const float s1 = std::sin(omega * t + phi1);
    const float s2 = std::sin(2.0f * omega * t + phi2);
    const float s3 = std::sin(2.0f * omega * t + phi3);

    constexpr float kPi = std::numbers::pi_v<float>;
    for (size_t m = 1; m < n; ++m) {
        const float u = static_cast<float>(m) / static_cast<float>(n);
        const float a = std::sin(kPi * u);
        const float c = std::sin(2.0f * kPi * u);
        const float X = (0.25f * c * s3 + a * s1) * s.windAmp;
        span[m] += side * X;
        span[m].z += 0.2f * s.windAmp * a * s2;
    }
}

}  // namespace kestrin
