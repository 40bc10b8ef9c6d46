#pragma once
// Undo. Changes made while the hold is open put restore objects into it; Accept closes
// the hold as one named undo step, Cancel undoes and drops it. Undo and Redo replay the
// steps in order, as the user's undo and redo commands would.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::platform {

class RestoreObj {
public:
    virtual ~RestoreObj() = default;
    // Puts the state back as it was before the change; isUndo is true for an undo.
    virtual void Restore(int isUndo) = 0;
    // Puts the change back after an undo.
    virtual void Redo() = 0;
    virtual std::string Description() const { return "restore"; }
    // Bytes the record holds, so the memory undo takes can be seen.
    virtual size_t Size() const { return sizeof(*this); }
};

class Hold {
public:
    // Opens the hold (nested Begin calls share the outer one).
    void Begin();
    bool Holding() const { return depth_ > 0 && suspend_ == 0; }
    // Takes ownership. Ignored (and deleted) when not holding.
    void Put(RestoreObj* r);
    // Closes the hold: the collected changes become one undo step named name. A step
    // without changes is still recorded, so a user sees it in the undo list.
    void Accept(const std::string& name);
    // Closes the hold and undoes what it collected.
    void Cancel();
    void Suspend() { ++suspend_; }
    void Resume() { if (suspend_ > 0) --suspend_; }

    // Undo or redo the last step; false when there is none.
    bool Undo();
    bool Redo();
    int UndoCount() const { return int(undo_.size()); }
    // Bytes held by the records of the open hold and of every undo and redo step.
    size_t Size() const;
    // Names of the undo steps, oldest first.
    std::vector<std::string> UndoNames() const;
    // Drops everything (scene reset).
    void Reset();

private:
    struct Step {
        std::string name;
        std::vector<std::unique_ptr<RestoreObj>> items;
    };
    int depth_ = 0;
    int suspend_ = 0;
    bool restoring_ = false;
    std::vector<std::unique_ptr<RestoreObj>> open_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
};

// The one hold of the application.
extern Hold theHold;

}  // namespace kestrin::platform
