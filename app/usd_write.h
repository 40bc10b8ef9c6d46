#pragma once
// Animation caches as one USD stage in its text form (.usda), written by our own writer (no USD
// library in the product). A stage holds the frames of a run: its frame rate and range, z up,
// metersPerUnit of the written coordinates, and under the root prim "/Kestrin" one Xform per
// object (named by the object, its own name as displayName) holding:
//
// - "Curves": BasisCurves, linear, one curve per centre line, widths per point (twice the
//   line's radius), the extent (widths included);
// - "Mesh" (when meshes are added): triangles, points, normals and UVs ("primvars:st") per
//   face corner, and one GeomSubset per material ID bound to a Material named by the roles
//   that use the ID ("cable", "fitting hardware", ...), under "/Kestrin/Materials", each a
//   UsdPreviewSurface with the role's look. The stage is one file to its materials: IDs and
//   roles are pooled over all objects and frames and named as every export names them
//   (fileMaterials: "clip #4", "clip #6");
// - "Copies" (when a mesh comes with its placed copies: chain links, bulbs): a PointInstancer
//   of the copies whose frame is square within 1 %, each prototype (and its mirror image, for
//   copies placed mirrored) a Mesh under "Copies/Prototypes"; those copies' faces leave "Mesh".
//   Orthogonalising the frame moves a copy's points by at most about 1 % of its size.
//
// Every attribute whose value is the same at every frame is written once as its value; one
// that changes is written as time samples, one per frame (time code = frame number), so a
// still object costs one frame and torn cables change their curve counts frame by frame.
//
// Samples are spooled to a scratch file as they come, so the writer's memory does not grow
// with the frames; the stage is written from it at the end.

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/export.h"
#include "core/chain.h"
#include "core/geometry.h"

namespace kestrin {

struct UsdStage {
    double framesPerSecond = 30.0;
    int first = 0;                 // frames (time codes) of the run
    int last = 0;
    double metersPerUnit = 1.0;    // of the written coordinates
    std::string doc;               // the stage's doc string (what wrote it)
};

class UsdStageWriter {
public:
    // Samples go to spoolPath (made or emptied now, removed with the writer). scale multiplies
    // every point, width and extent as it is added (scene units to the written unit).
    UsdStageWriter(std::string spoolPath, float scale);
    ~UsdStageWriter();
    UsdStageWriter(const UsdStageWriter&) = delete;
    UsdStageWriter& operator=(const UsdStageWriter&) = delete;

    // An object of the stage, named as the scene names it; its prim name is made a USD
    // identifier (letters, digits and "_", not starting with a digit) unique among the root's
    // children. Returns the object's index for the add calls.
    size_t addObject(const std::string& name);

    // The object's centre lines at a frame: lines of fewer than two points are left out;
    // radii has one entry per line (missing entries count as 0).
    void addCurves(size_t object, int frame, const std::vector<Polyline>& lines, const std::vector<float>& radii);

    // The object's mesh at a frame, with the roles of its material IDs (export.h). An empty
    // mesh is an object without a mesh at that frame. False when the mesh's indices do not
    // fit its lists (what says which). copies, when given, are the mesh's placed copies
    // (chain.h); a copy whose faces or prototype do not match stays in the mesh.
    bool addMesh(size_t object, int frame, const CableMesh& mesh, const std::vector<MaterialUse>& roles,
                 std::string& what, const PlacedCopies* copies = nullptr);

    // Writes the stage to path. False with error naming the file (or the scratch file) when
    // it cannot be written or read back.
    bool write(const std::string& path, const UsdStage& stage, std::string& error);

    // The prim name of an object's name: a USD identifier.
    static std::string primName(const std::string& name);

private:
    struct Sample {
        int frame = 0;
        uint64_t offset = 0;
        uint64_t count = 0;  // values (ints, floats or vectors)
        uint64_t hash = 0;
    };
    enum class Kind { Int, Float, Vec2, Vec3, Quat, Threes };
    struct Attribute {
        std::string declaration;   // "point3f[] points"
        std::string metadata;      // "interpolation = \"vertex\"", or empty
        Kind kind = Kind::Float;
        std::vector<Sample> samples;
    };
    struct Subset {
        int32_t matID = 0;
        Attribute indices;
    };
    struct MeshPrim {
        bool used = false;
        std::vector<Attribute> attrs;  // counts, indices, points, normals, st, st indices, extent
        std::vector<Subset> subsets;
    };
    // A prototype of the instancer: prototype index of the copies, mirrored or not.
    struct Slot {
        int32_t prototype = 0;
        bool mirrored = false;
        std::string name;
        MeshPrim mesh;
    };
    struct Object {
        std::string name, prim;
        bool curves = false;
        std::vector<Attribute> curveAttrs;  // counts, points, widths, extent
        MeshPrim mesh;
        std::vector<Attribute> instanceAttrs;  // proto indices, positions, orientations
        std::vector<Slot> slots;
    };
    // The stage's materials, named and given prim names once all meshes are in.
    struct Material {
        MaterialByID use;
        std::string prim;
    };

    void spool(Attribute& attr, int frame, const void* data, uint64_t count, size_t valueBytes);
    bool writeAttribute(std::ostream& out, const Attribute& attr, const UsdStage& stage, const std::string& indent,
                        std::vector<char>& buffer, std::string& text);
    static MeshPrim meshPrim();
    void spoolMesh(MeshPrim& prim, int frame, const CableMesh& mesh, const std::vector<MaterialUse>& roles);
    void spoolCopies(Object& o, int frame, const CableMesh& mesh, const std::vector<MaterialUse>& roles,
                     const PlacedCopies& copies);
    bool writeMesh(std::ostream& out, const MeshPrim& mesh, const std::string& name, const UsdStage& stage,
                   const std::map<int32_t, Material>& materials, const std::string& indent,
                   std::vector<char>& buffer, std::string& text);

    std::string spoolPath_;
    std::ofstream spoolFile_;
    uint64_t spoolBytes_ = 0;
    float scale_ = 1.0f;
    std::vector<Object> objects_;
    std::vector<MaterialUse> roles_;  // of every mesh added, each once
    std::set<int32_t> usedIDs_;
    std::vector<std::string> rootNames_;
};

}  // namespace kestrin
