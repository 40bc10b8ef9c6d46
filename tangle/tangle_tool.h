#pragma once
// "KestrinCablesTangle": the tangle's script interface. Every function takes a scene node and
// works on the tangle the node carries (its base object): bake it, reset it, count its cached
// frames, or measure the contacts and stretch of the frame shown at a time. For a node that
// carries no tangle: "not a KestrinCableTangle", nothing, or -1. The returned strings live in
// the interface until its next call.

#include <string>

#include "platform/fpinterface.h"

namespace kestrin {

inline constexpr platform::Interface_ID kTangleToolID{0x5c0e7a31, 0x3e94b2d8};
inline constexpr const char* kNotATangle = "not a KestrinCableTangle";

class TangleTool : public platform::FPStaticInterface {
public:
    enum FunctionIds { kSimulate = 0, kReset = 1, kFrameCount = 2, kMeasure = 3 };

    TangleTool();
    platform::FPStatus Invoke(platform::FunctionID fid, platform::FPValue& result,
                              const std::vector<platform::FPValue>& args) override;

private:
    std::string text_;
};

// The one interface, made (and registered) on first use by the tangle's class descriptor.
TangleTool& tangleTool();

}  // namespace kestrin
