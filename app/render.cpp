// The software rasteriser behind `kestrin render`.
//
// How it works: every triangle is projected once (clipped against a near plane so that
// ground planes reaching behind the eye still draw) into a flat array of screen-space
// corners. The picture is cut into bands of pixel rows; triangles are binned into the bands
// their bounding boxes touch. Each band is then drawn on its own by one thread: its triangles
// are rasterised row by row over the span their edges leave (edge functions, samples at their
// centres) into a band-sized visibility buffer (depth as 1/z, which is linear in screen space,
// and the triangle index per sample). Only then is each pixel shaded: every triangle among its
// samples once, at the middle of the samples it won, with perspective-correct interpolation of
// the corner normals and positions, weighted by its share of the samples. Shading after
// visibility keeps the cost per pixel, not per overdraw or per sample; bands keep the buffers
// in cache and need no locks. Sun shadows come from a depth map drawn the same way along the
// sunlight.
#include "app/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>
#include <thread>

#include <stb_image_write.h>

#include "app/export.h"
#include "app/numbers.h"
#include "app/scene_builder.h"
#include "app/scene_runner.h"
#include "app/scene_roles.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr int kBandRows = 8;  // pixel rows per band
constexpr int kMaxSide = 8192;  // a picture's side at most: 8192 x 8192 pixels hold 200 MB

V3 mul(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// normalise, inline for the per-sample work.
inline V3 unit(V3 a) {
    const float l2 = dot(a, a);
    return l2 > 1e-24f ? a * (1.0f / std::sqrt(l2)) : V3{};
}
V3 mix(V3 a, V3 b, float t) { return a + (b - a) * t; }

float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
V3 srgbToLinear(V3 c) { return {srgbToLinear(c.x), srgbToLinear(c.y), srgbToLinear(c.z)}; }

// A float pixel or texel coordinate as an int, saturated well inside the int range.
int toCell(float v) { return int(std::clamp(v, -1.0e8f, 1.0e8f)); }

// The camera's frame: forward f, right r, up u (z up, as the host's viewport has them).
struct CameraFrame {
    V3 eye, f, r, u;
    float th = 1.0f;     // tan of half the vertical field of view
    float aspect = 1.0f;
};

CameraFrame cameraFrame(const RenderCamera& c, int width, int height) {
    CameraFrame k;
    k.eye = c.eye;
    k.f = normalise(c.target - c.eye);
    if (length(k.f) == 0.0f) k.f = {0.0f, 1.0f, 0.0f};
    k.r = normalise(cross(k.f, V3{0.0f, 0.0f, 1.0f}));
    if (length(k.r) == 0.0f) k.r = normalise(cross(k.f, V3{0.0f, 1.0f, 0.0f}));
    k.u = cross(k.r, k.f);
    const float fov = std::clamp(c.fov, 1.0f, 170.0f);
    k.th = std::tan(fov * 3.14159265358979f / 360.0f);
    k.aspect = float(width) / float(height);
    return k;
}

// The light: a sun, a sky dome and the haze distant surfaces fade into.
struct Lighting {
    V3 sunDir;                              // toward the sun
    V3 sun{1.7f, 1.44f, 1.12f};              // linear radiance
    V3 skyZenith{0.16f, 0.30f, 0.62f};
    V3 skyHorizon{0.72f, 0.78f, 0.86f};
    V3 groundBounce{0.20f, 0.18f, 0.15f};
    float hazeDistance = 1.0f;              // where surfaces are half faded
};

Lighting lightingFor(const CameraFrame& k, float sceneSize) {
    Lighting l;
    // Over the viewer's right shoulder and high: lit fronts, some form on round things, and
    // shadows falling back and to the left where they show.
    V3 back = V3{-k.f.x, -k.f.y, 0.0f};
    if (length(back) < 1e-6f) back = -k.u;
    back = normalise(back);
    const V3 right = normalise(V3{k.r.x, k.r.y, 0.0f});
    l.sunDir = normalise(back * 0.55f + right * 0.7f + V3{0.0f, 0.0f, 0.62f});
    l.hazeDistance = std::max(1.0f, sceneSize) * 4.0f;
    return l;
}

V3 skyColour(const Lighting& l, V3 dir) {
    const float up = dir.z;
    if (up >= 0.0f) return mix(l.skyHorizon, l.skyZenith, std::pow(up, 0.6f));
    // Below the horizon with nothing there: a soft floor tone, so objects do not float in sky.
    return mix(l.skyHorizon * 0.9f, V3{0.42f, 0.40f, 0.38f}, std::min(1.0f, -up * 4.0f));
}

// One projected triangle: screen corners in samples, 1/z, and world corners and normals.
struct RasterTri {
    float x[3], y[3], iz[3];
    V3 p[3], n[3];
    uint32_t look;
    int32_t y0, y1;  // sample rows its box covers, inclusive
};

struct Corner {
    V3 c;  // camera space: x right, y up, z forward
    V3 p, n;
};

struct Projector {
    CameraFrame k;
    float sw, sh;  // picture size in samples
    float nearZ;

    Corner toCamera(V3 p, V3 n) const {
        const V3 d = p - k.eye;
        return {{dot(d, k.r), dot(d, k.u), dot(d, k.f)}, p, n};
    }
    void emit(const Corner& a, const Corner& b, const Corner& c, uint32_t look, std::vector<RasterTri>& out) const {
        RasterTri t;
        const Corner* cs[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            const V3 q = cs[i]->c;
            const float iz = 1.0f / q.z;
            t.x[i] = (q.x * iz / (k.th * k.aspect) + 1.0f) * 0.5f * sw;
            t.y[i] = (1.0f - q.y * iz / k.th) * 0.5f * sh;
            t.iz[i] = iz;
            t.p[i] = cs[i]->p;
            t.n[i] = cs[i]->n;
        }
        const float area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
        if (!(std::fabs(area) > 1e-9f) || !std::isfinite(area)) return;  // also drops non-finite corners
        const float minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
        const float minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
        if (maxX < 0.0f || maxY < 0.0f || minX > sw || minY > sh) return;
        t.y0 = std::max(0, toCell(std::floor(minY - 0.5f)));
        t.y1 = std::min(int(sh) - 1, toCell(std::ceil(maxY - 0.5f)));
        if (t.y0 > t.y1) return;
        t.look = look;
        out.push_back(t);
    }
    // Clips the triangle against z = nearZ and emits what is left (none, one or two).
    void add(const Corner (&in)[3], uint32_t look, std::vector<RasterTri>& out) const {
        const bool keep[3] = {in[0].c.z >= nearZ, in[1].c.z >= nearZ, in[2].c.z >= nearZ};
        if (keep[0] && keep[1] && keep[2]) {
            emit(in[0], in[1], in[2], look, out);
            return;
        }
        Corner poly[4];
        int n = 0;
        for (int i = 0; i < 3; ++i) {
            const Corner& a = in[i];
            const Corner& b = in[(i + 1) % 3];
            if (keep[i]) poly[n++] = a;
            if (keep[i] != keep[(i + 1) % 3]) {
                const float s = (nearZ - a.c.z) / (b.c.z - a.c.z);
                poly[n++] = {mix(a.c, b.c, s), mix(a.p, b.p, s), mix(a.n, b.n, s)};
            }
        }
        for (int i = 1; i + 1 < n; ++i) emit(poly[0], poly[i], poly[i + 1], look, out);
    }
};

struct Scene {
    std::vector<RasterTri> tris;
    std::vector<SurfaceLook> looks;
};


// The box around the items' triangles (with subjectsOnly, the subject items' only).
void bounds(const std::vector<ShadedMesh>& items, V3& lo, V3& hi, bool& any, bool subjectsOnly = false) {
    any = false;
    lo = V3{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    hi = -lo;
    for (const ShadedMesh& item : items) {
        if (subjectsOnly && !item.subject) continue;
        for (const Tri& f : item.mesh.faces)
            for (int32_t v : {f.a, f.b, f.c}) {
                const V3 p = item.mesh.verts[size_t(v)];
                if (!std::isfinite(p.x + p.y + p.z)) continue;  // such corners draw nothing
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
                any = true;
            }
    }
}

int threadCount(int asked) {
    if (asked > 0) return asked;
    const unsigned h = std::thread::hardware_concurrency();
    return int(std::clamp(h, 1u, 16u));
}

// Runs work(band, worker) for every band, spread over the threads; worker is 0 .. threads - 1.
template <class Work>
void forEachBand(int bands, int threads, const Work& work) {
    std::atomic<int> next{0};
    auto run = [&](int worker) {
        for (int b = next++; b < bands; b = next++) work(b, worker);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < std::min(threads, bands); ++i) pool.emplace_back(run, i);
    run(0);
    for (std::thread& t : pool) t.join();
}

Scene project(const std::vector<ShadedMesh>& items, const Projector& pr, int threads) {
    // Each item on its own (in parallel), then joined in item order.
    std::vector<Scene> parts(items.size());
    forEachBand(int(items.size()), threads, [&](int i, int) {
        const ShadedMesh& item = items[size_t(i)];
        Scene& s = parts[size_t(i)];
        if (item.mesh.faces.empty()) return;
        const std::vector<V3> normals = faceCornerNormals(item.mesh);
        std::map<int32_t, uint32_t> lookIndex;
        int32_t lastID = -1;
        uint32_t look = 0;
        s.tris.reserve(item.mesh.faces.size());
        for (size_t f = 0; f < item.mesh.faces.size(); ++f) {
            const int32_t id = item.mesh.faceMatIDs[f];
            if (id != lastID || f == 0) {  // runs of one material are the rule
                auto [it, added] = lookIndex.try_emplace(id, uint32_t(s.looks.size()));
                if (added) {
                    auto known = item.looks.find(id);
                    s.looks.push_back(known != item.looks.end() ? known->second
                                      : item.fallback      ? *item.fallback
                                                           : surfaceLook(id, nullptr));
                }
                lastID = id;
                look = it->second;
            }
            const Tri& t = item.mesh.faces[f];
            const Corner c[3] = {pr.toCamera(item.mesh.verts[size_t(t.a)], normals[3 * f]),
                                 pr.toCamera(item.mesh.verts[size_t(t.b)], normals[3 * f + 1]),
                                 pr.toCamera(item.mesh.verts[size_t(t.c)], normals[3 * f + 2])};
            pr.add(c, look, s.tris);
        }
    });
    Scene s;
    size_t tris = 0;
    for (const Scene& p : parts) tris += p.tris.size();
    s.tris.reserve(tris);
    for (const Scene& p : parts) {
        const auto offset = uint32_t(s.looks.size());
        s.looks.insert(s.looks.end(), p.looks.begin(), p.looks.end());
        for (RasterTri t : p.tris) {
            t.look += offset;
            s.tris.push_back(t);
        }
    }
    return s;
}

// Linear light to 8-bit sRGB, with a soft shoulder so bright bulbs saturate gently.
struct Encoder {
    std::array<uint8_t, 4097> table{};
    Encoder() {
        for (size_t i = 0; i < table.size(); ++i) {
            const float c = float(i) / 4096.0f;
            const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
            table[i] = uint8_t(std::lround(std::clamp(s, 0.0f, 1.0f) * 255.0f));
        }
    }
    static float shoulder(float c) { return c < 0.8f ? c : 1.0f - 0.2f * std::exp(-(c - 0.8f) / 0.2f); }
    uint8_t operator()(float c) const { return c > 0.0f ? table[size_t(std::min(shoulder(c), 1.0f) * 4096.0f)] : 0; }
};

// Rasterises the listed triangles into rows row0 .. row0 + rows - 1 of a buffer sw samples
// wide (its first row being row0): each sample keeps the largest depth value (1/z, or height
// toward the sun) and, with ids, the triangle that gave it. Samples are taken at their centres;
// both windings draw.
void rasterRows(const std::vector<RasterTri>& tris, const std::vector<uint32_t>& list, int sw, int row0, int rows,
                float* depth, uint32_t* ids) {
    const int row1 = row0 + rows - 1;
    for (uint32_t id : list) {
        const RasterTri& t = tris[id];
        float x0 = t.x[0], y0 = t.y[0], x1 = t.x[1], y1 = t.y[1], x2 = t.x[2], y2 = t.y[2];
        float z0 = t.iz[0], z1 = t.iz[1], z2 = t.iz[2];
        float area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
        if (area < 0.0f) {
            std::swap(x1, x2), std::swap(y1, y2), std::swap(z1, z2);
            area = -area;
        }
        const int ya = std::max(row0, t.y0), yb = std::min(row1, t.y1);
        const int xa = std::max(0, toCell(std::floor(std::min({x0, x1, x2}) - 0.5f)));
        const int xb = std::min(sw - 1, toCell(std::ceil(std::max({x0, x1, x2}) - 0.5f)));
        if (ya > yb || xa > xb) continue;
        // Edge functions e_i(x, y) = a_i x + b_i y + c_i, >= 0 inside; depth as a plane.
        const float a0 = y1 - y2, b0 = x2 - x1, c0 = x1 * y2 - x2 * y1;
        const float a1 = y2 - y0, b1 = x0 - x2, c1 = x2 * y0 - x0 * y2;
        const float a2 = y0 - y1, b2 = x1 - x0, c2 = x0 * y1 - x1 * y0;
        const float inv = 1.0f / area;
        const float za = (a0 * z0 + a1 * z1 + a2 * z2) * inv;
        const float zb = (b0 * z0 + b1 * z1 + b2 * z2) * inv;
        const float zc = (c0 * z0 + c1 * z1 + c2 * z2) * inv;
        const float ea[3] = {a0, a1, a2}, eb[3] = {b0, b1, b2}, ec[3] = {c0, c1, c2};
        for (int y = ya; y <= yb; ++y) {
            const float py = float(y) + 0.5f;
            // The row's span from the three edges, so thin slanted triangles (wires) cost their
            // width rather than their box; the edge tests below still decide each sample.
            float lo = float(xa), hi = float(xb);
            for (int e = 0; e < 3; ++e) {
                const float k = eb[e] * py + ec[e];
                if (ea[e] > 0.0f) lo = std::max(lo, std::floor(-k / ea[e] - 0.5f));
                else if (ea[e] < 0.0f) hi = std::min(hi, std::ceil(-k / ea[e] - 0.5f));
                else if (k < 0.0f) hi = lo - 1.0f;
            }
            if (lo > hi) continue;
            const int x0r = int(lo), x1r = int(hi);
            float* drow = depth + size_t(y - row0) * size_t(sw);
            uint32_t* irow = ids ? ids + size_t(y - row0) * size_t(sw) : nullptr;
            const float px0 = float(x0r) + 0.5f;
            float e0 = a0 * px0 + b0 * py + c0, e1 = a1 * px0 + b1 * py + c1, e2 = a2 * px0 + b2 * py + c2;
            float z = za * px0 + zb * py + zc;
            for (int x = x0r; x <= x1r; ++x) {
                if (e0 >= 0.0f && e1 >= 0.0f && e2 >= 0.0f && z > drow[x]) {
                    drow[x] = z;
                    if (irow) irow[x] = id;
                }
                e0 += a0, e1 += a1, e2 += a2, z += za;
            }
        }
    }
}

// The sun's depth map: an orthographic view along the sunlight over the part of the scene the
// camera sees, each texel holding the height toward the sun of the nearest surface.
struct ShadowMap {
    V3 r, u, f;  // across, up, and along the light
    float minR = 0.0f, maxU = 0.0f, top = 0.0f, texel = 1.0f;
    int size = 0;
    std::vector<float> depth;

    // How much of the sun reaches p on a surface facing n: 0 in shadow .. 1 lit. Five by five
    // taps, so that wires thinner than a texel still cast an unbroken, if faint, line.
    float lit(V3 p, V3 n) const {
        if (size == 0) return 1.0f;
        const V3 q = p + n * (1.5f * texel);
        const float x = (dot(q, r) - minR) / texel, y = (maxU - dot(q, u)) / texel;
        const float h = top - dot(q, f) + 2.5f * texel;
        const int cx = toCell(std::floor(x)), cy = toCell(std::floor(y));
        if (cx < 2 || cy < 2 || cx >= size - 2 || cy >= size - 2) return 1.0f;
        int seen = 0;
        for (int j = -2; j <= 2; ++j) {
            const float* row = depth.data() + size_t(cy + j) * size_t(size);
            for (int i = -2; i <= 2; ++i) seen += row[cx + i] <= h ? 1 : 0;
        }
        return float(seen) / 25.0f;
    }
};

ShadowMap shadowMap(const std::vector<ShadedMesh>& items, const CameraFrame& k, V3 sunDir, float reach, int size,
                    int threads) {
    ShadowMap m;
    m.f = -sunDir;
    m.r = normalise(cross(m.f, V3{0.0f, 0.0f, 1.0f}));
    if (length(m.r) == 0.0f) m.r = V3{1.0f, 0.0f, 0.0f};
    m.u = cross(m.r, m.f);
    // The map covers what the camera sees up to reach: the eye and the far corners of its view.
    float minR = std::numeric_limits<float>::max(), maxR = -minR, minU = minR, maxU = -minR;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            for (float d : {0.0f, reach}) {
                const V3 c = k.eye + (k.f + k.r * (sx * k.th * k.aspect) + k.u * (sy * k.th)) * d;
                minR = std::min(minR, dot(c, m.r)), maxR = std::max(maxR, dot(c, m.r));
                minU = std::min(minU, dot(c, m.u)), maxU = std::max(maxU, dot(c, m.u));
            }
    float top = -std::numeric_limits<float>::max();
    for (const ShadedMesh& item : items)
        for (const V3& p : item.mesh.verts)
            if (std::isfinite(p.x + p.y + p.z)) top = std::max(top, -dot(p, m.f));
    if (top == -std::numeric_limits<float>::max()) return m;
    m.size = size;
    m.texel = std::max(maxR - minR, maxU - minU) / float(size);
    if (!(m.texel > 0.0f)) return ShadowMap{};
    m.minR = minR;
    m.maxU = maxU;
    m.top = top + 1.0f;  // heights toward the sun stay above the cleared 0

    std::vector<std::vector<RasterTri>> parts(items.size());
    forEachBand(int(items.size()), threads, [&](int i, int) {
        const CableMesh& mesh = items[size_t(i)].mesh;
        for (const Tri& f : mesh.faces) {
            RasterTri t;
            const int32_t v[3] = {f.a, f.b, f.c};
            for (int c = 0; c < 3; ++c) {
                const V3 p = mesh.verts[size_t(v[c])];
                t.x[c] = (dot(p, m.r) - m.minR) / m.texel;
                t.y[c] = (m.maxU - dot(p, m.u)) / m.texel;
                t.iz[c] = m.top - dot(p, m.f);
            }
            const float minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
            const float minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
            if (!(maxX >= 0.0f && maxY >= 0.0f && minX <= float(size) && minY <= float(size))) continue;
            if (!std::isfinite(minX + maxX + minY + maxY + t.iz[0] + t.iz[1] + t.iz[2])) continue;
            t.y0 = std::max(0, toCell(std::floor(minY - 0.5f)));
            t.y1 = std::min(size - 1, toCell(std::ceil(maxY - 0.5f)));
            if (t.y0 <= t.y1) parts[size_t(i)].push_back(t);
        }
    });
    std::vector<RasterTri> tris;
    for (const std::vector<RasterTri>& p : parts) tris.insert(tris.end(), p.begin(), p.end());
    constexpr int kRows = 64;
    const int bands = (size + kRows - 1) / kRows;
    std::vector<std::vector<uint32_t>> lists(static_cast<size_t>(bands));
    for (uint32_t i = 0; i < tris.size(); ++i)
        for (int b = tris[i].y0 / kRows; b <= tris[i].y1 / kRows; ++b) lists[size_t(b)].push_back(i);
    m.depth.assign(size_t(size) * size_t(size), 0.0f);
    forEachBand(bands, threads, [&](int band, int) {
        const int row0 = band * kRows;
        rasterRows(tris, lists[size_t(band)], size, row0, std::min(kRows, size - row0),
                   m.depth.data() + size_t(row0) * size_t(size), nullptr);
    });
    return m;
}

struct Renderer {
    const Scene& scene;
    const Projector& pr;
    const Lighting& light;
    const ShadowMap& shadow;
    int width, height, grid;  // grid x grid samples per pixel
    std::vector<std::vector<uint32_t>> bands;
    Image& image;
    Encoder encode;

    V3 shade(uint32_t id, float sx, float sy, V3 viewDir) const {
        const RasterTri& t = scene.tris[id];
        const SurfaceLook& look = scene.looks[t.look];
        // Screen barycentrics, then perspective-correct weights through 1/z.
        const float area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
        float l0 = ((t.x[1] - sx) * (t.y[2] - sy) - (t.y[1] - sy) * (t.x[2] - sx)) / area;
        float l1 = ((t.x[2] - sx) * (t.y[0] - sy) - (t.y[2] - sy) * (t.x[0] - sx)) / area;
        float l2 = 1.0f - l0 - l1;
        l0 *= t.iz[0], l1 *= t.iz[1], l2 *= t.iz[2];
        const float sum = l0 + l1 + l2;
        l0 /= sum, l1 /= sum, l2 /= sum;
        const V3 p = t.p[0] * l0 + t.p[1] * l1 + t.p[2] * l2;
        V3 n = unit(t.n[0] * l0 + t.n[1] * l1 + t.n[2] * l2);
        if (dot(n, n) == 0.0f) n = unit(cross(t.p[1] - t.p[0], t.p[2] - t.p[0]));
        if (dot(n, viewDir) > 0.0f) n = -n;  // seen from behind: light it as its front

        float sunLit = std::max(0.0f, dot(n, light.sunDir));
        if (sunLit > 0.0f) sunLit *= shadow.lit(p, n);
        const float up = 0.5f + 0.5f * n.z;
        const V3 sky = mix(light.groundBounce, mix(light.skyHorizon, light.skyZenith, 0.5f), up);
        V3 c = mul(look.colour, light.sun * sunLit + sky);
        if (look.shine > 0.0f) {
            // Blinn highlight; metal tints it by its colour and reflects the sky.
            const V3 h = unit(light.sunDir - viewDir);
            const float power = 8.0f + 120.0f * look.shine;
            const float specular = std::pow(std::max(0.0f, dot(n, h)), power) * look.shine * (power + 8.0f) / 64.0f;
            const V3 tint = mix(V3{1.0f, 1.0f, 1.0f}, look.colour, look.shine);
            const V3 refl = viewDir - n * (2.0f * dot(viewDir, n));
            c += mul(tint, light.sun * (sunLit > 0.0f ? specular * std::min(1.0f, 4.0f * sunLit) : 0.0f) +
                               skyColour(light, refl) * (0.35f * look.shine));
        }
        c += look.colour * look.emission;
        const float dist = length(p - pr.k.eye);
        const float haze = 1.0f - std::exp(-dist / light.hazeDistance * 0.69f);
        return mix(c, skyColour(light, viewDir), haze * 0.6f);
    }

    V3 rayDir(float sx, float sy) const {
        const float nx = 2.0f * sx / pr.sw - 1.0f;
        const float ny = 1.0f - 2.0f * sy / pr.sh;
        return unit(pr.k.f + pr.k.r * (nx * pr.k.th * pr.k.aspect) + pr.k.u * (ny * pr.k.th));
    }

    void drawBand(int band, std::vector<float>& depth, std::vector<uint32_t>& ids) const {
        const int sw = width * grid;
        const int row0 = band * kBandRows * grid;
        const int rows = std::min(kBandRows, height - band * kBandRows) * grid;
        std::fill(depth.begin(), depth.begin() + size_t(sw) * size_t(rows), 0.0f);
        std::fill(ids.begin(), ids.begin() + size_t(sw) * size_t(rows), UINT32_MAX);
        rasterRows(scene.tris, bands[size_t(band)], sw, row0, rows, depth.data(), ids.data());
        // Each pixel: every surface among its samples is shaded once, at the middle of the
        // samples it covers, and weighted by their count (the sky likewise); coverage gives the
        // smooth edges, and the shading cost stays near one per pixel inside surfaces.
        const float norm = 1.0f / float(grid * grid);
        constexpr int kMaxSamples = 16;
        uint32_t seen[kMaxSamples];
        int count[kMaxSamples];
        float cx[kMaxSamples], cy[kMaxSamples];
        for (int py = band * kBandRows; py < band * kBandRows + rows / grid; ++py) {
            for (int px = 0; px < width; ++px) {
                int distinct = 0;
                for (int j = 0; j < grid; ++j) {
                    const int sy = py * grid + j;
                    const uint32_t* irow = ids.data() + size_t(sy - row0) * size_t(sw);
                    for (int i = 0; i < grid; ++i) {
                        const int sx = px * grid + i;
                        const uint32_t id = irow[sx];
                        int k = 0;
                        while (k < distinct && seen[k] != id) ++k;
                        if (k == distinct) {
                            seen[k] = id, count[k] = 0, cx[k] = 0.0f, cy[k] = 0.0f;
                            ++distinct;
                        }
                        ++count[k];
                        cx[k] += float(sx) + 0.5f;
                        cy[k] += float(sy) + 0.5f;
                    }
                }
                V3 sum{};
                for (int k = 0; k < distinct; ++k) {
                    const float fx = cx[k] / float(count[k]), fy = cy[k] / float(count[k]);
                    const V3 dir = rayDir(fx, fy);
                    sum += (seen[k] == UINT32_MAX ? skyColour(light, dir) : shade(seen[k], fx, fy, dir)) * float(count[k]);
                }
                uint8_t* o = image.rgb.data() + (size_t(py) * size_t(width) + size_t(px)) * 3;
                o[0] = encode(sum.x * norm), o[1] = encode(sum.y * norm), o[2] = encode(sum.z * norm);
            }
        }
    }
};

}  // namespace

SurfaceLook surfaceLook(int32_t matID, const MaterialUse* use) {
    if (use) {
        SurfaceLook look{use->colour, std::clamp(use->metallic * (1.0f - 0.5f * use->roughness), 0.0f, 1.0f), 0.0f};
        if (use->emissiveStrength > 0.0f && dot(use->emissive, use->emissive) > 0.0f) {
            // Glass glows in its emission colour; the picture's light is a few times the sun's
            // at most, so strengths map gently onto it.
            look.colour = use->emissive;
            look.emission = std::min(1.8f, 0.3f + 0.15f * use->emissiveStrength);
            look.shine = std::max(look.shine, 0.3f);
        } else if (look.shine == 0.0f) {
            look.shine = 0.15f * (1.0f - use->roughness);  // a little sheen on plastic and rope
        }
        return look;
    }
    static const V3 palette[] = {{0.62f, 0.60f, 0.56f}, {0.55f, 0.42f, 0.30f}, {0.40f, 0.48f, 0.58f},
                                 {0.58f, 0.40f, 0.38f}, {0.45f, 0.55f, 0.42f}, {0.66f, 0.62f, 0.48f}};
    return {srgbToLinear(palette[uint32_t(matID) % 6u]), 0.1f, 0.0f};
}

Image renderShaded(const std::vector<ShadedMesh>& items, const RenderCamera& camera, const RenderSettings& settings) {
    Image image;
    image.width = std::max(1, settings.width);
    image.height = std::max(1, settings.height);
    image.rgb.assign(size_t(image.width) * size_t(image.height) * 3, 0);
    const int grid = std::clamp(int(std::lround(std::sqrt(double(std::max(1, settings.samples))))), 1, 4);

    V3 lo, hi;
    bool any = false;
    bounds(items, lo, hi, any);
    const float size = any ? length(hi - lo) : 1000.0f;
    Projector pr;
    pr.k = cameraFrame(camera, image.width, image.height);
    pr.sw = float(image.width * grid);
    pr.sh = float(image.height * grid);
    // Near enough for close-ups, far enough that 1/z keeps its precision over the scene.
    float farthest = 1.0f;
    if (any)
        for (V3 c : {lo, hi, V3{lo.x, lo.y, hi.z}, V3{lo.x, hi.y, lo.z}, V3{hi.x, lo.y, lo.z}, V3{hi.x, hi.y, lo.z},
                     V3{hi.x, lo.y, hi.z}, V3{lo.x, hi.y, hi.z}})
            farthest = std::max(farthest, dot(c - pr.k.eye, pr.k.f));
    pr.nearZ = std::max(1e-4f, std::min(farthest * 1e-5f, length(camera.target - camera.eye) * 1e-3f));
    const Lighting light = lightingFor(pr.k, size);
    const int threads = threadCount(settings.threads);
    const Scene scene = project(items, pr, threads);

    const ShadowMap shadow = shadowMap(items, pr.k, light.sunDir, std::min(farthest, 2.5f * length(camera.target - camera.eye)),
                                       std::clamp(int(std::max(pr.sw, pr.sh)), 512, 2048), threads);

    Renderer r{scene, pr, light, shadow, image.width, image.height, grid, {}, image, {}};
    const int bandCount = (image.height + kBandRows - 1) / kBandRows;
    r.bands.resize(size_t(bandCount));
    const int bandSamples = kBandRows * grid;
    for (uint32_t i = 0; i < scene.tris.size(); ++i)
        for (int b = scene.tris[i].y0 / bandSamples; b <= scene.tris[i].y1 / bandSamples; ++b) r.bands[size_t(b)].push_back(i);

    std::vector<std::vector<float>> depth(static_cast<size_t>(threads));
    std::vector<std::vector<uint32_t>> ids(static_cast<size_t>(threads));
    forEachBand(bandCount, threads, [&](int band, int worker) {
        std::vector<float>& d = depth[size_t(worker)];
        std::vector<uint32_t>& i = ids[size_t(worker)];
        d.resize(size_t(image.width * grid) * size_t(bandSamples));
        i.resize(d.size());
        r.drawBand(band, d, i);
    });
    return image;
}

RenderCamera frameShaded(const std::vector<ShadedMesh>& items, int width, int height) {
    RenderCamera cam;
    V3 lo, hi;
    bool any = false;
    // The cables, not the ground they hang over.
    const bool subjects = std::any_of(items.begin(), items.end(), [](const ShadedMesh& i) { return i.subject; });
    bounds(items, lo, hi, any, subjects);
    if (!any) return cam;
    const V3 centre = (lo + hi) * 0.5f;
    const float radius = std::max(1e-3f, 0.5f * length(hi - lo));
    const float aspect = float(std::max(1, width)) / float(std::max(1, height));
    const float half = cam.fov * 3.14159265358979f / 360.0f;
    const float halfNarrow = std::min(half, std::atan(std::tan(half) * aspect));
    const V3 dir = normalise(V3{-0.35f, -1.0f, 0.55f});
    cam.target = centre;
    cam.eye = centre + dir * (radius / std::sin(halfNarrow) * 1.02f);
    return cam;
}

bool writePng(const Image& image, const std::string& path, std::string& error) {
    std::error_code ec;
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string tmp = path + ".partial";
    if (!stbi_write_png(tmp.c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3)) {
        fs::remove(tmp, ec);
        error = path + ": cannot write the file";
        return false;
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        error = path + ": cannot write the file: " + ec.message();
        return false;
    }
    return true;
}

std::vector<ShadedMesh> sceneShadedMeshes(int frame, bool byMaterial) {
    const TimeValue t = frame * GetTicksPerFrame();
    GetCOREInterface()->SetTime(t, false);
    const std::vector<INode*> plugin = pluginNodes();
    std::vector<ShadedMesh> items;
    for (INode* node : meshNodes(true)) {
        ShadedMesh item;
        item.mesh = renderMeshAt(node, t);
        if (item.mesh.faces.empty()) continue;
        item.subject = std::find(plugin.begin(), plugin.end(), node) != plugin.end();
        if (!byMaterial)
            for (const MaterialUse& use : nodeMaterialRoles(node, item.mesh, t))
                item.looks.try_emplace(use.matID, surfaceLook(use.matID, &use));
        items.push_back(std::move(item));
    }
    return items;
}

int renderLoadedScene(const RenderRequest& rq, std::ostream& out, std::ostream& err) {
    RenderSettings settings;
    settings.samples = rq.samples;
    if (rq.size) {
        settings.width = rq.size->first;
        settings.height = rq.size->second;
    } else if (rq.viewport) {
        settings.width = rq.viewport->width;
        settings.height = rq.viewport->height;
    }
    if (settings.width > kMaxSide || settings.height > kMaxSide) {
        err << rq.command << ": the viewport's " << settings.width << "x" << settings.height
            << " is larger than a picture can be (" << kMaxSide << " a side); give --size\n";
        return 1;
    }
    const std::vector<ShadedMesh> items = sceneShadedMeshes(rq.frame, rq.byMaterial);
    RenderCamera camera;
    if (rq.viewport) {
        camera.eye = V3{rq.viewport->eye.x, rq.viewport->eye.y, rq.viewport->eye.z};
        camera.target = V3{rq.viewport->target.x, rq.viewport->target.y, rq.viewport->target.z};
        camera.fov = rq.viewport->fov;
    } else {
        camera = frameShaded(items, settings.width, settings.height);
    }
    const auto start = std::chrono::steady_clock::now();
    const Image image = renderShaded(items, camera, settings);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string error;
    if (!writePng(image, rq.output, error)) {
        err << rq.command << ": " << error << "\n";
        return 1;
    }
    size_t triangles = 0;
    for (const ShadedMesh& item : items) triangles += item.mesh.faces.size();
    char timing[64];
    std::snprintf(timing, sizeof timing, "drawn in %.3f s (%.1f M triangles/s)", seconds,
                  double(triangles) / std::max(seconds, 1e-9) * 1e-6);
    out << rq.output << ": " << image.width << "x" << image.height << ", " << triangles << " triangles, "
        << settings.samples << " samples per pixel, frame " << rq.frame << ", " << timing << "\n";
    return 0;
}

namespace {

bool parseSize(const std::string& s, int& w, int& h) {
    const size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string_view text(s);
    return parseNumber(text.substr(0, x), w) && parseNumber(text.substr(x + 1), h) && w >= 1 && h >= 1 &&
           w <= kMaxSide && h <= kMaxSide;
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

int runRenderCommand(const RenderCommand& cmd, std::ostream& out, std::ostream& err) {
    const char* self = "kestrin render";
    if (lowerExtension(cmd.output) != ".png") {
        err << self << ": -o " << cmd.output << ": the picture is written as PNG (use .png)\n";
        return 2;
    }
    RenderRequest rq;
    rq.output = cmd.output;
    rq.samples = cmd.samples;
    if (cmd.samples != 1 && cmd.samples != 4 && cmd.samples != 9 && cmd.samples != 16) {
        err << self << ": --samples " << cmd.samples << ": use 1, 4, 9 or 16 samples per pixel\n";
        return 2;
    }
    if (!cmd.size.empty()) {
        int w = 0, h = 0;
        if (!parseSize(cmd.size, w, h)) {
            err << self << ": --size " << cmd.size << ": not a picture size WxH (1 to " << kMaxSide << " each)\n";
            return 2;
        }
        rq.size = std::pair{w, h};
    }
    const std::string ext = lowerExtension(cmd.input);
    const bool scene = ext == ".json" || ext == ".kcs";
    if (!scene && ext != ".obj" && ext != ".gltf" && ext != ".glb" && ext != ".fbx" && ext != ".ply") {
        err << self << ": " << cmd.input
            << ": not a scene (.json, .kcs) or mesh file (.obj, .gltf, .glb, .fbx, .ply)\n";
        return 2;
    }
    std::error_code ec;
    if (!fs::is_regular_file(cmd.input, ec)) {
        err << self << ": " << cmd.input << ": no such file\n";
        return 2;
    }
    if (scene) {
        SceneSettingsDesc settings;
        if (const int code = loadSceneSource(cmd.input, err, &settings)) return code;
        rq.viewport = settings.viewport;
    } else {
        // A mesh file is shown as a scene of that one node would show it.
        SceneDesc desc;
        desc.file = cmd.input;
        NodeDesc node;
        node.path = "";
        node.name = fs::path(cmd.input).stem().string();
        node.kind = GeometryKind::File;
        node.file = cmd.input;
        desc.nodes.push_back(node);
        rq.byMaterial = true;
        std::vector<SceneIssue> issues;
        if (!buildScene(desc, issues)) {
            for (const SceneIssue& i : issues) err << self << ": " << i.problem << "\n";
            ResetPlatform();
            return 1;
        }
    }
    rq.frame = cmd.frame ? *cmd.frame
                         : int(std::floor(double(GetCOREInterface()->GetTime()) / GetTicksPerFrame()));
    const int code = renderLoadedScene(rq, out, err);
    ResetPlatform();
    return code;
}

}  // namespace kestrin
