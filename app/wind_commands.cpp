// The wind subcommands. The sampler is the one the cables use, so what "wind" prints is the
// wind a span at that point feels at that frame.
#include "app/wind_commands.h"

#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "app/numbers.h"
#include "core/wind.h"
#include "core/wind_write.h"

namespace kestrin {
namespace {

// Nine significant digits are enough for any float to read back as the same value, so 0.1f prints
// as 0.100000001. The longest text %.9g can give is far shorter than the 40 bytes.
std::string g9(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// "X,Y": two finite numbers.
bool parsePlanePoint(std::string_view text, float& x, float& y) {
    // Splits at the first comma, so any later comma ends up in the text for y. Without a comma
    // neither output is touched. If only y fails, x has already been written, so callers must drop
    // the result on false, as runWindFileCommand does by returning.
    const size_t comma = text.find(',');
    return comma != std::string_view::npos && parseNumber(text.substr(0, comma), x) &&
           parseNumber(text.substr(comma + 1), y);
}

// Record fields "--set" may change: all but the axis position, its velocity and the time,
// which the track sets, and the reserved words.
struct FrameField {
    // Exactly one of the two member pointers is set in an entry. applyFrameField tests real and
    // otherwise goes through whole unchecked, so an entry with both null must not be added.
    const char* name;
    float WindFrame::*real;
    int32_t WindFrame::*whole;
};
// The order here is the order of the names in the --set help and in its error message. The names
// must stay distinct because the lookup stops at the first match. swirl and coreRadius also have
// options of their own.
constexpr FrameField kFrameFields[] = {
    {"baseZ", &WindFrame::baseZ, nullptr},
    {"height", &WindFrame::height, nullptr},
    {"leanX", &WindFrame::leanX, nullptr},
    {"leanY", &WindFrame::leanY, nullptr},
    {"leanPower", &WindFrame::leanPower, nullptr},
    {"wobbleAmp", &WindFrame::wobbleAmp, nullptr},
    {"wobbleFreq", &WindFrame::wobbleFreq, nullptr},
    {"swirl", &WindFrame::swirl, nullptr},
    {"coreRadius", &WindFrame::coreRadius, nullptr},
    {"coreGrowth", &WindFrame::coreGrowth, nullptr},
    {"profileA", &WindFrame::profileA, nullptr},
    {"profileB", &WindFrame::profileB, nullptr},
    {"spin", nullptr, &WindFrame::spin},
    {"inflow", &WindFrame::inflow, nullptr},
    {"inflowDepth", &WindFrame::inflowDepth, nullptr},
    {"updraft", &WindFrame::updraft, nullptr},
    {"updraftWidth", &WindFrame::updraftWidth, nullptr},
    {"downdraft", &WindFrame::downdraft, nullptr},
    {"subCount", nullptr, &WindFrame::subCount},
    {"subSwirl", &WindFrame::subSwirl, nullptr},
    {"subRadius", &WindFrame::subRadius, nullptr},
    {"subOrbit", &WindFrame::subOrbit, nullptr},
    {"outerSwirl", &WindFrame::outerSwirl, nullptr},
    {"outerRadius", &WindFrame::outerRadius, nullptr},
};

std::string frameFieldNames() {
    std::string names;
    // The separator goes before each name but the first, while names is still empty, which gives
    // "baseZ, height, leanX" with no trailing comma.
    for (const FrameField& f : kFrameFields) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// Looks the name up in kFrameFields and writes through the matching member pointer. An unknown
// name, a missing "=" and an unreadable number all reach the same error text, with w unchanged.
bool applyFrameField(std::string_view text, WindFrame& w, std::string& error) {
    const size_t eq = text.find('=');
    // For "spin=-1" eq is 4, the name is "spin" and the value "-1". Without "=" the name is the
    // whole text, which substr accepts, and the npos test in the loop then keeps it from matching.
    const std::string_view name = text.substr(0, eq);
    for (const FrameField& f : kFrameFields) {
        if (eq == std::string_view::npos || name != f.name) continue;
        const std::string_view value = text.substr(eq + 1);
        if (f.real) {
            float v = 0.0f;
            // Parsed into a local first, so a bad value never reaches the record. The break leads
            // to the shared error below the loop.
            if (!parseNumber(value, v)) break;
            w.*f.real = v;
        } else {
            // The type of v makes parseNumber read a whole number here, where the other branch
            // reads a float.
            int32_t v = 0;
            if (!parseNumber(value, v)) break;
            w.*f.whole = v;
        }
        return true;
    }
    error = "--set " + std::string(text) + ": expected NAME=VALUE with NAME one of " + frameFieldNames() +
            " and a finite number (whole for spin and subCount)";
    return false;
}

}  // namespace

// Arguments are checked before the file is touched, so a bad --at or --frame gives 2 even when the
// file is missing too. Results go to out only after the load succeeds; a failure writes to err
// alone.
int runWindCommand(const WindCommand& cmd, std::ostream& out, std::ostream& err) {
    V3 at;
    if (!parsePoint(cmd.at, at)) {
        err << "kestrin wind: --at " << cmd.at << ": expected X,Y,Z (three numbers)\n";
        return 2;
    }
    if (!std::isfinite(cmd.frame)) {
        err << "kestrin wind: --frame must be a finite number\n";
        return 2;
    }
    // The product's two texts are for a missing file and one that does not load; a folder or a
    // file that cannot be opened is named for what it is.
    std::error_code ec;
    // The error_code overload reports failure through the returned status instead of throwing.
    // Links are followed: one to a regular file passes, and one whose target is gone counts as
    // missing.
    const std::filesystem::file_status st = std::filesystem::status(cmd.file, ec);
    if (!std::filesystem::exists(st)) {
        err << "kestrin wind: " << cmd.file << ": Tornado wind file not found.\n";
        return 1;
    }
    if (!std::filesystem::is_regular_file(st)) {
        err << "kestrin wind: " << cmd.file
            << (std::filesystem::is_directory(st) ? ": is a folder, not a wind file\n" : ": is not a regular file\n");
        return 1;
    }
    // Opened only to learn whether it can be; the probe's scope ends with this if statement, so it
    // is closed before loadWindFile runs.
    if (std::ifstream probe(cmd.file, std::ios::binary); !probe) {
        err << "kestrin wind: " << cmd.file << ": cannot read the file: " << std::strerror(errno) << "\n";
        return 1;
    }
    WindField field;
    if (!loadWindFile(cmd.file, field)) {
        err << "kestrin wind: " << cmd.file << ": Not a KestrinTornado wind file (.ktw).\n";
        return 1;
    }
    // The frame is not checked against the file's range here. The first frame and the count
    // printed below let the user judge it: 120 frames from frame 0 end at frame 119.
    const V3 w = sampleWind(&field, cmd.frame, at);
    out << g9(w.x) << " " << g9(w.y) << " " << g9(w.z) << "\n"
        << "frames: " << field.frameCount << "\n"
        << "first frame: " << field.firstFrame << "\n"
        << "frame rate: " << g9(field.frameRate) << "\n"
        << "units per metre: " << g9(field.unitsPerMetre) << "\n";
    return 0;
}

int runWindFileCommand(const WindFileCommand& cmd, std::ostream& out, std::ostream& err) {
    TornadoTrack track;
    // Prints the message and hands back exit code 2, so each check can be a single return. All of
    // them, --set included, come before anything is written to disk.
    auto usage = [&](const std::string& what) {
        err << "kestrin wind-file: " << what << "\n";
        return 2;
    };
    if (cmd.frames < 1) return usage("--frames must be at least 1");
    if (!parsePlanePoint(cmd.from, track.fromX, track.fromY))
        return usage("--from " + cmd.from + ": expected X,Y (two finite numbers, metres)");
    if (!parsePlanePoint(cmd.to, track.toX, track.toY))
        return usage("--to " + cmd.to + ": expected X,Y (two finite numbers, metres)");
    // Written as a negated "at least", with isfinite refusing NaN and infinity. The limit also
    // keeps out zero and negative rates; exactly 0.001 passes.
    if (!(std::isfinite(cmd.rate) && cmd.rate >= 0.001f)) return usage("--rate must be at least 0.001");
    if (!(std::isfinite(cmd.units) && cmd.units >= 0.001f)) return usage("--units must be at least 0.001");
    if (!std::isfinite(cmd.swirl)) return usage("--swirl must be a finite number");
    if (!std::isfinite(cmd.core)) return usage("--core must be a finite number");
    track.frames = cmd.frames;
    track.firstFrame = cmd.firstFrame;
    track.frameRate = cmd.rate;
    track.unitsPerMetre = cmd.units;
    track.record.swirl = cmd.swirl;
    track.record.coreRadius = cmd.core;
    // Runs after the dedicated options are stored, so "--swirl 70 --set swirl=90" gives 90.
    // Entries apply in order, and the last one for a name wins. The first bad entry ends the
    // command.
    for (const std::string& s : cmd.sets) {
        std::string error;
        if (!applyFrameField(s, track.record, error)) return usage(error);
    }

    const WindField field = makeTornadoTrack(track);
    if (!saveWindFile(cmd.output, field)) {
        err << "kestrin wind-file: " << cmd.output << ": cannot write the file\n";
        return 1;
    }
    // Count, first frame, rate and units come from the built field, while the axis ends come from
    // the parsed track and are in metres whatever --units says.
    out << cmd.output << ": " << field.frameCount << " frames from frame " << field.firstFrame << ", "
        << g9(field.frameRate) << " frames per second, " << g9(field.unitsPerMetre)
        << " units per metre, axis from " << g9(track.fromX) << "," << g9(track.fromY) << " to "
        << g9(track.toX) << "," << g9(track.toY) << " m\n";
    return 0;
}

// Parsing writes straight into windCmd_ and fileCmd_, whose member initialisers have already run,
// so capture_default_str shows the defaults set in the header. app owns the subcommands and must
// outlive this object, which keeps plain pointers to them.
WindSubcommands::WindSubcommands(CLI::App& app) {
    wind_ = app.add_subcommand("wind", "Print the wind of a tornado wind file (.ktw) at a point and frame, in m/s, "
                                       "and the file's header facts");
    wind_->add_option("FILE", windCmd_.file, "Tornado wind file (.ktw)")->required()->type_name("FILE");
    // Kept as text so that runWindCommand parses it and words the error itself.
    wind_->add_option("--at", windCmd_.at, "Scene point X,Y,Z (scene units, z up)")
        ->required()
        ->type_name("X,Y,Z");
    wind_->add_option("--frame", windCmd_.frame, "Scene frame, may be fractional")->required()->type_name("F");

    windFile_ = app.add_subcommand("wind-file", "Write a synthetic tornado track, one vortex moving in a straight "
                                                "line, as a tornado wind file (.ktw)");
    // An alias for the member, so the options bound through it stay valid after the constructor
    // returns.
    WindFileCommand& c = fileCmd_;
    windFile_->add_option("OUT", c.output, "Wind file to write")->required()->type_name("OUT.ktw");
    windFile_->add_option("--frames", c.frames, "Number of frames (records)")->capture_default_str()->type_name("N");
    windFile_->add_option("--first", c.firstFrame, "Scene frame of the first record")
        ->capture_default_str()
        ->type_name("F");
    windFile_->add_option("--from", c.from, "Axis at the ground at the first frame, metres")
        ->capture_default_str()
        ->type_name("X,Y");
    windFile_->add_option("--to", c.to, "Axis at the ground at the last frame, metres")
        ->capture_default_str()
        ->type_name("X,Y");
    windFile_->add_option("--swirl", c.swirl, "Tangential speed scale, m/s")->capture_default_str()->type_name("S");
    windFile_->add_option("--rate", c.rate, "Frames per second")->capture_default_str()->type_name("FPS");
    windFile_->add_option("--units", c.units, "Scene units per metre (100 for centimetres)")
        ->capture_default_str()
        ->type_name("U");
    windFile_->add_option("--core", c.core, "Core radius at the ground, m")->capture_default_str()->type_name("R");
    // A vector option would otherwise take several values after one flag, and "--set spin=1
    // out.ktw" could swallow the output name. With extra arguments off, each --set takes one value
    // and is repeated for more.
    windFile_->add_option("--set", c.sets,
                          "NAME=VALUE for another record field, repeatable, applied last. Names: " +
                              frameFieldNames())
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");
}

// A CLI::App converts to true once it has been parsed, so this has meaning only after the command
// line is parsed.
bool WindSubcommands::chosen() const { return static_cast<bool>(*wind_) || static_cast<bool>(*windFile_); }

// Call only when chosen() is true: just wind_ is tested, and anything else falls through to
// wind-file.
int WindSubcommands::run(std::ostream& out, std::ostream& err) const {
    if (*wind_) return runWindCommand(windCmd_, out, err);
    return runWindFileCommand(fileCmd_, out, err);
}

}  // namespace kestrin
