// Run mesh assembly: wires through the shared tube sweep, clips from run/clips.

#include "run/run_mesh.h"

#include "core/sweep.h"
#include "run/clips.h"

namespace kestrin {

namespace {
constexpr float kPi = 3.14159265358979f;

// A clip band's triangles for its segments, and a box's (run/clips.h).
constexpr int64_t bandTriangles(int64_t segments) { return 8 * segments + 4; }
constexpr int64_t kBoxTriangles = 12;
constexpr int32_t kScrewSides = 8;
}  // namespace

void buildRunMesh(const RunBundle& bundle, const RunSettings& st, CableMesh& target) {
    target.clear();
    CableSettings style;
    style.genUV = st.genUV;
    style.uvLength = st.uvLength;
    // Radius and colour are read by wire index without a check, so both lists need an entry for
    // every wire.
    for (size_t m = 0; m < bundle.wires.size(); ++m)
        sweepTube(bundle.wires[m], bundle.wireRadius[m], st.sides, style, Round, bundle.wireColour[m], true, target);

    if (st.clipKind != 2) {
        const float R = bundle.bundleRadius;
        const float w = st.clipWidth, k = st.clipThick;
        for (size_t i = 0; i < bundle.clipPositions.size(); ++i) {
            const V3 p = bundle.clipPositions[i];
            const V3 t = bundle.clipTangents[i];
            const V3 n = bundle.clipNormals[i];
            const V3 a = cross(t, n);
            // The station point p lies on the wall; lifting it by the radius plus the standoff
            // gives the bundle's centre, leaving the standoff as the gap below the bundle.
            const V3 c = p + (R + st.standoff) * n;
            // Half the band thickness outside the bundle radius. With R = 2 and k = 0.4, F is 2.2,
            // and the lock head below is placed at F + 0.2 = 2.4, which is R + k.
            const float F = R + 0.5f * k;
            if (st.clipKind == 1) {
                // The segment counts, 20 here and 12 for the saddle arch, are repeated in
                // runMeshTriangles and must be changed in both places.
                clipBand(target, c, a, n, t, F, 0.45f * w, k, 0.0f, 2.0f * kPi, 20, st.clipMatID);
                clipBox(target, c + (F + 0.5f * k) * n, a, t, n, 0.8f * w, 0.7f * w, 0.5f * w, st.clipMatID);
            } else {
                clipBand(target, c, a, n, t, F, w, k, 0.0f, kPi, 12, st.clipMatID);
                for (const float s : {-1.0f, 1.0f}) {
                    clipBox(target, p + s * F * a, a, t, n, k, w, R + st.standoff, st.clipMatID);
                    // 0.7 w is half the foot's size of 1.4 w, so the foot is placed outward from
                    // the leg at F. With w = 1 and F = 2.2 the feet lie at -2.9 and 2.9 along a.
                    const float J = s * (0.7f * w + F);
                    clipBox(target, p + J * a, a, t, n, 1.4f * w, w, k, st.clipMatID);
                    const Polyline screw{p + J * a + k * n, p + J * a + (k + 0.22f * w) * n};
                    sweepTube(screw, 0.2f * w, kScrewSides, style, Round, st.screwMatID, true, target);
                }
            }
        }
    }
    ensureMappingVertex(target);
}

int64_t runMeshTriangles(const RunBundle& bundle, const RunSettings& st) {
    // A capped tube of n points and ring size k: 2 k (n - 1) sides and 2 k caps (core/sweep.h).
    const CableSettings style;
    const auto tube = [&](size_t points, float radius, int32_t sides) -> int64_t {
        if (points < 2 || !(radius > 0.0f)) return 0;
        // Uses a default style, so the count matches only while genUV and uvLength, the two fields
        // buildRunMesh sets, do not affect the ring size.
        const int64_t k = tubeRingSize(sides, style, Round);
        // Sides and caps together: 10 points with a ring of 8 make 144 + 16 = 160, which is 2 * 8
        // * 10.
        return 2 * k * int64_t(points);
    };
    int64_t faces = 0;
    for (size_t m = 0; m < bundle.wires.size(); ++m) faces += tube(bundle.wires[m].size(), bundle.wireRadius[m], st.sides);
    // A zip tie comes to 8 * 20 + 4 + 12 = 176. A saddle has 100 for its arch, then on each side
    // two boxes and one screw tube of two points.
    int64_t perClip = 0;
    if (st.clipKind == 1) perClip = bandTriangles(20) + kBoxTriangles;
    else if (st.clipKind == 0) perClip = bandTriangles(12) + 2 * (2 * kBoxTriangles + tube(2, 0.2f * st.clipWidth, kScrewSides));
    return faces + perClip * int64_t(bundle.clipPositions.size());
}

RunMaterialIDs runMaterialIDs(int32_t firstMatID, int32_t colors, int32_t clipParam, int32_t screwParam) {
    const int32_t b = firstMatID < 2 ? 1 : firstMatID;
    RunMaterialIDs ids;
    // With three colours and a first ID of 5, the screws get 8 and the clips 7. The clip default
    // is taken from the screw default, so it must be set before the screw parameter can replace
    // that.
    ids.screwMatID = colors + b;
    ids.clipMatID = ids.screwMatID - 1;
    if (clipParam > 0) ids.clipMatID = clipParam - 1;
    if (screwParam > 0) ids.screwMatID = screwParam - 1;
    return ids;
}

int32_t runFaceMatID(int32_t c, int32_t colors, int32_t firstMatID) {
    // With three colours and a first ID of 5, colours 0 to 2 become 4 to 6, directly before the
    // default clip ID of 7, which passes through unchanged.
    return (c < colors && firstMatID > 1) ? c + (firstMatID - 1) : c;
}

}  // namespace kestrin
