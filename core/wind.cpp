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
    // A device or a pipe (a tornado file named /dev/zero) would be read for ever.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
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


}  // namespace

bool loadWindFile(const std::filesystem::path& path, WindField& out) {
    out = WindField{};
    if (readWindFile(path, out) && !out.frames.empty()) return true;
    out = WindField{};
    return false;
}

namespace {

template <class Real>
struct Velocity {
    Real x, y, z;
};

// The vortex of one record at (x, y, z) metres, in single precision for the wind itself and
// in double for points so far out that their squared distances overflow a float (the same
// formula: only the precision differs).
template <class Real>
Velocity<Real> vortexAt(const WindFrame& W, Real x, Real y, Real z) {
    auto R_ = [](float v) { return static_cast<Real>(v); };
    const Real pi = R_(kPi);
    const Real H = std::max(R_(W.height), Real(1));
    const Real dz = z - R_(W.baseZ);
    const Real h = std::min(std::max(dz / H, Real(0)), Real(1));
    auto clamp01r = [](Real v) { return std::min(std::max(v, Real(0)), Real(1)); };
    auto smoothr = [](Real v) { return v * v * (Real(3) - Real(2) * v); };

    // Axis at this height: leaning with height, wobbling in time.
    const Real k = std::pow(h, R_(W.leanPower));
    Real cx = R_(W.baseX) + k * R_(W.leanX);
    Real cy = R_(W.baseY) + k * R_(W.leanY);
    if (W.wobbleAmp > 0.0f) {
        const Real a = (R_(W.time) * R_(W.wobbleFreq) - R_(1.3f) * h) * Real(2) * pi;
        const Real m = R_(W.wobbleAmp) * std::sin(pi * h);
        cx += std::cos(a) * m;
        cy += std::sin(R_(1.13f) * a + R_(0.7f)) * m;
    }

    const Real ex = x - cx;
    const Real ey = y - cy;
    const Real r = std::sqrt(ex * ex + ey * ey) + R_(0.0001f);
    const Real ux = ex / r;
    const Real uy = ey / r;

    const Real R = R_(W.coreRadius) * (Real(1) + R_(W.coreGrowth) * h * std::sqrt(h));
    const Real Rsafe = std::max(R, R_(0.001f));
    const Real rho = std::max(r / Rsafe, R_(1e-6f));

    const Real E = -std::max(dz - H, Real(0));
    const Real top = std::exp(E / (R_(0.25f) * H));
    const Real top2 = std::exp(E / (R_(0.1f) * H));

    const Real G = std::max(R_(W.outerRadius), Real(1));
    const Real A = R_(W.profileA);
    const Real B = R_(W.profileB);
    const Real vt =
        R_(W.swirl) * (Real(1) - R_(0.35f) * h) * std::pow(rho, A) *
            std::exp((Real(1) - std::pow(rho, B)) * A / B) * top +
        R_(W.outerSwirl) * (r / G) * std::exp(Real(1) - r / G) * smoothr(clamp01r((h - R_(0.15f)) / R_(0.75f)));

    // The core radius may be zero in a file; divide by the same floor as rho does.
    const Real q = r / Rsafe;
    const Real Z = Real(2) * q / (q * q + Real(1));
    const Real topDz = (dz - H) / (R_(0.18f) * H);
    const Real inflowDepth = R_(W.inflowDepth);
    const Real outerRadius = R_(W.outerRadius);
    const Real vr =
        -R_(W.inflow) * Z * std::exp(-dz * dz / (inflowDepth * inflowDepth + R_(0.001f))) +
        R_(0.3f) * R_(W.inflow) * Z * std::exp(-topDz * topDz) * (r < outerRadius ? Real(1) : outerRadius / r);

    const Real updraft = R_(W.updraft);
    const Real uw = R * R_(W.updraftWidth);
    const Real dw = R_(0.45f) * R;
    const Real vz =
        updraft * std::exp(-r * r / (uw * uw)) *
            (Real(1) - std::exp(-std::max(dz, Real(0)) / (R_(0.5f) * inflowDepth + Real(1)))) * top2 -
        updraft * R_(W.downdraft) * std::exp(-r * r / (dw * dw)) *
            smoothr(clamp01r((h - R_(0.05f)) / R_(0.45f))) * top2;

    const Real s = W.spin < 0 ? Real(-1) : Real(1);
    Velocity<Real> v{ux * vr - uy * s * vt, uy * vr + ux * s * vt, vz};

    if (W.subCount > 0) {
        const int32_t count = std::min(W.subCount, 8);
        const Real o = R * R_(W.subOrbit);
        const Real c = std::max(R * R_(W.subRadius), R_(0.5f));
        const Real subSwirl = R_(W.subSwirl);
        for (int32_t i = 0; i < count; ++i) {
            const Real angle = Real(2) * pi * static_cast<Real>(i) / static_cast<Real>(W.subCount) +
                               s * R_(W.swirl) / std::max(o, Real(1)) * R_(0.5f) * R_(W.time);
            const Real sx = x - (cx + std::cos(angle) * o);
            const Real sy = y - (cy + std::sin(angle) * o);
            const Real d = std::sqrt(sx * sx + sy * sy) + R_(0.0001f);
            const Real speed = std::exp(-d / (R_(1.5f) * o + Real(1))) * (Real(1) - R_(0.5f) * h) * top2 *
                               (d < c ? subSwirl * d / c : subSwirl * c / d) * s;
            v.x -= speed * sy / d;
            v.y += speed * sx / d;
            v.z += std::exp(-d * d / (c * c)) * R_(0.6f) * updraft * (Real(1) - h);
        }
    }

    const Real rg = r / G;
    const Real f = std::exp(-rg * rg);
    v.x += f * R_(W.moveX);
    v.y += f * R_(W.moveY);
    return v;
}

bool isFinite(V3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

V3 narrow(Velocity<double> v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Far from the vortex every term decays, but in single precision the squared distance of a
// point some 1e19 m out overflows and the decaying products turn into infinity times zero;
// such points are evaluated again in double precision, where no point of the float range
// overflows.
V3 windOfRecord(const WindFrame& W, double x, double y, double z) {
    const V3 p{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    if (isFinite(p)) {
        const Velocity<float> v = vortexAt<float>(W, p.x, p.y, p.z);
        if (isFinite(V3{v.x, v.y, v.z})) return {v.x, v.y, v.z};
    }
    return narrow(vortexAt<double>(W, x, y, z));
}

}  // namespace

V3 vortexWind(const WindFrame& W, V3 p) { return windOfRecord(W, p.x, p.y, p.z); }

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

    // In metres the point may leave the float range (few scene units per metre): the records
    // are evaluated at it in double precision then.
    const double upm = field->unitsPerMetre;
    const double x = scenePoint.x / upm, y = scenePoint.y / upm, z = scenePoint.z / upm;
    const V3 a = windOfRecord(field->frames[static_cast<size_t>(i)], x, y, z);
    if (w == 0.0f) return a;
    const V3 b = windOfRecord(field->frames[static_cast<size_t>(j)], x, y, z);
    return a + (b - a) * w;
}

}  // namespace kestrin
