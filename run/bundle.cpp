// Bundle layout. The path is resampled at an even step no longer than a twelfth of a clip
// spacing, so every span has enough samples to show its sag; the round cross-section is a
// Vogel sunflower, which fills a disc evenly for any wire count without a lookup table.

#include "run/bundle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "run/mess.h"
#include "sim/pool.h"

namespace kestrin {

namespace {
// Base key for the random draws here; each use adds its own offset and stride, so changing any of
// them changes the layout a seed gives.
constexpr uint32_t kStream = 5369127u;
constexpr float kPi = 3.14159265358979f;
constexpr float kGoldenAngle = 2.3999631f;
}  // namespace

// Uses integer arithmetic alone, so a key and seed give the same value on each call; the unsigned
// cast lets negative seeds wrap instead of overflowing.
uint32_t runHash(uint32_t key, int32_t seed) {
    uint32_t h = key;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= (h >> 16) ^ (static_cast<uint32_t>(seed) * 0x9E3779B9u);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return h;
}

float runRandom(uint32_t key, int32_t seed) {
    const uint32_t h = runHash(key, seed);
    // Both operands fit in 24 bits, so the quotient runs from 0 to 1 with 1 included; code that
    // turns it into an index must handle that end.
    return static_cast<float>((h & 0xFFFFFFu) ^ (h >> 16)) / 16777215.0f;
}

float valueNoise(int32_t stream, float x) {
    const float fl = std::floor(x);
    const uint32_t i = static_cast<uint32_t>(static_cast<int64_t>(fl));
    const float f = x - fl;
    const float a = 2.0f * runRandom(kStream + i, stream) - 1.0f;
    const float b = 2.0f * runRandom(kStream + i + 1u, stream) - 1.0f;
    // The smoothstep weight is flat at both ends, so neighbouring cells join without a kink: f =
    // 0.5 gives the mean of a and b, while f = 0.25 weighs b by 0.15625.
    return a + (b - a) * (3.0f - 2.0f * f) * f * f;
}

RunStations runStations(float runLength, const RunSettings& st) {
    RunStations out;
    out.length = runLength;
    if (!(runLength > 1e-6f)) return out;
    const float L = runLength;
    const float u = std::max({st.clipSpacing, 4.0f * st.wireRadius, L / 2000.0f});
    // Aims at a twelfth of the clip spacing but stays at or above a wire diameter, and the L /
    // 6000 floor below bounds the sample count. With L = 100, clip spacing 30 and wire radius
    // 0.25, u is 30, h is 2.5 and there are 41 samples.
    float h = std::max(2.0f * st.wireRadius, std::min(L / 8.0f, u / 12.0f));
    h = std::max(h, L / 6000.0f);
    out.spacing = u;
    out.step = h;
    out.samples = std::max(static_cast<int32_t>(std::ceil(L / h)) + 1, 2);

    const int32_t a = std::max(static_cast<int32_t>(std::floor(L / u)), 1);
    // Centres the row of clips on the run: L = 100 and u = 30 give three clips, at 20, 50 and 80.
    const float x0 = (L - static_cast<float>(a - 1) * u) * 0.5f;
    for (int32_t m = 0; m < a; ++m) {
        const uint32_t um = static_cast<uint32_t>(m);
        float x = x0 + static_cast<float>(m) * u;
        // With a jitter of 1 a clip moves at most 0.45 u either way, so neighbours keep their
        // order; the sort below covers larger values.
        if (st.clipJitter > 0.0f) x += (runRandom(kStream + 5u + 17u * um, st.seed) - 0.5f) * st.clipJitter * u * 0.9f;
        // The first and last clips are exempt from removal, so the run stays held near both ends.
        const bool inner = m > 0 && m < a - 1;
        if (inner && st.clipMissing > 0.0f && st.clipMissing > runRandom(kStream + 9u + 23u * um, st.seed)) continue;
        x = std::max(std::min(x, L), 0.0f);
        out.stations.push_back(x);
    }
    std::sort(out.stations.begin(), out.stations.end());
    return out;
}

RunBundle layoutBundle(const RunPath& path, const RunSettings& st) {
    return layoutBundle(path, st, WorkerPool::instance());
}

RunBundle layoutBundle(const RunPath& path, const RunSettings& st, WorkerPool& pool) {
    RunBundle out;
    const std::vector<V3>& P = path.points;
    const std::vector<V3>& M = path.normals;
    const size_t n = P.size();
    if (n < 2 || M.size() != n) return out;

    std::vector<float> L(n, 0.0f);
    for (size_t i = 1; i < n; ++i) L[i] = L[i - 1] + length(P[i] - P[i - 1]);
    const float total = L[n - 1];
    const RunStations rs = runStations(total, st);
    if (rs.samples == 0) return out;
    const int32_t S = rs.samples;
    const float u = rs.spacing;

    // Resample and frame.
    std::vector<float> X(S);
    std::vector<V3> Q(S), raw(S);
    size_t seg = 0;
    for (int32_t k = 0; k < S; ++k) {
        // Positions rise with k, so seg only moves forward; its limit of n - 2 keeps seg + 1 a
        // valid index even if rounding takes x past the total.
        const float x = static_cast<float>(k) * total / static_cast<float>(S - 1);
        while (x > L[seg + 1] && seg + 2 < n) ++seg;
        const float span = L[seg + 1] - L[seg];
        const float f = span > 0.0f ? (x - L[seg]) / span : 0.0f;
        X[k] = x;
        Q[k] = P[seg] + (P[seg + 1] - P[seg]) * f;
        raw[k] = normalise((1.0f - f) * M[seg] + f * M[seg + 1]);
    }
    std::vector<RunSample> frame(S);
    std::vector<V3> N(S);
    for (int32_t k = 0; k < S; ++k) {
        RunSample& fr = frame[k];
        fr.Q = Q[k];
        fr.T = normalise(Q[std::min(k + 1, S - 1)] - Q[std::max(k - 1, 0)]);
        fr.N = normalise(raw[k] - dot(raw[k], fr.T) * fr.T);
        if (fr.N == V3{}) fr.N = {0.0f, 0.0f, 1.0f};
        fr.B = cross(fr.T, fr.N);
        N[k] = fr.N;
    }

    // Cross-section.
    const int32_t w = std::clamp(st.wires, 1, 512);
    const float r = st.wireRadius;
    const float fw = static_cast<float>(w);
    const float R = st.flat ? 1.1f * (fw - 1.0f) * r + r : 1.6f * std::sqrt(fw) * r + r;
    out.bundleRadius = R;
    // For several wires, the square root of the disc area per wire: four wires with R = 4.2 give
    // about 3.72.
    const float sigma = w == 1 ? R : std::sqrt(kPi / fw) * R;
    std::vector<float> rho(w), theta(w), slot(w);
    for (int32_t m = 0; m < w; ++m) {
        const uint32_t um = static_cast<uint32_t>(m);
        rho[m] = (1.0f - 0.5f * st.radiusRandom + runRandom(kStream + 5u * um, st.seed) * st.radiusRandom) * r;
        theta[m] = static_cast<float>(m) * kGoldenAngle;
        slot[m] = w == 1 ? 0.0f : std::sqrt((static_cast<float>(m) + 0.5f) / fw) * (R - r);
    }

    const int32_t C = std::max(st.colors, 1);
    out.wires.assign(w, Polyline(S));
    out.wireColour.resize(w);
    out.wireRadius = rho;
    for (int32_t m = 0; m < w; ++m) {
        const float draw = runRandom(kStream + 7u + 13u * static_cast<uint32_t>(m), st.seed);
        // The modulo catches a draw of exactly 1, which would otherwise give an index one past the
        // last colour.
        out.wireColour[m] = static_cast<int32_t>(draw * static_cast<float>(C)) % C;
    }

    // Placement.
    const std::vector<float>& stations = rs.stations;
    for (int32_t k = 0; k < S; ++k) {
        const float x = X[k];
        // A sample lying exactly on a clip falls into the span after it. With clips at 20, 50 and
        // 80, x = 35 is halfway from 20 to 50, so G peaks at 1; at the clips it is 0. The run's
        // ends bound the outer spans.
        const auto upper = std::upper_bound(stations.begin(), stations.end(), x);
        const int32_t j = static_cast<int32_t>(upper - stations.begin());
        const float prev = j > 0 ? stations[j - 1] : 0.0f;
        const float next = upper != stations.end() ? *upper : total;
        const float span = next - prev;
        const float s = span > 0.0f ? (x - prev) / span : 0.0f;
        MessSample ms;
        ms.x = x;
        ms.G = std::sin(kPi * s);
        // Span length relative to the regular spacing: 1 between unjittered neighbours, 2 where
        // one clip between them is missing.
        ms.lambda = span / u;
        ms.j = j;
        ms.frame = frame[k];
        ms.u = u;
        ms.R = R;
        ms.sigma = sigma;
        // twist counts turns per 100 units, so a twist of 1 at x = 50 gives half a turn.
        const float phi = x * st.twist / 100.0f * 2.0f * kPi;
        const RunSample& fr = frame[k];
        for (int32_t m = 0; m < w; ++m) {
            const MessTerms t = messTerms(st, ms, m, slot[m]);
            V3 p;
            if (!st.flat) {
                const V3 centre = fr.Q + (t.H * R + st.standoff) * fr.N + t.V;
                const float alpha = phi + theta[m] + t.dTheta;
                const float radial = t.dR + t.H * slot[m];
                p = centre + radial * (std::cos(alpha) * fr.B + std::sin(alpha) * fr.N);
            } else {
                // Wires sit 2.2 radii apart, centred on the path: with H = 1 and dTheta = 0, five
                // wires run from -4.4 r to 4.4 r.
                const float across = (static_cast<float>(m) - (fw - 1.0f) * 0.5f) * 2.2f * r *
                                         (1.0f + 0.3f * (t.H - 1.0f)) +
                                     0.2f * sigma * t.dTheta;
                const float outward = (1.0f + 0.6f * (t.H - 1.0f)) * r + st.standoff + 0.3f * t.dR;
                p = fr.Q + outward * fr.N + across * fr.B + t.V;
            }
            p += t.D;
            out.wires[m][k] = p;
            out.minClearance = std::min(out.minClearance, dot(p - fr.Q, fr.N) - rho[m]);
        }
    }

    // Tails come first, so relaxContacts works on the bundle as addLooseEnds leaves it.
    if (st.tail > 0.0f) addLooseEnds(out, frame[S - 1], st, rs.step);
    if (st.relax > 0) relaxContacts(out, Q, N, S, st.relax, pool);

    for (const float x : stations) {
        // Snaps each clip to the nearest sample to reuse its frame: x = 20 on a length of 100 with
        // 41 samples picks index 8.
        const int32_t k = std::clamp(static_cast<int32_t>(std::lround(x / total * static_cast<float>(S - 1))), 0, S - 1);
        out.clipPositions.push_back(frame[k].Q);
        out.clipTangents.push_back(frame[k].T);
        out.clipNormals.push_back(frame[k].N);
    }
    return out;
}

std::string runSummary(const RunBundle& bundle, const RunPath& path) {
    float total = 0.0f;
    for (size_t i = 1; i < path.points.size(); ++i) total += length(path.points[i] - path.points[i - 1]);
    char text[128];
    std::snprintf(text, sizeof text, "%d wires along %.0f units, %d clips.", static_cast<int>(bundle.wires.size()),
                  static_cast<double>(total), static_cast<int>(bundle.clipPositions.size()));
    return text;
}

}  // namespace kestrin
