#pragma once
// The two ways a network is seen. For rendering (and "Full cable (mesh)" in the viewport) every
// span becomes a swept tube and every tray a U channel with its cables, in one CableMesh. For
// interactive work the viewport draws a thinned set of line segments ("Lines") or small crosses
// at span ends ("Dots"), from a list rebuilt only when a key of its inputs changes. Host-free:
// the host fills the settings and reads its display parameters.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/geometry.h"
#include "net/records.h"
#include "tornado/follow.h"

namespace kestrin {

// A follow result played back instead of the catenaries of the spans it moved: given when
// "Play the tornado result" is on and the result has a frame and a wire. Simulated wire k
// stands for span kept[k], or span k when kept is empty; a wire that names no span of the
// list (a result stored for other spans) is not drawn.
struct NetFollowPlay {
    const FollowResult* result = nullptr;  // null: nothing is played
    int32_t frame = 0;                      // the scene frame shown
};

// What one wire of the network is: its centre line, radius and material ID.
using NetWireVisit = std::function<void(const Polyline& centre, float radius, int32_t matID)>;

// Every wire the network draws, in the order buildNetMesh sweeps them (below): each span's
// pieces (or the follow result's wires and the spans it did not simulate), then each tray's
// cables, beforeTray (when given) called with the tray before its cables.
void forEachNetWire(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays,
                    const NetEvalSettings& settings, const NetFollowPlay& play, const NetWireVisit& wire,
                    const std::function<void(const NetTray&)>& beforeTray = {});

// Clears out and fills it: every span (spanPieces at segments limited to 1 ... 256) swept with
// radius max(1e-4, radiusScale x span radius) and its matID, then each tray's channel and
// cables; out ends with at least one mapping vertex. With a follow result played: its wires at
// the frame, each swept as its span, then (when the result keeps a list) every span it did not
// simulate at 15 segments; no trays.
void buildNetMesh(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays,
                  const NetEvalSettings& settings, const NetFollowPlay& play, CableMesh& out);

// The channel of a tray (a U of outer width, wall height and sheet thickness, floor on the
// centre line), swept along its points and closed at both ends, every face outward: 16 faces per
// segment and 12 for the two end caps, material trayMatID, faceted. Nothing for < 2 points.
void appendTrayChannel(const NetTray& tray, CableMesh& out);

// The cables lying in a tray (cableCount limited to 0 ... 64): side by side across the floor,
// odd ones on top of even ones, swept with radiusScale x cableRadius and cableMatID.
void appendTrayCables(const NetTray& tray, const NetEvalSettings& settings, CableMesh& out);

// Box of a network: span ends with an allowance below for the sag, tray points widened by the
// width and raised by the height. empty when there are neither spans nor trays.
struct NetBox {
    V3 min;
    V3 max;
    bool empty = true;
};
NetBox netBounds(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays);

// Points in pairs, each pair one line segment.
using NetLineList = std::vector<V3>;

// The display modes of "Show as".
enum NetDisplayMode : int32_t { kNetDots = 0, kNetLines = 1, kNetMesh = 2 };

// Which spans the thinned display draws: spans 0, stride, 2 stride, ... for the drawn count
// n = min(trunc(clamp(vpPercent, 0, 100) x N / 100), max(vpMax, 0)); stride max(1, N / n), or
// N + 1 when n is 0 (span 0 alone).
int64_t lineStride(int64_t spanCount, float vpPercent, int32_t vpMax);

// The key a line list is built for (64 bits, wrapping). t is the time in ticks; moving when
// sway or a tornado moves spans with time; follow when a follow result is played.
uint64_t lineListKey(float vpPercent, uint64_t displayVersion, int32_t vpMode, int32_t vpMax, int64_t t,
                     bool moving, bool follow);

// Fills out for the mode. "Lines": the segments of every stride-th span's pieces (segments
// limited to 1 ... 64) and both rims of every tray, or with a follow result played its wires at
// the frame and every stride-th span it did not simulate (at 15 segments), no trays; "Dots"
// (and the mesh mode asked for a list): a three-segment cross at both ends of every stride-th
// span and at every tray point, of half size max(0.001, 0.0015 x the box diagonal), 1 for an
// empty box.
void fillLineList(const std::vector<NetSpan>& spans, const std::vector<NetTray>& trays,
                  const NetEvalSettings& settings, int32_t vpMode, int64_t stride, const NetFollowPlay& play,
                  NetLineList& out);

// A line list with the key it was built from (0: never built).
struct NetLineCache {
    uint64_t key = 0;
    NetLineList list;
};

}  // namespace kestrin
