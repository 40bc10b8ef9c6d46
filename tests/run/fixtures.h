#pragma once
// Small walls and paths made in code for the wall-run suites.

#include <vector>

#include "core/geometry.h"
#include "run/path.h"

namespace kestrin::runfix {

// Appends the quad a-b-c-d (counter-clockwise seen from its front) as two triangles.
inline void addQuad(WallTriangles& t, V3 a, V3 b, V3 c, V3 d) {
    t.insert(t.end(), {a, b, c, a, c, d});
}

// A closed box room [x0, x1] x [y0, y1] x [0, hgt] with floor and ceiling, walls facing in.
inline WallTriangles boxRoom(float x0, float y0, float x1, float y1, float hgt) {
    WallTriangles t;
    const V3 p[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    for (int i = 0; i < 4; ++i) {
        const V3 a = p[i], b = p[(i + 1) % 4];
        addQuad(t, b, a, a + V3{0, 0, hgt}, b + V3{0, 0, hgt});
    }
    addQuad(t, p[0], p[1], p[2], p[3]);
    const V3 up{0, 0, hgt};
    addQuad(t, p[3] + up, p[2] + up, p[1] + up, p[0] + up);
    return t;
}

// A straight path of n points from (0, 0, 0) along +x for the given length, on the wall y = 0
// whose normal points to -y.
inline RunPath straightPath(float len, int n = 2, V3 normal = {0, -1, 0}) {
    RunPath p;
    for (int i = 0; i < n; ++i) {
        p.points.push_back({len * static_cast<float>(i) / static_cast<float>(n - 1), 0, 0});
        p.normals.push_back(normal);
    }
    return p;
}

}  // namespace kestrin::runfix
