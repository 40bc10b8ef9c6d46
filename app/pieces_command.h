#pragma once
// "kestrin pieces-file": writes a pieces file (".ktp") of a wall that breaks into slabs at a
// release frame and flies off, spinning and falling, so that a follow can be tried without a
// baked tornado. Exit codes: 0 written, 1 the file could not be written, 2 bad usage.

#include <cstdint>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace kestrin {

struct PiecesFileCommand {
    std::string output;
    int32_t frames = 120;
    int32_t firstFrame = 0;
    float rate = 24.0f;                 // frames per second of the bake
    float units = 1.0f;                 // scene units per metre
    std::string from = "0,0,0";         // wall base, scene units
    std::string to = "10,0,0";
    float height = 6.0f;                // scene units
    float thickness = 0.3f;             // scene units
    std::string grid = "4,3";           // columns, rows
    int32_t release = 30;               // scene frame
    std::string velocity = "0,8,4";     // m/s at the release
    float spin = 180.0f;                // degrees per second
    int32_t seed = 1;
};
int runPiecesFileCommand(const PiecesFileCommand& cmd, std::ostream& out, std::ostream& err);

// Adds the subcommand to app; after parsing, run() runs it when it was chosen.
class PiecesSubcommand {
public:
    // The options are bound to this object's members, so it stays where it was made.
    explicit PiecesSubcommand(CLI::App& app);
    PiecesSubcommand(const PiecesSubcommand&) = delete;
    PiecesSubcommand& operator=(const PiecesSubcommand&) = delete;
    bool chosen() const;
    int run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* app_ = nullptr;
    PiecesFileCommand cmd_;
};

}  // namespace kestrin
