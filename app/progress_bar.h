#pragma once
// The tool's progress bar on stderr: one line redrawn in place, "[####      ] TEXT".

#include <ostream>
#include <string>

namespace kestrin {

inline void drawProgressBar(std::ostream& err, double fraction, const std::string& text) {
    constexpr int kWidth = 30;
    const double f = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
    const int filled = static_cast<int>(f * kWidth);
    err << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(kWidth - filled), ' ') << "] " << text
        << std::flush;
}

}  // namespace kestrin
