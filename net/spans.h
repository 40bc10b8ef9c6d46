#pragma once
// A network's spans at one time: each a catenary between its ends, scaled by the object's sag
// and thickness multipliers, swaying on a seeded loop when sway is on; with a tornado wind file
// each instead follows the span response, stretched and, once snapped, two loose ends. Also the
// network's tornado pass: the wind file kept loaded, every span analysed over the whole
// tornado on worker threads whenever a fingerprint of the inputs changes, the snaps appended
// to the events file and a status line for the user. Host-free: the host passes parameter
// values and the scene path.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/response.h"
#include "core/wind_cache.h"
#include "net/records.h"

namespace kestrin {

// Span at the settings' time without tornado: sampleSpan with max(0, sagPercent x sagScale)
// percent sag (length factor 1.02), then, with windAmp != 0 and segments >= 2, the sway:
// sideways (across the span in plan; along x for a vertical span) most at mid-span, once per
// windPeriod frames, and a bob at twice that rate with 15 % of the amplitude. The amplitude
// is windAmp x min(L / 3000, 1.5) x a per-span factor 0.6 ... 1.4; phases come from the
// span's id and windSeed. The ends never move. out is replaced.
void spanPoints(const NetSpan& span, const NetEvalSettings& settings, int32_t segments, Polyline& out);

// The sway of spanPoints applied to count points of the span, sampled from a to b: nothing
// when windAmp is 0 or there is no interior point.
void swaySpan(const NetSpan& span, const NetEvalSettings& settings, V3* points, size_t count);

// Span k at the settings' time: spanPoints without a wind field; with one, the span response
// (sag x sagScale, radius x radiusScale, the settings' response record, entry k of spanStates
// when there is one): one polyline, or two when it has snapped. No sway then. out is replaced.
void spanPieces(const std::vector<NetSpan>& spans, size_t k, const NetEvalSettings& settings,
                int32_t segments, std::vector<Polyline>& out);

// What a network keeps between tornado passes. Evaluations that point into it (the field and
// the states) must finish before the next pass changes it; hold the lock across both.
struct NetTornadoState {
    std::recursive_mutex lock;          // held for a whole pass
    WindFileCache wind;                 // the loaded wind file, its path and write time
    uint64_t inputHash = 0;             // fingerprint of the last analysis; 0 = none
    std::vector<SpanState> spanStates;  // one per span, in span order
    int32_t snapping = 0;               // states whose span snaps
    std::string status;                 // the last tornado message
};

// The parameters a pass reads at its time (radiusScale and sagScale without the scene scale).
struct NetTornadoParams {
    std::string tornadoFile;
    bool tornadoSnap = true;
    float tornadoStrength = 1.0f;
    float radiusScale = 1.0f;
    float sagScale = 1.0f;
};

// The input fingerprint of a pass: scaled values truncated to 64 bits (saturating, NaN 0),
// mixed with wrap-around.
uint64_t netTornadoHash(float sagScale, float radiusScale, float strength, uint64_t contentVersion,
                        bool snap, uint32_t writeTimeLow);

// The network's tornado pass, under state.lock. Writes snapOn and strength into settings.
// - no file name: drops the field and the states; false (the status stays).
// - no file at the path: "Tornado wind file not found: PATH"; false.
// - a file that does not load: "Not a KestrinTornado wind file (.ktw): PATH"; false.
// - otherwise, when the fingerprint changed, analyses every span over every frame on up to
//   `workers` threads (0: the hardware count; at most 32), appends the snaps to the events
//   file beside scenePath and sets the status "Tornado: S of N spans snap (frames A-B). ..."
//   ending in "Save the scene to write events.txt." for a scene never saved, else "E new
//   events -> FILE". True: state.wind.field and state.spanStates are up to date.
bool analyseTornado(NetTornadoState& state, const std::vector<NetSpan>& spans, uint64_t contentVersion,
                    const NetTornadoParams& params, const std::string& scenePath, NetEvalSettings& settings,
                    int32_t workers = 0);

}  // namespace kestrin
