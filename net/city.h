#pragma once
// The city cabling export: the JSON file a city generator writes with its poles and their
// attachment points, its building footprints with storeys and slabs, and the runs of power
// poles along its streets. Read into a CityPlan for the pole wiring; the whole import (read,
// then wire) is one call. Coordinates are scene coordinates; the file's units only say how
// many scene units make a metre.

#include <string>
#include <string_view>

#include "net/json.h"
#include "net/wiring.h"

namespace kestrin {

// Scene units per metre of a "units" text: "mm" 1000, "cm" 100, "m" 1, "km" 0.001,
// "in" 39.3700787, "ft" 3.2808399, "mi" 0.000621371192...; anything else (case counts) 100.
double unitsPerMetre(std::string_view units);

// Reads the export at path (UTF-8) into plan and fills the report's scale, poles, buildings
// and unfinishedBuildings. False with report.error set to one of "could not open PATH",
// "not valid JSON", "not a KestrinCity cabling export" or "unknown export version (this
// Cables reads version 1)". Members of the wrong type read as documented (mostly as absent);
// a building with fewer than three footprint points, a non-finite one, or a box over more
// than kMaxBuildingCells wiring cells is dropped.
bool readCityExport(const std::string& path, CityPlan& plan, CityWireReport& report);

// The head of a JSON file that may be an export: its "format" text (empty when absent), and
// the "units" text and "unitScale" as the reader takes them ("cm" and 1 when absent; a unit
// size that is not a positive finite number reads as 1).
struct CityFileHead {
    std::string format;
    std::string units = "cm";
    double unitScale = 1.0;
};
// False, with head untouched, for a file that does not read as a JSON object.
bool readCityHead(const std::string& path, CityFileHead& head);

// The same from a parsed document (the checks from the format tag on).
bool readCityDocument(JsonRef doc, CityPlan& plan, CityWireReport& report);

// The options the city import wires with: the layers of bits 0 ... 4 of layerMask (power,
// telephone, service drops, messy, trays), messyAmount messy, and drop chance 0.6, longest
// span 120 m, drop reach 25 m and seed 1.
CityWireOptions cityImportOptions(int32_t layerMask, float messy);

// Clears the five outputs, reads the export and, when it reads, wires it. On failure the
// outputs stay empty and report.error says why.
bool importCityFile(const std::string& path, const CityWireOptions& options, NetLayerOutputs& out,
                    CityWireReport& report);

}  // namespace kestrin
