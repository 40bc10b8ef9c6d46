// The writer lays out exactly what readPiecesFile reads; the flying wall is a ballistic
// throw of rigid slabs, enough to see wires pinned to a facade torn off with it.

#include "tornado/pieces_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/geometry.h"

namespace kestrin {
namespace {

// The counterpart of readWords: bytes are copied as they lie in memory, so src must hold packed
// 4-byte values, and a big-endian machine swaps only the words just added.
void appendWords(std::string& out, const void* src, size_t words) {
    const size_t at = out.size();
    out.resize(at + 4 * words);
    if (words > 0) std::memcpy(out.data() + at, src, 4 * words);
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = at; i < out.size(); i += 4) {
            std::swap(out[i], out[i + 3]);
            std::swap(out[i + 1], out[i + 2]);
        }
    }
}

// The 12 triangles of a box, outward wound.
void appendBoxTriangles(std::vector<V3>& tris, V3 lo, V3 hi) {
    // Bit 0 of i picks x, bit 1 y and bit 2 z, so corner 5 is (hi.x, lo.y, hi.z).
    const auto corner = [&](int i) {
        return V3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    };
    static constexpr int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                         {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : kFaces) {
        for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) tris.push_back(corner(k));
    }
}

// A number in [0, 1] per slab, draw and seed.
float slabRandom(int32_t slab, int32_t draw, int32_t seed) {
    // Four numbers are set aside per slab, so draw must stay in 0..3: draw 4 of slab 0 would
    // repeat draw 0 of slab 1.
    return unit24(mix32(static_cast<uint32_t>(slab) * 4u + static_cast<uint32_t>(draw)) ^
                  (static_cast<uint32_t>(seed) * 0x9E3779B9u));
}

}  // namespace

// The vector part is negated because piecePoint multiplies row vectors, which turns points the
// other way. 90 degrees about z gives (0, 0, -0.7071, 0.7071), and piecePoint then carries +x to
// +y.
void poseQuaternion(V3 axis, float degrees, float out[4]) {
    const V3 n = normalise(axis);
    const float half = degrees * 3.14159265358979f / 360.0f;
    const float s = std::sin(half);
    out[0] = -n.x * s;
    out[1] = -n.y * s;
    out[2] = -n.z * s;
    out[3] = std::cos(half);
}

std::string encodePiecesFile(const PiecesFile& f) {
    char header[160];
    // Nine significant digits bring a float back exactly when the header is read.
    std::snprintf(header, sizeof header, "KTPIECES 1 %d %d %d %.9g\n", static_cast<int>(f.pieces.size()),
                  f.startFrame, f.frameCount, static_cast<double>(f.sceneUnitsPerMetre));
    std::string out = header;
    for (const Piece& p : f.pieces) {
        const uint32_t words[2] = {p.word0, p.word1};
        appendWords(out, words, 2);
        appendWords(out, &p.pivot, 3);
        appendWords(out, &p.boxMin, 3);
        appendWords(out, &p.boxMax, 3);
        const auto count = static_cast<uint32_t>(p.triangles.size() / 3);
        appendWords(out, &count, 1);
        appendWords(out, p.triangles.data(), size_t{9} * count);
        // No pose count is written: the reader takes 7 * frameCount floats, so any other length
        // would shift every piece after this one.
        appendWords(out, p.poses.data(), p.poses.size());
    }
    return out;
}

// Everything is checked before the file is opened, so a refused record leaves an existing file
// untouched; a failed write may leave a partial one.
bool savePiecesFile(const std::filesystem::path& path, const PiecesFile& f) {
    if (f.frameCount <= 0 || !(std::isfinite(f.sceneUnitsPerMetre) && f.sceneUnitsPerMetre > 0.0f)) return false;
    for (const Piece& p : f.pieces) {
        if (p.triangles.size() % 3 != 0 || p.triangles.size() / 3 > kMaxPieceTriangles) return false;
        if (p.poses.size() != size_t{7} * static_cast<size_t>(f.frameCount)) return false;
    }
    const std::string bytes = encodePiecesFile(f);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets an error in the buffered bytes show in the result.
    return static_cast<bool>(out.flush());
}

PiecesFile makeFlyingWall(const FlyingWall& w) {
    PiecesFile f;
    f.startFrame = w.firstFrame;
    f.frameCount = std::max(w.frames, 1);
    f.sceneUnitsPerMetre = w.unitsPerMetre;
    const int32_t cols = std::max(w.columns, 1);
    const int32_t rows = std::max(w.rows, 1);
    const V3 along = (w.to - w.from) / static_cast<float>(cols);
    const V3 up{0.0f, 0.0f, w.height / static_cast<float>(rows)};
    const V3 across = normalise(cross(V3{0.0f, 0.0f, 1.0f}, w.to - w.from)) * (0.5f * w.thickness);
    const float u = w.unitsPerMetre;
    const float rate = std::max(w.frameRate, 0.001f);

    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            // Slabs are pushed in this same order, so the number is also the piece's index in
            // f.pieces.
            const int32_t slab = r * cols + c;
            Piece p;
            p.word0 = static_cast<uint32_t>(slab);
            const V3 base = w.from + along * static_cast<float>(c) + up * static_cast<float>(r);
            // On a level wall these four reach every extreme of the slab. The box is axis-aligned
            // and the triangles are made from it, so a diagonal wall gets slabs thicker than
            // w.thickness.
            const V3 corners[4] = {base - across, base + across, base + along + up - across, base + along + up + across};
            p.boxMin = p.boxMax = corners[0];
            for (const V3 q : corners) {
                p.boxMin = {std::min(p.boxMin.x, q.x), std::min(p.boxMin.y, q.y), std::min(p.boxMin.z, q.z)};
                p.boxMax = {std::max(p.boxMax.x, q.x), std::max(p.boxMax.y, q.y), std::max(p.boxMax.z, q.z)};
            }
            p.pivot = (p.boxMin + p.boxMax) * 0.5f;
            appendBoxTriangles(p.triangles, p.boxMin, p.boxMax);

            const float speedScale = 0.5f + slabRandom(slab, 0, w.seed);  // 0.5 .. 1.5
            const V3 v = w.velocity * (speedScale * u);                   // scene units per second
            const V3 axis{slabRandom(slab, 1, w.seed) - 0.5f, slabRandom(slab, 2, w.seed) - 0.5f,
                          slabRandom(slab, 3, w.seed) - 0.5f};
            const float g = 9.81f * u;
            // The pivot's height when the slab stands upright on the wall's base, half a slab
            // above w.from.z.
            const float floorZ = w.from.z + (p.pivot.z - p.boxMin.z);
            // The time the slab comes down to the floor, if it does: the larger root of
            // z0 + vz t - g t^2 / 2 = floorZ.
            const float dz = p.pivot.z - floorZ;
            // With one unit per metre, no upward speed and dz = 1, this is sqrt(19.62) / 9.81,
            // about 0.45 s. A bottom slab with no upward speed gets 0 and never moves.
            const float landing = (v.z + std::sqrt(std::max(v.z * v.z + 2.0f * g * dz, 0.0f))) / g;
            for (int32_t k = 0; k < f.frameCount; ++k) {
                // Zero up to the release frame keeps the rest pose; stopping at landing freezes
                // travel and spin together. Released at frame 10 at 25 frames a second, frame 35
                // gives t = 1 unless the slab has landed.
                const float t = std::clamp(static_cast<float>(w.firstFrame + k - w.release) / rate, 0.0f, landing);
                const V3 at = p.pivot + v * t + V3{0.0f, 0.0f, -0.5f * g * t * t};
                float q[4];
                poseQuaternion(length(axis) > 1e-6f ? axis : V3{0.0f, 0.0f, 1.0f}, w.spin * t, q);
                // The position is where the pivot goes, not an offset: at t = 0 it equals the
                // pivot and the rotation is the identity, so piecePoint leaves points in place.
                p.poses.insert(p.poses.end(), {at.x, at.y, std::max(at.z, floorZ), q[0], q[1], q[2], q[3]});
            }
            f.pieces.push_back(std::move(p));
        }
    }
    // Must follow the last push: nearestPiece finds nothing without the grid, which covers the
    // rest boxes, not the flight.
    buildPieceGrid(f);
    return f;
}

}  // namespace kestrin
