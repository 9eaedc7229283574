/*
 * Runs git's status for a worktree, paces the runs and sends the outcome to the subscribers. A
 * change leaves a pending mark, `scheduleChanges` sets a timer, and `runChanges` asks git with the
 * mutex released, then stores the result, publishes it and schedules again with the mutex held.
 * Timers carry the worktree's key and id and look the record up when they fire, as it may be gone
 * by then. Functions taking a `Worktree&` do not lock and rely on their caller for that. A status
 * is normally shown only if it agrees with the current head answer.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowCore/Git/GitPorcelain.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <algorithm>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// Status answers in a row that may disagree with one unchanged head answer before the status
// is published as it stands: git's branch header and its symbolic name of HEAD can differ for
// good (a HEAD that names a reference outside "refs/heads"), and re-reading the head would then
// never end.
constexpr int disagreementsBeforeTrusting = 2;

}  // namespace

void GitService::markChanges(Worktree& worktree, bool nudged) {
    // Only the first change of a wait sets the times, so a steady stream of changes cannot keep
    // pushing back the moment at which "checking" is shown.
    if (!worktree.changesPendingSince) worktree.changesPendingSince = now();
    if (nudged) worktree.nudgePending = true;
    if (!worktree.awaitingSince) {
        worktree.awaitingSince = now();
        scheduleChecking(worktree);
    }
    scheduleChanges(worktree);
}

// The rest between the end of one run and the start of the next; the first rule that applies wins.
// A time-out takes the longest gap, machine failures back off, and a moved head takes the shortest
// gap because the shown counts are outdated. Otherwise the gap grows with the estimated run time,
// so a slow repository is asked less often.
Duration GitService::gap(const Worktree& worktree) const {
    if (worktree.consecutiveTimeouts >= 1) return timing_.changesGapCap;
    if (worktree.machineFailures >= 1) {
        // Doubles with each failure: the first gives 1 × `headRetry`, the third 4 ×, the ninth and
        // later 256 ×. Limiting the count to 9 also keeps the shift in range.
        const Duration backOff = timing_.headRetry * (std::int64_t{1} << (std::min(worktree.machineFailures, 9) - 1));
        return backOff < timing_.changesGapCap ? backOff : timing_.changesGapCap;
    }
    if (worktree.headMoved) return timing_.changesMinimumGap;
    const Duration estimate = worktree.estimate.value_or(Duration::zero());
    Duration scaled = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, Duration::period>(static_cast<double>(estimate.count()) * timing_.changesGapFactor));
    if (scaled < timing_.changesMinimumGap) scaled = timing_.changesMinimumGap;
    // Tested last, so the cap wins if the minimum were ever larger.
    if (scaled >= timing_.changesGapCap) scaled = timing_.changesGapCap;
    return scaled;
}

// Replaces the timer for the next run, or leaves things alone when no run may start. During a run
// it returns, as `runChanges` calls it again when done. Without a usable head answer the marks
// stay, and `apply` calls again once the head has been read. After giving up, only a nudge gets
// through.
void GitService::scheduleChanges(Worktree& worktree) {
    if (worktree.changesRunning) return;
    if (!worktree.changesPendingSince && !worktree.pulsePending) return;
    if (!worktree.headAnswer || worktree.headFailure) return;
    if (worktree.givenUp && !worktree.nudgePending) return;
    const Instant due = worktree.lastRunEnded ? *worktree.lastRunEnded + gap(worktree) : now();
    if (worktree.changesTimer) worktree.changesTimer->cancel();
    worktree.changesTimer = timer("git status", due,
                                  [key = pathKey(worktree.location.root), id = worktree.id](GitService& service) {
                                      service.runChanges(key, id);
                                  });
}

// Git is asked without the mutex, so two threads may both ask before the first answer is kept. If
// the call throws, nothing is kept and the next run asks again.
bool GitService::readsConfigEnvironment(const fs::path& root) {
    {
        Lock lock(mutex_);
        if (readsConfigEnvironment_) return *readsConfigEnvironment_;
    }
    const auto command = gitCommand(GitCommands::versionArguments(), root, timing_.callDeadline);
    const bool reads = command && GitCommands::readsConfigEnvironment(call(*command));
    Lock lock(mutex_);
    readsConfigEnvironment_ = reads;
    return reads;
}

// Lists the filter drivers first, in the repository and in its submodules, because the status
// command has to carry the settings that switch them off. With the version question, up to three
// git calls come before the status, each with its own deadline. Exceptions from them reach the
// catch in `runChanges`.
GitService::StatusRun GitService::statusRun(const fs::path& root) {
    const auto probe = gitCommand(GitCommands::filterDriverArguments(), root, timing_.callDeadline);
    const auto submodulesProbe = gitCommand(GitCommands::submoduleFilterDriverArguments(), root, timing_.callDeadline);
    if (!probe || !submodulesProbe) return {};
    const bool configEnvironment = readsConfigEnvironment(root);
    GitFilterOverrides overrides = GitCommands::filterOverrides({call(*probe), call(*submodulesProbe)}, configEnvironment);
    if (overrides.refusal) {
        Log::git.info("status not run: {}", *overrides.refusal);
        return {std::nullopt, std::move(overrides.refusal)};
    }
    // The overrides go in front, since git takes "-c" only before the name of its subcommand.
    std::vector<std::string> arguments = std::move(overrides.arguments);
    const auto& status = GitCommands::statusArguments();
    arguments.insert(arguments.end(), status.begin(), status.end());
    auto command = gitCommand(arguments, root, timing_.changesDeadline);
    if (command) {
        for (auto& [name, value] : overrides.environment) command->environment[name] = std::move(value);
    }
    return {std::move(command), std::nullopt};
}

// Works in three steps: claim the run under the mutex, ask git without it, then store the outcome
// under it again. `changesRunning` keeps a second run of the same worktree out during the middle
// step.
void GitService::runChanges(const std::string& key, std::uint64_t id) {
    Lock lock(mutex_);
    if (Task::isCancelled()) return;
    auto worktree = lookUp(key, id);
    if (!worktree || worktree->changesRunning) return;
    if (!worktree->changesPendingSince && !worktree->pulsePending) return;
    // Returns before the marks are cleared, so the request is still pending when a git is found.
    if (!commands_.executable()) return;
    worktree->changesRunning = true;
    // Cleared before git starts, so a change that arrives during the run sets its mark again and
    // gets a run of its own.
    worktree->changesPendingSince.reset();
    worktree->pulsePending = false;
    worktree->nudgePending = false;
    worktree->headMoved = false;
    // `apply` raises the generation with each new head answer; comparing it afterwards shows
    // whether the head changed while git ran.
    const std::int64_t generation = worktree->generation;
    const Instant started = now();
    const fs::path root = worktree->location.root;
    lock.unlock();

    std::optional<CommandResult> result;
    std::optional<std::string> refusal;
    std::exception_ptr error;
    std::optional<GitObservation> away;
    try {
        StatusRun run = statusRun(root);
        refusal = std::move(run.refusal);
        if (run.command) result = call(*run.command);
    } catch (...) {
        error = std::current_exception();
        away = machineAway(error);
    }

    lock.lock();
    worktree = lookUp(key, id);
    if (!worktree) return;
    Worktree& record = *worktree;
    record.changesRunning = false;
    const Instant ended = now();
    record.lastRunEnded = ended;

    // The request is put back, unless a newer change has already set it. The head failure makes
    // `publish` show the machine as away and stops `scheduleChanges`; status resumes when a head
    // retry succeeds.
    if (away) {
        ++record.machineFailures;
        if (!record.changesPendingSince) record.changesPendingSince = started;
        record.headFailure = away;
        ++record.headRetries;
        scheduleHeadRetry(record);
    } else if (refusal) {
        record.machineFailures = 0;
        record.changes = ChangeState::notChecked(ChangeState::Reason::text(*refusal));
    } else if (error && isSpawnFailure(error)) {
        record.changes =
            ChangeState::notChecked(ChangeState::Reason::text(GitCommands::failure(error, timing_.changesDeadline).text));
    } else if (error || !result) {
        record.machineFailures = 0;
        record.estimate = timing_.changesDeadline;
        ++record.consecutiveTimeouts;
        record.givenUp = record.consecutiveTimeouts >= timing_.timeoutsBeforeGivingUp;
        record.changes = ChangeState::notChecked(record.givenUp ? ChangeState::Reason::tooSlow()
                                                                : ChangeState::Reason::timedOut());
    } else if (result->exitStatus != 0) {
        record.machineFailures = 0;
        record.changes = ChangeState::notChecked(ChangeState::Reason::text(GitCommands::cappedErrorText(result->errorText())));
    } else {
        // The sample is the larger of elapsed and processor time, with the driver calls included
        // in the elapsed part. Averaging halves the weight of older runs: an estimate of 400 ms
        // and a sample of 200 ms give 300 ms.
        const Duration sample = std::max(ended - started, result->cpuTime.value_or(Duration::zero()));
        record.estimate = record.estimate ? (*record.estimate + sample) / 2 : sample;
        record.consecutiveTimeouts = 0;
        record.machineFailures = 0;
        record.givenUp = false;
        const GitPorcelain porcelain = GitPorcelain::parse(result->output, result->isTruncated);
        const bool sameHead = record.headAnswer && record.generation == generation;
        bool trusted = sameHead && porcelain.agrees(*record.headAnswer);
        if (trusted) {
            record.disagreements = 0;
            record.disagreedHead.reset();
        } else if (sameHead) {
            // Disagreements add up only against the same head answer; a different one starts again
            // at 1. So the first leads to another head reading, and the second under an unchanged
            // answer is accepted.
            if (record.disagreedHead == record.headAnswer) {
                ++record.disagreements;
            } else {
                record.disagreedHead = record.headAnswer;
                record.disagreements = 1;
            }
            if (record.disagreements >= disagreementsBeforeTrusting) {
                Log::git.info("status keeps disagreeing with the head it was taken under; showing it as it is");
                trusted = true;
            }
        }
        // Nothing is published here, and `awaitingSince` stays, so the "checking" timer runs on
        // through the repeat. The head is read again only if it did not change during the run, as
        // otherwise the answer is already newer than the status.
        if (!trusted) {
            if (sameHead) makeHeadDueNow(record);
            if (!record.changesPendingSince) record.changesPendingSince = started;
            scheduleChanges(record);
            return;
        }
        const GitChangeCounts& counts = porcelain.counts;
        // Zero counts from a cut output prove nothing, so "clean" also needs a complete answer.
        record.changes = counts.isZero() && counts.complete ? ChangeState::clean() : ChangeState::counted(counts);
        record.upstream = porcelain.upstream;
    }

    record.holdingFirstAnswer = false;
    // The wait goes on from a change that came in during the run, or ends if there is none;
    // `scheduleChecking` then sets or drops its timer to match.
    record.awaitingSince = record.changesPendingSince;
    scheduleChecking(record);
    publish(record);
    scheduleChanges(record);
}

void GitService::scheduleChecking(Worktree& worktree) {
    if (worktree.checkingTimer) worktree.checkingTimer->cancel();
    if (!worktree.awaitingSince) return;
    const Instant since = *worktree.awaitingSince;
    worktree.checkingTimer =
        timer("git checking", since + timing_.checkingAfter,
              [key = pathKey(worktree.location.root), id = worktree.id, since](GitService& service) {
                  service.checkingDue(key, id, since);
              });
}

// A timer set for an earlier wait finds another `awaitingSince` and does nothing. Only counts and
// "clean" give way to "checking"; a reason why the status was not checked stays visible.
void GitService::checkingDue(const std::string& key, std::uint64_t id, Instant since) {
    Lock lock(mutex_);
    if (Task::isCancelled()) return;
    auto worktree = lookUp(key, id);
    if (!worktree || worktree->awaitingSince != since) return;
    const auto kind = worktree->changes.kind;
    if (kind != ChangeState::Kind::counted && kind != ChangeState::Kind::clean) return;
    worktree->changes = ChangeState::checking();
    publish(*worktree);
}

// A head failure outranks any status, and before the first head answer there is nothing to send. A
// value equal to the last one published is dropped, so callers may publish after any change of
// state.
void GitService::publish(Worktree& worktree) {
    GitObservation observation;
    if (worktree.headFailure) {
        observation = *worktree.headFailure;
    } else if (!worktree.headAnswer) {
        return;
    } else if (worktree.holdingFirstAnswer && worktree.changes.kind == ChangeState::Kind::checking) {
        holdFirstAnswer(worktree);
        return;
    } else {
        const GitWorktreeLocation& location = worktree.location;
        observation = GitObservation::of(GitStatus{location.repositoryName(), location.root, location.gitDirectory,
                                                   location.commonGitDirectory, worktree.headAnswer->head,
                                                   worktree.generation, worktree.changes, worktree.upstream,
                                                   worktree.watchesWorkingTree});
    }
    if (worktree.published == observation) return;
    worktree.published = observation;
    for (std::uint64_t id : worktree.subscribers) send(observation, id);
}

// Gives a quick status the chance to arrive together with the new head, instead of "checking"
// being shown in between. A running timer is left alone, so repeated calls do not lengthen the
// hold.
void GitService::holdFirstAnswer(Worktree& worktree) {
    if (worktree.holdTask) return;
    worktree.holdTask = timer("git hold", now() + timing_.firstAnswerHold,
                              [key = pathKey(worktree.location.root), id = worktree.id](GitService& service) {
                                  service.releaseFirstAnswer(key, id);
                              });
}

void GitService::releaseFirstAnswer(const std::string& key, std::uint64_t id) {
    Lock lock(mutex_);
    if (Task::isCancelled()) return;
    auto worktree = lookUp(key, id);
    if (!worktree) return;
    worktree->holdTask.reset();
    // With the hold over, `publish` sends the head even if the status is still "checking".
    worktree->holdingFirstAnswer = false;
    publish(*worktree);
}

}  // namespace kestrow
