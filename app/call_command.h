#pragma once
// `kestrin call SCENE INTERFACE.FUNCTION [ARGS...]`: loads a scene and calls a
// function-published interface by name, as a script in the host would, printing the result.
//
// Arguments are written as a script writes them: 12 (integer), 1.5 (float), true/false,
// [x,y] (point2), [x,y,z] (point3), $Name (the node of that name), anything else a string
// (surrounding double quotes are dropped). The host checks them against the function's
// declaration; its error text is printed as it is.

#include <ostream>
#include <string>
#include <vector>

#include "platform/fpinterface.h"

namespace kestrin {

struct CallCommand {
    std::string scene;
    std::string target;             // INTERFACE.FUNCTION
    std::vector<std::string> args;
};

int runCallCommand(const CallCommand& cmd, std::ostream& out, std::ostream& err);

// One argument as a script value; a $Name that names no node is an undefined value.
platform::FPValue scriptValue(const std::string& text);
// A result as a script prints it.
std::string scriptText(const platform::FPValue& v);

}  // namespace kestrin
