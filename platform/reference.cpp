/*
 * Keeps makers and targets linked from both sides: a maker's slots and watch list on one end, the
 * target's dependents list on the other. ReplaceReference changes a slot and both lists together.
 * A change runs from NotifyDependents through Receive to NotifyRefChanged and on to the next
 * dependents, while a dying target goes through Forget. Both lists hold one entry per watch,
 * duplicates included, so they must change in pairs.
 */
#include "platform/reference.h"

#include <algorithm>

namespace kestrin::platform {

ReferenceMaker::~ReferenceMaker() {
    // Unhooking from the targets first means that an owned target deleted below no longer lists
    // this maker and so does not call Forget on a half-destroyed object.
    for (ReferenceTarget* t : watched_) {
        auto& d = t->dependents_;
        auto it = std::find(d.begin(), d.end(), this);
        if (it != d.end()) d.erase(it);
    }
    watched_.clear();
    for (int i = 0; i < int(refs_.size()); ++i) ReplaceReference(i, nullptr);
}

ReferenceTarget* ReferenceMaker::GetReference(int i) const {
    return i >= 0 && i < int(refs_.size()) ? refs_[size_t(i)].target : nullptr;
}

bool ReferenceMaker::OwnsReference(int i) const {
    return i >= 0 && i < int(refs_.size()) && refs_[size_t(i)].owned;
}

void ReferenceMaker::ReleaseOwnership(int i) {
    if (i >= 0 && i < int(refs_.size())) refs_[size_t(i)].owned = false;
}

void ReferenceMaker::Watch(ReferenceTarget* t) {
    if (!t) return;
    watched_.push_back(t);
    t->dependents_.push_back(this);
}

void ReferenceMaker::Unwatch(ReferenceTarget* t) {
    auto it = std::find(watched_.begin(), watched_.end(), t);
    if (it == watched_.end()) return;
    watched_.erase(it);
    auto& d = t->dependents_;
    auto jt = std::find(d.begin(), d.end(), this);
    if (jt != d.end()) d.erase(jt);
}

void ReferenceMaker::ReplaceReference(int i, ReferenceTarget* t, bool owns) {
    if (i < 0) return;
    if (i >= int(refs_.size())) {
        if (!t) return;
        refs_.resize(size_t(i) + 1);
    }
    Slot old = refs_[size_t(i)];
    if (old.target == t) {
        refs_[size_t(i)].owned = owns && t;
        return;
    }
    // The slot is rewritten before the old target is deleted, so nothing run by that deletion
    // finds the dying target here. Unwatch drops one entry: if slots 0 and 2 share a target, slot
    // 2 stays registered.
    refs_[size_t(i)] = Slot{t, owns && t};
    if (old.target) {
        Unwatch(old.target);
        if (old.owned) old.target->DeleteThis();
    }
    if (t) Watch(t);
    ReferenceSet(i, t);
}

void ReferenceMaker::Receive(const Interval& iv, ReferenceTarget* from, PartID part,
                             RefMessage msg, bool propagate) {
    // A copy the maker may change: whatever NotifyRefChanged leaves in p is the part mask its own
    // dependents receive.
    PartID p = part;
    RefResult r = NotifyRefChanged(iv, from, p, msg, propagate);
    if (r == REF_STOP || !propagate || msg == REFMSG_TARGET_DELETED) return;
    if (auto* self = dynamic_cast<ReferenceTarget*>(this)) self->NotifyDependents(iv, p, msg);
}

void ReferenceMaker::Forget(ReferenceTarget* t) {
    bool had = false;
    for (size_t i = 0; i < refs_.size(); ++i)
        if (refs_[i].target == t) {
            // Emptying the slot also drops ownership, so the maker cannot delete a target already
            // being destroyed.
            refs_[i] = Slot{};
            ReferenceSet(int(i), nullptr);
            had = true;
        }
    watched_.erase(std::remove(watched_.begin(), watched_.end(), t), watched_.end());
    (void)had;
    TargetDeleted(t);
    PartID p = PART_ALL;
    NotifyRefChanged(FOREVER, t, p, REFMSG_TARGET_DELETED, false);
}

ReferenceTarget::~ReferenceTarget() {
    // Copy: dependents drop themselves while we walk.
    std::vector<ReferenceMaker*> deps = dependents_;
    dependents_.clear();
    std::vector<ReferenceMaker*> seen;
    // One Forget clears all of a maker's slots, so a maker listed twice is told once. The subclass
    // part of this target is already gone here.
    for (ReferenceMaker* m : deps) {
        if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
        seen.push_back(m);
        m->Forget(this);
    }
}

void ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID,
                                       RefMessage message, bool propagate) {
    if (notifyDepth_ >= kMaxNotifyDepth) return;
    ++notifyDepth_;
    std::vector<ReferenceMaker*> deps = dependents_;
    std::vector<ReferenceMaker*> seen;
    for (ReferenceMaker* m : deps) {
        if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
        seen.push_back(m);
        // A dependent removed by an earlier one in this walk is skipped.
        if (std::find(dependents_.begin(), dependents_.end(), m) == dependents_.end()) continue;
        m->Receive(changeInt, this, partID, message, propagate);
    }
    --notifyDepth_;
}

ReferenceTarget* RemapDir::CloneRef(ReferenceTarget* t) {
    if (!t) return nullptr;
    auto it = map_.find(t);
    if (it != map_.end()) return it->second;
    ReferenceTarget* c = t->Clone(*this);
    // Stored only after Clone returns: a target reached again from inside its own Clone is not
    // found unless that Clone called AddEntry first.
    if (c) map_[t] = c;
    return c;
}

ReferenceTarget* RemapDir::FindMapping(ReferenceTarget* t) const {
    auto it = map_.find(t);
    return it != map_.end() ? it->second : t;
}

ReferenceTarget* CloneRefHierarchy(ReferenceTarget* t) {
    RemapDir remap;
    return remap.CloneRef(t);
}

}  // namespace kestrin::platform
