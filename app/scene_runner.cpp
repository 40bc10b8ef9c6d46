// Running a scene. Nothing is written before the scene is complete and every option checked;
// mesh files that were written before a later failure are removed again, and the report and
// saved scene are written under a temporary name and renamed at the end.
#include "app/scene_runner.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/export.h"
#include "app/numbers.h"
#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "host/mesh_bridge.h"
#include "app/scene_roles.h"
#include "platform/interface.h"

namespace kestrin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

bool isSavedScene(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".kcs";
}

std::string safeName(const std::string& n) {
    std::string s;
    for (char c : n) s += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return s.empty() ? "_" : s;
}

// Frames of a validity interval; null for an open end.
Json frameOf(TimeValue t, bool start) {
    if (t == TIME_NegInfinity || t == TIME_PosInfinity) return nullptr;
    const double f = double(t) / GetTicksPerFrame();
    return int(start ? std::ceil(f) : std::floor(f));
}

std::string frameText(const Json& f, const char* open) { return f.is_null() ? open : std::to_string(f.get<int>()); }

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
    std::error_code ec;
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string tmp = path + ".partial";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << text;
        if (!f) {
            error = path + ": cannot write the file";
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        error = path + ": cannot write the file: " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

class Progress {
public:
    Progress(std::ostream& err, size_t total, bool on) : err_(err), total_(total), on_(on && total > 1) {}
    void step(size_t done) {
        if (!on_) return;
        const int width = 30;
        const int filled = int(double(done) / double(total_) * width);
        err_ << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(width - filled), ' ') << "] " << done
             << "/" << total_ << " frames" << std::flush;
        if (done == total_) err_ << "\n";
    }

private:
    std::ostream& err_;
    size_t total_;
    bool on_;
};

}  // namespace

std::vector<INode*> meshNodes(bool geometry) {
    const std::vector<INode*> objects = pluginNodes();
    std::vector<INode*> nodes = objects;
    if (geometry) {
        std::set<INode*> plugin(objects.begin(), objects.end());
        for (INode* n : GetCOREInterface()->AllNodes())
            if (!plugin.count(n) && !n->IsHidden() && dynamic_cast<GeomObject*>(n->GetObjectRef())) nodes.push_back(n);
    }
    return nodes;
}

CableMesh renderMeshAt(INode* node, TimeValue t) {
    auto* geom = dynamic_cast<GeomObject*>(node->GetObjectRef());
    bool needDelete = false;
    Mesh* mesh = geom ? geom->GetRenderMesh(t, node, needDelete) : nullptr;
    CableMesh out = mesh ? fromHostMesh(*mesh, node->GetObjectTM(t)) : CableMesh{};
    if (needDelete) delete mesh;
    return out;
}

std::string frameFileName(const std::string& output, const std::string& name, int frame, bool manyFrames) {
    if (name.empty() && !manyFrames) return output;
    const fs::path p(output);
    std::string file = p.stem().string();
    if (!name.empty()) file.append(".").append(safeName(name));
    if (manyFrames) {
        char buf[16];
        std::snprintf(buf, sizeof buf, frame < 0 ? "-%04d" : "%04d", frame < 0 ? -frame : frame);
        file += std::string(".") + buf;
    }
    return (p.parent_path() / (file + p.extension().string())).string();
}

int loadSceneSource(const std::string& path, std::ostream& err, SceneSettingsDesc* settings) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::is_regular_file(st)) {
        err << path << (fs::is_directory(st) ? ": is a folder, not a scene file\n"
                        : fs::exists(st)     ? ": is not a regular file\n"
                                             : ": no such file\n");
        return 2;
    }
    registerPluginClasses();
    if (isSavedScene(path)) {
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
    if (readSceneDesc(text.str(), path, desc, issues)) buildScene(desc, issues);
    if (settings) *settings = desc.settings;
    for (const SceneIssue& i : issues) err << path << ": " << (i.path.empty() ? "" : i.path + ": ") << i.problem << "\n";
    return issues.empty() ? 0 : 1;
}

int runLoadedScene(const RunCommand& cmd, std::ostream& out, std::ostream& err) {
    Interface* ip = GetCOREInterface();
    const int tpf = GetTicksPerFrame();

    // Frames: an explicit range or frame, otherwise the scene's animation range.
    int first = int(std::ceil(double(ip->GetAnimRange().Start()) / tpf));
    int last = int(std::floor(double(ip->GetAnimRange().End()) / tpf));
    if (cmd.frame) {
        first = last = *cmd.frame;
    } else if (!cmd.frames.empty()) {
        const size_t dots = cmd.frames.find("..");
        if (dots == std::string::npos || !parseNumber(std::string_view(cmd.frames).substr(0, dots), first) ||
            !parseNumber(std::string_view(cmd.frames).substr(dots + 2), last) || first > last) {
            err << "kestrin run: --frames " << cmd.frames << ": not a range of frames A..B with A <= B\n";
            return 2;
        }
    }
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
    if (int64_t(last) - first + 1 > cmd.maxFrames) {
        err << "kestrin run: " << asked << ": " << int64_t(last) - first + 1 << " frames, more than the " << cmd.maxFrames
            << " a run takes (--max-frames)\n";
        return 2;
    }
    const bool manyFrames = last > first;

    const std::vector<INode*> objects = pluginNodes();
    const std::vector<INode*> exported = meshNodes(cmd.geometry);

    // The saved scene holds the scene as built, before the run moves the time.
    const std::string saveTmp = cmd.save.empty() ? std::string() : cmd.save + ".partial.kcs";
    std::vector<std::string> written;
    auto fail = [&](const std::string& message) {
        err << "kestrin run: " << message << "\n";
        std::error_code ec;
        for (const std::string& f : written) fs::remove(f, ec);
        if (!saveTmp.empty()) fs::remove(saveTmp, ec);
        return 1;
    };
    if (!cmd.save.empty()) {
        std::error_code ec;
        if (fs::path(cmd.save).has_parent_path()) fs::create_directories(fs::path(cmd.save).parent_path(), ec);
        if (!ip->SaveScene(saveTmp)) return fail(cmd.save + ": cannot write the scene file");
        // The objects now belong to the saved scene: tornado events go beside it.
        ip->SetCurFilePath(cmd.save);
    }
    if (!cmd.scenePath.empty()) ip->SetCurFilePath(cmd.scenePath);
    if (!cmd.output.empty() && fs::path(cmd.output).has_parent_path()) {
        std::error_code ec;
        fs::create_directories(fs::path(cmd.output).parent_path(), ec);
        if (ec) return fail(cmd.output + ": cannot create the folder: " + ec.message());
    }

    struct ObjectLog {
        std::string name, className;
        int builds = 0;
        bool coversAll = true;  // one build whose validity covers every frame
        Json frames = Json::array();
    };
    std::vector<ObjectLog> logs;
    for (INode* n : objects) {
        std::string cls;
        n->GetObjectRef()->FindBaseObject()->GetClassName(cls);
        logs.push_back({n->GetName(), cls, 0, true, Json::array()});
    }
    std::vector<std::string> statusLines;
    Json files = Json::array();
    const ExportUnits units{ip->GetSystemUnitScale(UNITS_METERS), cmd.sceneUnits};
    Progress progress(err, size_t(last - first + 1), !cmd.quiet);

    for (int f = first; f <= last; ++f) {
        TimeValue t = 0;
        FrameToTime(f, t);
        ip->SetTime(t, false);
        std::vector<NamedMesh> meshes;
        for (size_t i = 0; i < exported.size(); ++i) {
            INode* node = exported[i];
            Object* obj = node->GetObjectRef();
            auto* simple = dynamic_cast<SimpleObject2*>(obj ? obj->FindBaseObject() : nullptr);
            const int buildsBefore = simple ? simple->buildCount : 0;
            NamedMesh nm{node->GetName(), renderMeshAt(node, t), {}};
            nm.roles = nodeMaterialRoles(node, nm.mesh, t);
            if (i < objects.size()) {
                ObjectLog& log = logs[i];
                const bool rebuilt = simple && simple->buildCount != buildsBefore;
                log.builds += rebuilt ? 1 : 0;
                const Interval valid = obj->ObjectValidity(t);
                const Json from = frameOf(valid.Start(), true), to = frameOf(valid.End(), false);
                const bool covers = (from.is_null() || from.get<int>() <= first) && (to.is_null() || to.get<int>() >= last);
                if (!covers || (rebuilt && f != first)) log.coversAll = false;
                const std::string status = objectStatus(node);
                log.frames.push_back({{"frame", f},
                                      {"status", status},
                                      {"vertices", nm.mesh.verts.size()},
                                      {"faces", nm.mesh.faces.size()},
                                      {"rebuilt", rebuilt},
                                      {"valid", {{"from", from}, {"to", to}}}});
                statusLines.push_back(log.name + " @ " + std::to_string(f) + ": " + status + " [valid " +
                                      frameText(from, "-inf") + ".." + frameText(to, "+inf") +
                                      (rebuilt ? ", built" : ", reused") + "]");
            }
            if (!nm.mesh.faces.empty()) meshes.push_back(std::move(nm));
        }
        if (!cmd.output.empty()) {
            std::vector<std::pair<std::string, std::vector<NamedMesh>>> outs;
            if (cmd.perObject)
                for (NamedMesh& m : meshes) outs.push_back({frameFileName(cmd.output, m.name, f, manyFrames), {m}});
            else if (!meshes.empty())
                outs.push_back({frameFileName(cmd.output, "", f, manyFrames), std::move(meshes)});
            for (auto& [path, list] : outs) {
                std::string error;
                written.push_back(path);
                if (!exportMeshes(list, path, units, error)) return fail(error);
                size_t v = 0, tris = 0;
                for (const NamedMesh& m : list) v += m.mesh.verts.size(), tris += m.mesh.faces.size();
                files.push_back({{"file", path}, {"frame", f}, {"meshes", list.size()}, {"vertices", v}, {"faces", tris}});
            }
        }
        progress.step(size_t(f - first + 1));
    }

    Json objectsJson = Json::array();
    std::vector<std::string> summaries;
    for (const ObjectLog& log : logs) {
        const bool once = log.builds <= 1 && log.coversAll;
        objectsJson.push_back({{"name", log.name},
                               {"class", log.className},
                               {"builds", log.builds},
                               {"builtOnce", once},
                               {"frames", log.frames}});
        summaries.push_back(log.name + ": " + std::to_string(log.builds) + (log.builds == 1 ? " build" : " builds") +
                            " for " + std::to_string(last - first + 1) + (last == first ? " frame" : " frames") +
                            (once ? " (built once, valid for every frame)" : ""));
    }
    if (!cmd.report.empty()) {
        const Json report = {{"scene", cmd.scene},
                             {"frameRate", GetFrameRate()},
                             {"frames", {{"first", first}, {"last", last}}},
                             {"objects", objectsJson},
                             {"files", files}};
        std::string error;
        if (!writeTextFile(cmd.report, report.dump(2) + "\n", error)) return fail(error);
    } else {
        for (const std::string& s : statusLines) out << s << "\n";
    }
    if (!cmd.save.empty()) {
        std::error_code ec;
        fs::rename(saveTmp, cmd.save, ec);
        if (ec) return fail(cmd.save + ": cannot write the scene file: " + ec.message());
        out << cmd.save << ": scene saved\n";
    }
    for (const std::string& s : summaries) out << s << "\n";
    if (files.size() == 1) {
        const Json& f = files[0];
        out << f["file"].get<std::string>() << ": " << f["meshes"].get<size_t>() << " meshes, " << f["vertices"].get<size_t>()
            << " vertices, " << f["faces"].get<size_t>() << " triangles\n";
    } else if (!files.empty()) {
        out << "wrote " << files.size() << " files, " << files.front()["file"].get<std::string>() << " to "
            << files.back()["file"].get<std::string>() << "\n";
    }
    if (!cmd.report.empty()) out << cmd.report << ": report written\n";
    return 0;
}

int runSceneCommand(const RunCommand& cmd, std::ostream& out, std::ostream& err) {
    if (!cmd.output.empty() && exportFormatFor(cmd.output).empty()) {
        err << "kestrin run: -o " << cmd.output << ": unsupported file type (use .glb, .gltf, .obj, .fbx or .ply)\n";
        return 2;
    }
    if (!cmd.save.empty() && !isSavedScene(cmd.save)) {
        err << "kestrin run: --save " << cmd.save << ": a saved scene's name ends in .kcs\n";
        return 2;
    }
    if (cmd.frame && !cmd.frames.empty()) {
        err << "kestrin run: give --frame or --frames, not both\n";
        return 2;
    }
    if (const int code = loadSceneSource(cmd.scene, err)) return code;
    const int code = runLoadedScene(cmd, out, err);
    ResetPlatform();
    return code;
}

}  // namespace kestrin
