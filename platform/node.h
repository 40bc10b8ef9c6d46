#pragma once
// Scene nodes. A node has a name (made unique by the interface), a parent and children,
// an animated node transform (keys while the animate button is on, linear in every matrix
// element between keys) stored relative to its parent, so a child follows its parent (a
// node under the root stores its world transform), an object offset (pivot to object), a wire colour (0x00BBGGRR),
// an object id for render elements, user properties, hidden and frozen flags and the
// object it carries (reference 0, owned). Its object transform is the offset times the
// node transform; the stand-in has no space warps, so the transforms before and after
// them are the same. Moving a node tells its dependents (REFMSG_CHANGE, PART_TM) and
// reports a controller event to the scene event manager.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/matrix.h"
#include "platform/object.h"
#include "platform/reference.h"
#include "platform/win32.h"

namespace kestrin::platform {

using NodeHandle = uint32_t;

class INode : public ReferenceTarget {
public:
    INode();
    ~INode() override;

    SClass_ID SuperClassID() const override { return BASENODE_CLASS_ID; }
    void GetClassName(std::string& s) const override { s = "Node"; }

    const std::string& GetName() const { return name_; }
    // Sets the name as given; Interface::MakeNameUnique gives a free one.
    void SetName(const std::string& n);
    NodeHandle GetHandle() const { return handle_; }
    bool IsRootNode() const { return root_; }

    INode* GetParentNode() const { return parent_; }
    int NumberOfChildren() const { return int(children_.size()); }
    INode* GetChildNode(int i) const { return children_[size_t(i)]; }
    // Moves child under this node. With keepTM false the child's stored transform is kept and
    // now reads relative to this node (what loading a scene wants); with keepTM true it is
    // converted so the child stays where it is in the world (each key at its own time).
    void AttachChild(INode* child, bool keepTM = false);
    void Detach();

    // The world transform at t: the stored (local) transform times the parent's world
    // transform; valid narrows to where both hold.
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) const;
    // Sets the world transform at t: stored relative to the parent's world transform at t.
    void SetNodeTM(TimeValue t, const Matrix3& tm);
    // The stored transform at t, relative to the parent (the world for nodes under the root).
    Matrix3 GetLocalTM(TimeValue t, Interval* valid = nullptr) const;
    bool IsTMAnimated() const { return !tmKeys_.empty(); }
    Matrix3 GetObjOffsetTM() const { return offset_; }
    void SetObjOffsetTM(const Matrix3& m);
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) const;
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) const { return GetObjectTM(t, valid); }
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) const { return GetObjectTM(t, valid); }

    COLORREF GetWireColor() const { return wire_; }
    void SetWireColor(COLORREF c) { wire_ = c; }
    int GetObjectId() const { return objectId_; }
    void SetObjectId(int id) { objectId_ = id; }

    void SetUserPropString(const std::string& key, const std::string& value);
    void SetUserPropBool(const std::string& key, bool value);
    void SetUserPropInt(const std::string& key, int value);
    // False when the key is absent (out untouched). Booleans read "true"/"false" and numbers.
    bool GetUserPropString(const std::string& key, std::string& out) const;
    bool GetUserPropBool(const std::string& key, bool& out) const;
    bool GetUserPropInt(const std::string& key, int& out) const;
    bool UserPropExists(const std::string& key) const { return props_.count(key) != 0; }
    const std::map<std::string, std::string>& UserProps() const { return props_; }

    bool IsHidden() const { return hidden_; }
    void Hide(bool on) { hidden_ = on; }
    bool IsFrozen() const { return frozen_; }
    void Freeze(bool on) { frozen_ = on; }
    bool Selected() const { return selected_; }

    Object* GetObjectRef() const;
    // Carries obj from now on (owned); the previous object is deleted.
    void SetObjectRef(Object* obj);
    // The object evaluated at t (through a modifier stack when there is one).
    ObjectState EvalWorldState(TimeValue t);

    RefResult NotifyRefChanged(const Interval& iv, ReferenceTarget* hTarget, PartID& part, RefMessage msg,
                               bool propagate) override;

    // Raw (parent-relative) transform keys, for saving and for scene builders.
    struct TMKey {
        TimeValue t = 0;
        Matrix3 tm;
    };
    const std::vector<TMKey>& TMKeys() const { return tmKeys_; }
    const Matrix3& StaticTM() const { return tm_; }
    void SetTMRaw(const Matrix3& tm, std::vector<TMKey> keys) { tm_ = tm; tmKeys_ = std::move(keys); }

private:
    friend class Interface;
    // The parent's world transform (the identity under the root).
    Matrix3 parentTM(TimeValue t, Interval* valid) const;
    std::string name_;
    NodeHandle handle_ = 0;
    bool root_ = false;
    INode* parent_ = nullptr;
    std::vector<INode*> children_;
    Matrix3 tm_;
    std::vector<TMKey> tmKeys_;
    Matrix3 offset_;
    COLORREF wire_ = RGBColor(88, 88, 225);
    int objectId_ = 0;
    std::map<std::string, std::string> props_;
    bool hidden_ = false;
    bool frozen_ = false;
    bool selected_ = false;
};

}  // namespace kestrin::platform
