#pragma once
// Writes plausible city cabling exports for the suites and benchmarks: streets of poles in a
// grid (runs along each street, every pole with two or three arms), houses with floors beside
// them, and every seventh building unfinished with its slabs. Seeded: the same arguments give
// the same file.

#include <cstdint>
#include <string>

namespace kestrin::fixture {

struct CityGenOptions {
    int32_t poles = 100;     // about this many (whole streets of 20 poles)
    uint32_t seed = 1;
    std::string units = "m"; // the coordinates are in this unit (one per metre for "m")
};

// The export's JSON text.
std::string cityExportText(const CityGenOptions& options);

// Writes it to path; false when the file cannot be written.
bool writeCityExport(const std::string& path, const CityGenOptions& options);

}  // namespace kestrin::fixture
