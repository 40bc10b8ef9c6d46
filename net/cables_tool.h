#pragma once
// "KestrinCablesTool": the script interface of the network features. It wires a whole city
// from its cabling export into one network node per layer, counts a network's spans, and asks
// a network or a single cable for its tornado status and for the tornado wind at a point, and
// makes a network's wires follow a baked tornado (tornado/follow_host.h) and counts their
// snaps. It keeps the report of the last city wiring, the last follow report and the last
// status text, so a script can fetch a report after the call that made it.

#include <string>

#include "platform/fpinterface.h"

namespace kestrin {

inline constexpr platform::Interface_ID kCablesToolID{0x2b6c41d7, 0x7f35a9e3};

class CablesTool : public platform::FPStaticInterface {
public:
    enum FunctionIds {
        kImportCity = 0,
        kSpanCount = 1,
        kLastReport = 2,
        kTornadoStatus = 3,
        kWindAt = 4,
        kFollowTornado = 5,
        kSnapCount = 6,
    };

    CablesTool();
    platform::FPStatus Invoke(platform::FunctionID fid, platform::FPValue& result,
                              const std::vector<platform::FPValue>& args) override;

    const std::string& LastReport() const { return lastReport_; }
    const std::string& StatusText() const { return statusText_; }
    const std::string& FollowText() const { return followText_; }

private:
    std::string lastReport_;
    std::string statusText_;
    std::string followText_;
};

// The one interface, made (and registered) on first use; the network's class descriptor
// makes it, so the interface exists wherever the network class does.
CablesTool& cablesTool();

}  // namespace kestrin
