// The demo scene, made in code so the tool needs no input files to show what it does.
#include "app/demo.h"

#include <filesystem>
#include <functional>
#include <map>

#include "app/export.h"
#include "app/scene_reader.h"
#include "cable/cable_params.h"
#include "core/wind_write.h"

namespace kestrin {
namespace {

// The street runs along +x. The near kerb is at y = 0, the road 8 m wide, the far pavement
// 7 m deep up to the house wall at y = 1500; the poles stand on the far pavement.
constexpr float kStreetY = 950.0f;   // the pole line's wires
constexpr float kPoleY = 970.0f;     // the poles, just behind their wires
constexpr float kPoleStep = 1200.0f;
constexpr int kPoles = 6;
constexpr float kWallY = 1500.0f;    // the wall's face
constexpr float kPostY = -45.0f;     // the kerb's posts
constexpr float kPostStep = 250.0f;
constexpr float kPostTop = 86.0f;
constexpr float kLampY = -250.0f;
// Hardware apart from the cable (0) and the five bulb levels (1 to 5), so each keeps its look.
constexpr int32_t kDemoFittingMatID = 6;

std::string poleName(int i) { return "street_pole_" + std::to_string(i + 1); }
std::string postName(int i) { return "kerb_post_" + std::to_string(i + 1); }
float poleX(int i) { return kPoleStep * static_cast<float>(i); }
float postX(int i) { return 300.0f + kPostStep * static_cast<float>(i); }

struct Anchor {
    V3 point;
    std::string node;  // "" for a free point
};

// A tornado with a 10 m core crosses the street at mid-length, moving along +y at 20 m/s. Thin
// wires of reduced strength snap near its path and hang as loose ends by the last frame; the
// heavier telephone cable holds better.
void addStreet(const std::string& windDir, std::vector<DemoCable>& scene) {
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
        for (int i = 0; i < kPoles; ++i) {
            c.anchors.push_back({poleX(i), w.y, w.z});
            c.anchorNodes.push_back(poleName(i));
        }
        c.settings.radius = w.radius;
        c.settings.sagPercent = w.sag;
        c.settings.minFittingSize = 0.45f;
        c.settings.fittingMatID = kDemoFittingMatID;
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

// Plain geometry of the street, with the colours it is drawn in (wire colours, 0..255).
Json streetNodes() {
    Json nodes = Json::array();
    const auto colour = [](int r, int g, int b) { return Json::array({r, g, b}); };
    const auto box = [&](const std::string& name, V3 size, V3 at, const Json& rgb, const char* parent = nullptr) {
        Json n = {{"name", name},
                  {"primitive", "box"},
                  {"size", Json::array({size.x, size.y, size.z})},
                  {"position", Json::array({at.x, at.y, at.z})},
                  {"wireColor", rgb}};
        if (parent) n["parent"] = parent;
        nodes.push_back(n);
    };
    const auto cylinder = [&](const std::string& name, float radius, float height, V3 at, const Json& rgb,
                              const char* parent = nullptr) {
        Json n = {{"name", name},         {"primitive", "cylinder"}, {"radius", radius}, {"height", height},
                  {"sides", 16},          {"position", Json::array({at.x, at.y, at.z})}, {"wireColor", rgb}};
        if (parent) n["parent"] = parent;
        nodes.push_back(n);
    };
    nodes.push_back({{"name", "ground"},
                     {"primitive", "plane"},
                     {"size", Json::array({200000, 200000})},
                     {"position", Json::array({2800, 1500, -2})},
                     {"wireColor", colour(104, 110, 92)}});
    box("road", {7600, 800, 2}, {2800, 400, -1}, colour(62, 64, 68));
    for (int i = 0; i < 12; ++i) box("road_line_" + std::to_string(i + 1), {300, 12, 1}, {-200.0f + 600.0f * i, 400, 1}, colour(210, 206, 190));
    box("kerb_near", {7600, 600, 14}, {2800, -300, 0}, colour(138, 134, 128));
    box("kerb_far", {7600, 700, 14}, {2800, 1150, 0}, colour(138, 134, 128));

    // The house: a plaster wall with a cornice, shop windows, a door and upper windows.
    box("wall", {4200, 40, 700}, {1800, kWallY + 20.0f, 0}, colour(196, 174, 150));
    box("cornice", {4260, 70, 30}, {1800, kWallY + 15.0f, 700}, colour(232, 224, 210));
    box("plinth", {4200, 50, 40}, {1800, kWallY + 15.0f, 0}, colour(120, 112, 104));
    for (int i = 0; i < 7; ++i) {
        const float x = -50.0f + 600.0f * i;
        box("window_" + std::to_string(i + 1), {150, 8, 170}, {x, kWallY - 2.0f, 380}, colour(44, 54, 68));
        box("sill_" + std::to_string(i + 1), {170, 14, 8}, {x, kWallY - 6.0f, 372}, colour(232, 224, 210));
        if (i % 3 == 1)
            box("door_" + std::to_string(i + 1), {110, 8, 220}, {x, kWallY - 2.0f, 14}, colour(92, 58, 40));
        else
            box("shop_window_" + std::to_string(i + 1), {300, 8, 200}, {x, kWallY - 2.0f, 50}, colour(52, 64, 78));
    }
    // A second, taller house further back, past the end of the first, and a row of houses on
    // the near side, behind the viewer's shoulder.
    box("house_back", {2600, 900, 1100}, {5600, 2300, 0}, colour(150, 160, 170));
    box("house_near", {4400, 800, 700}, {5400, -1000, 0}, colour(168, 150, 134));
    box("house_near_cornice", {4440, 60, 30}, {5400, -595, 700}, colour(232, 224, 210));
    for (int i = 0; i < 7; ++i) {
        const float x = 3500.0f + 600.0f * i;
        for (float z : {120.0f, 420.0f})
            box("house_near_window_" + std::to_string(i + 1) + (z < 200.0f ? "a" : "b"), {150, 8, 190}, {x, -598, z},
                colour(44, 54, 68));
    }

    for (int i = 0; i < kPoles; ++i) {
        const std::string pole = poleName(i);
        cylinder(pole, 14, 1000, {poleX(i), kPoleY, 0}, colour(112, 84, 58));
        // The cross arm carries the two outer power wires on insulators.
        box(pole + "_arm", {14, 200, 14}, {0, kStreetY - kPoleY, 934}, colour(96, 74, 52), pole.c_str());
        for (float dy : {-40.0f, 40.0f})
            cylinder(pole + (dy < 0 ? "_insulator_a" : "_insulator_b"), 3.5f, 8, {0, kStreetY - kPoleY + dy, 942},
                     colour(200, 210, 200), pole.c_str());
    }
    for (int i = 0; i < 2; ++i)
        box("guy_anchor_" + std::to_string(i + 1), {30, 30, 30}, {i == 0 ? -450.0f : poleX(kPoles - 1) + 450.0f, kPoleY, 0},
            colour(110, 108, 104));
    for (int i = 0; i < 13; ++i) {
        cylinder(postName(i), 6, kPostTop, {postX(i), kPostY, 14}, colour(58, 60, 66));
        cylinder(postName(i) + "_cap", 8, 6, {0, 0, kPostTop}, colour(196, 160, 40), postName(i).c_str());
    }
    for (int i = 0; i < 3; ++i) {
        const std::string lamp = "lamp_post_" + std::to_string(i + 1);
        cylinder(lamp, 8, 500, {600.0f + 1200.0f * i, kLampY, 14}, colour(46, 52, 56));
        box(lamp + "_head", {60, 24, 14}, {0, 20, 490}, colour(46, 52, 56), lamp.c_str());
    }
    // Each kind of node (its name without numbers, as the export names its material) has a
    // material ID of its own, from 21 up, clear of the cables' IDs.
    std::map<std::string, int> ids;
    for (Json& n : nodes) {
        const std::string kind = geometryMaterialRole(n["name"].get<std::string>(), 0).name;
        n["matID"] = ids.try_emplace(kind, 21 + int(ids.size())).first->second;
    }
    return nodes;
}

}  // namespace

std::vector<DemoCable> demoScene(const std::string& windDir) {
    using Tweak = std::function<void(CableSettings&)>;
    const auto pole = [](int i, float z) { return Anchor{{poleX(i), kStreetY + 15.0f, z}, poleName(i)}; };
    const auto wall = [](float x, float z) { return Anchor{{x, kWallY, z}, "wall"}; };
    const auto post = [](int i) { return Anchor{{postX(i), kPostY, kPostTop + 14.0f}, postName(i)}; };
    const auto posts = [&](int from, int to) {
        std::vector<Anchor> a;
        for (int i = from; i <= to; ++i) a.push_back(post(i));
        return a;
    };
    const auto lamp = [](int i) { return Anchor{{600.0f + 1200.0f * i, kLampY, 495.0f}, "lamp_post_" + std::to_string(i + 1)}; };
    const struct {
        const char* name;
        std::vector<Anchor> anchors;
        Tweak tweak;
    } rows[] = {
        // The kerb's barrier: chains, ropes and a strap between posts.
        {"heavy_chain", posts(0, 3), [](CableSettings& s) { s.profile = 3; s.radius = 1.6f; s.linkLength = 12.0f; s.sagPercent = 12.0f; }},
        {"chain", posts(3, 6), [](CableSettings& s) { s.profile = 3; s.radius = 1.0f; s.linkLength = 8.0f; s.sagPercent = 10.0f; }},
        {"twisted_rope", posts(6, 8), [](CableSettings& s) { s.profile = 1; s.radius = 2.5f; s.layLength = 20.0f; s.sagPercent = 10.0f; }},
        {"braided_rope", posts(8, 10), [](CableSettings& s) { s.profile = 5; s.radius = 2.5f; s.layLength = 25.0f; s.sagPercent = 10.0f; }},
        {"flat_strap", posts(10, 12), [](CableSettings& s) { s.profile = 2; s.radius = 2.5f; s.sagPercent = 4.0f; }},
        // Guy wires hold the end poles to ground anchors.
        {"steel_wire_rope", {pole(0, 880), {{-450.0f, kPoleY, 30.0f}, "guy_anchor_1"}},
         [](CableSettings& s) { s.profile = 4; s.radius = 1.2f; s.layLength = 20.0f; s.sagPercent = 0.5f; }},
        {"turnbuckle", {pole(kPoles - 1, 880), {{poleX(kPoles - 1) + 450.0f, kPoleY, 30.0f}, "guy_anchor_2"}},
         [](CableSettings& s) { s.profile = 4; s.radius = 1.2f; s.sagPercent = 0.5f; s.endFitting = 4; }},
        // Service drops from the poles to the house.
        {"wires_side_by_side", {pole(0, 640), wall(250, 610)},
         [](CableSettings& s) { s.wires = 4; s.wireSpacing = 8.0f; s.wireLayout = 0; s.sagPercent = 5.0f; }},
        {"round_cable", {pole(1, 640), wall(850, 610)}, [](CableSettings& s) { s.radius = 1.4f; s.sagPercent = 5.0f; }},
        {"wall_plate", {wall(1550, 610), pole(1, 620)}, [](CableSettings& s) { s.radius = 1.4f; s.wallPlate = true; s.sagPercent = 5.0f; }},
        {"wires_stacked", {pole(2, 640), wall(2150, 610)},
         [](CableSettings& s) { s.wires = 4; s.wireSpacing = 8.0f; s.wireLayout = 1; s.sagPercent = 5.0f; }},
        {"wires_grid", {pole(2, 620), wall(2750, 600)},
         [](CableSettings& s) { s.wires = 4; s.wireSpacing = 8.0f; s.wireLayout = 2; s.sagPercent = 5.0f; }},
        {"eye_shackle", {pole(3, 640), wall(3550, 610)}, [](CableSettings& s) { s.radius = 1.4f; s.endFitting = 2; s.sagPercent = 5.0f; }},
        // Spans along the facade, hung from its fittings.
        {"eye_thimble_ferrule", {wall(-200, 650), wall(450, 650)}, [](CableSettings& s) { s.radius = 1.5f; s.endFitting = 1; }},
        {"snap_hook", {wall(2950, 650), wall(3600, 650)}, [](CableSettings& s) { s.radius = 1.5f; s.endFitting = 3; }},
        // Festoon lights zigzag across the road from lamp posts to poles.
        {"string_lights", {lamp(0), pole(1, 600), lamp(1), pole(2, 600), lamp(2)},
         [](CableSettings& s) {
             s.radius = 0.8f;
             s.sagPercent = 6.0f;
             s.segments = 40;
             s.lightsOn = true;
             s.lightSpacing = 45.0f;
             s.bulbSize = 6.0f;
             s.bulbDrop = 8.0f;
         }},
    };

    std::vector<DemoCable> scene;
    for (const auto& row : rows) {
        DemoCable c;
        c.name = row.name;
        c.settings.sagPercent = 8.0f;
        c.settings.minFittingSize = 0.45f;  // scene units are centimetres
        c.settings.fittingMatID = kDemoFittingMatID;
        row.tweak(c.settings);
        for (const Anchor& a : row.anchors) {
            c.anchors.push_back(a.point);
            c.anchorNodes.push_back(a.node);
        }
        scene.push_back(std::move(c));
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
    Json nodes = streetNodes(), objects = Json::array();
    const std::string windPath = windDir.empty() ? std::string() : (std::filesystem::path(windDir) / kDemoWindFile).string();
    for (const DemoCable& c : demoScene(windDir)) {
        Json params = cableParams(c.settings);
        if (c.street) {
            // The street's cables read the tornado's wind file at the reduced strength of thin wires.
            params["tornadoFile"] = windPath;
            params["tornadoStrength"] = 0.05f;
        }
        Json anchors = Json::array();
        for (size_t i = 0; i < c.anchors.size(); ++i) {
            const std::string node = i < c.anchorNodes.size() ? c.anchorNodes[i] : std::string();
            if (node.empty())
                anchors.push_back(point(c.anchors[i]));
            else
                anchors.push_back({{"point", point(c.anchors[i])}, {"node", node}});
        }
        objects.push_back({{"class", "KestrinCable"}, {"name", c.name}, {"params", params}, {"anchors", anchors}});
    }
    const Json scene = {{"format", "kestrin-scene"},
                        {"version", 1},
                        {"scene",
                         {{"unit", "centimeters"},
                          {"frameRate", 30},
                          {"range", Json::array({0, kDemoStreetFrame})},
                          {"time", kDemoStreetFrame},
                          {"viewport",
                           {{"width", 960},
                            {"height", 540},
                            {"eye", Json::array({-350, -250, 330})},
                            {"target", Json::array({2200, 800, 470})},
                            {"fov", 50}}}}},
                        {"nodes", nodes},
                        {"objects", objects}};
    return scene.dump(2);
}

}  // namespace kestrin
