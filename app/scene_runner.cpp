// Running a scene. Nothing is written before the scene is complete and every option checked,
// outputs that would land on one file (or on the scene or its events file) are refused first,
// and every output is written beside its target under a temporary name and moved into place
// only when the whole run has succeeded (staged_files.h): a failed run leaves the user's files
// as they were. What the run reports per frame goes to spool files as it goes, so a long run's
// memory does not grow with its frames.
#include "app/scene_runner.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/export.h"
#include "app/numbers.h"
#include "app/follow_run.h"
#include "app/progress_bar.h"
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "host/mesh_bridge.h"
#include "app/scene_roles.h"
#include "app/staged_files.h"
#include "app/tangle_run.h"
#include "app/tension_report.h"
#include "app/usd_write.h"
#include "host/centre_lines.h"
#include "tornado/events.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Goes by the extension alone, in any letter case, so "Shot.KCS" counts. loadSceneSource uses it
// to choose between a saved scene and a JSON description, and runSceneCommand to check the name
// given to --save.
bool isSavedScene(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // tolower is undefined for negative values, which a plain char holding a non-ASCII byte may
    // be, hence the cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".kcs";
}

// Keeps letters, digits, "-" and "_" and turns other characters into "_", so "Pole 1.a" becomes
// "Pole_1_a". Dots must go: coreMatches splits an object's name from the frame number at the first
// dot. Different names can end up alike ("Pole 1" and "Pole_1"), which runLoadedScene checks for
// with --per-object.
std::string safeName(const std::string& n) {
    std::string s;
    for (char c : n) s += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return s.empty() ? "_" : s;
}

// Frames of a validity interval; null for an open end.
Json frameOf(TimeValue t, bool start) {
    // An open end becomes JSON null, which callers test with is_null before they read a number.
    if (t == TIME_NegInfinity || t == TIME_PosInfinity) return nullptr;
    const double f = double(t) / GetTicksPerFrame();
    // Rounds inwards, so the frames named lie within the interval. At 160 ticks a frame, say,
    // ticks 100 to 500 are frames 0.625 to 3.125, reported as 1 to 3.
    return int(start ? std::ceil(f) : std::floor(f));
}

std::string frameText(const Json& f, const char* open) { return f.is_null() ? open : std::to_string(f.get<int>()); }

// Text kept on disk as a run goes, in blocks, so that what a long run reports (status lines,
// report entries) does not stay in memory.
class Spool {
public:
    explicit Spool(fs::path file) : file_(std::move(file)) {}
    // A failed write is not reported here: flush keeps it in ok_ and copyTo returns it at the end.
    void add(const std::string& text) {
        buf_ += text;
        if (buf_.size() >= kBlock) flush();
    }
    // Everything added, in order; false when the spool could not be written or read back.
    bool copyTo(std::ostream& out) {
        if (!flush()) return false;
        // With nothing added there is no file to open, and that is a success. A file that flush
        // did write holds at least one byte, which matters below: streaming an empty buffer would
        // set the fail bit on out.
        if (!written_) return true;
        std::ifstream f(file_, std::ios::binary);
        if (!f) return false;
        out << f.rdbuf();
        return bool(out);
    }

private:
    static constexpr size_t kBlock = 1 << 16;
    // Appends the buffer and closes the file again, so a run with many objects does not hold a
    // file open for each spool. ok_ stays false after one failure, and the buffer is emptied
    // either way so that memory stays bounded.
    bool flush() {
        if (buf_.empty()) return ok_;
        std::ofstream f(file_, std::ios::binary | std::ios::app);
        f << buf_;
        ok_ = ok_ && bool(f);
        written_ = true;
        buf_.clear();
        return ok_;
    }
    fs::path file_;
    std::string buf_;
    bool ok_ = true;
    bool written_ = false;
};

// v as the JSON library writes it with an indent of 2, every line moved right by by spaces.
std::string indented(const Json& v, size_t by) {
    const std::string pad(by, ' ');
    std::string text = pad + jsonText(v, 2);
    // JSON text escapes line breaks inside strings, so each one found here ends a line. The step
    // passes the break and the padding just put in: with by = 4, a break at 10 gets spaces at 11
    // to 14 and the search goes on at 15.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 1 + by) text.insert(at + 1, pad);
    return text;
}

// A folder of the system's temporary folder for a run's spools, removed with its files.
class ScratchFolder {
public:
    // The error code overload keeps a failed removal from throwing out of a destructor. dir_ is
    // empty when make did not succeed, and then there is nothing to remove.
    ~ScratchFolder() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool make(std::string& error) {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        // create_directory returns false without an error when the folder already exists, so the
        // loop tries the next number; a real error sets ec and ends it. The process ID keeps runs
        // going on at the same time apart, the number gets past folders left behind.
        for (int n = 0; !ec && n < 1000; ++n) {
            const fs::path d = base / ("kestrin-run-" + std::to_string(::getpid()) + "-" + std::to_string(n));
            if (fs::create_directory(d, ec)) {
                dir_ = d;
                return true;
            }
        }
        error = "cannot make a temporary folder" + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    fs::path file(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// Where a path points, for telling whether two name one file: absolute and normalised, links
// resolved as far as the path exists.
std::string fileKey(const std::string& path) {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, as is usual for an output.
    // With "out" a plain folder, "out/../a.glb" and "a.glb" give the same key.
    fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
    if (ec) p = fs::absolute(path).lexically_normal();
    return p.string();
}

// At least four digits, with the sign outside the count: 12 gives "0012", -5 gives "-0005" (a bare
// %04d would give "-005") and 12345 stays as it is. isFrame compares against this same text, so
// file names and their checks agree.
std::string frameNumberText(int frame) {
    char buf[16];
    std::snprintf(buf, sizeof buf, frame < 0 ? "-%04d" : "%04d", frame < 0 ? -frame : frame);
    return buf;
}

// The mesh files of -o OUT, as a pattern: whether a file is one of them, or one that a writer
// puts beside one (a .gltf's .bin, named after it with or without "_N"; an .obj's .mtl).
struct MeshOutputs {
    std::string dir, stem, ext;  // dir as a fileKey
    // These two decide which dotted parts follow the stem: the object's name, the frame number,
    // both or neither.
    bool perObject = false, manyFrames = false;
    int first = 0, last = 0;
    std::set<std::string> names;  // file-name forms of the objects' names

    // Reads the whole text as a number, checks the range, then formats it again and compares. For
    // frames 0 to 100 "0012" is a frame and "12" is not, since no file is written under that
    // spelling. The range check comes before the cast to int, so the cast loses nothing.
    bool isFrame(const std::string& text) const {
        int64_t f = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && f >= first && f <= last &&
               frameNumberText(int(f)) == text;
    }
    // The reverse of frameFileName, and the two must change together. For the stem "out" the
    // accepted forms are "out", "out.0012" with many frames, "out.Pole" per object and
    // "out.Pole.0012" with both. Only the form that fits the two flags matches.
    bool coreMatches(const std::string& core) const {
        if (core == stem) return !perObject && !manyFrames;
        if (core.size() <= stem.size() + 1 || core.compare(0, stem.size() + 1, stem + ".") != 0) return false;
        const std::string rest = core.substr(stem.size() + 1);
        if (!perObject) return manyFrames && isFrame(rest);
        // names holds safeName forms, which have no dots, so the first dot can only be the one
        // before the frame number.
        const size_t dot = rest.find('.');
        if (!manyFrames) return dot == std::string::npos && names.count(rest);
        return dot != std::string::npos && names.count(rest.substr(0, dot)) && isFrame(rest.substr(dot + 1));
    }
    // key must come from fileKey, as dir does; a relative path would not compare equal to its
    // folder.
    bool matches(const std::string& key) const {
        const fs::path p(key);
        if (p.parent_path().string() != dir) return false;
        const std::string f = p.filename().string();
        auto endsWith = [&](const std::string& e) {
            // The strict comparison asks for at least one character before the ending, so a file
            // called just ".bin" is not taken for a side file.
            return f.size() > e.size() && f.compare(f.size() - e.size(), e.size(), e) == 0;
        };
        auto cut = [&](const std::string& e) { return f.substr(0, f.size() - e.size()); };
        std::string lowerExt = ext;
        for (char& c : lowerExt) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The output's own extension is compared as written, since that is how the files get
        // named; the lower-case copy only tells which format's side files to look for.
        if (endsWith(ext) && coreMatches(cut(ext))) return true;
        if (lowerExt == ".gltf" && endsWith(".bin")) {
            std::string core = cut(".bin");
            if (coreMatches(core)) return true;
            // The whole name was tried first because a stem may itself end in "_3". Otherwise
            // "out_3.bin" is cut to "out" when digits alone follow the last underscore.
            const size_t u = core.find_last_of('_');
            if (u != std::string::npos && u + 1 < core.size() &&
                core.find_first_not_of("0123456789", u + 1) == std::string::npos && coreMatches(core.substr(0, u)))
                return true;
        }
        return lowerExt == ".obj" && endsWith(".mtl") && coreMatches(cut(".mtl"));
    }
};

class Progress {
public:
    // Draws nothing for a single frame, which also means step does not divide by a total of zero.
    Progress(std::ostream& err, size_t total, bool on) : err_(err), total_(total), on_(on && total > 1) {}
    // done counts finished frames from 1; the call with done equal to the total ends the bar's
    // line.
    void step(size_t done) {
        if (!on_) return;
        drawProgressBar(err_, double(done) / double(total_), std::to_string(done) + "/" + std::to_string(total_) + " frames");
        if (done == total_) err_ << "\n";
    }

private:
    std::ostream& err_;
    size_t total_;
    bool on_;
};

}  // namespace

// Plug-in nodes come first, in the order pluginNodes gives, and plain geometry after them.
// runLoadedScene depends on this: an index below the number of plug-in nodes picks the same object
// in its objects, exported and logs lists.
std::vector<INode*> meshNodes(bool geometry) {
    const std::vector<INode*> objects = pluginNodes();
    std::vector<INode*> nodes = objects;
    if (geometry) {
        std::set<INode*> plugin(objects.begin(), objects.end());
        for (INode* n : GetCOREInterface()->AllNodes())
            if (!plugin.count(n) && !n->IsHidden() && dynamic_cast<GeomObject*>(n->GetObjectRef()) &&
                n->GetObjectRef()->SuperClassID() == GEOMOBJECT_CLASS_ID)  // shapes have no surface
                nodes.push_back(n);
    }
    return nodes;
}

// Returns a copy of the mesh moved by the node's object transform at t, so the caller owns nothing
// of the host's. A node without a mesh object, or one that gives no mesh, yields an empty
// CableMesh, which the frame loop counts as "built nothing" for plug-in objects.
CableMesh renderMeshAt(INode* node, TimeValue t) {
    auto* geom = dynamic_cast<GeomObject*>(node->GetObjectRef());
    bool needDelete = false;
    Mesh* mesh = geom ? geom->GetRenderMesh(t, node, needDelete) : nullptr;
    CableMesh out = mesh ? fromHostMesh(*mesh, node->GetObjectTM(t)) : CableMesh{};
    // needDelete is set by GetRenderMesh when the mesh is handed over to the caller. The delete
    // must come after the copy above; without the flag the mesh still belongs to the object.
    if (needDelete) delete mesh;
    return out;
}

// Puts the object's name and then the frame between stem and extension: "out/a.glb", "Pole 1" and
// frame 12 of many give "out/a.Pole_1.0012.glb". An empty name with one frame returns the path
// exactly as the user gave it. MeshOutputs recognises these names, so a change here needs one
// there.
std::string frameFileName(const std::string& output, const std::string& name, int frame, bool manyFrames) {
    if (name.empty() && !manyFrames) return output;
    const fs::path p(output);
    std::string file = p.stem().string();
    if (!name.empty()) file.append(".").append(safeName(name));
    if (manyFrames) file += "." + frameNumberText(frame);
    return (p.parent_path() / (file + p.extension().string())).string();
}

// Returns 0 when the scene is ready, 2 when the path cannot be used as a file and 1 when its
// content is at fault. settings is filled for a JSON description, even one with problems, and left
// untouched for a saved scene.
int loadSceneSource(const std::string& path, std::ostream& err, SceneSettingsDesc* settings) {
    std::error_code ec;
    // The error code overload turns a missing file into a status instead of an exception, so the
    // message below can tell a folder, a special file and a missing one apart.
    const fs::file_status st = fs::status(path, ec);
    if (!fs::is_regular_file(st)) {
        err << path << (fs::is_directory(st) ? ": is a folder, not a scene file\n"
                        : fs::exists(st)     ? ": is not a regular file\n"
                                             : ": no such file\n");
        return 2;
    }
    registerPluginClasses();
    if (isSavedScene(path)) {
        // Loads into an emptied platform, and empties it again after a failure so that a half-read
        // scene is not left behind.
        ResetPlatform();
        if (!GetCOREInterface()->LoadScene(path)) {
            err << path << ": not a readable saved scene\n";
            ResetPlatform();
            return 1;
        }
        return 0;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err << path << ": cannot read the file: " << std::strerror(errno) << "\n";
        return 2;
    }
    std::stringstream text;
    text << f.rdbuf();
    if (f.bad()) {
        err << path << ": cannot read the file\n";
        return 2;
    }
    SceneDesc desc;
    std::vector<SceneIssue> issues;
    // A description with problems is not built. Both calls add to the same list, so the result
    // below is taken from the list being empty, which covers either stage.
    if (readSceneDesc(text.str(), path, desc, issues)) buildScene(desc, issues);
    if (settings) *settings = desc.settings;
    for (const SceneIssue& i : issues) err << path << ": " << (i.path.empty() ? "" : i.path + ": ") << i.problem << "\n";
    return issues.empty() ? 0 : 1;
}

// Works in stages whose order matters: settle the frames, check output names, bake, follow and
// save, evaluate frame by frame, write the stage and the report, then commit. Returns 2 for a
// command that is refused, 1 for a run that fails and 0 for success. Expects the scene to be
// loaded already, and leaves clearing it to the caller.
int runLoadedScene(const RunCommand& cmd, std::ostream& out, std::ostream& err) {
    Interface* ip = GetCOREInterface();
    const int tpf = GetTicksPerFrame();

    // Frames: an explicit range or frame, otherwise the scene's animation range.
    int first = int(std::ceil(double(ip->GetAnimRange().Start()) / tpf));
    int last = int(std::floor(double(ip->GetAnimRange().End()) / tpf));
    if (cmd.frame) {
        first = last = *cmd.frame;
    } else if (!cmd.frames.empty()) {
        // For "10..20" the dots are at 2, so the parts are "10" and the text from 4 on. The test
        // for missing dots has to stay first: npos + 2 would wrap round to a small offset.
        const size_t dots = cmd.frames.find("..");
        if (dots == std::string::npos || !parseNumber(std::string_view(cmd.frames).substr(0, dots), first) ||
            !parseNumber(std::string_view(cmd.frames).substr(dots + 2), last) || first > last) {
            err << "kestrin run: --frames " << cmd.frames << ": not a range of frames A..B with A <= B\n";
            return 2;
        }
    }
    // The start was rounded up and the end down, so a scene range between two frames comes out
    // reversed: 1.2 to 1.8 gives 2 and 1. The run then takes frame 2 alone.
    if (last < first) last = first;
    // Each frame's time must fit the host's ticks, and a run's frames are bounded, so that a
    // mistyped range is refused at once rather than run for days.
    const std::string asked = cmd.frame ? "--frame " + std::to_string(*cmd.frame)
                              : cmd.frames.empty() ? "the scene's range " + std::to_string(first) + ".." + std::to_string(last)
                                                   : "--frames " + cmd.frames;
    const int64_t limit = MaxFrameAt(GetFrameRate());
    if (first < -limit || last > limit) {
        err << "kestrin run: " << asked << ": outside " << -limit << ".." << limit << ", the frames whose time fits at "
            << GetFrameRate() << " fps\n";
        return 2;
    }
    // Counted in 64 bits because the distance between two int frames can overflow an int.
    if (int64_t(last) - first + 1 > cmd.maxFrames) {
        err << "kestrin run: " << asked << ": " << int64_t(last) - first + 1 << " frames, more than the " << cmd.maxFrames
            << " a run takes (--max-frames)\n";
        return 2;
    }
    const bool manyFrames = last > first;

    const std::vector<INode*> objects = pluginNodes();
    const std::vector<INode*> exported = meshNodes(cmd.geometry);

    // Every output is named and checked before anything is written: two outputs on one file,
    // or an output on the scene or the events file, would lose one of them.
    MeshOutputs meshes;
    if (!cmd.output.empty()) {
        const fs::path o(cmd.output);
        // A bare file name has no parent path, so "." stands in for it; fileKey then gives the
        // same absolute folder that the keys passed to matches have.
        meshes = {fileKey(o.has_parent_path() ? o.parent_path().string() : "."), o.stem().string(),
                  o.extension().string(), cmd.perObject, manyFrames, first, last, {}};
        // Maps the file-name form back to the first object that took it, so the message can name
        // both: "Pole 1" and "Pole_1" would share one file.
        std::map<std::string, std::string> byFileName;
        for (INode* n : exported) {
            if (!cmd.perObject) break;
            const std::string file = safeName(n->GetName());
            auto [it, added] = byFileName.emplace(file, n->GetName());
            if (!added) {
                err << "kestrin run: --per-object: \"" << it->second << "\" and \"" << n->GetName()
                    << "\" would write the same files (" << frameFileName(cmd.output, n->GetName(), first, manyFrames)
                    << ")\n";
                return 2;
            }
            meshes.names.insert(file);
        }
    }
    const std::vector<INode*> tangles = tangleNodes(objects);
    if (!cmd.points.empty() && tangles.empty()) {
        err << "kestrin run: --points " << cmd.points << ": the scene has no tangle (class KestrinCableTangle)\n";
        // Returns 1 rather than 2: the option itself is well formed, but this scene has nothing
        // for it.
        return 1;
    }
    MeshOutputs pointFiles;
    if (!cmd.points.empty()) {
        const fs::path o(cmd.points);
        pointFiles = {fileKey(o.has_parent_path() ? o.parent_path().string() : "."), o.stem().string(),
                      o.extension().string(), cmd.perObject, manyFrames, first, last, {}};
        for (INode* n : tangles)
            if (cmd.perObject) pointFiles.names.insert(safeName(n->GetName()));
    }
    // The path the objects will see as their scene file during the run, in order of preference:
    // the one given, the one being saved, the current one. The events file to protect is looked
    // for beside it.
    const std::string seenPath = !cmd.scenePath.empty() ? cmd.scenePath : !cmd.save.empty() ? cmd.save : ip->GetCurFilePath();
    // A file that must keep a place of its own. With output false it is one the run must not write
    // over; it is compared with the outputs but not checked in its own right.
    struct Named {
        std::string what, path, key;
        bool output;
    };
    std::vector<Named> named;
    if (fs::exists(cmd.scene)) named.push_back({"the scene file", cmd.scene, fileKey(cmd.scene), false});
    if (!seenPath.empty()) {
        const std::string events = (fs::path(eventsFolder(seenPath)) / "events.txt").string();
        named.push_back({"the tornado events file", events, fileKey(events), false});
    }
    if (!cmd.report.empty()) named.push_back({"--report", cmd.report, fileKey(cmd.report), true});
    if (!cmd.save.empty()) named.push_back({"--save", cmd.save, fileKey(cmd.save), true});
    // Listed as a single file only when exactly one is written under this very name. With many
    // frames or --per-object the real names differ, and the patterns below cover them.
    if (!cmd.output.empty() && !cmd.perObject && !manyFrames)
        named.push_back({"-o", cmd.output, fileKey(cmd.output), true});
    if (!cmd.points.empty() && !cmd.perObject && !manyFrames)
        named.push_back({"--points", cmd.points, fileKey(cmd.points), true});
    if (!cmd.usd.empty()) named.push_back({"--usd", cmd.usd, fileKey(cmd.usd), true});
    for (size_t i = 0; i < named.size(); ++i) {
        const Named& a = named[i];
        if (!a.output) continue;
        std::error_code ec;
        if (fs::is_directory(a.path, ec)) {
            err << "kestrin run: " << a.what << " " << a.path << ": is a folder\n";
            return 2;
        }
        for (size_t j = 0; j < named.size(); ++j) {
            const Named& b = named[j];
            // A clash between two outputs is looked for once, from the later of the pair, so the
            // message names them in list order. An input is compared wherever it stands in the
            // list.
            if (j == i || b.key != a.key || (b.output && j > i)) continue;
            if (b.output)
                err << "kestrin run: " << b.what << " " << b.path << " and " << a.what << " " << a.path
                    << " name the same file\n";
            else
                err << "kestrin run: " << a.what << " " << a.path << ": is " << b.what << " itself\n";
            return 2;
        }
    }
    // Each pattern of files against every single output and against the other pattern's files
    // of the first and the last frame (the pattern is checked again as each file is staged).
    struct Pattern {
        const char* option;
        const std::string& value;
        const MeshOutputs& files;
    };
    const Pattern patterns[] = {{"-o", cmd.output, meshes}, {"--points", cmd.points, pointFiles}};
    for (const Pattern& p : patterns) {
        if (p.value.empty()) continue;
        // A single-file -o or --points is both in this list and a pattern that matches its own
        // name, so the option is not compared with itself.
        for (const Named& a : named)
            if (a.what != p.option && p.files.matches(a.key)) {
                if (a.output)
                    err << "kestrin run: " << a.what << " " << a.path << ": is one of the files " << p.option << " "
                        << p.value << " writes\n";
                else
                    err << "kestrin run: " << p.option << " " << p.value << " would write over " << a.what << " "
                        << a.path << "\n";
                return 2;
            }
    }
    auto pointsFileOf = [&](INode* tangle, int f) {
        return frameFileName(cmd.points, cmd.perObject ? tangle->GetName() : "", f, manyFrames);
    };
    const std::string bothPatterns =
        "-o " + cmd.output + " and --points " + cmd.points + " name the same files";
    if (!cmd.output.empty() && !cmd.points.empty())
        for (int f : {first, last})
            for (INode* n : tangles)
                if (meshes.matches(fileKey(pointsFileOf(n, f)))) {
                    err << "kestrin run: " << bothPatterns << "\n";
                    return 2;
                }

    // Everything goes to temporary files beside its target and into place only at the end.
    StagedFiles staged;
    // Declared before the spools and the USD writer that keep files in it, so it is destroyed
    // after them.
    ScratchFolder scratch;
    std::string error;
    // Drops what has been staged and gives the exit code, so an error past this point can be
    // written as "return fail(...)".
    auto fail = [&](const std::string& message) {
        err << "kestrin run: " << message << "\n";
        staged.abandon();
        return 1;
    };
    if (!scratch.make(error)) return fail(error);

    // Tangles bake and cables follow the tornado before anything else, so that a saved scene
    // keeps their frames; the follow's events go beside the scene file the objects see.
    if (cmd.bake && !tangles.empty()) {
        std::string failure;
        if (!bakeTangles(tangles, !cmd.quiet, out, err, failure)) return fail(failure);
    }
    if (cmd.follow) {
        if (!seenPath.empty()) ip->SetCurFilePath(seenPath);
        std::string failure;
        if (!followSceneTornado(!cmd.quiet, out, err, failure)) return fail(failure);
    }

    // The saved scene holds the scene as built, before the run moves the time.
    if (!cmd.save.empty()) {
        std::string tmp;
        // The scene is written to the temporary name while the current path becomes the final one,
        // so the objects work with the path the user will find.
        if (!staged.stage(cmd.save, tmp, error)) return fail(error);
        if (!ip->SaveScene(tmp)) return fail(cmd.save + ": cannot write the scene file");
        // The objects now belong to the saved scene: tornado events go beside it.
        ip->SetCurFilePath(cmd.save);
    }
    // Comes after the save so that an explicit scene path wins over the saved file's, the same
    // preference as in seenPath.
    if (!cmd.scenePath.empty()) ip->SetCurFilePath(cmd.scenePath);

    const bool reporting = !cmd.report.empty();
    // What the frames showed about one plug-in object; logs[i] belongs to objects[i].
    struct ObjectLog {
        std::string name, className;
        // The number of frames at which evaluation caused a rebuild: a frame adds at most one,
        // however often the object built during it.
        int builds = 0;
        bool coversAll = true;  // one build whose validity covers every frame
        std::unique_ptr<Spool> frames;  // report entries
        size_t entries = 0;
        int64_t empty = 0;  // frames without a mesh
        int firstEmpty = 0;
        std::string emptyStatus;
    };
    std::vector<ObjectLog> logs;
    for (INode* n : objects) {
        ObjectLog log;
        log.name = n->GetName();
        n->GetObjectRef()->FindBaseObject()->GetClassName(log.className);
        // Numbered rather than named after the object, so objects with the same name still get
        // separate spools.
        if (reporting) log.frames = std::make_unique<Spool>(scratch.file("object" + std::to_string(logs.size())));
        logs.push_back(std::move(log));
    }
    Spool statusLines(scratch.file("status")), files(scratch.file("files"));
    struct FileFacts {
        std::string file;
        size_t meshes = 0, vertices = 0, faces = 0;
    };
    FileFacts firstFile, lastFile;
    size_t fileCount = 0;
    FileFacts firstPoints, lastPoints;  // meshes: polylines, vertices: points
    size_t pointsCount = 0;
    const ExportUnits units{ip->GetSystemUnitScale(UNITS_METERS), cmd.sceneUnits};
    Progress progress(err, size_t(last - first + 1), !cmd.quiet);
    size_t fileEntries = 0;  // of the report's file list
    // The separator goes before an entry, as it is not known whether another will follow. The
    // indent of 4 is the depth of the "files" list in the report.
    auto addFileEntry = [&](const Json& entry) {
        if (reporting) files.add((fileEntries++ ? ",\n" : "\n") + indented(entry, 4));
    };
    // The stage takes every object's centre lines (and with --usd-meshes every exported mesh).
    std::unique_ptr<UsdStageWriter> usd;
    if (!cmd.usd.empty()) {
        usd = std::make_unique<UsdStageWriter>(scratch.file("usd-samples").string(),
                                               float(cmd.sceneUnits ? 1.0 : units.metresPerUnit));
        // Added in the order of exported, because addCurves and addMesh below refer to an object
        // by its index there.
        for (INode* n : exported) usd->addObject(n->GetName());
    }

    for (int f = first; f <= last; ++f) {
        TimeValue t = 0;
        FrameToTime(f, t);
        ip->SetTime(t, false);
        std::vector<NamedMesh> frameMeshes;
        for (size_t i = 0; i < exported.size(); ++i) {
            INode* node = exported[i];
            Object* obj = node->GetObjectRef();
            auto* simple = dynamic_cast<SimpleObject2*>(obj ? obj->FindBaseObject() : nullptr);
            // Read before the mesh is asked for: if the count differs afterwards the object was
            // rebuilt for this frame, otherwise it reused its mesh.
            const int buildsBefore = simple ? simple->buildCount : 0;
            NamedMesh nm{node->GetName(), renderMeshAt(node, t), {}};
            // Needs the mesh just made, because plain geometry gets one role for each material ID
            // its faces use.
            nm.roles = nodeMaterialRoles(node, nm.mesh, t);
            if (i < objects.size()) {
                ObjectLog& log = logs[i];
                const bool rebuilt = simple && simple->buildCount != buildsBefore;
                log.builds += rebuilt ? 1 : 0;
                const Interval valid = obj->ObjectValidity(t);
                const Json from = frameOf(valid.Start(), true), to = frameOf(valid.End(), false);
                // A null end is open and reaches past any frame. For a run of 0 to 100, validity
                // from an open start to frame 100 covers it, and 0 to 99 does not.
                const bool covers = (from.is_null() || from.get<int>() <= first) && (to.is_null() || to.get<int>() >= last);
                // A rebuild after the first frame counts against "built once" even when the new
                // validity spans the whole run.
                if (!covers || (rebuilt && f != first)) log.coversAll = false;
                const std::string status = objectStatus(node);
                // The counter goes up only for an empty mesh, as the test on its left comes first.
                // The frame and status kept are those of the first such frame, for the message at
                // the end.
                if (nm.mesh.faces.empty() && log.empty++ == 0) log.firstEmpty = f, log.emptyStatus = status;
                if (reporting) {
                    Json entry = {{"frame", f},
                                  {"status", status},
                                  {"vertices", nm.mesh.verts.size()},
                                  {"faces", nm.mesh.faces.size()},
                                  {"rebuilt", rebuilt},
                                  {"valid", {{"from", from}, {"to", to}}}};
                    if (Json tension = tensionJson(node, t); !tension.is_null()) entry["tension"] = std::move(tension);
                    log.frames->add((log.entries++ ? ",\n" : "\n") + indented(entry, 8));
                } else {
                    // Spooled and printed after the last frame, not as the run goes. An open end
                    // shows as "-inf" or "+inf", as in "[valid 0..+inf, built]".
                    statusLines.add(log.name + " @ " + std::to_string(f) + ":" + (status.empty() ? "" : " " + status) +
                                    " [valid " + frameText(from, "-inf") + ".." + frameText(to, "+inf") +
                                    (rebuilt ? ", built" : ", reused") + "]\n");
                }
            }
            if (usd) {
                CentreLines lines;
                if (ICentreLines* source = i < objects.size() ? centreLinesOf(obj->FindBaseObject()) : nullptr) {
                    source->CentreLinesAt(t, node, lines);
                    usd->addCurves(i, f, lines.lines, lines.radii);
                }
                // Repeated parts (chain links, bulbs) go to the stage as copies of one prototype.
                IPlacedCopies* copies = i < objects.size() ? placedCopiesOf(obj->FindBaseObject()) : nullptr;
                std::string what;
                if (cmd.usdMeshes &&
                    !usd->addMesh(i, f, nm.mesh, nm.roles, what, copies ? copies->PlacedCopiesAt(t) : nullptr))
                    return fail(cmd.usd + ": mesh '" + nm.name + "' is malformed: " + what);
            }
            // Moves the mesh away, so the log and the stage above must have used it by now. An
            // empty mesh is left out and gets no file of its own.
            if (!nm.mesh.faces.empty()) frameMeshes.push_back(std::move(nm));
        }
        if (!cmd.output.empty()) {
            std::vector<std::pair<std::string, std::vector<NamedMesh>>> outs;
            if (cmd.perObject)
                for (NamedMesh& m : frameMeshes) outs.push_back({frameFileName(cmd.output, m.name, f, manyFrames), {m}});
            else if (!frameMeshes.empty())
                outs.push_back({frameFileName(cmd.output, "", f, manyFrames), std::move(frameMeshes)});
            for (auto& [path, list] : outs) {
                std::string tmp;
                // The earlier check tried only the first and last frames; this one catches a clash
                // at a frame between them, before the file is staged.
                if (!cmd.points.empty() && pointFiles.matches(fileKey(path))) return fail(bothPatterns);
                if (!staged.stage(path, tmp, error)) return fail(error);
                if (!exportMeshes(list, tmp, units, error)) {
                    // Named as the user named it, not as the temporary file.
                    for (size_t at; (at = error.find(tmp)) != std::string::npos;) error.replace(at, tmp.size(), path);
                    return fail(error);
                }
                FileFacts facts{path, list.size(), 0, 0};
                for (const NamedMesh& m : list) facts.vertices += m.mesh.verts.size(), facts.faces += m.mesh.faces.size();
                addFileEntry({{"file", path}, {"frame", f}, {"meshes", facts.meshes},
                              {"vertices", facts.vertices}, {"faces", facts.faces}});
                if (fileCount++ == 0) firstFile = facts;
                lastFile = std::move(facts);
            }
        }
        if (!cmd.points.empty()) {
            // The list of tangles cannot be empty here, since --points without one was refused
            // earlier, so front() is valid. Without --per-object its name is not used in the file
            // name.
            std::vector<std::pair<std::string, std::vector<INode*>>> outs;
            if (cmd.perObject)
                for (INode* n : tangles) outs.push_back({pointsFileOf(n, f), {n}});
            else
                outs.push_back({pointsFileOf(tangles.front(), f), tangles});
            for (auto& [path, list] : outs) {
                std::string tmp;
                if (!cmd.output.empty() && meshes.matches(fileKey(path))) return fail(bothPatterns);
                if (!staged.stage(path, tmp, error)) return fail(error);
                PointsFacts facts;
                if (!writeTanglePoints(list, t, tmp, units, facts, error)) {
                    for (size_t at; (at = error.find(tmp)) != std::string::npos;) error.replace(at, tmp.size(), path);
                    return fail(error);
                }
                addFileEntry({{"file", path}, {"frame", f}, {"polylines", facts.polylines}, {"points", facts.points}});
                if (pointsCount++ == 0) firstPoints = {path, facts.polylines, facts.points, 0};
                lastPoints = {path, facts.polylines, facts.points, 0};
            }
        }
        progress.step(size_t(f - first + 1));
    }

    // What failed: an object that built nothing (too few anchors, or a build refused for its
    // size: its status says which), or a run asked for meshes that had none.
    std::vector<std::string> problems;
    const std::string framesText =
        first == last ? "frame " + std::to_string(first) : "frames " + std::to_string(first) + ".." + std::to_string(last);
    // Problems are gathered after the loop instead of ending the run at the first, so one run
    // names each object that built nothing and its first such frame.
    for (const ObjectLog& log : logs)
        if (log.empty > 0)
            problems.push_back(log.name + " @ " + std::to_string(log.firstEmpty) + ": built nothing" +
                               (log.empty > 1 ? " (at " + std::to_string(log.empty) + " frames)" : std::string()) + ": " +
                               log.emptyStatus);
    if (!cmd.output.empty() && fileCount == 0)
        problems.push_back("-o " + cmd.output + ": nothing to export, no mesh at " + framesText + "; nothing written");

    std::vector<std::string> summaries;
    for (const ObjectLog& log : logs) {
        const bool once = log.builds <= 1 && log.coversAll;
        // An object another one evaluated while the scene was made (a run the brush picked
        // across) comes to the first frame built already.
        const char* how = log.builds == 0 ? " (built before the first frame, valid for every frame)"
                                           : " (built once, valid for every frame)";
        summaries.push_back(log.name + ": " + std::to_string(log.builds) + (log.builds == 1 ? " build" : " builds") +
                            " for " + std::to_string(last - first + 1) + (last == first ? " frame" : " frames") +
                            (once ? how : ""));
    }
    // Comes before the report, because the entry added for the stage has to be in the file list
    // when the report copies it. Both are skipped once there are problems, as nothing would be put
    // in place.
    if (usd && problems.empty()) {
        std::string tmp;
        if (!staged.stage(cmd.usd, tmp, error)) return fail(error);
        // Works together with the scale given to the writer. In a centimetre scene a length of 250
        // is written as 2.5 with one metre per unit or, with sceneUnits set, as 250 with 0.01
        // metres per unit.
        const UsdStage stage{double(GetFrameRate()), first, last, cmd.sceneUnits ? units.metresPerUnit : 1.0,
                             "kestrin run " + fs::path(cmd.scene).filename().string()};
        if (!usd->write(tmp, stage, error)) {
            for (size_t at; (at = error.find(tmp)) != std::string::npos;) error.replace(at, tmp.size(), cmd.usd);
            return fail(error);
        }
        addFileEntry({{"file", cmd.usd}, {"frames", {{"first", first}, {"last", last}}}, {"objects", exported.size()}});
    }
    if (reporting && problems.empty()) {
        std::string tmp;
        if (!staged.stage(cmd.report, tmp, error)) return fail(error);
        std::ofstream r(tmp, std::ios::binary);
        // Written as the JSON library writes it with an indent of 2, the long lists copied in.
        r << "{\n  \"scene\": " << jsonText(cmd.scene) << ",\n  \"frameRate\": " << GetFrameRate()
          << ",\n  \"frames\": {\n    \"first\": " << first << ",\n    \"last\": " << last << "\n  },\n  \"objects\": [";
        bool ok = bool(r);
        for (size_t i = 0; ok && i < logs.size(); ++i) {
            ObjectLog& log = logs[i];
            const bool once = log.builds <= 1 && log.coversAll;
            r << (i ? ",\n" : "\n") << "    {\n      \"name\": " << jsonText(log.name) << ",\n      \"class\": "
              << jsonText(log.className) << ",\n      \"builds\": " << log.builds << ",\n      \"builtOnce\": "
              << (once ? "true" : "false") << ",\n      \"frames\": [";
            ok = log.frames->copyTo(r);
            // An object without entries closes its list on the same line, as "[]"; otherwise the
            // bracket goes on a line of its own below the last entry.
            r << (log.entries ? "\n      ]\n    }" : "]\n    }");
        }
        r << (logs.empty() ? "],\n" : "\n  ],\n") << "  \"files\": [";
        ok = ok && files.copyTo(r);
        r << (fileEntries ? "\n  ]\n}\n" : "]\n}\n");
        // Closed before the test because closing writes out what is still buffered, and a full
        // disk may show up only then.
        r.close();
        if (!ok || !r) return fail(cmd.report + ": cannot write the file");
    }
    // Comes before the check for problems, so a failing run still prints its status lines.
    if (!reporting && !statusLines.copyTo(out)) return fail("cannot read back the status lines");
    if (!problems.empty()) {
        for (const std::string& s : summaries) out << s << "\n";
        for (const std::string& p : problems) err << "kestrin run: " << p << "\n";
        staged.abandon();
        return 1;
    }
    // The point where the outputs take their final names. The success messages wait until after
    // it, so they do not announce files that failed to arrive.
    if (!staged.commit(error)) return fail(error);
    if (!cmd.save.empty()) out << cmd.save << ": scene saved\n";
    for (const std::string& s : summaries) out << s << "\n";
    if (fileCount == 1)
        out << firstFile.file << ": " << firstFile.meshes << " meshes, " << firstFile.vertices << " vertices, "
            << firstFile.faces << " triangles\n";
    else if (fileCount > 1)
        out << "wrote " << fileCount << " files, " << firstFile.file << " to " << lastFile.file << "\n";
    if (pointsCount == 1)
        out << firstPoints.file << ": " << firstPoints.meshes << " polylines, " << firstPoints.vertices << " points\n";
    else if (pointsCount > 1)
        out << "wrote " << pointsCount << " point files, " << firstPoints.file << " to " << lastPoints.file << "\n";
    if (usd)
        out << cmd.usd << ": USD stage of " << exported.size() << (exported.size() == 1 ? " object" : " objects")
            << ", " << framesText << "\n";
    if (reporting) out << cmd.report << ": report written\n";
    return 0;
}

// Checks what can be judged from the options alone before the scene is loaded, so a wrong
// extension is refused without waiting for a long load. runLoadedScene then makes the checks that
// need the scene's frames and objects.
int runSceneCommand(const RunCommand& cmd, std::ostream& out, std::ostream& err) {
    if (!cmd.output.empty() && exportFormatFor(cmd.output).empty()) {
        err << "kestrin run: -o " << cmd.output << ": unsupported file type (use .glb, .gltf, .obj, .fbx or .ply)\n";
        return 2;
    }
    if (!cmd.save.empty() && !isSavedScene(cmd.save)) {
        err << "kestrin run: --save " << cmd.save << ": a saved scene's name ends in .kcs\n";
        return 2;
    }
    // exportFormatFor gives the format's name without a dot, and an empty string for an
    // unsupported type, as the test of -o above relies on.
    if (!cmd.points.empty() && exportFormatFor(cmd.points) != "ply") {
        err << "kestrin run: --points " << cmd.points << ": the points are written as .ply\n";
        return 2;
    }
    if (cmd.frame && !cmd.frames.empty()) {
        err << "kestrin run: give --frame or --frames, not both\n";
        return 2;
    }
    if (!cmd.usd.empty()) {
        std::string ext = fs::path(cmd.usd).extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".usda") {
            err << "kestrin run: --usd " << cmd.usd << ": the stage is written as USD text, named .usda\n";
            return 2;
        }
    }
    if (cmd.usdMeshes && cmd.usd.empty()) {
        err << "kestrin run: --usd-meshes adds meshes to the --usd stage: give --usd FILE.usda\n";
        return 2;
    }
    // A non-zero code from loading is passed on as the exit code, its message already printed; 0
    // falls through to the run.
    if (const int code = loadSceneSource(cmd.scene, err)) return code;
    const int code = runLoadedScene(cmd, out, err);
    // Clears the scene after a failed run as well as a good one, so a later command in the same
    // process does not start with its nodes.
    ResetPlatform();
    return code;
}

}  // namespace kestrin
