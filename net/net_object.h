#pragma once
// The cable network as a scene object ("KestrinCableNet"): many spans and trays, given as a
// whole (by the city import or a scene load) and never edited one by one. It evaluates them
// at a time (sway, tornado), builds its mesh for rendering and for "Full cable (mesh)", shows
// a thinned line list or dots otherwise, draws the "KESTRIN CABLE NET" label, and saves its
// lists in the scene as chunks: 0x5301 the spans (count, then 40-byte records), 0x5302 one
// per tray, and the result of the last tornado follow, 0x5303 with 0x5304 its kept spans.
// Span coordinates are object coordinates.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/centre_lines.h"
#include "host/creation_hook.h"
#include "host/line_item.h"
#include "host/mark_item.h"
#include "net/net_mesh.h"
#include "net/records.h"
#include "net/spans.h"
#include "platform/display.h"
#include "platform/object.h"
#include "tornado/follow.h"

namespace kestrin {

inline constexpr platform::Class_ID kNetClassID(0x65dadd67, 0xc568356f);
inline constexpr const char* kNetClassName = "KestrinCableNet";
inline constexpr const char* kNetLabel = "KESTRIN CABLE NET";

// Chunk ids and the counts a loaded chunk may claim.
constexpr uint16_t kNetSpansChunk = 0x5301;
constexpr uint16_t kNetTrayChunk = 0x5302;
constexpr uint16_t kNetFollowChunk = 0x5303;
constexpr uint16_t kNetKeptChunk = 0x5304;
constexpr int64_t kNetMaxLoadedSpans = 50000000;  // spans, and entries of the kept list
constexpr int64_t kNetMaxTrayPoints = 1000000;

// The thinned viewport display: the network's line list in the node's wire colour.
class NetLineItem : public LineListItem {};

class CableNetObject : public platform::SimpleObject2,
                       public platform::IObjectDisplay2,
                       public LineListItem::Source,
                       public ICentreLines {
public:
    CableNetObject();
    ~CableNetObject() override;

    void GetClassName(std::string& s) const override { s = kNetClassName; }
    platform::Class_ID ClassID() const override { return kNetClassID; }
    std::string GetObjectName() override { return kNetClassName; }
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
    void GetWorldBoundBox(platform::TimeValue t, platform::INode* inode, platform::ViewExp* vpt,
                          platform::Box3& box) override;
    void GetLocalBoundBox(platform::TimeValue t, platform::INode* inode, platform::ViewExp* vpt,
                          platform::Box3& box) override;
    void GetDeformBBox(platform::TimeValue t, platform::Box3& box, const platform::Matrix3* tm = nullptr,
                       bool useSel = false) override;
    platform::CreateMouseCallBack* GetCreateMouseCallBack() override;
    bool CanConvertToType(platform::Class_ID cid) override;
    platform::Object* ConvertToType(platform::TimeValue t, platform::Class_ID cid) override;
    platform::Mesh* GetRenderMesh(platform::TimeValue t, platform::INode* inode, bool& needDelete) override;
    void BuildMesh(platform::TimeValue t) override;

    platform::IParamBlock2* GetParamBlockByID(platform::BlockID id) const { return id == 0 ? pblock2 : nullptr; }

    // The content. Replacing it takes both lists over, counts a new content and display
    // version, drops the built mesh and tells the host.
    const std::vector<NetSpan>& Spans() const { return spans_; }
    const std::vector<NetTray>& Trays() const { return trays_; }
    void ReplaceContent(std::vector<NetSpan> spans, std::vector<NetTray> trays);
    uint64_t ContentVersion() const { return contentVersion_; }
    uint64_t DisplayVersion() const { return displayVersion_; }

    // The settings at t with the tornado pass run; the validity narrows to what they hold for.
    NetEvalSettings FillSettings(platform::TimeValue t, platform::Interval& valid);
    // The tornado pass at t with its own record (snap on, strength 1 before the pass).
    bool RunTornadoPass(platform::TimeValue t);
    const NetTornadoState& Tornado() const { return tornado_; }
    // The result of the last tornado follow, written in place by the follow; after it changes,
    // FollowChanged shows it in every view.
    FollowResult& Follow() { return follow_; }
    void FollowChanged();
    // What is played back at t: the follow result when "Play the tornado result" is on and
    // it has a frame and a wire, else nothing.
    NetFollowPlay PlaybackAt(platform::TimeValue t);
    // The mesh of every span and tray at t, whatever "Show as" says.
    platform::Interval BuildFullMesh(platform::TimeValue t, CableMesh& out);
    // Every wire the full mesh at t sweeps (spans, played wires, tray cables), in world space.
    void CentreLinesAt(platform::TimeValue t, platform::INode* node, CentreLines& out) override;
    // The cached line list at t, rebuilt first when its key changed; key is the list's.
    const NetLineList& LineList(platform::TimeValue t, uint64_t& key) override;
    const std::shared_ptr<CableMarkItem>& MarkItem() const { return mark_; }
    const std::shared_ptr<NetLineItem>& LineItem() const { return lineItem_; }

private:
    NetTornadoParams tornadoParams(platform::TimeValue t) const;

    std::vector<NetSpan> spans_;
    std::vector<NetTray> trays_;
    FollowResult follow_;
    uint64_t displayVersion_ = 1;
    uint64_t contentVersion_ = 1;
    NetTornadoState tornado_;
    NetLineCache lines_;
    std::shared_ptr<NetLineItem> lineItem_;
    std::shared_ptr<CableMarkItem> mark_;
};

class NetObjDesc : public platform::ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    platform::ReferenceTarget* Create(bool loading) override;
    const char* ClassName() override { return kNetClassName; }
    platform::SClass_ID SuperClassID() override { return platform::GEOMOBJECT_CLASS_ID; }
    platform::Class_ID ClassID() override { return kNetClassID; }
    const char* Category() override { return "Tarnwick"; }
    platform::HINSTANCE HInstance() override;
};
platform::ClassDesc2* GetNetObjDesc();

// The network has no anchors and no status line of its own.
const CreationHook& netCreationHook();

// The network a node carries (its base object), or null.
CableNetObject* netOf(platform::INode* node);

}  // namespace kestrin
