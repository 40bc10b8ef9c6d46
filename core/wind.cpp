// The wind is never stored as a grid: each frame is a handful of vortex parameters and the
// velocity at a point is evaluated from them analytically, so a whole tornado costs 140 bytes
// a frame and any point in the scene can be sampled at any time.

#include "core/wind.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>

namespace kestrin {
namespace {

constexpr int32_t kRecordSize = 140;
constexpr size_t kHeaderKeep = 255;
constexpr float kPi = 3.14159265358979f;

static_assert(std::is_standard_layout_v<WindFrame> && std::is_trivially_copyable_v<WindFrame>);

// The header is "KTWIND %d %d %d %f %f %d". Numbers are parsed with range checks so that an
// oversized count fails instead of wrapping.
struct Header {
    int32_t version = 0;
    int32_t frameCount = 0;
    int32_t firstFrame = 0;
    float frameRate = 0.0f;
    float unitsPerMetre = 0.0f;
    int32_t recordSize = 0;
};

bool parseInt(const char*& s, int32_t& v) {
    char* end = nullptr;
    errno = 0;
    const long x = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || x < std::numeric_limits<int32_t>::min() ||
        x > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    v = static_cast<int32_t>(x);
    s = end;
    return true;
}

bool parseFloat(const char*& s, float& v) {
    char* end = nullptr;
    v = std::strtof(s, &end);
    if (end == s) return false;
    s = end;
    return true;
}

bool parseHeader(const std::string& line, Header& h) {
    if (line.compare(0, 6, "KTWIND") != 0) return false;
    const char* s = line.c_str() + 6;
    return parseInt(s, h.version) && parseInt(s, h.frameCount) && parseInt(s, h.firstFrame) &&
           parseFloat(s, h.frameRate) && parseFloat(s, h.unitsPerMetre) &&
           parseInt(s, h.recordSize);
}

bool positiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

void fromLittleEndian(std::vector<WindFrame>& frames) {
    if constexpr (std::endian::native == std::endian::big) {
        for (WindFrame& f : frames) {
            uint32_t words[kRecordSize / 4];
            std::memcpy(words, &f, sizeof words);
            for (uint32_t& w : words) {
                w = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
            }
            std::memcpy(&f, words, sizeof words);
        }
    }
}

bool readWindFile(const std::filesystem::path& path, WindField& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;

    // The header line runs to the first line feed; only its first 255 characters count.
    std::string line;
    for (char c; in.get(c) && c != '\n';) {
        if (line.size() < kHeaderKeep) line.push_back(c);
    }
    Header h;
    if (!parseHeader(line, h) || h.version != 1 || h.recordSize != kRecordSize) return false;
    // A zero rate or scale would turn every later conversion into a division by zero.
    if (!positiveFinite(h.frameRate) || !positiveFinite(h.unitsPerMetre)) return false;
    if (h.frameCount <= 0) return false;

    // The count comes from the file: check that the body can hold it before allocating.
    in.clear();
    const std::streamoff bodyStart = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff fileEnd = in.tellg();
    if (bodyStart < 0 || fileEnd < bodyStart) return false;
    const int64_t needed = int64_t{h.frameCount} * kRecordSize;
    if (needed > int64_t{fileEnd - bodyStart}) return false;
    in.seekg(bodyStart);

    out.frameCount = h.frameCount;
    out.firstFrame = h.firstFrame;
    out.frameRate = h.frameRate;
    out.unitsPerMetre = h.unitsPerMetre;
    out.frames.resize(static_cast<size_t>(h.frameCount));
    in.read(reinterpret_cast<char*>(out.frames.data()), static_cast<std::streamsize>(needed));
    if (in.gcount() != needed) return false;
    fromLittleEndian(out.frames);
    return true;
}

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
float smooth(float s) { return s * s * (3.0f - 2.0f * s); }

}  // namespace

bool loadWindFile(const std::filesystem::path& path, WindField& out) {
    out = WindField{};
    if (readWindFile(path, out) && !out.frames.empty()) return true;
    out = WindField{};
    return false;
}

V3 vortexWind(const WindFrame& W, V3 p) {
    const float H = std::max(W.height, 1.0f);
    const float dz = p.z - W.baseZ;
    const float h = clamp01(dz / H);

    // Axis at this height: leaning with height, wobbling in time.
    const float k = std::pow(h, W.leanPower);
    float cx = W.baseX + k * W.leanX;
    float cy = W.baseY + k * W.leanY;
    if (W.wobbleAmp > 0.0f) {
        const float a = (W.time * W.wobbleFreq - 1.3f * h) * 2.0f * kPi;
        const float m = W.wobbleAmp * std::sin(kPi * h);
        cx += std::cos(a) * m;
        cy += std::sin(1.13f * a + 0.7f) * m;
    }

    const float ex = p.x - cx;
    const float ey = p.y - cy;
    const float r = std::sqrt(ex * ex + ey * ey) + 0.0001f;
    const float ux = ex / r;
    const float uy = ey / r;

    const float R = W.coreRadius * (1.0f + W.coreGrowth * h * std::sqrt(h));
    const float Rsafe = std::max(R, 0.001f);
    const float rho = std::max(r / Rsafe, 1e-6f);

    const float E = -std::max(dz - H, 0.0f);
    const float top = std::exp(E / (0.25f * H));
    const float top2 = std::exp(E / (0.1f * H));

    const float G = std::max(W.outerRadius, 1.0f);
    const float vt =
        W.swirl * (1.0f - 0.35f * h) * std::pow(rho, W.profileA) *
            std::exp((1.0f - std::pow(rho, W.profileB)) * W.profileA / W.profileB) * top +
        W.outerSwirl * (r / G) * std::exp(1.0f - r / G) * smooth(clamp01((h - 0.15f) / 0.75f));

    // The core radius may be zero in a file; divide by the same floor as rho does.
    const float q = r / Rsafe;
    const float Z = 2.0f * q / (q * q + 1.0f);
    const float topDz = (dz - H) / (0.18f * H);
    const float vr =
        -W.inflow * Z * std::exp(-dz * dz / (W.inflowDepth * W.inflowDepth + 0.001f)) +
        0.3f * W.inflow * Z * std::exp(-topDz * topDz) * (r < W.outerRadius ? 1.0f : W.outerRadius / r);

    const float uw = R * W.updraftWidth;
    const float dw = 0.45f * R;
    const float vz =
        W.updraft * std::exp(-r * r / (uw * uw)) *
            (1.0f - std::exp(-std::max(dz, 0.0f) / (0.5f * W.inflowDepth + 1.0f))) * top2 -
        W.updraft * W.downdraft * std::exp(-r * r / (dw * dw)) *
            smooth(clamp01((h - 0.05f) / 0.45f)) * top2;

    const float s = W.spin < 0 ? -1.0f : 1.0f;
    V3 v{ux * vr - uy * s * vt, uy * vr + ux * s * vt, vz};

    if (W.subCount > 0) {
        const int32_t count = std::min(W.subCount, 8);
        const float o = R * W.subOrbit;
        const float c = std::max(R * W.subRadius, 0.5f);
        for (int32_t i = 0; i < count; ++i) {
            const float angle = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(W.subCount) +
                                s * W.swirl / std::max(o, 1.0f) * 0.5f * W.time;
            const float sx = p.x - (cx + std::cos(angle) * o);
            const float sy = p.y - (cy + std::sin(angle) * o);
            const float d = std::sqrt(sx * sx + sy * sy) + 0.0001f;
            const float speed = std::exp(-d / (1.5f * o + 1.0f)) * (1.0f - 0.5f * h) * top2 *
                                (d < c ? W.subSwirl * d / c : W.subSwirl * c / d) * s;
            v.x -= speed * sy / d;
            v.y += speed * sx / d;
            v.z += std::exp(-d * d / (c * c)) * 0.6f * W.updraft * (1.0f - h);
        }
    }

    const float rg = r / G;
    const float f = std::exp(-rg * rg);
    v.x += f * W.moveX;
    v.y += f * W.moveY;
    return v;
}

V3 sampleWind(const WindField* field, float frame, V3 scenePoint) {
    if (field == nullptr) return {};
    const int64_t n = std::min<int64_t>(field->frameCount, static_cast<int64_t>(field->frames.size()));
    if (n <= 0) return {};

    float u = frame - static_cast<float>(field->firstFrame);
    const float last = static_cast<float>(n - 1);
    if (!(u > 0.0f)) u = 0.0f;  // also catches NaN
    if (u > last) u = last;
    const int64_t i = std::min(static_cast<int64_t>(u), n - 1);
    const int64_t j = i + 1 < n ? i + 1 : i;
    const float w = u - static_cast<float>(i);

    const V3 p = scenePoint / field->unitsPerMetre;
    const V3 a = vortexWind(field->frames[static_cast<size_t>(i)], p);
    if (w == 0.0f) return a;
    const V3 b = vortexWind(field->frames[static_cast<size_t>(j)], p);
    return a + (b - a) * w;
}

}  // namespace kestrin
