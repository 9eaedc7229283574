#include "KestrowUI/Sessions/GroupArchive.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Sessions/SessionListTunables.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace kestrow {

std::string bulkTitle(const std::string& verb, std::size_t count) {
    return verb + " " + std::to_string(count) + (count == 1 ? " Session" : " Sessions");
}

std::string GroupArchive::actionName() const {
    if (groupName) return (archived ? "Archive " : "Unarchive ") + *groupName;
    return bulkTitle(archived ? "Archive" : "Unarchive", keys.size());
}

std::string GroupArchive::message() const {
    const std::string verb = archived ? "Archived" : "Restored";
    const std::string count = keys.size() == 1 ? "1 session" : std::to_string(keys.size()) + " sessions";
    if (groupName) return verb + " " + count + (archived ? " in " : " to ") + *groupName;
    if (keys.size() == 1 && sessionName) return verb + " \u201C" + *sessionName + "\u201D";
    return verb + " " + count;
}

namespace {

// An undo step for a change already written: its first redo (the push) does nothing.
class ArchiveStep : public QUndoCommand {
public:
    ArchiveStep(GroupArchiver& archiver, GroupArchive change, std::weak_ptr<bool> alive)
        : QUndoCommand(QString::fromStdString(change.actionName())),
          archiver_(archiver),
          change_(std::move(change)),
          alive_(std::move(alive)) {}

    void undo() override {
        if (auto alive = alive_.lock(); alive && *alive) archiver_.write(change_.reversed(), false);
    }
    void redo() override {
        if (!pushed_) {
            pushed_ = true;
            return;
        }
        if (auto alive = alive_.lock(); alive && *alive) archiver_.write(change_, false);
    }

private:
    GroupArchiver& archiver_;
    GroupArchive change_;
    std::weak_ptr<bool> alive_;
    bool pushed_ = false;
};

}  // namespace

GroupArchiver::GroupArchiver(Hooks hooks, QUndoStack* undoStack) : hooks_(std::move(hooks)), undoStack_(undoStack) {}

GroupArchiver::~GroupArchiver() { *alive_ = false; }

GroupArchive GroupArchiver::withoutRunning(GroupArchive change) const {
    if (change.archived && hooks_.isRunning) {
        std::erase_if(change.keys, [this](const SessionKey& key) { return hooks_.isRunning(key); });
    }
    return change;
}

void GroupArchiver::apply(GroupArchive change) { write(std::move(change), true); }

void GroupArchiver::undoShown() {
    if (const auto& shown = reversible.get()) apply(shown->reversed());
}

void GroupArchiver::write(GroupArchive requested, bool registersUndo) {
    auto change = withoutRunning(std::move(requested));
    if (change.keys.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    auto body = [this, alive, change, registersUndo](std::stop_token stop) -> QCoro::Task<> {
        auto store = hooks_.store;
        auto work = [store, change] { store->setArchived(change.archived, change.keys); };
        try {
            co_await inBackground(stop, work);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            auto owner = alive.lock();
            if (!owner || !*owner) co_return;
            Log::ui.error("a group archive failed: {}", Private{std::string(error.what())});
            if (hooks_.onFailure) hooks_.onFailure(KestrowError::from(error));
            co_return;
        }
        auto owner = alive.lock();
        if (!owner || !*owner) co_return;
        if (registersUndo && undoStack_) undoStack_->push(new ArchiveStep(*this, change, alive_));
        showRecord(change);
    };
    std::erase_if(writes_, [](const UITask& task) { return task.isFinished(); });
    writes_.emplace_back(std::move(body), "group archive");
}

void GroupArchiver::showRecord(const GroupArchive& change) {
    expiry_ = UITask();
    reversible.set(change);
    std::weak_ptr<bool> alive = alive_;
    auto clock = hooks_.clock;
    auto wait = [this, alive, clock](std::stop_token stop) -> QCoro::Task<> {
        co_await clock->sleep(SessionListTunables::undoBarLifetime, stop);
        auto owner = alive.lock();
        if (!owner || !*owner || stop.stop_requested()) co_return;
        reversible.set(std::nullopt);
    };
    expiry_ = UITask(std::move(wait), "undo bar expiry");
}

}  // namespace kestrow
