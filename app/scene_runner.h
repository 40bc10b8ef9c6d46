#pragma once
// `kestrin run`: builds a scene (a JSON description, or a scene saved as .kcs) in the stand-in
// host, asks every plug-in object for its render mesh at each frame through the host's own
// calls, and writes meshes, a report and optionally the scene itself.
//
// Output names: OUT as given for one frame; STEM.FFFF.EXT for several frames (frame number
// zero-padded to four digits, "-" before negative ones); with --per-object, STEM.NAME.EXT or
// STEM.NAME.FFFF.EXT, NAME being the node's name with characters other than letters, digits,
// "-" and "_" replaced by "_". The tangles' points (--points) are named by the same rule.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/scene_reader.h"
#include "core/geometry.h"
#include "platform/interface.h"

namespace kestrin {

struct RunCommand {
    std::string scene;            // .json description or .kcs saved scene
    std::string frames;           // "A..B", empty: the scene's animation range
    std::optional<int> frame;     // a single frame
    std::string output;           // mesh files (extension picks the format); empty: none
    bool perObject = false;       // one file per object and frame
    bool geometry = false;        // also export the scene's plain geometry nodes
    bool sceneUnits = false;      // write meshes in scene units, not metres
    std::string report;           // JSON report file; empty: status lines on out
    std::string save;             // .kcs file to save the built scene to
    std::string scenePath;        // the scene file's path the objects see; empty: the saved
                                  // scene's (--save, or the .kcs run), else never saved
    bool bake = false;            // bake every tangle over the scene's range first
    bool follow = false;          // every run and network follows the scene's tornado first
    std::string points;           // .ply of each tangle's points per frame; empty: none
    std::string usd;              // one USD stage (.usda) of every frame; empty: none
    bool usdMeshes = false;       // the stage also holds every mesh
    bool quiet = false;           // no progress bar
    int64_t maxFrames = 1000000;  // the most frames a run takes
};

int runSceneCommand(const RunCommand& cmd, std::ostream& out, std::ostream& err);

// Loads a scene source into the host: a .kcs file through the host's scene loading, any
// other file as a description. On failure prints one line per problem on err (prefixed by
// the file name) and returns the exit code (1 bad content, 2 unreadable file); 0 on success.
// With settings, a description's scene settings are copied there (a .kcs leaves it untouched).
int loadSceneSource(const std::string& path, std::ostream& err, SceneSettingsDesc* settings = nullptr);

// Runs the scene already in the host (built from the description named label) as cmd asks;
// cmd.scene is only used in messages.
int runLoadedScene(const RunCommand& cmd, std::ostream& out, std::ostream& err);

// The nodes whose meshes a run takes, in order: the plug-in objects, then with geometry every
// visible plain geometry node of the scene.
std::vector<platform::INode*> meshNodes(bool geometry);

// The node's render mesh at t, as the host asks for it, in world space; empty without one.
CableMesh renderMeshAt(platform::INode* node, platform::TimeValue t);

// The file names for frame f of the object named name ("" for all objects in one file).
std::string frameFileName(const std::string& output, const std::string& name, int frame, bool manyFrames);

}  // namespace kestrin
