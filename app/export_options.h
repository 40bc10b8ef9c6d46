#pragma once
// The options every exporting subcommand shares.

#include <string>

#include <CLI/CLI.hpp>

namespace kestrin {

// --units metres|scene: metres (the default) converts from the scene's unit; scene keeps it.
inline CLI::Option* addUnitsOption(CLI::App& app, bool& sceneUnits) {
    return app
        .add_option_function<std::string>(
            "--units", [&sceneUnits](const std::string& v) { sceneUnits = v == "scene"; },
            "Units of the written file: metres (default, converted from the scene's unit) or scene (as they are)")
        ->check(CLI::IsMember({"metres", "meters", "scene"}))
        ->type_name("metres|scene");
}

}  // namespace kestrin
