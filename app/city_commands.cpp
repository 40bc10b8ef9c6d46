// The city subcommands. "city" is the import a user starts in the host, run headless: the scene
// takes the export's unit (so the written files are in true metres), "KestrinCablesTool.importCity"
// wires it into network nodes, and each node's render mesh is exported as `kestrin run` exports
// objects, every file staged until all are whole.
#include "app/city_commands.h"

#include <cmath>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "app/export.h"
#include "app/export_options.h"
#include "app/scene_builder.h"
#include "app/scene_roles.h"
#include "app/scene_runner.h"
#include "app/staged_files.h"
#include "net/city.h"
#include "net/city_gen.h"
#include "platform/city.h"
#include "platform/fpinterface.h"
#include "platform/interface.h"
#include "platform/node.h"

namespace kestrin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A wiring that failed can still return normally from the call, with the reason in the report;
// runCityCommand tells the two apart by this prefix.
constexpr const char* kFailed = "Wire city failed: ";
// Exports at least this large (some 3,000 poles) get a progress bar.
constexpr uintmax_t kLargeExport = 1u << 20;

// The scene unit of an export's "units" and "unitScale": what the wiring reads as its scale.
void setSceneUnitOf(const CityFileHead& head) {
    struct Unit {
        const char* name;
        UnitType type;
    };
    static constexpr Unit kUnits[] = {{"mm", UNITS_MILLIMETERS}, {"cm", UNITS_CENTIMETERS}, {"m", UNITS_METERS},
                                      {"km", UNITS_KILOMETERS},  {"in", UNITS_INCHES},      {"ft", UNITS_FEET},
                                      {"mi", UNITS_MILES}};
    UnitType type = UNITS_CENTIMETERS;  // anything else reads as centimetres
    for (const Unit& u : kUnits)
        if (head.units == u.name) type = u.type;
    // Both parts matter: a file in "m" with a unitScale of 1 makes one scene unit one metre.
    GetCOREInterface()->SetSystemUnitScale(type, head.unitScale);
}

// The input is a scene (saved, or a description) whose cities are wired, not an export.
bool isSceneInput(const std::string& path, const CityFileHead& head, bool json) {
    // The extension alone settles it for a saved scene. A description is recognised by its content
    // instead, so json must say that the head was read before its format counts.
    const std::string ext = fs::path(path).extension().string();
    return ext == ".kcs" || ext == ".KCS" || (json && head.format == "kestrin-scene");
}

// Stages on one line of stderr: "[####      ] 2/6 meshing Cables_Telephone".
class StageBar {
public:
    StageBar(std::ostream& err, size_t total, bool on) : err_(err), total_(total), on_(on) {}
    void show(size_t done, const std::string& what) {
        if (!on_) return;
        constexpr size_t kWidth = 30;
        // Whole cells only: 2 of 6 steps fill 10 of the 30. A total of 0 gives a full bar instead
        // of a division by zero. done must not exceed total, or the count of blanks below would
        // wrap round.
        const size_t filled = total_ ? done * kWidth / total_ : kWidth;
        // The carriage return redraws over the same line, and the blanks after the label wipe what
        // a longer previous label left behind. Without a newline the text could stay in the
        // buffer, hence the flush.
        err_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << done << "/" << total_
             << " " << what << std::string(pad_ > what.size() ? pad_ - what.size() : 0, ' ') << std::flush;
        // Besides the padding, a non-zero length tells finish() that something has been drawn.
        pad_ = what.size();
        if (done == total_) err_ << "\n";
    }
    void setTotal(size_t total) { total_ = total; }
    size_t total() const { return total_; }
    // Ends the open line so that an error message starts on its own, and switches the bar off so
    // that a second call prints nothing.
    void finish() {
        if (on_ && pad_) err_ << "\n";
        on_ = false;
    }

private:
    // Held by reference, so the stream must outlive the bar.
    std::ostream& err_;
    size_t total_;
    bool on_;
    size_t pad_ = 0;
};

struct SceneReset {
    ~SceneReset() { ResetPlatform(); }
};

}  // namespace

// Everything that is bad usage is checked first and returns 2 before the host scene is touched;
// from loading onwards, the failures reported here return 1.
int runCityCommand(const CityCommand& cmd, std::ostream& out, std::ostream& err) {
    if (!cmd.output.empty() && exportFormatFor(cmd.output).empty()) {
        err << "kestrin city: -o " << cmd.output << ": unsupported file type (use .glb, .gltf, .obj, .fbx or .ply)\n";
        return 2;
    }
    // Passing ec keeps the file system calls from throwing; a path that does not exist yet is
    // simply not a folder.
    std::error_code ec;
    if (!cmd.output.empty() && fs::is_directory(cmd.output, ec)) {
        err << "kestrin city: -o " << cmd.output << ": is a folder\n";
        return 2;
    }
    if (!cmd.save.empty() && fs::path(cmd.save).extension() != ".kcs") {
        err << "kestrin city: --save " << cmd.save << ": a saved scene's name ends in .kcs\n";
        return 2;
    }
    // The finite test is needed for NaN, which compares false with 0 and would pass the range test
    // alone.
    if (!std::isfinite(cmd.messy) || cmd.messy < 0.0f) {
        err << "kestrin city: --messy " << cmd.messy << ": not a number of 0 or more\n";
        return 2;
    }
    if (!cmd.output.empty() && !cmd.save.empty() && fs::weakly_canonical(cmd.output, ec) == fs::weakly_canonical(cmd.save, ec)) {
        err << "kestrin city: -o " << cmd.output << " and --save " << cmd.save << " name the same file\n";
        return 2;
    }

    // Declared ahead of the nodes, the bar and the staged files, so it is destroyed after them and
    // the scene is emptied last, on every return below.
    const SceneReset reset;
    CityFileHead head;
    // head is passed by reference and readCityHead fills it as an argument of the same call. All
    // arguments are evaluated before isSceneInput runs, so it sees the filled head whatever their
    // order.
    const bool scene = isSceneInput(cmd.input, head, readCityHead(cmd.input, head));
    if (scene) {
        // The scene keeps its own unit; each city's export says how many of its units make a metre.
        if (const int code = loadSceneSource(cmd.input, err)) return code;
    } else {
        // The order counts: the scene is emptied, the classes are registered, and the unit is set
        // last, before the import reads it as its scale.
        ResetPlatform();
        registerPluginClasses();
        setSceneUnitOf(head);
    }
    Interface* ip = GetCOREInterface();
    // The list stays empty for an export, whose city the import makes itself; for a scene, an
    // empty list means there is no work to do.
    const std::vector<INode*> cities = scene ? CityNodes() : std::vector<INode*>{};
    if (scene && cities.empty()) {
        err << "kestrin city: " << cmd.input << ": the scene holds no KestrinCity object to wire\n";
        return 1;
    }

    // On failure file_size returns the largest value, which would pass as a large file, so ec is
    // tested after it. The left side of && runs first, which is what sets ec.
    const bool large = fs::file_size(cmd.input, ec) >= kLargeExport && !ec;
    // The total of 2 is provisional; setTotal corrects it once the number of networks is known.
    StageBar bar(err, 2, large && !cmd.quiet);
    bar.show(0, "reading and wiring " + cmd.input);
    FPValue made, report;
    std::string error;
    // A scene's cities are wired directly, without the published function, so called below is true
    // for a scene and importCity is skipped.
    if (scene) made = FPValue::Nodes(WireCityObjects(cities, cmd.messy, cmd.layers));
    const bool called =
        scene || CallFunction("KestrinCablesTool", "importCity",
                              {FPValue::Str(cmd.input), FPValue::Float(cmd.messy), FPValue::Int(cmd.layers)}, made, error);
    // The report is fetched for both kinds of input. When importCity was not called successfully,
    // || stops there and error keeps that call's text.
    if (!called || !CallFunction("KestrinCablesTool", "lastReport", {}, report, error)) {
        bar.finish();
        err << "kestrin city: " << error << "\n";
        return 1;
    }
    // rfind from position 0 matches only at the start of the report, so the same words further on
    // do not count as a failure.
    if (report.s.rfind(kFailed, 0) == 0) {
        bar.finish();
        err << "kestrin city: " << report.s << "\n";
        return 1;
    }
    size_t done = 1;
    // Steps are the wiring, one per network when a mesh file is asked for, one for the save, and
    // the final commit. Four networks with -o and --save make 1 + 4 + 1 + 1 = 7.
    bar.setTotal(1 + (cmd.output.empty() ? 0 : made.nodes.size()) + (cmd.save.empty() ? 0 : 1) + 1);
    bar.show(done, "wired");

    StagedFiles staged;
    std::vector<std::string> written;
    // Common way out once files may be staged: it closes the bar's line before the message, gives
    // up what was staged, and returns the exit code for its caller to pass on.
    auto fail = [&](const std::string& message) {
        bar.finish();
        err << "kestrin city: " << message << "\n";
        staged.abandon();
        return 1;
    };
    if (!cmd.output.empty()) {
        // Asking for a mesh file when no network came out, for instance with a layer mask of 0, is
        // a failure rather than an empty file.
        if (made.nodes.empty()) return fail("-o " + cmd.output + ": no network was made, nothing to export; nothing written");
        const ExportUnits units{ip->GetSystemUnitScale(UNITS_METERS), cmd.sceneUnits};
        const TimeValue t = ip->GetTime();
        std::vector<NamedMesh> all;
        for (INode* node : made.nodes) {
            bar.show(done, "meshing " + node->GetName());
            NamedMesh nm{node->GetName(), renderMeshAt(node, t), {}};
            // The roles are worked out from the mesh just built, so this has to follow the
            // construction of nm and use the same time.
            nm.roles = nodeMaterialRoles(node, nm.mesh, t);
            // For a single file the meshes are only collected here, and written together after the
            // loop.
            if (!cmd.perObject) {
                all.push_back(std::move(nm));
                ++done;
                continue;
            }
            const std::string path = frameFileName(cmd.output, nm.name, 0, false);
            std::string tmp;
            // stage() supplies the name to write to in tmp; the target itself is left to commit()
            // at the end.
            if (!staged.stage(path, tmp, error)) return fail(error);
            if (!exportMeshes({nm}, tmp, units, error)) {
                // The exporter knows only the staged name, so its message is rewritten to the name
                // the user gave. Each search starts from the beginning again, so the staged name
                // must not occur inside the final one, or this would never end.
                for (size_t at; (at = error.find(tmp)) != std::string::npos;) error.replace(at, tmp.size(), path);
                return fail(error);
            }
            written.push_back(path + ": " + std::to_string(nm.mesh.verts.size()) + " vertices, " +
                              std::to_string(nm.mesh.faces.size()) + " triangles");
            ++done;
        }
        if (!cmd.perObject) {
            std::string tmp;
            size_t verts = 0, faces = 0;
            for (const NamedMesh& m : all) verts += m.mesh.verts.size(), faces += m.mesh.faces.size();
            if (!staged.stage(cmd.output, tmp, error)) return fail(error);
            if (!exportMeshes(all, tmp, units, error)) {
                for (size_t at; (at = error.find(tmp)) != std::string::npos;) error.replace(at, tmp.size(), cmd.output);
                return fail(error);
            }
            written.push_back(cmd.output + ": " + std::to_string(all.size()) + " meshes, " + std::to_string(verts) +
                              " vertices, " + std::to_string(faces) + " triangles");
        }
    }
    if (!cmd.save.empty()) {
        // Shows the step before counting it, as the mesh loop does, so the bar cannot be full
        // until the commit is through.
        bar.show(done++, "saving " + cmd.save);
        std::string tmp;
        if (!staged.stage(cmd.save, tmp, error)) return fail(error);
        if (!ip->SaveScene(tmp)) return fail(cmd.save + ": cannot write the scene file");
        written.push_back(cmd.save + ": scene saved");
    }
    // Nothing is moved into place until every mesh and the scene have been written, so a failure
    // in a late network does not leave the earlier ones behind as finished files.
    if (!staged.commit(error)) return fail(error);
    bar.show(bar.total(), "done");
    // Printed only after the commit, so each file listed is already under its final name.
    out << report.s << "\n";
    for (const std::string& w : written) out << w << "\n";
    return 0;
}

int runCityGenCommand(const CityGenCommand& cmd, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (fs::is_directory(cmd.output, ec)) {
        err << "kestrin city-gen: -o " << cmd.output << ": is a folder\n";
        return 2;
    }
    CityGenOptions o;
    o.poles = cmd.poles;
    o.seed = cmd.seed;
    StagedFiles staged;
    std::string tmp, error;
    if (!staged.stage(cmd.output, tmp, error)) {
        err << "kestrin city-gen: " << error << "\n";
        return 1;
    }
    // The writer gives no reason, only false, so the message names the user's path and not the
    // staged one.
    if (!writeCityGen(tmp, o)) {
        err << "kestrin city-gen: " << cmd.output << ": cannot write the file\n";
        return 1;
    }
    if (!staged.commit(error)) {
        err << "kestrin city-gen: " << error << "\n";
        return 1;
    }
    out << cmd.output << ": " << cmd.poles << " poles in metres (seed " << cmd.seed << ")\n";
    return 0;
}

// Only declares options and binds them to the members; the values arrive when the app parses, and
// run() must not be called before that.
CitySubcommands::CitySubcommands(CLI::App& app) {
    city_ = app.add_subcommand("city", "Wire a city cabling export (or every KestrinCity of a scene) into one cable "
                                       "network per layer (KestrinCablesTool.importCity), print the report, write "
                                       "meshes and the scene");
    city_->add_option("export", cityCmd_.input,
                      "The city cabling export (.json), or a scene (.kcs or a description) whose KestrinCity objects "
                      "are wired, each through its own export")
        ->required()
        ->type_name("EXPORT.json|SCENE");
    city_->add_option("-o,--output", cityCmd_.output,
                      "Mesh file of every network (.glb, .gltf, .obj, .fbx or .ply); with --per-object OUT.NAME.EXT each")
        ->type_name("OUT");
    city_->add_flag("--per-object", cityCmd_.perObject, "One file per network node, named OUT.NAME.EXT");
    city_->add_option("--messy", cityCmd_.messy, "Amount of disorder of the messy wires (0: none)")
        ->capture_default_str()
        ->type_name("M");
    // The default of 31 is 1 + 2 + 4 + 8 + 16, every layer; 6 makes telephone and service drops.
    // The range check refuses bits that stand for no layer.
    city_->add_option("--layers", cityCmd_.layers,
                      "Layers to make, as a mask: 1 power, 2 telephone, 4 service drops, 8 messy, 16 trays")
        ->capture_default_str()
        ->check(CLI::Range(0, 31))
        ->type_name("MASK");
    city_->add_option("--save", cityCmd_.save, "Save the wired scene as FILE.kcs")->type_name("SCENE.kcs");
    addUnitsOption(*city_, cityCmd_.sceneUnits);
    city_->add_flag("--quiet", cityCmd_.quiet, "No progress bar");

    gen_ = app.add_subcommand("city-gen", "Write a plausible city cabling export: streets of poles, houses with floors, "
                                          "unfinished buildings with slabs, the power runs");
    gen_->add_option("-o,--output", genCmd_.output, "The export to write (.json)")->required()->type_name("EXPORT.json");
    // The bounds are written as int64_t to match the type of poles, and 0 is accepted.
    gen_->add_option("--poles", genCmd_.poles, "Number of poles, in streets of 20")
        ->required()
        ->check(CLI::Range(int64_t{0}, int64_t{10000000}))
        ->type_name("N");
    gen_->add_option("--seed", genCmd_.seed, "Seed of the variation")->capture_default_str()->type_name("S");
}

bool CitySubcommands::chosen() const { return city_->parsed() || gen_->parsed(); }

// Call it only when chosen() is true: anything that is not city-gen runs as city, without a
// further test.
int CitySubcommands::run(std::ostream& out, std::ostream& err) const {
    if (gen_->parsed()) return runCityGenCommand(genCmd_, out, err);
    return runCityCommand(cityCmd_, out, err);
}

}  // namespace kestrin
