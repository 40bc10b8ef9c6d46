#pragma once
// "kestrin gpu": prints what the GPU solver would run on, one line: the name of CUDA device 0,
// or "none" when there is no device (or this build has no CUDA). Always exits 0: having no
// GPU is an answer, not a failure.

#include <ostream>

namespace kestrin {

int runGpuCommand(std::ostream& out, std::ostream& err);

}  // namespace kestrin
