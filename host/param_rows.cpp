/*
 * Small builders that turn the fields of a table row into a parameter definition, its default
 * value and its control.
 */
#include "host/param_rows.h"

#include <utility>

namespace kestrin {

using namespace platform;

ParamDef paramRow(ParamID id, const char* name, ParamType2 type, int flags, PBValue dflt, float lo, float hi,
                  const char* label, int map, ParamControl control, float step, std::vector<std::string> items) {
    ParamDef d;
    d.id = id;
    d.name = name;
    d.type = type;
    d.flags = flags;
    d.def = std::move(dflt);
    d.rangeMin = lo;
    d.rangeMax = hi;
    d.label = label;
    d.map = map;
    d.control = control;
    d.step = step;
    d.items = std::move(items);
    return d;
}

PBValue numberDefault(ParamType2 type, float value) {
    // The int conversion drops the fraction, so 2.7 for an int parameter gives 2; a bool's default
    // is stored as an int too.
    return type == TYPE_FLOAT || type == TYPE_WORLD ? PBValue::Float(value) : PBValue::Int(int(value));
}

ParamControl controlOf(ParamType2 type, bool listed) {
    // Tested before the type, so an int parameter with items shows a list and not a spinner.
    if (listed) return ParamControl::List;
    switch (type) {
        case TYPE_BOOL: return ParamControl::CheckBox;
        case TYPE_INT: return ParamControl::IntSpinner;
        case TYPE_WORLD: return ParamControl::WorldSpinner;
        // Types without a case above, TYPE_FLOAT among them, get the float spinner.
        default: return ParamControl::FloatSpinner;
    }
}

}  // namespace kestrin
