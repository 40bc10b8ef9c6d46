/*
 * Publishes four script functions that each take a node, and routes calls to them by function ID.
 * A call first resolves its node to a run; the status and report paths evaluate that run at the
 * current time before reading it, while the snap count reads the follow result already held. Text
 * results all pass through one member string, which the next text call overwrites.
 */
#include "run/run_tool.h"

#include <cstdio>

#include "platform/interface.h"
#include "run/run_object.h"
#include "tornado/follow_host.h"

namespace kestrin {

using namespace platform;

// An entry added here also needs a case in Invoke, or calling it yields FPS_NO_SUCH_FUNCTION.
RunTool::RunTool()
    : FPStaticInterface(kRunToolID, "KestrinCablesRun", FP_CORE,
                        {
                            {kStatus, "status", FPType::String, {{"node", FPType::Node}}},
                            {kReport, "report", FPType::String, {{"node", FPType::Node}}},
                            {kFollowTornado,
                             "followTornado",
                             FPType::String,
                             {{"node", FPType::Node}, {"windFile", FPType::String}, {"piecesFile", FPType::String}}},
                            {kSnapCount, "snapCount", FPType::Int, {{"node", FPType::Node}}},
                        }) {}

std::string runReport(INode* node) {
    CableRunObject* run = runOf(node);
    if (!run) return "-1 0 0 0";
    run->Evaluate(GetCOREInterface()->GetTime());
    const RunBundle& b = run->Bundle();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d %d %.4f %.4f", int(b.wires.size()), int(b.clipPositions.size()),
                  double(b.minClearance), double(b.bundleRadius));
    return buf;
}

FPStatus RunTool::Invoke(FunctionID fid, FPValue& result, const std::vector<FPValue>& args) {
    INode* node = args.empty() ? nullptr : args[0].n;
    CableRunObject* run = runOf(node);
    switch (fid) {
        case kStatus:
            text_ = kNotARun;
            if (run) {
                run->Evaluate(GetCOREInterface()->GetTime());
                text_ = run->StatusText();
            }
            result = FPValue::Str(text_);
            return FPS_OK;
        case kReport:
            text_ = runReport(node);
            result = FPValue::Str(text_);
            return FPS_OK;
        case kFollowTornado:
            // Omitted file arguments become empty strings, so a call with the node alone still
            // reaches followRunTornado.
            text_ = run ? followRunTornado(*run, args.size() > 1 ? args[1].s : std::string(),
                                           args.size() > 2 ? args[2].s : std::string())
                        : kNotARun;
            result = FPValue::Str(text_);
            return FPS_OK;
        case kSnapCount:
            // A present follow result without tears gives 0; -1 means no run or no result.
            result = FPValue::Int(run && followResultPresent(run->Follow()) ? static_cast<int>(run->Follow().tears.size()) : -1);
            return FPS_OK;
        default:
            return FPS_NO_SUCH_FUNCTION;
    }
}

// Constructed on the first call; later calls share this instance and its text buffer.
RunTool& runTool() {
    static RunTool tool;
    return tool;
}

}  // namespace kestrin
