// Span terms, loose ends and contact passes of a wall run. The contact passes reuse the
// solver's neighbour lists and point correction with stiffness and bend 0, so only contacts
// move points; each pass is Jacobi (every point reads the previous pass), which lets the
// points be corrected in parallel with results independent of the thread count.

#include "run/mess.h"

#include <algorithm>
#include <cmath>

#include "sim/correct.h"
#include "sim/neighbours.h"
#include "sim/pool.h"

namespace kestrin {

namespace {
constexpr uint32_t kStream = 5369127u;
constexpr float kMaxTailSteps = 6000.0f;

// Gravity with its part along the run removed, and its part into the wall; not normalised.
V3 sagDirection(const RunSample& fr) {
    const V3 g{0.0f, 0.0f, -1.0f};
    V3 gp = g - dot(g, fr.T) * fr.T;
    const float into = dot(gp, fr.N);
    if (into < 0.0f) gp = gp - into * fr.N;
    if (length(gp) <= 1e-12f) gp = V3{};
    return gp;
}

bool isStray(const RunSettings& st, int32_t m) {
    return st.stray > 0.0f && st.stray > runRandom(kStream + 3u + 29u * static_cast<uint32_t>(m), st.seed);
}
}  // namespace

MessTerms messTerms(const RunSettings& st, const MessSample& s, int32_t m, float slotRadius) {
    MessTerms t;
    const float lam1 = std::min(s.lambda, 1.0f);
    t.H = 1.0f + st.looseness * s.G * lam1;

    const uint32_t j = static_cast<uint32_t>(s.j);
    const float spread =
        std::max(0.0f, (2.0f * runRandom(kStream + 3u + 41u * j, st.seed) - 1.0f) * st.slackRandom + 1.0f);
    const V3 gp = sagDirection(s.frame);
    t.V = (spread * st.slack * s.G * s.lambda) * gp;

    const float A = st.messy * 0.45f * s.sigma * t.H * s.G;
    if (A != 0.0f) {
        const uint32_t um = static_cast<uint32_t>(m);
        const uint32_t seed = static_cast<uint32_t>(st.seed);
        const int32_t streamTheta = static_cast<int32_t>(um + 31u * seed);
        const int32_t streamRadial = static_cast<int32_t>(um + 77u * seed);
        t.dTheta = valueNoise(streamTheta, s.x / (0.35f * s.u)) * A / std::max(s.sigma, t.H * slotRadius);
        t.dR = valueNoise(streamRadial, s.x / (0.3f * s.u)) * A * 0.5f;
    }

    if (isStray(st, m)) {
        const float draw = runRandom(kStream + j + 31u * static_cast<uint32_t>(m), st.seed);
        t.D = (st.strayDrop * st.slack * spread * s.G * lam1 * (draw + 0.5f)) * gp;
    }
    return t;
}

void addLooseEnds(RunBundle& bundle, const RunSample& last, const RunSettings& st, float h) {
    if (!(st.tail > 0.0f) || bundle.wires.empty()) return;
    const V3 centre = last.Q + (bundle.bundleRadius + st.standoff) * last.N;
    // At most as many steps as a run has samples: a long tail on hair-thin wires would
    // otherwise ask for millions of points per wire.
    const int32_t q = std::max(static_cast<int32_t>(std::min(st.tail / h, kMaxTailSteps)), 2);
    for (size_t wi = 0; wi < bundle.wires.size(); ++wi) {
        Polyline& wire = bundle.wires[wi];
        if (wire.empty()) continue;
        const uint32_t m = static_cast<uint32_t>(wi);
        V3 p = wire.back();
        V3 d = normalise(normalise(p - centre) * 0.8f + last.T);
        const float len = (0.4f + 0.6f * runRandom(kStream + 11u + 3u * m, st.seed)) * st.tail;
        const float e = len / static_cast<float>(q);
        const float droop = 6.0f * 0.25f * h / std::max(len, 0.001f);
        wire.reserve(wire.size() + static_cast<size_t>(q));
        for (int32_t i = 0; i < q; ++i) {
            const float wob = (runRandom(kStream + 1u + 997u * m + static_cast<uint32_t>(i), st.seed) - 0.5f) * 0.15f;
            d = normalise(d + wob * last.B + V3{0.0f, 0.0f, -droop});
            p = p + e * d;
            wire.push_back(p);
        }
    }
}

void relaxContacts(RunBundle& bundle, const std::vector<V3>& Q, const std::vector<V3>& N, int32_t S,
                   int32_t passes, WorkerPool& pool) {
    if (passes <= 0) return;
    const int32_t W = static_cast<int32_t>(bundle.wires.size());
    if (W < 2) return;
    const int32_t P = static_cast<int32_t>(bundle.wires[0].size());
    for (const Polyline& w : bundle.wires)
        if (static_cast<int32_t>(w.size()) != P) return;
    if (P < 2 || S > P || static_cast<int32_t>(Q.size()) < S || static_cast<int32_t>(N.size()) < S) return;

    const size_t count = static_cast<size_t>(W) * static_cast<size_t>(P);
    std::vector<V3> X(count);
    for (int32_t m = 0; m < W; ++m) std::copy(bundle.wires[m].begin(), bundle.wires[m].end(), X.begin() + m * P);
    const std::vector<V3> X0 = X;

    float longest = 0.0f;
    for (size_t i = 0; i + 1 < count; ++i)
        if ((i + 1) % static_cast<size_t>(P) != 0) longest = std::max(longest, length(X[i + 1] - X[i]));
    const float rhoMax = *std::max_element(bundle.wireRadius.begin(), bundle.wireRadius.end());
    const float Dc = 2.0f * rhoMax * 1.02f;
    const std::vector<float> rest(W, 1.0f);
    const std::vector<float>& rho = bundle.wireRadius;

    std::vector<V3> next(count);
    NeighbourLists lists;
    for (int32_t a = 0; a < passes; ++a) {
        if (a % 4 == 0) lists = buildNeighbourLists(X, W, P, longest, Dc, nullptr, pool);
        pool.parallelFor(count, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const PointCorrection c = correctPoint(static_cast<int32_t>(i), P, X, rest, 0.0f, 0.0f, Dc, lists,
                                                       nullptr);
                V3 x = X[i];
                if (c.weight > 0.0f) x += c.delta / std::max(c.weight, 1.0f);
                const int32_t wire = static_cast<int32_t>(i / static_cast<size_t>(P));
                const int32_t q = static_cast<int32_t>(i - static_cast<size_t>(wire) * static_cast<size_t>(P));
                x += (X0[i] - x) * (q < S ? 0.08f : 0.01f);
                if (q < S) {
                    const float gap = dot(x - Q[q], N[q]) - rho[wire];
                    if (gap < 0.0f) x -= gap * N[q];
                }
                next[i] = x;
            }
        });
        X.swap(next);
    }

    bundle.minClearance = 1e30f;
    for (int32_t m = 0; m < W; ++m) {
        std::copy(X.begin() + m * P, X.begin() + (m + 1) * P, bundle.wires[m].begin());
        for (int32_t q = 0; q < S; ++q)
            bundle.minClearance = std::min(bundle.minClearance, dot(X[m * P + q] - Q[q], N[q]) - rho[m]);
    }
}

}  // namespace kestrin
