/*
 * Lets a test drive the git service on a clock that moves only when told to and over a git whose
 * answers are scripted by kind of command. Service threads and the test thread meet in both fakes,
 * so each guards its state with one mutex and signals changes through a condition variable. A test
 * usually scripts answers, starts the service, waits for runs or sleepers to reach a count, moves
 * the clock, and then waits for an observation with the helpers at the end. Those waits are
 * bounded in real time, so a missing event fails the test.
 */
#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowCore/Git/GitService.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/KestrowCore/System/StreamCollector.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/ScriptedWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <stdexcept>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrow::testing {

using Observations = StreamCollector<GitObservation>;

// A manual clock whose sleepers are counted exactly: a sleeper leaves the count the moment its
// task is cancelled or the clock is moved to its deadline, not when its thread gets round to
// waking. Tests of the git service re-arm timers all the time (cancelling the old one), so a
// count that still held the cancelled timers would let a test move the clock before the new
// timer is armed.
class ExactClock final : public ContinuousClock {
public:
    Instant now() const override { return manual_.now(); }

    void sleep(Duration duration) const override {
        Task::checkCancellation();
        sleepUntil(now() + duration);
    }

    // Lists a sleeper that lives in this stack frame, then leaves the sleeping itself to the
    // manual clock. The entry goes by whichever comes first: advance() reaching the deadline, the
    // stop callback, or the end of the sleep. `listed` turns the later ones into no-ops.
    void sleepUntil(Instant deadline) const override {
        Task::checkCancellation();
        Sleeper sleeper{deadline};
        {
            std::lock_guard lock(mutex_);
            // A deadline equal to now counts as reached, so a sleep of zero returns without ever
            // being counted.
            if (deadline <= manual_.now()) return;
            sleepers_.push_back(&sleeper);
            changed_.notify_all();
        }
        auto leave = [&] {
            std::lock_guard lock(mutex_);
            if (!sleeper.listed) return;
            sleeper.listed = false;
            sleepers_.remove(&sleeper);
            changed_.notify_all();
        };
        // Built after the lock above is released: if stop was already requested, the callback runs
        // inside this constructor and takes the mutex itself. Declared after `sleeper` and
        // `leave`, it is destroyed before them, and its destructor waits for a callback running on
        // another thread, so the callback cannot touch a sleeper that is gone.
        std::stop_callback onCancel(Task::currentStopToken(), leave);
        try {
            manual_.sleepUntil(deadline);
        } catch (...) {
            leave();
            throw;
        }
        leave();
    }

    // Due sleepers leave the list before the clock moves, so a waitForSleepers() after this call
    // does not count a timer that has just fired. From 10 s, advancing by 5 s unlists a deadline
    // of exactly 15 s and keeps one at 15.001 s.
    void advance(Duration duration) {
        {
            std::lock_guard lock(mutex_);
            const Instant target = manual_.now() + duration;
            sleepers_.remove_if([&](Sleeper* sleeper) {
                if (sleeper->deadline > target) return false;
                sleeper->listed = false;
                return true;
            });
            changed_.notify_all();
        }
        // Called without the lock, because a sleeper woken here goes on to take the mutex in
        // `leave`.
        manual_.advance(duration);
    }

    // Satisfied by `count` or more, so a test that needs an exact number, zero above all, compares
    // sleeperCount() instead. The throw ends the test body, since moving the clock before the
    // expected timer is armed would shift its deadline.
    void waitForSleepers(std::size_t count) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_.size() >= count; })) {
            throw std::runtime_error("clock: " + std::to_string(sleepers_.size()) + " of " + std::to_string(count) +
                                     " expected sleepers after waiting, at " +
                                     std::to_string(secondsOf(manual_.now().time_since_epoch())) + " s");
        }
    }

    std::size_t sleeperCount() const {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }

    // The sleepers' deadlines, in seconds of the clock, for failure messages.
    std::string describe() const {
        std::lock_guard lock(mutex_);
        std::string text = "now " + std::to_string(secondsOf(manual_.now().time_since_epoch())) + ", sleepers:";
        for (const Sleeper* sleeper : sleepers_) text += " " + std::to_string(secondsOf(sleeper->deadline.time_since_epoch()));
        return text;
    }

private:
    struct Sleeper {
        Instant deadline;
        bool listed = true;
    };
    ManualContinuousClock manual_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    // Pointers into the frames of running sleepUntil() calls; the list owns nothing. Mutable
    // because the sleep methods are const.
    mutable std::list<Sleeper*> sleepers_;
};

// The git of the service's scripted tests: answers by the git command asked for, counts the
// runs of each, and can hold status runs until the test lets them go.
class ScriptedGit final : public CommandRunning {
public:
    using Answer = std::function<CommandResult(const Command&)>;

    // The order of the checks decides the kind. The path questions are options of `rev-parse`, so
    // they must be recognised before the plain `rev-parse` that counts as a head reading. Whole
    // arguments are compared: `--version` would not match `version`.
    static std::string kindOf(const Command& command) {
        const auto& arguments = command.arguments;
        auto has = [&](const std::string& word) {
            return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
        };
        if (has("--show-toplevel") || has("--absolute-git-dir") || has("--git-common-dir")) return "resolve";
        if (has("symbolic-ref")) return "unborn";
        if (has("rev-parse")) return "head";
        if (has("config")) return "config";
        if (has("status")) return "status";
        if (has("check-ignore")) return "check-ignore";
        if (has("ls-files")) return "ls-files";
        if (has("version")) return "version";
        return "other";
    }

    CommandResult run(const Command& command) override {
        const std::string kind = kindOf(command);
        Answer answer;
        {
            std::unique_lock lock(mutex_);
            // Counted before the hold below, so waitForRuns() also sees a run that is still being
            // held.
            ++runs_[kind];
            changed_.notify_all();
            // Only hold(kind, false) ends this wait; cancelling the task does not.
            changed_.wait(lock, [&] { return !held_.contains(kind); });
            // Looked up after the hold, so an answer scripted while the run was held is the one it
            // gets.
            auto found = answers_.find(kind);
            if (found != answers_.end()) answer = found->second;
        }
        // Git itself exits with 1 when a config lookup finds nothing and with 128 on a fatal
        // error, so an unscripted `config` reads as no matches and other kinds as a failure.
        if (!answer) return FakeCommandRunner::result(kind == "config" ? 1 : 128, "", "fatal: not scripted");
        // Runs on the copy, outside the lock, so an answer may block, throw or call back into this
        // object.
        return answer(command);
    }

    void answer(const std::string& kind, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[kind] = std::move(answer);
    }
    void answer(const std::string& kind, CommandResult result) {
        answer(kind, [result](const Command&) { return result; });
    }

    // Runs of this kind wait until they are let go.
    void hold(const std::string& kind, bool held) {
        std::lock_guard lock(mutex_);
        if (held) {
            held_.insert(kind);
        } else {
            held_.erase(kind);
        }
        changed_.notify_all();
    }

    int runs(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        auto found = runs_.find(kind);
        return found == runs_.end() ? 0 : found->second;
    }

    bool waitForRuns(const std::string& kind, int count, std::chrono::seconds patience = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return runs_[kind] >= count; });
    }

    // A repository at `root` on branch main at `commit`, with a clean status.
    void scriptRepository(const std::string& root, const std::string& commit = std::string(40, 'a')) {
        // Replaces the answers for resolve, head and status only: a scripted `config` or `version`
        // stays, and the run counts go on.
        answer("resolve", [root](const Command& command) {
            const auto asked = [&](const char* question) {
                return std::find(command.arguments.begin(), command.arguments.end(), question) != command.arguments.end();
            };
            if (asked("--show-toplevel")) return FakeCommandRunner::result(0, root + "\n");
            return FakeCommandRunner::result(0, root + "/.git\n" + (asked("--show-ref-format") ? "files\n" : ""));
        });
        answer("head", FakeCommandRunner::result(0, commit + "\nrefs/heads/main\n"));
        answer("status", porcelain(commit, "main", ""));
    }

    static CommandResult porcelain(const std::string& commit, const std::string& branch, const std::string& entries,
                                   std::optional<Duration> cpuTime = std::nullopt) {
        // The NULs are added as one-character strings, because a NUL inside a plain literal would
        // end it there. Callers likewise pass entries as `"? a\0"s`, so the terminator of each
        // entry survives.
        std::string text = "# branch.oid " + commit + std::string(1, '\0') + "# branch.head " + branch +
                           std::string(1, '\0') + entries;
        CommandResult result = FakeCommandRunner::result(0, text);
        result.cpuTime = cpuTime;
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> runs_;
    std::set<std::string> held_;
};

inline bool isStatus(const GitObservation& observation) { return observation.kind == GitObservation::Kind::status; }

inline std::optional<GitObservation> lastOf(const std::vector<GitObservation>& observations) {
    if (observations.empty()) return std::nullopt;
    return observations.back();
}

// The last observation, once it satisfies `wanted`; fails the test otherwise.
inline GitObservation waitForLast(Observations& observations, const std::function<bool(const GitObservation&)>& wanted,
                                  std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    // Looks at the newest observation only; one that matched but was already followed by another
    // does not count. Use waitForAny() for a state that may pass.
    const bool arrived = observations.waitUntil(
        [&](const std::vector<GitObservation>& seen) { return !seen.empty() && wanted(seen.back()); }, patience);
    EXPECT_TRUE(arrived) << "the expected observation did not arrive; " << observations.elements().size() << " came";
    // The expectation above does not end the test, so a default observation stands in when none
    // came at all.
    return lastOf(observations.elements()).value_or(GitObservation{});
}

// Waits until some observation so far satisfies `wanted`.
inline bool waitForAny(Observations& observations, const std::function<bool(const GitObservation&)>& wanted) {
    return observations.waitUntil(
        [&](const std::vector<GitObservation>& seen) { return std::any_of(seen.begin(), seen.end(), wanted); },
        std::chrono::seconds(20));
}

inline bool changesAre(const GitObservation& observation, ChangeState::Kind kind) {
    // The kind is checked first because `status` is dereferenced right after.
    return isStatus(observation) && observation.status->changes.kind == kind;
}

}  // namespace kestrow::testing
