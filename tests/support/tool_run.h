#pragma once
// Runs the kestrin tool in-process, as its command line would, keeping what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"

namespace kestrin::fixture {

struct ToolRun {
    int code = 0;
    std::string out, err;
};

// args are the words after the program name.
inline ToolRun runTool(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrin");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = runKestrin(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

}  // namespace kestrin::fixture
