#pragma once
// Pole wiring: a plan of a city (poles and their attachment points, building footprints, the
// runs of power poles) wired into the spans and trays of the five network layers: power wires
// pole to pole, a telephone wire per pole pair, service drops to the nearest wall, messy extra
// wires and strays, and trays inside unfinished buildings. Deterministic: every choice is a
// hash of pole indices, the pole pair or the seed, so a plan always gives the same lists, ids
// included. Plan lengths are scene units; the metre constants are multiplied by the plan's
// scale (scene units per metre).

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"
#include "net/records.h"

namespace kestrin {

struct CityPole {
    V3 pos;                  // foot of the pole
    V3 low;                  // lower attachment: telephone wire, service drops, messy wires
    std::vector<V3> attach;  // upper attachments, one power wire each; never empty from a file
    float height = 0.0f;
};

struct CityBuilding {
    std::vector<V3> footprint;  // outline in plan, closed implicitly; z = groundZ; >= 3 points
    float groundZ = 0.0f;
    float top = 0.0f;           // roof height
    bool unfinished = false;
    std::vector<float> slabZ;   // floor slab heights, lowest first
    V3 boxMin;                  // XY box of the footprint (z 0)
    V3 boxMax;
};

// Sets the building's XY box from its footprint.
void computeFootprintBox(CityBuilding& b);

struct CityPlan {
    float scale = 100.0f;                               // scene units per metre
    std::vector<CityPole> poles;                        // index = position
    std::unordered_map<int32_t, int32_t> poleIndexById;
    std::vector<CityBuilding> buildings;
    std::vector<std::vector<int32_t>> powerRuns;        // pole ids along each line of poles
};

// The values in the comments are what the city import always passes.
struct CityWireOptions {
    bool power = true;         // layer mask bit 0
    bool telephone = true;     // bit 1
    bool drops = true;         // bit 2
    bool messy = true;         // bit 3
    bool trays = true;         // bit 4
    float messyAmount = 0.0f;  // amount of disorder; 0 none
    float dropChance = 0.6f;   // probability that a pole gets a service drop
    float maxSpanM = 120.0f;   // longest pole-to-pole span, metres
    float dropReachM = 25.0f;  // reach of a service drop, metres
    int32_t seed = 1;
};

struct CityWireReport {
    int32_t poles = 0;
    int32_t runs = 0;
    int32_t buildings = 0;
    int32_t unfinishedBuildings = 0;
    std::array<int32_t, kNetLayerCount> layerSpans{};  // spans per layer (trays: 0)
    int32_t trays = 0;
    int32_t longGaps = 0;
    float scale = 100.0f;
    std::string error;                    // empty on success
};

struct NetLayerOutput {
    std::vector<NetSpan> spans;
    std::vector<NetTray> trays;
};
using NetLayerOutputs = std::array<NetLayerOutput, kNetLayerCount>;

// Building indices by grid cell: every cell a building's XY box touches lists it, in building
// order. A building whose box would cover more than kMaxBuildingCells cells is left out: at
// the usual 50 m cells that is a box of over 3 km by 3 km, no building's, and a few such boxes
// in an export of a few kilobytes would otherwise fill the grid with millions of cells.
struct BuildingGrid {
    float cell = 1.0f;
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;
};
constexpr int64_t kMaxBuildingCells = 1 << 12;

// Cells of size cell that the building's box covers (64 bits: a far box does not wrap).
int64_t buildingCellCount(const CityBuilding& b, float cell);
BuildingGrid buildBuildingGrid(const std::vector<CityBuilding>& buildings, float cell);

// The footprint edge nearest to p in plan: the distance (1e30 for no edge), the closest point
// (z 0) and the edge's right-hand normal, outward for a counter-clockwise outline (zero for a
// zero-length edge).
struct FootprintHit {
    float distance = 1e30f;
    V3 closest;
    V3 normal;
};
FootprintHit nearestFootprint(const CityBuilding& b, V3 p);

// The building of the nine cells around p whose footprint is nearest and closer than reach;
// with side != 0 only closest points on that side of dir count (+1 left, -1 right).
// Returns its index, or -1 with hit untouched.
int32_t nearestBuilding(const BuildingGrid& grid, const std::vector<CityBuilding>& buildings, V3 p,
                        float reach, int32_t side, V3 dir, FootprintHit& hit);

// Messy wires between one pole pair are held to this many, whatever the amount.
constexpr int64_t kMaxMessyPerPair = 4096;

// Clears the five outputs and wires the plan into them; fills the report's layer counts,
// runs, trays and long gaps. Never fails: an empty plan gives empty layers.
void wireCity(const CityPlan& plan, const CityWireOptions& options, NetLayerOutputs& out,
              CityWireReport& report);

}  // namespace kestrin
