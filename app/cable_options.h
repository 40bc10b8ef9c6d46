#pragma once
// The command line's view of a cable: anchor points given as "X,Y,Z" and CableSettings
// fields set by name as "NAME=VALUE". One table names every settable field with its kind,
// its accepted range and where it lives in the record.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/geometry.h"

namespace kestrin {

// A settable field of CableSettings. Ranges are inclusive and apply to the value as stored in
// the record: material IDs are zero-based here. Bools take no range.
struct SettingField {
    const char* name;
    std::variant<int32_t CableSettings::*, float CableSettings::*, bool CableSettings::*> member;
    double lo;
    double hi;
};

// Every plain field of CableSettings, in record order. The wind field, the span-state list and
// its count are set by the tornado pass and are not listed.
std::span<const SettingField> settingFields();

// Applies one "NAME=VALUE" to settings. Ints take decimal integers, floats decimal numbers
// (finite), bools 0, 1, true or false. On failure settings is unchanged and error says which
// option and what was wrong.
bool applySetting(std::string_view assignment, CableSettings& settings, std::string& error);

// Parses "X,Y,Z" (three finite numbers, no spaces needed) into p; error names the option.
bool parsePoint(std::string_view text, V3& p, std::string& error);

}  // namespace kestrin
