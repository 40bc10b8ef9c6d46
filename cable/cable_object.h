#pragma once
// The single cable as a scene object ("KestrinCable"): a procedural geometric object whose
// mesh is built at a time from its parameter block (reference 0) and its anchors. The mesh
// is built in world space and stored in the cable's own space, so moving the cable's node
// rebuilds it (through the node events of anchors_host.h). It offers the object display
// interface: the mesh and the "KESTRIN CABLES" label. It has no chunks of its own: the host
// saves the parameter block, and the tornado state is rebuilt after loading.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cable/build.h"
#include "cable/tension.h"
#include "core/response.h"
#include "cable/tornado.h"
#include "core/wind.h"
#include "host/centre_lines.h"
#include "host/creation_hook.h"
#include "host/mark_item.h"
#include "platform/display.h"
#include "platform/object.h"

namespace kestrin {

inline constexpr platform::Class_ID kCableClassID(0xc9037687, 0x5dff0405);
inline constexpr const char* kCableClassName = "KestrinCable";
inline constexpr const char* kCableLabel = "KESTRIN CABLES";

class CableObject : public platform::SimpleObject2,
                    public platform::IObjectDisplay2,
                    public ICentreLines,
                    public IPlacedCopies {
public:
    CableObject();
    ~CableObject() override;

    void GetClassName(std::string& s) const override { s = kCableClassName; }
    platform::Class_ID ClassID() const override { return kCableClassID; }
    std::string GetObjectName() override { return kCableClassName; }
    void* GetInterface(platform::Interface_ID id) override;

    void BeginEditParams(platform::IObjParam* ip, unsigned flags, platform::ReferenceTarget* prev) override;
    void EndEditParams(platform::IObjParam* ip, unsigned flags, platform::ReferenceTarget* next) override;
    platform::RefResult NotifyRefChanged(const platform::Interval& iv, platform::ReferenceTarget* hTarget,
                                         platform::PartID& part, platform::RefMessage msg,
                                         bool propagate) override;
    platform::ReferenceTarget* Clone(platform::RemapDir& remap) override;
    bool UpdatePerNodeItems(const platform::UpdateDisplayContext& ctx, platform::UpdateNodeContext& nodeCtx,
                            platform::IRenderItemContainer& target) override;
    int HitTest(platform::TimeValue t, platform::INode* inode, int type, int crossing, int flags,
                platform::IPoint2* p, platform::ViewExp* vpt) override;
    void GetWorldBoundBox(platform::TimeValue t, platform::INode* inode, platform::ViewExp* vpt,
                          platform::Box3& box) override;
    platform::CreateMouseCallBack* GetCreateMouseCallBack() override;
    void BuildMesh(platform::TimeValue t) override;

    platform::IParamBlock2* GetParamBlockByID(platform::BlockID id) const { return id == 0 ? pblock2 : nullptr; }
    // The status line of the last build, with the tornado pass's message.
    std::string StatusText() const;
    // The last built mesh, in world space.
    const CableMesh& BuiltMesh() const { return built_; }
    int32_t Wires() const { return wires_; }
    int32_t Bulbs() const { return bulbs_; }
    // The limits of this cable's builds: the defaults, unless a batch caller sets its own.
    void SetBuildLimits(const CableBuildLimits& limits) { limits_ = limits; }
    // The label item, made with the object.
    const std::shared_ptr<CableMarkItem>& MarkItem() const { return mark_; }
    // The tornado pass's message (empty without one) and the wind field it follows, or null.
    const std::string& TornadoMessage() const { return tornado_.message; }
    const WindField* TornadoWind() const { return tornado_.wind.field ? &*tornado_.wind.field : nullptr; }
    // Every wire's centre line as built at t, anchor to anchor (fittings not cut back).
    void CentreLinesAt(platform::TimeValue t, platform::INode* node, CentreLines& out) override;
    // The chain links and bulbs of the mesh built at t; null when there are none.
    const PlacedCopies* PlacedCopiesAt(platform::TimeValue t) override;
    // What the spans pull on the anchors at t, as the mesh valid at t was built (built first
    // when it is not valid there); scene lengths in the scene's unit.
    CableTensions Tensions(platform::TimeValue t);
    // True while a style preset is being written into the block.
    bool ApplyingPreset() const { return applyingPreset_; }

private:
    // The tornado pass for this build: true when a wind field is active, after setting the
    // tornado fields of settings (which then point into tornado_); the mesh is then valid
    // only at t.
    bool tornadoPass(platform::TimeValue t, CableSettings& settings);
    void buildMeshAt(platform::TimeValue t);

    std::shared_ptr<CableMarkItem> mark_;
    int32_t wires_ = 0;
    int32_t bulbs_ = 0;
    int32_t faces_ = 0;
    bool capped_ = false;
    std::string refusal_;  // why the last build made nothing, when it was refused
    CableBuildLimits limits_;
    // Tornado state, kept across builds (rebuilt after loading; dropped with the wind file).
    CableTornadoState tornado_;
    CableMesh built_;
    // The inputs of the last build, for its tensions: world anchors and the settings (whose
    // tornado fields point into tornado_, unchanged until the next build).
    Polyline builtAnchors_;
    CableSettings builtSettings_;
    PlacedCopies builtCopies_;
    bool applyingPreset_ = false;
};

// The custom bulb of the cable at t: the bulbNode's mesh in the node's own (pivot) space,
// with mapping channel 1 (or one mapping vertex) and material 0. False (and out not valid)
// when there is no usable bulb node: none, a cable, or an object without a triangle mesh.
bool readCustomBulb(CableObject* cable, platform::TimeValue t, platform::Interval& valid, CustomBulb& out);

// Validator of the bulbNode pick: an empty pick, or a node whose object is not a cable and
// evaluates to a geometric object that converts to a triangle mesh.
class BulbValidator : public platform::PBValidator {
public:
    bool Validate(const platform::PBValue& v) override;
};
platform::PBValidator* bulbValidator();

// The cable's class descriptor. Create (not when loading) scales the size defaults from
// centimetres to scene units.
class CableObjDesc : public platform::ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    platform::ReferenceTarget* Create(bool loading) override;
    const char* ClassName() override { return kCableClassName; }
    platform::SClass_ID SuperClassID() override { return platform::GEOMOBJECT_CLASS_ID; }
    platform::Class_ID ClassID() override { return kCableClassID; }
    const char* Category() override { return "Tarnwick"; }
    platform::HINSTANCE HInstance() override;
};
platform::ClassDesc2* GetCableObjDesc();

// What the scene builder needs of the cable class: its anchors and its status line.
const CreationHook& cableCreationHook();

// The cable a node carries (under its modifiers), or null.
CableObject* cableOf(platform::INode* node);

}  // namespace kestrin
