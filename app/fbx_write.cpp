// Binary FBX is a tree of node records: each holds its end offset in the file, its property
// count and length, a name, typed properties (scalars, strings, arrays) and nested records
// closed by a 13-byte null record. The tree is built in memory and written in one pass,
// each record's end offset patched once its children are out. The file-level constants (file
// id, creation time and the footer) are the fixed values readers expect of a file that does not
// carry a real time stamp.
#include "app/fbx_write.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include <assimp/material.h>
#include <assimp/scene.h>

#include "app/material_look.h"
#include "cable/cable_ui.h"

namespace kestrin {
namespace {

// Turns an assimp scene into the bytes of one FBX file and writes them out. writeBinaryFbx asks
// fileBytes for the whole file in memory, checks its size and only then opens the path. fileBytes
// builds a tree of Record objects through the add... helpers, numbers the objects, links them
// under Connections, and serializes the tree between a fixed header and footer. Objects refer to
// each other by the ids chosen in fileBytes, and polygons refer to materials by the order in which
// these are connected to their model, so ids, slots and connections must be changed together.
constexpr uint32_t kFbxVersion = 7400;

// One node record. Properties are serialized into props_ as they are added, so the order of the
// calls is their order in the file; children are kept as objects until write, because their end
// offsets depend on their final position.
class Record {
public:
    explicit Record(std::string name) : name_(std::move(name)) {}

    // The returned reference stays valid while siblings are added, since each child is allocated
    // on its own: fileBytes keeps using Objects after adding Connections to the same root.
    Record& add(std::string name) {
        children_.push_back(std::make_unique<Record>(std::move(name)));
        return *children_.back();
    }
    Record& i32(int32_t v) { return scalar('I', v); }
    Record& i64(int64_t v) { return scalar('L', v); }
    Record& f64(double v) { return scalar('D', v); }
    Record& boolean(bool v) { return scalar('C', static_cast<uint8_t>(v ? 1 : 0)); }
    Record& str(std::string_view s) { return bytes('S', s); }
    Record& raw(std::string_view s) { return bytes('R', s); }
    Record& f64s(const std::vector<double>& v) { return array('d', v); }
    Record& i32s(const std::vector<int32_t>& v) { return array('i', v); }

    // A record of Properties70: name, type, label, flags, then the values.
    Record& prop(std::string_view name, std::string_view type, std::string_view label, std::string_view flags) {
        return add("P").str(name).str(type).str(label).str(flags);
    }

    void writeChildren(std::string& out) const {
        for (const auto& c : children_) c->write(out);
    }

    // Appends this record and its subtree. The end offset is taken from the length of out, so out
    // must already hold everything that precedes the record in the file. "Version" with one i32
    // takes 12 + 1 + 7 + 5 = 25 bytes and, having a property and no children, gets no null record.
    void write(std::string& out) const {
        const size_t start = out.size();
        put<uint32_t>(out, 0);  // end offset, patched below
        put<uint32_t>(out, count_);
        put<uint32_t>(out, static_cast<uint32_t>(props_.size()));
        // The name's length is a single byte, so a record name may have at most 255 characters.
        // Object names are not bound by this: they are string properties with a 32-bit length.
        out.push_back(static_cast<char>(name_.size()));
        out += name_;
        out += props_;
        writeChildren(out);
        // Nested records end with a null record; readers also expect one on a record without
        // properties, where it tells "Name: {}" from "Name:".
        if (!children_.empty() || count_ == 0) out.append(13, '\0');
        const auto end = static_cast<uint32_t>(out.size());
        std::memcpy(out.data() + start, &end, sizeof end);
    }

private:
    // The width of T is the width in the file, which is why sizes are cast to uint32_t first; a
    // bare size_t would write eight bytes on a 64-bit build and shift all that follows.
    template <class T>
    static void put(std::string& out, T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        out.append(b, sizeof(T));
    }
    template <class T>
    Record& scalar(char code, T v) {
        props_.push_back(code);
        put(props_, v);
        ++count_;
        return *this;
    }
    Record& bytes(char code, std::string_view s) {
        props_.push_back(code);
        put(props_, static_cast<uint32_t>(s.size()));
        props_ += s;
        ++count_;
        return *this;
    }
    // Layout after the type code: element count, encoding, byte length, elements. Three doubles
    // give 3, 0, 24 and then 24 bytes; an empty vector gives three zeros and no data.
    template <class T>
    Record& array(char code, const std::vector<T>& v) {
        props_.push_back(code);
        put(props_, static_cast<uint32_t>(v.size()));
        put(props_, uint32_t{0});  // encoding: plain
        put(props_, static_cast<uint32_t>(v.size() * sizeof(T)));
        props_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
        ++count_;
        return *this;
    }

    std::string name_;
    std::string props_;
    uint32_t count_ = 0;
    std::vector<std::unique_ptr<Record>> children_;
};

// Object names carry their class after a "\0\1" separator.
std::string objectName(const std::string& name, const char* cls) { return name + std::string("\0\1", 2) + cls; }

void intProp(Record& p, const char* name, int32_t v) { p.prop(name, "int", "Integer", "").i32(v); }
void numberProp(Record& p, const char* name, double v) { p.prop(name, "double", "Number", "").f64(v); }

// The leading 0 is the element's index, which the TypedIndex entries in addGeometry's Layer refer
// to. The caller adds the data arrays to the returned record, and they must fit the mapping and
// reference named here.
Record& layerElement(Record& geometry, const char* kind, const char* mapping, const char* reference) {
    Record& e = geometry.add(kind).i32(0);
    e.add("Version").i32(101);
    e.add("Name").str(std::string_view(kind) == "LayerElementUV" ? "UVMap" : "");
    e.add("MappingInformationType").str(mapping);
    e.add("ReferenceInformationType").str(reference);
    return e;
}

void addMaterial(Record& objects, int64_t id, const aiMaterial& m) {
    aiString name;
    m.Get(AI_MATKEY_NAME, name);
    Record& r = objects.add("Material").i64(id).str(objectName(name.C_Str(), "Material")).str("");
    r.add("Version").i32(102);
    r.add("ShadingModel").str("phong");
    r.add("MultiLayer").i32(0);
    Record& p = r.add("Properties70");
    const auto colour = [&](const char* prop, aiColor3D c) {
        p.prop(prop, "Color", "", "A").f64(c.r).f64(c.g).f64(c.b);
    };
    const auto number = [&](const char* prop, double v) { p.prop(prop, "Number", "", "A").f64(v); };
    // The names bind by position, so their order must follow the member order of what materialLook
    // returns.
    const auto [diffuse, emissive, metallic, roughness, strength] = materialLook(m);
    colour("DiffuseColor", diffuse);
    number("DiffuseFactor", 1.0);
    colour("EmissiveColor", emissive);
    number("EmissiveFactor", emissive.IsBlack() ? 0.0 : strength);
    // Readers take the reflection factor for metalness and the shininess for the roughness
    // (roughness = 1 - sqrt(shininess) / 10).
    number("ReflectionFactor", metallic);
    // Inverse of the formula above: roughness 0.6 gives gloss 4 and shininess 16, which a reader
    // turns back into 1 - 4 / 10 = 0.6.
    const double gloss = 10.0 * (1.0 - roughness);
    number("Shininess", gloss * gloss);
    number("TransparencyFactor", 0.0);
}

// One node's meshes joined into one geometry; slot[i] is the model's material slot of mesh i.
void addGeometry(Record& objects, int64_t id, const std::string& name, const aiScene& scene, const aiNode& node,
                 const std::vector<int32_t>& slot) {
    std::vector<double> vertices, normals, uvs;
    std::vector<int32_t> polygons, uvIndex, materials;
    // Number of vertices taken from earlier meshes of the node. Face indices count from 0 in each
    // mesh, so they are shifted by it: after a mesh of 4 vertices, the triangle 0, 1, 2 is stored
    // as 4, 5, -7.
    int32_t base = 0;
    for (unsigned k = 0; k < node.mNumMeshes; ++k) {
        const aiMesh& m = *scene.mMeshes[node.mMeshes[k]];
        for (unsigned v = 0; v < m.mNumVertices; ++v) {
            for (int a = 0; a < 3; ++a) vertices.push_back(m.mVertices[v][a]);
            // A mesh without mapping coordinates still adds a zero pair per vertex, so that UVs
            // and vertices share one numbering and uvIndex can reuse the vertex index.
            uvs.push_back(m.HasTextureCoords(0) ? m.mTextureCoords[0][v].x : 0.0);
            uvs.push_back(m.HasTextureCoords(0) ? m.mTextureCoords[0][v].y : 0.0);
        }
        for (unsigned f = 0; f < m.mNumFaces; ++f) {
            const aiFace& face = m.mFaces[f];
            for (unsigned c = 0; c < face.mNumIndices; ++c) {
                const auto at = static_cast<int32_t>(face.mIndices[c]);
                const int32_t index = base + at;
                // The last corner of a polygon is stored as -(index + 1).
                polygons.push_back(c + 1 == face.mNumIndices ? ~index : index);
                // Takes the plain index; the negative end-of-polygon mark belongs to
                // PolygonVertexIndex alone.
                uvIndex.push_back(index);
                // Normals are stored per corner without an index, in the order of polygons. The
                // fallback keeps that one-to-one match when a mesh has none.
                const aiVector3D n = m.HasNormals() ? m.mNormals[at] : aiVector3D(0, 0, 1);
                normals.insert(normals.end(), {n.x, n.y, n.z});
            }
            // One entry per face, matching the "ByPolygon" mapping below.
            materials.push_back(slot[k]);
        }
        base += static_cast<int32_t>(m.mNumVertices);
    }

    Record& g = objects.add("Geometry").i64(id).str(objectName(name, "Geometry")).str("Mesh");
    g.add("GeometryVersion").i32(124);
    g.add("Vertices").f64s(vertices);
    g.add("PolygonVertexIndex").i32s(polygons);
    layerElement(g, "LayerElementNormal", "ByPolygonVertex", "Direct").add("Normals").f64s(normals);
    Record& uv = layerElement(g, "LayerElementUV", "ByPolygonVertex", "IndexToDirect");
    uv.add("UV").f64s(uvs);
    uv.add("UVIndex").i32s(uvIndex);
    layerElement(g, "LayerElementMaterial", "ByPolygon", "IndexToDirect").add("Materials").i32s(materials);
    Record& layer = g.add("Layer").i32(0);
    layer.add("Version").i32(100);
    for (const char* kind : {"LayerElementNormal", "LayerElementMaterial", "LayerElementUV"}) {
        Record& e = layer.add("LayerElement");
        e.add("Type").str(kind);
        e.add("TypedIndex").i32(0);
    }
}

void addModel(Record& objects, int64_t id, const std::string& name) {
    Record& r = objects.add("Model").i64(id).str(objectName(name, "Model")).str("Mesh");
    r.add("Version").i32(232);
    Record& p = r.add("Properties70");
    p.prop("DefaultAttributeIndex", "int", "Integer", "").i32(0);
    r.add("Shading").boolean(true);
    r.add("Culling").str("CullingOff");
}

void addDefinitions(Record& root, int32_t models, int32_t materials) {
    Record& d = root.add("Definitions");
    d.add("Version").i32(100);
    // Total of the four types listed below: one GlobalSettings, a model and a geometry per node,
    // and the materials. Two nodes and three materials give 1 + 4 + 3 = 8.
    d.add("Count").i32(1 + 2 * models + materials);
    const auto type = [&](const char* name, int32_t count) {
        Record& t = d.add("ObjectType").str(name);
        t.add("Count").i32(count);
    };
    type("GlobalSettings", 1);
    type("Model", models);
    type("Geometry", models);
    type("Material", materials);
}

// Axis values are indices: 0 is x, 1 is y, 2 is z. They only declare how the vertices are already
// oriented; nothing is turned here.
void addGlobalSettings(Record& root, double unitScaleFactor) {
    Record& s = root.add("GlobalSettings");
    s.add("Version").i32(1000);
    Record& p = s.add("Properties70");
    // Right-handed, y up, z towards the viewer, x across.
    intProp(p, "UpAxis", 1);
    intProp(p, "UpAxisSign", 1);
    intProp(p, "FrontAxis", 2);
    intProp(p, "FrontAxisSign", 1);
    intProp(p, "CoordAxis", 0);
    intProp(p, "CoordAxisSign", 1);
    intProp(p, "OriginalUpAxis", 1);
    intProp(p, "OriginalUpAxisSign", 1);
    numberProp(p, "UnitScaleFactor", unitScaleFactor);
    numberProp(p, "OriginalUnitScaleFactor", unitScaleFactor);
}

std::string fileBytes(const aiScene& scene, double unitScaleFactor) {
    // Only a holder for the top-level records: its children are written, never the root itself.
    Record root("");
    Record& header = root.add("FBXHeaderExtension");
    header.add("FBXHeaderVersion").i32(1003);
    header.add("FBXVersion").i32(static_cast<int32_t>(kFbxVersion));
    header.add("Creator").str(std::string("kestrin ") + kProductVersion);
    root.add("FileId").raw({"\x28\xb3\x2a\xeb\xb6\x24\xcc\xc2\xbf\xc8\xb0\x2a\xa9\x2b\xfc\xf1", 16});
    root.add("CreationTime").str("1970-01-01 10:00:00:000");
    root.add("Creator").str(std::string("kestrin ") + kProductVersion);
    addGlobalSettings(root, unitScaleFactor);

    // Only direct children of the scene's root that have meshes are exported. They are gathered
    // first because Definitions, which states their number, comes before Objects.
    std::vector<const aiNode*> nodes;
    for (unsigned i = 0; i < scene.mRootNode->mNumChildren; ++i)
        if (scene.mRootNode->mChildren[i]->mNumMeshes > 0) nodes.push_back(scene.mRootNode->mChildren[i]);
    addDefinitions(root, static_cast<int32_t>(nodes.size()), static_cast<int32_t>(scene.mNumMaterials));

    // Ids: materials first, then a model and its geometry per node; 0 is the scene root.
    const int64_t firstMaterial = 1000;
    // With three materials, these have ids 1000 to 1002, the first node's model 1003 and geometry
    // 1004, the second's 1005 and 1006.
    const int64_t firstModel = firstMaterial + scene.mNumMaterials;
    Record& objects = root.add("Objects");
    for (unsigned m = 0; m < scene.mNumMaterials; ++m) addMaterial(objects, firstMaterial + m, *scene.mMaterials[m]);
    Record& connections = root.add("Connections");
    for (size_t n = 0; n < nodes.size(); ++n) {
        const aiNode& node = *nodes[n];
        const std::string name = node.mName.C_Str();
        const int64_t model = firstModel + 2 * static_cast<int64_t>(n);
        const int64_t geometry = model + 1;
        // The model's material slots, in the order the materials are connected to it.
        std::vector<unsigned> used;
        // Meshes with materials 5, 2, 5 give used = {5, 2} and slot = {0, 1, 0}.
        std::vector<int32_t> slot;
        for (unsigned k = 0; k < node.mNumMeshes; ++k) {
            const unsigned mat = scene.mMeshes[node.mMeshes[k]]->mMaterialIndex;
            size_t s = 0;
            while (s < used.size() && used[s] != mat) ++s;
            if (s == used.size()) used.push_back(mat);
            slot.push_back(static_cast<int32_t>(s));
        }
        addModel(objects, model, name);
        addGeometry(objects, geometry, name, scene, node, slot);
        // Each connection names the child first, then its parent; parent 0 puts the model at the
        // scene root.
        connections.add("C").str("OO").i64(model).i64(0);
        connections.add("C").str("OO").i64(geometry).i64(model);
        // Must follow the order of used, as a material's place among the model's connections is
        // the slot number its polygons carry.
        for (unsigned mat : used) connections.add("C").str("OO").i64(firstMaterial + mat).i64(model);
    }

    // The length is explicit because the text contains zero bytes. Header and version go in before
    // any record, so that end offsets count from the start of the file.
    std::string out("Kaydara FBX Binary  \0\x1a\0", 23);
    out.append(reinterpret_cast<const char*>(&kFbxVersion), 4);
    root.writeChildren(out);
    out.append(13, '\0');  // the end of the top-level records
    // Footer.
    out.append("\xfa\xbc\xab\x09\xd0\xc8\xd4\x66\xb1\x76\xfb\x83\x1c\xf7\x26\x7e", 16);
    out.append(4, '\0');
    // Pads to a multiple of 16 and always adds at least one byte: a size of 1000 gets 8, while
    // 1008, already a multiple, gets a full 16.
    const size_t pad = 16 - out.size() % 16;
    out.append(pad, '\0');
    out.append(reinterpret_cast<const char*>(&kFbxVersion), 4);
    out.append(120, '\0');
    out.append("\xf8\x5a\x8c\x6a\xde\xf5\xd9\x7e\xec\xe9\x0c\xe3\x75\x8f\x29\x0b", 16);
    return out;
}

}  // namespace

bool writeBinaryFbx(const aiScene& scene, double unitScaleFactor, const std::string& path, std::string& error) {
    // Array lengths and offsets are cut to 32 bits while the bytes are built. Whatever does not
    // fit makes the total exceed the limit too, so the check below discards such a result before
    // the path is opened.
    const std::string bytes = fileBytes(scene, unitScaleFactor);
    // FBX 7.4 records hold 32-bit file offsets.
    if (bytes.size() > UINT32_MAX) {
        error = path + ": too large for an FBX 7.4 file (over 4 GiB)";
        return false;
    }
    // Binary mode matters: on Windows, text mode would expand newline bytes and shift the data
    // away from the recorded offsets.
    std::ofstream f(path, std::ios::binary);
    if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        error = path + ": could not write the file";
        return false;
    }
    return true;
}

}  // namespace kestrin
