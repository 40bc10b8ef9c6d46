// The pieces-file subcommand: options into a FlyingWall, written by the same writer the
// suites use, so what it writes is what the follow reads.
#include "app/pieces_command.h"

#include <cmath>
#include <string_view>

#include <CLI/CLI.hpp>

#include "app/numbers.h"
#include "tornado/pieces_write.h"

namespace kestrin {
namespace {

// "C,R": two whole numbers of at least 1.
bool parseGrid(std::string_view text, int32_t& columns, int32_t& rows) {
    const size_t comma = text.find(',');
    // The split is at the first comma, so "4,3,2" leaves "3,2" for the rows, which parseNumber
    // refuses. On failure columns may already be set, so the caller must not use either value.
    return comma != std::string_view::npos && parseNumber(text.substr(0, comma), columns) &&
           parseNumber(text.substr(comma + 1), rows) && columns >= 1 && rows >= 1;
}

}  // namespace

// Checks run in a fixed order and the first that fails ends the run with its message and code 2,
// before anything is built or written. They live here and not in the option setup, so a caller
// that fills the struct itself gets them too.
int runPiecesFileCommand(const PiecesFileCommand& cmd, std::ostream& out, std::ostream& err) {
    const auto usage = [&](const std::string& what) {
        err << "kestrin pieces-file: " << what << "\n";
        return 2;
    };
    // Filled piece by piece while the checks run; an early return simply drops it.
    FlyingWall w;
    if (cmd.frames < 1) return usage("--frames must be at least 1");
    // The isfinite test is what stops infinity, which would pass the comparison.
    if (!(std::isfinite(cmd.rate) && cmd.rate >= 0.001f)) return usage("--rate must be at least 0.001");
    if (!(std::isfinite(cmd.units) && cmd.units >= 0.001f)) return usage("--units must be at least 0.001");
    if (!parsePoint(cmd.from, w.from)) return usage("--from " + cmd.from + ": expected X,Y,Z (three finite numbers)");
    if (!parsePoint(cmd.to, w.to)) return usage("--to " + cmd.to + ": expected X,Y,Z (three finite numbers)");
    // Needs both points parsed, so it must stay below them. Equal ends would give a wall of no
    // length and no direction.
    if (length(w.to - w.from) <= 0.0f) return usage("--from and --to must be apart");
    if (!(std::isfinite(cmd.height) && cmd.height > 0.0f)) return usage("--height must be above 0");
    if (!(std::isfinite(cmd.thickness) && cmd.thickness > 0.0f)) return usage("--thickness must be above 0");
    // The product is read only after parseGrid has succeeded, and is taken in 64 bits because two
    // 32-bit counts can overflow 32. 400,250 gives 100,000 and passes; 401,250 gives 100,250 and
    // is refused. This cap also keeps the pose product below within 64 bits for any frame count.
    // The defaults make 4 x 3 x 120 = 1,440 poses.
    if (!parseGrid(cmd.grid, w.columns, w.rows) || int64_t{w.columns} * w.rows > 100000)
        return usage("--grid " + cmd.grid + ": expected COLUMNS,ROWS (whole numbers of at least 1, at most 100,000 slabs)");
    // Every slab holds a pose per frame: the file is kept to about half a gigabyte.
    if (int64_t{w.columns} * w.rows * cmd.frames > 20000000)
        return usage("--grid " + cmd.grid + " over --frames " + std::to_string(cmd.frames) +
                     ": at most 20,000,000 poses (slabs x frames)");
    if (!parsePoint(cmd.velocity, w.velocity))
        return usage("--velocity " + cmd.velocity + ": expected VX,VY,VZ (three finite numbers, m/s)");
    if (!std::isfinite(cmd.spin)) return usage("--spin must be a finite number");
    // The points, grid and velocity were put into w by their parsers; the plain values are copied
    // once every check has passed.
    w.frames = cmd.frames;
    w.firstFrame = cmd.firstFrame;
    w.frameRate = cmd.rate;
    w.unitsPerMetre = cmd.units;
    w.height = cmd.height;
    w.thickness = cmd.thickness;
    w.release = cmd.release;
    w.spin = cmd.spin;
    w.seed = cmd.seed;

    // The whole file is built in memory before saving, which is why the pose limit has to come
    // first.
    const PiecesFile file = makeFlyingWall(w);
    if (!savePiecesFile(cmd.output, file)) {
        err << "kestrin pieces-file: " << cmd.output << ": cannot write the file\n";
        return 1;
    }
    // Piece and frame counts come from the file that was built, not from the options, so the line
    // reports what was saved.
    out << cmd.output << ": " << file.pieces.size() << " pieces, " << file.frameCount << " frames from frame "
        << file.startFrame << ", " << cmd.units << " units per metre, released at frame " << w.release << "\n";
    return 0;
}

PiecesSubcommand::PiecesSubcommand(CLI::App& app) {
    // The parent app owns the subcommand and app_ only points at it, so app must outlive this
    // object.
    app_ = app.add_subcommand("pieces-file", "Write a pieces file (.ktp) of a wall that breaks into slabs and flies "
                                             "off at a release frame, for trying a follow without a baked tornado");
    // Each option keeps a reference into cmd_ and parsing writes there. capture_default_str copies
    // the member's value at this moment into the help, so defaults are changed in the struct
    // alone.
    PiecesFileCommand& c = cmd_;
    app_->add_option("-o,--output", c.output, "Pieces file to write")->required()->type_name("FILE.ktp");
    app_->add_option("--frames", c.frames, "Baked frames")->capture_default_str()->type_name("N");
    app_->add_option("--first", c.firstFrame, "Scene frame of the first baked frame")->capture_default_str()->type_name("F");
    app_->add_option("--rate", c.rate, "Frames per second of the bake")->capture_default_str()->type_name("FPS");
    app_->add_option("--units", c.units, "Scene units per metre (100 for centimetres)")
        ->capture_default_str()
        ->type_name("U");
    // Points, the grid and the velocity are bound as plain strings; their format is checked when
    // the command runs, not while the command line is parsed.
    app_->add_option("--from", c.from, "One end of the wall's base, scene units")->capture_default_str()->type_name("X,Y,Z");
    app_->add_option("--to", c.to, "The other end of the wall's base")->capture_default_str()->type_name("X,Y,Z");
    app_->add_option("--height", c.height, "Wall height, scene units")->capture_default_str()->type_name("H");
    app_->add_option("--thickness", c.thickness, "Wall thickness, scene units")->capture_default_str()->type_name("T");
    app_->add_option("--grid", c.grid, "Slabs along the wall and up it")->capture_default_str()->type_name("COLUMNS,ROWS");
    app_->add_option("--release", c.release, "Scene frame the slabs break away")->capture_default_str()->type_name("F");
    app_->add_option("--velocity", c.velocity, "Velocity at the release, m/s (each slab 0.5 to 1.5 times it)")
        ->capture_default_str()
        ->type_name("VX,VY,VZ");
    app_->add_option("--spin", c.spin, "Turning speed of every slab, degrees per second")
        ->capture_default_str()
        ->type_name("DEG");
    app_->add_option("--seed", c.seed, "Seed of each slab's speed and axis")->capture_default_str()->type_name("S");
}

// A CLI::App converts to true once it was met on the command line, so this means something only
// after the parent has parsed.
bool PiecesSubcommand::chosen() const { return static_cast<bool>(*app_); }

// Does not look at chosen(); the caller asks that first.
int PiecesSubcommand::run(std::ostream& out, std::ostream& err) const { return runPiecesFileCommand(cmd_, out, err); }

}  // namespace kestrin
