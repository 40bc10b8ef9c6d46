/*
 * Calls the library's entry points directly and checks what they report and what they change in
 * the host. Descriptors from LibClassDesc make objects, whose parameter blocks and creation hooks
 * are then examined. Starting takes two steps: loadPlugin registers the classes and notifications,
 * and the host's start-up notification then triggers the remaining work, such as the scene event
 * callback. LibShutdown undoes both steps. The platform and the library's state are shared by the
 * whole process, so the fixture shuts the library down and resets the platform after each test.
 */
#include "host/plugin.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/creation_hook.h"
#include "host/material_refresh.h"
#include "platform/interface.h"

namespace kestrin {
namespace {

using namespace platform;

class Plugin : public ::testing::Test {
protected:
    void SetUp() override { ResetPlatform(); }
    void TearDown() override {
        // Shutdown comes before the reset, while the host still has the registrations to withdraw.
        // It also runs after tests that never started the library, and a second time after the one
        // that shuts down by itself.
        LibShutdown();
        ResetPlatform();
    }
};

// Uses no fixture: these entry points must answer without the library having been started.
TEST(PluginEntryPoints, DescribeTheLibraryAndItsClasses) {
    EXPECT_STREQ(LibDescription(), "Kestrin Cables - cables, wires, ropes and string lights by Tarnwick");
    EXPECT_EQ(LibVersion(), 0x65904000u);
    EXPECT_EQ(NvOptimusEnablementCuda, 1u);
    EXPECT_EQ(sizeof(NvOptimusEnablementCuda), 4u);

    ASSERT_GE(LibNumberClasses(), 1);
    ClassDesc2* cd = LibClassDesc(0);
    ASSERT_EQ(cd, GetCableObjDesc());
    EXPECT_STREQ(cd->ClassName(), "KestrinCable");
    EXPECT_STREQ(cd->Category(), "Tarnwick");
    EXPECT_EQ(cd->SuperClassID(), SClass_ID(16));
    // The ids are written out as numbers instead of taken from the library's constants, so
    // changing a constant fails here.
    EXPECT_TRUE(cd->ClassID() == Class_ID(0xc9037687, 0x5dff0405));
    EXPECT_EQ(cd->IsPublic(), 1);
    // The cable, the network, the tangle and the wall run, in that order.
    const std::pair<const char*, Class_ID> classes[] = {{"KestrinCable", Class_ID(0xc9037687, 0x5dff0405)},
                                                         {"KestrinCableNet", Class_ID(0x65dadd67, 0xc568356f)},
                                                         {"KestrinCableTangle", Class_ID(0x1d8e3f42, 0x6b0a97c5)},
                                                         {"KestrinCableRun", Class_ID(0x7a2c55e1, 0x4f13b9d0)}};
    ASSERT_EQ(LibNumberClasses(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(LibClassDesc(i)->ClassName(), classes[i].first);
        EXPECT_TRUE(LibClassDesc(i)->ClassID() == classes[i].second) << i;
    }
    // Covers a negative index, the first index past the end (both the count and the literal 4) and
    // one far beyond; each must give null.
    for (int i : {-1, LibNumberClasses(), 4, 1000}) EXPECT_EQ(LibClassDesc(i), nullptr) << i;
    EXPECT_NE(pluginModule(), nullptr);
}

// Each test runs in a process of its own: here no object of any class has been made yet.
TEST_F(Plugin, EveryDescriptorOwnsItsParameterBlockBeforeAnyObjectExists) {
    for (int i = 0; i < LibNumberClasses(); ++i) {
        ClassDesc2* cd = LibClassDesc(i);
        SCOPED_TRACE(cd->ClassName());
        ASSERT_EQ(cd->NumParamBlockDescs(), 1);
        const ParamBlockDesc2* d = cd->GetParamBlockDescByID(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->int_name, "params");
        // The block must point back to the descriptor that owns it, not to that of another class.
        EXPECT_EQ(d->cd, cd);
        EXPECT_GT(d->Count(), 0);
        // Making an object uses that block and adds no second one.
        ReferenceTarget* made = cd->Create(false);
        auto* obj = dynamic_cast<SimpleObject2*>(made);
        ASSERT_NE(obj, nullptr);
        // Compares pointers: the object must use the very block description its descriptor already
        // held, not an equal copy.
        EXPECT_EQ(obj->pblock2->GetDesc(), d);
        EXPECT_EQ(LibClassDesc(i)->NumParamBlockDescs(), 1);
        made->DeleteThis();
    }
}

TEST_F(Plugin, EveryClassHasItsCreationHookAndNoOtherObjectHasOne) {
    for (int i = 0; i < LibNumberClasses(); ++i) {
        ReferenceTarget* made = LibClassDesc(i)->Create(false);
        auto* obj = dynamic_cast<Object*>(made);
        ASSERT_NE(obj, nullptr) << i;
        EXPECT_NE(creationHookOf(obj), nullptr) << LibClassDesc(i)->ClassName();
        made->DeleteThis();
    }
    // An object that is not of a library class has no hook, and asking with null gives null
    // instead of failing.
    TriObject plain(MakeBoxMesh({0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(creationHookOf(&plain), nullptr);
    EXPECT_EQ(creationHookOf(nullptr), nullptr);

    // The cable's hook: anchors, and the status line of its rollout.
    Interface* ip = GetCOREInterface();
    auto* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    INode* node = ip->CreateObjectNode(cable, "Cable");
    const CreationHook* hook = creationHookOf(node->GetObjectRef());
    // Fatal, because both functions are called through the hook just below.
    ASSERT_TRUE(hook && hook->placeAnchors && hook->status);
    // Each anchor pairs a node with a point; with null nodes these are two free points 500 units
    // apart, enough for one wire.
    hook->placeAnchors(node, {{nullptr, {0, 0, 100}}, {nullptr, {500, 0, 100}}});
    cable->UpdateMesh(0);
    // Finding the text at position 0 makes this a prefix test, so whatever follows the counts in
    // the status line is left open.
    EXPECT_EQ(hook->status(node).rfind("2 anchors, 1 wire", 0), 0u) << hook->status(node);
    // The cable's hook is handed a node that holds no cable and must answer with an empty text.
    INode* box = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "Box");
    EXPECT_EQ(hook->status(box), "");
}

TEST_F(Plugin, StartupAndShutdownRegisterAndUndoEverything) {
    Interface* ip = GetCOREInterface();
    ASSERT_EQ(loadPlugin(ip), 1);
    EXPECT_EQ(ip->FindClassDesc(GEOMOBJECT_CLASS_ID, kCableClassID), GetCableObjDesc());
    EXPECT_EQ(ip->NumNotifications(), 3);
    // Loading alone registers the notifications but no scene event callback; that waits for the
    // broadcast below.
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 0);

    // Start-up work waits for the host's start-up notification; a second start adds nothing.
    ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 1);
    EXPECT_NE(pluginNodeEventsKey(), 0u);
    EXPECT_FALSE(ip->ScriptRuns().empty());

    // Render notifications reach the material refresh.
    ip->BroadcastNotification(NOTIFY_PRE_RENDER);
    EXPECT_TRUE(materialRefreshRendering());
    ip->BroadcastNotification(NOTIFY_POST_RENDER);
    EXPECT_FALSE(materialRefreshRendering());

    // Leaves a timer pending on purpose, so that shutdown has one to cancel.
    requestMaterialRefresh();
    ASSERT_EQ(PendingTimerCount(), 1);
    EXPECT_EQ(LibShutdown(), 1);
    EXPECT_EQ(ip->NumNotifications(), 0);
    EXPECT_EQ(ip->GetISceneEventManager().NumCallbacks(), 0);
    EXPECT_EQ(pluginNodeEventsKey(), 0u);
    EXPECT_EQ(PendingTimerCount(), 0);

    // Counted after shutdown: neither another start-up broadcast nor a second of clock time, in
    // which a leftover timer could fire, may run a script.
    const size_t runs = ip->ScriptRuns().size();
    ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    AdvanceClock(1000);
    EXPECT_EQ(ip->ScriptRuns().size(), runs);
}

// The registered callback is the cable's: moving a cable's own node rebuilds it only once
// the library has started.
TEST_F(Plugin, StartedLibraryRebuildsACableWhoseNodeMoved) {
    Interface* ip = GetCOREInterface();
    loadPlugin(ip);
    auto* cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    INode* node = ip->CreateObjectNode(cable);
    IParamBlock2* pb = cable->GetParamBlockByID(0);
    pb->Append(kCableAnchorPoints, Point3{0, 0, 0});
    pb->Append(kCableAnchorPoints, Point3{100, 0, 0});

    // Returns how many builds one move causes. The first UpdateMesh uses up any build still due
    // from earlier changes, so only the move counts: a count going from 1 to 2 returns 1. Each
    // call needs a new x, or the node would not really move.
    auto buildsAfterMove = [&](float x) {
        cable->UpdateMesh(0);
        const int before = cable->buildCount;
        node->SetNodeTM(0, TransMatrix(Point3{x, 0, 0}));
        AdvanceClock(100);  // past the scene event manager's delay
        cable->UpdateMesh(0);
        return cable->buildCount - before;
    };
    // The library is loaded but not started, so no callback hears of the move and the mesh stays
    // as built.
    EXPECT_EQ(buildsAfterMove(10), 0);
    ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    // Exactly one build: the move is noticed, and it does not cause repeated work.
    EXPECT_EQ(buildsAfterMove(20), 1);
}

}  // namespace
}  // namespace kestrin
