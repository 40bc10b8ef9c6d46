// The tornado tool's leftovers in the stand-in host: the tornado object keeps its two paths
// through a saved scene, the baked objects are found by their user property, and the
// companion follow needs a tornado.
#include "platform/tornado.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/interface.h"

using namespace kestrin::platform;

namespace {

struct Tornado : ::testing::Test {
    Interface* ip = GetCOREInterface();
    void SetUp() override { ResetPlatform(); }
    void TearDown() override { ResetPlatform(); }
};

TEST_F(Tornado, TheObjectKeepsItsFilesThroughASavedScene) {
    ip->CreateObjectNode(new TornadoObject("/bake/storm.ktw", "/bake/pieces.ktp"), "Storm");
    INode* shed = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "Shed");
    shed->SetUserPropBool(kTornadoBakedProperty, true);
    ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "Kept")->SetUserPropBool(kTornadoBakedProperty, false);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrin_tornado_" + std::to_string(::getpid()) + ".kcs")).string();
    ASSERT_TRUE(ip->SaveScene(path));
    ip->ResetScene();
    ASSERT_TRUE(ip->LoadScene(path));
    std::filesystem::remove(path);
    const std::vector<INode*> tornadoes = TornadoNodes();
    ASSERT_EQ(tornadoes.size(), 1u);
    EXPECT_EQ(tornadoes[0]->GetName(), "Storm");
    EXPECT_EQ(TornadoOf(tornadoes[0])->windFile, "/bake/storm.ktw");
    EXPECT_EQ(TornadoOf(tornadoes[0])->piecesFile, "/bake/pieces.ktp");
    const std::vector<INode*> baked = TornadoBakedNodes();
    ASSERT_EQ(baked.size(), 1u);
    EXPECT_EQ(baked[0]->GetName(), "Shed");

    // Nothing in the scene follows: no run or network.
    EXPECT_EQ(FollowTornadoObjects(tornadoes), "");
    EXPECT_EQ(FollowTornadoObjects({baked[0], nullptr}), "Select a KestrinTornado to follow.");
}

}  // namespace
