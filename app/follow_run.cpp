// The follow in a scene run: the companion function of the stand-in host over the scene's
// tornado objects, its progress drawn on stderr and its report on stdout.
#include "app/follow_run.h"

#include <sstream>

#include "app/progress_bar.h"
#include "platform/interface.h"
#include "platform/tornado.h"

namespace kestrin {

using namespace platform;

bool followSceneTornado(bool bar, std::ostream& out, std::ostream& err, std::string& failure) {
    const std::vector<INode*> tornadoes = TornadoNodes();
    if (tornadoes.empty()) {
        failure = "--follow: the scene has no tornado (class KestrinTornado)";
        return false;
    }
    Interface* ip = GetCOREInterface();
    int shown = -1;  // the bar is drawn again only when its percentage changes
    if (bar)
        ip->SetProgressListener([&err, &shown](const ProgressState& p) {
            if (!p.active) {
                err << "\r" << std::string(80, ' ') << "\r" << std::flush;
                shown = -1;
            } else if (p.percent != shown) {
                shown = p.percent;
                drawProgressBar(err, p.percent / 100.0, "following the tornado: " + std::to_string(p.percent) + " %");
            }
        });
    const std::string report = FollowTornadoObjects(tornadoes);
    ip->SetProgressListener(nullptr);
    if (!report.empty()) out << report << "\n";
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": Could not follow the tornado: ") != std::string::npos) {
            failure = line;
            return false;
        }
    }
    return true;
}

}  // namespace kestrin
