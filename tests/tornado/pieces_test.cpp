#include "tornado/pieces.h"
#include "tests/support/pieces.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "run/path.h"

namespace kestrin {
namespace {

using fixture::flatSquare;
using fixture::restingPiece;
using fixture::writePieces;

const char* const kNotPieces = "not a KTPIECES 1 file (tornadoCommand <t> \"exportpieces\")";

// Two pieces of 3 frames from frame 10, in centimetres: a square and a piece without triangles.
PiecesFile twoPieces() {
    std::vector<Piece> list{restingPiece(flatSquare({0, 0, 5}, 2), 3), restingPiece({}, 3)};
    list[0].word0 = 7;
    list[0].word1 = 0xFFFFFFFFu;
    list[0].poses[7] = 1.5f;  // pose 1 moves
    list[1].boxMin = {4, 4, 4};
    list[1].boxMax = {6, 6, 6};
    return fixture::piecesOf(std::move(list), 10, 3, 100.0f);
}

// The bytes of a piece's head: two words, nine floats and the triangle count.
constexpr int64_t kPieceHead = 48;

class PiecesReadTest : public fixture::ScratchDirTest {};

TEST_F(PiecesReadTest, ReadsBackWhatWasWritten) {
    const PiecesFile f = twoPieces();
    const std::string headers[] = {
        "",                                            // the writer's own
        "KTPIECES 1 2 10 3 100\n",                     // the units without decimals
        "KTPIECES\t1  2 10\t3   100.000000 extra\n",   // white space runs and text after the values
        "KTPIECES1 2 10 3 1e2\n",                      // a blank matches no white space too
    };
    for (const std::string& header : headers) {
        ASSERT_TRUE(writePieces(file("p.ktp"), f, {header}));
        PiecesFile got;
        std::string error;
        ASSERT_TRUE(readPiecesFile(file("p.ktp"), got, error)) << header << error;
        EXPECT_EQ(got.startFrame, 10);
        EXPECT_EQ(got.frameCount, 3);
        EXPECT_EQ(got.sceneUnitsPerMetre, 100.0f);
        ASSERT_EQ(got.pieces.size(), 2u);
        for (size_t j = 0; j < 2; ++j) {
            const Piece& a = f.pieces[j];
            const Piece& b = got.pieces[j];
            EXPECT_EQ(a.word0, b.word0);
            EXPECT_EQ(a.word1, b.word1);
            EXPECT_TRUE(a.pivot == b.pivot && a.boxMin == b.boxMin && a.boxMax == b.boxMax);
            EXPECT_EQ(a.triangles.size(), b.triangles.size());
            EXPECT_TRUE(std::equal(a.triangles.begin(), a.triangles.end(), b.triangles.begin()));
            EXPECT_EQ(a.poses, b.poses);
        }
        EXPECT_EQ(got.cellStart, f.cellStart);
        EXPECT_EQ(got.cellPieces, f.cellPieces);
    }

    // Whatever follows the last piece is not read.
    std::ofstream(file("p.ktp"), std::ios::app | std::ios::binary) << "trailing bytes";
    PiecesFile got;
    std::string error;
    EXPECT_TRUE(readPiecesFile(file("p.ktp"), got, error));
}

TEST_F(PiecesReadTest, RefusesWithTheTextOfWhatIsWrong) {
    const PiecesFile f = twoPieces();
    const int64_t squareBody = kPieceHead + 2 * 36 + 3 * 28;  // the first piece, whole
    struct Case {
        const char* what;
        std::string header;
        int64_t bodyBytes;
        const char* error;
    };
    const Case cases[] = {
        {"version 2", "KTPIECES 2 2 10 3 100\n", -1, kNotPieces},
        {"frame count 0", "KTPIECES 1 2 10 0 100\n", -1, kNotPieces},
        {"negative piece count", "KTPIECES 1 -1 10 3 100\n", -1, kNotPieces},
        {"units 0", "KTPIECES 1 2 10 3 0\n", -1, kNotPieces},
        {"negative units", "KTPIECES 1 2 10 3 -100\n", -1, kNotPieces},
        {"units not a number", "KTPIECES 1 2 10 3 nan\n", -1, kNotPieces},
        {"infinite units", "KTPIECES 1 2 10 3 inf\n", -1, kNotPieces},
        {"a value missing", "KTPIECES 1 2 10 3\n", -1, kNotPieces},
        {"a count beyond 32 bits", "KTPIECES 1 4294967298 10 3 100\n", -1, kNotPieces},
        {"another magic word", "KTPIECEZ 1 2 10 3 100\n", -1, kNotPieces},
        {"an empty file", "\n", 0, kNotPieces},
        {"more pieces than written", "KTPIECES 1 3 10 3 100\n", -1, "pieces file is cut short"},
        {"cut in a piece's head", "", 20, "pieces file is cut short"},
        {"cut in the triangles", "", kPieceHead + 40, "pieces file is cut short (triangles)"},
        {"cut in the poses", "", kPieceHead + 72 + 27, "pieces file is cut short (poses)"},
        {"ends in the last piece's poses", "", squareBody + kPieceHead + 3 * 28 - 1, "pieces file is cut short (poses)"},
        // Counts the file cannot hold are refused before anything is allocated.
        {"2^31 - 1 frames of poses", "KTPIECES 1 2 10 2147483647 100\n", -1, "pieces file is cut short (poses)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writePieces(file("p.ktp"), f, {c.header, c.bodyBytes}));
        PiecesFile got;
        std::string error;
        EXPECT_FALSE(readPiecesFile(file("p.ktp"), got, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    std::string error;
    PiecesFile got;
    EXPECT_FALSE(readPiecesFile(file("missing.ktp"), got, error));
    EXPECT_EQ(error, "cannot open the pieces file");
    error.clear();
    EXPECT_FALSE(readPiecesFile(dir_, got, error));
    EXPECT_EQ(error, "cannot open the pieces file");
}

TEST_F(PiecesReadTest, TriangleCountsAreCheckedAgainstTheLimitAndTheBytesLeft) {
    // One piece whose count word is patched: above 50,000,000 it is "cut short"; at the limit
    // it is more than the file holds.
    const PiecesFile f = fixture::piecesOf({restingPiece(flatSquare({0, 0, 0}, 1), 1)}, 0, 1);
    for (const auto& [count, error] : {std::pair<uint32_t, const char*>{50000001u, "pieces file is cut short"},
                                       {0xFFFFFFFFu, "pieces file is cut short"},
                                       {50000000u, "pieces file is cut short (triangles)"},
                                       {3u, "pieces file is cut short (triangles)"}}) {
        ASSERT_TRUE(writePieces(file("p.ktp"), f));
        std::fstream io(file("p.ktp"), std::ios::in | std::ios::out | std::ios::binary);
        std::string line;
        std::getline(io, line);
        io.seekp(static_cast<std::streamoff>(line.size() + 1 + kPieceHead - 4));
        io.write(reinterpret_cast<const char*>(&count), 4);
        io.close();
        PiecesFile got;
        std::string text;
        EXPECT_FALSE(readPiecesFile(file("p.ktp"), got, text)) << count;
        EXPECT_EQ(text, error) << count;
    }
}

TEST_F(PiecesReadTest, AHeaderLineLongerThan255CharactersIsCutThere) {
    // The rest of the line is read as piece data: spaces make a triangle count of 538,976,288.
    const PiecesFile f = fixture::piecesOf({restingPiece(flatSquare({0, 0, 0}, 1), 1)}, 0, 1);
    ASSERT_TRUE(writePieces(file("p.ktp"), f, {"KTPIECES 1 1 0 1 100" + std::string(300, ' ') + "\n"}));
    PiecesFile got;
    std::string error;
    EXPECT_FALSE(readPiecesFile(file("p.ktp"), got, error));
    EXPECT_EQ(error, "pieces file is cut short");

    // A line of 255 characters and its line break: the break starts the piece data.
    ASSERT_TRUE(writePieces(file("p.ktp"), f, {"KTPIECES 1 1 0 1 100" + std::string(235, ' ') + "\n"}));
    EXPECT_FALSE(readPiecesFile(file("p.ktp"), got, error));
    ASSERT_TRUE(writePieces(file("p.ktp"), f, {"KTPIECES 1 1 0 1 100" + std::string(234, ' ') + "\n"}));
    EXPECT_TRUE(readPiecesFile(file("p.ktp"), got, error)) << error;
}

TEST_F(PiecesReadTest, ZeroPiecesLoadAndNothingIsEverNear) {
    ASSERT_TRUE(writePieces(file("p.ktp"), fixture::piecesOf({}, 0, 5)));
    PiecesFile got;
    std::string error;
    ASSERT_TRUE(readPiecesFile(file("p.ktp"), got, error)) << error;
    EXPECT_TRUE(got.pieces.empty());
    for (const V3 p : {V3{0, 0, 0}, V3{1e6f, -3, 2}}) EXPECT_EQ(nearestPiece(got, p, 1e9f), -1);
}

TEST(PieceGrid, LongestAxisHas97CellsAndPiecesListInTheirCells) {
    PiecesFile f = fixture::piecesOf({restingPiece(flatSquare({0.5f, 0.5f, 0}, 0.5f), 1),
                                      restingPiece(flatSquare({95.5f, 47.5f, 10}, 0.5f), 1)},
                                     0, 1);
    EXPECT_EQ(f.cellSize, 1.0f);
    EXPECT_TRUE(f.gridOrigin == (V3{0, 0, 0}));
    EXPECT_EQ(f.nx, 97);
    EXPECT_EQ(f.ny, 49);
    EXPECT_EQ(f.nz, 11);
    ASSERT_EQ(f.cellStart.size(), size_t{97} * 49 * 11 + 1);
    const auto cell = [&](int x, int y, int z) {
        const std::span<const int32_t> c = cellList(f, x, y, z);
        return std::vector<int32_t>(c.begin(), c.end());
    };
    EXPECT_EQ(cell(0, 0, 0), (std::vector<int32_t>{0}));
    EXPECT_EQ(cell(1, 1, 0), (std::vector<int32_t>{0}));
    EXPECT_EQ(cell(96, 48, 10), (std::vector<int32_t>{1}));
    EXPECT_TRUE(cell(2, 0, 0).empty());
    EXPECT_EQ(f.cellPieces.size(), 8u);

    // A box of non-finite values or one spanning the whole grid is listed without filling it.
    f.pieces.push_back(restingPiece({}, 1));
    f.pieces.back().boxMin = {-std::numeric_limits<float>::infinity(), 0, 0};
    f.pieces.back().boxMax = {std::numeric_limits<float>::infinity(), 1e38f, 1e38f};
    f.pieces.push_back(restingPiece({}, 1));
    f.pieces.back().boxMin = {std::nanf(""), 0, 0};
    f.pieces.back().boxMax = {1, 1, 1};
    buildPieceGrid(f);
    EXPECT_FLOAT_EQ(f.cellSize, 1e38f / 96);
    ASSERT_EQ(f.widePieces.size(), 1u);
    EXPECT_EQ(f.widePieces[0].piece, 2);
    EXPECT_EQ(f.cellPieces, (std::vector<int32_t>{0, 1}));
}

// A triangle whose nearest point to p is its corner p + e, exactly 1 away, where e is a unit
// axis vector; its other corners lie further out along e.
std::vector<V3> triangleFacing(V3 p, V3 e) {
    const V3 f1 = e.x != 0 ? V3{0, 1, 0} : V3{1, 0, 0};
    const V3 f2 = e.z != 0 ? V3{0, 1, 0} : V3{0, 0, 1};
    return {p + e, p + e * 2 + f1, p + e * 2 + f2};
}

TEST(NearestPiece, EqualDistancesGoToThePieceMetFirstInZYXOrder) {
    // Cells of 1 from the origin (two far specks stretch the grid); p sits mid-cell.
    const V3 p{10.5f, 10.5f, 10.5f};
    struct Case {
        V3 first;   // side of piece 0
        V3 second;  // side of piece 1
        int32_t nearest;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, -1}, 1}, {{0, 0, -1}, {0, 0, 1}, 0},   // lower z first
        {{0, 1, 0}, {0, -1, 0}, 1}, {{0, -1, 0}, {0, 1, 0}, 0},   // then lower y
        {{1, 0, 0}, {-1, 0, 0}, 1}, {{-1, 0, 0}, {1, 0, 0}, 0},   // then lower x
        {{0, 0, 1}, {0, -1, 0}, 1}, {{0, -1, 0}, {-1, 0, 0}, 0},  // a lower z cell beats a lower y
    };
    for (const Case& c : cases) {
        const PiecesFile f = fixture::piecesOf({restingPiece(triangleFacing(p, c.first), 1),
                                                restingPiece(triangleFacing(p, c.second), 1),
                                                restingPiece(flatSquare({0, 0, 0}, 0.01f), 1),
                                                restingPiece(flatSquare({96, 0, 0}, 0.01f), 1)},
                                               0, 1);
        ASSERT_NEAR(f.cellSize, 1.0f, 1e-3f);
        EXPECT_EQ(nearestPiece(f, p, 3.0f), c.nearest);
        EXPECT_EQ(nearestPiece(f, p, 1.0f), -1);  // only a nearer triangle than reach counts
    }
}

TEST(NearestPiece, FindsPiecesOnTheirTrianglesAndSkipsPiecesWithoutAny) {
    PiecesFile f = twoPieces();  // a square at z = 5 and an empty piece boxed 4..6
    EXPECT_EQ(nearestPiece(f, {-2, -2, 5}, 1e-30f), 0);  // on a corner of the square: distance 0
    EXPECT_EQ(nearestPiece(f, {1, -1, 5}, 1e-3f), 0);
    EXPECT_EQ(nearestPiece(f, {0, 0, 5.5f}, 1.0f), 0);
    EXPECT_EQ(nearestPiece(f, {0, 0, 6.5f}, 1.0f), -1);
    EXPECT_EQ(nearestPiece(f, {5, 5, 5}, 100.0f), 0);  // the empty piece is never found
    EXPECT_EQ(nearestPiece(f, {1e7f, 0, 0}, 1.0f), -1);
    EXPECT_EQ(nearestPiece(f, {std::nanf(""), 0, 5}, 1.0f), -1);
    EXPECT_EQ(nearestPiece(f, {0, 0, 5}, -1.0f), -1);
    EXPECT_EQ(nearestPiece(f, {0, 0, 5}, std::numeric_limits<float>::infinity()), 0);
}

TEST(NearestPiece, AgreesWithMeasuringEveryPiece) {
    // Small pieces in a block, plus long slivers across it whose boxes span most of the grid.
    PiecesFile f = fixture::scatteredPieces(300, 4, 1, 40.0f, 7);
    for (int k = 0; k < 3; ++k) {
        const float s = static_cast<float>(k);
        f.pieces.push_back(restingPiece({{0, s, 0}, {40, 40 - s, 10}, {40, 40, 10 + s}}, 1));
    }
    buildPieceGrid(f);
    ASSERT_EQ(f.widePieces.size(), 3u);
    const auto measured = [&](V3 p, float reach) {
        int32_t best = -1;
        float bestDistance = reach;
        for (size_t j = 0; j < f.pieces.size(); ++j) {
            const Piece& pc = f.pieces[j];
            const auto& t = pc.triangles;
            for (size_t k = 0; k + 3 <= t.size(); k += 3) {
                const float d = length(p - closestPointOnTriangle(p, t[k], t[k + 1], t[k + 2]));
                if (d < bestDistance) {
                    bestDistance = d;
                    best = static_cast<int32_t>(j);
                }
            }
        }
        return best;
    };
    int found = 0;
    for (uint32_t n = 0; n < 600; ++n) {
        const V3 p{unit24(3 * n) * 44 - 2, unit24(3 * n + 1) * 44 - 2, unit24(3 * n + 2) * 14 - 2};
        for (const float reach : {0.3f, 1.0f, 4.0f}) {
            const int32_t want = measured(p, reach);
            EXPECT_EQ(nearestPiece(f, p, reach), want) << p.x << " " << p.y << " " << p.z << " reach " << reach;
            found += want >= 0;
        }
    }
    EXPECT_GT(found, 600);  // most queries find something: the comparison is not vacuous
}

TEST(PiecePoint, TurnsAsTheHostsQuaternionsDo) {
    // The file's quaternion (x, y, z, w) turns points the other way round its axis from the
    // right-hand rule: (0, 0, sin 45, cos 45) takes x to -y.
    const float h = std::sqrt(0.5f);
    struct Case {
        float q[4];
        V3 offset;  // from the pivot
        V3 want;
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, {1, 2, 3}, {1, 2, 3}},
        {{0, 0, h, h}, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, h, h}, {0, 1, 0}, {1, 0, 0}},
        {{h, 0, 0, h}, {0, 1, 0}, {0, 0, -1}},
        {{0, h, 0, h}, {0, 0, 1}, {-1, 0, 0}},
        {{0, 0, 1, 0}, {1, 2, 3}, {-1, -2, 3}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, 0, 1}},  // 120 degrees about (1, 1, 1)
        {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        PiecesFile f = fixture::piecesOf({restingPiece(flatSquare({0, 0, 0}, 1), 1)}, 0, 1);
        Piece& pc = f.pieces[0];
        pc.pivot = {5, 6, 7};
        pc.poses = {100, 200, 300, c.q[0], c.q[1], c.q[2], c.q[3]};
        const V3 got = piecePoint(f, 0, pc.pivot + c.offset, 0.0f);
        EXPECT_NEAR(got.x, 100 + c.want.x, 1e-5f);
        EXPECT_NEAR(got.y, 200 + c.want.y, 1e-5f);
        EXPECT_NEAR(got.z, 300 + c.want.z, 1e-5f);
    }
}

TEST(PiecePoint, FramesOutsideTheBakeTakeTheFirstOrLastPose) {
    // Pose k of frames 20..24 moves the piece to x = 10 k.
    PiecesFile f = fixture::piecesOf({restingPiece(flatSquare({0, 0, 0}, 1), 5)}, 20, 5);
    for (int k = 0; k < 5; ++k) f.pieces[0].poses[7 * k] = 10.0f * static_cast<float>(k);
    struct Case {
        float frame;
        float x;
    };
    const Case cases[] = {{10, 0}, {20, 0}, {21.9f, 10}, {24, 40}, {35, 40}, {-1e30f, 0}, {1e30f, 40}, {std::nanf(""), 0}};
    for (const Case& c : cases) EXPECT_EQ(piecePoint(f, 0, {0, 0, 0}, c.frame).x, c.x) << c.frame;
    EXPECT_TRUE(piecePoint(f, 1, {1, 2, 3}, 20) == (V3{1, 2, 3}));  // no such piece
    EXPECT_TRUE(piecePoint(f, -1, {1, 2, 3}, 20) == (V3{1, 2, 3}));
}

}  // namespace
}  // namespace kestrin
