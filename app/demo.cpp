// The demo scene, made in code so the tool needs no input files to show what it does.
#include "app/demo.h"

#include <filesystem>
#include <functional>

#include "app/scene_reader.h"
#include "cable/cable_params.h"
#include "core/wind_write.h"

namespace kestrin {
namespace {

// Poles every 12 m along x, 14 m across from the row above; a tornado with a 10 m core crosses
// the street at mid-length, moving along +y at 20 m/s. Thin wires of reduced strength snap near
// its path and hang as loose ends by the last frame; the heavier telephone cable holds better.
void addStreet(const std::string& windDir, std::vector<DemoCable>& scene) {
    constexpr float kStreetY = 1400.0f;
    constexpr int kPoles = 6;
    constexpr float kPoleStep = 1200.0f;

    TornadoTrack track;
    track.frames = kDemoStreetFrame + 1;
    track.unitsPerMetre = 100.0f;
    track.fromX = track.toX = 0.5f * kPoleStep * (kPoles - 1) / 100.0f;
    track.fromY = -40.0f;
    track.toY = 60.0f;
    track.record.coreRadius = 10.0f;
    const std::string windPath = (std::filesystem::path(windDir) / kDemoWindFile).string();
    if (!saveWindFile(windPath, makeTornadoTrack(track))) return;

    const struct {
        const char* name;
        float y, z, radius, sag;
        bool lights;
    } wires[] = {
        {"street_power_a", kStreetY - 40.0f, 950.0f, 0.8f, 3.0f, false},
        {"street_power_b", kStreetY + 40.0f, 950.0f, 0.8f, 3.0f, false},
        {"street_power_c", kStreetY, 900.0f, 1.0f, 3.0f, false},
        {"street_telephone", kStreetY, 700.0f, 1.5f, 4.0f, false},
        {"street_lights", kStreetY, 550.0f, 0.6f, 6.0f, true},
    };
    for (const auto& w : wires) {
        DemoCable c;
        c.name = w.name;
        for (int i = 0; i < kPoles; ++i) c.anchors.push_back({kPoleStep * static_cast<float>(i), w.y, w.z});
        c.settings.radius = w.radius;
        c.settings.sagPercent = w.sag;
        c.settings.minFittingSize = 0.45f;
        c.settings.segments = 32;
        if (w.lights) {
            c.settings.lightsOn = true;
            c.settings.lightSpacing = 60.0f;
            c.settings.bulbSize = 5.0f;
        }
        c.street = true;
        scene.push_back(std::move(c));
    }
}

}  // namespace

std::vector<DemoCable> demoScene(const std::string& windDir) {
    using Tweak = std::function<void(CableSettings&)>;
    const struct {
        const char* name;
        int anchors;  // 2: one span; 3: two spans with a bend in plan
        Tweak tweak;
    } rows[] = {
        {"round_cable", 2, [](CableSettings& s) { s.radius = 1.5f; }},
        {"twisted_rope", 2, [](CableSettings& s) { s.profile = 1; s.radius = 3.0f; s.layLength = 25.0f; }},
        {"flat_strap", 2, [](CableSettings& s) { s.profile = 2; s.radius = 3.0f; }},
        {"chain", 2, [](CableSettings& s) { s.profile = 3; s.radius = 1.0f; s.linkLength = 8.0f; }},
        {"steel_wire_rope", 2, [](CableSettings& s) { s.profile = 4; s.radius = 2.5f; s.layLength = 30.0f; }},
        {"braided_rope", 2, [](CableSettings& s) { s.profile = 5; s.radius = 3.0f; s.layLength = 30.0f; }},
        {"eye_thimble_ferrule", 2, [](CableSettings& s) { s.radius = 1.5f; s.endFitting = 1; }},
        {"eye_shackle", 2, [](CableSettings& s) { s.radius = 1.5f; s.endFitting = 2; }},
        {"snap_hook", 2, [](CableSettings& s) { s.radius = 1.5f; s.endFitting = 3; }},
        {"turnbuckle", 2, [](CableSettings& s) { s.radius = 1.5f; s.endFitting = 4; }},
        {"wall_plate", 2, [](CableSettings& s) { s.radius = 1.5f; s.wallPlate = true; }},
        {"wires_side_by_side", 2, [](CableSettings& s) { s.wires = 4; s.wireSpacing = 12.0f; s.wireLayout = 0; }},
        {"wires_stacked", 2, [](CableSettings& s) { s.wires = 4; s.wireSpacing = 12.0f; s.wireLayout = 1; }},
        {"wires_grid", 2, [](CableSettings& s) { s.wires = 4; s.wireSpacing = 12.0f; s.wireLayout = 2; }},
        {"string_lights", 3,
         [](CableSettings& s) {
             s.radius = 0.8f;
             s.lightsOn = true;
             s.lightSpacing = 40.0f;
             s.bulbSize = 5.0f;
             s.bulbDrop = 6.0f;
         }},
        {"heavy_chain", 3, [](CableSettings& s) { s.profile = 3; s.radius = 2.0f; s.linkLength = 16.0f; s.sagPercent = 10.0f; }},
    };

    std::vector<DemoCable> scene;
    float y = 0.0f;
    for (const auto& row : rows) {
        DemoCable c;
        c.name = row.name;
        c.settings.sagPercent = 8.0f;
        c.settings.minFittingSize = 0.45f;  // scene units are centimetres
        row.tweak(c.settings);
        if (row.anchors == 2) {
            c.anchors = {{0.0f, y, 200.0f}, {400.0f, y, 200.0f}};
        } else {
            c.anchors = {{0.0f, y, 200.0f}, {200.0f, y + 20.0f, 180.0f}, {400.0f, y, 200.0f}};
        }
        scene.push_back(std::move(c));
        y += 70.0f;
    }
    if (!windDir.empty()) addStreet(windDir, scene);
    return scene;
}

namespace {

Json point(const V3& p) { return Json::array({p.x, p.y, p.z}); }

// The cable's settings as the parameters the host object reads them from, row by row of the
// cable's parameter table (material ids are one-based there; the smallest fitting follows from
// the centimetre scene).
Json cableParams(const CableSettings& c) {
    Json params = Json::object();
    for (const CableParam& row : cableParamTable()) {
        const std::optional<platform::PBValue> v = cableParamValue(row, c);
        if (!v) continue;
        switch (row.def.type) {
            case platform::TYPE_FLOAT:
            case platform::TYPE_WORLD: params[row.def.name] = v->f; break;
            case platform::TYPE_BOOL: params[row.def.name] = v->i != 0; break;
            default: params[row.def.name] = v->i; break;
        }
    }
    return params;
}

}  // namespace

std::string demoSceneDescription(const std::string& windDir) {
    Json nodes = Json::array(), objects = Json::array();
    const std::string windPath = windDir.empty() ? std::string() : (std::filesystem::path(windDir) / kDemoWindFile).string();
    bool polesMade = false;
    for (const DemoCable& c : demoScene(windDir)) {
        Json params = cableParams(c.settings);
        Json anchors = Json::array();
        if (c.street) {
            // The street: the cables hang on the poles' tops and read the tornado's wind file
            // at the reduced strength of its thin wires.
            params["tornadoFile"] = windPath;
            params["tornadoStrength"] = 0.05f;
            if (!polesMade)
                for (size_t i = 0; i < c.anchors.size(); ++i)
                    nodes.push_back({{"name", "street_pole_" + std::to_string(i + 1)},
                                     {"primitive", "cylinder"},
                                     {"radius", 12},
                                     {"height", 1000},
                                     {"sides", 12},
                                     {"position", Json::array({c.anchors[i].x, c.anchors[i].y - 40.0f, 0})},
                                     {"wireColor", Json::array({120, 90, 60})}});
            polesMade = true;
            for (size_t i = 0; i < c.anchors.size(); ++i)
                anchors.push_back({{"point", point(c.anchors[i])}, {"node", "street_pole_" + std::to_string(i + 1)}});
        } else if (c.settings.wallPlate) {
            // The wall plate sits on a wall at the cable's first anchor.
            const V3 a = c.anchors.front();
            nodes.push_back({{"name", "wall"},
                             {"primitive", "box"},
                             {"size", Json::array({20, 120, 300})},
                             {"position", Json::array({a.x - 10.0f, a.y, 0})}});
            anchors.push_back({{"point", point(a)}, {"node", "wall"}});
            for (size_t i = 1; i < c.anchors.size(); ++i) anchors.push_back(point(c.anchors[i]));
        } else {
            for (const V3& p : c.anchors) anchors.push_back(point(p));
        }
        objects.push_back({{"class", "KestrinCable"}, {"name", c.name}, {"params", params}, {"anchors", anchors}});
    }
    const Json scene = {{"format", "kestrin-scene"},
                        {"version", 1},
                        {"scene",
                         {{"unit", "centimeters"},
                          {"frameRate", 30},
                          {"range", Json::array({0, kDemoStreetFrame})},
                          {"time", kDemoStreetFrame}}},
                        {"nodes", nodes},
                        {"objects", objects}};
    return scene.dump(2);
}

}  // namespace kestrin
