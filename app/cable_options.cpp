// Settings by name for the command line. The table below is the one place that knows which
// fields a user may set and within which limits; the limits are those of the cable's own
// parameters (material IDs shifted to zero-based), so a file built here could be built in
// the host too.
#include "app/cable_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kestrin {
namespace {

using S = CableSettings;
constexpr double kBig = std::numeric_limits<float>::max();

const std::array kFields{
    SettingField{"sagMode", &S::sagMode, 0, 1},
    SettingField{"sagPercent", &S::sagPercent, 0, 100},
    SettingField{"lengthFactor", &S::lengthFactor, 1, 3},
    SettingField{"radius", &S::radius, 0.001, 100000},
    SettingField{"sides", &S::sides, 3, 64},
    SettingField{"segments", &S::segments, 2, 1000},
    SettingField{"matID", &S::matID, 0, 999},
    SettingField{"genUV", &S::genUV, 0, 1},
    SettingField{"uvLength", &S::uvLength, 0.001, 10000000},
    SettingField{"profile", &S::profile, 0, 5},
    SettingField{"ropeStrands", &S::ropeStrands, 2, 8},
    SettingField{"layLength", &S::layLength, 0.01, 1000000},
    SettingField{"wires", &S::wires, 1, 64},
    SettingField{"wireSpacing", &S::wireSpacing, 0, 1000000},
    SettingField{"wireLayout", &S::wireLayout, 0, 2},
    SettingField{"windOn", &S::windOn, 0, 1},
    SettingField{"windAmp", &S::windAmp, 0, 1000000},
    SettingField{"windPeriod", &S::windPeriod, 2, 100000},
    SettingField{"windSeed", &S::windSeed, 0, 99999},
    SettingField{"evalFrame", &S::evalFrame, -kBig, kBig},
    SettingField{"lightsOn", &S::lightsOn, 0, 1},
    SettingField{"lightSpacing", &S::lightSpacing, 0.1, 1000000},
    SettingField{"bulbSize", &S::bulbSize, 0.01, 100000},
    SettingField{"bulbMatID", &S::bulbMatID, 0, 999},
    SettingField{"bulbLevels", &S::bulbLevels, 1, 32},
    SettingField{"bulbDrop", &S::bulbDrop, 0, 100000},
    SettingField{"bulbSeed", &S::bulbSeed, 0, 99999},
    SettingField{"linkLength", &S::linkLength, 0.1, 100000},
    SettingField{"endFitting", &S::endFitting, 0, 4},
    SettingField{"wallPlate", &S::wallPlate, 0, 1},
    SettingField{"fittingSize", &S::fittingSize, 0.1, 20},
    SettingField{"fittingMatID", &S::fittingMatID, 0, 999},
    SettingField{"minFittingSize", &S::minFittingSize, 0, kBig},
    SettingField{"snapOn", &S::snapOn, 0, 1},
    SettingField{"strength", &S::strength, 0.01, 100},
};

// Whole-string numeric parse; from_chars accepts neither spaces nor a leading '+'.
template <class T>
bool parseNumber(std::string_view text, T& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return false;
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
    return true;
}

bool parseBool(std::string_view text, bool& value) {
    if (text == "1" || text == "true") { value = true; return true; }
    if (text == "0" || text == "false") { value = false; return true; }
    return false;
}

std::string rangeText(const SettingField& f) {
    auto num = [](double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    };
    if (f.lo == -kBig) return "any number";
    if (f.hi == kBig) return "at least " + num(f.lo);
    return num(f.lo) + " to " + num(f.hi);
}

}  // namespace

std::span<const SettingField> settingFields() { return kFields; }

bool applySetting(std::string_view assignment, CableSettings& settings, std::string& error) {
    const std::string option = "--set " + std::string(assignment);
    const size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        error = option + ": expected NAME=VALUE";
        return false;
    }
    const std::string_view name = assignment.substr(0, eq);
    const std::string_view text = assignment.substr(eq + 1);
    const SettingField* field = nullptr;
    for (const SettingField& f : kFields)
        if (name == f.name) field = &f;
    if (!field) {
        error = option + ": unknown setting '" + std::string(name) + "'";
        return false;
    }
    const std::string what = option + ": " + field->name;
    const bool ok = std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(settings.*member)>;
            T value{};
            if constexpr (std::is_same_v<T, bool>) {
                if (!parseBool(text, value)) {
                    error = what + " takes 0, 1, true or false, not '" + std::string(text) + "'";
                    return false;
                }
            } else {
                if (!parseNumber(text, value)) {
                    error = what + (std::is_integral_v<T> ? " takes a whole number" : " takes a number") +
                            ", not '" + std::string(text) + "'";
                    return false;
                }
                // Compared in the field's own type, so "0.01" is inside 0.01...100.
                if (value < static_cast<T>(field->lo) || value > static_cast<T>(field->hi)) {
                    error = what + " is out of range (" + rangeText(*field) + ")";
                    return false;
                }
            }
            settings.*member = value;
            return true;
        },
        field->member);
    return ok;
}

bool parsePoint(std::string_view text, V3& p, std::string& error) {
    float c[3];
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = rest.find(',');
        const bool last = i == 2;
        if (last != (comma == std::string_view::npos) || !parseNumber(rest.substr(0, comma), c[i])) {
            error = "--point " + std::string(text) + ": expected X,Y,Z (three numbers)";
            return false;
        }
        if (!last) rest.remove_prefix(comma + 1);
    }
    p = {c[0], c[1], c[2]};
    return true;
}

}  // namespace kestrin
