// Snap events are plain text so that any tool can read them, and append-only with a check
// against the lines already present, so that repeating a follow or a tornado pass adds only
// the snaps it has not reported before. The energy of a line is the elastic energy of the
// broken length at its breaking stress, sigma^2 / (2E) x A x L with E = 7e10 Pa.

#include "tornado/events.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_set>

namespace kestrin {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwiceYoung = 1.4e11f;  // 2E, Pa

// Length of points a..b of a polyline, scene units.
float lengthBetween(const Polyline& p, int64_t a, int64_t b) {
    float L = 0.0f;
    for (int64_t j = a + 1; j <= b; ++j) {
        L += length(p[static_cast<size_t>(j)] - p[static_cast<size_t>(j - 1)]);
    }
    return L;
}

// Every trailing carriage return goes, so that a line is written as it is read back.
void stripCarriageReturn(std::string& line) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::string sparkLines(const std::vector<TearEvent>& tears, const std::vector<float>& radii,
                       const std::vector<std::vector<int32_t>>& pins,
                       const std::vector<Polyline>& wires, float strength, float u) {
    std::string text;
    const int64_t P = wires.empty() ? 0 : static_cast<int64_t>(wires[0].size());
    const float sigma = std::max(strength, 0.01f) * 1.5e8f;
    for (const TearEvent& t : tears) {
        if (t.cable < 0 || static_cast<size_t>(t.cable) >= wires.size() ||
            static_cast<size_t>(t.cable) >= radii.size()) {
            continue;
        }
        const size_t i = static_cast<size_t>(t.cable);
        const Polyline& wire = wires[i];
        const float c = std::max(radii[i] / u, 1e-4f);
        const float A = kPi * c * c;

        // The broken span runs between the pins around the torn segment.
        int64_t a = 0;
        int64_t b = P - 1;
        bool haveA = false;
        bool haveB = false;
        if (i < pins.size()) {
            for (int32_t pin : pins[i]) {
                if (pin < 0 || pin >= static_cast<int64_t>(wire.size())) continue;
                if (pin <= t.segment && (!haveA || pin > a)) {
                    a = pin;
                    haveA = true;
                } else if (pin > t.segment && (!haveB || pin < b)) {
                    b = pin;
                    haveB = true;
                }
            }
        }
        b = std::min(b, static_cast<int64_t>(wire.size()) - 1);
        const float L = b < a + 1 ? 0.0f : lengthBetween(wire, a, b);

        const float energy = sigma * sigma / kTwiceYoung * A * (L / u);
        char buf[200];
        std::snprintf(buf, sizeof buf, "%d %.3f %.3f %.3f spark %.1f #C\n", t.frame,
                      static_cast<double>(t.position.x), static_cast<double>(t.position.y),
                      static_cast<double>(t.position.z), static_cast<double>(energy));
        text += buf;
    }
    return text;
}

std::string spanSnapLines(const std::vector<SpanState>& states,
                          const std::vector<TornadoSpanInput>& spans, float u) {
    std::string text;
    const size_t n = std::min(states.size(), spans.size());
    for (size_t k = 0; k < n; ++k) {
        const SpanState& s = states[k];
        if (s.snapFrame == kNeverSnaps) continue;
        const float l = length(spans[k].b - spans[k].a);
        const float c = std::max(spans[k].radius / u, 1e-4f);
        const float T = s.peakLoad;
        const float energy = (l / u) * T * T / (c * kPi * c * kTwiceYoung);
        char buf[160];
        std::snprintf(buf, sizeof buf, "%d %.3f %.3f %.3f %d %.1f\n", s.snapFrame,
                      static_cast<double>(s.snapPoint.x), static_cast<double>(s.snapPoint.y),
                      static_cast<double>(s.snapPoint.z), 1, static_cast<double>(energy));
        text += buf;
    }
    return text;
}

std::string eventsFolder(const std::string& scenePath) {
    const size_t dot = scenePath.rfind('.');
    return (dot == std::string::npos ? scenePath : scenePath.substr(0, dot)) + "_tornado";
}

int32_t appendEvents(const std::string& text, const std::string& scenePath,
                     std::string* filePathOut) {
    namespace fs = std::filesystem;
    if (text.empty()) return 0;
    if (scenePath.empty()) return -1;

    const fs::path folder = eventsFolder(scenePath);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the file will not open
    const fs::path file = folder / "events.txt";
    if (filePathOut != nullptr) *filePathOut = file.string();

    std::unordered_set<std::string> seen;
    bool endsOpen = false;  // the last line has no line break yet (written by someone else)
    {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            stripCarriageReturn(line);
            seen.insert(line);
            endsOpen = in.eof();
        }
    }

    std::ofstream out(file, std::ios::app);
    if (!out) return -1;
    bool opened = false;  // the open last line is closed only when a line follows it
    int32_t count = 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        std::string line = text.substr(from, to - from);
        from = to + 1;
        stripCarriageReturn(line);
        if (line.empty() || !seen.insert(line).second) continue;
        if (endsOpen && !opened) out << '\n';
        opened = true;
        out << line << '\n';
        ++count;
    }
    return count;
}

}  // namespace kestrin
