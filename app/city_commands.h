#pragma once
// The city subcommands. "city" wires a city cabling export into one network per layer through
// "KestrinCablesTool.importCity", as a user starts it in the host (or every KestrinCity object
// of a scene, as the Wire City button does), prints the wiring report and writes the networks'
// meshes and the scene; "city-gen" writes a plausible export of any size.
// Exit codes as for every subcommand: 0 success, 1 the work failed, 2 bad usage.

#include <cstdint>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace kestrin {

struct CityCommand {
    std::string input;        // the export (.json), or a scene holding KestrinCity objects
    std::string output;       // mesh file; empty: none
    bool perObject = false;   // one file per network, OUT.NAME.EXT
    bool sceneUnits = false;  // write scene units, not metres
    float messy = 0.0f;       // amount of disorder of the messy layer
    int layers = 31;          // mask: 1 power, 2 telephone, 4 service drops, 8 messy, 16 trays
    std::string save;         // .kcs scene to save; empty: none
    bool quiet = false;       // no progress bar
};
// Prints the wiring report ("Wired N poles: ...") on out. A bad export prints
// "kestrin city: Wire city failed: REASON" on err, writes nothing and returns 1.
int runCityCommand(const CityCommand& cmd, std::ostream& out, std::ostream& err);

struct CityGenCommand {
    std::string output;
    int64_t poles = 0;
    uint32_t seed = 1;
};
int runCityGenCommand(const CityGenCommand& cmd, std::ostream& out, std::ostream& err);

// Adds both subcommands to app; after parsing, run() runs the one that was chosen.
class CitySubcommands {
public:
    // The options are bound to this object's members, so it stays where it was made.
    explicit CitySubcommands(CLI::App& app);
    CitySubcommands(const CitySubcommands&) = delete;
    CitySubcommands& operator=(const CitySubcommands&) = delete;
    bool chosen() const;
    int run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* city_ = nullptr;
    CLI::App* gen_ = nullptr;
    CityCommand cityCmd_;
    CityGenCommand genCmd_;
};

}  // namespace kestrin
