// `kestrin render` and the rasteriser behind it: pictures read back and checked against where
// the host's own viewport projects the scene.
#include "app/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <stb_image.h>

#include "app/demo.h"
#include "cable/build.h"
#include "platform/viewport.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using fixture::runTool;
using fixture::ToolRun;

// Checks rendered pictures by comparing pixels, some from renderShaded called directly and some
// from PNG files written by the render subcommand and read back. Most pixel checks rest on a
// picture of an empty scene: whatever differs from that sky by more than a small threshold counts
// as drawn. That works only if the sky is rendered at the same size and with a matching view. The
// remaining tests cover the automatic camera and the exit codes for bad arguments.
class Render : public fixture::ScratchDirTest {};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Rows are packed without padding, three bytes a pixel: in a picture 320 wide, pixel (2, 1)
    // starts at byte (320 + 2) * 3 = 966. Nothing checks the range, so callers must stay inside
    // the picture.
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

Picture readPng(const fs::path& path) {
    Picture p;
    int channels = 0;
    // The final 3 makes the loader deliver three channels whatever the file holds; channels
    // receives the file's own count and is not used. The pointer frees the pixels with the
    // loader's own function.
    std::unique_ptr<uint8_t, void (*)(void*)> data(stbi_load(path.string().c_str(), &p.width, &p.height, &channels, 3),
                                                   stbi_image_free);
    // A file that cannot be loaded leaves rgb empty, so callers assert the size before they index
    // pixels.
    if (data) p.rgb.assign(data.get(), data.get() + size_t(p.width) * size_t(p.height) * 3);
    return p;
}

int difference(const uint8_t* a, const uint8_t* b) {
    // The largest gap in one channel, not the sum: (10, 20, 30) against (13, 15, 30) gives 5. The
    // bytes are promoted to int before subtracting, so a negative gap does not wrap.
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// A square of side 2 at height z facing up, in one material.
ShadedMesh square(float z, V3 colour) {
    ShadedMesh m;
    m.mesh.verts = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
    // Both triangles run counter-clockwise seen from above, which points their normals up +z; they
    // share the diagonal from corner 0 to corner 2.
    appendFace(m.mesh, {0, 1, 2}, 0, 1, {0, 0, 0});
    appendFace(m.mesh, {0, 2, 3}, 0, 1, {0, 0, 0});
    ensureMappingVertex(m.mesh);
    m.fallback = SurfaceLook{colour, 0.0f, 0.0f};
    return m;
}

TEST_F(Render, NearerSurfaceWinsInAnyOrderAndThreadsDoNotChangeThePicture) {
    RenderCamera cam;
    cam.eye = {0, 0, 10};
    // The small offset keeps the view from being exactly vertical, where a z up axis would not
    // settle which way the picture is turned.
    cam.target = {0, 0.01f, 0};
    RenderSettings settings;
    settings.width = 64;
    settings.height = 48;
    const ShadedMesh red = square(1.0f, {0.8f, 0.05f, 0.05f}), blue = square(0.0f, {0.05f, 0.05f, 0.8f});
    const Image a = renderShaded({red, blue}, cam, settings);
    const Image b = renderShaded({blue, red}, cam, settings);
    settings.threads = 1;
    const Image one = renderShaded({red, blue}, cam, settings);
    ASSERT_EQ(a.rgb.size(), size_t(64 * 48 * 3));
    EXPECT_EQ(a.rgb, b.rgb);
    EXPECT_EQ(a.rgb, one.rgb);
    // Pixel (32, 24), at byte (24 * 64 + 32) * 3 = 4704. Both squares cover it, so its colour
    // tells which one won.
    const uint8_t* centre = a.rgb.data() + (size_t(24) * 64 + 32) * 3;
    EXPECT_GT(centre[0], 2 * centre[2]) << "the red square is nearer the eye";
    const Image sky = renderShaded({}, cam, settings);
    // Compares just the three bytes of the top left pixel, which neither square reaches.
    EXPECT_EQ(0, std::memcmp(sky.rgb.data(), a.rgb.data(), 3)) << "the corner shows sky";
}

TEST_F(Render, TrianglesWithNonFiniteCornersAreLeftOut) {
    RenderCamera cam;
    cam.eye = {0, -6, 4};
    RenderSettings settings;
    settings.width = 48;
    settings.height = 32;
    const ShadedMesh red = square(0.0f, {0.8f, 0.05f, 0.05f});
    ShadedMesh bad = square(0.5f, {0.05f, 0.05f, 0.8f});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // There are still four vertices, so the face indices stay valid, and both triangles have at
    // least one non-finite corner. The picture must then equal the one without this mesh, byte for
    // byte.
    bad.mesh.verts = {{nan, 0, 0}, {1, inf, 0}, {1, 1, -inf}, {0, 0, nan}};
    EXPECT_EQ(renderShaded({red, bad}, cam, settings).rgb, renderShaded({red}, cam, settings).rgb);
}

TEST_F(Render, DemoPictureShowsEachCableWhereItsProjectionSays) {
    const fs::path json = file("demo.json"), png = file("shot.png");
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the tool reads it.
        std::ofstream(json) << demoSceneDescription(dir_.string());
    }
    const ToolRun r = runTool({"render", json.string(), "-o", png.string(), "--size", "640x360"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("640x360"), std::string::npos) << r.out;
    const Picture pic = readPng(png);
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 360);

    // The same camera as the description's viewport, through the host's own projection.
    SceneDesc desc;
    std::vector<SceneIssue> issues;
    // Parses the same text the tool was given, so the camera below comes from the description and
    // not from numbers repeated here.
    ASSERT_TRUE(readSceneDesc(demoSceneDescription(dir_.string()), "demo", desc, issues));
    ASSERT_TRUE(desc.settings.viewport);
    const ViewportDesc& v = *desc.settings.viewport;
    platform::ViewExp view(640, 360);
    view.SetPerspective(v.eye, v.target, v.fov);
    RenderCamera cam{{v.eye.x, v.eye.y, v.eye.z}, {v.target.x, v.target.y, v.target.z}, v.fov};
    RenderSettings settings;
    settings.width = 640;
    settings.height = 360;
    const Image sky = renderShaded({}, cam, settings);

    size_t covered = 0;
    for (size_t i = 0; i < pic.rgb.size(); i += 3) covered += difference(&pic.rgb[i], &sky.rgb[i]) > 12 ? 1 : 0;
    // A quarter of the 640 x 360 pixels is 57,600.
    EXPECT_GT(covered, pic.rgb.size() / 3 / 4) << "the street fills much of the picture";

    int checked = 0;
    for (const DemoCable& c : demoScene()) {
        // A point on the cable's centre line, halfway along its wire.
        const std::vector<Polyline> lines = hangWire(planCable(c.anchors, c.settings), c.settings, 0);
        ASSERT_FALSE(lines.empty()) << c.name;
        const V3 p = lines.front()[lines.front().size() / 2];
        platform::Point2 s;
        ASSERT_TRUE(view.MapWorldToScreen({p.x, p.y, p.z}, s)) << c.name;
        const int x = int(s.x), y = int(s.y);
        // The search below reads one pixel to each side, so points on the border or outside are
        // skipped; x may run from 1 to 638 and y from 1 to 358.
        if (x < 1 || y < 1 || x >= 639 || y >= 359) continue;
        ++checked;
        int best = 0;
        // Takes the strongest difference in a 3 x 3 block, since a thin wire may land a pixel away
        // from its truncated projection. It shows that something is drawn there, not which cable
        // it is.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const size_t k = (size_t(y + dy) * 640 + size_t(x + dx)) * 3;
                best = std::max(best, difference(pic.at(x + dx, y + dy), &sky.rgb[k]));
            }
        EXPECT_GT(best, 12) << c.name << " at pixel " << x << "," << y;
    }
    // Without this the test would pass even if every cable had been skipped as off the picture.
    EXPECT_GE(checked, 10);
}

TEST_F(Render, MeshFileIsFramedWholeInThePicture) {
    const fs::path glb = file("rope.glb"), png = file("rope.png");
    ASSERT_EQ(runTool({"cable", "-o", glb.string(), "--point", "0,0,300", "--point", "800,0,300", "--set", "profile=1",
                       "--set", "radius=6", "--set", "sagPercent=15"})
                  .code,
              0);
    const ToolRun r = runTool({"render", glb.string(), "-o", png.string(), "--size", "320x200", "--samples", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Picture pic = readPng(png);
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 200);
    // Sky is brighter at the top than at the bottom, so compare each pixel with a picture of
    // nothing; automatic framing looks the same way at anything, so any framed item will do.
    RenderSettings settings;
    settings.width = 320;
    settings.height = 200;
    settings.samples = 1;
    const Image sky = renderShaded({}, frameShaded({square(0.0f, {})}, 320, 200), settings);
    // The box starts inside out, so the first drawn pixel sets all four sides. If nothing is
    // drawn, maxX stays -1 and the assertion after the loop stops the test.
    int minX = 320, maxX = -1, minY = 200, maxY = -1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const int k = (y * 320 + x) * 3;
            if (difference(pic.at(x, y), &sky.rgb[size_t(k)]) <= 12) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    ASSERT_GE(maxX, 0) << "the rope is drawn";
    // A free pixel along each edge shows that the rope is not cut off by the frame.
    EXPECT_GT(minX, 0);
    EXPECT_LT(maxX, 319);
    EXPECT_GT(minY, 0);
    EXPECT_LT(maxY, 199);
    EXPECT_GT(maxX - minX, 320 / 2) << "and fills the picture";
}

TEST_F(Render, AutomaticCameraFramesTheSubjectsNotTheGroundUnderThem) {
    ShadedMesh ground = square(0.0f, {0.3f, 0.4f, 0.3f}), cable = square(5.0f, {0.1f, 0.1f, 0.1f});
    // Scaling about the origin takes the ground's corners to 1000 units out and leaves its height
    // at 0.
    for (V3& v : ground.mesh.verts) v = v * 1000.0f;
    cable.subject = true;
    const RenderCamera alone = frameShaded({cable}, 640, 360), over = frameShaded({ground, cable}, 640, 360);
    EXPECT_EQ(over.eye, alone.eye);
    EXPECT_EQ(over.target, alone.target);
    // With the flag cleared the huge ground counts as well, so the eye must move far from where it
    // stood for the cable alone.
    cable.subject = false;
    EXPECT_GT(length(frameShaded({ground, cable}, 640, 360).eye - alone.eye), 100.0f) << "no subject: all is framed";
}

TEST_F(Render, UsageErrorsExitTwoAndNameTheFault) {
    const fs::path json = file("s.json");
    std::ofstream(json) << R"({"format": "kestrin-scene", "version": 1, "nodes": [{"primitive": "box"}]})";
    const std::string out = file("p.png").string();
    // In these sizes 0x10 means no width and a height of 10, and 640 has no height at all. The
    // last row leaves out the output option, and the message must name it.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"render", json.string(), "-o", file("p.jpg").string()}, "p.jpg"},
        {{"render", json.string(), "-o", out, "--size", "640"}, "--size 640"},
        {{"render", json.string(), "-o", out, "--size", "0x10"}, "--size 0x10"},
        {{"render", json.string(), "-o", out, "--size", "9000x10"}, "--size 9000x10"},
        {{"render", json.string(), "-o", out, "--samples", "3"}, "--samples 3"},
        {{"render", file("none.json").string(), "-o", out}, "none.json"},
        {{"render", file("s.txt").string(), "-o", out}, "s.txt"},
        {{"render", json.string()}, "--output"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << ": " << r.err;
    }
    // Checked before the good run below, which writes to this same path.
    EXPECT_FALSE(fs::exists(out));
    // Succeeds with the same description and output path, so the failures above came from the
    // arguments that were changed.
    const ToolRun ok = runTool({"render", json.string(), "-o", out, "--size", "40x30"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(readPng(out).width, 40);
}

}  // namespace
}  // namespace kestrin
