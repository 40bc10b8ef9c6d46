// The city generator writes its text with snprintf into one growing string: a city of
// 100,000 poles is some 30 MB, written in well under a second.
#include "net/city_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/geometry.h"

namespace kestrin {

namespace {

constexpr int64_t kPerStreet = 20;
constexpr double kPoleSpacing = 40.0;   // metres along a street
constexpr double kStreetSpacing = 80.0; // metres between parallel streets
// 20 * 40 + 50 = 850 m. A street's last pole stands at 760 to 763 m, so 87 to 93 m stay free
// before the next street in the row.
constexpr double kBlockLength = kPerStreet * kPoleSpacing + 50.0;

double perMetre(const std::string& units) {
    if (units == "mm") return 1000.0;
    if (units == "cm") return 100.0;
    if (units == "km") return 0.001;
    return 1.0;
}

// snprintf returns the length it wanted, not what it stored, so the min stops the append at the
// 255 characters buf really holds. Longer pieces are cut, which is why lists go in item by item.
void append(std::string& out, const char* format, auto... values) {
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, format, values...);
    if (n > 0) out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

}  // namespace

std::string cityGenText(const CityGenOptions& o) {
    const double u = perMetre(o.units);
    const int64_t total = std::max<int64_t>(0, o.poles);
    // Rounds up, so the last street takes the remainder. With 45 poles: 3 streets in 2 columns,
    // the third at x 0, y 80 m with 5 poles. A negative pole count gives empty lists.
    const int64_t streets = (total + kPerStreet - 1) / kPerStreet;
    const auto columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(streets)))));
    std::string poles, buildings, runs;
    poles.reserve(static_cast<size_t>(total) * 200);
    buildings.reserve(static_cast<size_t>(total) * 90);
    runs.reserve(static_cast<size_t>(total) * 9);
    // Ids start at 100 and run on across streets, so they are not list positions; the runs name
    // poles by these ids.
    int64_t id = 100;
    int64_t building = 0;
    for (int64_t s = 0; s < streets; ++s) {
        const double x0 = kBlockLength * static_cast<double>(s % columns);
        const double y = kStreetSpacing * static_cast<double>(s / columns);
        const int64_t count = std::min(kPerStreet, total - s * kPerStreet);
        runs += runs.empty() ? "[" : ",\n  [";
        for (int64_t i = 0; i < count; ++i, ++id) {
            // Every variation of a pole and its house comes from this one hash of seed and id, so
            // no random state is carried along. For h = 1000: offset 3 m (1000 % 7 = 6), height
            // 8.5 m, 2 arms and 1 floor.
            const uint32_t h = mix32(o.seed * 0x9E3779B9u ^ static_cast<uint32_t>(id));
            const double x = x0 + kPoleSpacing * static_cast<double>(i) + (h % 7) * 0.5;
            const double height = 8.5 + (h >> 8) % 3;
            const int arms = 2 + static_cast<int>((h >> 4) & 1);
            poles += poles.empty() ? "" : ",\n  ";
            append(poles, "{\"id\": %lld, \"pos\": [%.3f, %.3f, 0], \"height\": %.3f, \"low\": [%.3f, %.3f, %.3f], \"attach\": [",
                   static_cast<long long>(id), x * u, y * u, height * u, x * u, y * u, 0.7 * height * u);
            // Arms sit across the street at -0.6, 0 and +0.6 m, 0.3 m below the top; a pole with
            // two arms lacks the +0.6 one.
            for (int a = 0; a < arms; ++a)
                append(poles, "%s[%.3f, %.3f, %.3f]", a ? ", " : "", x * u, (y + 0.6 * (a - 1)) * u, (height - 0.3) * u);
            poles += "]}";
            append(runs, "%s%lld", i ? ", " : "", static_cast<long long>(id));

            // A house across the pavement from every other pole, alternating sides; counter-
            // clockwise on either side, so its wall normals point out of it.
            if (i % 2 != 0) continue;
            const bool left = (i / 2) % 2 == 0;
            // ya is below yb on either side, and that keeps the corner order below
            // counter-clockwise.
            const double ya = left ? y + 8.0 : y - 20.0, yb = left ? y + 20.0 : y - 8.0;
            // The count runs across all streets, from 0: buildings 3, 10, 17 and so on are
            // unfinished.
            const bool unfinished = building++ % 7 == 3;
            const int floors = 1 + static_cast<int>(h % 4);
            buildings += buildings.empty() ? "" : ",\n  ";
            append(buildings, "{\"groundZ\": 0, \"floorHeight\": %.3f, \"floors\": %d, \"unfinished\": %s, ", 3.2 * u,
                   floors, unfinished ? "true" : "false");
            append(buildings, "\"footprint\": [[%.3f, %.3f], [%.3f, %.3f], [%.3f, %.3f], [%.3f, %.3f]], \"slabZ\": [",
                   (x - 6) * u, ya * u, (x + 6) * u, ya * u, (x + 6) * u, yb * u, (x - 6) * u, yb * u);
            // One slab more than floors, the ground included: two floors give 0, 3.2 and 6.4 m.
            if (unfinished)
                for (int f = 0; f <= floors; ++f) append(buildings, "%s%.3f", f ? ", " : "", 3.2 * f * u);
            buildings += "]}";
        }
        runs += "]";
    }
    std::string text;
    text.reserve(poles.size() + buildings.size() + runs.size() + 200);
    // The reader rejects another format or version. unitScale is 1 because the coordinates are
    // already multiplied by u. The units text goes in unescaped, so it must hold no quote or
    // backslash.
    text += "{\"format\": \"kestrin-city-cabling\", \"version\": 1, \"units\": \"" + o.units + "\", \"unitScale\": 1,\n";
    text += " \"poles\": [" + poles + "],\n \"buildings\": [" + buildings + "],\n \"powerRuns\": [" + runs + "]}\n";
    return text;
}

bool writeCityGen(const std::string& path, const CityGenOptions& options) {
    const std::string text = cityGenText(options);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes, so
    // a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace kestrin
