// The pieces file (.ktp): loaded as a user's file, then searched and posed where the follow
// searches and poses it, and a short follow run on it with pins near its pieces. What loads
// must write back to the bytes it was read from, up to its last piece.
#include <algorithm>
#include <string>

#include "fuzz/support.h"
#include "tornado/follow.h"
#include "tornado/pieces.h"
#include "tornado/pieces_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    PiecesFile f;
    std::string error;
    if (!readPiecesFile(fuzz::writeScratch("pieces.ktp", data, size), f, error)) return 0;
    std::vector<V3> points{{0, 0, 0}, {3e38f, -3e38f, 0}};
    for (const Piece& p : f.pieces) points.push_back(p.pivot);
    if (!f.pieces.empty() && !f.pieces[0].triangles.empty()) points.push_back(f.pieces[0].triangles[0]);
    for (const V3 p : points) {
        for (const float reach : {0.0f, 0.08f * f.sceneUnitsPerMetre, 5.0f * f.cellSize}) (void)nearestPiece(f, p, reach);
        for (int32_t j = -1; j <= static_cast<int32_t>(std::min<size_t>(f.pieces.size(), 3)); ++j)
            for (const float frame : {-1e30f, static_cast<float>(f.startFrame) + 0.5f, 1e30f}) (void)piecePoint(f, j, p, frame);
    }

    // Two wires pinned at their ends, the first at a piece's pivot, over at most three frames.
    FollowInput in;
    const V3 a = points.size() > 2 ? points[2] : V3{};
    in.wires = {{a, a + V3{1, 0, 0}, a + V3{2, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}};
    in.radii = {0.01f, 0.01f};
    in.pins = {{0, 2}, {0, 2}};
    in.useGpu = false;
    FollowRun run;
    const int64_t last = std::min<int64_t>(int64_t{f.startFrame} + f.frameCount - 1, int64_t{f.startFrame} + 2);
    (void)simulateFollow(in, nullptr, &f, {}, f.startFrame, static_cast<int32_t>(last), 24.0f, nullptr, run);

    const std::string bytes = encodePiecesFile(f);
    const size_t header = bytes.find('\n') + 1;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const size_t inputHeader = std::min(nl == std::string::npos ? size : nl + 1, size_t{255});
    if (input.compare(inputHeader, bytes.size() - header, bytes, header) != 0) __builtin_trap();
    return 0;
}
