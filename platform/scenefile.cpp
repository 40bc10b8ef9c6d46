// The scene file: a header, the scene settings, then one chunk per node in depth-first
// order (parents before children) with its transform, flags, user properties and object.
// An object is stored by super class and class id, followed by its parameter blocks
// (values, keys, tables; nodes by handle) and its own chunks. Loading makes each object
// through the registered class descriptor with loading = true, so no creation-time
// defaults are applied, then restores the blocks and lets the object read its chunks.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/interface.h"
#include "platform/saveload.h"

namespace kestrin::platform {

namespace {

// These ids are stored in files, so changing one makes the loader skip that chunk in scenes saved
// before. The kNode chunk holds the other kNode ones and kObject, which in turn holds the kObj
// ones.
constexpr uint16_t kHeader = 0x4b01;
constexpr uint16_t kSettings = 0x4b10;
constexpr uint16_t kNode = 0x4b20;
constexpr uint16_t kNodeIds = 0x4b21;
constexpr uint16_t kNodeName = 0x4b22;
constexpr uint16_t kNodeTM = 0x4b23;
constexpr uint16_t kNodeOffset = 0x4b24;
constexpr uint16_t kNodeFlags = 0x4b25;
constexpr uint16_t kNodeProps = 0x4b26;
constexpr uint16_t kObject = 0x4b30;
constexpr uint16_t kObjClass = 0x4b31;
constexpr uint16_t kObjBlock = 0x4b32;
constexpr uint16_t kObjData = 0x4b33;
// LoadScene accepts exactly this number, so raising it refuses every file written with the old
// one.
constexpr uint32_t kVersion = 1;

void writeMatrix(ISave& s, const Matrix3& m) {
    for (int i = 0; i < 4; ++i) {
        Point3 r = m.GetRow(i);
        s.WriteValue(r.x);
        s.WriteValue(r.y);
        s.WriteValue(r.z);
    }
}

// Stops at the first short read; rows read before it stay set in m.
bool readMatrix(ILoad& l, Matrix3& m) {
    for (int i = 0; i < 4; ++i) {
        Point3 r;
        if (l.ReadValue(r.x) != IO_OK || l.ReadValue(r.y) != IO_OK || l.ReadValue(r.z) != IO_OK) return false;
        m.SetRow(i, r);
    }
    return true;
}

// Every field is written whatever the parameter's type, so the reader can step over a value
// without knowing its type. A node goes out as its handle, 0 for none.
void writeValue(ISave& s, const PBValue& v) {
    s.WriteValue(int32_t(v.i));
    s.WriteValue(v.f);
    s.WriteValue(v.p.x);
    s.WriteValue(v.p.y);
    s.WriteValue(v.p.z);
    s.WriteString(v.s);
    s.WriteValue(uint32_t(v.n ? v.n->GetHandle() : 0));
}

// Node handles are kept in handles (one per value read) until every node exists.
bool readValue(ILoad& l, PBValue& v, std::vector<uint32_t>& handles) {
    int32_t i = 0;
    uint32_t h = 0;
    if (l.ReadValue(i) != IO_OK || l.ReadValue(v.f) != IO_OK || l.ReadValue(v.p.x) != IO_OK ||
        l.ReadValue(v.p.y) != IO_OK || l.ReadValue(v.p.z) != IO_OK || l.ReadString(v.s) != IO_OK ||
        l.ReadValue(h) != IO_OK)
        return false;
    v.i = i;
    v.n = nullptr;
    // A value without a node adds its 0 too; LoadScene takes the handles back by position, so none
    // may be left out.
    handles.push_back(h);
    return true;
}

// The smallest stored value, 28 bytes: integer, float, three coordinates, the length word of an
// empty string and the node handle. Keep it in step with writeValue, as the count checks below
// rest on it.
constexpr uint64_t kMinValueBytes = 4 + 4 + 12 + 4 + 4;

// Stores the reference index and block id, then for each parameter its id, type, value, keys and
// table. The id and type let readBlock match parameters after the class has reordered, dropped or
// retyped some.
void writeBlock(ISave& s, int refIndex, IParamBlock2* pb) {
    s.BeginChunk(kObjBlock);
    s.WriteValue(int32_t(refIndex));
    s.WriteValue(int16_t(pb->ID()));
    const ParamBlockDesc2* d = pb->GetDesc();
    s.WriteValue(uint32_t(d->Count()));
    for (int i = 0; i < d->Count(); ++i) {
        const IParamBlock2::Store& st = pb->RawStore(i);
        s.WriteValue(int16_t(d->params[size_t(i)].id));
        s.WriteValue(int32_t(d->params[size_t(i)].type));
        writeValue(s, st.value);
        s.WriteValue(uint32_t(st.keys.size()));
        for (const auto& k : st.keys) {
            s.WriteValue(int32_t(k.t));
            writeValue(s, k.v);
        }
        s.WriteValue(uint32_t(st.table.size()));
        for (const PBValue& v : st.table) writeValue(s, v);
    }
    s.EndChunk();
}

// One parameter read from the file but not yet applied. pb belongs to the loaded object, not to
// this record, and index is the parameter's position in the block's descriptor.
struct Fixup {
    IParamBlock2* pb;
    int index;
    IParamBlock2::Store store;
    std::vector<uint32_t> handles;  // value, keys, then table entries
};

// Reads one block into fixups without touching the block itself. False means the data is damaged
// and fails the whole load; a block that no longer fits returns true with the rest unread, and the
// caller's CloseChunk skips it.
bool readBlock(ILoad& l, Object* obj, std::vector<Fixup>& fixups) {
    int32_t refIndex = 0;
    int16_t blockId = 0;
    uint32_t count = 0;
    if (l.ReadValue(refIndex) != IO_OK || l.ReadValue(blockId) != IO_OK || l.ReadValue(count) != IO_OK) return false;
    // GetReference gives null for an index out of range, negative ones included, so a bad index
    // ends up as a missing block.
    auto* pb = dynamic_cast<IParamBlock2*>(obj->GetReference(refIndex));
    if (!pb || pb->ID() != blockId) return true;  // the class no longer has this block
    // A parameter takes at least 42 bytes: 6 for id and type, 28 for the value, 8 for the two
    // counts. A count of 100 thus needs 4200 bytes left; the 64-bit product cannot wrap.
    if (uint64_t(count) * (6 + kMinValueBytes + 8) > l.CurChunkLength()) return false;
    const ParamBlockDesc2* d = pb->GetDesc();
    for (uint32_t p = 0; p < count; ++p) {
        int16_t id = 0;
        int32_t type = 0;
        if (l.ReadValue(id) != IO_OK || l.ReadValue(type) != IO_OK) return false;
        // The index is negative when the class lacks the id. The entry is still read to its end,
        // because entries carry no length of their own and the next one starts right behind.
        Fixup f{pb, d->IDtoIndex(id), {}, {}};
        if (!readValue(l, f.store.value, f.handles)) return false;
        uint32_t nk = 0;
        // A key is a 4-byte time and a value, at least 32 bytes, so 10 keys need 320 bytes left.
        // Checking before the resize keeps a damaged count from claiming memory.
        if (l.ReadValue(nk) != IO_OK || uint64_t(nk) * (4 + kMinValueBytes) > l.CurChunkLength()) return false;
        f.store.keys.resize(nk);
        for (auto& k : f.store.keys) {
            int32_t t = 0;
            if (l.ReadValue(t) != IO_OK || !readValue(l, k.v, f.handles)) return false;
            k.t = t;
        }
        uint32_t nt = 0;
        if (l.ReadValue(nt) != IO_OK || uint64_t(nt) * kMinValueBytes > l.CurChunkLength()) return false;
        f.store.table.resize(nt);
        for (PBValue& v : f.store.table)
            if (!readValue(l, v, f.handles)) return false;
        // A parameter the class dropped, or one whose type changed, keeps its default.
        if (f.index < 0 || int32_t(d->params[size_t(f.index)].type) != type) continue;
        fixups.push_back(std::move(f));
    }
    return true;
}

}  // namespace

// Builds the whole scene in memory and touches the disk last, so an object that fails to save
// leaves the file already at path as it was. The path is remembered and the notification sent only
// after the write succeeded.
bool Interface::SaveScene(const std::string& path) {
    ISave s;
    s.BeginChunk(kHeader);
    s.Write("KSCN", 4, nullptr);
    s.WriteValue(kVersion);
    s.EndChunk();
    s.BeginChunk(kSettings);
    s.WriteValue(int32_t(GetFrameRate()));
    s.WriteValue(int32_t(animRange_.Start()));
    s.WriteValue(int32_t(animRange_.End()));
    s.WriteValue(int32_t(time_));
    s.WriteValue(int32_t(unitType_));
    s.WriteValue(unitScale_);
    s.EndChunk();
    // The order matters: LoadScene looks up a parent as soon as it has read the child, so parents
    // have to come first.
    for (INode* n : AllNodes()) {
        s.BeginChunk(kNode);
        s.BeginChunk(kNodeIds);
        s.WriteValue(uint32_t(n->handle_));
        // A child of the root stores parent 0, which the loader turns back into its own root_.
        s.WriteValue(uint32_t(n->parent_ && !n->parent_->root_ ? n->parent_->handle_ : 0));
        s.EndChunk();
        s.BeginChunk(kNodeName);
        s.WriteString(n->name_);
        s.EndChunk();
        s.BeginChunk(kNodeTM);
        writeMatrix(s, n->tm_);
        s.WriteValue(uint32_t(n->tmKeys_.size()));
        for (const auto& k : n->tmKeys_) {
            s.WriteValue(int32_t(k.t));
            writeMatrix(s, k.tm);
        }
        s.EndChunk();
        s.BeginChunk(kNodeOffset);
        writeMatrix(s, n->offset_);
        s.EndChunk();
        s.BeginChunk(kNodeFlags);
        s.WriteValue(uint32_t(n->wire_));
        s.WriteValue(int32_t(n->objectId_));
        s.WriteValue(uint8_t(n->hidden_));
        s.WriteValue(uint8_t(n->frozen_));
        s.EndChunk();
        s.BeginChunk(kNodeProps);
        s.WriteValue(uint32_t(n->props_.size()));
        for (const auto& [k, v] : n->props_) {
            s.WriteString(k);
            s.WriteString(v);
        }
        s.EndChunk();
        // What is stored is the object FindBaseObject returns, not the node's reference itself.
        // Without one the node gets no object chunk.
        Object* o = n->GetObjectRef() ? n->GetObjectRef()->FindBaseObject() : nullptr;
        if (o) {
            s.BeginChunk(kObject);
            // The class chunk must come first: the loader creates the object from it and skips
            // blocks and data met before that.
            s.BeginChunk(kObjClass);
            s.WriteValue(uint32_t(o->SuperClassID()));
            s.WriteValue(o->ClassID().a);
            s.WriteValue(o->ClassID().b);
            s.EndChunk();
            // The loop index is stored with the block, so references that are not parameter blocks
            // still count and the block finds its place again.
            for (int i = 0; i < o->NumRefs(); ++i)
                if (auto* pb = dynamic_cast<IParamBlock2*>(o->GetReference(i))) writeBlock(s, i, pb);
            s.BeginChunk(kObjData);
            // Three chunks are open here (node, object, data), and Save must return with the same
            // three.
            int depth = s.Depth();
            IOResult r = o->Save(&s);
            // An object that fails or leaves chunks open would make the file unreadable.
            if (r != IO_OK || s.Depth() != depth) return false;
            s.EndChunk();
            s.EndChunk();
        }
        s.EndChunk();
    }
    if (!s.Balanced() || !WriteFileBytes(path, s.Bytes())) return false;
    filePath_ = path;
    BroadcastNotification(NOTIFY_FILE_POST_SAVE);
    return true;
}

// Works in two passes: it reads all nodes and objects, setting parameter values aside, then
// resolves node handles and applies the values. A file that cannot be read or has a wrong header
// leaves the current scene alone; a failure after ResetScene ends with a reset scene.
bool Interface::LoadScene(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) return false;
    ILoad l(std::move(bytes));
    if (l.OpenChunk() != IO_OK || l.CurChunkID() != kHeader) return false;
    char magic[4] = {};
    uint32_t version = 0;
    if (l.Read(magic, 4, nullptr) != IO_OK || std::memcmp(magic, "KSCN", 4) != 0 || l.ReadValue(version) != IO_OK ||
        version != kVersion)
        return false;
    l.CloseChunk();

    ResetScene();
    std::vector<Fixup> fixups;
    std::map<uint32_t, INode*> byHandle;
    bool ok = true;
    IOResult r;
    while (ok && (r = l.OpenChunk()) == IO_OK) {
        if (l.CurChunkID() == kSettings) {
            // A settings chunk that ends after an earlier field leaves the remaining ones at these
            // values.
            int32_t fps = 30, s0 = 0, s1 = 0, t = 0, ut = 0;
            double scale = 1.0;
            l.ReadValue(fps);
            l.ReadValue(s0);
            l.ReadValue(s1);
            l.ReadValue(t);
            l.ReadValue(ut);
            l.ReadValue(scale);
            platform::SetFrameRate(fps);
            animRange_ = Interval(s0, s1);
            time_ = t;
            // A unit number outside the known range leaves unitType_ as it is after the reset.
            if (ut >= UNITS_INCHES && ut <= UNITS_KILOMETERS) unitType_ = UnitType(ut);
            // Every length of the scene is divided by it on export: it must be a positive number.
            if (std::isfinite(scale) && scale > 0) unitScale_ = scale;
        } else if (l.CurChunkID() == kNode) {
            auto owned = std::make_unique<INode>();
            INode* n = owned.get();
            uint32_t handle = 0, parent = 0;
            // Nothing owns obj until the node takes it as reference 0 below, so failures in
            // between set ok and carry on instead of returning.
            Object* obj = nullptr;
            IOResult nr;
            while ((nr = l.OpenChunk()) == IO_OK) {
                // A break in a case leaves the switch, not the loop, so CloseChunk still runs and
                // the levels stay paired. Chunks may come in any order, and unknown ids are
                // skipped.
                switch (l.CurChunkID()) {
                    case kNodeIds:
                        l.ReadValue(handle);
                        l.ReadValue(parent);
                        break;
                    case kNodeName:
                        l.ReadString(n->name_);
                        break;
                    case kNodeTM: {
                        readMatrix(l, n->tm_);
                        uint32_t nk = 0;
                        l.ReadValue(nk);
                        // A key is 52 bytes: a 4-byte time and twelve 4-byte matrix numbers. Three
                        // keys need 156 bytes left.
                        if (uint64_t(nk) * 52 > l.CurChunkLength()) { ok = false; break; }
                        n->tmKeys_.resize(nk);
                        for (auto& k : n->tmKeys_) {
                            int32_t t = 0;
                            l.ReadValue(t);
                            k.t = t;
                            readMatrix(l, k.tm);
                        }
                        // Lookups walk the keys in time order, one key per time.
                        std::stable_sort(n->tmKeys_.begin(), n->tmKeys_.end(),
                                         [](const INode::TMKey& a, const INode::TMKey& b) { return a.t < b.t; });
                        // The stable sort keeps file order among equal times and unique keeps the
                        // first of them: times 10, 5, 10 become 5, 10 with the matrix of the
                        // earlier 10.
                        n->tmKeys_.erase(std::unique(n->tmKeys_.begin(), n->tmKeys_.end(),
                                                     [](const INode::TMKey& a, const INode::TMKey& b) { return a.t == b.t; }),
                                         n->tmKeys_.end());
                        break;
                    }
                    case kNodeOffset:
                        readMatrix(l, n->offset_);
                        break;
                    case kNodeFlags: {
                        uint32_t w = 0;
                        int32_t id = 0;
                        uint8_t h = 0, f = 0;
                        l.ReadValue(w);
                        l.ReadValue(id);
                        l.ReadValue(h);
                        l.ReadValue(f);
                        n->wire_ = w;
                        n->objectId_ = id;
                        n->hidden_ = h != 0;
                        n->frozen_ = f != 0;
                        break;
                    }
                    case kNodeProps: {
                        uint32_t np = 0;
                        l.ReadValue(np);
                        // A property takes at least 8 bytes, the length words of two empty
                        // strings, so 100 of them need 800 bytes left.
                        if (uint64_t(np) * 8 > l.CurChunkLength()) { ok = false; break; }
                        for (uint32_t i = 0; i < np; ++i) {
                            std::string k, v;
                            if (l.ReadString(k) != IO_OK || l.ReadString(v) != IO_OK) { ok = false; break; }
                            // A key that occurs twice keeps its last value.
                            n->props_[k] = v;
                        }
                        break;
                    }
                    case kObject: {
                        // A node holds one object: the first that names its class. Another
                        // class chunk, or another object chunk, is not made.
                        if (obj) break;
                        bool classSeen = false, dataRead = false;
                        IOResult orr;
                        while ((orr = l.OpenChunk()) == IO_OK) {
                            if (l.CurChunkID() == kObjClass && !classSeen) {
                                classSeen = true;
                                uint32_t sc = 0;
                                Class_ID cid;
                                l.ReadValue(sc);
                                l.ReadValue(cid.a);
                                l.ReadValue(cid.b);
                                // An unregistered class is no error: obj stays null, its blocks
                                // and data are skipped and the node loads without an object.
                                if (ClassDesc2* cd = FindClassDesc(sc, cid)) {
                                    ReferenceTarget* made = cd->Create(true);
                                    obj = dynamic_cast<Object*>(made);
                                    // The descriptor may make something that is not an Object; no
                                    // reference will own it, so it is deleted here.
                                    if (!obj && made) made->DeleteThis();
                                }
                            } else if (l.CurChunkID() == kObjBlock && obj) {
                                if (!readBlock(l, obj, fixups)) ok = false;
                            } else if (l.CurChunkID() == kObjData && obj && !dataRead) {
                                dataRead = true;
                                // The object reads its own chunks before its stored parameter
                                // values are put back, as readBlock only queues them. Load must
                                // not count on those values.
                                if (obj->Load(&l) != IO_OK) ok = false;
                            }
                            l.CloseChunk();
                        }
                        if (orr == IO_ERROR) ok = false;
                        break;
                    }
                    default:
                        break;
                }
                l.CloseChunk();
            }
            if (nr == IO_ERROR) ok = false;
            n->handle_ = handle ? handle : nextHandle_;
            // Keeps new handles clear of loaded ones: with nextHandle_ at 8, a node with handle 12
            // moves it to 13. A stored 0 takes nextHandle_ itself.
            nextHandle_ = std::max(nextHandle_, n->handle_ + 1);
            byHandle[n->handle_] = n;
            nodes_.push_back(std::move(owned));
            // Finds just the nodes read so far; an unknown parent puts the node under root_ and
            // does not fail the load.
            auto p = byHandle.find(parent);
            (parent && p != byHandle.end() ? p->second : root_)->AttachChild(n);
            if (obj) n->ReplaceReference(0, obj, true);
        }
        l.CloseChunk();
    }
    if (r == IO_ERROR) ok = false;
    // A file that does not add up loads nothing: half an object would fail later, far from
    // the cause, and the scene would save back short of what the file held.
    if (!ok) {
        ResetScene();
        return false;
    }
    // Every node exists now, so a handle may name one that came later in the file than the object
    // using it.
    for (Fixup& f : fixups) {
        size_t h = 0;
        auto node = [&](PBValue& v) {
            // Takes the handles in the order readBlock stored them. With 2 keys and 3 table
            // entries, the value uses handle 0 of the list, the keys 1 and 2, the table 3 to 5. A
            // handle no node has gives null.
            auto it = byHandle.find(f.handles[h++]);
            v.n = it != byHandle.end() ? it->second : nullptr;
        };
        node(f.store.value);
        for (auto& k : f.store.keys) node(k.v);
        for (PBValue& v : f.store.table) node(v);
        f.pb->SetRawStore(f.index, std::move(f.store));
    }
    filePath_ = path;
    // Sent last, so listeners find the parameter values and node links in place.
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    return ok;
}

}  // namespace kestrin::platform
