#pragma once
// The pieces file of a baked tornado: every flying building piece's triangles at rest and its
// pose (position and rotation quaternion) at every baked frame, with a uniform grid over the
// pieces' boxes that keeps the search for the piece nearest a point local, and the rule that
// carries a rest point along with its piece.
//
// File layout (binary values little-endian, 4 bytes each, floats IEEE 754 single):
//   one text line "KTPIECES version pieces startFrame frameCount unitsPerMetre\n"
//   (version 1, pieces >= 0, frameCount > 0, unitsPerMetre positive and finite; at most 255
//   characters of the line are read, whatever follows on a longer line is piece data);
//   then per piece: word 0, word 1, pivot (3 floats), box min, box max (3 floats each),
//   triangle count t (uint32, at most 50,000,000), t x 3 vertices x 3 floats, and
//   frameCount poses of 7 floats (position x, y, z, quaternion x, y, z, w).
// Anything after the last piece is ignored.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

struct Piece {
    uint32_t word0 = 0;        // not interpreted
    uint32_t word1 = 0;        // not interpreted
    V3 pivot;                  // the point the poses rotate about, at rest
    V3 boxMin;                 // rest bounding box
    V3 boxMax;
    std::vector<V3> triangles; // three points per triangle, world space at rest
    std::vector<float> poses;  // seven per frame: x, y, z, qx, qy, qz, qw
};

// A piece whose grid range spans more cells than this is kept once in widePieces with its
// range instead of in every cell: a box as big as the whole scene would otherwise list itself
// in up to 97^3 cells. nearestPiece meets such a piece exactly where its cells would have.
inline constexpr int64_t kWidePieceCells = 512;

// The cell range of a wide piece, inclusive on every axis.
struct WidePiece {
    int32_t piece = 0;
    int32_t lo[3] = {0, 0, 0};
    int32_t hi[3] = {0, 0, 0};
};

struct PiecesFile {
    int32_t startFrame = 0;            // first baked frame
    int32_t frameCount = 0;            // baked frames
    float sceneUnitsPerMetre = 1.0f;   // scene units in one metre
    std::vector<Piece> pieces;         // in file order; a piece is referred to by its index
    float cellSize = 1.0f;             // edge of a grid cell
    V3 gridOrigin;                     // minimum corner of the grid
    int32_t nx = 1;                    // cells per axis, each at least 1
    int32_t ny = 1;
    int32_t nz = 1;
    // Cell (x, y, z) is entry c = x + nx * (y + ny * z): it lists the pieces
    // cellPieces[cellStart[c] .. cellStart[c + 1]), in ascending order. Both are empty until a
    // file with pieces has been read.
    std::vector<uint64_t> cellStart;   // nx * ny * nz + 1 entries
    std::vector<int32_t> cellPieces;
    std::vector<WidePiece> widePieces; // ascending piece order
};

// The pieces listed in cell (x, y, z), which must lie in the grid of a built file.
inline std::span<const int32_t> cellList(const PiecesFile& f, int32_t x, int32_t y, int32_t z) {
    const size_t c = static_cast<size_t>(x) + static_cast<size_t>(f.nx) * (static_cast<size_t>(y) + static_cast<size_t>(f.ny) * static_cast<size_t>(z));
    return {f.cellPieces.data() + f.cellStart[c], static_cast<size_t>(f.cellStart[c + 1] - f.cellStart[c])};
}

inline constexpr uint32_t kMaxPieceTriangles = 50000000;

// Reads a pieces file. False with one of these texts in error (the record then partly filled):
//   "cannot open the pieces file"
//   "not a KTPIECES 1 file (tornadoCommand <t> \"exportpieces\")"
//   "pieces file is cut short"              (a piece's words, floats or triangle count, or a
//                                           count above 50,000,000)
//   "pieces file is cut short (triangles)"
//   "pieces file is cut short (poses)"
// Every block is checked against the bytes the file still holds before it is allocated.
// True with the pieces read and the grid built: cells of max(extent) / 96 (at least 0.001)
// from the minimum of the boxes, so the longest axis has 97 cells; with no pieces the grid
// stays empty.
bool readPiecesFile(const std::filesystem::path& path, PiecesFile& out, std::string& error);

// Builds the grid of file.pieces (readPiecesFile calls it; tests and writers of records in
// memory may too). Non-finite box values are left out of the bounds and clamp into the grid.
void buildPieceGrid(PiecesFile& file);

// The piece with a triangle nearer p than reach, the nearest one met, or -1. Cells within
// ceil(reach / cellSize) of p's cell are visited z outermost, then y, then x, and their pieces
// in list order; only pieces whose box grown by reach holds p have their triangles measured,
// and only a strictly nearer triangle replaces the best so far, so of equally near pieces the
// first met wins. A piece without a whole triangle is never found.
int32_t nearestPiece(const PiecesFile& file, V3 p, float reach);

// Where rest point p of piece j is at a scene frame: R (p - pivot) + P with pose k =
// floor(frame) - startFrame clamped to the baked range, P its position and R the rotation of
// its quaternion as the exporting host builds it: the matrix of the usual (right-handed)
// formula, applied to row vectors, so a quaternion of angle a about axis n turns points by -a
// about n. A piece index out of range, or a pose the piece does not hold, leaves p as it is.
V3 piecePoint(const PiecesFile& file, int32_t piece, V3 p, float frame);

}  // namespace kestrin
