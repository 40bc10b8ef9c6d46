#pragma once
// The pieces every object's parameter table is made of: a definition from the fields a table
// row gives, the control a parameter shows by its type, and the look-up by internal name
// that scripts and scene descriptions use.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paramblock.h"

namespace kestrin {

// A definition from its fields, in the order of ParamDef (map -1: no rollout).
platform::ParamDef paramRow(platform::ParamID id, const char* name, platform::ParamType2 type, int flags,
                            platform::PBValue dflt, float lo, float hi, const char* label, int map,
                            platform::ParamControl control, float step = 0.0f, std::vector<std::string> items = {});

// A default given as a number: a float for float and world parameters, else an int.
platform::PBValue numberDefault(platform::ParamType2 type, float value);

// The control of a parameter that lists items, or else the one its type shows: a check box
// for a bool, an int, world or float spinner for the rest. Pick buttons and tables are the
// table's own business.
platform::ParamControl controlOf(platform::ParamType2 type, bool listed);

// Spinners take two dialog controls (the edit box and the arrows); every other control one.
inline int controlIdCount(platform::ParamControl c) {
    using C = platform::ParamControl;
    return c == C::IntSpinner || c == C::FloatSpinner || c == C::WorldSpinner ? 2 : 1;
}

// The entry of a table (of definitions, or of rows holding one as def) with that internal
// name; null when there is none.
inline const platform::ParamDef& defOf(const platform::ParamDef& d) { return d; }
template <class Row>
const platform::ParamDef& defOf(const Row& r) {
    return r.def;
}
template <class Row>
const Row* findParamRow(std::span<const Row> table, std::string_view name) {
    for (const Row& r : table)
        if (defOf(r).name == name) return &r;
    return nullptr;
}

}  // namespace kestrin
