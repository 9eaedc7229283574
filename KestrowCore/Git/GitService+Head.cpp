/*
 * Reads which branch or commit HEAD names, merging bursts of events into one reading and retrying
 * failures at growing intervals. Events set two times, `scheduleHead` turns them into a timer, and
 * `runHead` asks git with the mutex released and passes the outcome to `apply`. A changed answer
 * raises the generation, by which a running status is found to be outdated; a failure is published
 * and holds back status runs until a reading succeeds. Functions taking a `Worktree&` rely on
 * their caller to hold the mutex.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowModel/PathKey.h"

#include <algorithm>

namespace kestrow {

namespace fs = std::filesystem;

void GitService::wake(Worktree& worktree, bool nudged) {
    makeHeadDueNow(worktree);
    markChanges(worktree, nudged);
}

void GitService::runHeadSoon(Worktree& worktree, bool immediately) {
    if (immediately) {
        // Dating the burst's start back by the cap makes the cap term in `scheduleHead` equal to
        // now, so the debounce does not delay the reading.
        worktree.headFirstPending = now() - timing_.headDebounceCap;
    } else if (!worktree.headFirstPending) {
        worktree.headFirstPending = now();
    }
    worktree.headLastPending = now();
    scheduleHead(worktree);
}

void GitService::makeHeadDueNow(Worktree& worktree) {
    worktree.headFirstPending = now() - timing_.headDebounceCap;
    worktree.headLastPending = now();
    scheduleHead(worktree);
}

void GitService::scheduleHead(Worktree& worktree) {
    // The times stay set, and `runHead` calls again when it is done.
    if (worktree.headRunning) return;
    if (!worktree.headFirstPending || !worktree.headLastPending) return;
    // The reading follows the last event of a burst by the debounce, but comes no later than
    // the cap after the burst's first event.
    const Instant due = std::min(*worktree.headLastPending + timing_.headDebounce,
                                 *worktree.headFirstPending + timing_.headDebounceCap);
    if (worktree.headTimer) worktree.headTimer->cancel();
    worktree.headTimer = timer("git head", due,
                               [key = pathKey(worktree.location.root), id = worktree.id](GitService& service) {
                                   service.runHead(key, id);
                               });
}

void GitService::runHead(const std::string& key, std::uint64_t id) {
    Lock lock(mutex_);
    if (Task::isCancelled()) return;
    auto worktree = lookUp(key, id);
    if (!worktree || worktree->headRunning || !worktree->headFirstPending) return;
    worktree->headRunning = true;
    worktree->lastHeadStarted = now();
    // Cleared before git is asked, so an event during the reading leads to another one.
    worktree->headFirstPending.reset();
    worktree->headLastPending.reset();
    const fs::path root = worktree->location.root;
    lock.unlock();

    const HeadOutcome outcome = head(root);

    lock.lock();
    worktree = lookUp(key, id);
    if (!worktree) return;
    worktree->headRunning = false;
    apply(outcome, *worktree);
    // Looked up once more, so no timer is set for a record that is gone after `apply`.
    if (lookUp(key, id)) scheduleHead(*worktree);
}

// Touches no worktree record, so it can run without the mutex. In a repository without commits the
// first command fails although HEAD names a branch; that case is recognised from the result, and a
// second command gets the name. An exit status of 0 with an answer that cannot be read is not
// accepted as a head either.
GitService::HeadOutcome GitService::head(const fs::path& root) {
    auto failure = [](GitObservation observation) { return HeadOutcome{std::nullopt, std::move(observation)}; };
    auto thrown = [&](const std::exception_ptr& error) {
        if (auto away = machineAway(error)) return failure(*away);
        return failure(GitCommands::failure(error, timing_.callDeadline));
    };

    const auto command = gitCommand(GitCommands::headArguments(), root, timing_.callDeadline);
    if (!command) return failure(GitObservation::gitNotFound());
    CommandResult result;
    try {
        result = call(*command);
    } catch (...) {
        return thrown(std::current_exception());
    }
    if (result.exitStatus == 0) {
        if (auto answer = GitCommands::head(result)) return HeadOutcome{*answer, {}};
    }
    if (!GitCommands::saysUnborn(result)) return failure(GitCommands::failure(result));

    const auto unborn = gitCommand(GitCommands::unbornArguments(), root, timing_.callDeadline);
    if (!unborn) return failure(GitObservation::gitNotFound());
    CommandResult branch;
    try {
        branch = call(*unborn);
    } catch (...) {
        return thrown(std::current_exception());
    }
    if (branch.exitStatus != 0) return failure(GitCommands::failure(branch));
    return HeadOutcome{GitHeadAnswer{GitHead::unborn(GitCommands::branchName(branch.outputText())), std::nullopt}, {}};
}

void GitService::apply(const HeadOutcome& outcome, Worktree& worktree) {
    if (!outcome.answer) {
        // The old `headAnswer` is kept: if the same head is read after the failure, the generation
        // and the known changes still hold.
        worktree.headFailure = outcome.failure;
        ++worktree.headRetries;
        scheduleHeadRetry(worktree);
        publish(worktree);
        return;
    }
    worktree.headFailure.reset();
    worktree.headRetries = 0;
    if (worktree.headRetryTimer) worktree.headRetryTimer->cancel();
    worktree.headRetryDue.reset();

    if (worktree.headAnswer == outcome.answer) {
        // Needed even for an unchanged head, because a failure may have been showing and may have
        // held back a pending status.
        publish(worktree);
        scheduleChanges(worktree);
        return;
    }
    const bool moved = worktree.headAnswer.has_value();
    worktree.headAnswer = outcome.answer;
    ++worktree.generation;
    // The first answer replaces nothing, so only a later one has an upstream and counts of an
    // older head to discard.
    if (moved) {
        worktree.upstream.reset();
        if (!worktree.givenUp) {
            worktree.changes = ChangeState::checking();
            worktree.holdingFirstAnswer = true;
            // The old timer is cancelled, or it would end the new hold too early.
            if (worktree.holdTask) worktree.holdTask->cancel();
            worktree.holdTask.reset();
            worktree.headMoved = true;
        } else {
            worktree.changes = ChangeState::notChecked(ChangeState::Reason::tooSlow());
        }
        // Passing no nudge keeps a worktree that was given up from being asked again just because
        // its head moved.
        markChanges(worktree, false);
    }
    publish(worktree);
    scheduleChanges(worktree);
}

void GitService::scheduleHeadRetry(Worktree& worktree) {
    const int k = worktree.headRetries - 1;
    // One failure gives a factor of 1, four give 8, nine or more 256, before the cap applies. A
    // count of zero retries at once.
    const std::int64_t factor = k < 0 ? 0 : std::int64_t{1} << std::min(k, 8);
    Duration delay = timing_.headRetry * factor;
    if (delay >= timing_.headRetryCap) delay = timing_.headRetryCap;
    scheduleHeadRetry(worktree, now() + delay);
}

void GitService::scheduleHeadRetry(Worktree& worktree, Instant due) {
    if (worktree.headRetryTimer) worktree.headRetryTimer->cancel();
    worktree.headRetryDue = due;
    worktree.headRetryTimer = timer("git head retry", due,
                                    [key = pathKey(worktree.location.root), id = worktree.id](GitService& service) {
                                        service.retryHead(key, id);
                                    });
}

void GitService::retryHead(const std::string& key, std::uint64_t id) {
    Lock lock(mutex_);
    if (Task::isCancelled()) return;
    auto worktree = lookUp(key, id);
    if (!worktree) return;
    worktree->headRetryDue.reset();
    // The failure may have been cleared by another reading since the timer was set.
    if (!worktree->headFailure) return;
    // Reading the head cannot help where no repository was found, so the folder itself is resolved
    // again.
    if (worktree->headFailure->kind == GitObservation::Kind::noRepository) {
        reresolve(worktree);
        return;
    }
    makeHeadDueNow(*worktree);
}

}  // namespace kestrow
