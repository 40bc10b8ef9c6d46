/*
 * Collects the spans and trays described for one network and hands them over in a single
 * replacement. The imported city comes first, layer by layer, then the inline lists, and an import
 * failure returns before the object is touched.
 */
#include "app/scene_net.h"

#include "net/city.h"
#include "net/net_object.h"

namespace kestrin {

bool applyNetContent(platform::INode* node, const NodeDesc& d, std::vector<SceneIssue>& issues) {
    CableNetObject* net = netOf(node);
    if (!net) {
        issues.push_back({d.path, d.className + " objects take no city, spans or trays"});
        return false;
    }
    std::vector<NetSpan> spans;
    std::vector<NetTray> trays;
    if (d.city) {
        const CityWireOptions o = cityImportOptions(d.city->layers, d.city->messy);
        NetLayerOutputs layers;
        CityWireReport report;
        if (!importCityFile(d.city->file, o, layers, report)) {
            issues.push_back({d.city->path, "Wire city failed: " + report.error});
            return false;
        }
        for (NetLayerOutput& layer : layers) {
            spans.insert(spans.end(), layer.spans.begin(), layer.spans.end());
            // The layers are local and dropped after this block, so their trays can be moved;
            // those of d are const and copied.
            for (NetTray& t : layer.trays) trays.push_back(std::move(t));
        }
    }
    spans.insert(spans.end(), d.spans.begin(), d.spans.end());
    trays.insert(trays.end(), d.trays.begin(), d.trays.end());
    net->ReplaceContent(std::move(spans), std::move(trays));
    return true;
}

}  // namespace kestrin
