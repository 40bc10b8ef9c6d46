#pragma once
// Scene descriptions: a JSON file that lists the scene settings, plain geometry nodes (mesh
// files or primitives) and plug-in objects by class name with their parameters and anchors.
// The reader checks the shape of the document (fields, types, counts, frame orders) and
// keeps every parameter value as written; the builder (scene_builder.h) checks parameters
// against the class's own block. Problems name the JSON path of the offending value.
//
// Lengths are scene units; rotations are degrees about x, then y, then z; frames are whole
// frames at the scene's frame rate. Transforms of nodes with a parent are relative to it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/records.h"
#include "platform/interface.h"

namespace kestrin {

using Json = nlohmann::ordered_json;

// One problem with a description: the JSON path ("" for the whole document) and what is
// wrong, printed as "FILE: PATH: PROBLEM".
struct SceneIssue {
    std::string path;
    std::string problem;
};

struct TransformKeyDesc {
    int frame = 0;
    platform::Point3 position{};
    platform::Point3 rotation{};  // degrees
    platform::Point3 scale{1, 1, 1};
};

// Position, rotation and scale, with optional keys (fields a key leaves out are the
// node's static values).
struct TransformDesc {
    platform::Point3 position{};
    platform::Point3 rotation{};
    platform::Point3 scale{1, 1, 1};
    std::vector<TransformKeyDesc> keys;
};

// The node transform of position p, rotation r (degrees, x then y then z) and scale s:
// scale first, then the rotations, then the move.
platform::Matrix3 transformMatrix(platform::Point3 p, platform::Point3 r, platform::Point3 s);

enum class GeometryKind { None, File, Box, Cylinder, Plane, Line };

struct ParamDesc {
    std::string path;  // JSON path of the value
    std::string name;  // internal name
    Json value;        // a value, or {"keys": [[frame, value], ...]}
};

struct AnchorDesc {
    std::string path;
    platform::Point3 point{};  // world, at the scene's current time
    std::string node;          // attached node's name; empty for none
};

// A city export wired into one network: every layer of the mask, in layer order.
struct CityWireDesc {
    std::string path;  // JSON path, for messages
    std::string file;  // resolved against the description's folder
    float messy = 0.0f;
    int layers = 31;
};

// A geometry node (kind != None) or a plug-in object (className set).
struct NodeDesc {
    std::string path;
    std::string name;  // empty: a name is made from the class or "Node"
    std::string parent;
    TransformDesc transform;
    std::optional<platform::COLORREF> wireColor;
    bool hidden = false;
    bool frozen = false;
    std::map<std::string, std::string> userProps;
    // Geometry.
    GeometryKind kind = GeometryKind::None;
    std::string file;                          // resolved against the description's folder
    platform::Point3 size{100, 100, 100};      // box x, y, z; plane x, y
    float radius = 10.0f;                      // cylinder
    float height = 100.0f;
    int sides = 16;
    std::optional<int> matID;                  // one-based, for every face; none: a primitive's
                                               // faces take 1, a mesh file's keep their own
    std::vector<platform::Point3> linePoints;  // a line: its points in the node's space
    bool closed = false;
    // Objects.
    std::string className;
    std::vector<ParamDesc> params;
    bool hasAnchors = false;
    std::vector<AnchorDesc> anchors;
    // Networks: the content, the wired export's lines first, then spans and trays as given
    // (matIDs here zero-based, as the object keeps them).
    bool hasNetContent = false;
    std::optional<CityWireDesc> city;
    std::vector<NetSpan> spans;
    std::vector<NetTray> trays;
    // A brush stroke over pixels of the scene's viewport, painted after the parameters.
    bool hasPaint = false;
    std::vector<platform::IPoint2> paint;
    // A city of the city generator ("KestrinCity"): the file of its cabling export, resolved
    // against the description's folder.
    std::string cabling;
    // A baked tornado of the tornado tool ("KestrinTornado"): its wind file and pieces file,
    // resolved likewise; either may be left out.
    bool hasTornadoFiles = false;
    std::string windFile;
    std::string piecesFile;
};

struct ViewportDesc {
    int width = 640;
    int height = 480;
    platform::Point3 eye{0, -500, 300};
    platform::Point3 target{0, 0, 0};
    float fov = 45.0f;
};

struct SceneSettingsDesc {
    platform::UnitType unit = platform::UNITS_CENTIMETERS;
    double unitScale = 1.0;  // units of `unit` per system unit
    int frameRate = 30;
    int rangeStart = 0;      // frames
    int rangeEnd = 100;
    int time = 0;            // current frame
    bool snap = false;
    bool loaded = false;     // objects are made as a scene load makes them: no creation scaling
    std::optional<ViewportDesc> viewport;
};

struct SceneDesc {
    std::string file;  // as given, for messages
    std::string dir;   // relative file names are taken from here
    SceneSettingsDesc settings;
    std::vector<NodeDesc> nodes;    // geometry, in order
    std::vector<NodeDesc> objects;  // plug-in objects, in order
};

// Parses and checks text. Returns false when any problem was found; issues lists them all.
bool readSceneDesc(const std::string& text, const std::string& file, SceneDesc& out,
                   std::vector<SceneIssue>& issues);

// A JSON value in a message: numbers and booleans as written, strings quoted, long values cut.
std::string describeJson(const Json& v);

// v as JSON text (indent as the library takes it: -1 for one line). Strings come from files,
// scripts and the command line, so bytes that are not UTF-8 are written as U+FFFD rather than
// failing the whole text.
std::string jsonText(const Json& v, int indent = -1);

}  // namespace kestrin
