// "kestrin pieces-file" writes the flying wall the follow reads, and names what is wrong.
#include "app/pieces_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/tool_run.h"
#include "tornado/pieces_write.h"

namespace kestrin {
namespace {

using fixture::runTool;

// Runs the pieces-file subcommand through runTool inside a scratch folder and checks its exit
// code, its messages and the file it leaves. One test builds the same wall in this process from
// the same numbers, demands identical bytes and then reads the file back. The other feeds in
// refused options, which must exit 2 and leave no file, and then a failing write, which exits 1.
class PiecesFileCommandTest : public fixture::ScratchDirTest {};

TEST_F(PiecesFileCommandTest, WritesTheWallItWasAskedFor) {
    const std::string path = file("wall.ktp");
    const fixture::ToolRun run =
        runTool({"pieces-file", "-o", path, "--frames", "60", "--first", "100", "--units", "100", "--from", "0,0,0",
                 "--to", "0,800,0", "--height", "500", "--thickness", "25", "--grid", "5,2", "--release", "110",
                 "--velocity", "-6,0,3", "--spin", "90", "--seed", "4", "--rate", "30"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The 10 pieces are the 5 columns times 2 rows of --grid.
    EXPECT_EQ(run.out, path + ": 10 pieces, 60 frames from frame 100, 100 units per metre, released at frame 110\n");

    // The starting point is not set here, so the byte comparison holds only while its default
    // equals the 0,0,0 passed to --from.
    FlyingWall w;
    w.frames = 60;
    w.firstFrame = 100;
    w.unitsPerMetre = 100;
    w.to = {0, 800, 0};
    w.height = 500;
    w.thickness = 25;
    w.columns = 5;
    w.rows = 2;
    w.release = 110;
    w.velocity = {-6, 0, 3};
    w.spin = 90;
    w.seed = 4;
    w.frameRate = 30;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), encodePiecesFile(makeFlyingWall(w)));
    PiecesFile read;
    std::string error;
    EXPECT_TRUE(readPiecesFile(path, read, error)) << error;
}

TEST_F(PiecesFileCommandTest, BadOptionsAreUsageErrorsAndAnUnwritableFileFails) {
    const std::string path = file("wall.ktp");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The last grid row sits just over the limit: 1000 x 10 pieces over 2001 frames is 20,010,000
    // poses, while 2000 frames would be exactly 20,000,000.
    const Case cases[] = {
        {{"--frames", "0"}, "--frames must be at least 1"},
        {{"--units", "0"}, "--units must be at least 0.001"},
        {{"--rate", "nan"}, "--rate must be at least 0.001"},
        {{"--from", "1,2"}, "--from 1,2: expected X,Y,Z"},
        {{"--to", "0,0,0"}, "--from and --to must be apart"},
        {{"--height", "-1"}, "--height must be above 0"},
        {{"--grid", "0,3"}, "--grid 0,3: expected COLUMNS,ROWS"},
        {{"--grid", "2000,2000"}, "--grid 2000,2000: expected COLUMNS,ROWS"},
        {{"--grid", "1000,10", "--frames", "2001"}, "--grid 1000,10 over --frames 2001: at most 20,000,000 poses"},
        {{"--velocity", "1,x,3"}, "--velocity 1,x,3: expected VX,VY,VZ"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"pieces-file", "-o", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fixture::ToolRun run = runTool(args);
        EXPECT_EQ(run.code, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The rows share one path, so a file left by one would fail the later rows too.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(runTool({"pieces-file"}).code, 2);
    // The options are valid here and only the writing fails, because the output path is the
    // scratch folder itself; hence 1 and not 2.
    const fixture::ToolRun folder = runTool({"pieces-file", "-o", dir_.string()});
    EXPECT_EQ(folder.code, 1);
    EXPECT_EQ(folder.err, "kestrin pieces-file: " + dir_.string() + ": cannot write the file\n");
}

}  // namespace
}  // namespace kestrin
