/*
 * Collects restore objects in open_ while the hold is open, then moves them as one step between
 * the undo and redo stacks. Begin and Accept must pair up, because only the outermost Accept
 * records the step. Undo and Redo refuse to run while a hold is open.
 */
#include "platform/undo.h"

namespace kestrin::platform {

Hold theHold;

void Hold::Begin() {
    if (depth_++ == 0) open_.clear();
}

void Hold::Put(RestoreObj* r) {
    // Ownership is taken first, so the early return deletes the record. Records put during a
    // replay are dropped, or undoing would record itself.
    std::unique_ptr<RestoreObj> p(r);
    if (!Holding() || restoring_) return;
    open_.push_back(std::move(p));
}

void Hold::Accept(const std::string& name) {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    Step s;
    s.name = name;
    s.items = std::move(open_);
    open_.clear();
    undo_.push_back(std::move(s));
    redo_.clear();
}

void Hold::Cancel() {
    if (depth_ == 0) return;
    // Cancel closes all nested levels at once, so an outer Accept that follows does nothing.
    depth_ = 0;
    restoring_ = true;
    // Newest first, so each record finds the state its own change left behind.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) (*it)->Restore(1);
    restoring_ = false;
    open_.clear();
}

bool Hold::Undo() {
    if (undo_.empty() || depth_ > 0) return false;
    Step s = std::move(undo_.back());
    undo_.pop_back();
    restoring_ = true;
    for (auto it = s.items.rbegin(); it != s.items.rend(); ++it) (*it)->Restore(1);
    restoring_ = false;
    redo_.push_back(std::move(s));
    return true;
}

bool Hold::Redo() {
    if (redo_.empty() || depth_ > 0) return false;
    Step s = std::move(redo_.back());
    redo_.pop_back();
    restoring_ = true;
    for (auto& r : s.items) r->Redo();
    restoring_ = false;
    undo_.push_back(std::move(s));
    return true;
}

size_t Hold::Size() const {
    size_t n = 0;
    for (const auto& r : open_) n += r->Size();
    for (const auto* steps : {&undo_, &redo_})
        for (const Step& s : *steps)
            for (const auto& r : s.items) n += r->Size();
    return n;
}

std::vector<std::string> Hold::UndoNames() const {
    std::vector<std::string> n;
    for (const auto& s : undo_) n.push_back(s.name);
    return n;
}

void Hold::Reset() {
    depth_ = 0;
    suspend_ = 0;
    restoring_ = false;
    open_.clear();
    undo_.clear();
    redo_.clear();
}

}  // namespace kestrin::platform
