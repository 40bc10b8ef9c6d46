#pragma once
// Parameter blocks. A ParamBlockDesc2 is a table of parameter definitions (id, internal
// name, type, default, range, label, rollout map and control) owned by a class
// descriptor; an IParamBlock2 holds one object's values for it. Animatable parameters
// take keys while the animate button is on and interpolate linearly between them; a read
// narrows the caller's validity interval to where the value holds. Tables (node, point)
// grow and shrink. Every change tells the block's dependents (REFMSG_CHANGE) and records
// the changed id (LastNotifyParamID); a change inside an open hold can be undone. Nodes
// the block lists are referenced, so their changes reach the block's owner as changes of
// that parameter. Values outside a parameter's range are stored as given (scripts can do
// that); only the rollout controls, and loading a scene, keep to the range.

#include <string>
#include <vector>

#include "platform/matrix.h"
#include "platform/reference.h"
#include "platform/win32.h"

namespace kestrin::platform {

class INode;
class Interface;
using IObjParam = Interface;

using ParamID = short;
using BlockID = short;

enum ParamType2 {
    TYPE_INT,
    TYPE_FLOAT,
    TYPE_WORLD,  // a float in scene units
    TYPE_BOOL,
    TYPE_RGBA,   // a colour
    TYPE_POINT3,
    TYPE_STRING,
    TYPE_FILENAME,
    TYPE_INODE,
    TYPE_INODE_TAB,
    TYPE_POINT3_TAB,
    TYPE_INT_TAB,
    TYPE_FLOAT_TAB,
};

bool IsTableType(ParamType2 t);

// Parameter flags.
constexpr int P_ANIMATABLE = 1;
constexpr int P_VARIABLE_SIZE = 2;

// Block flags.
constexpr int P_AUTO_CONSTRUCT = 1;
constexpr int P_AUTO_UI = 2;
constexpr int P_MULTIMAP = 4;

// One stored value of any type; only the member of the parameter's type is used (colours
// use p as r, g, b).
struct PBValue {
    int i = 0;
    float f = 0.0f;
    Point3 p{};
    std::string s{};
    INode* n = nullptr;

    static PBValue Int(int v) { PBValue r; r.i = v; return r; }
    static PBValue Float(float v) { PBValue r; r.f = v; return r; }
    static PBValue Bool(bool v) { return Int(v ? 1 : 0); }
    static PBValue Point(Point3 v) { PBValue r; r.p = v; return r; }
    static PBValue Col(Color c) { return Point(Point3{c.r, c.g, c.b}); }
    static PBValue Str(std::string v) { PBValue r; r.s = std::move(v); return r; }
};

// Accepts or refuses a value picked in a rollout (a node for pick buttons).
class PBValidator {
public:
    virtual ~PBValidator() = default;
    virtual bool Validate(const PBValue& v) = 0;
};

enum class ParamControl {
    None,
    IntSpinner,
    FloatSpinner,
    WorldSpinner,
    CheckBox,
    List,
    ColorSwatch,
    EditBox,
    PickButton,
};

struct ParamDef {
    ParamID id = -1;
    std::string name{};      // internal name (scripts, saved scenes)
    ParamType2 type = TYPE_INT;
    int flags = 0;           // P_ANIMATABLE, P_VARIABLE_SIZE
    PBValue def{};           // default value (of every entry, for tables)
    float rangeMin = -3.0e38f;
    float rangeMax = 3.0e38f;
    std::string label{};     // local name shown in the rollout
    int map = -1;            // rollout map; -1 none
    ParamControl control = ParamControl::None;
    float step = 0.0f;
    std::vector<std::string> items{};  // list entries
    std::vector<int> controlIds{};     // dialog control ids, when the dialog has fixed ones
    PBValidator* validator = nullptr;
    std::string prompt{};    // pick button prompt
    int tableSize = 0;       // initial count of a table
};

struct ParamMapDesc {
    int map = 0;
    int dialogId = 0;
    std::string title{};
    bool open = true;
};

class ClassDesc2;

class ParamBlockDesc2 {
public:
    // Registers itself with cd (which may be null for free-standing blocks).
    ParamBlockDesc2(BlockID id, std::string internalName, ClassDesc2* cd, int flags, int refNo,
                    std::vector<ParamMapDesc> maps, std::vector<ParamDef> params);

    BlockID ID = 0;
    std::string int_name;
    ClassDesc2* cd = nullptr;
    int flags = 0;
    int ref_no = 0;
    std::vector<ParamMapDesc> maps;
    std::vector<ParamDef> params;

    int Count() const { return int(params.size()); }
    // -1 when the id is not in the block.
    int IDtoIndex(ParamID id) const;
    const ParamDef* GetParamDef(ParamID id) const;
    // -1 when no parameter has that internal name.
    ParamID NameToID(const std::string& name) const;
};

class IParamBlock2 : public ReferenceTarget {
public:
    IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
    ~IParamBlock2() override;

    SClass_ID SuperClassID() const override { return PARAMETER_BLOCK2_CLASS_ID; }
    ParamBlockDesc2* GetDesc() const { return desc_; }
    BlockID ID() const { return desc_->ID; }
    ReferenceMaker* GetOwner() const { return owner_; }
    void SetOwner(ReferenceMaker* o) { owner_ = o; }

    // Reads at t; false for an unknown id, a type that does not fit or a table index out
    // of range (out is left alone). Numbers convert between int, float and bool.
    bool GetValue(ParamID id, TimeValue t, int& out, Interval& valid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, bool& out, Interval& valid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, float& out, Interval& valid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, Point3& out, Interval& valid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, Color& out, Interval& valid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, std::string& out, Interval& valid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, INode*& out, Interval& valid, int tabIndex = 0);

    // Shorthands that ignore validity; a missing value reads as zero, empty or null.
    int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
    float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Color GetColor(ParamID id, TimeValue t = 0, int tabIndex = 0);
    std::string GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0);
    INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0);

    // Writes at t (a key at t when the parameter is animatable and the animate button is
    // on, or when it already has keys). False for unknown ids, wrong types or a table
    // index out of range.
    bool SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, bool v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, double v, int tabIndex = 0) {
        return SetValue(id, t, float(v), tabIndex);
    }
    bool SetValue(ParamID id, TimeValue t, Point3 v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, Color v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, const std::string& v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, const char* v, int tabIndex = 0) {
        return SetValue(id, t, std::string(v), tabIndex);
    }
    bool SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0);

    // Tables. Count is 0 for an unknown id or a parameter that is not a table.
    int Count(ParamID id) const;
    // New entries take the default.
    bool SetCount(ParamID id, int n);
    bool Delete(ParamID id, int start, int num);
    bool Append(ParamID id, const PBValue& v);
    bool Append(ParamID id, Point3 v) { return Append(id, PBValue::Point(v)); }
    bool Append(ParamID id, INode* n) { PBValue v; v.n = n; return Append(id, v); }
    bool Insert(ParamID id, int at, const PBValue& v);

    bool IsAnimated(ParamID id) const;
    int KeyCount(ParamID id) const;
    // Drops keys and restores every default.
    void ResetAll();

    // The parameter (and table entry) of the last change the block reported.
    ParamID LastNotifyParamID() const { return lastId_; }
    ParamID LastNotifyParamID(int& tabIndex) const { tabIndex = lastTab_; return lastId_; }

    ReferenceTarget* Clone(RemapDir& remap) override;
    RefResult NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part,
                               RefMessage msg, bool propagate) override;

    // Raw storage, for saving and loading scenes.
    struct Key {
        TimeValue t = 0;
        PBValue v;
    };
    struct Store {
        PBValue value;
        std::vector<Key> keys;
        std::vector<PBValue> table;
    };
    const Store& RawStore(int index) const { return stores_[size_t(index)]; }
    // Replaces a parameter's storage without undo or notification (loading). A saved file is
    // input like any other: integers and plain floats are held to the parameter's range (a
    // float that is not a number takes the default), booleans to 0 or 1, world values that
    // are not finite take the default (the others follow the scene's unit, not the range),
    // and keys are put in time order.
    void SetRawStore(int index, Store s);

protected:
    void TargetDeleted(ReferenceTarget* t) override;

private:
    friend class ParamRestore;
    friend class TableInsertRestore;
    bool Locate(ParamID id, int tabIndex, int& index, bool wantTable) const;
    PBValue ValueAt(int index, TimeValue t, Interval& valid) const;
    bool Write(ParamID id, TimeValue t, int tabIndex, const PBValue& v, bool (*fits)(ParamType2));
    // Swaps storage in, keeping node references in step, and reports the change.
    void Assign(int index, Store s, int tabIndex);
    // One table entry in or out, keeping node references in step, and reports the change.
    void InsertEntry(int index, int at, const PBValue& v);
    void EraseEntry(int index, int at);
    void WatchStore(const Store& s);
    void UnwatchStore(const Store& s);
    void Changed(ParamID id, int tabIndex);

    ParamBlockDesc2* desc_;
    ReferenceMaker* owner_;
    std::vector<Store> stores_;
    ParamID lastId_ = -1;
    int lastTab_ = 0;
};

// Describes a class of objects to the application: creates objects, names them and owns
// their parameter block descriptors.
class ClassDesc2 {
public:
    virtual ~ClassDesc2() = default;
    virtual int IsPublic() { return 1; }
    // A new object; loading is true when a scene load will restore its values.
    virtual ReferenceTarget* Create(bool loading) = 0;
    virtual const char* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const char* Category() { return ""; }
    virtual const char* InternalName() { return ClassName(); }
    virtual const char* NonLocalizedClassName() { return ClassName(); }
    virtual HINSTANCE HInstance() { return nullptr; }

    void AddParamBlockDesc(ParamBlockDesc2* d) { pbDescs_.push_back(d); }
    int NumParamBlockDescs() const { return int(pbDescs_.size()); }
    ParamBlockDesc2* GetParamBlockDesc(int i) const { return pbDescs_[size_t(i)]; }
    ParamBlockDesc2* GetParamBlockDescByID(BlockID id) const;
    // Makes the blocks marked P_AUTO_CONSTRUCT, with defaults, as owned references of obj.
    void MakeAutoParamBlocks(ReferenceMaker* obj);
    // Adds (and removes) the automatic rollouts of the blocks marked P_AUTO_UI.
    void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, unsigned flags, void* prev);
    void EndEditParams(IObjParam* ip, ReferenceMaker* obj, unsigned flags, void* next);

private:
    std::vector<ParamBlockDesc2*> pbDescs_;
    std::vector<HWND> autoRollouts_;
};

}  // namespace kestrin::platform
