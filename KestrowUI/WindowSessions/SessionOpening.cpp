/*
 * Turns list clicks, Return and the tab keys into calls on the window's sessions, and hands a
 * session that is not running to the resumes. What the window already knows is acted on at once. A
 * look at a folder or a read of the store runs in a detached task that holds this object weakly
 * and locks it again after the wait. The keyboard act is taken before such a task starts and
 * travels with it, so a late result still counts as the press that asked for it.
 */
#include "KestrowUI/WindowSessions/SessionOpening.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/WindowSessions/SessionResumes.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <system_error>

namespace kestrow {

namespace {

// The error code overload does not throw: a path that cannot be examined counts as no folder.
bool isFolderNow(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

SessionOpening::SessionOpening(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<SessionResumes> resumes,
                               std::shared_ptr<SessionRunner> runner, std::shared_ptr<AwaitableClock> timers,
                               std::shared_ptr<SessionStore> store)
    : sessions_(std::move(sessions)),
      resumes_(std::move(resumes)),
      runner_(std::move(runner)),
      timers_(std::move(timers)),
      store_(std::move(store)) {}

bool SessionOpening::enterSelection() {
    const auto& selected = sessions_->listSelection.get();
    if (selected.size() != 1) {
        return false;
    }
    // Copied, since `selected` refers to the live selection, which the calls below could change.
    const SessionKey key = *selected.begin();
    auto summary = window.lookup(key);
    // The front session answers for its own key when the lookup does not know it.
    if (!summary && sessions_->openSession() && sessions_->openSession()->key == key) {
        summary = sessions_->openSession();
    }
    if (!summary) {
        return false;
    }
    // A running session only has its terminal asked for here; opening is left to the path below.
    if (auto running = sessions_->runningKey(*summary)) {
        sessions_->askForTerminal(*running);
        return true;
    }
    openAndResume(*summary);
    return true;
}

void SessionOpening::selectionChanged() {
    const auto& selected = sessions_->listSelection.get();
    if (selected.size() != 1) {
        return;
    }
    const SessionKey key = *selected.begin();
    if (sessions_->holds(key)) {
        return;
    }
    if (auto found = window.lookup(key)) {
        sessions_->reveal(*found);
    }
}

void SessionOpening::revealByClick(const SessionSummary& summary) {
    // Returning here also skips the ask for the terminal, so a running session shown by another
    // window does not draw the keyboard to this one.
    if (sessions_->claimedElsewhere(summary.key)) {
        sessions_->listSelection.set({summary.key});
        return;
    }
    sessions_->reveal(summary);
    if (auto running = sessions_->runningKey(summary)) {
        sessions_->askForTerminal(*running);
    }
}

void SessionOpening::openAndResume(const SessionSummary& summary) {
    // The press asks for the session's terminal, which a resume asks for only once its launch is
    // known, after a look at the folder on a worker where the store says it went.
    const KeyboardOwner::Act act = KeyboardOwner::act();
    // Without a runner both checks are skipped and the session goes straight on to the resume or
    // the folder look.
    if (runner_) {
        if (auto running = runner_->runningKey(summary)) {
            sessions_->open(summary, true, act);
            sessions_->askForTerminal(*running, act);
            return;
        }
        // An unknown conversation is passed on as an empty optional, not as false. Only the
        // presence of a reason matters here; its text is not used.
        if (runner_->resumeBlockedReason(summary, window.hasStoredConversation(summary))) {
            if (!sessions_->claimedElsewhere(summary.key)) {
                sessions_->reveal(summary);
            }
            return;
        }
    }
    // Only a local session marked folderMissing needs the look, as another computer's folder
    // cannot be checked on this disk.
    if (summary.machine() || summary.availability != SessionAvailability::folderMissing) {
        resumes_->resume(summary, std::nullopt, act);
        return;
    }
    // The store says the folder went: look again, off the window's thread, before resuming.
    std::weak_ptr<SessionOpening> weak = weak_from_this();
    // The task captures copies of the summary and the clock, because the caller's reference and
    // this object may both be gone while it waits.
    auto looking = [weak, summary, clock = timers_, act](std::stop_token) -> QCoro::Task<> {
        auto look = [summary] { return hasNowhereToResume(summary); };
        std::optional<bool> nowhere;
        try {
            nowhere = co_await inBackgroundWithin(*clock, folderCheckDeadline, look);
        } catch (const std::exception& error) {
            Log::ui.error("a session's folder could not be looked at: {}", Private{std::string(error.what())});
        }
        auto opening = weak.lock();
        if (!opening) co_return;
        // An empty optional does not equal false, so a look that threw reveals the session, just
        // as a missing folder does. Only a definite "there is a folder" resumes.
        if (nowhere == false) {
            opening->resumes_->resume(summary, std::nullopt, act);
        } else if (!opening->sessions_->claimedElsewhere(summary.key)) {
            opening->sessions_->reveal(summary);
        }
    };
    detachUITask(UITask(std::move(looking), "resume folder look"));
}

bool SessionOpening::hasNowhereToResume(const SessionSummary& summary) {
    if (summary.machine() || summary.availability != SessionAvailability::folderMissing) {
        return false;
    }
    // The working folder wins over the project's. With /a gone and the project's /b present, /b is
    // picked and the result is false; with both gone, /a is picked again, fails the last check and
    // the result is true. With no working folder and no usable project, nothing is picked, which
    // also gives true.
    std::optional<std::filesystem::path> picked;
    if (summary.workingDirectory && isFolderNow(*summary.workingDirectory)) {
        picked = summary.workingDirectory;
    } else if (summary.project && isFolderNow(summary.project->path)) {
        picked = summary.project->path;
    } else {
        picked = summary.workingDirectory;
    }
    return !picked || !isFolderNow(*picked);
}

void SessionOpening::openRecent(int index, const std::optional<SessionKey>& named) {
    // An empty result, here and in the two steps below, leaves the window as it is.
    if (auto tab = sessions_->recentTab(index, named)) sessions_->open(*tab, true);
}

void SessionOpening::stepTab(int step) {
    if (auto tab = sessions_->steppedTab(step)) sessions_->open(*tab, true);
}

void SessionOpening::openNextWaiting() {
    if (auto waiting = sessions_->nextWaitingSession(window.rows())) sessions_->open(*waiting, true);
}

void SessionOpening::openByKey(const SessionKey& key) {
    // The ask's act: a session found only in the store opens once it is read.
    const KeyboardOwner::Act act = KeyboardOwner::act();
    if (auto known = window.lookup(key)) {
        sessions_->open(*known, true, act);
        return;
    }
    std::weak_ptr<SessionOpening> weak = weak_from_this();
    auto opening = [weak, key, store = store_, act](std::stop_token stop) -> QCoro::Task<> {
        auto reading = readStoredSession(store, key, stop);
        std::optional<SessionSummary> found = co_await std::move(reading);
        // The window's model may have gone during the read; then nothing opens.
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        // A running program's record stands in only when the store has no session for the key. An
        // ended record is passed over, so `found` stays empty and nothing opens.
        if (!found && self->runner_) {
            if (auto running = self->runner_->runningRecord(key); running && !running->hasEnded()) {
                found = WindowSessions::summary(*running);
            }
        }
        if (found) {
            self->sessions_->open(*found, true, act);
        }
    };
    detachUITask(UITask(std::move(opening), "open by key"));
}

}  // namespace kestrow
