#pragma once
// Pieces files for the suites and benchmarks: pieces made in code (flat squares, scattered
// crowds of triangles), and written whole or in the broken shapes a reader must refuse (another
// header line, a body cut short at a byte).

#include "tornado/pieces.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::fixture {

// The two triangles of a square of half size h in the plane z = centre.z.
std::vector<V3> flatSquare(V3 centre, float half);

// A piece of these triangles resting for `frames` frames: its box is theirs (a point box at
// the origin without triangles), its pivot the box centre, every pose the pivot and the
// identity quaternion.
Piece restingPiece(std::vector<V3> triangles, int32_t frames);

// A record of these pieces with its grid built, as readPiecesFile leaves it.
PiecesFile piecesOf(std::vector<Piece> pieces, int32_t startFrame, int32_t frameCount, float unitsPerMetre = 1.0f);

struct PiecesWriteOptions {
    std::string header;       // the header line with its line feed; empty: the writer's own
    int64_t bodyBytes = -1;   // -1 writes every piece; otherwise the body is cut here
};
// The file of `file` (encodePiecesFile), with the options' header and cut. True when written.
bool writePieces(const std::filesystem::path& path, const PiecesFile& file, const PiecesWriteOptions& options = {});

// `pieces` small pieces of `triangles` triangles each, scattered over a block of `extent`
// units a side (z from 0), resting over `frames` frames; the same arguments give the same
// pieces.
PiecesFile scatteredPieces(int32_t pieces, int32_t triangles, int32_t frames, float extent, uint32_t seed = 1);

}  // namespace kestrin::fixture
