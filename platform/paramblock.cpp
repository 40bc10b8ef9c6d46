/*
 * Stores the parameters of scene objects, one Store for each definition in the block's descriptor,
 * holding a static value, keys or a table. Typed reads meet in the GetValue macro and ValueAt,
 * typed writes in Write, which edits a copy of the store, records undo while the hold is on and
 * installs the copy with Assign. Assign and the entry methods keep the watched nodes in step with
 * the stored ones and end in Changed, which tells dependents. Undo records call these same
 * methods, which record nothing themselves. Class descriptors build the blocks for new objects and
 * open their rollups.
 */
#include "platform/paramblock.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "platform/interface.h"
#include "platform/node.h"
#include "platform/undo.h"

namespace kestrin::platform {

namespace {

// The groups decide which accessor fits which parameter. Numbers form one group, so an integer or
// boolean parameter can be read and written as a float and the other way round.
bool isIntType(ParamType2 t) { return t == TYPE_INT || t == TYPE_BOOL || t == TYPE_INT_TAB; }
bool isFloatType(ParamType2 t) { return t == TYPE_FLOAT || t == TYPE_WORLD || t == TYPE_FLOAT_TAB; }
bool fitsNumber(ParamType2 t) { return isIntType(t) || isFloatType(t); }
bool fitsPoint(ParamType2 t) { return t == TYPE_POINT3 || t == TYPE_RGBA || t == TYPE_POINT3_TAB; }
bool fitsString(ParamType2 t) { return t == TYPE_STRING || t == TYPE_FILENAME; }
bool fitsNode(ParamType2 t) { return t == TYPE_INODE || t == TYPE_INODE_TAB; }

PBValue numberFor(ParamType2 t, double v) {
    PBValue r;
    if (isFloatType(t)) r.f = float(v);
    else r.i = int(v);
    return r;
}

double numberOf(ParamType2 t, const PBValue& v) { return isFloatType(t) ? double(v.f) : double(v.i); }

// ValueAt uses this to see whether two neighbouring keys hold one value. Types that are neither
// number nor point count as equal, so they are held between keys and never blended.
bool sameValue(ParamType2 t, const PBValue& a, const PBValue& b) {
    if (fitsNumber(t)) return numberOf(t, a) == numberOf(t, b);
    if (fitsPoint(t)) return a.p == b.p;
    return true;
}

PBValue lerp(ParamType2 t, const PBValue& a, const PBValue& b, double u) {
    PBValue r = a;
    if (isFloatType(t)) r.f = float(a.f + (b.f - a.f) * u);
    else if (t == TYPE_INT) r.i = saturatingRound<int>(a.i + (double(b.i) - double(a.i)) * u);
    else if (fitsPoint(t)) r.p = a.p + (b.p - a.p) * float(u);
    return r;
}

// A value read from a file, held to what its parameter allows: integers and plain floats to
// the range (a float that is not a number takes the default), booleans to 0 or 1. A world
// value follows the scene's unit (a new object scales its centimetre defaults), so the range,
// written for the spinner, does not hold it: only one that is not finite takes the default.
// Points and texts are kept.
void holdToRange(const ParamDef& d, PBValue& v) {
    switch (d.type) {
        case TYPE_INT:
        case TYPE_INT_TAB:
            // The limits are floats and are rounded inwards, so the result is a whole number
            // inside them: with a range of 0.5 to 3.7, 0 becomes 1 and 9 becomes 3.
            v.i = saturatingCast<int>(std::clamp(double(v.i), std::ceil(double(d.rangeMin)),
                                                 std::floor(double(d.rangeMax))));
            break;
        case TYPE_FLOAT:
        case TYPE_FLOAT_TAB:
            // Not-a-number is tested first because it compares false with both limits and would
            // pass through clamp unchanged.
            v.f = std::isnan(v.f) ? d.def.f : std::clamp(v.f, d.rangeMin, d.rangeMax);
            break;
        case TYPE_WORLD:
            if (!std::isfinite(v.f)) v.f = d.def.f;
            break;
        case TYPE_BOOL:
            v.i = v.i != 0;
            break;
        default:
            break;
    }
}

// Booleans, texts, nodes and tables are left out: Write gives them no keys even when the
// definition has P_ANIMATABLE.
bool animatableType(ParamType2 t) {
    return t == TYPE_INT || t == TYPE_FLOAT || t == TYPE_WORLD || t == TYPE_POINT3 || t == TYPE_RGBA;
}

}  // namespace

bool IsTableType(ParamType2 t) {
    return t == TYPE_INODE_TAB || t == TYPE_POINT3_TAB || t == TYPE_INT_TAB || t == TYPE_FLOAT_TAB;
}

ParamBlockDesc2::ParamBlockDesc2(BlockID id, std::string internalName, ClassDesc2* c, int f,
                                 int refNo, std::vector<ParamMapDesc> m, std::vector<ParamDef> p)
    : ID(id), int_name(std::move(internalName)), cd(c), flags(f), ref_no(refNo),
      maps(std::move(m)), params(std::move(p)) {
    // Registers by pointer, so the descriptor has to outlive its use by the class. Without a class
    // descriptor nothing finds it for automatic blocks or rollups.
    if (cd) cd->AddParamBlockDesc(this);
}

// An id is not a position: stores_ runs parallel to params, so each access by id passes through
// here. If two definitions share an id, the first one wins.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id) return int(i);
    return -1;
}

const ParamDef* ParamBlockDesc2::GetParamDef(ParamID id) const {
    int i = IDtoIndex(id);
    return i < 0 ? nullptr : &params[size_t(i)];
}

ParamID ParamBlockDesc2::NameToID(const std::string& name) const {
    for (const ParamDef& d : params)
        if (d.name == name) return d.id;
    return -1;
}

// Undo record of one parameter: its whole storage before and after the change.
class ParamRestore : public RestoreObj {
public:
    ParamRestore(IParamBlock2* pb, int index, IParamBlock2::Store before, IParamBlock2::Store after,
                 int tab)
        : pb_(pb), index_(index), before_(std::move(before)), after_(std::move(after)), tab_(tab) {}
    void Restore(int) override { pb_->Assign(index_, before_, tab_); }
    void Redo() override { pb_->Assign(index_, after_, tab_); }
    std::string Description() const override { return "parameter"; }
    size_t Size() const override { return sizeof(*this) + bytesOf(before_) + bytesOf(after_); }

private:
    // Counts heap memory by capacity, including the texts inside keys and table entries, which
    // sizeof does not see.
    static size_t bytesOf(const IParamBlock2::Store& s) {
        size_t n = s.value.s.capacity() + s.keys.capacity() * sizeof(IParamBlock2::Key) +
                   s.table.capacity() * sizeof(PBValue);
        for (const IParamBlock2::Key& k : s.keys) n += k.v.s.capacity();
        for (const PBValue& v : s.table) n += v.s.capacity();
        return n;
    }

    IParamBlock2* pb_;
    int index_;
    IParamBlock2::Store before_, after_;
    int tab_;
};

// Undo record of one table insert: the entry and where it went. A drag appends point by point,
// so a record of the whole table would make one stroke's undo step grow with its square.
class TableInsertRestore : public RestoreObj {
public:
    TableInsertRestore(IParamBlock2* pb, int index, int at, PBValue v)
        : pb_(pb), index_(index), at_(at), v_(std::move(v)) {}
    // Works by position, so the table must be as it was right after the insert. Undoing later
    // records first ensures this.
    void Restore(int) override { pb_->EraseEntry(index_, at_); }
    void Redo() override { pb_->InsertEntry(index_, at_, v_); }
    std::string Description() const override { return "parameter"; }
    size_t Size() const override { return sizeof(*this) + v_.s.capacity(); }

private:
    IParamBlock2* pb_;
    int index_;
    int at_;
    PBValue v_;
};

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) : desc_(desc), owner_(owner) {
    stores_.resize(desc_->params.size());
    ResetAll();
}

IParamBlock2::~IParamBlock2() = default;

// Records no undo and sends no message. A negative tableSize counts as 0.
void IParamBlock2::ResetAll() {
    for (size_t i = 0; i < stores_.size(); ++i) {
        const ParamDef& d = desc_->params[i];
        Store s;
        s.value = d.def;
        if (IsTableType(d.type)) s.table.assign(size_t(std::max(0, d.tableSize)), d.def);
        // The old contents must be unwatched before they are overwritten, since their node
        // pointers are gone afterwards.
        UnwatchStore(stores_[i]);
        stores_[i] = std::move(s);
        WatchStore(stores_[i]);
    }
}

// Watches once for each slot, so a node held in two slots is watched twice. UnwatchStore walks the
// same slots and has to run on the same contents to balance that.
void IParamBlock2::WatchStore(const Store& s) {
    if (s.value.n) Watch(s.value.n);
    for (const PBValue& v : s.table)
        if (v.n) Watch(v.n);
}

void IParamBlock2::UnwatchStore(const Store& s) {
    if (s.value.n) Unwatch(s.value.n);
    for (const PBValue& v : s.table)
        if (v.n) Unwatch(v.n);
}

// Takes a store as loaded: values are held to their ranges, but there is no undo record and no
// change message. A bad index is ignored.
void IParamBlock2::SetRawStore(int index, Store s) {
    if (index < 0 || index >= int(stores_.size())) return;
    const ParamDef& d = desc_->params[size_t(index)];
    holdToRange(d, s.value);
    for (Key& k : s.keys) holdToRange(d, k.v);
    for (PBValue& v : s.table) holdToRange(d, v);
    // Reads look keys up in time order.
    std::stable_sort(s.keys.begin(), s.keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
    UnwatchStore(stores_[size_t(index)]);
    stores_[size_t(index)] = std::move(s);
    WatchStore(stores_[size_t(index)]);
}

// The tab index counts only for tables, where it must name an existing entry; for other types it
// is ignored. index is set even when the answer is false.
bool IParamBlock2::Locate(ParamID id, int tabIndex, int& index, bool) const {
    index = desc_->IDtoIndex(id);
    if (index < 0) return false;
    const ParamDef& d = desc_->params[size_t(index)];
    if (IsTableType(d.type))
        return tabIndex >= 0 && tabIndex < int(stores_[size_t(index)].table.size());
    return true;
}

// Looks up the value at t and narrows valid to the span over which it stays the same. With keys 5
// at 0 and 10 at 100, t = 50 gives 7.5 valid at that instant alone, while t = 120 gives 10 valid
// from 100 onwards. Without keys valid is left as it came.
PBValue IParamBlock2::ValueAt(int index, TimeValue t, Interval& valid) const {
    const ParamDef& d = desc_->params[size_t(index)];
    const Store& s = stores_[size_t(index)];
    if (s.keys.empty()) return s.value;
    const auto& k = s.keys;
    if (t <= k.front().t) {
        valid &= Interval(TIME_NegInfinity, k.front().t);
        return k.front().v;
    }
    if (t >= k.back().t) {
        valid &= Interval(k.back().t, TIME_PosInfinity);
        return k.back().v;
    }
    // The two tests above leave t strictly between the first and last key, so the search stops
    // before the end of the vector.
    size_t j = 1;
    while (k[j].t < t) ++j;
    const Key& a = k[j - 1];
    const Key& b = k[j];
    if (t == b.t) {
        // Right on a key the value holds back to the previous key if that one is equal. The span
        // after it is not examined, so the interval may be shorter than the true one.
        valid &= sameValue(d.type, a.v, b.v) ? Interval(a.t, b.t) : Interval(t, t);
        return b.v;
    }
    if (sameValue(d.type, a.v, b.v)) {
        valid &= Interval(a.t, b.t);
        return a.v;
    }
    valid &= Interval(t, t);
    // Here a.t < t < b.t, so the divisor is not zero. The times are converted first so that the
    // subtraction cannot overflow.
    return lerp(d.type, a.v, b.v, (double(t) - double(a.t)) / (double(b.t) - double(a.t)));
}

// Each reader returns false and leaves out untouched for an unknown id, a type outside its group
// or a table index out of range. Table entries do not vary with time, so they leave valid alone.
#define KESTRIN_PB_GET(TYPE, FITS, EXPR)                                                      \
    bool IParamBlock2::GetValue(ParamID id, TimeValue t, TYPE& out, Interval& valid, int tab) { \
        int i;                                                                                \
        if (!Locate(id, tab, i, false)) return false;                                         \
        const ParamDef& d = desc_->params[size_t(i)];                                         \
        if (!FITS(d.type)) return false;                                                      \
        PBValue v = IsTableType(d.type) ? stores_[size_t(i)].table[size_t(tab)]               \
                                        : ValueAt(i, t, valid);                               \
        out = EXPR;                                                                           \
        return true;                                                                          \
    }

// The Color line below wraps its braces in parentheses, since the preprocessor would otherwise
// split the argument at the commas.
KESTRIN_PB_GET(int, fitsNumber, saturatingCast<int>(numberOf(d.type, v)))
KESTRIN_PB_GET(bool, fitsNumber, numberOf(d.type, v) != 0.0)
KESTRIN_PB_GET(float, fitsNumber, float(numberOf(d.type, v)))
KESTRIN_PB_GET(Point3, fitsPoint, v.p)
KESTRIN_PB_GET(Color, fitsPoint, (Color{v.p.x, v.p.y, v.p.z}))
KESTRIN_PB_GET(std::string, fitsString, v.s)
KESTRIN_PB_GET(INode*, fitsNode, v.n)
#undef KESTRIN_PB_GET

int IParamBlock2::GetInt(ParamID id, TimeValue t, int tab) {
    int v = 0;
    Interval iv = FOREVER;
    // The result is dropped, so an unknown id or a wrong type reads as 0, just like a stored 0.
    // Callers that must tell them apart use GetValue.
    GetValue(id, t, v, iv, tab);
    return v;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tab) {
    float v = 0;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tab);
    return v;
}

Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tab) {
    Point3 v;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tab);
    return v;
}

Color IParamBlock2::GetColor(ParamID id, TimeValue t, int tab) {
    Color v;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tab);
    return v;
}

std::string IParamBlock2::GetStr(ParamID id, TimeValue t, int tab) {
    std::string v;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tab);
    return v;
}

INode* IParamBlock2::GetINode(ParamID id, TimeValue t, int tab) {
    // A failed read and an empty slot both give null.
    INode* v = nullptr;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tab);
    return v;
}

// Common path of the SetValue overloads; fits is the type group the caller's value belongs to. The
// range is not applied here, so values outside it are kept.
bool IParamBlock2::Write(ParamID id, TimeValue t, int tab, const PBValue& v, bool (*fits)(ParamType2)) {
    int i;
    if (!Locate(id, tab, i, false)) return false;
    const ParamDef& d = desc_->params[size_t(i)];
    if (!fits(d.type)) return false;
    Store s = stores_[size_t(i)];
    if (IsTableType(d.type)) {
        s.table[size_t(tab)] = v;
    } else if ((d.flags & P_ANIMATABLE) && animatableType(d.type) && (AnimateOn() || !s.keys.empty())) {
        // The first key away from time 0 also fixes the old value at 0. With a static 5, writing
        // 10 at 100 leaves keys 5 at 0 and 10 at 100; without this the parameter would be 10 at
        // all times.
        if (s.keys.empty() && t != 0) s.keys.push_back(Key{0, s.value});
        // Finds the first key at or after t: an equal time is overwritten, otherwise the new key
        // goes in front of it. This keeps the keys sorted and their times distinct, as ValueAt
        // needs.
        auto it = std::find_if(s.keys.begin(), s.keys.end(), [&](const Key& k) { return k.t >= t; });
        if (it != s.keys.end() && it->t == t) it->v = v;
        else s.keys.insert(it, Key{t, v});
    } else {
        s.value = v;
    }
    // Must come before Assign, while stores_ still holds the old contents.
    if (theHold.Holding()) theHold.Put(new ParamRestore(this, i, stores_[size_t(i)], s, tab));
    Assign(i, std::move(s), tab);
    return true;
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, int v, int tab) {
    // The definition is needed before Write, because the type decides whether the number goes into
    // the float or the integer field.
    const ParamDef* d = desc_->GetParamDef(id);
    return d && Write(id, t, tab, numberFor(d->type, v), fitsNumber);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, bool v, int tab) { return SetValue(id, t, v ? 1 : 0, tab); }

bool IParamBlock2::SetValue(ParamID id, TimeValue t, float v, int tab) {
    const ParamDef* d = desc_->GetParamDef(id);
    return d && Write(id, t, tab, numberFor(d->type, v), fitsNumber);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, Point3 v, int tab) {
    return Write(id, t, tab, PBValue::Point(v), fitsPoint);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, Color v, int tab) {
    return Write(id, t, tab, PBValue::Col(v), fitsPoint);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, const std::string& v, int tab) {
    return Write(id, t, tab, PBValue::Str(v), fitsString);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, INode* n, int tab) {
    PBValue v;
    v.n = n;
    return Write(id, t, tab, v, fitsNode);
}

int IParamBlock2::Count(ParamID id) const {
    int i = desc_->IDtoIndex(id);
    if (i < 0 || !IsTableType(desc_->params[size_t(i)].type)) return 0;
    return int(stores_[size_t(i)].table.size());
}

// Growing fills the new entries with the default and shrinking drops the tail. The undo record
// takes the whole table, so dropped entries come back.
bool IParamBlock2::SetCount(ParamID id, int n) {
    int i = desc_->IDtoIndex(id);
    if (i < 0 || n < 0 || !IsTableType(desc_->params[size_t(i)].type)) return false;
    Store s = stores_[size_t(i)];
    s.table.resize(size_t(n), desc_->params[size_t(i)].def);
    if (theHold.Holding()) theHold.Put(new ParamRestore(this, i, stores_[size_t(i)], s, 0));
    Assign(i, std::move(s), 0);
    return true;
}

bool IParamBlock2::Delete(ParamID id, int start, int num) {
    int i = desc_->IDtoIndex(id);
    if (i < 0 || !IsTableType(desc_->params[size_t(i)].type)) return false;
    Store s = stores_[size_t(i)];
    int n = int(s.table.size());
    if (start < 0 || num < 0 || start > n) return false;
    // A range past the end is cut: with 5 entries, start 3 and num 10, end is 5 and entries 3 and
    // 4 go. A start equal to the size removes nothing but still records and notifies.
    int end = std::min(n, start + num);
    s.table.erase(s.table.begin() + start, s.table.begin() + end);
    if (theHold.Holding()) theHold.Put(new ParamRestore(this, i, stores_[size_t(i)], s, start));
    Assign(i, std::move(s), start);
    return true;
}

bool IParamBlock2::Insert(ParamID id, int at, const PBValue& v) {
    int i = desc_->IDtoIndex(id);
    if (i < 0 || !IsTableType(desc_->params[size_t(i)].type)) return false;
    // A position equal to the size is allowed and appends.
    if (at < 0 || at > int(stores_[size_t(i)].table.size())) return false;
    if (theHold.Holding()) theHold.Put(new TableInsertRestore(this, i, at, v));
    InsertEntry(i, at, v);
    return true;
}

// Serves both Insert and the redo of its record, so it makes no undo record itself. A position
// outside the table is ignored.
void IParamBlock2::InsertEntry(int index, int at, const PBValue& v) {
    std::vector<PBValue>& table = stores_[size_t(index)].table;
    if (at < 0 || at > int(table.size())) return;
    table.insert(table.begin() + at, v);
    if (v.n) Watch(v.n);
    Changed(desc_->params[size_t(index)].id, at);
}

void IParamBlock2::EraseEntry(int index, int at) {
    std::vector<PBValue>& table = stores_[size_t(index)].table;
    if (at < 0 || at >= int(table.size())) return;
    // The node pointer has to be read before the entry is erased.
    if (table[size_t(at)].n) Unwatch(table[size_t(at)].n);
    table.erase(table.begin() + at);
    Changed(desc_->params[size_t(index)].id, at);
}

// For an unknown id or a parameter that is not a table, Count gives 0 and Insert then refuses.
bool IParamBlock2::Append(ParamID id, const PBValue& v) { return Insert(id, Count(id), v); }

bool IParamBlock2::IsAnimated(ParamID id) const {
    int i = desc_->IDtoIndex(id);
    return i >= 0 && !stores_[size_t(i)].keys.empty();
}

int IParamBlock2::KeyCount(ParamID id) const {
    int i = desc_->IDtoIndex(id);
    return i < 0 ? 0 : int(stores_[size_t(i)].keys.size());
}

// Replaces a whole store. The message goes out last, so a dependent that reads back at once sees
// the new value.
void IParamBlock2::Assign(int index, Store s, int tab) {
    UnwatchStore(stores_[size_t(index)]);
    stores_[size_t(index)] = std::move(s);
    WatchStore(stores_[size_t(index)]);
    Changed(desc_->params[size_t(index)].id, tab);
}

void IParamBlock2::Changed(ParamID id, int tab) {
    // Set before the message is sent, so a listener can find out which parameter changed.
    lastId_ = id;
    lastTab_ = tab;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Empties the slots that held the node but keeps the table's length, so the other entries keep
// their positions. It sends one message per affected parameter, with table index 0, and records no
// undo.
void IParamBlock2::TargetDeleted(ReferenceTarget* t) {
    for (size_t i = 0; i < stores_.size(); ++i) {
        Store& s = stores_[i];
        bool hit = false;
        if (s.value.n == t) { s.value.n = nullptr; hit = true; }
        for (PBValue& v : s.table)
            if (v.n == t) { v.n = nullptr; hit = true; }
        if (hit) Changed(desc_->params[i].id, 0);
    }
}

// Notes which parameter holds the node that changed and sends no message itself. A node held in
// several slots is reported for the first one found.
RefResult IParamBlock2::NotifyRefChanged(const Interval&, ReferenceTarget* hTarget, PartID&, RefMessage msg,
                                         bool) {
    if (msg != REFMSG_CHANGE) return REF_SUCCEED;
    for (size_t i = 0; i < stores_.size(); ++i) {
        const Store& s = stores_[i];
        if (s.value.n && static_cast<ReferenceTarget*>(s.value.n) == hTarget) {
            lastId_ = desc_->params[i].id;
            lastTab_ = 0;
            return REF_SUCCEED;
        }
        for (size_t j = 0; j < s.table.size(); ++j)
            if (s.table[j].n && static_cast<ReferenceTarget*>(s.table[j].n) == hTarget) {
                lastId_ = desc_->params[i].id;
                lastTab_ = int(j);
                return REF_SUCCEED;
            }
    }
    return REF_SUCCEED;
}

ReferenceTarget* IParamBlock2::Clone(RemapDir& remap) {
    // The copy starts without an owner; SimpleObject2::ReferenceSet sets it when the block is
    // attached to such an object.
    auto* c = new IParamBlock2(desc_, nullptr);
    for (size_t i = 0; i < stores_.size(); ++i) {
        Store s = stores_[i];
        auto map = [&](PBValue& v) {
            // Node pointers go through the remap, so a copied block can refer to the copied nodes.
            if (v.n) v.n = static_cast<INode*>(remap.FindMapping(v.n));
        };
        map(s.value);
        for (PBValue& v : s.table) map(v);
        // A copy keeps values a script set outside the range, so it is not loaded but assigned.
        c->UnwatchStore(c->stores_[i]);
        c->stores_[i] = std::move(s);
        c->WatchStore(c->stores_[i]);
    }
    BaseClone(this, c, remap);
    return c;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) const {
    for (ParamBlockDesc2* d : pbDescs_)
        if (d->ID == id) return d;
    return nullptr;
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* obj) {
    for (ParamBlockDesc2* d : pbDescs_) {
        if (!(d->flags & P_AUTO_CONSTRUCT)) continue;
        // The object owns the new block (the last argument). Calling this again on the same object
        // replaces its blocks with ones at their defaults.
        obj->ReplaceReference(d->ref_no, new IParamBlock2(d, obj), true);
    }
}

namespace {

// Handles no message itself. The rollup learns its parameters from the paramIds that
// BeginEditParams fills in.
INT_PTR paramMapProc(HWND, UINT, WPARAM, LPARAM) { return 1; }

}  // namespace

void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, unsigned, void*) {
    if (!ip) return;
    for (ParamBlockDesc2* d : pbDescs_) {
        if (!(d->flags & P_AUTO_UI)) continue;
        // Gives null when the reference holds no parameter block; the rollup is then opened with a
        // null LPARAM.
        auto* pb = dynamic_cast<IParamBlock2*>(obj->GetReference(d->ref_no));
        for (const ParamMapDesc& m : d->maps) {
            HWND w = ip->AddRollupPage(HInstance(), m.dialogId, paramMapProc, m.title, LPARAM(pb),
                                       m.open ? 0 : APPENDROLL_CLOSED);
            if (!w) continue;
            for (const ParamDef& p : d->params)
                if (p.map == m.map) w->paramIds.push_back(p.id);
            // The list belongs to the class descriptor, not to the edited object, so an edit has
            // to be closed with EndEditParams before another object of the class is opened.
            autoRollouts_.push_back(w);
        }
    }
}

void ClassDesc2::EndEditParams(IObjParam* ip, ReferenceMaker*, unsigned, void*) {
    if (!ip) return;
    for (HWND w : autoRollouts_) ip->DeleteRollupPage(w);
    // Cleared so that the next EndEditParams does not delete the same windows again.
    autoRollouts_.clear();
}

}  // namespace kestrin::platform
