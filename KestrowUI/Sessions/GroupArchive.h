#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <deque>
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
// out the keys that run now, and the step remembers the keys each write covered, so that its
// undo restores exactly those. A change's undo step is registered at once, before its write, and
// the writes of one archiver (one window) run one after another in the order asked, so an undo
// pressed while its archive is still being written waits for it rather than overtaking it.
// Only a failed store write is reported as a failed archive; it drops the change's step from the
// stack (a failed undo or redo leaves the stack where the store still is). After each written
// change the shown sessions are read back and refreshed, archived ones no longer listed are
// pruned, and the record shows for 10 seconds; a newer change replaces it and restarts the
// wait. Main thread only.
class GroupArchiver {
public:
    struct Hooks {
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<AwaitableClock> clock;
        std::function<bool(const SessionKey&)> isRunning;
        std::function<void(const KestrowError&)> onFailure;
        // Whether the window shows the session (in front or in a tab): only those are read back.
        std::function<bool(const SessionKey&)> isShown{};
        std::function<void(const SessionSummary&)> refresh{};
        // Drops the key's tab once it is no longer listable.
        std::function<void(const SessionKey&)> pruneIfClosed{};
    };

    explicit GroupArchiver(Hooks hooks, QUndoStack* undoStack = nullptr);
    ~GroupArchiver();
    GroupArchiver(const GroupArchiver&) = delete;
    GroupArchiver& operator=(const GroupArchiver&) = delete;

    Observable<std::optional<GroupArchive>> reversible;

    void setUndoStack(QUndoStack* stack) { undoStack_ = stack; }
    // Registers the change's undo step, then writes the change after the writes before it.
    void apply(GroupArchive change);
    // The undo bar's button: reverses the record shown now, as a change of its own.
    void undoShown();
    // Whether a write is queued or under way.
    bool isWriting() const { return draining_; }

    // One undo step's record, shared between the step and the writes it queued.
    struct Step;
    enum class Direction { first, undo, redo };

private:
    struct Pending {
        GroupArchive change;
        std::shared_ptr<Step> step;
        Direction direction = Direction::first;
    };
    friend class ArchiveStep;

    GroupArchive withoutRunning(GroupArchive change) const;
    void enqueue(Pending pending);
    QCoro::Task<> drain(std::stop_token stop);
    QCoro::Task<bool> write(Pending pending, std::stop_token stop);
    QCoro::Task<> readBack(GroupArchive change, std::stop_token stop);
    void failed(const Pending& pending);
    void showRecord(const GroupArchive& change);

    Hooks hooks_;
    QUndoStack* undoStack_;
    std::deque<Pending> queue_;
    bool draining_ = false;
    UITask writer_;
    UITask expiry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrow
