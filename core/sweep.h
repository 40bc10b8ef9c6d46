#pragma once
// The tube sweep: a ring of vertices at every point of a centre line, oriented by its moving
// frames and shaped by the profile (round, twisted rope, flat strap, steel wire rope, braid),
// joined into outward-facing triangles, with optional end caps and tiled mapping.

#include "core/geometry.h"

namespace kestrin {

enum ProfileKind : int32_t {
    Round = 0,
    TwistedRope = 1,
    FlatStrap = 2,
    Chain = 3,          // built from links; the sweep treats it as Round
    SteelWireRope = 4,
    BraidedRope = 5,
};

// Appends the tube of path to target (never clears it). Reads genUV, uvLength, ropeStrands
// and layLength of style. Nothing happens for fewer than two points or radius <= 0.
// Ring size k = max(3, sides), raised to 6 x ropeStrands (twisted rope), 36 (steel wire
// rope) or 32 (braided rope). Steel wire and braided ropes with layLength > 1e-6 are swept on
// a path split into pieces of at most max(length / 20000, layLength / 8). For n swept points
// it appends k n vertices and 2 k (n - 1) side faces (smoothing 1, or 0 for a flat strap),
// plus with caps two centre vertices and 2 k faceted cap faces; with genUV, k + 1 mapping
// vertices per point (u 0..1 round the tube, v = arc length / uvLength) and one per cap.
// The ring size k of a tube of that many sides and that profile, as sweepTube uses it.
int32_t tubeRingSize(int32_t sides, const CableSettings& style, int32_t profile);

void sweepTube(const Polyline& path, float radius, int32_t sides, const CableSettings& style,
               int32_t profile, int32_t matID, bool caps, CableMesh& target);

// Entries of the lists a tube takes: vertices, mapping vertices, and faces (each with its
// material ID, smoothing and mapping face). tubeCounts gives what sweepTube appends for these
// arguments (all zero when it draws nothing, the 32-bit limit aside).
struct TubeCounts {
    size_t verts = 0;
    size_t uvVerts = 0;
    size_t faces = 0;
};
TubeCounts tubeCounts(const Polyline& path, float radius, int32_t sides, const CableSettings& style, int32_t profile,
                      bool caps);
// Whether a tube of n entries from `at` on keeps every index within 32 bits. sweepTube draws
// nothing when it would not.
bool tubeFits(const TubeCounts& at, const TubeCounts& n);

// The tube sweepTube would append to a mesh whose lists held `at` entries, written into
// target's lists from `at` on, bit for bit the same. The lists must hold at least at plus
// tubeCounts entries (their sizes are left alone) and the tube must fit; without mapping the
// caller provides the mapping vertex every corner uses (index 0). Tubes swept into disjoint
// places of one sized mesh may be swept on several threads at once.
void sweepTubeAt(const Polyline& path, float radius, int32_t sides, const CableSettings& style, int32_t profile,
                 int32_t matID, bool caps, const TubeCounts& at, CableMesh& target);

// Appends the tube of a closed centre line whose last point repeats its first (a chain link,
// a full ring), uncapped, with the same counts and mapping as sweepTube. The frame at every
// point, the seam included, is taken from both of its neighbours round the loop, and any twist
// the frames gather round a non-planar loop is spread evenly along it, so the closing ring is
// the first ring bit for bit: the seam is a mapping seam only (v runs on to length / uvLength
// there). A path of fewer than four points is swept as an open tube.
void sweepLoop(const Polyline& path, float radius, int32_t sides, const CableSettings& style,
               int32_t profile, int32_t matID, CableMesh& target);

}  // namespace kestrin
