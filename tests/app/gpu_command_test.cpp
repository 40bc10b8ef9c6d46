// "kestrin gpu" prints, on one line, what the GPU backend reports, and exits 0 either way.
#include "app/gpu_command.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/gpu/gpu_step.h"
#include "tests/support/tool_run.h"

namespace kestrin {
namespace {

TEST(GpuCommand, PrintsTheDeviceOrNone) {
    std::string name;
    gpuAvailable(name);
    const fixture::ToolRun run = fixture::runTool({"gpu"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, name + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fixture::runTool({"gpu", "--bogus"}).code, 2);
}

}  // namespace
}  // namespace kestrin
