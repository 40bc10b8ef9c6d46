/*
 * Covers the scene from matrices and nodes up to whole files on disk. A small box class stands for
 * a plug-in object: its size lives in a parameter block, its mesh is rebuilt from that on demand,
 * and its note is saved in a chunk of its own. The tests follow a change from the block through
 * the object and node to a listener, and a scene through saving, clearing and loading. The last
 * part rewrites a saved file chunk by chunk to see what the loader makes of bad contents. The box
 * class has to be registered after each reset and before a load that needs it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/interface.h"
#include "platform/saveload.h"

using namespace kestrin::platform;

namespace {

constexpr Class_ID kBoxClass(0x1234, 0x5678);
enum { kSize = 0, kKeep = 1, kLinks = 2 };

class BoxDesc;
// Declared ahead because the box's constructor needs the class description, while the
// description's Create needs the complete box.
BoxDesc& boxDesc();

// A procedural box whose size is animatable; it keeps one chunk of its own.
class TestBox : public SimpleObject2 {
public:
    TestBox();
    Class_ID ClassID() const override { return kBoxClass; }
    void GetClassName(std::string& s) const override { s = "TestBox"; }
    // Starts from an interval of all time and lets the read narrow it. An unkeyed size therefore
    // leaves the mesh valid forever, and a size between keys leaves it valid for one instant.
    // UpdateMesh relies on this to decide whether to build again.
    void BuildMesh(TimeValue t) override {
        ivalid = FOREVER;
        float s = 0;
        pblock2->GetValue(kSize, t, s, ivalid);
        mesh = MakeBoxMesh({0, 0, 0}, {s, s, s});
    }
    // The new box comes with a block of its own, made by the constructor, which is replaced by the
    // clone of this one. Going through the remap makes references to nodes cloned in the same
    // operation follow along. The note is no parameter and has to be copied by hand.
    ReferenceTarget* Clone(RemapDir& remap) override {
        auto* c = new TestBox();
        c->ReplaceReference(0, remap.CloneRef(pblock2));
        c->note = note;
        BaseClone(this, c, remap);
        return c;
    }
    IOResult Save(ISave* s) override {
        s->BeginChunk(0x5501);
        s->WriteString(note);
        s->EndChunk();
        return IO_OK;
    }
    IOResult Load(ILoad* l) override {
        // Goes on until there are no more chunks. Each one opened is closed, including those with
        // an unknown id, so the reader moves on to the next even when nothing was read.
        while (l->OpenChunk() == IO_OK) {
            if (l->CurChunkID() == 0x5501) l->ReadString(note);
            l->CloseChunk();
        }
        return IO_OK;
    }
    std::string note;
};

class BoxDesc : public ClassDesc2 {
public:
    ReferenceTarget* Create(bool loading) override {
        auto* b = new TestBox();
        // A box made for the user starts at 2 and not at the default of 1. When loading, this is
        // left out because the size comes from the file.
        if (!loading) b->pblock2->SetValue(kSize, 0, 2.0f);  // creation-time scaling
        return b;
    }
    const char* ClassName() override { return "TestBox"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return kBoxClass; }
};

BoxDesc& boxDesc() {
    static BoxDesc d;
    // Adds itself to the class through the pointer to d, so it must exist before a box asks for
    // its automatic block. As a static after d, it is built on the first call, before d is
    // returned, and destroyed before d.
    static ParamBlockDesc2 pb(0, "params", &d, P_AUTO_CONSTRUCT, 0, {},
                              {{.id = kSize, .name = "size", .type = TYPE_WORLD, .flags = P_ANIMATABLE,
                                .def = PBValue::Float(1.0f)},
                               {.id = kKeep, .name = "keep", .type = TYPE_STRING},
                               {.id = kLinks, .name = "links", .type = TYPE_INODE_TAB, .flags = P_VARIABLE_SIZE}});
    return d;
}

// The block is made here, so pblock2 can be used as soon as the constructor returns, as Create
// does.
TestBox::TestBox() { boxDesc().MakeAutoParamBlocks(this); }

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("kestrin_platform_") + name)).string();
}

struct Scene : ::testing::Test {
    Interface* ip = GetCOREInterface();
    void SetUp() override {
        ResetPlatform();
        // LoadScene finds the class of a stored object by its id, so the description must be known
        // before any load, and the reset comes first.
        ip->RegisterClassDesc(&boxDesc());
    }
};

}  // namespace

TEST(Matrix, InverseAndCompositionRoundTrip) {
    // The rotation and the uneven scale do not commute, so multiplying in the wrong order would
    // show up in the comparison.
    Matrix3 a = RotateZMatrix(0.7f) * ScaleMatrix({2, 3, 4}) * TransMatrix({10, -5, 2});
    Matrix3 b = RotateXMatrix(-0.3f) * TransMatrix({1, 2, 3});
    Point3 p{1.5f, -2.0f, 0.25f};
    Point3 viaProduct = p * (a * b);
    Point3 stepwise = (p * a) * b;
    EXPECT_NEAR((viaProduct - stepwise).Length(), 0.0f, 1e-4f) << "a * b applies a first";
    Point3 back = (p * a) * Inverse(a);
    EXPECT_NEAR((back - p).Length(), 0.0f, 1e-4f);
    // A direction is turned and scaled but not moved, so a pure translation leaves it unchanged.
    EXPECT_EQ(VectorTransform(TransMatrix({5, 5, 5}), Point3{1, 0, 0}), (Point3{1, 0, 0}));
    EXPECT_TRUE(Inverse(ScaleMatrix({0, 1, 1})).IsIdentity()) << "a singular matrix inverts to the identity";
    Box3 box({0, 0, 0}, {1, 1, 1});
    Box3 moved = box * TransMatrix({2, 0, 0});
    EXPECT_EQ(moved.pmin.x, 2.0f);
    Ray r{{-5, 0.5f, 0.5f}, {1, 0, 0}};
    // The ray starts at x -5 and meets the face at x 0, a distance of 5. A ray that misses, as the
    // next one at y 3 does, gives a negative number.
    EXPECT_FLOAT_EQ(RayBoxEntry(r, box), 5.0f);
    EXPECT_LT(RayBoxEntry(Ray{{-5, 3, 0.5f}, {1, 0, 0}}, box), 0.0f);
}

TEST_F(Scene, NodeNamesAreMadeUniqueAndNodesFormATree) {
    INode* a = ip->CreateObjectNode(nullptr, "Cables_Power");
    INode* b = ip->CreateObjectNode(nullptr, "Cables_Power");
    INode* c = ip->CreateObjectNode(nullptr, "Cables_Power");
    INode* d = ip->CreateObjectNode(nullptr, "Box001");
    INode* e = ip->CreateObjectNode(nullptr, "Box001");
    EXPECT_EQ(a->GetName(), "Cables_Power");
    // A name without a number gets 001, while one that already ends in a number counts on from it,
    // so Box001 leads to Box002.
    EXPECT_EQ(b->GetName(), "Cables_Power001");
    EXPECT_EQ(c->GetName(), "Cables_Power002");
    EXPECT_EQ(d->GetName(), "Box001");
    EXPECT_EQ(e->GetName(), "Box002");
    EXPECT_NE(a->GetHandle(), b->GetHandle());
    EXPECT_EQ(ip->GetINodeByHandle(c->GetHandle()), c);
    a->AttachChild(b);
    b->AttachChild(a);  // would make a cycle: refused
    EXPECT_EQ(b->GetParentNode(), a);
    EXPECT_EQ(a->GetParentNode(), ip->GetRootNode());
    std::vector<INode*> order = ip->AllNodes();
    // The root is not in the list, which holds just the five nodes made here.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], a);
    EXPECT_EQ(order[1], b) << "depth first";
    ip->DeleteNode(a);
    EXPECT_EQ(b->GetParentNode(), ip->GetRootNode()) << "children move up to the root";
    EXPECT_EQ(ip->GetINodeByName("Cables_Power"), nullptr);
    // Names are unique among the nodes that exist, so deleting one frees its name.
    EXPECT_EQ(ip->MakeNameUnique("Cables_Power"), "Cables_Power");
}

TEST_F(Scene, NodePropertiesAndAnimatedTransforms) {
    INode* n = ip->CreateObjectNode(new TriObject(MakeCylinderMesh({0, 0, 0}, 5, 100, 8)), "Pole");
    n->SetWireColor(RGBColor(255, 128, 0));
    // Red sits in the lowest byte: 255 is ff, green 128 is 80 in the byte above, and blue is 0.
    EXPECT_EQ(n->GetWireColor(), 0x000080ffu);
    n->SetObjectId(12);
    EXPECT_EQ(n->GetObjectId(), 12);
    bool baked = false;
    // A missing property returns false and is not the same as one that is set to false, which is
    // why the value comes back separately.
    EXPECT_FALSE(n->GetUserPropBool("KestrinTornadoBaked", baked));
    n->SetUserPropString("KestrinTornadoBaked", "True");
    EXPECT_TRUE(n->GetUserPropBool("KestrinTornadoBaked", baked));
    EXPECT_TRUE(baked);
    n->Hide(true);
    n->Freeze(true);
    EXPECT_TRUE(n->IsHidden() && n->IsFrozen());

    n->SetObjOffsetTM(TransMatrix({0, 0, 1}));
    SetAnimateMode(true);
    // With animate mode on, this makes a key at 1600 and keeps the old placement at time 0, so x
    // is 50 at 800.
    n->SetNodeTM(1600, TransMatrix({100, 0, 0}));
    SetAnimateMode(false);
    Interval iv = FOREVER;
    Matrix3 mid = n->GetNodeTM(800, &iv);
    EXPECT_FLOAT_EQ(mid.GetTrans().x, 50.0f);
    EXPECT_TRUE(iv == Interval(800, 800));
    EXPECT_FLOAT_EQ(n->GetObjectTM(1600).GetTrans().z, 1.0f) << "object offset applies before the node";
    // At time 0 the node still stands at its old place, so only the offset in z applies and x is
    // 0.
    EXPECT_FLOAT_EQ(n->GetObjTMBeforeWSM(0).GetTrans().x, 0.0f);
    ObjectState os = n->EvalWorldState(0);
    ASSERT_NE(os.obj, nullptr);
    EXPECT_EQ(os.obj->SuperClassID(), GEOMOBJECT_CLASS_ID);
}

TEST_F(Scene, SimpleObjectRebuildsOnlyWhenItsValidityRunsOut) {
    auto* box = static_cast<TestBox*>(boxDesc().Create(false));
    INode* n = ip->CreateObjectNode(box);
    // No name was given, so the node takes the object's class name.
    EXPECT_EQ(n->GetName(), "TestBox");
    box->UpdateMesh(0);
    box->UpdateMesh(500);
    EXPECT_EQ(box->buildCount, 1) << "valid for all time while nothing is animated";
    box->pblock2->SetValue(kSize, 0, 4.0f);
    box->UpdateMesh(500);
    EXPECT_EQ(box->buildCount, 2) << "a parameter change invalidates the mesh";
    EXPECT_FLOAT_EQ(box->mesh.getBoundingBox().pmax.x, 4.0f);

    SetAnimateMode(true);
    box->pblock2->SetValue(kSize, 1600, 8.0f);
    SetAnimateMode(false);
    box->UpdateMesh(800);
    box->UpdateMesh(800);
    box->UpdateMesh(960);
    // The size now runs from 4 to 8. The first update at 800 builds, the second finds the mesh
    // still valid, and 960 builds again, which makes two more than before.
    EXPECT_EQ(box->buildCount, 4) << "an animated size narrows the validity to the instant";
    EXPECT_TRUE(box->ObjectValidity(960) == Interval(960, 960));

    // Conversion makes a separate triangle object; a triangle object converts to itself.
    Object* tri = box->ConvertToType(960, triObjectClassID);
    ASSERT_NE(tri, nullptr);
    ASSERT_NE(tri, box);
    EXPECT_EQ(static_cast<TriObject*>(tri)->mesh.getNumFaces(), 12);
    EXPECT_EQ(tri->ConvertToType(0, triObjectClassID), tri);
    // The converted object is a new one that belongs to the caller, so it has to be deleted here.
    // The check above that it is not the box itself matters for that reason.
    tri->DeleteThis();
    EXPECT_EQ(box->ConvertToType(0, lineShapeClassID), nullptr);

    // Ray hits in object space and boxes in world space.
    n->SetNodeTM(0, TransMatrix({10, 0, 0}));
    float at = 0;
    Point3 nrm;
    // The node has just moved by 10 in x, but the ray is given in the object's space and still
    // hits at x 2. The top of the box at time 0 is at z 4, so from 50 the distance is 46.
    ASSERT_TRUE(box->IntersectRay(0, Ray{{2, 2, 50}, {0, 0, -1}}, at, nrm));
    EXPECT_FLOAT_EQ(at, 46.0f);
    EXPECT_FLOAT_EQ(nrm.z, 1.0f);
    EXPECT_FALSE(box->IntersectRay(0, Ray{{2, 2, 50}, {0, 0, 1}}, at, nrm)) << "only ahead of the origin";
    Box3 wb;
    box->GetWorldBoundBox(0, n, nullptr, wb);
    // The world box does include the node's move: the object's 0 to 4 becomes 10 to 14.
    EXPECT_FLOAT_EQ(wb.pmin.x, 10.0f);
    EXPECT_FLOAT_EQ(wb.pmax.x, 14.0f);
}

TEST_F(Scene, DerivedObjectsPassChangesAndFindTheirBase) {
    auto* box = static_cast<TestBox*>(boxDesc().Create(false));
    auto* stack = new DerivedObject(box);
    INode* n = ip->CreateObjectNode(stack, "Stacked");
    EXPECT_EQ(n->GetObjectRef()->FindBaseObject(), box);
    ASSERT_EQ(box->GetDependents().size(), 1u);
    EXPECT_EQ(box->GetDependents()[0], stack) << "the object's dependent is the stack, the stack's the node";
    EXPECT_EQ(stack->GetDependents()[0], n);
    // The stack has no modifiers, so evaluating it passes on the base object itself and not a
    // copy.
    EXPECT_EQ(n->EvalWorldState(0).obj, box);

    // Sits at the far end of the chain and counts the changes that get there.
    struct Listener : ReferenceMaker {
        int changes = 0;
        RefResult NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage m, bool) override {
            changes += m == REFMSG_CHANGE;
            return REF_SUCCEED;
        }
    } listener;
    listener.ReplaceReference(0, n, false);
    box->pblock2->SetValue(kSize, 0, 3.0f);
    // Exactly one message arrives for one change, so no link in the chain drops or doubles it.
    EXPECT_EQ(listener.changes, 1) << "block -> object -> stack -> node -> listener";
}

TEST(Chunks, NestedChunksRoundTripAndUnknownOnesAreSkipped) {
    ISave s;
    s.BeginChunk(0x10);
    s.WriteValue(int32_t(7));
    // Opened while 0x10 is still open, so it becomes part of that chunk's contents, after the
    // integer.
    s.BeginChunk(0x11);
    s.WriteString("inner");
    s.EndChunk();
    s.EndChunk();
    s.BeginChunk(0x20);
    s.WriteValue(3.5f);
    s.EndChunk();
    ASSERT_TRUE(s.Balanced());
    EXPECT_EQ(s.Write("x", 1, nullptr), IO_ERROR) << "writing outside a chunk";

    ILoad l(s.Bytes());
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x10);
    int32_t v = 0;
    // The integer lies before the inner chunk and has to be read first, since OpenChunk takes
    // whatever comes next as a chunk header.
    l.ReadValue(v);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    std::string str;
    EXPECT_EQ(l.ReadString(str), IO_OK);
    EXPECT_EQ(str, "inner");
    l.CloseChunk();
    EXPECT_EQ(l.OpenChunk(), IO_END) << "no more chunks inside 0x10";
    l.CloseChunk();
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x20);
    double tooBig = 0;
    // The chunk holds a 4-byte float, and a double would need 8 bytes, so the read fails instead
    // of running on.
    EXPECT_EQ(l.ReadValue(tooBig), IO_ERROR) << "reads stop at the chunk's end";
    l.CloseChunk();
    EXPECT_EQ(l.OpenChunk(), IO_END);

    // A length that runs past the file is an error, not a read past the end.
    std::vector<uint8_t> bad = s.Bytes();
    // The header is a 2-byte id followed by the length, lowest byte first. Setting the two lowest
    // length bytes to ff claims at least 65535 bytes, far more than there are.
    bad[2] = 0xff;
    bad[3] = 0xff;
    ILoad lb(bad);
    EXPECT_EQ(lb.OpenChunk(), IO_ERROR);
    // A string that claims more bytes than its chunk holds.
    ISave s2;
    s2.BeginChunk(1);
    // A string is stored with its length in front, so this stands for a string of a million bytes
    // with none following.
    s2.WriteValue(uint32_t(1000000));
    s2.EndChunk();
    ILoad l2(s2.Bytes());
    l2.OpenChunk();
    EXPECT_EQ(l2.ReadString(str), IO_ERROR);
}

TEST_F(Scene, SceneFileRoundTripsNodesObjectsBlocksAndChunks) {
    ip->SetSystemUnitScale(UNITS_METERS, 1.0);
    ip->SetAnimRange(Interval(160, 4800));
    INode* pole = ip->CreateObjectNode(new TriObject(MakeCylinderMesh({0, 0, 0}, 5, 100, 6)), "Pole");
    pole->SetNodeTM(0, TransMatrix({100, 0, 0}));
    pole->SetUserPropBool("KestrinTornadoBaked", true);
    pole->SetWireColor(RGBColor(1, 2, 3));
    auto* box = static_cast<TestBox*>(boxDesc().Create(false));
    box->note = "own chunk";
    INode* bn = ip->CreateObjectNode(box, "Box");
    pole->AttachChild(bn);
    box->pblock2->SetValue(kKeep, 0, std::string("kept"));
    box->pblock2->SetCount(kLinks, 2);
    // Entry 0 is left empty on purpose: the file has to keep both the gap and the position of the
    // reference after it.
    box->pblock2->SetValue(kLinks, 0, pole, 1);
    SetAnimateMode(true);
    box->pblock2->SetValue(kSize, 320, 9.0f);
    // The node is a child of the pole by now, so the world position given here is stored relative
    // to the pole, and its keys are read back through the parent.
    bn->SetNodeTM(320, TransMatrix({0, 50, 0}));
    SetAnimateMode(false);
    ip->CreateObjectNode(new LineShape({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}), "Path");

    std::string path = tempPath("scene.kscn");
    ASSERT_TRUE(ip->SaveScene(path));
    EXPECT_EQ(ip->GetCurFilePath(), path);
    ip->ResetScene();
    // The unit is changed so that the 100 checked below, one metre in centimetres, can only come
    // from the file.
    ip->SetSystemUnitScale(UNITS_CENTIMETERS, 1.0);
    ASSERT_TRUE(ip->LoadScene(path));

    EXPECT_DOUBLE_EQ(ip->GetSystemUnitScale(UNITS_CENTIMETERS), 100.0);
    EXPECT_EQ(ip->GetAnimRange().Start(), 160);
    INode* p2 = ip->GetINodeByName("Pole");
    INode* b2 = ip->GetINodeByName("Box");
    INode* l2 = ip->GetINodeByName("Path");
    ASSERT_TRUE(p2 && b2 && l2);
    EXPECT_EQ(b2->GetParentNode(), p2);
    EXPECT_FLOAT_EQ(p2->GetNodeTM(0).GetTrans().x, 100.0f);
    EXPECT_FLOAT_EQ(b2->GetNodeTM(160).GetTrans().y, 25.0f) << "transform keys survive";
    bool baked = false;
    EXPECT_TRUE(p2->GetUserPropBool("KestrinTornadoBaked", baked) && baked);
    EXPECT_EQ(p2->GetWireColor(), RGBColor(1, 2, 3));
    auto* box2 = dynamic_cast<TestBox*>(b2->GetObjectRef());
    ASSERT_NE(box2, nullptr);
    EXPECT_EQ(box2->note, "own chunk");
    EXPECT_FLOAT_EQ(box2->pblock2->GetFloat(kSize, 0), 2.0f) << "loading does not apply creation scaling";
    // The keys are 2 at time 0 and 9 at 320, so 160 gives 5.5.
    EXPECT_FLOAT_EQ(box2->pblock2->GetFloat(kSize, 160), 5.5f);
    EXPECT_EQ(box2->pblock2->GetStr(kKeep), "kept");
    ASSERT_EQ(box2->pblock2->Count(kLinks), 2);
    EXPECT_EQ(box2->pblock2->GetINode(kLinks, 0, 0), nullptr);
    EXPECT_EQ(box2->pblock2->GetINode(kLinks, 0, 1), p2) << "node references point at the loaded nodes";
    auto* tri = dynamic_cast<TriObject*>(p2->GetObjectRef());
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->mesh.getNumFaces(), 24);
    auto* line = dynamic_cast<LineShape*>(l2->GetObjectRef());
    ASSERT_NE(line, nullptr);
    EXPECT_FLOAT_EQ(line->CurveLength(0, 0), 20.0f);
    // The line has two legs of 10. Three quarters of the way is 15 along, halfway up the second
    // leg.
    EXPECT_FLOAT_EQ(line->CurvePoint(0, 0, 0.75f).y, 5.0f);

    // Moving the loaded pole still reaches the box through its block.
    int before = box2->buildCount;
    box2->UpdateMesh(0);
    p2->SetNodeTM(0, TransMatrix({0, 0, 0}));
    box2->UpdateMesh(0);
    // The first update builds the freshly loaded box. The mesh would still be valid for time 0, so
    // the second build happens only because the pole's move came through the links table and
    // invalidated it.
    EXPECT_EQ(box2->buildCount, before + 2);
    std::remove(path.c_str());
}

// A child made before its parent is cleared after it, and must not reach back to it.
TEST_F(Scene, ClearingKeepsNoChildOfADestroyedParent) {
    INode* child = ip->CreateObjectNode(nullptr, "Child");
    INode* parent = ip->CreateObjectNode(nullptr, "Parent");
    // The child was created first but hangs below the later node, so creation order and tree order
    // disagree, which is the case the clearing has to handle.
    parent->AttachChild(child);
    ip->ResetScene();
    EXPECT_EQ(ip->GetINodeByName("Child"), nullptr);
}

TEST_F(Scene, LoadRefusesFilesThatAreNotScenes) {
    std::string path = tempPath("junk.kscn");
    // Five bytes are fewer than the ten of a single chunk header.
    WriteFileBytes(path, {1, 2, 3, 4, 5});
    INode* keep = ip->CreateObjectNode(nullptr, "Keep");
    EXPECT_FALSE(ip->LoadScene(path));
    EXPECT_EQ(ip->GetINodeByName("Keep"), keep) << "a refused file leaves the scene alone";
    EXPECT_FALSE(ip->LoadScene(tempPath("missing.kscn")));
    std::remove(path.c_str());
}

namespace {

// A scene file as a tree of chunks, for making the files a hostile or broken writer would: a
// node (0x4b20) and an object (0x4b30) hold chunks, every other chunk raw bytes.
struct Chunk {
    uint16_t id = 0;
    // A chunk uses either its bytes or its child chunks. The writer takes the children whenever
    // there are any and ignores the bytes.
    std::vector<uint8_t> bytes;
    std::vector<Chunk> chunks;
};

// Turns the bytes into a tree, going into the two container kinds by calling itself. The input
// must be well formed, as SaveScene writes it, because the stored lengths are used without
// comparing them to n.
std::vector<Chunk> parseChunks(const uint8_t* b, size_t n) {
    std::vector<Chunk> out;
    for (size_t p = 0; p + 10 <= n;) {
        Chunk c;
        c.id = uint16_t(b[p] | b[p + 1] << 8);
        uint64_t len = 0;
        // Builds the 8-byte length from its highest byte down, as the lowest is stored first: the
        // bytes 05 01 and six zeros give 0x105, or 261.
        for (int i = 7; i >= 0; --i) len = len << 8 | b[p + 2 + size_t(i)];
        p += 10;
        if (c.id == 0x4b20 || c.id == 0x4b30) c.chunks = parseChunks(b + p, size_t(len));
        else c.bytes.assign(b + p, b + p + len);
        out.push_back(std::move(c));
        p += size_t(len);
    }
    return out;
}

// The reverse of parseChunks. Lengths are worked out from the finished body, so chunks that a test
// adds or empties are counted correctly in each container around them. The file is then well
// formed but odd in what it says.
std::vector<uint8_t> writeChunks(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out;
    for (const Chunk& c : chunks) {
        const std::vector<uint8_t> body = c.chunks.empty() ? c.bytes : writeChunks(c.chunks);
        out.push_back(uint8_t(c.id));
        out.push_back(uint8_t(c.id >> 8));
        for (int i = 0; i < 8; ++i) out.push_back(uint8_t(uint64_t(body.size()) >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace

// What a saved file holds is input: a unit scale that is no positive number, transform keys out
// of order, repeated or at the ends of the tick range, a node holding two objects. The scene
// loads usable and whole, keeping the first object.
TEST_F(Scene, LoadHoldsAFileToWhatTheSceneCanUse) {
    const std::string path = tempPath("hostile.kscn");
    // Zero, negative, not a number and infinite: each kind of unusable scale goes through the
    // whole round trip by itself.
    for (double scale : {0.0, -2.0, std::nan(""), HUGE_VAL}) {
        ResetPlatform();
        ip->RegisterClassDesc(&boxDesc());
        ip->SetSystemUnitScale(UNITS_METERS, scale);
        auto* box = static_cast<TestBox*>(boxDesc().Create(false));
        box->note = "first";
        INode* n = ip->CreateObjectNode(box, "Box");
        // Stored raw so that the four keys go to the file in this order, with time 0 twice.
        n->SetTMRaw(Matrix3(), {{TIME_PosInfinity, TransMatrix({0, 0, 30})},
                                {TIME_NegInfinity, TransMatrix({0, 0, -10})},
                                {0, TransMatrix({0, 0, 10})},
                                {0, TransMatrix({0, 0, 20})}});
        ASSERT_TRUE(ip->SaveScene(path));
        // The node's object chunk twice, and a second class chunk inside the first.
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(path, bytes));
        std::vector<Chunk> file = parseChunks(bytes.data(), bytes.size());
        for (Chunk& node : file) {
            if (node.id != 0x4b20) continue;
            // The object is the node's last chunk. It is copied before the edits, so the second
            // object does not get the extra class chunk put into the first.
            Chunk object = node.chunks.back();
            ASSERT_EQ(object.id, 0x4b30);
            Chunk second = object;
            // With its note gone, the second object can be told from the first: had it been kept,
            // the note would not read "first".
            second.chunks.back().bytes.clear();  // its own chunk, without the note
            // The first child is the class chunk, so its copy goes in right behind it and ahead of
            // the object's other data.
            node.chunks.back().chunks.insert(node.chunks.back().chunks.begin() + 1, object.chunks.front());
            node.chunks.push_back(second);
        }
        ASSERT_TRUE(WriteFileBytes(path, writeChunks(file)));

        ResetPlatform();
        ip->RegisterClassDesc(&boxDesc());
        ASSERT_TRUE(ip->LoadScene(path)) << scale;
        EXPECT_DOUBLE_EQ(ip->GetSystemUnitScale(UNITS_METERS), 1.0) << scale;
        INode* loaded = ip->GetINodeByName("Box");
        ASSERT_NE(loaded, nullptr);
        auto* kept = dynamic_cast<TestBox*>(loaded->GetObjectRef());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->note, "first");
        const auto& keys = loaded->TMKeys();
        ASSERT_EQ(keys.size(), 3u) << "one key per time";
        // Sorted by time, with one of the two keys at 0 dropped. The 10 expected at time 0 below
        // shows that the earlier one in the file is the one kept.
        EXPECT_TRUE(keys[0].t == TIME_NegInfinity && keys[1].t == 0 && keys[2].t == TIME_PosInfinity);
        const struct {
            TimeValue t;
            float z;
        } at[] = {{0, 10}, {TIME_NegInfinity, -10}, {TIME_PosInfinity, 30}, {TIME_PosInfinity / 2, 20}};
        for (const auto& a : at) EXPECT_NEAR(loaded->GetNodeTM(a.t).GetTrans().z, a.z, 1e-3f) << a.t;
    }
    std::remove(path.c_str());
}

TEST(Mesh, FacesKeepMaterialSmoothingEdgesAndMapChannelsThroughChunks) {
    TriObject tri;
    Mesh& m = tri.mesh;
    m.setNumVerts(3);
    m.setVert(0, {0, 0, 0});
    m.setVert(1, {1, 0, 0});
    m.setVert(2, {0, 1, 0});
    m.setNumFaces(1);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[0].setEdgeVisFlags(1, 0, 1);
    m.faces[0].setMatID(MtlID(65535));
    // Sets both the highest and the lowest bit, so a group mask cut short or treated as signed
    // would show.
    m.faces[0].setSmGroup(0x80000001u);
    EXPECT_EQ(m.faces[0].getMatID(), 65535) << "material ids use the full 16 bits";
    EXPECT_TRUE(m.faces[0].getEdgeVis(0) && !m.faces[0].getEdgeVis(1) && m.faces[0].getEdgeVis(2));
    m.faces[0].setMatID(2);
    EXPECT_TRUE(m.faces[0].getEdgeVis(2)) << "setting the material keeps the edge bits";
    EXPECT_FALSE(m.mapSupport(1));
    // A map channel has to be switched on before its vertices and faces are sized and filled.
    m.setMapSupport(1);
    m.setNumMapVerts(1, 2);
    m.mapVerts(1)[1] = {0.5f, 1.0f, 0.0f};
    m.mapFaces(1)[0].setTVerts(0, 1, 1);
    EXPECT_EQ(m.getNumMapVerts(1), 2);

    ISave s;
    // Save writes into the chunk that is open, and writing outside one is an error, so the test
    // provides the chunk that a scene file otherwise would.
    s.BeginChunk(1);
    ASSERT_EQ(tri.Save(&s), IO_OK);
    s.EndChunk();
    ILoad l(s.Bytes());
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    TriObject back;
    ASSERT_EQ(back.Load(&l), IO_OK);
    ASSERT_EQ(back.mesh.getNumFaces(), 1);
    EXPECT_EQ(back.mesh.faces[0].getMatID(), 2);
    EXPECT_EQ(back.mesh.faces[0].getSmGroup(), 0x80000001u);
    EXPECT_FALSE(back.mesh.faces[0].getEdgeVis(1));
    ASSERT_TRUE(back.mesh.mapSupport(1));
    EXPECT_FLOAT_EQ(back.mesh.mapVerts(1)[1].x, 0.5f);
    EXPECT_EQ(back.mesh.mapFaces(1)[0].t[2], 1u);
    EXPECT_FALSE(back.mesh.mapSupport(2));
    // The point lies 2 above the plane, and its foot (0.25, 0.25) is inside the triangle because
    // the two add up to less than 1, so the distance is straight down.
    EXPECT_NEAR(back.mesh.DistanceTo({0.25f, 0.25f, 2.0f}), 2.0f, 1e-5f);
}
