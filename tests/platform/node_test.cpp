// Node transforms in a hierarchy: a child's stored transform is relative to its parent.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/interface.h"

using namespace kestrin::platform;

namespace {

// The platform's state is shared by the whole process, so it is reset on both sides of each test.
// The interface pointer is fetched once, before SetUp runs its reset, and is still used
// afterwards.
class NodeHierarchy : public ::testing::Test {
protected:
    void SetUp() override { ResetPlatform(); }
    void TearDown() override { ResetPlatform(); }
    Interface* ip = GetCOREInterface();
};

// Compares with a tolerance because the quarter turn below is given as a rounded float, so its
// sines and cosines are not exact zeros and ones.
void expectNear(Point3 a, Point3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST_F(NodeHierarchy, ChildFollowsAnAnimatedParentAndNarrowsValidity) {
    INode* pole = ip->CreateObjectNode(nullptr, "Pole");
    INode* arm = ip->CreateObjectNode(nullptr, "Arm");
    pole->AttachChild(arm);
    // The arm gets a static matrix and no keys, so whatever varies over time in its world
    // transform comes from the pole.
    arm->SetTMRaw(RotateZMatrix(1.5707963f) * TransMatrix({0, 0, 500}), {});
    pole->SetTMRaw(TransMatrix({0, 0, 0}), {{0, TransMatrix({0, 0, 0})}, {300, TransMatrix({300, 0, 0})}});

    Interval valid = FOREVER;
    // The pole's keys run from x 0 at time 0 to x 300 at 300, giving 150 here, while the 500 in z
    // is the arm's own.
    Matrix3 tm = arm->GetNodeTM(150, &valid);
    expectNear(tm.GetTrans(), {150, 0, 500}, "halfway along the parent's move");
    expectNear(tm.GetRow(0), {0, 1, 0}, "own rotation kept");
    EXPECT_EQ(valid, Interval(150, 150)) << "the parent's animation limits the child";
    expectNear(arm->GetLocalTM(150).GetTrans(), {0, 0, 500}, "stored relative to the parent");

    valid = FOREVER;
    // Past the last key the pole holds still, so the result is valid from 300 onwards and not just
    // at the instant asked for.
    expectNear(arm->GetNodeTM(400, &valid).GetTrans(), {300, 0, 500}, "after the last key");
    EXPECT_EQ(valid, Interval(300, TIME_PosInfinity));
    // The object transform composes too.
    arm->SetObjOffsetTM(TransMatrix({1, 2, 3}));
    // The quarter turn takes the offset (1, 2, 3) to (-2, 1, 3). The arm then adds 500 in z and
    // the pole 300 in x, which gives (298, 1, 503).
    expectNear(arm->GetObjectTM(300).GetTrans(), {298, 1, 503}, "offset, own rotation, parent");
}

TEST_F(NodeHierarchy, SetNodeTMAndAttachTakeWorldTransforms) {
    INode* parent = ip->CreateObjectNode(nullptr, "P");
    INode* child = ip->CreateObjectNode(nullptr, "C");
    parent->SetNodeTM(0, TransMatrix({100, 0, 0}));
    child->SetNodeTM(0, TransMatrix({10, 20, 30}));
    EXPECT_TRUE(child->GetNodeTM(0) == TransMatrix({10, 20, 30})) << "under the root: world as before";

    struct Case {
        bool keepTM;
        Point3 world;
    };
    for (const Case& c : {Case{false, {110, 20, 30}}, Case{true, {10, 20, 30}}}) {
        // The pass before left the child under the parent, so it goes back to the root and is
        // placed anew before each attach. Without keepTM its local x of 10 is added to the
        // parent's 100, giving 110.
        ip->GetRootNode()->AttachChild(child);
        child->SetNodeTM(0, TransMatrix({10, 20, 30}));
        parent->AttachChild(child, c.keepTM);
        expectNear(child->GetNodeTM(0).GetTrans(), c.world, c.keepTM ? "kept in the world" : "kept locally");
    }
    // Setting a child's world transform stores it relative to the parent.
    child->SetNodeTM(0, TransMatrix({0, 5, 0}));
    expectNear(child->GetNodeTM(0).GetTrans(), {0, 5, 0}, "world as set");
    // World x 0 under a parent at 100 is stored as -100, so moving the parent to 200 below puts
    // the child at 100.
    expectNear(child->GetLocalTM(0).GetTrans(), {-100, 5, 0}, "local to the parent");
    parent->SetNodeTM(0, TransMatrix({200, 0, 0}));
    expectNear(child->GetNodeTM(0).GetTrans(), {100, 5, 0}, "moves with the parent");
    // Deleting the parent hands the child to the root where it stands in the world.
    ip->DeleteNode(parent);
    EXPECT_EQ(child->GetParentNode(), ip->GetRootNode());
    expectNear(child->GetNodeTM(0).GetTrans(), {100, 5, 0}, "orphan keeps its world place");
}

TEST_F(NodeHierarchy, SavedSceneKeepsChildrenRelativeToTheirParents) {
    INode* parent = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "P");
    INode* child = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "C");
    parent->AttachChild(child);
    child->SetTMRaw(TransMatrix({0, 0, 50}), {});
    parent->SetTMRaw(Matrix3(), {{0, Matrix3()}, {160, TransMatrix({40, 0, 0})}});
    const std::string path = (std::filesystem::temp_directory_path() / "kestrin_node_hierarchy.kscn").string();
    ASSERT_TRUE(ip->SaveScene(path));
    ASSERT_TRUE(ip->LoadScene(path));
    std::filesystem::remove(path);
    // The nodes are looked up again by name, since the pointers from before the load belong to the
    // replaced scene.
    INode* c2 = ip->GetINodeByName("C");
    ASSERT_NE(c2, nullptr);
    expectNear(c2->GetNodeTM(160).GetTrans(), {40, 0, 50}, "still follows the parent after loading");
}

}  // namespace
