// The export reader. It is lenient by design: a member of the wrong type reads as absent (or
// as zero where the format says so), so that a generator's odd output still imports; only the
// four failures stop it. Integers from the file saturate (NaN reads 0), since a plain cast of
// an out-of-range double is undefined.
#include "net/city.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/saturate.h"

namespace kestrin {

namespace {

constexpr std::string_view kFormat = "kestrin-city-cabling";

// The import always wires with this drop reach, so its grid cells are twice this in metres.
constexpr float kImportDropReachM = CityWireOptions{}.dropReachM;

bool readWholeFile(const std::string& path, std::vector<char>& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    constexpr size_t kBlock = 64 * 1024;
    bytes.clear();
    // Room for the whole file as it is now (and its terminating zero), so the blocks land
    // without the buffer moving; a file that grows meanwhile still reads whole.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size < (uintmax_t{1} << 40)) bytes.reserve(static_cast<size_t>(size) + kBlock + 1);
    while (true) {
        const size_t at = bytes.size();
        bytes.resize(at + kBlock);
        const size_t got = std::fread(bytes.data() + at, 1, kBlock, f.get());
        bytes.resize(at + got);
        if (got < kBlock) break;
    }
    // A folder opens but does not read.
    return std::ferror(f.get()) == 0;
}

int32_t toInt32(double v) { return saturatingCast<int32_t>(v); }

CityPole readPole(JsonRef e, float scale) {
    CityPole p;
    if (const JsonRef pos = e.find("pos")) p.pos = vec3Of(pos);
    p.height = static_cast<float>(numberMember(e, "height", 9.0 * scale));
    const JsonRef low = e.find("low");
    p.low = low ? vec3Of(low) : p.pos + V3{0.0f, 0.0f, 0.7f * p.height};
    const JsonRef attach = e.find("attach");
    if (attach.type() == JsonType::Array && attach.size() > 0) {
        p.attach.reserve(attach.size());
        for (JsonRef a : attach.elements()) p.attach.push_back(vec3Of(a));
    } else {
        p.attach.push_back(p.pos + V3{0.0f, 0.0f, 0.92f * p.height});
    }
    return p;
}

// A footprint point: the first two numbers of a two-or-more number array, else (0, 0).
V3 footprintPoint(JsonRef e, float z) {
    if (e.type() != JsonType::Array || e.size() < 2) return {0.0f, 0.0f, z};
    JsonRef::Iterator it = e.elements().begin();
    const JsonRef x = *it;
    const JsonRef y = *++it;
    if (x.type() != JsonType::Number || y.type() != JsonType::Number) return {0.0f, 0.0f, z};
    return {static_cast<float>(x.number()), static_cast<float>(y.number()), z};
}

// False for a building the wiring cannot use: too few points, a point that is not finite,
// or a box so large that listing it in the wiring grid would not end.
bool readBuilding(JsonRef e, float scale, CityBuilding& b) {
    b.groundZ = static_cast<float>(numberMember(e, "groundZ", 0.0));
    const float floorHeight = static_cast<float>(numberMember(e, "floorHeight", 3.2 * scale));
    const int32_t floors = toInt32(numberMember(e, "floors", 1.0));
    b.top = static_cast<float>(floors) * floorHeight + b.groundZ;
    b.unfinished = e.find("unfinished").flag();

    const JsonRef fp = e.find("footprint");
    if (fp.type() != JsonType::Array || fp.size() < 3) return false;
    b.footprint.reserve(fp.size());
    for (JsonRef pt : fp.elements()) {
        const V3 p = footprintPoint(pt, b.groundZ);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        b.footprint.push_back(p);
    }
    computeFootprintBox(b);
    if (buildingCellCount(b, std::max(1.0f, scale * kImportDropReachM * 2.0f)) > kMaxBuildingCells) return false;

    const JsonRef slabs = e.find("slabZ");
    b.slabZ.reserve(slabs.size());
    for (JsonRef z : slabs.elements()) b.slabZ.push_back(static_cast<float>(z.number()));
    return true;
}

// The units text and unit size of a document, as the reader takes them.
std::string_view unitsOf(JsonRef doc) {
    const JsonRef m = doc.find("units");
    return m ? m.text() : "cm";
}
double unitScaleOf(JsonRef doc) {
    const double v = numberMember(doc, "unitScale", 1.0);
    // A unit size that is not a positive finite number would scale every length by nonsense.
    return v > 0.0 && std::isfinite(v) ? v : 1.0;
}

// The whole file parsed into doc, which keeps the bytes; false (with error set) when it does
// not open or parse.
bool readDocument(const std::string& path, std::vector<char>& bytes, JsonDocument& doc, std::string& error) {
    if (!readWholeFile(path, bytes)) {
        error = "could not open " + path;
        return false;
    }
    const size_t size = bytes.size();
    bytes.push_back('\0');  // beyond the parsed range: a terminated text for anything C reads
    const char* cur = bytes.data();
    if (size == 0 || !doc.parse(cur, cur + size)) {
        error = "not valid JSON";
        return false;
    }
    return true;
}

}  // namespace

double unitsPerMetre(std::string_view units) {
    struct Unit {
        std::string_view name;
        double perMetre;
    };
    static constexpr Unit kUnits[] = {
        {"mm", 1000.0}, {"cm", 100.0},       {"m", 1.0},         {"km", 0.001},
        {"in", 39.3700787}, {"ft", 3.2808399}, {"mi", 0.0006213711922373339},
    };
    for (const Unit& u : kUnits)
        if (u.name == units) return u.perMetre;
    return 100.0;
}

bool readCityDocument(JsonRef doc, CityPlan& plan, CityWireReport& report) {
    plan = CityPlan{};
    if (doc.type() != JsonType::Object) {
        report.error = "not valid JSON";
        return false;
    }
    if (doc.find("format").text() != kFormat) {
        report.error = "not a KestrinCity cabling export";
        return false;
    }
    if (numberMember(doc, "version", 0.0) != 1.0) {
        report.error = "unknown export version (this Cables reads version 1)";
        return false;
    }

    const auto scale = static_cast<float>(unitsPerMetre(unitsOf(doc)) / unitScaleOf(doc));
    plan.scale = scale;
    report.scale = scale;

    const JsonRef poles = doc.find("poles");
    plan.poles.reserve(poles.size());
    plan.poleIndexById.reserve(poles.size());
    for (JsonRef e : poles.elements()) {
        const auto index = static_cast<int32_t>(plan.poles.size());
        plan.poles.push_back(readPole(e, scale));
        const int32_t id = toInt32(numberMember(e, "id", static_cast<double>(index)));
        plan.poleIndexById[id] = index;  // a later pole with the same id wins it
    }
    report.poles = static_cast<int32_t>(plan.poles.size());

    const JsonRef buildings = doc.find("buildings");
    plan.buildings.reserve(buildings.size());
    for (JsonRef e : buildings.elements()) {
        CityBuilding b;
        if (readBuilding(e, scale, b)) plan.buildings.push_back(std::move(b));
    }
    report.buildings = static_cast<int32_t>(plan.buildings.size());
    report.unfinishedBuildings = static_cast<int32_t>(
        std::count_if(plan.buildings.begin(), plan.buildings.end(), [](const CityBuilding& b) { return b.unfinished; }));

    const JsonRef runs = doc.find("powerRuns");
    plan.powerRuns.reserve(runs.size());
    for (JsonRef r : runs.elements()) {
        // An element that is not an array is still a run, of no poles.
        std::vector<int32_t>& ids = plan.powerRuns.emplace_back();
        ids.reserve(r.size());
        for (JsonRef id : r.elements()) ids.push_back(toInt32(id.number()));
    }
    return true;
}

bool readCityExport(const std::string& path, CityPlan& plan, CityWireReport& report) {
    plan = CityPlan{};
    std::vector<char> bytes;
    JsonDocument doc;
    return readDocument(path, bytes, doc, report.error) && readCityDocument(doc.root(), plan, report);
}

bool readCityHead(const std::string& path, CityFileHead& head) {
    std::vector<char> bytes;
    JsonDocument doc;
    std::string error;
    if (!readDocument(path, bytes, doc, error) || doc.root().type() != JsonType::Object) return false;
    head.format = doc.root().find("format").text();
    head.units = unitsOf(doc.root());
    head.unitScale = unitScaleOf(doc.root());
    return true;
}

CityWireOptions cityImportOptions(int32_t layerMask, float messy) {
    CityWireOptions o;
    o.power = (layerMask & 1) != 0;
    o.telephone = (layerMask & 2) != 0;
    o.drops = (layerMask & 4) != 0;
    o.messy = (layerMask & 8) != 0;
    o.trays = (layerMask & 16) != 0;
    o.messyAmount = messy;
    o.dropChance = 0.6f;
    o.maxSpanM = 120.0f;
    o.dropReachM = 25.0f;
    o.seed = 1;
    return o;
}

bool importCityFile(const std::string& path, const CityWireOptions& options, NetLayerOutputs& out,
                    CityWireReport& report) {
    for (NetLayerOutput& layer : out) {
        layer.spans.clear();
        layer.trays.clear();
    }
    CityPlan plan;
    if (!readCityExport(path, plan, report)) return false;
    wireCity(plan, options, out, report);
    return true;
}

}  // namespace kestrin
