#pragma once
// "KestrinCablesRun": the wall run's script interface. Every function takes a scene node and
// works on the run the node carries (its base object): its status line, a report of its
// bundle ("wires clips minClearance bundleRadius"), following a baked tornado (a wind file and
// a pieces file, tornado/follow_host.h) and the number of snaps of that follow. For a node
// that carries no run: "not a KestrinCableRun", "-1 0 0 0" or -1; never an error. The returned strings live in the interface until its next call.

#include <string>

#include "platform/fpinterface.h"

namespace kestrin {

inline constexpr platform::Interface_ID kRunToolID{0x6e19c4a2, 0x2b7d58f1};
inline constexpr const char* kNotARun = "not a KestrinCableRun";

class RunTool : public platform::FPStaticInterface {
public:
    enum FunctionIds { kStatus = 0, kReport = 1, kFollowTornado = 2, kSnapCount = 3 };

    RunTool();
    platform::FPStatus Invoke(platform::FunctionID fid, platform::FPValue& result,
                              const std::vector<platform::FPValue>& args) override;

private:
    std::string text_;
};

// The one interface, made (and registered) on first use by the run's class descriptor.
RunTool& runTool();

// "W C minClearance bundleRadius" of a run evaluated at the current time, "-1 0 0 0" for no run.
std::string runReport(platform::INode* node);

}  // namespace kestrin
