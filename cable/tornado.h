#pragma once
// The single cable's tornado pass: which spans snap in a baked tornado, and when, decided once
// over every frame of the wind file and kept as one SpanState per stored span, so that the
// per-frame build (buildCable) only follows those states. The pass is guarded by a fingerprint
// of its inputs: scrubbing the timeline reuses the states, and only a change of the file, its
// write time, the cable's sag, radius, strength, snap switch or anchors at the tornado's first
// or last frame repeats the search. Host-free: the host passes its parameters as plain values
// and its anchors through a callback.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/response.h"
#include "core/wind_cache.h"

namespace kestrin {

// What one cable keeps between passes. The settings a pass hands to the build point into this
// record (the field and the states), so it must stay in place and unchanged while that build runs.
struct CableTornadoState {
    WindFileCache wind;                          // the loaded wind file, its path and write time
    uint64_t inputHash = 0;                      // fingerprint of the last analysis; 0 = none
    std::vector<SpanState> spanStates;           // one per stored span (anchorCount - 1)
    std::string message;                         // status message; empty when there is none
};

// World positions of the cable's anchors at a scene frame, in stored order (repeated anchors
// included). The host converts the frame to its own time.
using AnchorsAtFrame = std::function<Polyline(int32_t frame)>;

// Runs the pass for one build.
// - tornadoFile empty: forgets the field, the states, the path and the message; false.
// - no file at the path: "Tornado wind file not found."; false.
// - a file that does not load: "Not a KestrinTornado wind file (.ktw)."; false.
//   A file is reloaded whenever its path or last-write time differs from the loaded one.
// - otherwise, unless the input fingerprint is unchanged, every frame of the file is searched
//   for snaps of every stored span (span j joins anchors j and j + 1 as stored; a span whose
//   anchors lie within 1e-4 of each other never snaps), the snaps are appended to the events
//   file beside scenePath (empty: never saved, nothing is written) and the message becomes
//   "Tornado: c of n spans snap." (plus " Save the scene to write events.txt." when there
//   were snaps that could not be written). Then settings get the field, the states, snapOn,
//   strength, evalFrame = frame and windOn off; true (the mesh then holds only at this frame).
// Reads sagPercent and radius of settings (a sag by percent, whatever its mode); a snapped
// span's snap point is the sample nearest cableSpanBreakAt(j). tornadoStrength is the cable's
// strength multiplier (at least 0.01 counts); tornadoSnap lets spans snap. Never throws.
bool cableTornadoPass(const std::string& tornadoFile, bool tornadoSnap, float tornadoStrength,
                      const AnchorsAtFrame& anchorsAt, const std::string& scenePath, float frame,
                      CableSettings& settings, CableTornadoState& state);

// The fingerprint of a pass's inputs. Values are scaled and truncated to 64-bit integers
// (clamped to that range first, NaN counting as 0) and mixed with wrap-around arithmetic.
uint64_t cableTornadoHash(float sagPercent, float radius, float strength, bool snap,
                          uint32_t writeTimeLow, const Polyline& firstAnchors,
                          const Polyline& lastAnchors);

}  // namespace kestrin
