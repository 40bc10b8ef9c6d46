// The USD text writer. Each sample is appended to one binary scratch file as it comes, with a
// hash of its bytes; writing the stage then reads each attribute's samples back in frame order.
// An attribute whose samples all hash alike is written once as its value, so still objects
// are not repeated per frame. Numbers are written in their shortest form that reads back to
// the same float (std::to_chars), so the stage holds exactly the values we computed.
#include "app/usd_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace kestrin {

namespace {

// Text waiting to be written goes to the stream once it reaches this size, 1 MiB, so a large array
// is never held whole as text.
constexpr size_t kFlushBytes = 1 << 20;

// A 64-bit hash of a sample's bytes, eight at a time; equal samples hash alike.
uint64_t hashBytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The length goes into the seed, so runs of zero bytes of different lengths start from
    // different states.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // memcpy reads the word whatever the alignment of the data. The result depends on byte
        // order, which does no harm because hashes are only compared within one run.
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    // The last n % 8 bytes go in singly: for 12 bytes the loop above takes one word and this one
    // takes four.
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

void appendNumber(std::string& s, float v) {
    char buf[32];
    // Non-finite values have no place in a stage (a malformed mesh is refused before this);
    // a negative zero is written as zero.
    if (!std::isfinite(v) || v == 0.0f) v = 0.0f;
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Serves both for integer samples and for the frame numbers of time samples; 24 characters hold
// any 64-bit value with its sign.
void appendNumber(std::string& s, int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void appendNumber(std::string& s, double v) {
    char buf[32];
    if (!std::isfinite(v)) v = 0.0;
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// A string as a USD text literal.
std::string quoted(const std::string& text) {
    // Quotes and backslashes are escaped, and control characters without an escape here become
    // spaces. The cast to unsigned matters: where char is signed, bytes of UTF-8 text from 0x80 up
    // would be negative and count as control characters.
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\', s += c;
        else if (c == '\n') s += "\\n";
        else if (c == '\r') s += "\\r";
        else if (c == '\t') s += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20) s += ' ';
        else s += c;
    }
    return s + "\"";
}

// name, or name_1, name_2, ..., whichever is not taken yet; taken receives it.
std::string uniqueName(const std::string& name, std::vector<std::string>& taken) {
    // With "clip" and "clip_1" taken, a further "clip" tries both and becomes "clip_2". The result
    // is recorded at once, so the next call with the same list sees it.
    std::string n = name;
    for (int k = 1; std::find(taken.begin(), taken.end(), n) != taken.end(); ++k) n = name + "_" + std::to_string(k);
    taken.push_back(n);
    return n;
}

V3 minOf(V3 a, V3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
V3 maxOf(V3 a, V3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

}  // namespace

// Works byte by byte, so "2 clip" becomes "_2_clip", an empty name becomes "_", and a character of
// several bytes can give several underscores. Different names can end up alike ("a b" and "a-b"
// both give "a_b"), which is why callers pass the result through uniqueName.
std::string UsdStageWriter::primName(const std::string& name) {
    std::string s;
    for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) s.insert(s.begin(), '_');
    return s;
}

// spoolPath_ is declared before spoolFile_ and so is initialised first; the file opens from the
// member because the parameter has been moved from. A failed open is not reported here: it stays
// in the stream's state until write() tests it.
UsdStageWriter::UsdStageWriter(std::string spoolPath, float scale)
    : spoolPath_(std::move(spoolPath)), spoolFile_(spoolPath_, std::ios::binary | std::ios::trunc), scale_(scale) {
    // The materials' scope is a sibling of the objects, so its name is taken beforehand; an object
    // called "Materials" becomes "Materials_1".
    rootNames_.push_back("Materials");
}

// The file is closed first because Windows does not remove an open one. The error_code form of
// remove keeps the destructor from throwing when the file is already gone.
UsdStageWriter::~UsdStageWriter() {
    spoolFile_.close();
    std::error_code ec;
    std::filesystem::remove(spoolPath_, ec);
}

// The attributes are filled by position: addCurves and spoolCopies index these lists by number, so
// a change of order here must be made there too. Each attribute starts without samples and gains
// them as frames are added.
size_t UsdStageWriter::addObject(const std::string& name) {
    Object o;
    o.name = name;
    o.prim = uniqueName(primName(name), rootNames_);
    o.curveAttrs = {{"int[] curveVertexCounts", "", Kind::Int, {}},
                    {"point3f[] points", "", Kind::Vec3, {}},
                    {"float[] widths", "interpolation = \"vertex\"", Kind::Float, {}},
                    {"float3[] extent", "", Kind::Vec3, {}}};
    o.mesh = meshPrim();
    o.instanceAttrs = {{"int[] protoIndices", "", Kind::Int, {}},
                       {"point3f[] positions", "", Kind::Vec3, {}},
                       {"quath[] orientations", "", Kind::Quat, {}}};
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
}

// An empty mesh prim with its attributes in the order in which spoolMesh fills them, 0 to 6. The
// face vertex counts are of kind Threes: every face is a triangle, so only the number of faces is
// kept and the 3s are made up on writing.
UsdStageWriter::MeshPrim UsdStageWriter::meshPrim() {
    MeshPrim m;
    m.attrs = {{"int[] faceVertexCounts", "", Kind::Threes, {}},
               {"int[] faceVertexIndices", "", Kind::Int, {}},
               {"point3f[] points", "", Kind::Vec3, {}},
               {"normal3f[] normals", "interpolation = \"faceVarying\"", Kind::Vec3, {}},
               {"texCoord2f[] primvars:st", "interpolation = \"faceVarying\"", Kind::Vec2, {}},
               {"int[] primvars:st:indices", "", Kind::Int, {}},
               {"float3[] extent", "", Kind::Vec3, {}}};
    return m;
}

// Appends one sample to the scratch file and notes where it lies; spoolBytes_ is the running
// offset. Samples of an attribute must arrive in ascending frame order, since writeAttribute walks
// them once, forwards. A failed write shows only in the stream's state, which write() checks.
void UsdStageWriter::spool(Attribute& attr, int frame, const void* data, uint64_t count, size_t valueBytes) {
    const size_t bytes = size_t(count) * valueBytes;
    // The count is mixed in as well because a Threes sample has no bytes: without it, 10 faces and
    // 12 faces would hash alike.
    attr.samples.push_back({frame, spoolBytes_, count, hashBytes(data, bytes) ^ (count * 0x9E3779B97F4A7C15ull)});
    if (bytes > 0) spoolFile_.write(static_cast<const char*>(data), std::streamsize(bytes));
    spoolBytes_ += bytes;
}

// Flattens the lines into one list of points, with counts telling where each line ends, and spools
// all four attributes even when no line is left. A frame without lines is thus recorded as empty
// arrays.
void UsdStageWriter::addCurves(size_t object, int frame, const std::vector<Polyline>& lines,
                               const std::vector<float>& radii) {
    Object& o = objects_.at(object);
    o.curves = true;
    std::vector<int32_t> counts;
    std::vector<V3> points;
    std::vector<float> widths;
    V3 lo{}, hi{};
    for (size_t i = 0; i < lines.size(); ++i) {
        const Polyline& line = lines[i];
        // i still counts the lines left out, so radii[i] stays matched to its own line.
        if (line.size() < 2) continue;
        // A radius of 0.5 at a scale of 0.01 gives a width of 0.01, already in written units like
        // the points.
        const float width = 2.0f * (i < radii.size() ? radii[i] : 0.0f) * scale_;
        counts.push_back(int32_t(std::min<size_t>(line.size(), INT32_MAX)));
        for (const V3& p : line) {
            const V3 q = p * scale_;
            const V3 half{width / 2, width / 2, width / 2};
            // The first point sets the box and later ones widen it. Both tests must come before
            // the push_back below, or the box would start from the origin. Half the width is added
            // on every axis so that the extent covers the curve's thickness.
            lo = points.empty() ? q - half : minOf(lo, q - half);
            hi = points.empty() ? q + half : maxOf(hi, q + half);
            points.push_back(q);
            widths.push_back(width);
        }
    }
    const V3 extent[2] = {lo, hi};
    spool(o.curveAttrs[0], frame, counts.data(), counts.size(), sizeof(int32_t));
    spool(o.curveAttrs[1], frame, points.data(), points.size(), sizeof(V3));
    spool(o.curveAttrs[2], frame, widths.data(), widths.size(), sizeof(float));
    spool(o.curveAttrs[3], frame, extent, points.empty() ? 0 : 2, sizeof(V3));
}

// Checks the mesh before anything is spooled, since the code below uses its indices without
// testing them. A refused mesh therefore leaves no partial frame behind.
bool UsdStageWriter::addMesh(size_t object, int frame, const CableMesh& mesh, const std::vector<MaterialUse>& roles,
                             std::string& what, const PlacedCopies* copies) {
    if (!meshIsWellFormed(mesh, what)) return false;
    // No sample is spooled for an empty mesh; writeAttribute fills a frame without a sample with
    // an empty array.
    if (mesh.faces.empty()) return true;
    Object& o = objects_.at(object);
    if (copies && !copies->copies.empty())
        spoolCopies(o, frame, mesh, roles, *copies);
    else
        spoolMesh(o.mesh, frame, mesh, roles);
    return true;
}

// Spools one frame of triangles into a mesh prim, either an object's own mesh or an instancer's
// prototype, and gathers the material roles and IDs that write() later names.
void UsdStageWriter::spoolMesh(MeshPrim& prim, int frame, const CableMesh& mesh, const std::vector<MaterialUse>& roles) {
    // spoolCopies can pass a mesh with nothing left in it, when every face belongs to a copy; the
    // prim must then not be marked as used.
    if (mesh.faces.empty()) return;
    prim.used = true;
    const size_t nf = mesh.faces.size();
    std::vector<V3> points(mesh.verts.size());
    V3 lo = mesh.verts.empty() ? V3{} : mesh.verts[0] * scale_, hi = lo;
    for (size_t i = 0; i < points.size(); ++i) {
        points[i] = mesh.verts[i] * scale_;
        lo = minOf(lo, points[i]);
        hi = maxOf(hi, points[i]);
    }
    // Only x and y of each mapping vertex are kept, packed as pairs, so the count spooled below is
    // the number of pairs and not of floats.
    std::vector<float> st(mesh.uvVerts.size() * 2);
    for (size_t i = 0; i < mesh.uvVerts.size(); ++i) st[2 * i] = mesh.uvVerts[i].x, st[2 * i + 1] = mesh.uvVerts[i].y;
    const std::vector<V3> normals = faceCornerNormals(mesh);
    const V3 extent[2] = {lo, hi};
    // Zero bytes per value: the count alone goes on record.
    spool(prim.attrs[0], frame, nullptr, nf, 0);
    // Reads the faces as plain integers, which relies on a Tri being exactly three consecutive
    // 32-bit indices; the same holds for uvFaces below.
    spool(prim.attrs[1], frame, mesh.faces.data(), nf * 3, sizeof(int32_t));
    spool(prim.attrs[2], frame, points.data(), points.size(), sizeof(V3));
    spool(prim.attrs[3], frame, normals.data(), normals.size(), sizeof(V3));
    spool(prim.attrs[4], frame, st.data(), mesh.uvVerts.size(), 2 * sizeof(float));
    spool(prim.attrs[5], frame, mesh.uvFaces.data(), nf * 3, sizeof(int32_t));
    spool(prim.attrs[6], frame, extent, 2, sizeof(V3));

    // One subset per material ID, its faces in order; the materials are named at the end.
    for (const MaterialUse& r : roles)
        if (std::find(roles_.begin(), roles_.end(), r) == roles_.end()) roles_.push_back(r);
    // Subsets stay with the prim from frame to frame, while this map and the face lists serve one
    // call. faces runs parallel to prim.subsets and must grow with it. Face IDs 4, 6, 4 on a new
    // prim give subsets 4 and 6 with faces {0, 2} and {1}.
    std::map<int32_t, size_t> subsetOfID;
    std::vector<std::vector<int32_t>> faces(prim.subsets.size());
    for (size_t f = 0; f < nf; ++f) {
        const int32_t id = mesh.faceMatIDs[f];
        auto [at, added] = subsetOfID.try_emplace(id, 0);
        // The search through the prim's subsets runs once per ID and frame; further faces with
        // that ID find their place through the map.
        if (added) {
            usedIDs_.insert(id);
            auto it = std::find_if(prim.subsets.begin(), prim.subsets.end(), [&](const Subset& x) { return x.matID == id; });
            if (it == prim.subsets.end()) {
                prim.subsets.push_back({id, {"int[] indices", "", Kind::Int, {}}});
                faces.emplace_back();
                it = prim.subsets.end() - 1;
            }
            at->second = size_t(it - prim.subsets.begin());
        }
        faces[at->second].push_back(int32_t(f));
    }
    // A subset whose ID has no faces at this frame gets no sample, and is written as an empty
    // array there.
    for (size_t i = 0; i < faces.size(); ++i)
        if (!faces[i].empty()) spool(prim.subsets[i].indices, frame, faces[i].data(), faces[i].size(), sizeof(int32_t));
}

namespace {

// The rotation of a copy's frame as a unit quaternion (w, x, y, z), the frame squared up
// first; false when it is not square within 1 % (or not of unit length), so that the copy
// stays in the mesh. A mirrored frame turns as its unmirrored half, axes x, y, x cross y.
bool copyRotation(const PlacedCopies::Copy& c, bool& mirrored, float q[4]) {
    // x is kept as it stands, y loses its part along x, and z is built from the two, so x, y, z
    // are always meant as a right-handed frame even when the copy's own z points the other way.
    const V3 x = normalise(c.axisX);
    V3 y = c.axisY - x * dot(c.axisY, x);
    y = normalise(y);
    const V3 z = cross(x, y);
    const float tol = 0.01f;
    // The copy's own axes are measured here, not the squared-up ones. The last test takes the
    // absolute value, so a z axis along either +z or -z passes and the sign is left to decide
    // mirroring.
    if (std::fabs(length(c.axisX) - 1.0f) > tol || std::fabs(length(c.axisY) - 1.0f) > tol ||
        std::fabs(length(c.axisZ) - 1.0f) > tol || std::fabs(dot(c.axisX, c.axisY)) > tol ||
        std::fabs(std::fabs(dot(c.axisZ, z)) - 1.0f) > tol)
        return false;
    mirrored = dot(c.axisZ, z) < 0.0f;
    // The matrix with columns x, y, z to a quaternion (Shepperd's method, largest pivot first).
    const float m00 = x.x, m11 = y.y, m22 = z.z, trace = m00 + m11 + m22;
    // Each branch divides by four times the component it finds first, chosen so that the divisor
    // stays well away from zero. The identity has trace 3, so r = 4 and q = (1, 0, 0, 0). A half
    // turn about x has trace -1 and m00 largest, so r = 4 and q = (0, 1, 0, 0).
    if (trace > 0.0f) {
        const float r = std::sqrt(1.0f + trace) * 2.0f;
        q[0] = 0.25f * r, q[1] = (y.z - z.y) / r, q[2] = (z.x - x.z) / r, q[3] = (x.y - y.x) / r;
    } else if (m00 > m11 && m00 > m22) {
        const float r = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q[0] = (y.z - z.y) / r, q[1] = 0.25f * r, q[2] = (y.x + x.y) / r, q[3] = (z.x + x.z) / r;
    } else if (m11 > m22) {
        const float r = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q[0] = (z.x - x.z) / r, q[1] = (y.x + x.y) / r, q[2] = 0.25f * r, q[3] = (z.y + y.z) / r;
    } else {
        const float r = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q[0] = (x.y - y.x) / r, q[1] = (z.x + x.z) / r, q[2] = (z.y + y.z) / r, q[3] = 0.25f * r;
    }
    // Comparisons with NaN are false, so the tolerance test alone could let a NaN through; a
    // quaternion holding one is refused here.
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

// The prototype as a mirrored copy shows it when placed by its unmirrored rotation: z
// negated, triangles reversed so that they face outwards.
CableMesh mirroredPrototype(const CableMesh& p) {
    CableMesh m = p;
    // A mirrored copy's z axis is minus the z of its rotation, so negating z in the prototype
    // gives the same points under that rotation. The negation turns the triangles inside out,
    // hence the swap below, done to the mapping faces too so that each corner keeps its UV.
    for (V3& v : m.verts) v.z = -v.z;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        std::swap(m.faces[f].b, m.faces[f].c);
        std::swap(m.uvFaces[f].b, m.uvFaces[f].c);
    }
    return m;
}

}  // namespace

// Splits a frame's mesh in two: copies that can be expressed as a rotation and a position go to
// the instancer, and all other faces are rebuilt as a smaller mesh. A copy that fails a test is
// simply skipped, so its faces stay unmarked and remain in the mesh.
void UsdStageWriter::spoolCopies(Object& o, int frame, const CableMesh& mesh, const std::vector<MaterialUse>& roles,
                                 const PlacedCopies& copies) {
    std::vector<char> instanced(mesh.faces.size(), 0);
    std::vector<int32_t> protoIndices;
    std::vector<V3> positions;
    std::vector<float> orientations;
    // Runs parallel to o.slots and marks the prototypes already spooled at this frame; it has to
    // grow whenever a slot is added.
    std::vector<char> slotUsed(o.slots.size(), 0);
    std::string ignored;
    for (const PlacedCopies::Copy& c : copies.copies) {
        if (c.prototype < 0 || size_t(c.prototype) >= copies.prototypes.size()) continue;
        const CableMesh& p = copies.prototypes[size_t(c.prototype)];
        // firstFace is tested before the subtraction, which would otherwise wrap round. With 10
        // faces, a copy starting at 8 with 3 faces fails, as 3 is more than the 2 left.
        if (c.faceCount != p.faces.size() || c.firstFace > mesh.faces.size() ||
            c.faceCount > mesh.faces.size() - c.firstFace || !meshIsWellFormed(p, ignored))
            continue;
        bool mirrored = false;
        float q[4];
        if (!copyRotation(c, mirrored, q)) continue;
        // Slots last over all frames and are only ever appended, so a slot's index keeps its
        // meaning in samples spooled earlier. A prototype used both plain and mirrored takes two
        // slots.
        auto slot = std::find_if(o.slots.begin(), o.slots.end(),
                                 [&](const Slot& s) { return s.prototype == c.prototype && s.mirrored == mirrored; });
        if (slot == o.slots.end()) {
            o.slots.push_back({c.prototype, mirrored,
                               "Prototype_" + std::to_string(c.prototype) + (mirrored ? "_mirrored" : ""), meshPrim()});
            slotUsed.push_back(0);
            slot = o.slots.end() - 1;
        }
        const size_t k = size_t(slot - o.slots.begin());
        // The first copy to use a slot at this frame spools its prototype; the others only refer
        // to it.
        if (!slotUsed[k]) {
            spoolMesh(slot->mesh, frame, mirrored ? mirroredPrototype(p) : p, roles);
            slotUsed[k] = 1;
        }
        std::fill(instanced.begin() + std::ptrdiff_t(c.firstFace),
                  instanced.begin() + std::ptrdiff_t(c.firstFace + c.faceCount), 1);
        protoIndices.push_back(int32_t(k));
        // The prototype's points are scaled in spoolMesh, so the origin needs the same scale for
        // the copies to land in place.
        positions.push_back(c.origin * scale_);
        orientations.insert(orientations.end(), q, q + 4);
    }
    // What is not instanced stays in the mesh, its vertices and mapping renumbered.
    CableMesh rest;
    std::vector<int32_t> vertexAt(mesh.verts.size(), -1), uvAt(mesh.uvVerts.size(), -1);
    // Gives a vertex its new index on first use and returns the same one afterwards; -1 marks one
    // not yet moved. If vertices 5, 7, 5 are asked for in turn, they become 0, 1, 0. Vertices used
    // only by copies are never moved and so drop out.
    auto keep = [](int32_t i, std::vector<int32_t>& at, const std::vector<V3>& from, std::vector<V3>& to) {
        if (at[size_t(i)] < 0) at[size_t(i)] = int32_t(to.size()), to.push_back(from[size_t(i)]);
        return at[size_t(i)];
    };
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (instanced[f]) continue;
        const Tri t = mesh.faces[f], u = mesh.uvFaces[f];
        appendFace(rest,
                   {keep(t.a, vertexAt, mesh.verts, rest.verts), keep(t.b, vertexAt, mesh.verts, rest.verts),
                    keep(t.c, vertexAt, mesh.verts, rest.verts)},
                   mesh.faceMatIDs[f], mesh.faceSmoothing[f],
                   {keep(u.a, uvAt, mesh.uvVerts, rest.uvVerts), keep(u.b, uvAt, mesh.uvVerts, rest.uvVerts),
                    keep(u.c, uvAt, mesh.uvVerts, rest.uvVerts)});
    }
    spoolMesh(o.mesh, frame, rest, roles);
    // With no copies placed at this frame the instancer gets no samples, and if it exists from
    // other frames its arrays are written empty here.
    if (protoIndices.empty()) return;
    spool(o.instanceAttrs[0], frame, protoIndices.data(), protoIndices.size(), sizeof(int32_t));
    spool(o.instanceAttrs[1], frame, positions.data(), positions.size(), sizeof(V3));
    spool(o.instanceAttrs[2], frame, orientations.data(), protoIndices.size(), 4 * sizeof(float));
}

// Writes one attribute, either as a plain value or as time samples. buffer and text are the
// caller's, passed along to reuse their memory; text is empty again after a successful call, so
// callers can write to out directly in between without upsetting the order.
bool UsdStageWriter::writeAttribute(std::ostream& out, const Attribute& attr, const UsdStage& stage,
                                    const std::string& indent, std::vector<char>& buffer, std::string& text) {
    // Both ends count, so frames 1 to 10 are 10. The 64-bit step keeps the subtraction from
    // overflowing an int.
    const size_t frames = size_t(int64_t(stage.last) - stage.first + 1);
    // A value written once would hold at every frame, so equal samples are not enough: an object
    // missing at some frames has fewer samples than frames and must go out as time samples.
    bool still = !attr.samples.empty() && (attr.samples.size() == frames || frames == 1);
    for (const Sample& s : attr.samples) still = still && s.hash == attr.samples.front().hash && s.count == attr.samples.front().count;

    // Opened on the first read that needs bytes, so an attribute with none does not open the
    // scratch file.
    std::ifstream in;
    // Appends one sample as a bracketed array; a null sample gives "[]". Returns false when the
    // scratch file yields fewer bytes than the sample holds.
    auto value = [&](const Sample* s) {
        text += '[';
        const uint64_t n = s ? s->count : 0;
        // Bytes per value, which must agree with the valueBytes given to spool for that kind, or
        // the values after the first would be read from the wrong place.
        size_t width = attr.kind == Kind::Quat   ? 16
                       : attr.kind == Kind::Vec3 ? 12
                       : attr.kind == Kind::Vec2 ? 8
                       : attr.kind == Kind::Threes ? 0
                                                   : 4;
        if (n > 0 && width > 0) {
            buffer.resize(size_t(n) * width);
            if (!in.is_open()) in.open(spoolPath_, std::ios::binary);
            in.seekg(std::streamoff(s->offset));
            in.read(buffer.data(), std::streamsize(buffer.size()));
            if (!in) return false;
        }
        for (uint64_t i = 0; i < n; ++i) {
            if (i) text += ", ";
            const char* p = buffer.data() + i * width;
            float f[4];
            int32_t v;
            switch (attr.kind) {
                case Kind::Threes: text += '3'; break;
                case Kind::Int:
                    std::memcpy(&v, p, 4);
                    appendNumber(text, int64_t(v));
                    break;
                case Kind::Float:
                    std::memcpy(f, p, 4);
                    appendNumber(text, f[0]);
                    break;
                case Kind::Vec2:
                case Kind::Vec3:
                case Kind::Quat:
                    std::memcpy(f, p, width);
                    text += '(';
                    for (size_t c = 0; c < width / 4; ++c) {
                        if (c) text += ", ";
                        appendNumber(text, f[c]);
                    }
                    text += ')';
                    break;
            }
            if (text.size() >= kFlushBytes) {
                out << text;
                text.clear();
            }
        }
        text += ']';
        return true;
    };
    const std::string meta = attr.metadata.empty() ? "" : " (\n" + indent + "    " + attr.metadata + "\n" + indent + ")";
    if (still) {
        text += indent + attr.declaration + " = ";
        if (!value(&attr.samples.front())) return false;
        text += meta + "\n";
    } else {
        // Metadata cannot go on the timeSamples line, so the attribute is first declared alone
        // with it.
        if (!meta.empty()) text += indent + attr.declaration + meta + "\n";
        text += indent + attr.declaration + ".timeSamples = {\n";
        size_t next = 0;
        // The counter is 64-bit, so the loop ends even when last is the largest int.
        for (int64_t f = stage.first; f <= stage.last; ++f) {
            while (next < attr.samples.size() && attr.samples[next].frame < f) ++next;
            // A frame without a sample is written as an empty array and not left out, because USD
            // would otherwise carry a neighbouring sample over and the object would stay visible.
            // If a frame was added twice, the first sample is the one found.
            const Sample* s = next < attr.samples.size() && attr.samples[next].frame == f ? &attr.samples[next] : nullptr;
            text += indent + "    ";
            appendNumber(text, f);
            text += ": ";
            if (!value(s)) return false;
            text += ",\n";
        }
        text += indent + "}\n";
    }
    out << text;
    text.clear();
    return bool(out);
}

// Writes a mesh prim with its subsets, for both the object's own mesh and the prototypes. After a
// failure no more attributes are written, but the braces are still closed and the result is passed
// up.
bool UsdStageWriter::writeMesh(std::ostream& out, const MeshPrim& mesh, const std::string& name, const UsdStage& stage,
                               const std::map<int32_t, Material>& materials, const std::string& indent,
                               std::vector<char>& buffer, std::string& text) {
    const std::string in = indent + "    ";
    out << indent << "def Mesh \"" << name << "\"\n" << indent << "{\n"
        << in << "uniform token subdivisionScheme = \"none\"\n"
        << in << "uniform token subsetFamily:materialBind:familyType = \"partition\"\n";
    bool ok = true;
    for (const Attribute& a : mesh.attrs) ok = ok && writeAttribute(out, a, stage, in, buffer, text);
    std::vector<std::string> taken;
    for (const Subset& s : mesh.subsets) {
        // Throws if the ID is not in the map; write() builds the map from usedIDs_, where
        // spoolMesh enters the ID of every subset it makes.
        const Material& m = materials.at(s.matID);
        // Names need to be unique only among this mesh's subsets, so the list starts afresh for
        // each mesh, unlike the material prims, which share one scope.
        out << "\n" << in << "def GeomSubset \"" << uniqueName(primName(m.use.name), taken) << "\" (\n"
            << in << "    prepend apiSchemas = [\"MaterialBindingAPI\"]\n" << in << ")\n" << in << "{\n"
            << in << "    uniform token elementType = \"face\"\n"
            << in << "    uniform token familyName = \"materialBind\"\n"
            << in << "    rel material:binding = </Kestrin/Materials/" << m.prim << ">\n";
        ok = ok && writeAttribute(out, s.indices, stage, in + "    ", buffer, text);
        out << in << "}\n";
    }
    out << indent << "}\n";
    return ok;
}

// Call this after all frames are in. The scratch file is tested first, then the stage is written
// from header to materials, and failures are gathered in ok and in the stream's state until the
// end.
bool UsdStageWriter::write(const std::string& path, const UsdStage& stage, std::string& error) {
    // Reading goes through a separate stream, which would miss bytes still in this one's buffer.
    // The stream keeps its error state, so the test below also catches an open or a write that
    // failed much earlier.
    spoolFile_.flush();
    if (!spoolFile_) {
        error = spoolPath_ + ": cannot write the scratch file";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = path + ": cannot write the file";
        return false;
    }
    std::string text = "#usda 1.0\n(\n    defaultPrim = \"Kestrin\"\n";
    if (!stage.doc.empty()) text += "    doc = " + quoted(stage.doc) + "\n";
    auto meta = [&](const char* name, double v) {
        text += std::string("    ") + name + " = ";
        appendNumber(text, v);
        text += "\n";
    };
    meta("endTimeCode", stage.last);
    meta("framesPerSecond", stage.framesPerSecond);
    meta("metersPerUnit", stage.metersPerUnit);
    meta("startTimeCode", stage.first);
    // Equal to the frame rate, so that one time code is one frame.
    meta("timeCodesPerSecond", stage.framesPerSecond);
    text += "    upAxis = \"Z\"\n)\n\ndef Xform \"Kestrin\"\n{\n";
    // The header must leave text now: what follows goes partly straight to out and would otherwise
    // come before it.
    out << text;
    text.clear();

    std::map<int32_t, Material> materials;
    std::vector<std::string> materialPrims;
    // Named only here, because names depend on the roles and IDs of all meshes together. The map
    // orders the materials by ID.
    for (auto& [id, use] : fileMaterials(roles_, usedIDs_))
        materials[id] = {use, uniqueName(primName(use.name), materialPrims)};

    std::vector<char> buffer;
    bool ok = true;
    for (const Object& o : objects_) {
        // An object that never received curves, faces or copies leaves no prim.
        if (!o.curves && !o.mesh.used && o.slots.empty()) continue;
        out << "    def Xform \"" << o.prim << "\" (\n        displayName = " << quoted(o.name) << "\n    )\n    {\n";
        if (o.curves) {
            out << "        def BasisCurves \"Curves\"\n        {\n"
                   "            uniform token type = \"linear\"\n"
                   "            uniform token wrap = \"nonperiodic\"\n";
            for (const Attribute& a : o.curveAttrs) ok = ok && writeAttribute(out, a, stage, "            ", buffer, text);
            out << "        }\n";
        }
        if (o.mesh.used) ok = ok && writeMesh(out, o.mesh, "Mesh", stage, materials, "        ", buffer, text);
        if (!o.slots.empty()) {
            // Relationship targets are written as absolute paths, so this must follow the nesting
            // of the prims written below.
            const std::string at = "/Kestrin/" + o.prim + "/Copies/Prototypes/";
            out << "        def PointInstancer \"Copies\"\n        {\n";
            for (const Attribute& a : o.instanceAttrs) ok = ok && writeAttribute(out, a, stage, "            ", buffer, text);
            out << "            rel prototypes = [\n";
            // The order is that of the slots, since protoIndices holds positions in this list.
            for (const Slot& slot : o.slots) out << "                <" << at << slot.name << ">,\n";
            out << "            ]\n\n            def Scope \"Prototypes\"\n            {\n";
            for (const Slot& slot : o.slots)
                ok = ok && writeMesh(out, slot.mesh, slot.name, stage, materials, "                ", buffer, text);
            out << "            }\n        }\n";
        }
        out << "    }\n\n";
    }
    if (!materials.empty()) {
        out << "    def Scope \"Materials\"\n    {\n";
        for (const auto& [id, m] : materials) {
            const MaterialUse& l = m.use.look;
            // UsdPreviewSurface has no separate strength for emission, so it is multiplied into
            // the colour.
            const V3 glow = l.emissive * l.emissiveStrength;
            text = "        def Material \"" + m.prim + "\" (\n            displayName = " + quoted(m.use.name) +
                   "\n        )\n        {\n            token outputs:surface.connect = </Kestrin/Materials/" + m.prim +
                   "/Surface.outputs:surface>\n\n            def Shader \"Surface\"\n            {\n"
                   "                uniform token info:id = \"UsdPreviewSurface\"\n";
            auto colour = [&](const char* name, V3 c) {
                text += std::string("                color3f inputs:") + name + " = (";
                appendNumber(text, c.x);
                text += ", ";
                appendNumber(text, c.y);
                text += ", ";
                appendNumber(text, c.z);
                text += ")\n";
            };
            auto number = [&](const char* name, float v) {
                text += std::string("                float inputs:") + name + " = ";
                appendNumber(text, v);
                text += "\n";
            };
            colour("diffuseColor", l.colour);
            colour("emissiveColor", glow);
            number("metallic", l.metallic);
            number("roughness", l.roughness);
            text += "                token outputs:surface\n            }\n        }\n";
            out << text;
        }
        text.clear();
        out << "    }\n";
    }
    out << "}\n";
    // Closing flushes the last buffered bytes, so a full disk may show only now; the test of out
    // has to come after it.
    out.close();
    if (!ok) {
        error = spoolPath_ + ": cannot read back the scratch file";
        return false;
    }
    if (!out) {
        error = path + ": cannot write the file";
        return false;
    }
    return true;
}

}  // namespace kestrin
