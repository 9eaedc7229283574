#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QUndoStack;

namespace kestrow {

// One archive or unarchive of a group or of chosen sessions, which the undo bar can reverse.
struct GroupArchive {
    std::vector<SessionKey> keys;
    bool archived = true;
    std::optional<std::string> groupName{};
    std::optional<std::string> sessionName{};

    GroupArchive reversed() const { return GroupArchive{keys, !archived, groupName, sessionName}; }
    // "Archive api", "Unarchive 3 Sessions".
    std::string actionName() const;
    // "Archived 3 sessions in api", "Restored “Fix it”".
    std::string message() const;

    bool operator==(const GroupArchive&) const = default;
};

// "Archive 1 Session", "Pin 3 Sessions".
std::string bulkTitle(const std::string& verb, std::size_t count);

// Applies archives to the store and keeps the reversible record for the undo bar.
//
// Running sessions are never archived: every archive, an undo's or a redo's included, leaves
// out the keys that run now. A step goes onto the undo stack only after its store write
// succeeded, so undo never reverses a change that did not happen. After each successful write
// the record shows for 10 seconds; a newer change replaces it and restarts the wait. Main
// thread only.
class GroupArchiver {
public:
    struct Hooks {
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<AwaitableClock> clock;
        std::function<bool(const SessionKey&)> isRunning;
        std::function<void(const KestrowError&)> onFailure;
    };

    explicit GroupArchiver(Hooks hooks, QUndoStack* undoStack = nullptr);
    ~GroupArchiver();
    GroupArchiver(const GroupArchiver&) = delete;
    GroupArchiver& operator=(const GroupArchiver&) = delete;

    Observable<std::optional<GroupArchive>> reversible;

    void setUndoStack(QUndoStack* stack) { undoStack_ = stack; }
    // Writes the change, then registers its undo and shows the record.
    void apply(GroupArchive change);
    // The undo bar's button: reverses the record shown now, as a change of its own.
    void undoShown();

    // Writes without registering an undo step (the undo stack's own undo and redo); the
    // returned task ends after the write and the record.
    void write(GroupArchive change, bool registersUndo);

private:
    GroupArchive withoutRunning(GroupArchive change) const;
    void showRecord(const GroupArchive& change);

    Hooks hooks_;
    QUndoStack* undoStack_;
    std::vector<UITask> writes_;
    UITask expiry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrow
