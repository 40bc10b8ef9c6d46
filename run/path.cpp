// Run path construction. The spline projection is a brute-force nearest-triangle search (walls
// are low-polygon); the height slice welds cut ends through integer cell keys in an ordered
// multimap instead of pairwise distance tests, so chaining is n log n and deterministic.

#include "run/path.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kestrin {

// Classifies p by the signs of its projections on the edges: the three corners are tested first,
// then the three edges, then the face. The order matters, because each edge test assumes that p
// did not already belong to a corner.
V3 closestPointOnTriangle(V3 p, V3 a, V3 b, V3 c) {
    const V3 ab = b - a;
    const V3 ac = c - a;
    const V3 ap = p - a;
    const float d1 = dot(ab, ap);
    const float d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;

    const V3 bp = p - b;
    const float d3 = dot(ab, bp);
    const float d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;

    const V3 cp = p - c;
    const float d5 = dot(ab, cp);
    const float d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;

    const float vc = d1 * d4 - d3 * d2;
    // d1 - d3 equals ab . ab, so the ratio is the fraction of ab at which p projects. With a = (0,
    // 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, -2, 0), d1 is 4 and d3 is -12, giving 4 / 16
    // = 0.25 and the point (1, 0, 0).
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));

    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));

    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));

    // va, vb and vc are unnormalised barycentric weights. Only those of b and c are needed, since
    // starting from a leaves it the remainder.
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

RunPath pathFromSpline(const std::vector<V3>& samples, const WallTriangles& triangles) {
    RunPath path;
    const size_t tris = triangles.size() / 3;
    if (tris == 0) return path;
    path.points.reserve(samples.size());
    path.normals.reserve(samples.size());
    for (const V3 q : samples) {
        float best = 1e30f;
        size_t bestTri = 0;
        // Seeded from the first triangle so that bestPoint holds a point even when no distance
        // compares below the starting limit.
        V3 bestPoint = closestPointOnTriangle(q, triangles[0], triangles[1], triangles[2]);
        for (size_t t = 0; t < tris; ++t) {
            const V3 c = closestPointOnTriangle(q, triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]);
            const float d = length(q - c);
            if (d < best) {
                best = d;
                bestTri = t;
                bestPoint = c;
            }
        }
        const V3 a = triangles[3 * bestTri];
        V3 n = normalise(cross(triangles[3 * bestTri + 1] - a, triangles[3 * bestTri + 2] - a));
        // Each sample turns its own normal, so two samples on opposite sides of the same wall
        // triangle get opposite normals.
        if (dot(q - bestPoint, n) < 0.0f) n = -n;
        path.points.push_back(bestPoint);
        path.normals.push_back(n);
    }
    return path;
}

namespace {

using CellKey = std::pair<long long, long long>;

// Points weld when x and y round to the same multiples of d: with d = 0.01, x = 1.004 and x =
// 0.996 both give 100. z is left out because every cut point lies at the slice height.
CellKey cellOf(V3 p, float d) { return {std::llround(p.x / d), std::llround(p.y / d)}; }

// Cuts of the plane z = h through the walls. An edge crosses when exactly one of its ends
// lies at or above h: a row of vertices exactly on the plane is then cut once per triangle
// side, not once per triangle.
std::vector<WallSegment> sliceWalls(const WallTriangles& tris, float h) {
    std::vector<WallSegment> segs;
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        const V3 a = tris[t], b = tris[t + 1], c = tris[t + 2];
        // The cross product of two sides with its z dropped, so a sloping wall still gets a
        // horizontal normal, while a level triangle has nothing left and is skipped below.
        const V3 n = normalise(V3{(b.y - a.y) * (c.z - a.z) - (c.y - a.y) * (b.z - a.z),
                                  (c.x - a.x) * (b.z - a.z) - (b.x - a.x) * (c.z - a.z), 0.0f});
        if (n == V3{}) continue;
        V3 cuts[2];
        int count = 0;
        const V3 edge[3][2] = {{a, b}, {b, c}, {c, a}};
        for (const auto& e : edge) {
            const V3 p = e[0], q = e[1];
            if ((p.z >= h) == (q.z >= h)) continue;
            // The ends fall on different sides of the test above, so q.z - p.z cannot be zero
            // here. For p.z = 0, q.z = 4 and h = 1 the cut lies a quarter of the way along. z is
            // then set to h to remove rounding.
            V3 x = p + (q - p) * ((h - p.z) / (q.z - p.z));
            x.z = h;
            cuts[count++] = x;
            if (count == 2) break;
        }
        // A triangle that touches the plane with one corner while the other two lie below gives
        // two cuts at that same corner. The length test drops such a segment, which would have no
        // direction.
        if (count == 2 && length(cuts[1] - cuts[0]) > 1e-6f) segs.push_back({cuts[0], cuts[1], n});
    }
    return segs;
}

}  // namespace

bool pathAtHeight(const WallTriangles& triangles, float height, RunPath& out) {
    out = RunPath{};
    const std::vector<WallSegment> segs = sliceWalls(triangles, height);
    if (segs.empty()) return false;

    V3 lo = segs[0].a, hi = segs[0].a;
    for (const WallSegment& s : segs) {
        for (const V3 p : {s.a, s.b}) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    // The weld cell grows with the extent of the cuts, because float error does too: a diagonal of
    // 1000 gives 0.01, and one of 5 stays at the floor of 1e-4.
    const float d = std::max(1e-4f, 1e-5f * length(hi - lo));

    // Each segment is entered under both of its ends, so a chain can pick it up from either side
    // whichever way its triangle was wound.
    std::multimap<CellKey, size_t> ends;
    for (size_t i = 0; i < segs.size(); ++i) {
        ends.emplace(cellOf(segs[i].a, d), i);
        ends.emplace(cellOf(segs[i].b, d), i);
    }

    std::vector<uint8_t> visited(segs.size(), 0);
    // The far end of an unvisited segment that has an end in the cell of p, if any.
    auto grow = [&](V3 p, V3& far, size_t& seg) {
        const CellKey key = cellOf(p, d);
        // Equal keys keep their insertion order in a multimap, so the lowest unvisited segment
        // index wins and the same input chains the same way. The caller has to mark the returned
        // segment as visited, or the growing loops would not end.
        const auto range = ends.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            if (visited[it->second]) continue;
            seg = it->second;
            far = cellOf(segs[seg].a, d) == key ? segs[seg].b : segs[seg].a;
            return true;
        }
        return false;
    };

    // Below zero so that the first chain is taken whatever its length; later ones must be strictly
    // longer, so the earliest wins a tie.
    float bestLength = -1.0f;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (visited[i]) continue;
        // Marked before growing, otherwise the first lookup could return this same segment and
        // walk back over it.
        visited[i] = 1;
        std::vector<V3> pts{segs[i].a, segs[i].b};
        std::vector<V3> nrm{segs[i].n, segs[i].n};
        float chainLength = length(segs[i].b - segs[i].a);
        V3 far;
        size_t s = 0;
        // Ends when the cell of the last point has no unvisited segment, which is also how a
        // closed loop stops. Four cuts round a square room give five points, the last in the cell
        // of the first.
        while (grow(pts.back(), far, s)) {
            chainLength += length(far - pts.back());
            // The last normal still belongs to the previous segment alone, so the sum weighs both
            // sides of the joint equally. One point and one normal are added per step, which keeps
            // the two lists the same length.
            nrm.back() = normalise(nrm.back() + segs[s].n);
            pts.push_back(far);
            nrm.push_back(segs[s].n);
            visited[s] = 1;
        }
        // Front growth is rare (only a chain started mid-way), so inserting at the front is fine.
        while (grow(pts.front(), far, s)) {
            chainLength += length(far - pts.front());
            nrm.front() = normalise(nrm.front() + segs[s].n);
            pts.insert(pts.begin(), far);
            nrm.insert(nrm.begin(), segs[s].n);
            visited[s] = 1;
        }
        if (chainLength > bestLength) {
            bestLength = chainLength;
            out.points = std::move(pts);
            out.normals = std::move(nrm);
        }
    }
    return out.points.size() > 1;
}

RunPath pathFromPaint(const std::vector<V3>& points, const std::vector<V3>& normals) {
    RunPath path;
    path.points = points;
    path.normals.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        path.normals[i] = i < normals.size() ? normalise(normals[i]) : V3{0.0f, 0.0f, 1.0f};
    if (path.points.size() > 2) {
        for (int pass = 0; pass < 2; ++pass) {
            // Each pass reads from copies, so point i is averaged with the old value of i - 1 and
            // not the one just smoothed. A spike of heights 0, 4, 0 drops to 2 after the first
            // pass and 1 after the second.
            const std::vector<V3> P = path.points;
            const std::vector<V3> M = path.normals;
            for (size_t i = 1; i + 1 < P.size(); ++i) {
                path.points[i] = (2.0f * P[i] + P[i - 1] + P[i + 1]) * 0.25f;
                path.normals[i] = normalise(2.0f * M[i] + M[i - 1] + M[i + 1]);
            }
        }
    }
    return path;
}

void trimPath(RunPath& path, float trimStart, float trimEnd) {
    const size_t n = path.points.size();
    if (n < 2 || path.normals.size() != n) return;
    float s = std::min(trimStart, 1.0f);
    float e = std::min(trimEnd, 1.0f);
    s = std::max(s, 0.0f);
    // Keeps the kept part from being empty or reversed: a start of 0.6 with an end of 0.4 becomes
    // 0.6 to 0.6001. With a start of 1 the end goes slightly past the path, and the lookup below
    // extends the last segment.
    e = std::max(e, s + 1e-4f);

    std::vector<float> L(n, 0.0f);
    for (size_t i = 1; i < n; ++i) L[i] = L[i - 1] + length(path.points[i] - path.points[i - 1]);
    const float total = L[n - 1];

    auto at = [&](float x, V3& p, V3& m) {
        // The search stops at the last segment at the latest, so i + 1 stays a valid index even
        // for x beyond the total length.
        size_t i = 0;
        while (x > L[i + 1] && i + 2 < n) ++i;
        const float span = L[i + 1] - L[i];
        // Repeated points make a segment of zero length; its start is used instead of dividing by
        // zero.
        const float f = span > 0.0f ? (x - L[i]) / span : 0.0f;
        p = path.points[i] + (path.points[i + 1] - path.points[i]) * f;
        m = normalise((1.0f - f) * path.normals[i] + f * path.normals[i + 1]);
    };

    const float xs = s * total, xe = e * total;
    RunPath out;
    V3 p, m;
    at(xs, p, m);
    out.points.push_back(p);
    out.normals.push_back(m);
    for (size_t i = 0; i < n; ++i) {
        // Strict on both sides, so a point exactly at a trim position is not added twice. With
        // points at lengths 0, 2, 5 and 8 and fractions 0.25 to 0.75, the result lies at 2, 5 and
        // 6.
        if (xs < L[i] && L[i] < xe) {
            out.points.push_back(path.points[i]);
            out.normals.push_back(path.normals[i]);
        }
    }
    at(xe, p, m);
    out.points.push_back(p);
    out.normals.push_back(m);
    // Replaced only at the end, because the lookup reads the old points and normals by reference
    // until then.
    path = std::move(out);
}

RunPath buildRunPath(RunPathMode mode, const RunPathInputs& in, std::string& status) {
    RunPath path;
    // Tested before the triangles because a painted run carries its own points and normals and
    // needs no walls.
    if (mode == Painted) {
        if (in.paintPoints.size() > 1) {
            path = pathFromPaint(in.paintPoints, in.paintNormals);
        } else {
            status = "Press PAINT ON A SURFACE and drag on a wall / ceiling / floor.";
            return path;
        }
    } else if (in.triangles.size() < 3) {
        status = "Add the walls / surfaces the run goes along.";
        return path;
    } else if (mode == AtHeight) {
        if (!pathAtHeight(in.triangles, in.height, path)) {
            status = "No wall crosses that height - change Height.";
            return RunPath{};
        }
    } else {
        if (!in.hasSpline) {
            status = "Pick the spline the run follows.";
            return path;
        }
        path = pathFromSpline(in.splineSamples, in.triangles);
    }
    if (path.points.size() > 1) trimPath(path, in.trimStart, in.trimEnd);
    return path;
}

int32_t splineIntervals(float curveLength, float wireRadius, float sceneScale) {
    // The spacing is two wire diameters, but at least 0.5 where it is used. Radius 0.5 at scale 1
    // gives 2, so a length of 1000 makes 500 intervals; radius 0.05 falls back to 0.5, and a
    // length of 10 makes 20, raised to 32.
    const float s = wireRadius * std::max(sceneScale, 0.001f) * 4.0f;
    float k = std::floor(curveLength / std::max(s, 0.5f));
    if (!(k >= 0.0f)) k = 0.0f;  // a NaN length samples like a zero one
    // Clamped while still a float, since converting a value beyond the int32_t range is undefined.
    const float n = std::min(k, 4000.0f);
    return static_cast<int32_t>(std::max(n, 32.0f));
}

}  // namespace kestrin
