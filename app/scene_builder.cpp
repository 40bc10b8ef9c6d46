// Building a scene from its description. The order follows what the objects expect of a
// scene made by hand: units and time first (creation scaling reads the units), then every
// node, then the hierarchy and transforms, then parameters (a style written here applies its
// preset, and later parameters override it, in the order written), and anchors last, because
// an anchor on a node is stored in that node's space at the current time.
#include "app/scene_builder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "app/mesh_check.h"
#include "app/numbers.h"
#include "app/plugin_folder.h"
#include "app/scene_net.h"
#include "host/creation_hook.h"
#include "platform/city.h"
#include "platform/tornado.h"

namespace kestrin {

using namespace platform;

namespace {

Interface* host() { return GetCOREInterface(); }

// Gives the object that carries a node's class, parameter blocks and creation hook, as the code
// below looks those up on the base object. A null node, or a node without an object, gives null,
// so callers that may meet either must test the result.
Object* baseObject(INode* n) {
    Object* o = n ? n->GetObjectRef() : nullptr;
    return o ? o->FindBaseObject() : nullptr;
}

// --- geometry

Mesh planeMesh(float x, float y) {
    // The rectangle is centred on the origin at z = 0 and wound counter-clockwise seen from above.
    // A size of 10 by 4 gives corners from (-5, -2) to (5, 2).
    Mesh m;
    m.verts = {{-x / 2, -y / 2, 0}, {x / 2, -y / 2, 0}, {x / 2, y / 2, 0}, {-x / 2, y / 2, 0}};
    Face a, b;
    a.setVerts(0, 1, 2);
    b.setVerts(0, 2, 3);
    // The flags follow the edges in corner order. Edge 2-0 of the first triangle and edge 0-2 of
    // the second are the shared diagonal; both are hidden, so the plane shows as one quad.
    a.setEdgeVisFlags(1, 1, 0);
    b.setEdgeVisFlags(0, 1, 1);
    a.setSmGroup(1);
    b.setSmGroup(1);
    m.faces = {a, b};
    return m;
}

// Decides by the extension alone, in any letter case, whether appendNode turns the points from
// y-up to z-up. Extensions not listed here, .ply among them, are read as z-up already.
bool upIsY(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".gltf" || ext == ".glb" || ext == ".obj" || ext == ".fbx";
}

// Walks the node tree depth first and appends each node's meshes to out with the transforms from
// the root down baked in. A mesh that several nodes refer to is therefore copied once per
// reference, each copy in its own place.
void appendNode(const aiScene* s, const aiNode* n, const aiMatrix4x4& parent, bool yUp, Mesh& out) {
    const aiMatrix4x4 tm = parent * n->mTransformation;
    for (unsigned k = 0; k < n->mNumMeshes; ++k) {
        const aiMesh* am = s->mMeshes[n->mMeshes[k]];
        // Face indices in the file count from 0 within each mesh, so they are shifted by what out
        // holds already. After a first mesh of 8 vertices, index 2 of the next one becomes 10.
        const uint32_t base = uint32_t(out.verts.size());
        const uint32_t uvBase = uint32_t(out.Map(1).tv.size());
        for (unsigned v = 0; v < am->mNumVertices; ++v) {
            const aiVector3D p = tm * am->mVertices[v];
            // The y-up formats are turned back upright, as the exporters turned them.
            out.verts.push_back(yUp ? Point3{p.x, -p.z, p.y} : Point3{p.x, p.y, p.z});
            // A vertex without texture coordinates still gets an entry, (0, 0). This keeps the
            // texture list in step with the vertex list, so the same corner indices serve both
            // kinds of face.
            const aiVector3D uv = am->HasTextureCoords(0) ? am->mTextureCoords[0][v] : aiVector3D();
            out.Map(1).tv.push_back({uv.x, uv.y, 0});
        }
        for (unsigned f = 0; f < am->mNumFaces; ++f) {
            const aiFace& af = am->mFaces[f];
            // Triangulation leaves points and lines as faces of one or two indices; these are
            // dropped, as are triangles that point past the mesh's own vertices. The texture face
            // is added only together with its face, so the two lists stay equally long.
            if (af.mNumIndices != 3 || af.mIndices[0] >= am->mNumVertices || af.mIndices[1] >= am->mNumVertices ||
                af.mIndices[2] >= am->mNumVertices)
                continue;
            Face face;
            face.setVerts(base + af.mIndices[0], base + af.mIndices[1], base + af.mIndices[2]);
            face.setEdgeVisFlags(1, 1, 1);
            face.setSmGroup(1);
            face.setMatID(MtlID(am->mMaterialIndex));
            out.faces.push_back(face);
            TVFace tf;
            tf.setTVerts(uvBase + af.mIndices[0], uvBase + af.mIndices[1], uvBase + af.mIndices[2]);
            out.Map(1).tf.push_back(tf);
        }
    }
    // Children receive tm, the product so far, and not this node's own matrix; with the latter
    // they would lose the placement of everything above them.
    for (unsigned c = 0; c < n->mNumChildren; ++c) appendNode(s, n->mChildren[c], tm, yUp, out);
}

// Replaces out with the whole file flattened into one mesh. On false, error holds a full sentence
// naming the file, and out may already hold part of the mesh, so the caller must not use it.
bool loadMeshFile(const std::string& path, Mesh& out, std::string& error) {
    // The importer is given only files that passed our own look at them (see mesh_check.h).
    std::string problem;
    if (!checkMeshFile(path, problem)) {
        error = "mesh file " + path + " " + problem;
        return false;
    }
    // The importer owns the scene that s points to and frees it when it goes out of scope.
    // Everything needed has to be copied into out before this function returns.
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    if (!s || !s->mRootNode) {
        error = "cannot read mesh file " + path + ": " + importer.GetErrorString();
        return false;
    }
    out = Mesh();
    out.setMapSupport(1, true);
    // Both texture lists must start empty, because appendNode takes the list's size as the offset
    // for its first mesh.
    out.Map(1).tv.clear();
    out.Map(1).tf.clear();
    appendNode(s, s->mRootNode, aiMatrix4x4(), upIsY(path), out);
    if (out.faces.empty()) {
        error = "mesh file " + path + " holds no triangles";
        return false;
    }
    // The check runs on the transformed positions, so it also catches finite coordinates that a
    // node's matrix turned into infinity or NaN.
    for (const Point3& p : out.verts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            error = "mesh file " + path + " holds a vertex position that is not a finite number";
            return false;
        }
    return true;
}

// Fills mesh for the kinds that are meshes. False means there is no mesh to make a node from: for
// a file that failed to load an issue is added, while Line and None return false without one.
bool makeGeometry(const NodeDesc& n, Mesh& mesh, std::vector<SceneIssue>& issues) {
    switch (n.kind) {
        case GeometryKind::Box:
            // The box stands on z = 0 and is centred in x and y only: a size of (10, 20, 30) spans
            // (-5, -10, 0) to (5, 10, 30).
            mesh = MakeBoxMesh({-n.size.x / 2, -n.size.y / 2, 0}, {n.size.x / 2, n.size.y / 2, n.size.z});
            return true;
        case GeometryKind::Cylinder:
            mesh = MakeCylinderMesh({0, 0, 0}, n.radius, n.height, n.sides);
            return true;
        case GeometryKind::Plane:
            mesh = planeMesh(n.size.x, n.size.y);
            return true;
        case GeometryKind::File: {
            std::string error;
            if (loadMeshFile(n.file, mesh, error)) return true;
            issues.push_back({n.path + "/mesh", error});
            return false;
        }
        case GeometryKind::Line:  // made as a shape, not a mesh
        case GeometryKind::None:
            break;
    }
    return false;
}

// --- parameters

bool isNumberType(ParamType2 t) { return t == TYPE_INT || t == TYPE_FLOAT || t == TYPE_WORLD; }
// Keys are accepted only when the parameter is flagged animatable and its type is a number, a
// point or a colour. Booleans, strings, nodes and tables take plain values even if the flag is
// set.
bool keyable(const ParamDef& d) {
    return (d.flags & P_ANIMATABLE) && (isNumberType(d.type) || d.type == TYPE_POINT3 || d.type == TYPE_RGBA);
}
// Bounds at or beyond 1e38 in size stand for no limit. One real bound is enough to make a range;
// the open side then passes practically everything in the comparison.
bool hasRange(const ParamDef& d) { return d.rangeMin > -1e38f || d.rangeMax < 1e38f; }

// The text completes messages such as "5 is not a string", so each entry needs its article and no
// full stop.
const char* typeText(ParamType2 t) {
    switch (t) {
        case TYPE_INT: return "a whole number";
        case TYPE_FLOAT:
        case TYPE_WORLD: return "a number";
        case TYPE_BOOL: return "true or false";
        case TYPE_RGBA: return "a colour [r, g, b]";
        case TYPE_POINT3: return "a point [x, y, z]";
        case TYPE_STRING: return "a string";
        case TYPE_FILENAME: return "a file name";
        case TYPE_INODE: return "a node name or null";
        case TYPE_INODE_TAB: return "a list of node names";
        case TYPE_POINT3_TAB: return "a list of points";
        case TYPE_INT_TAB: return "a list of whole numbers";
        case TYPE_FLOAT_TAB: return "a list of numbers";
    }
    return "a value";
}

// A type that is not a table comes back unchanged, which lets writeValue use one switch for single
// values and table entries alike.
ParamType2 elementType(ParamType2 t) {
    switch (t) {
        case TYPE_INODE_TAB: return TYPE_INODE;
        case TYPE_POINT3_TAB: return TYPE_POINT3;
        case TYPE_INT_TAB: return TYPE_INT;
        case TYPE_FLOAT_TAB: return TYPE_FLOAT;
        default: return t;
    }
}

// What valueOf needs besides the value itself: the nodes by name, the folder that relative file
// names start from, and the list that problems go to. It holds references only, so it must not
// outlive the build that made it.
struct ParamContext {
    const std::map<std::string, INode*>& nodes;
    const std::string& dir;
    std::vector<SceneIssue>& issues;
};

// One value of type t (an element type for tables) from JSON, range checked against d.
bool valueOf(const Json& j, ParamType2 t, const ParamDef& d, const std::string& path, ParamContext& c, PBValue& out) {
    auto wrong = [&] {
        c.issues.push_back({path, describeJson(j) + " is not " + typeText(t)});
        return false;
    };
    auto inRange = [&](double v) {
        if (!hasRange(d) || (v >= double(d.rangeMin) && v <= double(d.rangeMax))) return true;
        c.issues.push_back({path, describeJson(j) + " is outside " + rangeText(d.rangeMin, d.rangeMax)});
        return false;
    };
    switch (t) {
        case TYPE_INT:
            // A list parameter stores the position of its entry. With the entries "low", "mid" and
            // "high", the text "mid" is stored as 1. The text must match exactly, and a string
            // given to a parameter without entries falls through to the whole number test and is
            // refused.
            if (j.is_string() && !d.items.empty()) {  // a list entry by its text
                auto it = std::find(d.items.begin(), d.items.end(), j.get<std::string>());
                if (it == d.items.end()) {
                    c.issues.push_back({path, describeJson(j) + " is not an entry of the list"});
                    return false;
                }
                out = PBValue::Int(int(it - d.items.begin()));
                return true;
            }
            if (!j.is_number_integer()) return wrong();
            if (!inRange(j.get<double>())) return false;
            out = PBValue::Int(j.get<int>());
            return true;
        case TYPE_FLOAT:
        case TYPE_WORLD:
            if (!j.is_number() || !std::isfinite(j.get<float>())) return wrong();
            // Judged as the block stores it, so a range's own bounds (0.001 as a float) are inside.
            if (!inRange(double(j.get<float>()))) return false;
            out = PBValue::Float(j.get<float>());
            return true;
        case TYPE_BOOL:
            if (j.is_boolean()) out = PBValue::Bool(j.get<bool>());
            else if (j.is_number_integer() && (j.get<int>() == 0 || j.get<int>() == 1)) out = PBValue::Bool(j.get<int>() != 0);
            else return wrong();
            return true;
        case TYPE_RGBA:
        case TYPE_POINT3: {
            bool ok = j.is_array() && j.size() == 3;
            for (size_t i = 0; ok && i < 3; ++i) ok = j[i].is_number() && std::isfinite(j[i].get<double>());
            if (!ok) return wrong();
            Point3 p{j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
            // Only colours are held to the range, component by component. A point needs three
            // finite numbers and nothing more.
            if (t == TYPE_RGBA && hasRange(d))
                for (int i = 0; i < 3; ++i)
                    if (p[i] < d.rangeMin || p[i] > d.rangeMax) {
                        c.issues.push_back({path, describeJson(j) + " has a component outside " +
                                                      rangeText(d.rangeMin, d.rangeMax)});
                        return false;
                    }
            out = PBValue::Point(p);
            return true;
        }
        case TYPE_STRING:
        case TYPE_FILENAME: {
            if (!j.is_string()) return wrong();
            std::string s = j.get<std::string>();
            // A relative name is taken from the scene's folder, not from the directory the program
            // runs in: "a/b.txt" in a scene under /work becomes /work/a/b.txt. An empty name stays
            // empty, since joining it would turn it into the folder itself.
            if (t == TYPE_FILENAME && !s.empty() && std::filesystem::path(s).is_relative() && !c.dir.empty())
                s = (std::filesystem::path(c.dir) / s).string();
            out = PBValue::Str(s);
            return true;
        }
        case TYPE_INODE: {
            // JSON null is a valid value here and leaves out as a default PBValue. A name is
            // looked up among the nodes made so far, which is why buildScene creates them all
            // before it applies parameters.
            out = PBValue();
            if (j.is_null()) return true;
            if (!j.is_string()) return wrong();
            auto it = c.nodes.find(j.get<std::string>());
            if (it == c.nodes.end()) {
                c.issues.push_back({path, "no node is named " + describeJson(j)});
                return false;
            }
            out.n = it->second;
            return true;
        }
        default:
            return wrong();
    }
}

// Writes v through the block's own setter, so the change is reported as a user's would be.
void writeValue(IParamBlock2* pb, const ParamDef& d, TimeValue t, const PBValue& v, int tab) {
    // tab is the entry to write in a table and 0 for a single value. The entry must exist already,
    // so applyParam sets the count first.
    switch (elementType(d.type)) {
        case TYPE_INT:
        case TYPE_BOOL: pb->SetValue(d.id, t, v.i, tab); break;
        case TYPE_FLOAT:
        case TYPE_WORLD: pb->SetValue(d.id, t, v.f, tab); break;
        case TYPE_RGBA: pb->SetValue(d.id, t, Color{v.p.x, v.p.y, v.p.z}, tab); break;
        case TYPE_POINT3: pb->SetValue(d.id, t, v.p, tab); break;
        case TYPE_STRING:
        case TYPE_FILENAME: pb->SetValue(d.id, t, v.s, tab); break;
        case TYPE_INODE: pb->SetValue(d.id, t, v.n, tab); break;
        default: break;
    }
}

// The block of obj holding a parameter of that internal name.
IParamBlock2* blockWith(Object* obj, const std::string& name, const ParamDef*& def) {
    // References that are not parameter blocks, or are null, fail the cast and are skipped. If two
    // blocks know the name, the one with the lower reference index is used. def is written only on
    // success.
    for (int i = 0; i < obj->NumRefs(); ++i) {
        auto* pb = dynamic_cast<IParamBlock2*>(obj->GetReference(i));
        if (!pb) continue;
        const ParamID id = pb->GetDesc()->NameToID(name);
        if (id < 0) continue;
        def = pb->GetDesc()->GetParamDef(id);
        return pb;
    }
    return nullptr;
}

// Takes one of three forms, chosen by the parameter's type and the JSON: a list for a table, an
// object with "keys" for animation, or else a single value written at time 0. In each form
// everything is converted before the block is touched, so a faulty value leaves the parameter as
// it was.
void applyParam(Object* obj, const ParamDesc& p, ParamContext& c) {
    const ParamDef* d = nullptr;
    IParamBlock2* pb = blockWith(obj, p.name, d);
    if (!pb) {
        c.issues.push_back({p.path, "unknown parameter of this class"});
        return;
    }
    const Json& j = p.value;
    if (IsTableType(d->type)) {
        if (!j.is_array()) {
            c.issues.push_back({p.path, describeJson(j) + " is not " + typeText(d->type)});
            return;
        }
        std::vector<PBValue> values(j.size());
        bool ok = true;
        // valueOf stands before "&& ok" on purpose: the other way round, the first bad entry would
        // stop the rest from being checked and reported.
        for (size_t i = 0; i < j.size(); ++i)
            ok = valueOf(j[i], elementType(d->type), *d, p.path + "/" + std::to_string(i), c, values[i]) && ok;
        if (!ok) return;
        pb->SetCount(d->id, int(values.size()));
        for (size_t i = 0; i < values.size(); ++i) writeValue(pb, *d, 0, values[i], int(i));
        return;
    }
    if (j.is_object()) {
        const auto keys = j.find("keys");
        // "keys" must be the only member and must hold at least one key; the code below takes the
        // first key's value with front(), which an empty list does not have.
        if (keys == j.end() || j.size() != 1 || !keys->is_array() || keys->empty()) {
            c.issues.push_back({p.path, describeJson(j) + " is neither " + typeText(d->type) +
                                            " nor {\"keys\": [[frame, value], ...]}"});
            return;
        }
        if (!keyable(*d)) {
            c.issues.push_back({p.path, "\"" + p.name + "\" is not animatable"});
            return;
        }
        IParamBlock2::Store store;
        bool ok = true;
        int last = 0;
        for (size_t i = 0; i < keys->size(); ++i) {
            const std::string kp = p.path + "/keys/" + std::to_string(i);
            const Json& k = (*keys)[i];
            if (!k.is_array() || k.size() != 2 || !k[0].is_number_integer()) {
                c.issues.push_back({kp, describeJson(k) + " is not [frame, value]"});
                ok = false;
                continue;
            }
            // The frame's time must fit the host's ticks (unsigned above the signed range do not).
            TimeValue time = 0;
            // Without this test a huge unsigned number would wrap when read as signed:
            // 18446744073709551615 would become -1 and pass as a frame.
            const bool huge = k[0].is_number_unsigned() && k[0].get<uint64_t>() > uint64_t(INT64_MAX);
            if (huge || !FrameToTime(k[0].get<int64_t>(), time)) {
                c.issues.push_back({kp + "/0", describeJson(k[0]) + " is outside -" + std::to_string(MaxFrameAt(GetFrameRate())) +
                                                   ".." + std::to_string(MaxFrameAt(GetFrameRate())) +
                                                   ", the frames whose time fits at " + std::to_string(GetFrameRate()) + " fps"});
                ok = false;
                continue;
            }
            const int frame = k[0].get<int>();
            // Frames must rise strictly. Each is compared with the last one that was read, even if
            // that was itself refused: 0, 20, 10, 15 gives one issue, for 10, because 15 does come
            // after 10.
            if (i > 0 && frame <= last) {
                c.issues.push_back({kp, "frame " + std::to_string(frame) + " does not come after frame " +
                                            std::to_string(last)});
                ok = false;
            }
            last = frame;
            PBValue v;
            if (!valueOf(k[1], d->type, *d, kp + "/1", c, v)) {
                ok = false;
                continue;
            }
            store.keys.push_back({time, v});
        }
        if (!ok) return;
        // Keys exactly as written; before the first key the value is the first key's.
        store.value = store.keys.front().v;
        // The raw store is addressed by index, not by ID, hence the conversion. These keys do not
        // go through the setter that writeValue uses, so dependents are told of the change by hand
        // on the next line.
        pb->SetRawStore(pb->GetDesc()->IDtoIndex(d->id), std::move(store));
        pb->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        return;
    }
    PBValue v;
    if (valueOf(j, d->type, *d, p.path, c, v)) writeValue(pb, *d, 0, v, 0);
}

// Key frames are turned into ticks at the host's present frame rate, so the rate must be set
// before this is called. If a frame lasts 160 ticks, a key at frame 10 lands on tick 1600.
void setTransform(INode* n, const TransformDesc& t) {
    std::vector<INode::TMKey> keys;
    for (const TransformKeyDesc& k : t.keys)
        keys.push_back({k.frame * GetTicksPerFrame(), transformMatrix(k.position, k.rotation, k.scale)});
    n->SetTMRaw(transformMatrix(t.position, t.rotation, t.scale), std::move(keys));
}

// A city of the city generator, holding the text of its cabling export file.
INode* makeCity(const NodeDesc& n, std::vector<SceneIssue>& issues) {
    // buildScene also sends objects of other classes here when they name a cabling file, so that
    // they get this issue. Null always comes with an issue already added.
    if (n.className != kKestrinCityClassName) {
        issues.push_back({n.path + "/cabling", n.className + " objects have no cabling export"});
        return nullptr;
    }
    std::ifstream f(n.cabling, std::ios::binary);
    std::stringstream text;
    if (f) text << f.rdbuf();
    if (n.cabling.empty() || !f || f.bad()) {
        issues.push_back({n.path + "/cabling", n.cabling.empty() ? "missing: the city's cabling export"
                                                                  : "cannot read " + n.cabling});
        return nullptr;
    }
    return host()->CreateObjectNode(new CityObject(text.str()), n.name.empty() ? n.className : n.name);
}

// The wire colour is written only when the description has one, otherwise the node keeps the
// host's. The hidden and frozen states are written either way.
void applyCommon(INode* n, const NodeDesc& d) {
    if (d.wireColor) n->SetWireColor(*d.wireColor);
    n->Hide(d.hidden);
    n->Freeze(d.frozen);
    for (const auto& [k, v] : d.userProps) n->SetUserPropString(k, v);
}

}  // namespace

void registerPluginClasses() { loadToolPlugins(); }

// Looks up each class the loaded plug-ins list in the host and leaves out those the host does not
// know, so the result holds no null pointers. The list is built anew on each call.
std::vector<ClassDesc2*> pluginClasses() {
    std::vector<ClassDesc2*> out;
    for (const PluginInfo& p : LoadedPlugins())
        for (const PluginClass& c : p.classes)
            if (ClassDesc2* cd = host()->FindClassDesc(c.superClassId, c.classId)) out.push_back(cd);
    return out;
}

// The match is exact, including letter case. If two plug-ins use the same class name, the one
// loaded first is found; null means no match.
ClassDesc2* findPluginClass(const std::string& className) {
    for (ClassDesc2* cd : pluginClasses())
        if (className == cd->ClassName()) return cd;
    return nullptr;
}

// Made to stand inside a message, as in "(known: A, B)". With no classes it names the folder
// instead, which tells the user where plug-ins were looked for.
std::string pluginClassNames() {
    std::string s;
    for (ClassDesc2* cd : pluginClasses()) s += (s.empty() ? "" : ", ") + std::string(cd->ClassName());
    return s.empty() ? "none: no plug-in library loaded from " + pluginFolder() : s;
}

std::vector<INode*> pluginNodes() {
    const std::vector<ClassDesc2*> classes = pluginClasses();
    std::vector<INode*> out;
    for (INode* n : host()->AllNodes()) {
        Object* o = baseObject(n);
        if (!o) continue;
        // A class is identified by its class ID and superclass ID together, so both must agree for
        // a node to count.
        for (ClassDesc2* cd : classes)
            if (cd->ClassID() == o->ClassID() && cd->SuperClassID() == o->SuperClassID()) out.push_back(n);
    }
    return out;
}

std::string objectStatus(INode* node) {
    const CreationHook* hook = creationHookOf(baseObject(node));
    return hook && hook->status ? hook->status(node) : std::string();
}

// Builds directly in the host and collects issues as it goes, so one call reports as many problems
// as it can. The scene that was there before is lost in either case: the host is reset at the
// start, and again at the end if anything was added to issues. On false the host is left empty.
bool buildScene(const SceneDesc& d, std::vector<SceneIssue>& issues) {
    // The caller's list may hold entries already. Success means that this build added none, not
    // that the list is empty.
    const size_t before = issues.size();
    registerPluginClasses();
    Interface* ip = host();
    ResetPlatform();
    const SceneSettingsDesc& s = d.settings;
    ip->SetSystemUnitScale(s.unit, s.unitScale);
    ip->SetFrameRate(s.frameRate);
    // Must be read after the frame rate is set, since the length of a frame in ticks depends on
    // it. The range and the current time below are converted with it.
    const int tpf = GetTicksPerFrame();
    ip->SetAnimRange(Interval(s.rangeStart * tpf, s.rangeEnd * tpf));
    ip->SetTime(s.time * tpf, false);
    ip->SetSnapState(s.snap);
    if (s.viewport) {
        ViewExp* v = ip->GetActiveViewExp();
        v->SetSize(s.viewport->width, s.viewport->height);
        v->SetPerspective(s.viewport->eye, s.viewport->target, s.viewport->fov);
    }

    // Every node first, so parents and node references may point forwards.
    std::map<std::string, INode*> byName;
    // Pairs each description with its node in creation order, plain nodes first and then objects.
    // The later passes go through this list, so an entry that failed to become a node is simply
    // not in it.
    std::vector<std::pair<const NodeDesc*, INode*>> made;
    auto claim = [&](const NodeDesc& n, INode* node) {
        if (!n.name.empty() && byName.count(n.name))
            issues.push_back({n.path + "/name", describeJson(n.name) + " is the name of an earlier node"});
        // Registered under the name the node has in the host, so a node that was left unnamed in
        // the description can be found as well. Only names written in the description are checked
        // for duplicates.
        byName[node->GetName()] = node;
        made.push_back({&n, node});
    };
    for (const NodeDesc& n : d.nodes) {
        if (n.kind == GeometryKind::Line) {
            claim(n, ip->CreateObjectNode(new LineShape(n.linePoints, n.closed), n.name.empty() ? "Line" : n.name));
            continue;
        }
        Mesh mesh;
        // No node is made here, so anything that refers to this one by name will add an issue of
        // its own further down.
        if (!makeGeometry(n, mesh, issues)) continue;
        // Material IDs count from 1 in the description and from 0 in a face: 3 is stored as 2. The
        // ID is put on all faces, so for a mesh file it replaces the materials read from it.
        if (n.matID)
            for (Face& face : mesh.faces) face.setMatID(MtlID(*n.matID - 1));
        INode* node = ip->CreateObjectNode(new TriObject(std::move(mesh)), n.name.empty() ? "Node" : n.name);
        claim(n, node);
    }
    for (const NodeDesc& n : d.objects) {
        if (n.className == kKestrinCityClassName || !n.cabling.empty()) {
            if (INode* city = makeCity(n, issues)) claim(n, city);
            continue;
        }
        if (n.className == kKestrinTornadoClassName) {
            claim(n, ip->CreateObjectNode(new TornadoObject(n.windFile, n.piecesFile), n.name.empty() ? n.className : n.name));
            continue;
        }
        if (n.hasTornadoFiles) issues.push_back({n.path + "/windFile", n.className + " objects have no tornado files"});
        ClassDesc2* cd = findPluginClass(n.className);
        if (!cd) {
            // An empty class name is passed over without an issue here; a name that is not known
            // is reported with the list of those that are.
            if (!n.className.empty())
                issues.push_back({n.path + "/class", "unknown class " + describeJson(n.className) + " (known: " +
                                                         pluginClassNames() + ")"});
            continue;
        }
        auto* obj = dynamic_cast<Object*>(cd->Create(s.loaded));
        if (!obj) {
            issues.push_back({n.path + "/class", "the class " + n.className + " made no object"});
            continue;
        }
        claim(n, ip->CreateObjectNode(obj, n.name.empty() ? n.className : n.name));
        const CreationHook* hook = creationHookOf(obj->FindBaseObject());
        // Whether a class supports anchors or a brush shows only in its creation hook, so it can
        // be judged once the object exists.
        if (n.hasAnchors && !(hook && hook->placeAnchors))
            issues.push_back({n.path + "/anchors", n.className + " objects have no anchors"});
        if (n.hasPaint && !(hook && hook->paintStroke))
            issues.push_back({n.path + "/paint", n.className + " objects have no brush"});
    }

    for (const auto& [n, node] : made) {
        if (!n->parent.empty()) {
            auto it = byName.find(n->parent);
            if (it == byName.end()) issues.push_back({n->path + "/parent", "no node is named " + describeJson(n->parent)});
            else if (it->second == node) issues.push_back({n->path + "/parent", "a node cannot be its own parent"});
            else {
                it->second->AttachChild(node);
                // The host refuses an attachment that would close a loop, which shows only in the
                // parent being unchanged. If A names B as parent and B names A, A is attached
                // first and the issue is reported for B.
                if (node->GetParentNode() != it->second)
                    issues.push_back({n->path + "/parent", describeJson(n->parent) + " is below this node already"});
            }
        }
        // Comes after the attachment, so the described transform has the last word over anything
        // attaching does to the node.
        setTransform(node, n->transform);
        applyCommon(node, *n);
    }

    ParamContext ctx{byName, d.dir, issues};
    for (const auto& [n, node] : made) {
        if (n->className.empty()) continue;
        Object* obj = baseObject(node);
        for (const ParamDesc& p : n->params) applyParam(obj, p, ctx);
        if (n->hasNetContent) applyNetContent(node, *n, issues);
        if (!n->hasAnchors) continue;
        const CreationHook* hook = creationHookOf(obj);
        if (!hook || !hook->placeAnchors) continue;
        std::vector<AnchorPlacement> anchors;
        // Anchors are placed together or not at all: one unknown node name drops the whole set,
        // while the loop goes on to report the others. An anchor that names no node is passed on
        // with a null node.
        bool ok = true;
        for (const AnchorDesc& ad : n->anchors) {
            INode* on = nullptr;
            if (!ad.node.empty()) {
                auto it = byName.find(ad.node);
                if (it == byName.end()) {
                    issues.push_back({ad.path + "/node", "no node is named " + describeJson(ad.node)});
                    ok = false;
                    continue;
                }
                on = it->second;
            }
            anchors.push_back({on, ad.point});
        }
        if (ok) hook->placeAnchors(node, anchors);
    }
    // Strokes last, on the finished scene, as a user paints once everything is in place.
    for (const auto& [n, node] : made) {
        const CreationHook* hook = n->hasPaint ? creationHookOf(baseObject(node)) : nullptr;
        // The count is tested again for each stroke, so nothing is painted on a scene that is
        // about to be thrown away.
        if (hook && hook->paintStroke && issues.size() == before) hook->paintStroke(node, n->paint);
    }

    if (issues.size() == before) return true;
    ResetPlatform();
    return false;
}

}  // namespace kestrin
