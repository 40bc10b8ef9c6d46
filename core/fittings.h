#pragma once
// End hardware of a cable: a spliced eye with thimble and ferrule, an eye on a shackle, a snap
// hook or a turnbuckle, optionally on a wall plate with an eye bolt. Everything is built from
// four primitives on the tube sweep; sizes are multiples of the fitting scale L or of the
// cable thickness K.

#include "core/geometry.h"

namespace kestrin {

enum EndFittingKind : int32_t {
    NoFitting = 0,
    EyeThimbleFerrule = 1,
    EyeShackle = 2,
    SnapHook = 3,
    Turnbuckle = 4,
};

// Primitives. They append to target and read genUV and uvLength of style through the sweep.

// A capped round rod from -> to.
void rod(V3 from, V3 to, float radius, int32_t matID, int32_t sides, const CableSettings& style,
         CableMesh& target);

// A torus section around centre in the plane of the unit axes u, v, from fraction f0 to f1 of
// a full turn (0 at u, 0.25 at v); major radius R, tube radius r, 10 sides. A full ring
// (0 to 1) is swept as a closed loop, uncapped, its last ring the first again; a partial arc
// is capped.
void ringArc(V3 centre, V3 u, V3 v, float R, float r, int32_t matID, float f0, float f1,
             const CableSettings& style, CableMesh& target);

// A square slab 2a wide and t thick centred on centre, its faces normal to the unit w, its
// edges along the unit u and w x u.
void squarePlate(V3 centre, V3 w, V3 u, float a, float t, int32_t matID,
                 const CableSettings& style, CableMesh& target);

// True for the kinds 1 to 4; other values build no hardware.
bool isFittingKind(int32_t kind);

// How far the cable is cut back from its anchor for the hardware of s (endFitting, wallPlate)
// at fitting scale L and cable thickness K; 0 when there is none.
float fittingLength(const CableSettings& s, float L, float K);

// Builds the hardware of s.endFitting and s.wallPlate at anchor A outwards along the unit
// direction D into the cable, then closes the gap to A + d * D (where the cable was cut) with a
// piece of cable of radius K. Hardware uses fittingMatID, the cable's own parts matID.
void buildFitting(const CableSettings& s, V3 A, V3 D, float L, float K, float d,
                  CableMesh& target);

}  // namespace kestrin
