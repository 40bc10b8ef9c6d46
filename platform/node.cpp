/*
 * Keeps a node's place in the scene tree, its keyed or fixed transform, its text properties and
 * its object reference. Transforms are stored relative to the parent; reading a world transform
 * multiplies up the tree, and writing one multiplies by the parent's inverse. A root parent counts
 * as the identity. Keys stay sorted by time, which both lookup and insertion rely on. Transform,
 * offset, name and object setters notify dependents after the change.
 */
#include "platform/node.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/interface.h"

namespace kestrin::platform {

namespace {

// Blends the rows number by number, not as rotations: midway between 0 and 90 degrees about Z, row
// 0 is (0.5, 0.5, 0).
Matrix3 lerpTM(const Matrix3& a, const Matrix3& b, float u) {
    Matrix3 r;
    for (int i = 0; i < 4; ++i) r.SetRow(i, a.GetRow(i) + (b.GetRow(i) - a.GetRow(i)) * u);
    return r;
}

}  // namespace

INode::INode() = default;
INode::~INode() = default;

void INode::SetName(const std::string& n) {
    name_ = n;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_NODE_NAMECHANGE);
}

void INode::AttachChild(INode* child, bool keepTM) {
    if (!child || child == this || child->root_) return;
    for (INode* p = this; p; p = p->parent_)
        if (p == child) return;  // no cycles
    // World transforms under the old parent, at time 0 and at every key.
    Matrix3 world = child->GetNodeTM(0);
    // These poses must be read before Detach, because GetNodeTM goes through the old parent.
    std::vector<Matrix3> keyWorld;
    if (keepTM)
        for (const TMKey& k : child->tmKeys_) keyWorld.push_back(child->GetNodeTM(k.t));
    child->Detach();
    child->parent_ = this;
    children_.push_back(child);
    if (!keepTM) return;
    // A world position of x = 10 under a parent at x = 4 becomes a local x of 6. An unkeyed child
    // keeps its pose as of time 0; a keyed one is matched at its key times.
    child->tm_ = world * Inverse(child->parentTM(0, nullptr));
    for (size_t i = 0; i < keyWorld.size(); ++i)
        child->tmKeys_[i].tm = keyWorld[i] * Inverse(child->parentTM(child->tmKeys_[i].t, nullptr));
}

// Leaves the local transform as it is, so the world pose changes unless the caller corrects it, as
// AttachChild does with keepTM.
void INode::Detach() {
    if (!parent_) return;
    auto& c = parent_->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
    parent_ = nullptr;
}

Matrix3 INode::parentTM(TimeValue t, Interval* valid) const {
    if (!parent_ || parent_->root_) return Matrix3();
    return parent_->GetNodeTM(t, valid);
}

// Each level narrows valid by its own interval, so the caller must initialise it before the call.
Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) const {
    Matrix3 local = GetLocalTM(t, valid);
    if (!parent_ || parent_->root_) return local;
    return local * parentTM(t, valid);
}

Matrix3 INode::GetLocalTM(TimeValue t, Interval* valid) const {
    // An unkeyed pose holds at all times, so valid needs no narrowing.
    if (tmKeys_.empty()) return tm_;
    const auto& k = tmKeys_;
    Interval iv;
    Matrix3 r;
    if (t <= k.front().t) {
        iv = Interval(TIME_NegInfinity, k.front().t);
        r = k.front().tm;
    } else if (t >= k.back().t) {
        iv = Interval(k.back().t, TIME_PosInfinity);
        r = k.back().tm;
    } else {
        // t lies strictly between the first and last key here, so the search stops before the end
        // of the list.
        size_t j = 1;
        while (k[j].t < t) ++j;
        const TMKey& a = k[j - 1];
        const TMKey& b = k[j];
        // Equal neighbouring keys hold still, which allows the whole span as validity; a moving
        // span is valid at t alone.
        if (a.tm == b.tm) {
            iv = Interval(a.t, b.t);
            r = a.tm;
        } else {
            iv = Interval(t, t);
            // With keys at 0 and 100, t = 25 gives a weight of 0.25.
            r = lerpTM(a.tm, b.tm, float((double(t) - double(a.t)) / (double(b.t) - double(a.t))));
        }
    }
    if (valid) *valid &= iv;
    return r;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& world) {
    const Matrix3 tm = parent_ && !parent_->root_ ? world * Inverse(parentTM(t, nullptr)) : world;
    // Once keys exist, a write goes to a key even with animation off, since GetLocalTM no longer
    // reads tm_.
    if (AnimateOn() || !tmKeys_.empty()) {
        // Seeds time 0 with the old pose, so a first key at 50 produces motion from that pose
        // instead of replacing it at all times.
        if (tmKeys_.empty() && t != 0) tmKeys_.push_back(TMKey{0, tm_});
        // Finds the first key at or after t. It is overwritten on an exact match; otherwise the
        // new key goes in front of it, which keeps times sorted and unique.
        auto it = std::find_if(tmKeys_.begin(), tmKeys_.end(), [&](const TMKey& k) { return k.t >= t; });
        if (it != tmKeys_.end() && it->t == t) it->tm = tm;
        else tmKeys_.insert(it, TMKey{t, tm});
    } else {
        tm_ = tm;
    }
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
    if (handle_) GetCOREInterface()->GetISceneEventManager().NodeMoved(handle_);
}

void INode::SetObjOffsetTM(const Matrix3& m) {
    offset_ = m;
    NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
}

// The offset applies before the node's transform and is not passed on to children, whose chain
// uses GetNodeTM.
Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) const { return offset_ * GetNodeTM(t, valid); }

void INode::SetUserPropString(const std::string& key, const std::string& value) { props_[key] = value; }
void INode::SetUserPropBool(const std::string& key, bool value) { props_[key] = value ? "true" : "false"; }
void INode::SetUserPropInt(const std::string& key, int value) { props_[key] = std::to_string(value); }

bool INode::GetUserPropString(const std::string& key, std::string& out) const {
    auto it = props_.find(key);
    if (it == props_.end()) return false;
    out = it->second;
    return true;
}

// Reads the words in any letter case and other text as a number: "2" is true, "maybe" is false.
// out is untouched when the key is missing.
bool INode::GetUserPropBool(const std::string& key, bool& out) const {
    std::string s;
    if (!GetUserPropString(key, s)) return false;
    std::string l;
    for (char c : s) l += char(std::tolower(static_cast<unsigned char>(c)));
    if (l == "true" || l == "on" || l == "yes") out = true;
    else if (l == "false" || l == "off" || l == "no") out = false;
    else out = std::atof(s.c_str()) != 0.0;
    return true;
}

bool INode::GetUserPropInt(const std::string& key, int& out) const {
    std::string s;
    if (!GetUserPropString(key, s)) return false;
    // Parsing stops at the first non-digit, so "12abc" gives 12 and a stored "true" gives 0.
    out = std::atoi(s.c_str());
    return true;
}

// The cast is unchecked, so reference 0 must hold nothing but an Object.
Object* INode::GetObjectRef() const { return static_cast<Object*>(GetReference(0)); }

void INode::SetObjectRef(Object* obj) {
    ReplaceReference(0, obj, true);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

ObjectState INode::EvalWorldState(TimeValue t) {
    Object* o = GetObjectRef();
    // A node without an object yields a default state.
    if (!o) return ObjectState();
    return o->Eval(t);
}

RefResult INode::NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage, bool) {
    return REF_SUCCEED;
}

}  // namespace kestrin::platform
