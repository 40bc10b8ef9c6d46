/*
 * Prints the device name that gpuAvailable writes into its argument.
 */
#include "app/gpu_command.h"

#include <string>

#include "sim/gpu/gpu_step.h"

namespace kestrin {

// The answer travels in name alone, so gpuAvailable's result is not consulted.
int runGpuCommand(std::ostream& out, std::ostream&) {
    std::string name;
    gpuAvailable(name);
    out << name << "\n";
    return 0;
}

}  // namespace kestrin
