#pragma once
// The events file: one line per snap, appended to "events.txt" in a folder beside the scene,
// so that other tools can place sparks and flashes at the right frame and place. Two line
// kinds: a wire torn in the follow simulation ("spark" lines) and a hanging span snapped in a
// tornado pass. A line already in the file is never written again.

#include "core/geometry.h"
#include "core/response.h"
#include "sim/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin {

// One line "frame x y z spark energy #C" per tear, in order. Per wire (indexed by the tear's
// cable): its radius (scene units), its pinned point indices and its rest polyline. The energy
// is the elastic energy (J) of the broken length at the breaking stress 1.5e8 Pa x
// max(strength, 0.01). u is scene units per metre. Tears of a cable without a wire are skipped.
std::string sparkLines(const std::vector<TearEvent>& tears, const std::vector<float>& radii,
                       const std::vector<std::vector<int32_t>>& pins,
                       const std::vector<Polyline>& wires, float strength, float u);

// One line "frame x y z 1 energy" per span that snapped (snapFrame other than kNeverSnaps), for
// the spans below both list lengths, in order; the energy is that of the chord at the tension
// met at the snap.
std::string spanSnapLines(const std::vector<SpanState>& states,
                          const std::vector<TornadoSpanInput>& spans, float u);

// The folder of a scene's events: the scene path up to its last "." (all of it when it has
// none) followed by "_tornado". "D:\city\street.max" gives "D:\city\street_tornado".
std::string eventsFolder(const std::string& scenePath);

// Appends the lines of text that events.txt in the scene's events folder does not hold yet
// (each once, even when repeated in text), creating the folder as needed. Returns the number
// of lines appended; 0 for an empty text (nothing is touched); -1 when the scene was never
// saved (empty scenePath) or the file cannot be opened. filePathOut, when given, receives the
// events file's path once the folder is known.
int32_t appendEvents(const std::string& text, const std::string& scenePath,
                     std::string* filePathOut = nullptr);

}  // namespace kestrin
