#pragma once
// The command-line faces of scene runs: `kestrin run` and `kestrin call`.

#include <ostream>

#include "app/call_command.h"
#include "app/scene_runner.h"

namespace CLI {
class App;
}

namespace kestrin {

class SceneSubcommands {
public:
    // The options are bound to this object's members, so it stays where it was made.
    explicit SceneSubcommands(CLI::App& app);
    SceneSubcommands(const SceneSubcommands&) = delete;
    SceneSubcommands& operator=(const SceneSubcommands&) = delete;
    bool chosen() const;
    int run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* run_ = nullptr;
    CLI::App* call_ = nullptr;
    RunCommand runCmd_;
    int frame_ = 0;
    CallCommand callCmd_;
};

}  // namespace kestrin
