#pragma once
// What `kestrin run --follow` does before it asks for any mesh: every wall run and network of
// the scene follows the scene's baked tornado, as the "Cables follow tornado" button does.

#include <ostream>
#include <string>

namespace kestrin {

// Runs the companion follow over the scene's tornado objects, printing its "NAME: REPORT"
// lines on out; with bar, the host's progress bar is drawn on err. False when the scene has no
// tornado object or a follow failed ("Could not follow the tornado: ..."), with the reason in
// failure.
bool followSceneTornado(bool bar, std::ostream& out, std::ostream& err, std::string& failure);

}  // namespace kestrin
