/*
 * Offers the tangle's bake, reset, frame count and contact measurement to scripts as functions
 * that take a node. Invoke finds the tangle the node carries, passes the work to it and packs the
 * answer; a node without a tangle gets a fixed text, -1 or no action, still with FPS_OK.
 */
#include "tangle/tangle_tool.h"

#include <cstdio>

#include "sim/tear.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"

namespace kestrin {

using namespace platform;

TangleTool::TangleTool()
    : FPStaticInterface(kTangleToolID, "KestrinCablesTangle", FP_CORE,
                        {
                            {kSimulate, "simulate", FPType::String, {{"node", FPType::Node}}},
                            {kReset, "reset", FPType::Void, {{"node", FPType::Node}}},
                            {kFrameCount, "frameCount", FPType::Int, {{"node", FPType::Node}}},
                            {kMeasure, "measure", FPType::String, {{"node", FPType::Node}, {"time", FPType::Time}}},
                        }) {}

FPStatus TangleTool::Invoke(FunctionID fid, FPValue& result, const std::vector<FPValue>& args) {
    CableTangleObject* tangle = args.empty() ? nullptr : tangleOf(args[0].n);
    switch (fid) {
        case kSimulate:
            // Stays as the answer when there is no tangle; otherwise Simulate receives the string
            // for its report.
            text_ = kNotATangle;
            if (tangle) tangle->Simulate(text_);
            result = FPValue::Str(text_);
            return FPS_OK;
        case kReset:
            if (tangle) tangle->Reset();
            result = FPValue();
            return FPS_OK;
        case kFrameCount:
            // -1 marks a node that is not a tangle, while 0 is a tangle with an empty cache.
            result = FPValue::Int(tangle ? static_cast<int>(tangle->Cache().frames.size()) : -1);
            return FPS_OK;
        case kMeasure: {
            text_ = kNotATangle;
            if (tangle && args.size() > 1) {
                const TimeValue t = args[1].t;
                // Every segment counts, torn ones included: the stretch of a tear is what it measures.
                const std::vector<V3>& p = tangle->FrameAt(t);
                // Read after FrameAt, which may run the live solve and change the cache; the
                // counts and rest lengths must belong to the positions in p.
                const TangleCache& c = tangle->Cache();
                const float radius = readSimSettings(tangle->GetParamBlockByID(0), t).radius;
                const SolveMeasure m = measureContacts(p, c.cacheCables, c.cachePoints, c.cacheRest, radius, nullptr);
                char buf[96];
                // Scripts get three numbers parted by spaces: the touching count, the largest
                // overlap and the largest stretch, for example "12 0.0500 0.0310".
                std::snprintf(buf, sizeof buf, "%d %.4f %.4f", static_cast<int>(m.touching),
                              static_cast<double>(m.maxOverlap), static_cast<double>(m.maxStretch));
                text_ = buf;
            }
            result = FPValue::Str(text_);
            return FPS_OK;
        }
        default:
            return FPS_NO_SUCH_FUNCTION;
    }
}

TangleTool& tangleTool() {
    static TangleTool tool;
    return tool;
}

}  // namespace kestrin
