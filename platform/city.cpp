/*
 * Keeps a city's cabling text in a scene object and turns such objects into cables through the
 * script interface. Saving, loading and cloning carry the text along. For wiring, each city's text
 * goes to a temporary file whose path is passed to the import call; the file is then removed and
 * the resulting nodes are gathered. The report text decides whether the next city is tried.
 */
#include "platform/city.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/fpinterface.h"
#include "platform/interface.h"
#include "platform/node.h"

namespace kestrin::platform {

namespace {

constexpr uint16_t kCablingChunk = 0x0C17;

class CityDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    ReferenceTarget* Create(bool) override { return new CityObject(); }
    const char* ClassName() override { return kKestrinCityClassName; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return kestrinCityClassID; }
};

// The class test is made on the base object, not on what the node refers to directly. A null node
// or one without an object gives null.
CityObject* cityOf(INode* node) {
    Object* o = node ? node->GetObjectRef() : nullptr;
    return o ? dynamic_cast<CityObject*>(o->FindBaseObject()) : nullptr;
}

void collect(INode* node, std::vector<INode*>& out) {
    if (cityOf(node)) out.push_back(node);
    for (int i = 0; i < node->NumberOfChildren(); ++i) collect(node->GetChildNode(i), out);
}

}  // namespace

bool CityObject::ExportCabling(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(cabling.data(), static_cast<std::streamsize>(cabling.size()));
    // Closing flushes the buffer, so a late write error still shows in the state returned.
    f.close();
    return static_cast<bool>(f);
}

ReferenceTarget* CityObject::Clone(RemapDir& remap) {
    auto* c = new CityObject(cabling);
    BaseClone(this, c, remap);
    return c;
}

IOResult CityObject::Save(ISave* isave) {
    isave->BeginChunk(kCablingChunk);
    const IOResult r = isave->WriteString(cabling);
    isave->EndChunk();
    return r;
}

IOResult CityObject::Load(ILoad* iload) {
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kCablingChunk && iload->ReadString(cabling) != IO_OK) return IO_ERROR;
        iload->CloseChunk();
    }
    return r == IO_END ? IO_OK : IO_ERROR;
}

ClassDesc2* GetCityDesc() {
    static CityDesc d;
    return &d;
}

std::vector<INode*> CityNodes() {
    std::vector<INode*> out;
    collect(GetCOREInterface()->GetRootNode(), out);
    return out;
}

std::vector<INode*> WireCityObjects(const std::vector<INode*>& nodes, float messy, int layerMask) {
    std::vector<INode*> made;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const CityObject* city = cityOf(nodes[i]);
        if (!city) continue;
        // The process id separates running programs, the index separates cities within one call.
        const std::string path =
            (dir / ("KestrinCity_" + std::to_string(::getpid()) + "_" + std::to_string(i) + ".json")).string();
        FPValue result, report;
        std::string error;
        const bool called = city->ExportCabling(path) &&
                            CallFunction("KestrinCablesTool", "importCity",
                                         {FPValue::Str(path), FPValue::Float(messy), FPValue::Int(layerMask)}, result,
                                         error);
        // The error_code form does not throw when the export left no file. Removal precedes the
        // failure test, so it also happens before a break.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        // Nodes are taken before that test too, so those of a failing import still reach the
        // caller.
        made.insert(made.end(), result.nodes.begin(), result.nodes.end());
        // An import can return normally and still have failed; the start of the report tells.
        if (!called || !CallFunction("KestrinCablesTool", "lastReport", {}, report, error) ||
            report.s.rfind("Wire city failed: ", 0) == 0)
            break;
    }
    return made;
}

}  // namespace kestrin::platform
