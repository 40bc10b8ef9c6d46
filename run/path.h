#pragma once
// The run path: the centre line a wall run is laid out along, as points on the surfaces with
// the surface normal at each. Built by projecting spline samples onto the wall triangles, by
// slicing the walls at a height and chaining the cuts round the room, or from painted points;
// then trimmed to the part wanted. World space throughout; host-free (the host collects the
// triangles and samples the spline, see run/run_object).

#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

// World-space triangles, three consecutive points each, in surface order and face order.
using WallTriangles = std::vector<V3>;

// Points on the surfaces in run order, with the unit normal there pointing to the side the
// wires lie on (zero where it cannot be formed). Both lists have equal length; fewer than two
// points is an empty path for everything after it.
struct RunPath {
    std::vector<V3> points;
    std::vector<V3> normals;
};

enum RunPathMode : int32_t {
    AlongSpline = 0,
    AtHeight = 1,
    Painted = 2,
};

// One cut of the height plane through one triangle, with the triangle's horizontal normal.
struct WallSegment {
    V3 a;
    V3 b;
    V3 n;
};

// The point of triangle abc nearest p (Voronoi regions); a degenerate triangle gives a point
// of one of its edges or vertices. Never fails.
V3 closestPointOnTriangle(V3 p, V3 a, V3 b, V3 c);

// One path point per sample: the nearest point of all triangles (the first of equally near
// ones), with that triangle's normal turned towards the sample (kept as wound when the sample
// lies on the surface). No triangles gives an empty path.
RunPath pathFromSpline(const std::vector<V3>& samples, const WallTriangles& triangles);

// Slices the walls at z = height and returns the longest chain of welded cuts (a closed room
// ends where it starts). Floors and ceilings are skipped; normals are the walls' own
// horizontal normals as wound, averaged at joints. True when the path has two points or more.
bool pathAtHeight(const WallTriangles& triangles, float height, RunPath& out);

// The painted points with unit normals ((0, 0, 1) where normals run short), smoothed by two
// passes of 1-2-1 averaging (ends fixed) when there are more than two points.
RunPath pathFromPaint(const std::vector<V3>& points, const std::vector<V3>& normals);

// Keeps the part of the path between fractions trimStart and trimEnd of its length, with
// interpolated end points; the result always has two points or more (a start past the end
// gives 1e-4 of the length from the start). Paths of fewer than two points are left alone.
void trimPath(RunPath& path, float trimStart, float trimEnd);

// What buildRunPath reads: the wall triangles (already collected from the surface nodes),
// the spline samples when the spline node is a shape, and the path parameters.
struct RunPathInputs {
    WallTriangles triangles;
    bool hasSpline = false;
    std::vector<V3> splineSamples;
    float height = 150.0f;
    std::vector<V3> paintPoints;
    std::vector<V3> paintNormals;
    float trimStart = 0.0f;
    float trimEnd = 1.0f;
};

// The run path of the mode, trimmed. On failure the path is empty and status holds the
// message for the user; on success status is left as it was.
RunPath buildRunPath(RunPathMode mode, const RunPathInputs& in, std::string& status);

// The spline sample count rule: intervals n = clamp(int(L / max(4 r s, 0.5)), 32, 4000) for a
// curve of length L, wire radius r and scene scale s (at least 0.001); n + 1 samples.
int32_t splineIntervals(float curveLength, float wireRadius, float sceneScale);

}  // namespace kestrin
