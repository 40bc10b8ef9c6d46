// Tube sweep. Each ring is P + cN[l]·N + cB[l]·B: the per-side coefficients are constant for
// round tubes and straps and are recomputed once per ring for ropes, so the vertex loop itself
// is the same plain multiply-add for every profile. The rope ripples are cosines of
// (multiple of θ) ± (multiple of the twist angle); they are expanded by the angle-sum rule
// from per-side and per-ring sines and cosines (double precision), which needs no
// trigonometry per vertex.
#include "core/sweep.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrin {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace

int32_t tubeRingSize(int32_t sides, const CableSettings& style, int32_t profile) {
    int64_t k = sides;
    if (profile == TwistedRope)
        k = std::max<int64_t>(k, 6 * static_cast<int64_t>(style.ropeStrands));
    else if (profile == SteelWireRope)
        k = std::max<int64_t>(k, 36);
    else if (profile == BraidedRope)
        k = std::max<int64_t>(k, 32);
    k = std::max<int64_t>(k, 3);
    return static_cast<int32_t>(std::min<int64_t>(k, std::numeric_limits<int32_t>::max()));
}

namespace {

// Ropes' ripple is finer than a cable's segments: every segment is split into pieces no longer
// than a step of max(length / 20000, layLength / 8).
bool densifies(const CableSettings& style, int32_t profile) {
    return (profile == SteelWireRope || profile == BraidedRope) && style.layLength > 1e-6f;
}

float denseStep(const Polyline& p, float layLength) {
    return std::max(polylineLength(p) / 20000.0f, 0.125f * layLength);
}

size_t piecesOf(float len, float step) {
    const float q = std::ceil(len / step);
    return q > 1.0f ? static_cast<size_t>(q) : size_t{1};
}

size_t denseCount(const Polyline& p, float step) {
    size_t count = 1;
    for (size_t i = 1; i < p.size(); ++i) count += piecesOf(length(p[i] - p[i - 1]), step);
    return count;
}

// The points a sweep of p goes through: p's own, or more where a rope is densified.
size_t sweptPoints(const Polyline& p, const CableSettings& style, int32_t profile) {
    if (!densifies(style, profile)) return p.size();
    return std::max(p.size(), denseCount(p, denseStep(p, style.layLength)));
}

// The densified path into out; false (and out left alone) when that adds no points.
bool densify(const Polyline& p, float layLength, Polyline& out) {
    const float step = denseStep(p, layLength);
    const size_t count = denseCount(p, step);
    if (count <= p.size()) return false;
    out.clear();
    out.reserve(count);
    out.push_back(p[0]);
    for (size_t i = 1; i < p.size(); ++i) {
        const V3 a = p[i - 1];
        const V3 d = p[i] - a;
        const size_t q = piecesOf(length(d), step);
        for (size_t m = 1; m < q; ++m)
            out.push_back(a + d * (static_cast<float>(m) / static_cast<float>(q)));
        out.push_back(p[i]);
    }
    return true;
}

// Per-side sines and cosines of mult·θ, θ = 2π l / k, kept until k or mult change.
struct SideTrig {
    std::vector<double> c;
    std::vector<double> s;
    int32_t k = -1;
    double mult = 0.0;
    const SideTrig& set(int32_t kk, double m) {
        if (kk == k && m == mult) return *this;
        k = kk;
        mult = m;
        c.resize(static_cast<size_t>(kk));
        s.resize(static_cast<size_t>(kk));
        for (int32_t l = 0; l < kk; ++l) {
            const double th = kTwoPi * l / kk;
            c[static_cast<size_t>(l)] = std::cos(m * th);
            s[static_cast<size_t>(l)] = std::sin(m * th);
        }
        return *this;
    }
};

// What one sweep needs besides its output, kept per thread from tube to tube: a tangle or a
// chain sweeps thousands of small tubes, and none of them should allocate once these are warm.
struct SweepScratch {
    Polyline dense;
    Frames frames;
    std::vector<float> cN;
    std::vector<float> cB;
    std::vector<float> u;      // mapping u of each column of a ring
    std::vector<Tri> ring;     // the side faces of the first ring, moved on by one ring per ring
    std::vector<Tri> uvRing;
    SideTrig base, t1, t2;
};

SweepScratch& sweepScratch() {
    thread_local SweepScratch scratch;
    return scratch;
}

// Frames of a closed loop whose last point repeats its first. The tangent at every point, the
// seam included, is the central difference of its two neighbours around the loop; the normal is
// carried round by the same projection transport as an open path, and whatever angle it has
// turned by when it comes back to the start (the loop's holonomy, zero for a plane loop) is
// taken out again spread evenly over the arc length. The closing frame is the first one.
void loopFrames(const Polyline& p, Frames& f) {
    const size_t n = p.size();
    const size_t m = n - 1;  // distinct points
    f.T.resize(n);
    f.N.resize(n);
    f.B.resize(n);
    for (size_t i = 0; i < m; ++i) {
        V3 t = normalise(p[(i + 1) % m] - p[(i + m - 1) % m]);
        if (t == V3{}) t = i > 0 ? f.T[i - 1] : V3{1, 0, 0};
        f.T[i] = t;
    }
    f.T[m] = f.T[0];
    f.N[0] = firstNormal(f.T[0]);
    f.B[0] = cross(f.T[0], f.N[0]);
    auto carry = [&](size_t i, V3 t) { return carryNormal(f.N[i - 1], f.B[i - 1], t); };
    for (size_t i = 1; i < m; ++i) {
        f.N[i] = carry(i, f.T[i]);
        f.B[i] = cross(f.T[i], f.N[i]);
    }
    const V3 back = carry(m, f.T[0]);
    const double turned = std::atan2(static_cast<double>(dot(f.T[0], cross(back, f.N[0]))),
                                     static_cast<double>(dot(back, f.N[0])));
    if (turned != 0.0) {
        double total = 0.0;
        for (size_t i = 1; i < n; ++i) total += length(p[i] - p[i - 1]);
        double s = 0.0;
        for (size_t i = 1; i < m && total > 0.0; ++i) {
            s += length(p[i] - p[i - 1]);
            const double a = turned * s / total;
            const V3 nr = f.N[i] * static_cast<float>(std::cos(a)) + f.B[i] * static_cast<float>(std::sin(a));
            f.N[i] = normalise(nr);
            f.B[i] = cross(f.T[i], f.N[i]);
        }
    }
    f.N[m] = f.N[0];
    f.B[m] = f.B[0];
}

// Indices are 32-bit: a tube that would overflow them is not drawn at all.
constexpr size_t kMaxIndex = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Sweeps path into target's lists from `at` on. Without `at` the tube is appended: the lists
// grow by its counts first, and a mesh without mapping ends up with one mapping vertex.
void sweepPath(const Polyline& pathIn, float radius, int32_t sides, const CableSettings& style,
               int32_t profile, int32_t matID, bool caps, bool loop, const TubeCounts* at, CableMesh& target) {
    if (pathIn.size() < 2 || !(radius > 0.0f)) return;
    const int32_t k = tubeRingSize(sides, style, profile);
    const size_t ks = static_cast<size_t>(k);
    SweepScratch& sc = sweepScratch();

    const Polyline& path =
        densifies(style, profile) && densify(pathIn, style.layLength, sc.dense) ? sc.dense : pathIn;
    const size_t n = path.size();

    const bool uv = style.genUV;
    const size_t capCount = caps ? 2 : 0;
    const TubeCounts count{n * ks + capCount, uv ? n * (ks + 1) + capCount : 0, (n - 1) * ks * 2 + capCount * ks};
    const size_t nSideFaces = (n - 1) * ks * 2;
    const size_t nFaces = count.faces;

    TubeCounts base;
    if (at) {
        base = *at;
        assert(target.verts.size() >= base.verts + count.verts && target.uvVerts.size() >= base.uvVerts + count.uvVerts &&
               target.faces.size() >= base.faces + nFaces && target.uvFaces.size() >= base.faces + nFaces &&
               target.faceMatIDs.size() >= base.faces + nFaces && target.faceSmoothing.size() >= base.faces + nFaces);
    } else {
        base = {target.verts.size(), target.uvVerts.size(), target.faces.size()};
        if (!tubeFits(base, count)) return;
        // Every list grows once by this tube's exact count and is written in place. One tube's
        // share is small enough to stay in cache, so the zeroing of the resize costs no extra
        // trip to memory; resize also keeps the vector's geometric growth for callers that
        // append many tubes without reserving.
        target.verts.resize(base.verts + count.verts);
        target.faces.resize(base.faces + nFaces);
        target.uvFaces.resize(base.faces + nFaces);
        target.uvVerts.resize(base.uvVerts + count.uvVerts);
        target.faceMatIDs.resize(base.faces + nFaces);
        target.faceSmoothing.resize(base.faces + nFaces);
    }

    // A loop's frames come whole from loopFrames; an open path's are carried along point by
    // point in the ring loop below, as computeFrames would make them, so that their chain of
    // square roots and divisions overlaps the writing of the rings instead of running first.
    Frames& fr = sc.frames;
    if (loop) loopFrames(path, fr);

    const double lambda = style.layLength > 1e-6f ? static_cast<double>(style.layLength) : 1000000.0;
    const double r = radius;

    // Ring coefficients along N and B.
    sc.cN.resize(ks);
    sc.cB.resize(ks);
    float* cN = sc.cN.data();
    float* cB = sc.cB.data();
    const SideTrig& unit = sc.base.set(k, 1.0);
    const bool twisted = profile == TwistedRope || profile == SteelWireRope || profile == BraidedRope;
    for (size_t l = 0; l < ks; ++l) {
        if (profile == FlatStrap) {
            // 2r wide along B, 0.5r thick along N. The thickness term is negated so that the
            // ring runs the same way round T as a round one and the faces face outwards.
            cB[l] = static_cast<float>(r * unit.c[l]);
            cN[l] = static_cast<float>(-(static_cast<double>(0.25f * radius) * unit.s[l]));
        } else {
            cN[l] = static_cast<float>(r * unit.c[l]);
            cB[l] = static_cast<float>(r * unit.s[l]);
        }
    }

    // Rope ripple tables: multiples of θ per side.
    const double strandMult = 0.5 * style.ropeStrands;
    const SideTrig& t1 = sc.t1.set(twisted ? k : 0,
                                   profile == TwistedRope ? strandMult : profile == SteelWireRope ? 3.0 : 8.0);
    const SideTrig& t2 = sc.t2.set(profile == SteelWireRope ? k : 0, 18.0);
    auto setRope = [&](float t) {
        const double alpha = kTwoPi * t / lambda;  // twist angle at this arc length
        if (profile == TwistedRope) {
            const double ca = std::cos(strandMult * alpha);
            const double sa = std::sin(strandMult * alpha);
            for (size_t l = 0; l < ks; ++l) {
                const double cphi = t1.c[l] * ca + t1.s[l] * sa;  // cos(m(θ - α))
                const double rho = r * (0.78 + 0.22 * std::sqrt(std::fabs(cphi)));
                cN[l] = static_cast<float>(rho * unit.c[l]);
                cB[l] = static_cast<float>(rho * unit.s[l]);
            }
        } else if (profile == SteelWireRope) {
            const double c3 = std::cos(3.0 * alpha);
            const double s3 = std::sin(3.0 * alpha);
            const double beta = kTwoPi * t / (0.35 * lambda);
            const double cb = std::cos(beta);
            const double sb = std::sin(beta);
            for (size_t l = 0; l < ks; ++l) {
                const double strand = t1.c[l] * c3 + t1.s[l] * s3;  // cos(3(θ - α))
                const double wire = cb * t2.c[l] - sb * t2.s[l];    // cos(β + 18θ)
                const double rho =
                    r * (0.8 + 0.16 * std::sqrt(std::fabs(strand)) + 0.04 * std::fabs(wire));
                cN[l] = static_cast<float>(rho * unit.c[l]);
                cB[l] = static_cast<float>(rho * unit.s[l]);
            }
        } else {
            const double c8 = std::cos(8.0 * alpha);
            const double s8 = std::sin(8.0 * alpha);
            for (size_t l = 0; l < ks; ++l) {
                const double cross = c8 * t1.c[l] - s8 * t1.s[l];  // cos(8(α + θ))
                const double along = t1.c[l] * c8 + t1.s[l] * s8;  // cos(8(θ - α))
                const double rho = r * (0.9 + 0.1 * std::max(std::fabs(cross), std::fabs(along)));
                cN[l] = static_cast<float>(rho * unit.c[l]);
                cB[l] = static_cast<float>(rho * unit.s[l]);
            }
        }
    };

    // Mapping u per column (k + 1 columns: the last repeats the first across the seam), and the
    // side faces of the first ring, two triangles per quad; ring j's are those moved on by j rings.
    const float E = style.uvLength > 1e-6f ? style.uvLength : 1.0f;
    const auto ki = k;
    const auto vb = static_cast<int32_t>(base.verts);
    const auto ub = static_cast<int32_t>(base.uvVerts);
    const int32_t rw = ki + 1;
    sc.u.resize(ks + 1);
    for (size_t l = 0; l <= ks; ++l) sc.u[l] = static_cast<float>(l) / static_cast<float>(k);
    sc.ring.resize(2 * ks);
    sc.uvRing.resize(2 * ks);
    for (int32_t l = 0; l < ki; ++l) {
        const int32_t l1 = l + 1 < ki ? l + 1 : 0;
        const auto q = 2 * static_cast<size_t>(l);
        sc.ring[q] = {vb + l, vb + l1, vb + ki + l1};
        sc.ring[q + 1] = {vb + l, vb + ki + l1, vb + ki + l};
        sc.uvRing[q] = {ub + l, ub + l + 1, ub + rw + l + 1};
        sc.uvRing[q + 1] = {ub + l, ub + rw + l + 1, ub + rw + l};
    }
    const float* u = sc.u.data();
    const Tri* ring = sc.ring.data();
    const Tri* uvRing = sc.uvRing.data();

    // Rings, ring by ring: vertices, mapping row, and the faces to the next ring.
    V3* const vFirst = target.verts.data() + base.verts;
    V3* vo = vFirst;
    V3* uo = target.uvVerts.data() + base.uvVerts;
    Tri* fo = target.faces.data() + base.faces;
    Tri* tfo = target.uvFaces.data() + base.faces;
    V3 T, N, B;
    float arc = 0.0f;  // from the start, accumulated in single precision
    for (size_t j = 0; j < n; ++j, vo += ks) {
        if (loop) {
            N = fr.N[j];
            B = fr.B[j];
        } else {
            T = frameTangent(path, j, T);
            N = j == 0 ? firstNormal(T) : carryNormal(N, B, T);
            B = cross(T, N);
        }
        if (j > 0) arc += length(path[j] - path[j - 1]);
        if (twisted) setRope(arc);
        const V3 P = path[j];
        for (size_t l = 0; l < ks; ++l) vo[l] = P + N * cN[l] + B * cB[l];
        if (uv) {
            const float v = arc / E;
            for (size_t l = 0; l <= ks; ++l) uo[l] = {u[l], v, 0.0f};
            uo += ks + 1;
        }
        if (j + 1 == n) break;
        const int32_t d = static_cast<int32_t>(j) * ki;
        for (size_t q = 0; q < 2 * ks; ++q) fo[q] = {ring[q].a + d, ring[q].b + d, ring[q].c + d};
        fo += 2 * ks;
        if (uv) {
            const int32_t e = static_cast<int32_t>(j) * rw;
            for (size_t q = 0; q < 2 * ks; ++q) tfo[q] = {uvRing[q].a + e, uvRing[q].b + e, uvRing[q].c + e};
            tfo += 2 * ks;
        }
    }
    vo += ks;
    // A loop's closing ring is its first, bit for bit (a rope's ripple may not fit a whole
    // number of lays round the loop, and the closing point may differ in its last bits).
    if (loop) std::copy_n(vFirst, ks, vo - ks);
    if (caps) {
        vo[0] = path.front();
        vo[1] = path.back();
        if (uv) {
            uo[0] = {0.5f, 0.5f, 0.0f};
            uo[1] = {0.5f, 0.5f, 0.0f};
        }
    }
    if (!uv) {
        std::fill_n(tfo, nSideFaces, Tri{});
        tfo += nSideFaces;
    }
    std::fill_n(target.faceMatIDs.data() + base.faces, nFaces, matID);
    uint32_t* smooth = target.faceSmoothing.data() + base.faces;
    std::fill_n(smooth, nSideFaces, profile == FlatStrap ? 0u : 1u);

    if (caps) {
        const int32_t first = vb;
        const int32_t last = vb + static_cast<int32_t>((n - 1) * ks);
        const auto cs = static_cast<int32_t>(base.verts + n * ks);
        const int32_t ce = cs + 1;
        Tri us{};
        Tri ue{};
        if (uv) {
            const auto uc = static_cast<int32_t>(base.uvVerts + n * (ks + 1));
            us = {uc, uc, uc};
            ue = {uc + 1, uc + 1, uc + 1};
        }
        for (int32_t l = 0; l < ki; ++l) *fo++ = {cs, first + (l + 1 < ki ? l + 1 : 0), first + l};
        for (int32_t l = 0; l < ki; ++l) *fo++ = {ce, last + l, last + (l + 1 < ki ? l + 1 : 0)};
        std::fill_n(tfo, ks, us);
        std::fill_n(tfo + ks, ks, ue);
        std::fill_n(smooth + nSideFaces, capCount * ks, 0u);
    }

    if (!uv && !at) ensureMappingVertex(target);
    // The scratch is kept for the many small tubes; one very long path does not leave its
    // frames held by the thread for good.
    constexpr size_t kKeptPoints = size_t{1} << 16;
    if (sc.frames.N.capacity() > kKeptPoints || sc.dense.capacity() > kKeptPoints) {
        sc.dense = {};
        sc.frames = {};
    }
}

}  // namespace

TubeCounts tubeCounts(const Polyline& path, float radius, int32_t sides, const CableSettings& style, int32_t profile,
                      bool caps) {
    if (path.size() < 2 || !(radius > 0.0f)) return {};
    const size_t ks = static_cast<size_t>(tubeRingSize(sides, style, profile));
    const size_t n = sweptPoints(path, style, profile);
    const size_t capCount = caps ? 2 : 0;
    return {n * ks + capCount, style.genUV ? n * (ks + 1) + capCount : 0, (n - 1) * ks * 2 + capCount * ks};
}

bool tubeFits(const TubeCounts& at, const TubeCounts& n) {
    return at.verts + n.verts <= kMaxIndex && at.uvVerts + n.uvVerts <= kMaxIndex && at.faces + n.faces <= kMaxIndex;
}

void sweepTube(const Polyline& path, float radius, int32_t sides, const CableSettings& style,
               int32_t profile, int32_t matID, bool caps, CableMesh& target) {
    sweepPath(path, radius, sides, style, profile, matID, caps, false, nullptr, target);
}

void sweepTubeAt(const Polyline& path, float radius, int32_t sides, const CableSettings& style, int32_t profile,
                 int32_t matID, bool caps, const TubeCounts& at, CableMesh& target) {
    sweepPath(path, radius, sides, style, profile, matID, caps, false, &at, target);
}

void sweepLoop(const Polyline& path, float radius, int32_t sides, const CableSettings& style,
               int32_t profile, int32_t matID, CableMesh& target) {
    // Fewer than three distinct points make no loop: sweep them as an open tube.
    sweepPath(path, radius, sides, style, profile, matID, false, path.size() >= 4, nullptr, target);
}

}  // namespace kestrin
