#pragma once
// The tangle as a scene object ("KestrinCableTangle"): loose cables laid out in a box on the
// object's base plane and simulated, shown at every time as one frame of its cache (a bake
// over the animation range, or frames solved live as the time is scrubbed). It draws dots,
// lines or full tubes, renders tubes whatever it draws, carries the "KESTRIN CABLE TANGLE"
// label, offers the "Tangle - Simulate" rollout and saves its cache in the scene as chunks
// 0x5401 and 0x5402. Positions are in the object's own space.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/centre_lines.h"
#include "host/creation_hook.h"
#include "host/line_item.h"
#include "host/mark_item.h"
#include "platform/display.h"
#include "platform/object.h"
#include "tangle/cache.h"
#include "tangle/display.h"

namespace kestrin {

inline constexpr platform::Class_ID kTangleClassID(0x1d8e3f42, 0x6b0a97c5);
inline constexpr const char* kTangleClassName = "KestrinCableTangle";
inline constexpr const char* kTangleLabel = "KESTRIN CABLE TANGLE";

// The "Tangle - Simulate" rollout.
inline constexpr int kSimulateDialogId = 7800;
inline constexpr const char* kSimulateTitle = "Tangle - Simulate";
inline constexpr int kSimulateButton = 7801;
inline constexpr int kResetButton = 7802;
inline constexpr int kSimulateStatus = 7803;

class TangleLineItem : public LineListItem {};

class CableTangleObject : public platform::SimpleObject2,
                          public platform::IObjectDisplay2,
                          public LineListItem::Source,
                          public ICentreLines {
public:
    CableTangleObject();
    ~CableTangleObject() override;

    void GetClassName(std::string& s) const override { s = kTangleClassName; }
    platform::Class_ID ClassID() const override { return kTangleClassID; }
    std::string GetObjectName() override { return kTangleClassName; }
    void* GetInterface(platform::Interface_ID id) override;

    void BeginEditParams(platform::IObjParam* ip, unsigned flags, platform::ReferenceTarget* prev) override;
    void EndEditParams(platform::IObjParam* ip, unsigned flags, platform::ReferenceTarget* next) override;
    platform::IOResult Save(platform::ISave* isave) override;
    platform::IOResult Load(platform::ILoad* iload) override;
    platform::RefResult NotifyRefChanged(const platform::Interval& iv, platform::ReferenceTarget* hTarget,
                                         platform::PartID& part, platform::RefMessage msg,
                                         bool propagate) override;
    platform::ReferenceTarget* Clone(platform::RemapDir& remap) override;
    bool UpdatePerNodeItems(const platform::UpdateDisplayContext& ctx, platform::UpdateNodeContext& nodeCtx,
                            platform::IRenderItemContainer& target) override;
    int HitTest(platform::TimeValue t, platform::INode* inode, int type, int crossing, int flags,
                platform::IPoint2* p, platform::ViewExp* vpt) override;
    void GetLocalBoundBox(platform::TimeValue t, platform::INode* inode, platform::ViewExp* vpt,
                          platform::Box3& box) override;
    void GetWorldBoundBox(platform::TimeValue t, platform::INode* inode, platform::ViewExp* vpt,
                          platform::Box3& box) override;
    void GetDeformBBox(platform::TimeValue t, platform::Box3& box, const platform::Matrix3* tm = nullptr,
                       bool useSel = false) override;
    platform::CreateMouseCallBack* GetCreateMouseCallBack() override;
    bool CanConvertToType(platform::Class_ID cid) override;
    platform::Object* ConvertToType(platform::TimeValue t, platform::Class_ID cid) override;
    platform::Mesh* GetRenderMesh(platform::TimeValue t, platform::INode* inode, bool& needDelete) override;
    void BuildMesh(platform::TimeValue t) override;

    platform::IParamBlock2* GetParamBlockByID(platform::BlockID id) const { return id == 0 ? pblock2 : nullptr; }

    // The cache and what it reads of the parameters (at time 0).
    const TangleCache& Cache() const { return cache_; }
    TangleInputs Inputs() const;
    // The host's operations for the cache: prompt line, progress bar, Esc, clock, redraw.
    TangleHostOps HostOps();

    // The positions shown at t (may run the live solve).
    const std::vector<V3>& FrameAt(platform::TimeValue t);
    // Polylines of every stride-th cable at t, split at tears.
    std::vector<Polyline> DisplayPolylines(platform::TimeValue t, int64_t stride);
    // Every cable at t as the tubes show it, split at tears, in world space.
    void CentreLinesAt(platform::TimeValue t, platform::INode* node, CentreLines& out) override;
    // The tube mesh of every cable at t, whatever "Show as" says.
    void TubeMesh(platform::TimeValue t, CableMesh& out);
    // The viewport's segment list at t, rebuilt only when its key changed.
    const std::vector<V3>& LineList(platform::TimeValue t, uint64_t& key) override;

    // Bakes the animation range ("SIMULATE"); the report also goes to the status. False when
    // a step failed.
    bool Simulate(std::string& report);
    // Drops the cache ("Reset").
    void Reset();
    // The rollout's status: the cache's status text, or what to do next and the device.
    std::string StatusText() const;

    const std::shared_ptr<CableMarkItem>& MarkItem() const { return mark_; }
    const std::shared_ptr<TangleLineItem>& LineItem() const { return lineItem_; }

private:
    // After a scene load the keys are made from the loaded parameters, which the host restores
    // after the object's own chunks.
    void settleLoadedKeys();
    platform::Box3 localBox(platform::TimeValue t);
    void fillTubes(platform::TimeValue t, platform::Mesh& out);

    TangleCache cache_;
    bool keysPending_ = false;
    std::vector<V3> segments_;
    uint64_t segmentsKey_ = 0;
    std::shared_ptr<TangleLineItem> lineItem_;
    std::shared_ptr<CableMarkItem> mark_;
    CableMesh tubes_;  // the last tubes swept, kept so that the next frame's reuse its lists
};

// One click puts a tangle at the (snapped) construction-plane point.
class TangleCreateCB : public platform::CreateMouseCallBack {
public:
    int proc(platform::ViewExp* vpt, int msg, int point, int flags, platform::IPoint2 m,
             platform::Matrix3& mat) override;
};

// The tangle's class descriptor. Create (not when loading) scales the size defaults from
// centimetres to scene units.
class TangleDesc : public platform::ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    platform::ReferenceTarget* Create(bool loading) override;
    const char* ClassName() override { return kTangleClassName; }
    platform::SClass_ID SuperClassID() override { return platform::GEOMOBJECT_CLASS_ID; }
    platform::Class_ID ClassID() override { return kTangleClassID; }
    const char* Category() override { return "Tarnwick"; }
    platform::HINSTANCE HInstance() override;
};
platform::ClassDesc2* GetTangleDesc();

// The tangle has no anchors; its status is the Simulate rollout's.
const CreationHook& tangleCreationHook();

// The tangle a node carries (its base object), or null.
CableTangleObject* tangleOf(platform::INode* node);

// The tangle whose rollouts are open, and that rollout's window; null when none.
CableTangleObject* editedTangle();
platform::HWND tangleSimulateRollout();

}  // namespace kestrin
