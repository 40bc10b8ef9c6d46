#pragma once
// City cabling exports for the suites and benchmarks: the product's generator (plausible
// cities of any size, net/city_gen.h) and an export made of the odd members the lenient
// reader has to take as documented.

#include <string>

#include "net/city_gen.h"

namespace kestrin::fixture {

using kestrin::CityGenOptions;

inline std::string cityExportText(const CityGenOptions& options) { return cityGenText(options); }
inline bool writeCityExport(const std::string& path, const CityGenOptions& options) {
    return writeCityGen(path, options);
}

// An export in metres with one of each odd case: "version" 1.0, unknown and duplicate members
// (the first counts), escapes in strings, a pole whose "low" is a number, one with an empty
// "attach", one without "height", two poles sharing id 7, an id past the int32 range, a
// two-point building, one of 2.9 floors, a run that is not an array and a run with a string id.
// What it reads as is listed in the suite that uses it.
std::string oddCityExportText();

}  // namespace kestrin::fixture
