#pragma once
// The city generator's object, "KestrinCity", as its plug-in leaves it in a scene. Of all a
// city is, the cable import reads one thing: its cabling export, the JSON of its poles with
// their attachment points, its building footprints and its power runs, which the city plug-in
// writes on request. The stand-in holds that text (saved with the scene) and writes it where
// asked; it draws nothing.
//
// Beside it stands the companion script function that wires such cities
// (KestrinCables_WireCity): each city writes its export to a file of its own in the temporary
// folder, "KestrinCablesTool.importCity" wires it, and the nodes it made are collected.

#include <string>
#include <vector>

#include "platform/object.h"

namespace kestrin::platform {

constexpr Class_ID kestrinCityClassID(0x0b5a0003, 0);
inline constexpr const char* kKestrinCityClassName = "KestrinCity";

class CityObject : public GeomObject {
public:
    CityObject() = default;
    explicit CityObject(std::string text) : cabling(std::move(text)) {}

    // The cabling export's JSON text.
    std::string cabling;

    Class_ID ClassID() const override { return kestrinCityClassID; }
    void GetClassName(std::string& s) const override { s = kKestrinCityClassName; }
    // Writes the cabling export to path, replacing the file; false when it cannot be written.
    bool ExportCabling(const std::string& path) const;

    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
};

ClassDesc2* GetCityDesc();

// The scene's city objects' nodes, depth first from the root.
std::vector<INode*> CityNodes();

// The companion function: wires every city of nodes (others are passed over) with
// importCity(its export, messy, layerMask), in order, and returns the nodes made. It stops at a
// wiring that fails; lastReport then says why.
std::vector<INode*> WireCityObjects(const std::vector<INode*>& nodes, float messy, int layerMask);

}  // namespace kestrin::platform
