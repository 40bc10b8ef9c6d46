#pragma once
// What a tangle shows of its cached positions: the cables as polylines (every k-th cable,
// split where segments tore), the tube mesh that renders them, the viewport's line list of
// lines or dots, and the box round them. All in the tangle's own space.

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "sim/pool.h"
#include "tangle/cache.h"

namespace kestrin {

// The shown frame at animation frame `frame` (frameAt: may run the live solve) as polylines of
// cables 0, stride, 2 x stride, ... (stride at least 1). With the frame's tear flags (one per
// segment) every maximal run of intact segments is one polyline and torn segments are left
// out; without them each cable is one polyline. Positions that do not hold cacheCables x
// cachePoints points give none.
std::vector<Polyline> displayPolylines(TangleCache& cache, const TangleInputs& in, int64_t frame, int64_t stride,
                                       const TangleHostOps& ops);

// How the tubes are swept: "radius" and "length" scaled, the one-based first material ID,
// the number of colours and the sides, as the parameters hold them.
struct TangleTubeStyle {
    float radius = 0.6f;
    int32_t sides = 6;
    int32_t matID = 1;
    int32_t colors = 4;
    float length = 300.0f;
};

// Replaces out by one round capped tube per polyline: sides max(3, sides), zero-based material
// max(1, matID) - 1 + (i mod max(1, colors)) for polyline i, mapping tiled every
// max(1, length / 4). A mesh without mapping vertices gets one (0, 0, 0). The tubes are swept
// on the process-wide worker pool, or the given one, each straight into its place in lists
// sized once; the mesh is the same. A mesh kept from frame to frame is reused without being
// reallocated or zeroed.
void tangleTubeMesh(const std::vector<Polyline>& lines, const TangleTubeStyle& style, CableMesh& out);
void tangleTubeMesh(const std::vector<Polyline>& lines, const TangleTubeStyle& style, CableMesh& out,
                    WorkerPool& pool);

// Every stride-th cable for "vpPercent": max(1, trunc(100 / percent)) above 0, else 2^30
// (only the first cable).
int64_t displayStride(float vpPercent);

// The viewport's line list (pairs of points): mode 1 the segments of every polyline of two or
// more points; any other mode a small cross in the xy plane, of half size max(2 radius, 0.001),
// at points 0, 8, 16, ... of each polyline.
std::vector<V3> tangleSegments(const std::vector<Polyline>& lines, int32_t vpMode, float radius);

struct TangleBox {
    V3 min;
    V3 max;
};
// The box of points 0, d, 2d, ... (d = max(1, n / 20000) for n points), enlarged on every side
// by length / max(1, points) x d + radius; (-10, -10, 0) to (10, 10, 20) without points.
TangleBox tangleBounds(const std::vector<V3>& positions, float length, int32_t points, float radius);

}  // namespace kestrin
