// The cable build pipeline.
#include "cable/build.h"

namespace kestrin {

CableBuildResult buildCable(const Polyline&, const CableSettings&, const CustomBulb*, CableMesh& out) {
    out.clear();
    ensureMappingVertex(out);
    return {};
}

std::string cableStatusText(int32_t, int32_t, int32_t, int32_t, bool, const std::string&) { return {}; }

}  // namespace kestrin
