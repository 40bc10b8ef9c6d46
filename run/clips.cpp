// Clip primitives: tiny, faceted where they are boxes and smooth round the band, with no
// mapping of their own (clips are plain plastic or metal).

#include "run/clips.h"

#include <cmath>

namespace kestrin {

// Winding faces outward when along equals out x side and endAngle is above startAngle; flipping
// one axis or the sweep turns the surface inside out.
void clipBand(CableMesh& target, V3 c, V3 side, V3 out, V3 along, float F, float width, float thickness,
              float startAngle, float endAngle, int32_t n, int32_t matID) {
    // Returns before the mesh is touched, and keeps n from being a zero divisor below.
    if (n < 1) return;
    const int32_t base = static_cast<int32_t>(target.verts.size());
    const float inner = F - 0.5f * thickness, outer = F + 0.5f * thickness;
    // Corners run round the rectangle: F = 5 with thickness 1 gives radii 4.5, 5.5, 5.5, 4.5.
    const float rq[4] = {inner, outer, outer, inner};
    const float zq[4] = {-0.5f * width, -0.5f * width, 0.5f * width, 0.5f * width};
    for (int32_t i = 0; i <= n; ++i) {
        // With n = 2 over 0 to pi the rings stand at 0, pi/2 and pi.
        const float th = startAngle + static_cast<float>(i) * (endAngle - startAngle) / static_cast<float>(n);
        const V3 d = std::cos(th) * side + std::sin(th) * out;
        for (int q = 0; q < 4; ++q) target.verts.push_back(c + rq[q] * d + zq[q] * along);
    }
    ensureMappingVertex(target);
    auto v = [&](int32_t i, int32_t q) { return base + 4 * i + q; };
    const Tri uv{0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t q = 0; q < 4; ++q) {
            // Wraps corner 3 back to 0, closing the rectangle.
            const int32_t q1 = (q + 1) % 4;
            appendFace(target, {v(i, q), v(i, q1), v(i + 1, q1)}, matID, 4u, uv);
            appendFace(target, {v(i, q), v(i + 1, q1), v(i + 1, q)}, matID, 4u, uv);
        }
    }
    // The end cap reverses the start cap's order, since the two face opposite ways.
    const int32_t h0 = v(0, 0), h1 = v(n, 0);
    appendFace(target, {h0, h0 + 2, h0 + 1}, matID, 4u, uv);
    appendFace(target, {h0, h0 + 3, h0 + 2}, matID, 4u, uv);
    appendFace(target, {h1, h1 + 1, h1 + 2}, matID, 4u, uv);
    appendFace(target, {h1, h1 + 2, h1 + 3}, matID, 4u, uv);
}

void clipBox(CableMesh& target, V3 c, V3 axis1, V3 axis2, V3 axis3, float e1, float e2, float e3, int32_t matID) {
    const int32_t base = static_cast<int32_t>(target.verts.size());
    for (int i = 0; i < 8; ++i) {
        // Bits of i pick the corner: i = 5 is +e1/2, -e2/2, e3.
        const float s1 = (i & 1) ? 0.5f * e1 : -0.5f * e1;
        const float s2 = (i & 2) ? 0.5f * e2 : -0.5f * e2;
        const float s3 = (i & 4) ? e3 : 0.0f;
        target.verts.push_back(c + s1 * axis1 + s2 * axis2 + s3 * axis3);
    }
    ensureMappingVertex(target);
    // Outward for a right-handed axis1, axis2, axis3 with positive extents; mirrored axes turn the
    // faces inward.
    static constexpr int32_t kFaces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : kFaces) appendFace(target, {base + f[0], base + f[1], base + f[2]}, matID, 0u, {0, 0, 0});
}

}  // namespace kestrin
