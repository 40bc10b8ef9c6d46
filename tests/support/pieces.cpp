/*
 * Makes pieces that stay at rest, gathers them into a PiecesFile and writes it whole or damaged.
 * scatteredPieces draws triangles from hashed keys, has restingPiece add box, pivot and poses, and
 * hands the list to piecesOf, which builds the grid last. writePieces encodes the record first and
 * damages only the bytes, so the record stays intact.
 */
#include "tests/support/pieces.h"

#include <algorithm>
#include <fstream>

#include "tornado/pieces_write.h"

namespace kestrin::fixture {

std::vector<V3> flatSquare(V3 c, float h) {
    // For a positive h both triangles run counterclockwise seen from +z and share the diagonal
    // a-d.
    const V3 a{c.x - h, c.y - h, c.z}, b{c.x + h, c.y - h, c.z}, d{c.x + h, c.y + h, c.z}, e{c.x - h, c.y + h, c.z};
    return {a, b, d, a, d, e};
}

Piece restingPiece(std::vector<V3> triangles, int32_t frames) {
    Piece p;
    if (!triangles.empty()) {
        // Starting from a vertex, not the origin, keeps the box tight for a piece far away.
        p.boxMin = p.boxMax = triangles[0];
        for (const V3 q : triangles) {
            p.boxMin = {std::min(p.boxMin.x, q.x), std::min(p.boxMin.y, q.y), std::min(p.boxMin.z, q.z)};
            p.boxMax = {std::max(p.boxMax.x, q.x), std::max(p.boxMax.y, q.y), std::max(p.boxMax.z, q.z)};
        }
    }
    p.pivot = (p.boxMin + p.boxMax) * 0.5f;
    p.triangles = std::move(triangles);
    // Seven numbers a frame, so frame k's pose starts at 7 * k.
    for (int32_t k = 0; k < frames; ++k) p.poses.insert(p.poses.end(), {p.pivot.x, p.pivot.y, p.pivot.z, 0, 0, 0, 1});
    return p;
}

PiecesFile piecesOf(std::vector<Piece> pieces, int32_t startFrame, int32_t frameCount, float unitsPerMetre) {
    PiecesFile f;
    f.startFrame = startFrame;
    f.frameCount = frameCount;
    f.sceneUnitsPerMetre = unitsPerMetre;
    f.pieces = std::move(pieces);
    buildPieceGrid(f);
    return f;
}

bool writePieces(const std::filesystem::path& path, const PiecesFile& file, const PiecesWriteOptions& options) {
    std::string bytes = encodePiecesFile(file);
    const size_t headerEnd = bytes.find('\n') + 1;
    // The cut comes before the header is replaced, while headerEnd still marks where the body
    // starts.
    if (options.bodyBytes >= 0 && headerEnd + static_cast<size_t>(options.bodyBytes) < bytes.size())
        bytes.resize(headerEnd + static_cast<size_t>(options.bodyBytes));
    if (!options.header.empty()) bytes.replace(0, headerEnd, options.header);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here lets a failed write of buffered bytes show in the result.
    return static_cast<bool>(out.flush());
}

PiecesFile scatteredPieces(int32_t pieces, int32_t triangles, int32_t frames, float extent, uint32_t seed) {
    std::vector<Piece> list;
    list.reserve(static_cast<size_t>(pieces));
    const auto random = [seed](uint32_t n) { return unit24(mix32(n) ^ (seed * 0x9E3779B9u)); };
    const float size = 1.0f;  // a piece's triangles lie within a cube of this edge
    for (int32_t j = 0; j < pieces; ++j) {
        // Each piece has 4096 keys, 3 for its place and 9 a triangle, so up to 454 triangles stay
        // clear of the next piece's keys.
        const uint32_t key = static_cast<uint32_t>(j) * 4096u;
        const V3 at{random(key) * extent, random(key + 1) * extent, random(key + 2) * extent * 0.25f};
        std::vector<V3> tris;
        tris.reserve(static_cast<size_t>(triangles) * 3);
        for (int32_t t = 0; t < 3 * triangles; ++t) {
            const uint32_t k = key + 3 + 3u * static_cast<uint32_t>(t);
            tris.push_back(at + V3{random(k), random(k + 1), random(k + 2)} * size);
        }
        list.push_back(restingPiece(std::move(tris), frames));
    }
    return piecesOf(std::move(list), 0, frames);
}

}  // namespace kestrin::fixture
