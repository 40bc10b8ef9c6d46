#pragma once
// The wall run as a scene object ("KestrinCableRun"): a bundle of wires laid along the
// surfaces it lists, following a spline, a height or a painted stroke, held by clips. Every
// evaluation builds the path, the bundle and (when shown as a mesh) the mesh from the
// parameters; the geometry is worked out in world space and expressed in the object's own
// space through the inverse of its node's transform, so a run sits where its path is whatever
// its node does. It draws dots, lines or the full mesh, carries the "KESTRIN CABLE RUN" label,
// offers the "Wall run - status" rollout with the paint brush (run/brush_mode.h), plays back
// the result of its last tornado follow while "Play the tornado result" is on, and saves that
// result and its clip points as chunks 0x5501 and 0x5502. A pick finds the run where it is
// drawn: the wires shown (played back or laid out) in the lines and mesh modes, the laid-out
// clips and path in the dots mode.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cable/build.h"
#include "host/centre_lines.h"
#include "host/creation_hook.h"
#include "host/line_item.h"
#include "host/mark_item.h"
#include "host/origin_create.h"
#include "platform/display.h"
#include "platform/object.h"
#include "run/bundle.h"
#include "run/path.h"
#include "tornado/follow.h"

namespace kestrin {

inline constexpr platform::Class_ID kRunClassID(0x7a2c55e1, 0x4f13b9d0);
inline constexpr const char* kRunClassName = "KestrinCableRun";
inline constexpr const char* kRunLabel = "KESTRIN CABLE RUN";

// Scene-file chunks of the run: the follow result, and the clip points of that follow.
inline constexpr uint16_t kRunFollowChunk = 0x5501;
inline constexpr uint16_t kRunClipPointsChunk = 0x5502;
// The most clip points a chunk may claim.
inline constexpr int32_t kRunMaxClipPoints = 9999999;

// The item drawing a run's dots and lines.
class CableLineItem : public LineListItem {};

// --- host adapters of the path

// The world triangles of the surface nodes at t, in list order and face order; nodes that are
// not triangle-convertible geometric objects add nothing. valid narrows to the surfaces' and
// their transforms' validity.
WallTriangles collectWallTriangles(const std::vector<platform::INode*>& surfaces, platform::TimeValue t,
                                   platform::Interval& valid);

// World samples of the first curve of the spline node at t, about two wire diameters apart
// (see splineIntervals). False, with samples left empty, when the node is not a shape.
bool sampleSpline(platform::INode* spline, platform::TimeValue t, float wireRadius, float sceneScale,
                  platform::Interval& valid, std::vector<V3>& samples);

// The run's mesh into the host mesh: vertices through worldToObject, wire colours moved to
// start at the one-based firstMatID (clip and screw IDs are already absolute), UVs on map
// channel 1.
void exportRunMesh(const CableMesh& mesh, const platform::Matrix3& worldToObject, int32_t colors,
                   int32_t firstMatID, platform::Mesh& out);

class CableRunObject : public platform::SimpleObject2,
                       public platform::IObjectDisplay2,
                       public LineListItem::Source,
                       public ICentreLines {
public:
    CableRunObject();
    ~CableRunObject() override;

    void GetClassName(std::string& s) const override { s = kRunClassName; }
    platform::Class_ID ClassID() const override { return kRunClassID; }
    std::string GetObjectName() override { return kRunClassName; }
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
    platform::Object* ConvertToType(platform::TimeValue t, platform::Class_ID cid) override;
    platform::Mesh* GetRenderMesh(platform::TimeValue t, platform::INode* inode, bool& needDelete) override;
    void BuildMesh(platform::TimeValue t) override;

    platform::IParamBlock2* GetParamBlockByID(platform::BlockID id) const { return id == 0 ? pblock2 : nullptr; }

    // Evaluates at t unless the last evaluation still holds there.
    void Evaluate(platform::TimeValue t) { UpdateMesh(t); }
    // Of the last evaluation: the trimmed path and the bundle (world space), the status text,
    // the world-to-object transform and how many evaluations there were.
    const RunPath& Path() const { return path_; }
    const RunBundle& Bundle() const { return bundle_; }
    const std::string& StatusText() const { return status_; }
    const platform::Matrix3& WorldToObject() const { return worldToObject_; }
    uint64_t BuildCount() const { return builds_; }

    // The wires of the bundle shown at t (played back while the follow plays), world space,
    // with their radii.
    void CentreLinesAt(platform::TimeValue t, platform::INode* node, CentreLines& out) override;

    // The viewport's segment list at t in object space, rebuilt only when its key changed.
    const std::vector<V3>& LineList(platform::TimeValue t, uint64_t& key) override;

    // Per clip of the last follow: the index of its point on the wires and that point's rest
    // position (world). Saved and loaded with the scene.
    const std::vector<int32_t>& ClipPointIndices() const { return clipPointIndex_; }
    const std::vector<V3>& ClipPointRest() const { return clipPointRest_; }
    void SetClipPoints(std::vector<int32_t> indices, std::vector<V3> rest);

    // The result of the last tornado follow, written in place by the follow; after it changes,
    // FollowChanged shows it in every view. The status text stays until the next evaluation.
    FollowResult& Follow() { return follow_; }
    void FollowChanged();
    void SetStatusText(std::string text) { status_ = std::move(text); }
    // A run whose mesh would have more than limits.maxTriangles triangles shows no mesh (its
    // lines and dots still show) and says so in its status.
    void SetBuildLimits(const CableBuildLimits& limits) { limits_ = limits; }
    // The bundle the last evaluation shows: played back from the follow result when playback
    // was on at its time ("dynamics" and a result with a frame and a wire), else as laid out.
    const RunBundle& ShownBundle() const { return playing_ ? played_ : bundle_; }
    bool Playing() const { return playing_; }

    const std::shared_ptr<CableMarkItem>& MarkItem() const { return mark_; }
    const std::shared_ptr<CableLineItem>& LineItem() const { return lineItem_; }

private:
    void fillRenderMesh(platform::TimeValue t, platform::Mesh& out);
    std::string tooBigText(int64_t faces) const;
    platform::Box3 runBox(platform::TimeValue t);

    RunPath path_;
    RunBundle bundle_;
    RunSettings settings_;
    CableBuildLimits limits_;
    std::string status_;
    platform::Matrix3 worldToObject_;
    uint64_t builds_ = 0;
    bool applyingStyle_ = false;
    std::vector<int32_t> clipPointIndex_;
    std::vector<V3> clipPointRest_;
    FollowResult follow_;
    RunBundle played_;
    bool playing_ = false;
    std::vector<V3> lines_;
    uint64_t linesKey_ = 0;
    bool linesCached_ = false;
    std::shared_ptr<CableLineItem> lineItem_;
    std::shared_ptr<CableMarkItem> mark_;
};

// The first click puts the run's node at the world origin and ends the creation.
class RunCreateCB : public OriginCreateCB {};

// The run's class descriptor. Create (not when loading) converts the length defaults from
// centimetres to scene units.
class RunDesc : public platform::ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    platform::ReferenceTarget* Create(bool loading) override;
    const char* ClassName() override { return kRunClassName; }
    platform::SClass_ID SuperClassID() override { return platform::GEOMOBJECT_CLASS_ID; }
    platform::Class_ID ClassID() override { return kRunClassID; }
    const char* Category() override { return "Tarnwick"; }
    platform::HINSTANCE HInstance() override;
};
platform::ClassDesc2* GetRunDesc();

// The run has no anchors; its status is the status rollout's, and it paints with its brush.
const CreationHook& runCreationHook();

// The run a node carries (its base object), or null.
CableRunObject* runOf(platform::INode* node);

}  // namespace kestrin
