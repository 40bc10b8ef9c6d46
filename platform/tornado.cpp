/*
 * Stores a tornado's two file paths as a scene object and hands them to the scene's cable objects.
 * Save and Load move the paths through one chunk each, and the node searches walk all nodes of the
 * core interface, testing the base object or a user property. FollowTornadoObjects ties these
 * together: it picks a tornado, then calls a script tool once for each cable node and gathers the
 * replies.
 */
#include "platform/tornado.h"

#include "platform/fpinterface.h"
#include "platform/interface.h"
#include "platform/node.h"

namespace kestrin::platform {

namespace {

constexpr uint16_t kWindFileChunk = 0x0C21;
constexpr uint16_t kPiecesFileChunk = 0x0C22;

class TornadoDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    ReferenceTarget* Create(bool) override { return new TornadoObject(); }
    const char* ClassName() override { return kKestrinTornadoClassName; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return kestrinTornadoClassID; }
};

// Returns an empty string for a node without an object, which matches neither cable class in
// FollowTornadoObjects.
std::string classNameOf(INode* node) {
    Object* o = node->GetObjectRef();
    std::string name;
    if (o) o->FindBaseObject()->GetClassName(name);
    return name;
}

}  // namespace

ReferenceTarget* TornadoObject::Clone(RemapDir& remap) {
    auto* c = new TornadoObject(windFile, piecesFile);
    BaseClone(this, c, remap);
    return c;
}

IOResult TornadoObject::Save(ISave* isave) {
    for (const auto& [id, text] : {std::pair{kWindFileChunk, &windFile}, std::pair{kPiecesFileChunk, &piecesFile}}) {
        isave->BeginChunk(id);
        const IOResult r = isave->WriteString(*text);
        // The chunk is closed before the write result is examined, so a failed write still leaves
        // BeginChunk and EndChunk paired.
        isave->EndChunk();
        if (r != IO_OK) return r;
    }
    return IO_OK;
}

IOResult TornadoObject::Load(ILoad* iload) {
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
        const uint16_t id = iload->CurChunkID();
        if (id == kWindFileChunk && iload->ReadString(windFile) != IO_OK) return IO_ERROR;
        if (id == kPiecesFileChunk && iload->ReadString(piecesFile) != IO_OK) return IO_ERROR;
        // A chunk with any other id is closed without being read, so unknown data does not stop
        // the load.
        iload->CloseChunk();
    }
    // Only IO_END is a normal way out of the loop; another status from OpenChunk means the load
    // failed.
    return r == IO_END ? IO_OK : IO_ERROR;
}

ClassDesc2* GetTornadoDesc() {
    static TornadoDesc d;
    return &d;
}

TornadoObject* TornadoOf(INode* node) {
    Object* o = node ? node->GetObjectRef() : nullptr;
    return o ? dynamic_cast<TornadoObject*>(o->FindBaseObject()) : nullptr;
}

std::vector<INode*> TornadoNodes() {
    std::vector<INode*> out;
    for (INode* n : GetCOREInterface()->AllNodes())
        if (TornadoOf(n)) out.push_back(n);
    return out;
}

std::vector<INode*> TornadoBakedNodes() {
    std::vector<INode*> out;
    for (INode* n : GetCOREInterface()->AllNodes()) {
        bool baked = false;
        // A node counts only if the property is found and its value is true; baked starts as false
        // for each node.
        if (n->GetUserPropBool(kTornadoBakedProperty, baked) && baked) out.push_back(n);
    }
    return out;
}

std::string FollowTornadoObjects(const std::vector<INode*>& nodes) {
    const TornadoObject* tornado = nullptr;
    for (INode* n : nodes)
        if ((tornado = TornadoOf(n)) != nullptr) break;
    if (!tornado) return "Select a KestrinTornado to follow.";
    std::string report;
    for (INode* n : GetCOREInterface()->AllNodes()) {
        const std::string cls = classNameOf(n);
        const char* tool = cls == "KestrinCableRun" ? "KestrinCablesRun" : cls == "KestrinCableNet" ? "KestrinCablesTool" : nullptr;
        if (!tool) continue;
        FPValue result;
        std::string error;
        if (!CallFunction(tool, "followTornado",
                          {FPValue::Node(n), FPValue::Str(tornado->windFile), FPValue::Str(tornado->piecesFile)}, result,
                          error))
            result.s = error;
        report += (report.empty() ? "" : "\n") + n->GetName() + ": " + result.s;
    }
    return report;
}

}  // namespace kestrin::platform
