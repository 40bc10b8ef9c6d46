#pragma once
// The constraint pass of the CPU step: phases b (correct) and c (apply) of sim/phases.h over
// a range of points, bit for bit as correctPoint and applyCorrection give them point by point.
// Corrections are Jacobi: every point reads only the positions of the previous iteration and
// its result goes to another buffer, so the points of a range, and the ranges themselves, are
// independent of each other.

#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "sim/neighbours.h"
#include "sim/phases.h"
#include "sim/records.h"

namespace kestrin {

// The neighbour lists as the contact pass reads them: the offsets, the entry tables (see
// EntryTables), and per point whether the segment it starts is intact (pointAlive, 0 at a
// cable's last point), so that a candidate's state is read by its first point. segAlive and
// pointAlive are null when every segment counts as intact.
struct ContactTables {
    const uint32_t* offsets;
    const uint32_t* first;
    const uint8_t* owner;
    const uint8_t* segAlive;
    const uint8_t* pointAlive;
    KESTRIN_HD bool intact(uint32_t n) const { return pointAlive == nullptr || pointAlive[first[n]] == 1; }
    KESTRIN_HD uint32_t firstPoint(uint32_t n) const { return first[n]; }
};

// Corrects and applies the points [begin, end) of positions (cable-major, kp.pointsPerCable
// points per cable; kp gives stiffness, bend, contact distance and the ground): out[i] is
// applyCorrection of point i's correctPoint, for every i of the range; positions is only
// read. pinned is null unless pins are in use. With stream, out is written through streaming
// stores (sim/stream_store.h), fenced before returning. work is the pass's working list,
// grown as needed and kept by the caller for the next range; its contents do not matter.
void correctAndApply(int32_t begin, int32_t end, const KP& kp, const V3* positions, const float* restLengths,
                     const ContactTables& tables, const uint8_t* pinned, bool stream, std::vector<uint32_t>& work,
                     V3* out);

// Phase b for point i on whole arrays (see sim/phases.h); segAlive may be null.
inline PointCorrection correctPoint(int32_t i, int32_t pointsPerCable, std::span<const V3> positions,
                                    std::span<const float> restLengths, float stiffness, float bend,
                                    float contactDistance, const NeighbourLists& lists,
                                    const uint8_t* segAlive) {
    return correctPoint(i, pointsPerCable, positions.data(), restLengths.data(), stiffness, bend,
                        contactDistance, lists.offsets.data(), lists.list.data(), segAlive);
}

}  // namespace kestrin
