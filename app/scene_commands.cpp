/*
 * Binds the options of two command-line subcommands to members, then runs whichever one the user
 * gave. The constructor only registers names, targets and help; the values arrive in runCmd_,
 * frame_ and callCmd_ while the CLI11 app parses. The order is therefore construct, parse, ask
 * chosen(), then run(). run() hands a copy of the bound command to runCallCommand or
 * runSceneCommand, after adding what the binding alone does not supply: the leftover arguments or
 * the single frame.
 */
#include "app/scene_commands.h"

#include <CLI/CLI.hpp>

#include "app/export_options.h"

namespace kestrin {

// The app owns the subcommands and run_ and call_ merely point at them, so this object is usable
// only while app lives.
SceneSubcommands::SceneSubcommands(CLI::App& app) {
    run_ = app.add_subcommand("run", "Build a scene (a .json description or a saved .kcs scene), evaluate its objects "
                                     "at each frame and write meshes, a report or the saved scene");
    run_->add_option("scene", runCmd_.scene, "Scene description (.json) or saved scene (.kcs)")
        ->required()
        ->type_name("SCENE");
    run_->add_option("--frames", runCmd_.frames, "Frames A..B (default: the scene's animation range)")
        ->type_name("A..B");
    // Bound to a separate int, not to the command: 0 is a valid frame, so run() has to ask whether
    // the option was given before it copies the value.
    run_->add_option("--frame", frame_, "A single frame")->type_name("F");
    run_->add_option("-o,--output", runCmd_.output,
                     "Mesh file per frame (.glb, .gltf, .obj, .fbx or .ply); several frames add .FFFF to the name")
        ->type_name("OUT");
    run_->add_flag("--per-object", runCmd_.perObject, "One file per object (and frame), named OUT.NAME[.FFFF]");
    run_->add_flag("--geometry", runCmd_.geometry, "Also export the scene's visible plain geometry (poles, walls)");
    addUnitsOption(*run_, runCmd_.sceneUnits);
    run_->add_option("--report", runCmd_.report, "Write a JSON report of every object and frame here")
        ->type_name("FILE");
    run_->add_option("--save", runCmd_.save, "Save the built scene as FILE.kcs (tornado events then go beside it)")
        ->type_name("FILE.kcs");
    run_->add_option("--scene-path", runCmd_.scenePath,
                     "The scene file's path the objects see: tornado events go to PATH's name + _tornado/events.txt")
        ->type_name("PATH");
    run_->add_flag("--bake", runCmd_.bake,
                   "Bake every tangle over the scene's animation range first (as its Simulate button), then "
                   "write the frames; without it a tangle solves its frames live, as a scrub does");
    run_->add_flag("--follow", runCmd_.follow,
                   "Make every wall run and network follow the scene's baked tornado (its KestrinTornado object's "
                   "wind and pieces files) first, as the Follow the tornado button does; the frames then play the "
                   "result back");
    run_->add_option("--points", runCmd_.points,
                     "Each tangle's points per frame as polylines (PLY vertices and edges), named as -o names its "
                     "files")
        ->type_name("FILE.ply");
    run_->add_option("--usd", runCmd_.usd,
                     "Write every frame as one USD stage: the objects' cables as curves with their widths")
        ->type_name("FILE.usda");
    run_->add_flag("--usd-meshes", runCmd_.usdMeshes,
                   "The --usd stage also holds every mesh, with UVs and materials named by role");
    run_->add_flag("--quiet", runCmd_.quiet, "No progress bars");
    // The help shows the value runCmd_.maxFrames holds at this moment, so a default changed later
    // would not appear. Zero and negative counts are refused during parsing.
    run_->add_option("--max-frames", runCmd_.maxFrames, "The most frames a run takes")
        ->capture_default_str()
        ->check(CLI::PositiveNumber)
        ->type_name("N");

    call_ = app.add_subcommand("call", "Load a scene and call a published interface's function, as a script would");
    call_->add_option("scene", callCmd_.scene, "Scene description (.json) or saved scene (.kcs)")
        ->required()
        ->type_name("SCENE");
    call_->add_option("function", callCmd_.target, "INTERFACE.FUNCTION, e.g. KestrinCablesPick.probe")
        ->required()
        ->type_name("INTERFACE.FUNCTION");
    // The arguments are taken as written (an option would split "[x,y]" into two values).
    call_->allow_extras();
    // Extras are no declared option, so the generated help would not mention them without this
    // footer.
    call_->footer("ARGS: the function's arguments as a script writes them: 12, 1.5, true, [x,y], [x,y,z], "
                  "$NodeName or text.");
}

bool SceneSubcommands::chosen() const { return run_->parsed() || call_->parsed(); }

int SceneSubcommands::run(std::ostream& out, std::ostream& err) const {
    if (call_->parsed()) {
        CallCommand cmd = callCmd_;
        // What is left once the scene and the function have taken their positions, still as
        // unparsed text.
        cmd.args = call_->remaining();
        return runCallCommand(cmd, out, err);
    }
    RunCommand cmd = runCmd_;
    // `--frame 0` sets cmd.frame to 0, while leaving the option out keeps whatever RunCommand
    // starts with.
    if (run_->count("--frame") > 0) cmd.frame = frame_;
    return runSceneCommand(cmd, out, err);
}

}  // namespace kestrin
