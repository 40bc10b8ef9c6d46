#pragma once
// A generator of plausible city cabling exports, so that a city of any size can be tried: a
// grid of streets, each a run of power poles 40 m apart with two or three arms, a house with
// floors across the pavement from every other pole, and every seventh building unfinished with
// its floor slabs. Seeded: the same options give the same text, byte for byte.

#include <cstdint>
#include <string>

namespace kestrin {

struct CityGenOptions {
    int64_t poles = 100;     // exactly this many, in streets of up to 20
    uint32_t seed = 1;       // varies pole heights, arms, offsets and storeys
    std::string units = "m"; // "mm", "cm", "m" or "km": the coordinates' unit
};

// The export's JSON text ("kestrin-city-cabling", version 1).
std::string cityGenText(const CityGenOptions& options);

// Writes the text to path; false when the file cannot be written whole.
bool writeCityGen(const std::string& path, const CityGenOptions& options);

}  // namespace kestrin
