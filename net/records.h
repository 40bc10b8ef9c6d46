#pragma once
// What a cable network holds and how it is read: the hanging span (a fixed 40-byte record,
// saved byte for byte), the cable tray, the five layers a wired city is split into, and the
// plain record through which every evaluation reads the object's parameters at one time.
// Nothing here depends on the host.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/geometry.h"
#include "core/response.h"

namespace kestrin {

// One hanging span: a straight pair of ends that the catenary turns into a sagging wire.
// Stored in scene files as these 40 bytes, little-endian; the layout never changes.
struct NetSpan {
    V3 a;                     // start point, world units
    V3 b;                     // end point, world units
    float sagPercent = 0.0f;  // of the chord; times the sagScale parameter when evaluated
    float radius = 0.0f;      // world units; times the effective radius scale when evaluated
    uint8_t kind = 0;         // 0 power, 1 telephone, 2 service drop, 3 messy; never read back
    uint8_t matID = 0;        // zero-based, of the span's tube faces
    uint8_t reserved[2] = {0, 0};
    int32_t id = 0;           // seed of the span's sway and of its tornado variation
};
static_assert(sizeof(NetSpan) == 40);
static_assert(offsetof(NetSpan, sagPercent) == 24 && offsetof(NetSpan, radius) == 28);
static_assert(offsetof(NetSpan, kind) == 32 && offsetof(NetSpan, matID) == 33);
static_assert(offsetof(NetSpan, id) == 36);
static_assert(std::is_trivially_copyable_v<NetSpan>);

// One cable tray: a U channel swept along a closed centre line, with cables lying in it.
// The defaults are what a saved tray record that omits a field reads as.
struct NetTray {
    std::vector<V3> points;     // centre line of the channel floor; the first point repeated last
    float width = 30.0f;        // outer width
    float height = 8.0f;        // outer wall height
    float thickness = 0.4f;     // sheet thickness
    int32_t cableCount = 4;     // cables lying in it; at most 64 are built
    float cableRadius = 0.8f;
    uint8_t trayMatID = 0;      // zero-based, the channel
    uint8_t cableMatID = 1;     // zero-based, the cables in it
};

// The layers of a wired city, by index. The index is the bit of the import's layer mask and
// picks the node name, wire colour and object id of the network made for the layer.
enum NetLayer : int32_t {
    kNetPower = 0,
    kNetTelephone = 1,
    kNetServiceDrops = 2,
    kNetMessy = 3,
    kNetTrays = 4,
};
constexpr int32_t kNetLayerCount = 5;

struct NetLayerInfo {
    std::string_view nodeName;
    uint8_t wireColor[3];
    int32_t objectID;
};

constexpr std::array<NetLayerInfo, kNetLayerCount> kNetLayers = {{
    {"Cables_Power", {40, 40, 40}, 10},
    {"Cables_Telephone", {70, 55, 30}, 11},
    {"Cables_ServiceDrops", {30, 30, 80}, 12},
    {"Cables_Messy", {110, 40, 40}, 13},
    {"Cables_Trays", {160, 160, 160}, 14},
}};

// The object's parameters at one time, as every evaluation reads them. The defaults are what
// a caller presets before the record is filled; wind fields stay at their presets unless sway
// is on, tornado fields unless the tornado pass has a loaded wind field.
struct NetEvalSettings {
    int32_t segments = 12;
    int32_t sides = 6;
    float radiusScale = 1.0f;      // the parameter times the scene scale
    float sagScale = 1.0f;
    float windAmp = 0.0f;          // the sway amount times the scene scale; 0 without sway
    float windPeriod = 60.0f;      // frames
    float time = 0.0f;             // frames
    int32_t windSeed = 1;
    bool genUV = true;
    float uvLength = 100.0f;       // times the scene scale
    const WindField* windField = nullptr;                 // not owned; empty without tornado
    const std::vector<SpanState>* spanStates = nullptr;   // not owned; per span, in span order
    bool snapOn = true;
    float strength = 1.0f;
    // The span response's constants, handed on unchanged with snapOn and strength.
    float tensileMPa = 150.0f;
    float density = 2700.0f;
    float dragCoefficient = 1.2f;
    float fallRate = 2.5f;
};

// The span response record of these settings (snapOn, strength and the four constants).
inline WindResponse windResponseOf(const NetEvalSettings& s) {
    WindResponse r;
    r.snapOn = s.snapOn;
    r.strength = s.strength;
    r.tensileMPa = s.tensileMPa;
    r.density = s.density;
    r.dragCoefficient = s.dragCoefficient;
    r.fallRate = s.fallRate;
    return r;
}

}  // namespace kestrin
