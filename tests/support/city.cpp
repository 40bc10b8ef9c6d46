/*
 * Supplies one fixed JSON export, held as a raw string, whose oddities try how leniently a reader
 * takes it.
 */
#include "tests/support/city.h"

namespace kestrin::fixture {

std::string oddCityExportText() {
    // In a raw string the backslashes reach the JSON as written, so the name keeps its escapes.
    // The first run's 2147483647, the int32 maximum, matches no pole.
    return R"({"format": "kestrin-city-cabling", "format": "ignored", "version": 1.0, "units": "m",
  "generator": {"name": "a \"quoted\" \\ name", "nested": [[], {}, [null, true, false]]},
  "poles": [
    {"id": 7, "pos": [0, 0], "height": 10, "low": 5, "attach": [[0, -0.5, 9], [0, 0.5, 9]]},
    {"id": 7, "pos": [30, 0], "height": 10, "attach": []},
    {"id": 8, "pos": [60, 0], "id": 99},
    {"id": 1e12, "pos": [90, 0, 1], "height": "tall"},
    "not a pole"
  ],
  "buildings": [
    {"footprint": [[0, 5], [10, 5]], "floors": 4},
    {"footprint": [[20, 5], [40, 5], [40, 15], [20, 15]], "floors": 2.9, "floorHeight": 3, "groundZ": 1},
    {"footprint": [[50, 5], [70, 5], [70, 15], [50, 15]], "unfinished": 1, "slabZ": [0, "3", 6]}
  ],
  "powerRuns": [[7, 8, 2147483647], "not a run", [8, "7"]],
  "powerRuns": []}
)";
}

}  // namespace kestrin::fixture
