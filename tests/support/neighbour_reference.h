#pragma once
// The contact candidates by brute force, for the suites to hold the neighbour searches to: for
// every segment, every other segment whose midpoint lies closer than R, less those on the
// same cable within 2 indices and, with alive given, torn ones; no cells, no hash.

#include <cstdint>
#include <vector>

#include "sim/records.h"

namespace kestrin::fixture {

using CandidateLists = std::vector<std::vector<uint32_t>>;

// Each segment's candidates, ascending, for finite positions. Exactly the pair test of an
// all-pairs search, run over the midpoints sorted by x, so that only pairs closer than R in x
// are tested.
CandidateLists bruteForceCandidates(const CableSet& set, float R, const uint8_t* alive);

// The lists of a search, unpacked per segment.
CandidateLists unpackCandidates(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& list);

}  // namespace kestrin::fixture
