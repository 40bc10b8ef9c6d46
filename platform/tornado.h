#pragma once
// What the tornado tool leaves in a scene once it has baked: its tornado object,
// "KestrinTornado", which knows the two files of the bake (the wind file, ".ktw", and the
// building-pieces file, ".ktp"; either may be empty), and the objects it moved, marked with
// the node user property "KestrinTornadoBaked" = true and carrying their motion as transform
// keys. The stand-in holds the tornado's two paths (saved with the scene); it draws nothing.
//
// Beside it stands the companion script function that makes every cable of the scene follow
// a tornado (KestrinCables_FollowTornado): each wall run through "KestrinCablesRun" and each
// network through "KestrinCablesTool", with the first tornado's paths.

#include <string>
#include <vector>

#include "platform/object.h"

namespace kestrin::platform {

constexpr Class_ID kestrinTornadoClassID(0x0b5a0004, 0);
inline constexpr const char* kKestrinTornadoClassName = "KestrinTornado";
inline constexpr const char* kTornadoBakedProperty = "KestrinTornadoBaked";

class TornadoObject : public GeomObject {
public:
    TornadoObject() = default;
    TornadoObject(std::string wind, std::string pieces) : windFile(std::move(wind)), piecesFile(std::move(pieces)) {}

    std::string windFile;    // the baked wind file
    std::string piecesFile;  // the exported building pieces

    Class_ID ClassID() const override { return kestrinTornadoClassID; }
    void GetClassName(std::string& s) const override { s = kKestrinTornadoClassName; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
};

ClassDesc2* GetTornadoDesc();

// The tornado object a node carries, or null.
TornadoObject* TornadoOf(INode* node);
// The scene's tornado objects' nodes, and the nodes marked as baked by a tornado (their user
// property "KestrinTornadoBaked" true), depth first from the root.
std::vector<INode*> TornadoNodes();
std::vector<INode*> TornadoBakedNodes();

// The companion function: with the first tornado of nodes (others are passed over), every
// wall run ("KestrinCableRun") and every network ("KestrinCableNet") of the scene, depth first,
// follows it; one line "NAME: REPORT" per cable object. Without a tornado among nodes:
// "Select a KestrinTornado to follow.".
std::string FollowTornadoObjects(const std::vector<INode*>& nodes);

}  // namespace kestrin::platform
