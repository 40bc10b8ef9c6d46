#pragma once
// What makes a wall run look real between its clips: the bundle opens, sags under its weight,
// its wires wander, a few strays hang well below, loose ends run on after the last clip, and
// contact passes push overlapping wires apart while keeping every run point off the wall.
// Every term vanishes (H = 1) for looseness, slack, messy and stray of 0.

#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "run/bundle.h"
#include "sim/neighbours.h"

namespace kestrin {

class WorkerPool;

// The span values of one sample: arc length x, G = sin(pi s) (0 at clips, 1 mid-span),
// lambda = span / u, span index j, the frame, the effective clip spacing u, bundle radius R
// and slot spacing sigma.
struct MessSample {
    float x = 0.0f;
    float G = 0.0f;
    float lambda = 0.0f;
    int32_t j = 0;
    RunSample frame;
    float u = 1.0f;
    float R = 0.0f;
    float sigma = 0.0f;
};

// The terms one wire adds at one sample: opening factor H, sag vector V, angular and radial
// wander, stray drop D.
struct MessTerms {
    float H = 1.0f;
    V3 V;
    float dTheta = 0.0f;
    float dR = 0.0f;
    V3 D;
};

// Terms for wire m with slot radius slotRadius at the sample.
MessTerms messTerms(const RunSettings& settings, const MessSample& sample, int32_t m, float slotRadius);

// Appends loose ends of length 0.4..1 x tail to every wire from the last run sample; every
// wire gains the same max(int(tail / h), 2) points, at most 6000. Nothing when tail <= 0 or
// no wires.
void addLooseEnds(RunBundle& bundle, const RunSample& last, const RunSettings& settings, float sampleStep);

// Jacobi contact passes over all wire points (wire-major), with the corrections of the
// solver's neighbour lists and correctPoint bit for bit, pulling back towards the layout and keeping run points (the first
// sampleCount of each wire) with their skin off the wall. Recomputes minClearance over run
// points. Skipped for passes <= 0, fewer than two wires or unequal point counts.
// Runs on the given worker pool; the result does not depend on its size.
void relaxContacts(RunBundle& bundle, const std::vector<V3>& Q, const std::vector<V3>& N, int32_t sampleCount,
                   int32_t passes, WorkerPool& pool);

// The lists the contact passes read: those of buildNeighbourLists(listed, wires, points,
// maxRest, contactDistance), kept to the candidates whose segments' bounding boxes, taken at
// the positions near, are closer than reach on every axis (with the rounding slack of the
// solver's box test). While no point has moved more than (reach - contactDistance) / 2 on any
// axis from near, every pair of segments that touches is still listed, so the point
// corrections are those of the whole lists bit for bit; the search costs what the segments'
// own lengths ask, not what the longest one does. listed and near hold wires x points points.
NeighbourLists nearNeighbourLists(std::span<const V3> listed, std::span<const V3> near, int32_t wires,
                                  int32_t points, float maxRest, float contactDistance, float reach,
                                  WorkerPool& pool);

}  // namespace kestrin
