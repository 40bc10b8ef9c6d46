#pragma once
// Class ids, references and change notification. A ReferenceMaker holds numbered
// references to ReferenceTargets; a target knows its dependents (the makers referencing
// it) and tells them of changes with NotifyDependents. A maker answers in NotifyRefChanged;
// unless it answers REF_STOP the message travels on to the maker's own dependents, so a
// change of a node reaches the parameter block that lists it and the object that owns
// that block. A reference may own its target: the owner deletes it with itself.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/time.h"

namespace kestrin::platform {

struct Class_ID {
    uint32_t a = 0;
    uint32_t b = 0;
    constexpr Class_ID() = default;
    constexpr Class_ID(uint32_t aa, uint32_t bb) : a(aa), b(bb) {}
    constexpr uint32_t PartA() const { return a; }
    constexpr uint32_t PartB() const { return b; }
    constexpr bool operator==(const Class_ID& o) const { return a == o.a && b == o.b; }
    constexpr bool operator<(const Class_ID& o) const { return a < o.a || (a == o.a && b < o.b); }
};

struct Interface_ID {
    uint32_t a = 0;
    uint32_t b = 0;
    constexpr Interface_ID() = default;
    constexpr Interface_ID(uint32_t aa, uint32_t bb) : a(aa), b(bb) {}
    constexpr bool operator==(const Interface_ID& o) const { return a == o.a && b == o.b; }
    constexpr bool operator<(const Interface_ID& o) const {
        return a < o.a || (a == o.a && b < o.b);
    }
};

using SClass_ID = uint32_t;
// Super classes. Geometric objects and shapes have the values scenes store for them.
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 16;
constexpr SClass_ID SHAPE_CLASS_ID = 64;
constexpr SClass_ID BASENODE_CLASS_ID = 0x1001;
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x1002;
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x1003;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x1004;

using RefMessage = int;
constexpr RefMessage REFMSG_CHANGE = 1;
constexpr RefMessage REFMSG_TARGET_DELETED = 2;
constexpr RefMessage REFMSG_NODE_NAMECHANGE = 3;

using PartID = uint32_t;
constexpr PartID PART_TOPO = 1u << 0;
constexpr PartID PART_GEOM = 1u << 1;
constexpr PartID PART_TEXMAP = 1u << 2;
constexpr PartID PART_MTL = 1u << 3;
constexpr PartID PART_DISPLAY = 1u << 4;
constexpr PartID PART_TM = 1u << 5;
constexpr PartID PART_OBJ = PART_TOPO | PART_GEOM | PART_TEXMAP | PART_MTL | PART_DISPLAY;
constexpr PartID PART_ALL = 0xffffffffu;

enum RefResult { REF_SUCCEED, REF_FAIL, REF_STOP, REF_DONTCARE };

class ReferenceTarget;

class ReferenceMaker {
public:
    ReferenceMaker() = default;
    ReferenceMaker(const ReferenceMaker&) = delete;
    ReferenceMaker& operator=(const ReferenceMaker&) = delete;
    // Drops every reference and deletes the owned targets.
    virtual ~ReferenceMaker();

    virtual Class_ID ClassID() const { return Class_ID(); }
    virtual SClass_ID SuperClassID() const { return REF_TARGET_CLASS_ID; }
    virtual void GetClassName(std::string& s) const { s.clear(); }
    // Interfaces an object offers beyond its class (the object display, ...); null if none.
    virtual void* GetInterface(Interface_ID) { return nullptr; }

    int NumRefs() const { return int(refs_.size()); }
    ReferenceTarget* GetReference(int i) const;
    // Points reference i at t (null clears it). With owns, this maker deletes t when the
    // reference is replaced or the maker is deleted. Replacing an owned target deletes it.
    void ReplaceReference(int i, ReferenceTarget* t, bool owns = true);
    void DeleteReference(int i) { ReplaceReference(i, nullptr); }
    bool OwnsReference(int i) const;
    // Gives up ownership of reference i without clearing it.
    void ReleaseOwnership(int i);

    // A change message from a target this maker references.
    virtual RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget,
                                       PartID& partID, RefMessage message, bool propagate) {
        (void)changeInt; (void)hTarget; (void)partID; (void)message; (void)propagate;
        return REF_SUCCEED;
    }

    // Called when reference i was set; objects use it to keep typed pointers in step.
    virtual void ReferenceSet(int i, ReferenceTarget* t) { (void)i; (void)t; }

protected:
    // Low-level dependency without a numbered slot (tables of nodes use it).
    void Watch(ReferenceTarget* t);
    void Unwatch(ReferenceTarget* t);
    // A watched or referenced target is being deleted; slots pointing at it are cleared
    // before this is called.
    virtual void TargetDeleted(ReferenceTarget* t) { (void)t; }

private:
    friend class ReferenceTarget;
    void Receive(const Interval& iv, ReferenceTarget* from, PartID part, RefMessage msg,
                 bool propagate);
    void Forget(ReferenceTarget* t);

    struct Slot {
        ReferenceTarget* target = nullptr;
        bool owned = false;
    };
    std::vector<Slot> refs_;
    std::vector<ReferenceTarget*> watched_;
};

class RemapDir;

class ReferenceTarget : public ReferenceMaker {
public:
    ~ReferenceTarget() override;

    // Sends a message to every dependent; those that do not stop it pass it on.
    void NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                          bool propagate = true);
    const std::vector<ReferenceMaker*>& GetDependents() const { return dependents_; }

    // A copy of this target; references are cloned through remap. Base: null.
    virtual ReferenceTarget* Clone(RemapDir& remap) { (void)remap; return nullptr; }
    // Copies what the base class keeps after a subclass's Clone.
    virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
        (void)from; (void)to; (void)remap;
    }
    virtual void DeleteThis() { delete this; }

private:
    friend class ReferenceMaker;
    std::vector<ReferenceMaker*> dependents_;
    // Changes made while dependents hear of a change are passed on too (as the host does),
    // but only this deep, so a cycle of references cannot loop forever.
    static constexpr int kMaxNotifyDepth = 8;
    int notifyDepth_ = 0;
};

// Maps originals to clones during one clone operation, so shared targets stay shared.
class RemapDir {
public:
    // The clone of t made in this operation, or a new one. Null stays null.
    ReferenceTarget* CloneRef(ReferenceTarget* t);
    // The clone of t when it was cloned here, otherwise t itself (references to outside
    // targets such as scene nodes are kept).
    ReferenceTarget* FindMapping(ReferenceTarget* t) const;
    void AddEntry(ReferenceTarget* original, ReferenceTarget* clone) { map_[original] = clone; }

private:
    std::map<ReferenceTarget*, ReferenceTarget*> map_;
};

// Clones t (and what it references) into a new target; null when t cannot be cloned.
ReferenceTarget* CloneRefHierarchy(ReferenceTarget* t);

}  // namespace kestrin::platform
