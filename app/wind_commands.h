#pragma once
// The tornado wind subcommands: "wind" samples a wind file at a point and a frame and prints
// its header facts; "wind-file" writes a synthetic tornado track, one vortex moving in a
// straight line, as a wind file. Exit codes as for every subcommand: 0 success, 1 the work
// failed, 2 bad usage; nothing throws.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestrin {

struct WindCommand {
    std::string file;   // the ".ktw" file
    std::string at;     // scene point "X,Y,Z"
    float frame = 0.0f; // scene frame, may be fractional
};
// First line "vx vy vz" in m/s (%.9g each), then "frames: N", "first frame: F0",
// "frame rate: R" and "units per metre: U".
int runWindCommand(const WindCommand& cmd, std::ostream& out, std::ostream& err);

struct WindFileCommand {
    std::string output;
    int32_t frames = 120;
    int32_t firstFrame = 0;
    std::string from = "-300,0";  // metres, the axis at the first frame
    std::string to = "300,0";     // metres, the axis at the last frame
    float swirl = 70.0f;          // m/s
    float rate = 24.0f;           // frames per second
    float units = 1.0f;           // scene units per metre
    float core = 40.0f;           // core radius at the ground, m
    std::vector<std::string> sets;  // "NAME=VALUE" for other record fields, applied last
};
int runWindFileCommand(const WindFileCommand& cmd, std::ostream& out, std::ostream& err);

// Adds both subcommands to app; after parsing, run() runs the one that was chosen.
class WindSubcommands {
public:
    // The options are bound to this object's members, so it stays where it was made.
    explicit WindSubcommands(CLI::App& app);
    WindSubcommands(const WindSubcommands&) = delete;
    WindSubcommands& operator=(const WindSubcommands&) = delete;
    bool chosen() const;
    int run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* wind_ = nullptr;
    CLI::App* windFile_ = nullptr;
    WindCommand windCmd_;
    WindFileCommand fileCmd_;
};

}  // namespace kestrin
