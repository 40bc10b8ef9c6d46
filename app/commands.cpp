// The kestrin subcommands. Parsing lives in runKestrin; the run* functions take parsed
// options so the tests can drive them without spawning the tool.
#include "app/commands.h"

#include <exception>
#include <filesystem>
#include <set>

#include <CLI/CLI.hpp>

#include "app/cable_options.h"
#include "app/city_commands.h"
#include "app/demo.h"
#include "app/export.h"
#include "app/gpu_command.h"
#include "app/render.h"
#include "app/scene_builder.h"
#include "app/scene_commands.h"
#include "app/scene_reader.h"
#include "app/scene_runner.h"
#include "app/pieces_command.h"
#include "app/plugin_folder.h"
#include "app/wind_commands.h"
#include "app/build_commit.h"
#include "app/export_options.h"
#include "app/scene_roles.h"
#include "app/staged_files.h"
#include "app/tension_report.h"
#include "cable/cable_object.h"
#include "cable/cable_ui.h"

namespace kestrin {
namespace {

// Counts the distinct IDs in use, not the highest one: faces with IDs 0, 0 and 3 give 2.
size_t materialCount(const CableMesh& m) {
    return std::set<int32_t>(m.faceMatIDs.begin(), m.faceMatIDs.end()).size();
}

std::string settingsHelp() {
    // The names come from the parameter table, so a new settable parameter shows up in the help by
    // itself.
    return "NAME=VALUE for a cable parameter, repeatable, in order. Names: " + cableSettingNames() +
           ". Values as the parameter takes them: numbers, list entries by number or text (profile=Chain), "
           "0, 1, true or false, R,G,B colours; material IDs are one-based.";
}

// Empties the host scene when the command is done with it, however it ends.
struct SceneReset {
    ~SceneReset() { platform::ResetPlatform(); }
};

}  // namespace

int runCableCommand(const CableCommand& cmd, std::ostream& out, std::ostream& err) {
    // With --tension the command may run without a file, so the checks below have to let an empty
    // output through.
    if (cmd.output.empty() && !cmd.tension) {
        err << "kestrin cable: -o,--output FILE is required unless --tension is given\n";
        return 2;
    }
    if (!cmd.output.empty() && exportFormatFor(cmd.output).empty()) {
        err << "kestrin cable: -o " << cmd.output
            << ": unsupported file type (use .glb, .gltf, .obj, .fbx or .ply)\n";
        return 2;
    }
    std::error_code ec;
    // An empty path is not a folder either, and with ec nothing is thrown, so a run with --tension
    // alone passes.
    if (std::filesystem::is_directory(cmd.output, ec)) {
        err << "kestrin cable: -o " << cmd.output << ": is a folder\n";
        return 2;
    }
    // A one-object scene, built and evaluated as `kestrin run` builds and evaluates one.
    SceneDesc desc;
    std::string error;
    // Spelling errors in the options end here, before the host scene is touched; type, range and
    // list entries are left to buildScene.
    if (!cableCommandScene(cmd.points, cmd.sets, desc, error)) {
        err << "kestrin cable: " << error << "\n";
        return 2;
    }
    // Placed before the build so that a scene abandoned halfway is emptied too.
    const SceneReset reset;
    std::vector<SceneIssue> issues;
    // The whole scene comes from the command line, so an issue in it is bad usage and returns 2.
    // Each issue's path is the option that caused it, such as "--set NAME=VALUE".
    if (!buildScene(desc, issues)) {
        for (const SceneIssue& i : issues) err << "kestrin cable: " << i.path << ": " << i.problem << "\n";
        return 2;
    }
    // The description holds exactly one object, so the first node is the cable. The pointer is
    // good until the scene is reset on return.
    platform::INode* node = pluginNodes().front();
    const platform::TimeValue t = platform::GetCOREInterface()->GetTime();
    // Named after the file, not the scene's object; the file in metres unless asked otherwise.
    NamedMesh built{cmd.name.empty() ? std::filesystem::path(cmd.output).stem().string() : cmd.name,
                    renderMeshAt(node, t), {}};
    // Needs the finished mesh, so it is filled in after built has been made with empty roles.
    built.roles = nodeMaterialRoles(node, built.mesh, t);
    const ExportUnits units{platform::GetCOREInterface()->GetSystemUnitScale(platform::UNITS_METERS), cmd.sceneUnits};
    // A reference into built, not a copy, so built must not be moved from while the counts below
    // are still to be printed.
    const CableMesh& mesh = built.mesh;
    // Printed before the mesh is tested, because the error for an empty mesh sends the user to
    // this line.
    out << objectStatus(node) << "\n";
    if (mesh.faces.empty()) {
        // Fewer than two distinct anchors, or a cable over the build's limits: the status says which.
        err << "kestrin cable: no cable was built (the status line says why)"
            << (cmd.output.empty() ? "" : "; " + cmd.output + " not written") << "\n";
        return 1;
    }
    // The tensions are taken at the same time t as the mesh, so the figures belong to the shape
    // that is exported.
    if (cmd.tension)
        for (const std::string& line : tensionLines(cableOf(node)->Tensions(t))) out << line << "\n";
    if (cmd.output.empty()) return 0;
    // Written beside the target and moved into place once whole: a failed write leaves the
    // user's file as it was.
    StagedFiles staged;
    std::string tmp;
    // Each step runs only if the one before it succeeded, and whichever fails leaves its reason in
    // error. The target is replaced only by the last step, the commit.
    if (!staged.stage(cmd.output, tmp, error) || !exportMeshes({built}, tmp, units, error) || !staged.commit(error)) {
        // Puts the user's file name where the message has the staged one. When staging itself
        // failed tmp may be empty, and an empty string is found at every position, so without that
        // test the loop would never end.
        for (size_t at; !tmp.empty() && (at = error.find(tmp)) != std::string::npos;) error.replace(at, tmp.size(), cmd.output);
        err << "kestrin cable: " << error << "\n";
        return 1;
    }
    out << cmd.output << ": " << mesh.verts.size() << " vertices, " << mesh.faceCount() << " triangles, "
        << materialCount(mesh) << " materials\n";
    return 0;
}

// Three stages share one loaded scene: build from the description, export, picture. The scene is
// reset only after the last of them.
int runDemoCommand(const DemoCommand& cmd, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    // A folder that already exists is not an error here; ec is set only when it could not be made.
    std::filesystem::create_directories(cmd.dir, ec);
    if (ec) {
        err << "kestrin demo: " << cmd.dir << ": cannot create the folder: " << ec.message() << "\n";
        return 1;
    }
    // The demo is a scene description run through the host objects, as `kestrin run` runs one.
    SceneDesc desc;
    std::vector<SceneIssue> issues;
    // Building is skipped when the description could not be read. Both steps add to the same list,
    // and the list decides below whether to go on.
    if (readSceneDesc(demoSceneDescription(cmd.dir), "demo", desc, issues)) buildScene(desc, issues);
    for (const SceneIssue& i : issues) err << "kestrin demo: " << i.path << ": " << i.problem << "\n";
    // The description is built in, not typed by the user, so an issue counts as failed work and
    // returns 1, where the cable command returns 2.
    if (!issues.empty()) return 1;
    RunCommand run;
    run.scene = "demo";
    run.frame = kDemoStreetFrame;
    run.output = (std::filesystem::path(cmd.dir) / "demo.glb").string();
    run.geometry = true;
    run.quiet = true;
    // Works on the scene built above. A failed export skips the picture, and its code becomes the
    // command's.
    int code = runLoadedScene(run, out, err);
    if (code == 0) {
        // The picture beside the export, through the scene's own viewport.
        RenderRequest picture;
        picture.output = (std::filesystem::path(cmd.dir) / "demo.png").string();
        picture.frame = kDemoStreetFrame;
        // The viewport comes from the description that was read, so desc has to live until here.
        picture.viewport = desc.settings.viewport;
        picture.command = "kestrin demo";
        code = renderLoadedScene(picture, out, err);
    }
    // Must stay after the picture, which still draws from the loaded scene.
    platform::ResetPlatform();
    return code;
}

std::string toolVersionText() {
    return std::string("kestrin ") + kProductVersion + " (built " + std::to_string(kProductBuild) + ", commit " +
           kBuildCommit + ")";
}

// Works in three steps: declare every subcommand with its options bound to local structs, parse
// once to fill them, then run the one that was named. Nothing is executed during parsing.
int runKestrin(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"kestrin: builds cables, ropes, chains and string lights and exports them as meshes.",
                 "kestrin"};
    app.set_version_flag("--version", toolVersionText(), "Print the version and the build's commit and exit");
    // At most one; "none" is reported below, so that a stray word is named as unexpected
    // rather than answered with "a subcommand is required".
    app.require_subcommand(0, 1);

    // The options below write into this struct during the parse, so it is declared at function
    // level and outlives both parse and dispatch.
    CableCommand cable;
    CLI::App* cableApp = app.add_subcommand("cable", "Build one cable through the given anchors and write it to a file");
    cableApp->add_option("-o,--output", cable.output, "Output file: .glb, .gltf, .obj, .fbx or .ply (required unless --tension)")
        ->type_name("FILE");
    cableApp->add_flag("--tension", cable.tension,
                       "Print each span's tension and each anchor's load in newtons (a solid wire of 2700 kg/m^3)");
    // Without extra arguments each --point takes exactly one value, so a stray word after it is
    // reported instead of being taken as another anchor; several anchors repeat the option.
    cableApp->add_option("--point", cable.points, "Anchor X,Y,Z (scene units, z up), repeatable, in order")
        ->allow_extra_args(false)
        ->type_name("X,Y,Z");
    // Repeats are kept in the order typed, which matters because a later value may override what
    // an earlier one set.
    cableApp->add_option("--set", cable.sets, settingsHelp())->allow_extra_args(false)->type_name("NAME=VALUE");
    cableApp->add_option("--name", cable.name, "The cable's object name in the file (default: the file's stem)")
        ->type_name("NAME");
    addUnitsOption(*cableApp, cable.sceneUnits);

    DemoCommand demo;
    CLI::App* demoApp = app.add_subcommand("demo", "Write the built-in demo scene, every profile and fitting, to DIR/demo.glb and its picture to DIR/demo.png");
    // The default is taken from DemoCommand and shown in the help, so it is changed there and not
    // here.
    demoApp->add_option("-o,--output", demo.dir, "Output folder, created when missing")
        ->capture_default_str()
        ->type_name("DIR");

    RenderCommand render;
    CLI::App* renderApp = app.add_subcommand("render", "Draw a shaded picture of a scene or a mesh file as PNG");
    renderApp->add_option("input", render.input, "Scene (.json, .kcs) or mesh file (.obj, .gltf, .glb, .fbx, .ply)")
        ->required()
        ->type_name("SCENE|MESH");
    renderApp->add_option("-o,--output", render.output, "Picture to write (.png)")->required()->type_name("FILE.png");
    renderApp->add_option("--frame", render.frame, "Frame to show (default: the scene's current frame)")->type_name("F");
    renderApp->add_option("--size", render.size, "Picture size (default: the scene's viewport, else 1280x720)")
        ->type_name("WxH");
    renderApp->add_option("--samples", render.samples, "Samples per pixel for smooth edges: 1, 4, 9 or 16")
        ->capture_default_str()
        ->type_name("N");

    // These objects add their subcommands when constructed, so they must be made before the parse,
    // and they hold the parsed values, so they must live until run().
    const WindSubcommands wind(app);
    const PiecesSubcommand pieces(app);
    const SceneSubcommands scenes(app);
    const CitySubcommands city(app);
    CLI::App* gpuApp = app.add_subcommand("gpu", "Print the CUDA device the GPU solver uses, or none");
    std::string pluginDir;
    CLI::App* pluginsApp = app.add_subcommand(
        "plugins", std::string("List what the plug-in libraries (*") + platform::kPluginExtension +
                       ") of a folder offer: description, version and classes with their ids. Scenes use the "
                       "classes of the plug-in folder: " + kPluginDirVariable +
                       " when set, else the folder of the tool's own KestrinCables.so (beside the tool)");
    pluginsApp->add_option("dir", pluginDir, "Folder to list (default: the plug-in folder)")->type_name("DIR");

    try {
        // Leaves by exception not only for mistakes but also for --help and --version, which are
        // not failures.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error and returns the library's own code. Zero stays zero;
        // every other value is folded into 2, the tool's code for bad usage.
        const int code = app.exit(e, out, err);
        return code == 0 ? 0 : 2;
    }
    // From here an exception is failed work, not bad usage, and returns 1. A scene guard inside a
    // command has already run by the time it is caught.
    try {
        // A subcommand tests true once it was parsed. As at most one can be, the order of these
        // tests does not change which one runs.
        if (*cableApp) return runCableCommand(cable, out, err);
        if (*demoApp) return runDemoCommand(demo, out, err);
        if (*renderApp) return runRenderCommand(render, out, err);
        if (wind.chosen()) return wind.run(out, err);
        if (pieces.chosen()) return pieces.run(out, err);
        if (scenes.chosen()) return scenes.run(out, err);
        if (city.chosen()) return city.run(out, err);
        if (*gpuApp) return runGpuCommand(out, err);
        if (*pluginsApp) return runPluginsCommand(pluginDir, out, err);
        // Reached only when no subcommand was given. The list is written by hand, so a new
        // subcommand has to be added here as well.
        err << "kestrin: a subcommand is required (cable, demo, render, wind, wind-file, pieces-file, run, call, city, city-gen, gpu or plugins); see kestrin --help\n";
        return 2;
    } catch (const std::exception& e) {
        err << "kestrin: " << e.what() << "\n";
        // Catches what is not derived from std::exception, so that no exception leaves the
        // function and the caller always gets an exit code.
        return 1;
    } catch (...) {
        err << "kestrin: unexpected failure\n";
        return 1;
    }
}

}  // namespace kestrin
