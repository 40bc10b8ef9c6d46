/*
 * Checks the writing side of pieces files against the reading side: a generated wall is saved,
 * read back and encoded again, and the two byte strings must agree. Spoiled copies of the wall
 * must be refused without leaving a file. The other tests judge poses by where piecePoint puts
 * points, so the writer's turning sense and frame numbering are held to those of the playback
 * code.
 */
#include "tornado/pieces_write.h"
#include "tests/support/pieces.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace kestrin {
namespace {

class PiecesWriteTest : public fixture::ScratchDirTest {};

// Binary mode keeps line breaks untranslated, so the result compares byte for byte with
// encodePiecesFile. A file that cannot be opened gives an empty string.
std::string bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(PiecesWriteTest, WritesWhatTheReaderReadsAndRefusesWhatItWouldNot) {
    const PiecesFile wall = makeFlyingWall({});
    ASSERT_TRUE(savePiecesFile(file("w.ktp"), wall));
    PiecesFile got;
    std::string error;
    ASSERT_TRUE(readPiecesFile(file("w.ktp"), got, error)) << error;
    EXPECT_EQ(encodePiecesFile(got), bytesOf(file("w.ktp")));
    // The grid is not among the bytes compared above; the reader has to rebuild the same one from
    // the pieces.
    EXPECT_EQ(got.cellStart, wall.cellStart);
    EXPECT_EQ(got.cellPieces, wall.cellPieces);

    struct Case {
        const char* what;
        void (*spoil)(PiecesFile&);
    };
    const Case cases[] = {
        {"no frames", [](PiecesFile& f) { f.frameCount = 0; }},
        {"units 0", [](PiecesFile& f) { f.sceneUnitsPerMetre = 0.0f; }},
        {"units not a number", [](PiecesFile& f) { f.sceneUnitsPerMetre = std::nanf(""); }},
        {"a partial triangle", [](PiecesFile& f) { f.pieces[1].triangles.pop_back(); }},
        {"a pose short", [](PiecesFile& f) { f.pieces[2].poses.pop_back(); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case leaves one fault at a time, and a file name of its own keeps
        // one case's output from affecting another's existence check.
        PiecesFile f = wall;
        c.spoil(f);
        EXPECT_FALSE(savePiecesFile(file(std::string(c.what) + ".ktp"), f)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(file(std::string(c.what) + ".ktp"))) << c.what;
    }
}

TEST(PoseQuaternion, TurnsByTheRightHandRuleThroughPiecePoint) {
    PiecesFile f = fixture::piecesOf({fixture::restingPiece(fixture::flatSquare({0, 0, 0}, 1), 1)}, 0, 1);
    // The axis has length 2, so it must be normalised. Floats 0 to 2 of a pose are the position
    // and 3 to 6 the quaternion.
    poseQuaternion({0, 0, 2}, 90.0f, &f.pieces[0].poses[3]);
    const V3 p = piecePoint(f, 0, {1, 0, 0}, 0.0f);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
}

TEST(FlyingWall, SlabsRestUntilTheReleaseThenFlyRigidlyAndLand) {
    FlyingWall w;
    w.frames = 240;
    w.firstFrame = 10;
    w.release = 40;
    w.unitsPerMetre = 100.0f;
    w.to = {1000, 0, 0};
    w.height = 600;
    w.thickness = 30;
    w.velocity = {0, 8, 8};
    const PiecesFile f = makeFlyingWall(w);
    ASSERT_EQ(f.pieces.size(), 12u);
    EXPECT_EQ(f.startFrame, 10);
    EXPECT_EQ(f.frameCount, 240);
    EXPECT_EQ(f.sceneUnitsPerMetre, 100.0f);
    for (size_t j = 0; j < f.pieces.size(); ++j) {
        const Piece& p = f.pieces[j];
        ASSERT_EQ(p.triangles.size(), 36u);
        const auto at = [&](V3 q, float frame) { return piecePoint(f, static_cast<int32_t>(j), q, frame); };
        const V3 a = p.boxMin, b = p.boxMax;
        // Frame 0 lies before the first baked frame, 10, and takes its pose; 40 is the release
        // itself, still at rest.
        for (const float frame : {0.0f, 10.0f, 40.0f}) {
            EXPECT_LT(length(at(a, frame) - a), 1e-3f) << j;
            EXPECT_LT(length(at(b, frame) - b), 1e-3f) << j;
        }
        // Flying off along +y and up, turning as one body; down on the ground by the end.
        const V3 a1 = at(a, 50.0f), b1 = at(b, 50.0f);
        EXPECT_GT(at(p.pivot, 50.0f).y - p.pivot.y, 100.0f) << j;
        EXPECT_GT(at(p.pivot, 50.0f).z, p.pivot.z) << j;
        EXPECT_NEAR(length(b1 - a1), length(b - a), 1e-2f) << j;
        // Height of the pivot above the slab's underside, hence its z when the slab lies on z = 0.
        const float floorZ = p.pivot.z - p.boxMin.z;
        EXPECT_NEAR(at(p.pivot, 249.0f).z, floorZ, 1e-2f) << j;
        // The last baked frame is 10 + 240 - 1 = 249; exact equality with 248 shows the motion has
        // stopped.
        EXPECT_TRUE(at(a, 249.0f) == at(a, 248.0f)) << j;
    }
    EXPECT_EQ(encodePiecesFile(makeFlyingWall(w)), encodePiecesFile(f));
}

}  // namespace
}  // namespace kestrin
