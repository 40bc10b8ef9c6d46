// The demo scene, made in code so the tool needs no input files to show what it does.
#include "app/demo.h"

#include <functional>

namespace kestrin {

std::vector<DemoCable> demoScene() {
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
    return scene;
}

}  // namespace kestrin
