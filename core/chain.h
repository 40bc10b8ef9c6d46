#pragma once
// Geometry copied along a cable rather than swept: chain links and string-light bulbs. Each is
// built once as a small template mesh in its own local frame and placed with appendPlaced.

#include "core/geometry.h"

namespace kestrin {

// Sizes of one chain link for an effective link length a (clamped to at least 0.001) and the
// cable radius. The link is 2(e + d + c) long and 2(d + c) wide; consecutive links sit pitch
// apart, which equals the link's inner length.
struct LinkSize {
    float a = 0.0f;      // link length
    float c = 0.0f;      // wire radius: min(0.62 * 0.24 * a, radius)
    float d = 0.0f;      // end-arc radius to the wire's centre line
    float e = 0.0f;      // half of the straight part (0 for short links)
    float pitch = 0.0f;  // centre-to-centre distance of links, at least c
};
LinkSize linkSize(float linkLength, float radius);

// Replaces target with one link: x along the chain, y across the opening, z through the
// link's plane, centred on the origin. Wire sides are clamp(sides, 4, 10), the cable's matID,
// mapping as the settings say. The wire is swept as a closed loop: 19 rings, the last one the
// first again (a mapping seam, no gap). Returns the pitch.
float buildLinkTemplate(const CableSettings& s, float linkLength, CableMesh& target);

// Copies of small meshes placed into a built mesh (chain links, bulbs), as a build records them
// for exports that keep repeated parts as instances of one prototype. A copy's vertex v lies at
// origin + v.x axisX + v.y axisY + v.z axisZ, exactly as placed. The axes need not be square:
// a link follows the path's blended frame, a little off square along a span and more at a
// sharp bend; they are a mirror image (determinant below 0) where the copy's triangles were
// reversed to face outwards.
struct PlacedCopies {
    struct Copy {
        int32_t prototype = 0;  // index into prototypes
        V3 origin, axisX, axisY, axisZ;
        size_t firstFace = 0;   // the copy's faces in the built mesh: firstFace ... + faceCount
        size_t faceCount = 0;
    };
    std::vector<CableMesh> prototypes;  // each in its own frame, with the material IDs it was placed with
    std::vector<Copy> copies;
};

// Appends links along the polyline every pitch units, the first on its first point, each
// turned a right angle against the last. A polyline shorter than the pitch still gets one.
// With copies, each link is recorded there as a copy of prototype `prototype`.
void placeLinks(const Polyline& p, float pitch, const CableMesh& link, CableMesh& out,
                PlacedCopies* copies = nullptr, int32_t prototype = 0);

// Appends one bulb hanging below the origin (z up): a capped socket of the cable's matID
// from 0 down to 0.8R and a glass ellipsoid in matID from 0.75R to 3.15R below, where
// R = 0.5 * max(0.001, bulbSize). 130 vertices and 232 triangles, none of zero area; the
// glass's poles lie on the axis, so they shade with the axis as their normal.
void buildBulbTemplate(const CableSettings& s, int32_t matID, CableMesh& target);

}  // namespace kestrin
