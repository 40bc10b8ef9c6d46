#include "tests/support/city.h"

#include <cstdio>
#include <fstream>

#include "core/geometry.h"

namespace kestrin::fixture {

namespace {

double perMetre(const std::string& units) {
    if (units == "mm") return 1000.0;
    if (units == "cm") return 100.0;
    if (units == "km") return 0.001;
    return 1.0;
}

}  // namespace

std::string cityExportText(const CityGenOptions& o) {
    const double u = perMetre(o.units);
    constexpr int32_t kPerStreet = 20;
    const int32_t streets = o.poles > 0 ? (o.poles + kPerStreet - 1) / kPerStreet : 0;
    std::string poles, buildings, runs;
    char buf[512];
    int32_t id = 100;
    int32_t building = 0;
    for (int32_t s = 0; s < streets; ++s) {
        const double y = 80.0 * s;
        std::string run;
        for (int32_t i = 0; i < kPerStreet; ++i, ++id) {
            const uint32_t h = mix32(o.seed * 0x9E3779B9u ^ static_cast<uint32_t>(id));
            const double x = 40.0 * i + (h % 7) * 0.5;
            const double height = 8.5 + (h >> 8) % 3;
            const int arms = 2 + static_cast<int>((h >> 4) & 1);
            std::string attach;
            for (int a = 0; a < arms; ++a) {
                std::snprintf(buf, sizeof buf, "%s[%.3f, %.3f, %.3f]", a ? ", " : "", x * u, (y + 0.6 * (a - 1)) * u,
                              (height - 0.3) * u);
                attach += buf;
            }
            std::snprintf(buf, sizeof buf,
                          "%s{\"id\": %d, \"pos\": [%.3f, %.3f, 0], \"height\": %.3f, \"low\": [%.3f, %.3f, %.3f], "
                          "\"attach\": [%s]}",
                          poles.empty() ? "" : ",\n  ", id, x * u, y * u, height * u, x * u, y * u, 0.7 * height * u,
                          attach.c_str());
            poles += buf;
            std::snprintf(buf, sizeof buf, "%s%d", run.empty() ? "" : ", ", id);
            run += buf;

            // A house across the pavement from every other pole, alternating sides.
            if (i % 2 == 0) {
                const double side = (i / 2) % 2 == 0 ? 1.0 : -1.0;
                // Counter-clockwise on either side, so wall normals point out of the house.
                const double y0 = side > 0 ? y + 8.0 : y - 20.0, y1 = side > 0 ? y + 20.0 : y - 8.0;
                const bool unfinished = building % 7 == 3;
                const int floors = 1 + static_cast<int>(h % 4);
                std::string slabs;
                if (unfinished)
                    for (int f = 0; f <= floors; ++f) {
                        std::snprintf(buf, sizeof buf, "%s%.3f", f ? ", " : "", 3.2 * f * u);
                        slabs += buf;
                    }
                std::snprintf(buf, sizeof buf,
                              "%s{\"groundZ\": 0, \"floorHeight\": %.3f, \"floors\": %d, \"unfinished\": %s, "
                              "\"footprint\": [[%.3f, %.3f], [%.3f, %.3f], [%.3f, %.3f], [%.3f, %.3f]], \"slabZ\": [%s]}",
                              buildings.empty() ? "" : ",\n  ", 3.2 * u, floors, unfinished ? "true" : "false",
                              (x - 6) * u, y0 * u, (x + 6) * u, y0 * u, (x + 6) * u, y1 * u, (x - 6) * u, y1 * u,
                              slabs.c_str());
                buildings += buf;
                ++building;
            }
        }
        runs += (runs.empty() ? "[" : ",\n  [") + run + "]";
    }
    return "{\"format\": \"kestrin-city-cabling\", \"version\": 1, \"units\": \"" + o.units +
           "\", \"unitScale\": 1,\n \"poles\": [" + poles + "],\n \"buildings\": [" + buildings +
           "],\n \"powerRuns\": [" + runs + "]}\n";
}

bool writeCityExport(const std::string& path, const CityGenOptions& options) {
    std::ofstream out(path, std::ios::binary);
    out << cityExportText(options);
    return static_cast<bool>(out);
}

}  // namespace kestrin::fixture
