#pragma once
// `kestrin render`: a shaded picture of a scene or a mesh file, drawn by a small software
// rasteriser of our own and written as PNG.
//
// The picture: triangles are depth-tested per sample (z-buffer) and shaded smoothly from the
// corner normals the export gives (smoothing groups), lit by a sun and a sky dome, with a
// little shine on hardware and glowing bulbs; distant surfaces fade toward the sky. Each pixel
// averages `samples` samples on a square grid in linear light (smooth edges), then goes to sRGB. Surfaces seen from behind are lit as their front, so open
// meshes and planes show from both sides.
//
// The camera is a perspective one as the host's viewport has it: eye, target, vertical field
// of view, z up, pixel (0, 0) at the top left; a world point maps to the same pixel as
// platform::ViewExp::MapWorldToScreen gives for the same camera and size.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/export.h"
#include "app/scene_reader.h"
#include "core/geometry.h"

namespace kestrin {

struct RenderCamera {
    V3 eye{0.0f, -500.0f, 300.0f};
    V3 target{0.0f, 0.0f, 0.0f};
    float fov = 45.0f;  // vertical, degrees
};

struct RenderSettings {
    int width = 1280;   // pixels
    int height = 720;
    int samples = 4;    // per pixel: 1, 4, 9 or 16 (a square grid)
    int threads = 0;    // 0: one per hardware thread (at most 16); the picture is the same for any count
};

// Colours are linear RGB, 0..1.
struct SurfaceLook {
    V3 colour{0.5f, 0.5f, 0.5f};
    float shine = 0.0f;     // 0 matte .. 1 polished metal
    float emission = 0.0f;  // light of its own, times colour
};

// The one colour lookup, so that the picture shows what the exports name: material ID matID as
// the role the export gives it (use: a cable's "cable", "socket", "fitting hardware", "bulb
// glass K", plain geometry's kind of node, each with its colour, metal and emission), or
// without one a neutral colour per ID (a mesh file's materials).
SurfaceLook surfaceLook(int32_t matID, const MaterialUse* use);

// A world-space mesh with the look of each material ID it uses; IDs not listed take fallback,
// or without one surfaceLook(ID, nullptr).
struct ShadedMesh {
    CableMesh mesh;
    std::map<int32_t, SurfaceLook> looks;
    std::optional<SurfaceLook> fallback;
    bool subject = false;  // what the automatic camera frames (a scene's plug-in objects)
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 8-bit sRGB, rows top to bottom, 3 bytes per pixel
};

// Draws the items. Indices must be valid (as the export checks them); nothing else can fail.
Image renderShaded(const std::vector<ShadedMesh>& items, const RenderCamera& camera, const RenderSettings& settings);

// A camera that shows every subject item whole (every item when none is a subject) from above
// and in front (-y, looking toward +y and down), for a picture of width:height; the default
// camera when there are no triangles.
RenderCamera frameShaded(const std::vector<ShadedMesh>& items, int width, int height);

// Writes PNG through a temporary file beside path. False with error naming the file.
bool writePng(const Image& image, const std::string& path, std::string& error);

// The items of the scene in the host at frame (the host's time is set to it): every plug-in
// object and every visible plain geometry node, as `kestrin run --geometry` exports them, looking
// as the export's roles of their material IDs say (nodeMaterialRoles; plain geometry in its wire
// colour), or with byMaterial by material ID alone (as for a mesh file of unknown make).
std::vector<ShadedMesh> sceneShadedMeshes(int frame, bool byMaterial = false);

struct RenderCommand {
    std::string input;         // scene (.json, .kcs) or mesh file (.obj, .gltf, .glb, .fbx, .ply)
    std::string output;        // .png
    std::optional<int> frame;  // default: the scene's current frame
    std::string size;          // "WxH"; default: the scene's viewport, else 1280x720
    int samples = 4;
};
int runRenderCommand(const RenderCommand& cmd, std::ostream& out, std::ostream& err);

// Renders the scene already in the host at frame to path, through the viewport when given
// (its size unless settings has one), else framed automatically. Prints one summary line on
// out. Returns the exit code (0, or 1 when the file cannot be written).
struct RenderRequest {
    std::string output;
    int frame = 0;
    std::optional<ViewportDesc> viewport;
    std::optional<std::pair<int, int>> size;
    int samples = 4;
    bool byMaterial = false;                 // plain geometry coloured by material ID
    std::string command = "kestrin render";  // for messages
};
int renderLoadedScene(const RenderRequest& request, std::ostream& out, std::ostream& err);

}  // namespace kestrin
