/*
 * Archives or unarchives sets of sessions through one queue, so the writes run one at a time in
 * the order asked. apply() registers an undo command and queues its write; undoing or redoing that
 * command later only queues another. After a successful write the shown sessions are read back and
 * the change is published in `reversible` for a limited time, while a failed one moves the undo
 * stack back to match the store. Any wait can outlast the archiver, so the alive flag is tested
 * after it before members are touched again.
 */
#include "KestrowUI/Sessions/GroupArchive.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Sessions/SessionListTunables.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace kestrow {

namespace {

// Keeps the first of each key in its order: a, b, a gives a, b.
std::vector<SessionKey> distinct(const std::vector<SessionKey>& keys) {
    std::vector<SessionKey> unique;
    for (const auto& key : keys) {
        if (std::find(unique.begin(), unique.end(), key) == unique.end()) unique.push_back(key);
    }
    return unique;
}

}  // namespace

std::string bulkTitle(const std::string& verb, std::size_t count) {
    return verb + " " + std::to_string(count) + (count == 1 ? " Session" : " Sessions");
}

std::string GroupArchive::actionName() const {
    if (groupName) return (archived ? "Archive " : "Unarchive ") + *groupName;
    return bulkTitle(archived ? "Archive" : "Unarchive", keys.size());
}

// Three sessions archived in a group named Docs read "Archived 3 sessions in Docs"; restored,
// "Restored 3 sessions to Docs". The session's own name is used only without a group and for a
// single key.
std::string GroupArchive::message() const {
    const std::string verb = archived ? "Archived" : "Restored";
    const std::string count = keys.size() == 1 ? "1 session" : std::to_string(keys.size()) + " sessions";
    if (groupName) return verb + " " + count + (archived ? " in " : " to ") + *groupName;
    if (keys.size() == 1 && sessionName) return verb + " \u201C" + *sessionName + "\u201D";
    return verb + " " + count;
}

// Shared by the undo command and each queued write of the same change, so it survives the stack
// deleting the command while a write is waiting.
struct GroupArchiver::Step {
    // The change as asked; a redo asks it again, leaving out what runs by then.
    GroupArchive record;
    // What the last forward write covered: the undo reverses exactly that.
    GroupArchive written;
    // Not owned. The command clears it on destruction, for example when a new push discards undone
    // steps, and failed() then leaves the stack alone.
    QUndoCommand* command = nullptr;
    bool dropped = false;
    // The next undo or redo only moves the stack back to where the store is, writing nothing.
    bool silent = false;
};

// An undo step registered before its write: its first redo (the push) writes nothing, as the
// change's own write is already queued.
class ArchiveStep : public QUndoCommand {
public:
    // The base class is initialised before the members, so the name is read from the step before
    // step_ takes it over.
    ArchiveStep(GroupArchiver& archiver, std::shared_ptr<GroupArchiver::Step> step, std::weak_ptr<bool> alive)
        : QUndoCommand(QString::fromStdString(step->record.actionName())),
          archiver_(archiver),
          step_(std::move(step)),
          alive_(std::move(alive)) {
        step_->command = this;
    }
    ~ArchiveStep() override { step_->command = nullptr; }

    void undo() override { queue(GroupArchiver::Direction::undo); }
    void redo() override {
        if (!pushed_) {
            pushed_ = true;
            return;
        }
        queue(GroupArchiver::Direction::redo);
    }

private:
    void queue(GroupArchiver::Direction direction) {
        if (step_->silent) {
            step_->silent = false;
            return;
        }
        // The undo stack can outlive the archiver, and archiver_ would then dangle; such an undo
        // or redo moves the stack but writes nothing.
        if (auto alive = alive_.lock(); alive && *alive) archiver_.enqueue({{}, step_, direction});
    }

    GroupArchiver& archiver_;
    std::shared_ptr<GroupArchiver::Step> step_;
    std::weak_ptr<bool> alive_;
    bool pushed_ = false;
};

GroupArchiver::GroupArchiver(Hooks hooks, QUndoStack* undoStack) : hooks_(std::move(hooks)), undoStack_(undoStack) {}

// Cleared before the members are destroyed, so work that ends during their destruction already
// sees false. Later, lock() gives null, which is why callers test both.
GroupArchiver::~GroupArchiver() { *alive_ = false; }

// Running sessions are left out of archiving only; unarchiving keeps all keys.
GroupArchive GroupArchiver::withoutRunning(GroupArchive change) const {
    if (change.archived && hooks_.isRunning) {
        std::erase_if(change.keys, [this](const SessionKey& key) { return hooks_.isRunning(key); });
    }
    return change;
}

void GroupArchiver::apply(GroupArchive requested) {
    auto change = withoutRunning(std::move(requested));
    if (change.keys.empty()) return;
    auto step = std::make_shared<Step>();
    step->record = change;
    step->written = change;
    // Pushed before the write is queued, so a write that fails finds the command to remove.
    if (undoStack_) undoStack_->push(new ArchiveStep(*this, step, alive_));
    enqueue({std::move(change), std::move(step), Direction::first});
}

// Applies the opposite as a new change with its own undo step; it does not step the undo stack
// back.
void GroupArchiver::undoShown() {
    if (const auto& shown = reversible.get()) apply(shown->reversed());
}

void GroupArchiver::enqueue(Pending pending) {
    queue_.push_back(std::move(pending));
    if (draining_) return;
    // Set before the task exists, so a change asked for meanwhile joins the queue and does not
    // start a second writer.
    draining_ = true;
    writer_ = UITask([this](std::stop_token stop) { return drain(stop); }, "group archive");
}

QCoro::Task<> GroupArchiver::drain(std::stop_token stop) {
    std::weak_ptr<bool> alive = alive_;
    while (!queue_.empty()) {
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        // The step's first write never happened, so its later undo or redo has nothing to act on.
        if (next.step->dropped) continue;
        co_await write(std::move(next), stop);
        if (auto owner = alive.lock(); !owner || !*owner) co_return;
    }
    draining_ = false;
}

QCoro::Task<bool> GroupArchiver::write(Pending pending, std::stop_token stop) {
    std::weak_ptr<bool> alive = alive_;
    auto& step = *pending.step;
    // Running sessions are judged again now, as they may have started since the request. If five
    // were archived, then undone, and two run at the redo, three are written, and the next undo
    // reverses those three.
    GroupArchive change = pending.direction == Direction::undo ? step.written.reversed() : withoutRunning(step.record);
    if (change.keys.empty()) {
        if (pending.direction == Direction::first) failed(pending);
        // A redo with nothing left to write records that, so a following undo does not reverse an
        // older write.
        if (pending.direction == Direction::redo) step.written = change;
        co_return false;
    }
    // The work holds its own copies of the store handle and the change, so it does not reach into
    // the archiver from the background.
    auto store = hooks_.store;
    auto work = [store, change] { store->setArchived(change.archived, change.keys); };
    try {
        co_await inBackground(stop, work);
    } catch (const CancellationError&) {
        // Cancelling is not treated as a failed write: nothing is reported and the undo stack
        // stays where it is.
        throw;
    } catch (const std::exception& error) {
        if (auto owner = alive.lock(); !owner || !*owner) co_return false;
        Log::ui.error("a group archive failed: {}", Private{std::string(error.what())});
        if (hooks_.onFailure) hooks_.onFailure(KestrowError::from(error));
        failed(pending);
        co_return false;
    }
    if (auto owner = alive.lock(); !owner || !*owner) co_return false;
    // Recorded only once the store has accepted the write, and before the next queued entry runs,
    // as that may be this step's undo.
    if (pending.direction != Direction::undo) pending.step->written = change;
    co_await readBack(change, stop);
    if (auto owner = alive.lock(); !owner || !*owner) co_return false;
    if (change.archived && hooks_.pruneIfClosed) {
        for (const auto& key : distinct(change.keys)) hooks_.pruneIfClosed(key);
    }
    showRecord(change);
    co_return true;
}

QCoro::Task<> GroupArchiver::readBack(GroupArchive change, std::stop_token stop) {
    if (!hooks_.isShown || !hooks_.refresh) co_return;
    std::weak_ptr<bool> alive = alive_;
    auto store = hooks_.store;
    for (const auto& key : distinct(change.keys)) {
        // Asked per key as its turn comes, since a tab may have closed during the previous read.
        if (!hooks_.isShown(key)) continue;
        auto read = [store, key] { return store->session(key); };
        std::optional<SessionSummary> summary;
        try {
            summary = co_await inBackground(stop, read);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // The flags are written; a tab that could not be read again keeps its old summary
            // until the list's own observation brings the new one.
            if (auto owner = alive.lock(); !owner || !*owner) co_return;
            Log::ui.error("a group archive's session could not be read back: {}", Private{std::string(error.what())});
            continue;
        }
        if (auto owner = alive.lock(); !owner || !*owner) co_return;
        // A session the store no longer finds is passed over.
        if (summary) hooks_.refresh(*summary);
    }
}

void GroupArchiver::failed(const Pending& pending) {
    auto& step = *pending.step;
    auto* command = step.command;
    // The index counts the commands done. With A and B on the stack and an index of 1, A is on top
    // and B is next, so at most one of the two tests holds. Both are settled before any move,
    // because moving over an obsolete command deletes it. If the command is further away, the
    // stack is not moved.
    const int index = undoStack_ ? undoStack_->index() : 0;
    const bool onTop = undoStack_ && command && index > 0 && undoStack_->command(index - 1) == command;
    const bool next = undoStack_ && command && index < undoStack_->count() && undoStack_->command(index) == command;
    switch (pending.direction) {
        case Direction::first:
            // Nothing was written: the step goes, and with it every undo or redo queued behind it.
            step.dropped = true;
            if (!command) return;
            command->setObsolete(true);
            // An obsolete step is removed, without being run, by the move that reaches it.
            if (onTop) undoStack_->undo();
            if (next) undoStack_->redo();
            return;
        case Direction::undo:
            // The store still holds the change: the step stays to be undone.
            if (next) {
                // Set just before the move, because the stack runs the command's redo at once and
                // that call uses the flag up.
                step.silent = true;
                undoStack_->redo();
            }
            return;
        case Direction::redo:
            if (onTop) {
                step.silent = true;
                undoStack_->undo();
            }
            return;
    }
}

void GroupArchiver::showRecord(const GroupArchive& change) {
    // The previous timer is let go before the new record is set, so each record gets its full
    // time.
    expiry_ = UITask();
    reversible.set(change);
    std::weak_ptr<bool> alive = alive_;
    auto clock = hooks_.clock;
    auto wait = [this, alive, clock](std::stop_token stop) -> QCoro::Task<> {
        co_await clock->sleep(SessionListTunables::undoBarLifetime, stop);
        auto owner = alive.lock();
        // A timer asked to stop must not clear the record, which may by then belong to a newer
        // change.
        if (!owner || !*owner || stop.stop_requested()) co_return;
        reversible.set(std::nullopt);
    };
    expiry_ = UITask(std::move(wait), "undo bar expiry");
}

}  // namespace kestrow
