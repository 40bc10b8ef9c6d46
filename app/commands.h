#pragma once
// The kestrin subcommands, callable in-process. Each returns the process exit code: 0 success,
// 1 the work failed, 2 bad usage. Results and status go to out, errors to err; nothing throws.

#include <ostream>
#include <string>
#include <vector>

namespace kestrin {

struct CableCommand {
    std::string output;               // file to write; its extension picks the format; empty
                                      // (with tension only): none
    std::vector<std::string> points;  // anchors as "X,Y,Z", in order
    std::vector<std::string> sets;    // "NAME=VALUE" for cable parameters, in order
    std::string name;                 // the object's name in the file; empty: the output's stem
    bool sceneUnits = false;          // write centimetres (the tool's scene unit), not metres
    bool tension = false;             // print what each span pulls on its anchors
};
int runCableCommand(const CableCommand& cmd, std::ostream& out, std::ostream& err);

struct DemoCommand {
    std::string dir = "out";  // created when missing; receives demo.glb
};
int runDemoCommand(const DemoCommand& cmd, std::ostream& out, std::ostream& err);

// "kestrin VERSION (built BUILD, commit COMMIT)": the plug-in's version and build number and
// the commit the tool was built from ("unknown" outside a git checkout).
std::string toolVersionText();

// Parses the whole command line (argv[0] is the program) and runs the subcommand.
int runKestrin(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kestrin
