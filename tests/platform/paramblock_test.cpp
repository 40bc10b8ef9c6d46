/*
 * Exercises a parameter block through one shared description that has a parameter of each kind the
 * tests need. The fixture hangs a fresh block on an owner that counts change messages, so a test
 * can check both what was stored and who was told. Values go in through SetValue, the table calls,
 * the rollout or a raw store, and the tests pin down which of these keep to the ranges. Undo goes
 * through the global hold, which has to be open when a change is made for that change to be
 * recorded.
 */
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "platform/interface.h"
#include "platform/paramblock.h"
#include "platform/undo.h"

using namespace kestrin::platform;

namespace {

// These ids are the keys of every call on the block. The raw store is addressed by index instead,
// so the load helper below converts with IDtoIndex.
enum { kCount = 0, kSize = 1, kOn = 2, kTint = 3, kFile = 4, kTarget = 5, kNodes = 6, kPoints = 7 };

// One static description serves all the tests, so they must not alter it. The map number ties a
// parameter to a rollout id: count and size go to 0, on and target to 1, and one without a map is
// on neither of the pages checked below.
ParamBlockDesc2& testDesc() {
    static ParamBlockDesc2 d(0, "params", nullptr, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                             {{0, 100, "Main", true}, {1, 101, "More", false}},
                             {
                                 {.id = kCount, .name = "count", .type = TYPE_INT, .flags = P_ANIMATABLE,
                                  .def = PBValue::Int(8), .rangeMin = 3, .rangeMax = 64, .label = "Count", .map = 0},
                                 {.id = kSize, .name = "size", .type = TYPE_WORLD, .flags = P_ANIMATABLE,
                                  .def = PBValue::Float(1.0f), .rangeMin = 0.001f, .rangeMax = 100, .label = "Size",
                                  .map = 0},
                                 {.id = kOn, .name = "on", .type = TYPE_BOOL, .def = PBValue::Bool(true), .map = 1},
                                 {.id = kTint, .name = "tint", .type = TYPE_RGBA, .flags = P_ANIMATABLE,
                                  .def = PBValue::Col({1.0f, 0.72f, 0.42f})},
                                 {.id = kFile, .name = "file", .type = TYPE_FILENAME},
                                 {.id = kTarget, .name = "target", .type = TYPE_INODE, .map = 1},
                                 {.id = kNodes, .name = "nodes", .type = TYPE_INODE_TAB, .flags = P_VARIABLE_SIZE},
                                 {.id = kPoints, .name = "points", .type = TYPE_POINT3_TAB, .flags = P_VARIABLE_SIZE},
                             });
    return d;
}

// Counts the change messages that reach the owner of a block.
struct Owner : ReferenceTarget {
    int changes = 0;
    // Starts at -1, which is no parameter's id, so a test can tell that no block has reported yet.
    ParamID last = -1;
    RefResult NotifyRefChanged(const Interval&, ReferenceTarget* t, PartID&, RefMessage m, bool) override {
        // Other kinds of message are let through uncounted, and the id is taken only when the
        // message comes from a parameter block.
        if (m == REFMSG_CHANGE) {
            ++changes;
            if (auto* pb = dynamic_cast<IParamBlock2*>(t)) last = pb->LastNotifyParamID();
        }
        return REF_SUCCEED;
    }
};

struct Fixture : ::testing::Test {
    Owner owner;
    IParamBlock2* pb = nullptr;
    void SetUp() override {
        ResetPlatform();
        pb = new IParamBlock2(&testDesc(), &owner);
        // This reference is what brings the block's messages to the owner; the change counts in
        // the tests depend on it.
        owner.ReplaceReference(0, pb, true);
    }
};

}  // namespace

TEST_F(Fixture, DefaultsByTypeAndNameLookup) {
    EXPECT_EQ(pb->GetInt(kCount), 8);
    EXPECT_FLOAT_EQ(pb->GetFloat(kSize), 1.0f);
    EXPECT_EQ(pb->GetInt(kOn), 1);
    Color c = pb->GetColor(kTint);
    EXPECT_FLOAT_EQ(c.g, 0.72f);
    EXPECT_EQ(pb->GetStr(kFile), "");
    EXPECT_EQ(pb->GetINode(kTarget), nullptr);
    EXPECT_EQ(pb->Count(kNodes), 0);
    EXPECT_EQ(testDesc().NameToID("size"), kSize);
    EXPECT_EQ(testDesc().NameToID("nope"), -1);
    // Wrong types and unknown ids are refused and leave the output alone.
    std::string s = "keep";
    Interval iv = FOREVER;
    // A float parameter is not turned into a string: the call fails before it writes to the
    // output.
    EXPECT_FALSE(pb->GetValue(kSize, 0, s, iv));
    EXPECT_EQ(s, "keep");
    EXPECT_FALSE(pb->SetValue(99, 0, 1));
    EXPECT_FALSE(pb->SetValue(kFile, 0, 2.0f));
    // Scripts may store values outside the range; reads give them back as stored.
    EXPECT_TRUE(pb->SetValue(kSize, 0, 0.0f));
    // Zero lies below the range minimum of 0.001 and is still returned, so code that divides by a
    // size cannot rely on the range alone.
    EXPECT_FLOAT_EQ(pb->GetFloat(kSize), 0.0f);
}

TEST_F(Fixture, KeysInterpolateAndNarrowValidity) {
    Interval iv = FOREVER;
    float v = 0;
    pb->GetValue(kSize, 320, v, iv);
    EXPECT_TRUE(iv.IsInfinite()) << "an unanimated value holds for all time";

    // Keys are made only while animate mode is on, so each test switches it off again straight
    // after the change it wants keyed.
    SetAnimateMode(true);
    ASSERT_TRUE(pb->SetValue(kSize, 1600, 11.0f));  // a key at 0 keeps the old value
    SetAnimateMode(false);
    EXPECT_EQ(pb->KeyCount(kSize), 2);
    struct Case {
        TimeValue t;
        float want;
        TimeValue validStart, validEnd;
    } cases[] = {
        {-100, 1.0f, TIME_NegInfinity, 0},
        {0, 1.0f, TIME_NegInfinity, 0},
        {800, 6.0f, 800, 800},
        {1600, 11.0f, 1600, TIME_PosInfinity},
        {5000, 11.0f, 1600, TIME_PosInfinity},
    };
    // Between the keys the value runs from 1 at time 0 to 11 at 1600, so 800 gives 1 + 10 * 0.5 =
    // 6 and holds for that instant only. At or outside an end key the value is constant, and the
    // interval reaches to infinity on that side.
    for (const Case& c : cases) {
        // Reads narrow the interval they are handed, so it is widened again each time to see this
        // read's validity by itself.
        iv = FOREVER;
        ASSERT_TRUE(pb->GetValue(kSize, c.t, v, iv));
        EXPECT_FLOAT_EQ(v, c.want) << c.t;
        EXPECT_EQ(iv.Start(), c.validStart) << c.t;
        EXPECT_EQ(iv.End(), c.validEnd) << c.t;
    }
    // A keyed value set with the animate button off changes the key at that time.
    pb->SetValue(kSize, 1600, 21.0f);
    // Halfway between 1 and the new 21 is 11, which shows that the key at 1600 was changed and the
    // one at 0 left as it was.
    EXPECT_FLOAT_EQ(pb->GetFloat(kSize, 800), 11.0f);
    // Integers round between keys; non-animatable parameters never key.
    SetAnimateMode(true);
    pb->SetValue(kCount, 160, 9);
    pb->SetValue(kOn, 160, false);
    SetAnimateMode(false);
    EXPECT_EQ(pb->GetInt(kCount, 120), 9);  // 8 + 0.75 rounds to 9
    // The keys are 8 at time 0 and 9 at 160, so time 40 gives 8.25, which rounds down to 8.
    EXPECT_EQ(pb->GetInt(kCount, 40), 8);
    EXPECT_FALSE(pb->IsAnimated(kOn));
    // Although it was set at time 160, the value has no key and therefore reads the same at time
    // 0.
    EXPECT_EQ(pb->GetInt(kOn, 0), 0);
}

TEST_F(Fixture, ChangesReachTheOwnerWithTheChangedId) {
    pb->SetValue(kCount, 0, 12);
    EXPECT_EQ(owner.changes, 1);
    EXPECT_EQ(owner.last, kCount);
    pb->Append(kPoints, Point3{1, 2, 3});
    pb->Append(kPoints, Point3{4, 5, 6});
    // The last argument is the index within the table, and the block reports it along with the id
    // when asked which parameter changed.
    pb->SetValue(kPoints, 0, Point3{7, 8, 9}, 1);
    EXPECT_EQ(owner.last, kPoints);
    int tab = -1;
    pb->LastNotifyParamID(tab);
    EXPECT_EQ(tab, 1);
    EXPECT_EQ(pb->Count(kPoints), 2);
    EXPECT_EQ(pb->GetPoint3(kPoints, 0, 1).x, 7.0f);
    EXPECT_FALSE(pb->SetValue(kPoints, 0, Point3{}, 2)) << "index beyond the table";
    EXPECT_TRUE(pb->SetCount(kNodes, 3));
    EXPECT_EQ(pb->Count(kNodes), 3);
    // Asking for five entries from index 1 of a table of three removes the two that exist. A start
    // beyond the end, as in the last call, is refused.
    EXPECT_TRUE(pb->Delete(kNodes, 1, 5));
    EXPECT_EQ(pb->Count(kNodes), 1);
    EXPECT_FALSE(pb->Delete(kNodes, 2, 1));
}

TEST_F(Fixture, NodeParametersPassOnTheirNodesChangesAndForgetDeletedNodes) {
    Interface* ip = GetCOREInterface();
    INode* pole = ip->CreateObjectNode(new TriObject(MakeBoxMesh({0, 0, 0}, {1, 1, 1})), "Pole");
    INode* other = ip->CreateObjectNode(nullptr, "Other");
    // Entry 0 stays empty, so a report of index 1 below can only come from the entry that holds
    // the node.
    pb->SetCount(kNodes, 2);
    pb->SetValue(kNodes, 0, other, 1);
    pb->SetValue(kTarget, 0, pole);
    // Filling in the parameters sent messages of its own, so the count starts again before the
    // node moves.
    owner.changes = 0;
    // The node tells the block that refers to it, and the block tells its owner, naming the
    // parameter that holds the node.
    pole->SetNodeTM(0, TransMatrix({5, 0, 0}));
    EXPECT_EQ(owner.changes, 1);
    EXPECT_EQ(owner.last, kTarget);
    other->SetNodeTM(0, TransMatrix({0, 5, 0}));
    EXPECT_EQ(owner.last, kNodes);
    int tab = -1;
    pb->LastNotifyParamID(tab);
    EXPECT_EQ(tab, 1);

    ip->DeleteNode(other);
    EXPECT_EQ(pb->Count(kNodes), 2) << "the table keeps its size";
    // The entry is emptied and not removed, so the entries around it keep their indices.
    EXPECT_EQ(pb->GetINode(kNodes, 0, 1), nullptr);
    EXPECT_EQ(owner.last, kNodes);
}

TEST_F(Fixture, UndoRestoresParameterChangesAsOneNamedStep) {
    // Made before the hold begins, so it is no part of the step and is the one point left after
    // the undo.
    pb->Append(kPoints, Point3{1, 0, 0});
    theHold.Begin();
    pb->SetValue(kCount, 0, 30);
    pb->SetValue(kFile, 0, std::string("wind.ktw"));
    pb->Append(kPoints, Point3{2, 0, 0});
    theHold.Accept("Edit things");
    ASSERT_EQ(theHold.UndoNames(), std::vector<std::string>{"Edit things"});
    owner.changes = 0;
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(pb->GetInt(kCount), 8);
    EXPECT_EQ(pb->GetStr(kFile), "");
    EXPECT_EQ(pb->Count(kPoints), 1);
    // The step recorded three changes, and undoing it restores them one by one with a message for
    // each.
    EXPECT_EQ(owner.changes, 3) << "each restore tells the owner";
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(pb->GetInt(kCount), 30);
    EXPECT_EQ(pb->Count(kPoints), 2);
    // Cancel undoes at once; changes outside a hold are not recorded.
    theHold.Begin();
    pb->SetValue(kCount, 0, 40);
    theHold.Cancel();
    EXPECT_EQ(pb->GetInt(kCount), 30);
    pb->SetValue(kCount, 0, 50);
    // The count is still the one step accepted earlier: neither the cancelled hold nor the change
    // made outside a hold added to it.
    EXPECT_EQ(theHold.UndoCount(), 1);
    // An empty step is still a step the user sees.
    theHold.Begin();
    theHold.Accept("Nothing");
    EXPECT_EQ(theHold.UndoCount(), 2);
}

// A drag appends entry by entry inside one hold: each insert's record must hold its entry,
// not the table, or a long stroke's undo step grows with the square of its length.
TEST_F(Fixture, TableInsertsUndoAndRedoWithRecordsThatDoNotGrowWithTheTable) {
    Interface* ip = GetCOREInterface();
    INode* wall = ip->CreateObjectNode(nullptr, "Wall");
    pb->Append(kPoints, Point3{-1, 0, 0});
    // Bytes the open hold takes for one more entry.
    auto appendBytes = [&](float x) {
        // The growth of the hold's size over one append is the cost of that append's record.
        const size_t before = theHold.Size();
        pb->Append(kPoints, Point3{x, 0, 0});
        return theHold.Size() - before;
    };
    theHold.Begin();
    // Measured on a table of one entry, then cancelled so that the table is back to one entry
    // before the long stroke.
    const size_t small = appendBytes(9);
    theHold.Cancel();
    ASSERT_EQ(pb->Count(kPoints), 1);

    theHold.Begin();
    for (int i = 0; i < 2000; ++i) pb->Append(kPoints, Point3{float(i), 0, 0});
    // The table is now -1, 0, 1 and so on. Putting 0.5 at index 1 and then -2 at index 0 gives -2,
    // -1, 0.5, 0, so the number i ends up at index i + 3. Inserting at the front and in the middle
    // checks that a record remembers its position and does not assume the end.
    pb->Insert(kPoints, 1, PBValue::Point({0.5f, 0, 0}));
    pb->Insert(kPoints, 0, PBValue::Point({-2, 0, 0}));
    pb->Append(kNodes, wall);
    EXPECT_EQ(appendBytes(2000), small) << "an insert into a long table records as much as into a short one";
    // The step has 2004 inserts, and the bound leaves four times the measured size for each.
    // Records that copied the table would hold about 2004 * 2004 / 2, or two million entries, and
    // fail it by far.
    EXPECT_LT(theHold.Size(), 2004 * 4 * small) << "the open step holds each entry once";
    theHold.Accept("Paint");

    // Run both after the edit and after the redo, so the redo has to rebuild the same order. The
    // 2004 points are the first one, the 2000 from the loop, two inserts and the last append.
    auto expectStroke = [&] {
        ASSERT_EQ(pb->Count(kPoints), 2004);
        EXPECT_EQ(pb->GetPoint3(kPoints, 0, 0).x, -2.0f);
        EXPECT_EQ(pb->GetPoint3(kPoints, 0, 1).x, -1.0f);
        EXPECT_EQ(pb->GetPoint3(kPoints, 0, 2).x, 0.5f);
        EXPECT_EQ(pb->GetPoint3(kPoints, 0, 3).x, 0.0f);
        EXPECT_EQ(pb->GetPoint3(kPoints, 0, 2002).x, 1999.0f);
        EXPECT_EQ(pb->GetPoint3(kPoints, 0, 2003).x, 2000.0f);
        ASSERT_EQ(pb->Count(kNodes), 1);
        EXPECT_EQ(pb->GetINode(kNodes, 0, 0), wall);
    };
    expectStroke();
    ASSERT_TRUE(theHold.Undo());
    ASSERT_EQ(pb->Count(kPoints), 1);
    EXPECT_EQ(pb->GetPoint3(kPoints, 0, 0).x, -1.0f);
    EXPECT_EQ(pb->Count(kNodes), 0);
    owner.changes = 0;
    // Undoing the append must also drop the block's link to the node, or this move would still
    // reach the owner.
    wall->SetNodeTM(0, TransMatrix({1, 0, 0}));
    EXPECT_EQ(owner.changes, 0) << "an undone node entry no longer passes on its node's changes";
    ASSERT_TRUE(theHold.Redo());
    expectStroke();
    wall->SetNodeTM(0, TransMatrix({2, 0, 0}));
    EXPECT_EQ(owner.last, kNodes) << "a redone node entry passes them on again";
}

TEST_F(Fixture, CloneCopiesValuesAndRemapsClonedNodesOnly) {
    Interface* ip = GetCOREInterface();
    INode* a = ip->CreateObjectNode(nullptr, "A");
    pb->SetValue(kTarget, 0, a);
    SetAnimateMode(true);
    pb->SetValue(kSize, 160, 3.0f);
    SetAnimateMode(false);
    RemapDir remap;
    auto* c = static_cast<IParamBlock2*>(remap.CloneRef(pb));
    ASSERT_NE(c, nullptr);
    // The node itself was not cloned in this remap, so the clone goes on pointing at the original.
    EXPECT_EQ(c->GetINode(kTarget), a);
    // The keys came along: 1 at time 0 and 3 at 160 give 2 at 80.
    EXPECT_FLOAT_EQ(c->GetFloat(kSize, 80), 2.0f);
    c->SetValue(kCount, 0, 60);
    EXPECT_EQ(pb->GetInt(kCount), 8) << "clones share nothing";
    EXPECT_EQ(remap.CloneRef(pb), c) << "a second request gives the same clone";
    // Nothing refers to the clone, so the test has to delete it.
    delete c;
}

TEST_F(Fixture, AutomaticRolloutsShowTheirParametersAndKeepToRanges) {
    Interface* ip = GetCOREInterface();
    // A bare class whose only use is to carry the block description to the edit calls. The values
    // edited are those of the owner's block.
    struct Desc : ClassDesc2 {
        ReferenceTarget* Create(bool) override { return nullptr; }
        const char* ClassName() override { return "Test"; }
        SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
        Class_ID ClassID() override { return {1, 2}; }
    } cd;
    cd.AddParamBlockDesc(&testDesc());
    cd.BeginEditParams(ip, &owner, 0, nullptr);
    ASSERT_EQ(ip->RollupPages().size(), 2u);
    HWND main = ip->FindRollupPage("Main");
    HWND more = ip->FindRollupPage("More");
    ASSERT_TRUE(main && more);
    EXPECT_TRUE(main->open);
    EXPECT_FALSE(more->open);
    EXPECT_EQ(main->paramIds, (std::vector<int>{kCount, kSize}));
    EXPECT_TRUE(ip->UserSetParam(main, kCount, PBValue::Int(500)));
    // Input from the rollout is clamped, so 500 becomes the maximum of 64, unlike a direct
    // SetValue.
    EXPECT_EQ(pb->GetInt(kCount), 64) << "the spinner keeps to the range";
    EXPECT_FALSE(ip->UserSetParam(main, kOn, PBValue::Int(0))) << "not on this rollout";
    // The accepted edit makes one undo step by itself, and the refused one leaves none.
    EXPECT_EQ(theHold.UndoCount(), 1);
    // The pages are taken down while the class description, a local of this test, still exists.
    cd.EndEditParams(ip, &owner, 0, nullptr);
    EXPECT_TRUE(ip->RollupPages().empty());
}

// A saved scene is input like any other: what it holds is kept to each parameter's range
// when it is loaded, while a copy keeps a value a script set outside it.
TEST_F(Fixture, LoadedValuesAreHeldToTheirRanges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Builds a store and puts it in whole, without SetValue, because this is the entry where
    // stored values are checked against the description.
    auto load = [&](ParamID id, PBValue v, std::vector<IParamBlock2::Key> keys = {}) {
        IParamBlock2::Store s;
        s.value = v;
        s.keys = std::move(keys);
        pb->SetRawStore(testDesc().IDtoIndex(id), std::move(s));
    };
    struct IntCase {
        int stored;
        int loaded;
    };
    // Values beyond either end go to the nearer bound, 3 or 64, while 10 is inside and stays as it
    // is.
    for (IntCase c : {IntCase{2000000000, 64}, IntCase{-5, 3}, IntCase{13959176, 64}, IntCase{INT_MIN, 3}, IntCase{10, 10}}) {
        load(kCount, PBValue::Int(c.stored));
        EXPECT_EQ(pb->GetInt(kCount), c.loaded) << c.stored;
    }
    struct FloatCase {
        float stored;
        float loaded;
    };
    // A world size follows the scene's unit, so only one that is not finite is replaced.
    const float inf = std::numeric_limits<float>::infinity();
    // Both 1e30 and 0.0004 lie outside the declared 0.001 to 100 and are kept. NaN and minus
    // infinity become the default of 1.
    for (FloatCase c : {FloatCase{1e30f, 1e30f}, FloatCase{0.0004f, 0.0004f}, FloatCase{nan, 1.0f},
                        FloatCase{-inf, 1.0f}, FloatCase{50.0f, 50.0f}}) {
        load(kSize, PBValue::Float(c.stored));
        EXPECT_FLOAT_EQ(pb->GetFloat(kSize), c.loaded) << c.stored;
    }
    load(kOn, PBValue::Int(7));
    // Any nonzero flag would count as true, but it is brought to exactly 1 so that it can be
    // compared.
    EXPECT_EQ(pb->GetInt(kOn), 1);

    // Keys too, and they are read in time order however they were stored; times at the ends
    // of the tick range interpolate without overflowing.
    load(kCount, PBValue::Int(8), {{INT_MAX, PBValue::Int(-50)}, {INT_MIN, PBValue::Int(900)}});
    EXPECT_EQ(pb->GetInt(kCount, INT_MIN), 64);
    EXPECT_EQ(pb->GetInt(kCount, INT_MAX), 3);
    // The keys are clamped to 64 and 3 first. Time 0 is a hair over halfway between them, so 64 -
    // 30.5 comes to just under 33.5 and rounds to 33. The distance between the two times does not
    // fit an int, so it has to be taken in a wider type.
    EXPECT_EQ(pb->GetInt(kCount, 0), 33);

    pb->SetValue(kCount, 0, 1000);  // a script may store beyond the range
    RemapDir remap;
    auto* c = static_cast<IParamBlock2*>(remap.CloneRef(pb));
    // Cloning must copy values as they are and not go through the checks that a loaded store gets.
    EXPECT_EQ(c->GetInt(kCount), 1000);
    delete c;
}
