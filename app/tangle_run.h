#pragma once
// What `kestrin run` does for tangles beyond asking for their meshes: the bake of every tangle
// through its own Simulate, and the raw points of each frame as a PLY of polylines.

#include <ostream>
#include <string>
#include <vector>

#include "app/export.h"
#include "platform/node.h"
#include "platform/time.h"

namespace kestrin {

// The nodes among nodes that carry a tangle, in order.
std::vector<platform::INode*> tangleNodes(const std::vector<platform::INode*>& nodes);

// Bakes each tangle over the scene's animation range, as its "SIMULATE" button does, printing
// "NAME: REPORT" on out for each; with bar, the host's progress bar is drawn on err. False at
// the first bake whose step failed (its report then in failure, prefixed by the name); the
// tangles after it are not baked.
bool bakeTangles(const std::vector<platform::INode*>& tangles, bool bar, std::ostream& out, std::ostream& err,
                 std::string& failure);

// The shown frame of each tangle at t as its centre lines (host/centre_lines.h: split where
// segments tore, world space), in the units asked for (z up, as the mesh PLY): a binary
// little-endian PLY of the
// polylines' points as vertices (float x, y, z) and each polyline's consecutive points as
// edges (int vertex1, vertex2). Counts of polylines and points for the caller's summary.
struct PointsFacts {
    size_t polylines = 0;
    size_t points = 0;
};
bool writeTanglePoints(const std::vector<platform::INode*>& tangles, platform::TimeValue t, const std::string& path,
                       const ExportUnits& units, PointsFacts& facts, std::string& error);

}  // namespace kestrin
