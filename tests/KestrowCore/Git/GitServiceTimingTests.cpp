/*
 * Checks when the git service runs git, what it publishes and which timers it keeps, for a local
 * worktree and for one on another machine. Each test scripts the answers, builds the service,
 * observes a folder and then steps the manual clock to each expected deadline. Clock, git and
 * watcher are shared with the service, so a test can change answers or release a watch while it
 * runs. The order matters: wait for a timer to be armed before moving the clock, and change an
 * answer before the event that triggers the run meant to use it.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/RemoteError.h"
#include "tests/KestrowCore/Git/GitServiceTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string root = "/work/repo";
const std::string commit(40, 'a');

// The service of this computer over scripted git and a scripted watcher, on a manual clock. The
// checking switch and the first-answer hold take no time, and watches start only when a test lets
// them, so that the clock's sleepers are exactly the timers a test looks at.
std::shared_ptr<ScriptedWatcher> heldWatcher() {
    auto watcher = std::make_shared<ScriptedWatcher>();
    watcher->holdWatches(true);
    return watcher;
}

class ScriptedService : public ::testing::Test {
protected:
    ScriptedService() {
        // With both delays at zero they add no sleepers, so the counts given to advanceToDue()
        // need not allow for them. A test that wants the real delays restores the standard timing
        // before start().
        timing.checkingAfter = Duration::zero();
        timing.firstAnswerHold = Duration::zero();
        git->scriptRepository(root, commit);
    }

    // Takes `git`, `watcher`, `timing` and `clock` as they are now, so a test replaces them before
    // this call. It must come before observe(), which uses the service it makes.
    void start() {
        service = std::make_shared<GitService>(
            git, watcher, GitCommands("/usr/bin/git", {}, {}), timing, "/home/user", clock,
            [](const fs::path&) { return std::vector<std::string>{}; }, [](const fs::path&) { return true; });
    }

    std::unique_ptr<Observations> observe(const fs::path& folder = root) {
        return std::make_unique<Observations>(service->observe(folder));
    }

    // Moves the clock to just before `delay` and waits until `sleepersAfter` timers sleep again
    // (a timer that fired early and armed nothing new fails the wait), runs `check`, then moves
    // the clock on to `delay`.
    void advanceToDue(Duration delay, std::size_t sleepers, std::optional<std::size_t> sleepersAfter = std::nullopt,
                      const std::function<void()>& check = {}) {
        clock->waitForSleepers(sleepers);
        // For a delay of 5 s this stops at 4.999 s, where `check` can show that nothing has run
        // yet; the last millisecond then makes the timer due. `sleepersAfter` is lower than
        // `sleepers` when a shorter timer runs out on the way.
        clock->advance(delay - std::chrono::milliseconds(1));
        clock->waitForSleepers(sleepersAfter.value_or(sleepers));
        if (check) check();
        clock->advance(std::chrono::milliseconds(1));
    }

    std::shared_ptr<ExactClock> clock = std::make_shared<ExactClock>();
    std::shared_ptr<ScriptedGit> git = std::make_shared<ScriptedGit>();
    std::shared_ptr<ScriptedWatcher> watcher = heldWatcher();
    GitServiceTiming timing = GitServiceTiming::standard();
    std::shared_ptr<GitService> service;
};

TEST_F(ScriptedService, AQuickFirstStatusArrivesWholeAndASlowOneShowsCheckingAfterTheHold) {
    timing = GitServiceTiming::standard();
    git->answer("status", ScriptedGit::porcelain(commit, "main", "? new\0"s));
    start();
    auto quick = observe(root + "/src");
    const auto first = waitForLast(*quick, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::counted); });
    // The clock has not moved, so the hold is still running: the answer came as one observation,
    // with no checking state before it.
    EXPECT_EQ(quick->elements().size(), 1u);
    EXPECT_EQ(first.status->repositoryName, "repo");
    EXPECT_EQ(first.status->head, GitHead::branch("main"));
    EXPECT_EQ(first.status->generation, 1);
    EXPECT_EQ(first.status->changes.counts, (GitChangeCounts{0, 0, 1, 0, true}));

    // A new git starts its counts at zero and can be held from the first run; the clock and the
    // watcher carry over.
    service.reset();
    git = std::make_shared<ScriptedGit>();
    git->scriptRepository(root, commit);
    git->answer("status", ScriptedGit::porcelain(commit, "main", "? new\0"s));
    git->hold("status", true);
    start();
    auto slow = observe();
    ASSERT_TRUE(git->waitForRuns("status", 1));
    clock->waitForSleepers(2);  // the hold and the checking switch
    clock->advance(std::chrono::milliseconds(250));
    waitForLast(*slow, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::checking); });
    git->hold("status", false);
    waitForLast(*slow, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::counted); });
    // Exactly checking and then counted, with nothing published in between.
    EXPECT_EQ(slow->elements().size(), 2u);
}

TEST_F(ScriptedService, ARepositorysDriverThatGitWouldCutAtItsEqualsSignIsSwitchedOffWholeOrStopsTheStatus) {
    // One record of a NUL-separated config listing: the scope, then the key, a newline and the
    // value. The driver's name is `a=b`. Passed as `-c filter.a=b.clean=...`, git would split at
    // the first equals sign and set `filter.a` instead.
    git->answer("config", FakeCommandRunner::result(0, "local\0filter.a=b.clean\ntouch ran\0"s));
    git->answer("version", FakeCommandRunner::result(0, "git version 2.30.2\n"));
    start();
    auto older = observe();
    const auto refused = waitForLast(*older, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::notChecked); });
    EXPECT_EQ(refused.status->changes.reason.message,
              "this git (older than 2.31) cannot switch off the repository's filter driver \"a=b\", a program of the "
              "repository's own");
    // The refusal comes before the status command, so the repository's own program has had no
    // chance to run.
    EXPECT_EQ(git->runs("status"), 0);

    older.reset();
    service.reset();
    git = std::make_shared<ScriptedGit>();
    git->scriptRepository(root, commit);
    git->answer("config", FakeCommandRunner::result(0, "local\0filter.a=b.clean\ntouch ran\0"s));
    git->answer("version", FakeCommandRunner::result(0, "git version 2.39.5\n"));
    // Written by the answer on whichever thread runs git and read by the test, hence the lock.
    Locked<Command::Environment> environment;
    git->answer("status", [&](const Command& command) {
        environment.withLock([&](Command::Environment& value) { value = command.environment; });
        return ScriptedGit::porcelain(commit, "main", "");
    });
    start();
    auto newer = observe();
    waitForLast(*newer, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    const Command::Environment seen = environment.withLock([](const Command::Environment& value) { return value; });
    // Git reads these variables from 2.31 on. They keep key and value apart, so an equals sign in
    // the key does no harm. Indexes start at 0, so a count of 4 ends at KEY_3.
    EXPECT_EQ(seen.at("GIT_CONFIG_COUNT"), "4");
    EXPECT_EQ(seen.at("GIT_CONFIG_KEY_0"), "filter.a=b.clean");
    EXPECT_EQ(seen.at("GIT_CONFIG_VALUE_0"), "");
    EXPECT_EQ(seen.at("GIT_CONFIG_KEY_3"), "filter.a=b.required");
    EXPECT_EQ(seen.at("GIT_CONFIG_VALUE_3"), "false");
    EXPECT_EQ(git->runs("version"), 1) << "the version is asked once";
    // The status answer refers to the local `environment`, while `git` belongs to the fixture and
    // outlives this body. The observer and the service therefore go first.
    newer.reset();
    service.reset();
}

TEST_F(ScriptedService, StatusRunsAreSpacedByFourTimesTheirSmoothedDuration) {
    // The duration is the scripted CPU time. The manual clock stands still during a run, so a run
    // of 1 s both starts and ends at clock 0.
    git->answer("status", ScriptedGit::porcelain(commit, "main", "? a\0"s, std::chrono::seconds(1)));
    start();
    auto observations = observe();
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::counted); });
    ASSERT_EQ(git->runs("status"), 1);

    // The watch's start asks for a head reading (0.1 s on) and a run; with an estimate of 1 s the
    // run waits 4 s after the last one ended.
    git->answer("status", ScriptedGit::porcelain(commit, "main", "? a\0? b\0"s, std::chrono::seconds(3)));
    watcher->holdWatches(false);
    clock->waitForSleepers(2);
    clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(git->waitForRuns("head", 2));
    // 0.1 s has already passed, so 3.9 s more reaches the 4 s spacing. The check at 3.999 s still
    // sees a single run.
    advanceToDue(std::chrono::milliseconds(3900), 1, 1, [&] { EXPECT_EQ(git->runs("status"), 1); });
    waitForLast(*observations, [](const GitObservation& o) { return o.status && o.status->changes.counts.untracked == 2; });

    // Runs of 1 s and 3 s: an estimate of 2 s, so 8 s.
    watcher->deliver({root + "/c"});
    // Spacing by the latest run alone would give 12 s and by the first alone 4 s; 8 s shows that
    // both count.
    advanceToDue(std::chrono::seconds(8), 1, 1, [&] { EXPECT_EQ(git->runs("status"), 2); });
    ASSERT_TRUE(git->waitForRuns("status", 3));
}

TEST_F(ScriptedService, ThreeTimeOutsInARowGiveUpUntilANudge) {
    git->answer("status", [](const Command&) -> CommandResult { throw SystemError("run", std::nullopt, 0, "timed out"); });
    start();
    auto observations = observe();
    auto reason = [](const GitObservation& o) {
        // Observations without a status map to a kind that neither wait below is looking for.
        return o.status ? o.status->changes.reason.kind : ChangeState::Reason::Kind::message;
    };
    waitForLast(*observations, [&](const GitObservation& o) {
        return changesAre(o, ChangeState::Kind::notChecked) && reason(o) == ChangeState::Reason::Kind::timedOut;
    });
    // After a time-out even a nudge does not run git at once: it leaves one timer, due 30 s later.
    // Runs 2 and 3 complete the three in a row.
    for (int run = 2; run <= 3; ++run) {
        service->nudge(root);
        advanceToDue(std::chrono::seconds(30), 1);
        ASSERT_TRUE(git->waitForRuns("status", run));
    }
    waitForLast(*observations, [&](const GitObservation& o) { return reason(o) == ChangeState::Reason::Kind::tooSlow; });

    // Given up: no run is armed until the user comes back.
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 0; })) << clock->describe();
    clock->advance(std::chrono::seconds(60));
    git->answer("status", ScriptedGit::porcelain(commit, "main", ""));
    service->nudge(root);
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    // Three time-outs and the nudged run: the 60 s that passed after giving up started nothing,
    // and the nudge needed no move of the clock.
    EXPECT_EQ(git->runs("status"), 4);
}

TEST_F(ScriptedService, AStatusThatKeepsDisagreeingWithAnUnchangedHeadIsShownAfterTheSecondTime) {
    // The scripted head stays on `main` while each status names `remotes/origin/main`, so the two
    // can never agree.
    git->answer("status", ScriptedGit::porcelain(commit, "remotes/origin/main", "? x\0"s));
    start();
    auto observations = observe();
    ASSERT_TRUE(git->waitForRuns("head", 2));  // the first disagreement reads the head again
    advanceToDue(std::chrono::seconds(1), 1);
    const auto shown = waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::counted); });
    EXPECT_EQ(shown.status->changes.counts.untracked, 1);
    EXPECT_EQ(git->runs("status"), 2);
    // The second disagreement did not read the head again; the status was published as it stood.
    EXPECT_EQ(git->runs("head"), 2);
}

TEST_F(ScriptedService, AFailedHeadReadingIsRetriedAfterAGrowingDelay) {
    git->answer("head", FakeCommandRunner::result(128, "", "fatal: bad object HEAD"));
    start();
    auto observations = observe();
    waitForLast(*observations, [](const GitObservation& o) { return o == GitObservation::unavailable("fatal: bad object HEAD"); });
    int runs = 1;
    // The delay doubles from 5 s and is capped: 80 s would follow 40 s, but 60 s is used and then
    // repeated.
    for (int delay : {5, 10, 20, 40, 60, 60}) {
        advanceToDue(std::chrono::seconds(delay), 1, 1, [&] { EXPECT_EQ(git->runs("head"), runs); });
        ASSERT_TRUE(git->waitForRuns("head", ++runs)) << delay;
    }
    // Seven failed readings gave one observation, as the same failure is not published again, and
    // no status is run without a head.
    EXPECT_EQ(observations->elements().size(), 1u);
    EXPECT_EQ(git->runs("status"), 0);

    git->scriptRepository(root, commit);
    advanceToDue(std::chrono::seconds(60), 1);
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
}

TEST_F(ScriptedService, AnUnobservedWorktreeLivesThroughItsGraceAndThenStops) {
    start();
    auto first = observe();
    const auto published = waitForLast(*first, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    first.reset();
    // The stop must be asleep before the clock moves; armed later, its 30 s would count from the
    // new time.
    clock->waitForSleepers(1);  // the stop
    clock->advance(std::chrono::seconds(10));

    auto second = observe(root + "/docs");
    // Equal to the earlier observation, generation included, so the second observer gets the kept
    // state of the same worktree.
    waitForLast(*second, [&](const GitObservation& o) { return o == published; });
    ASSERT_TRUE(watcher->waitForWatches(1));
    EXPECT_EQ(watcher->watchCount(), 1);
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 0; })) << clock->describe();  // the cancelled stop has left the clock
    second.reset();
    // The grace starts afresh with the second release. The stop is still asleep at 29.999 s,
    // although 40 s will have passed since the first release.
    advanceToDue(std::chrono::seconds(30), 1);
    ASSERT_TRUE(eventually([&] { return watcher->isWatchEnded(0); })) << clock->describe();

    auto third = observe();
    waitForLast(*third, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    // The old worktree has ended, so observing again opens a second watch.
    EXPECT_TRUE(watcher->waitForWatches(2));
}

TEST_F(ScriptedService, AFailedWatchShowsTheTreeUnwatchedAndIsRetriedWithBackOff) {
    LogCapture log;
    watcher->holdWatches(false);
    watcher->failNextWatches(2);
    // Holding the head keeps back the first status until the watch has failed; otherwise it could
    // be published before the failure is known.
    git->hold("head", true);
    start();
    auto observations = observe();
    clock->waitForSleepers(1);  // the watch's retry, armed before the head is known
    git->hold("head", false);
    waitForLast(*observations, [](const GitObservation& o) {
        return changesAre(o, ChangeState::Kind::clean) && !o.status->watchesWorkingTree;
    });
    advanceToDue(std::chrono::seconds(5), 1);
    ASSERT_TRUE(watcher->waitForWatches(2));
    // The second start asks for a head reading 0.1 s on; the next retry comes 10 s after.
    advanceToDue(std::chrono::seconds(10), 2, 1);
    ASSERT_TRUE(watcher->waitForWatches(3));
    watcher->deliver({root + "/file"});
    waitForLast(*observations, [](const GitObservation& o) { return isStatus(o) && o.status->watchesWorkingTree; });
    const auto messages = log.messages();
    // One message for each of the two failed starts and none for the third. The capture was made
    // before start(), so it includes the first.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "a worktree's watch did not start: inotify_init1 failed for 1 roots"),
              2);
}

TEST_F(ScriptedService, AFolderThatCannotBeResolvedIsTriedAgainWithBackOffAndToldOnce) {
    git->answer("resolve", FakeCommandRunner::result(128, "", "fatal: unusual trouble"));
    start();
    auto observations = observe();
    waitForLast(*observations, [](const GitObservation& o) { return o == GitObservation::unavailable("fatal: unusual trouble"); });
    int runs = 1;
    // The same doubling as for a failed head reading; the 40 s step follows below, once the
    // repository can be resolved.
    for (int delay : {5, 10, 20}) {
        advanceToDue(std::chrono::seconds(delay), 1);
        ASSERT_TRUE(git->waitForRuns("resolve", ++runs));
    }
    EXPECT_EQ(observations->elements().size(), 1u);
    git->scriptRepository(root, commit);
    advanceToDue(std::chrono::seconds(40), 1);
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
}

TEST_F(ScriptedService, WithoutGitOrARepositoryOneObservationComesAndNoTimerRuns) {
    service = std::make_shared<GitService>(git, watcher, GitCommands(std::nullopt, {}, {}), timing, "/home/user", clock);
    auto missing = observe();
    waitForLast(*missing, [](const GitObservation& o) { return o == GitObservation::gitNotFound(); });
    // Without a git executable the answer is given before any command is tried.
    EXPECT_EQ(git->runs("resolve"), 0);

    start();
    git->answer("resolve", FakeCommandRunner::result(128, "", "fatal: not a git repository (or any parent)"));
    auto none = observe("/tmp/plain");
    waitForLast(*none, [](const GitObservation& o) { return o == GitObservation::noRepository(); });
    // Having no repository is a settled answer and not a failure, so no retry is armed; only a
    // nudge asks again.
    EXPECT_EQ(clock->sleeperCount(), 0u);
    // The trailing slash does not matter: the nudge still reaches the folder observed as
    // `/tmp/plain`.
    service->nudge("/tmp/plain/");
    ASSERT_TRUE(git->waitForRuns("resolve", 2));
    service->nudge("/tmp/elsewhere");
    // The second resolve gave the same answer, so it was not published again.
    EXPECT_EQ(none->elements().size(), 1u);
}

// A machine's watch channel at the slow pace whose subscriptions never start: each waits until
// its watch is cancelled, so that the watch asks for nothing.
class HeldMachineWatch final : public GitMachineWatching {
public:
    Stream<ProjectFileEvent> gitEvents(const std::vector<std::string>&, const std::vector<std::string>&) override {
        // Local to the call, because nothing ever notifies: the stop token alone ends the wait.
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate stays false, so a spurious wake-up goes back to waiting and only a
        // cancelled task gets on to the empty stream.
        never.wait(lock, Task::currentStopToken(), [] { return false; });
        return Stream<ProjectFileEvent>();
    }
    bool isAtFastTick() const override { return false; }
};

class ScriptedMachine : public ScriptedService {
protected:
    void startMachine(bool unreachable, std::shared_ptr<GitMachineWatching> watch, GitServicePulse pulse = {}) {
        GitService::Machine machine;
        machine.name = [] { return std::string("box"); };
        // Fixed for the life of the service: a later reconnection is told through
        // machineConnected() and does not change this answer.
        machine.isUnreachable = [unreachable] { return unreachable; };
        machine.watcher = std::move(watch);
        machine.pulse = pulse;
        service = std::make_shared<GitService>(machine, git, GitCommands(std::string("/usr/bin/git")), timing, clock);
    }
};

TEST_F(ScriptedMachine, AnAwayMachineIsWordedAndItsReconnectionResumesAtOnce) {
    // Thrown, not returned as an exit code: the question never reached git. The observation names
    // the machine instead of quoting the error.
    git->answer("resolve", [](const Command&) -> CommandResult { throw RemoteError::notConnected(); });
    startMachine(true, std::make_shared<HeldMachineWatch>());
    auto observations = observe();
    waitForLast(*observations, [](const GitObservation& o) { return o == GitObservation::unavailable("box is unreachable"); });
    clock->waitForSleepers(1);  // the reconnect

    git->scriptRepository(root, commit);
    // The clock is not moved, so this call and not the reconnect timer brings the status.
    service->machineConnected();
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    EXPECT_EQ(git->runs("resolve"), 1 + 3);  // the first question unanswered, then all three

    // At the slow pace the pulse asks for a run every 30 s.
    ASSERT_EQ(git->runs("status"), 1);
    // Exactly one, the pulse: the reconnect timer has to be gone, or the waits below could count
    // it in place of the pulse.
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount() == 1; })) << clock->describe();
    // Seven steps of 4 s make 28 s. Waiting for a sleeper before each step lets a timer that ran
    // out be armed again first. The last 2 s complete the 30 s.
    for (int step = 0; step < 7; ++step) {
        clock->waitForSleepers(1);
        clock->advance(std::chrono::seconds(4));
    }
    clock->waitForSleepers(1);
    EXPECT_EQ(git->runs("status"), 1);
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(git->waitForRuns("status", 2));
}

TEST_F(ScriptedMachine, WithoutAWatchChannelTheWatchEndsAndThePulseGoesOn) {
    LogCapture log;
    startMachine(false, nullptr);
    auto observations = observe();
    // Any observation will do, since the watch ends on its own and a later observation may already
    // have replaced this one.
    ASSERT_TRUE(waitForAny(*observations, [](const GitObservation& o) {
        return changesAre(o, ChangeState::Kind::clean) && o.status->watchesWorkingTree;
    }));
    ASSERT_TRUE(eventually([&] {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(),
                         "a worktree's watch on its machine ended; the pulse goes on") != messages.end();
    })) << clock->describe();
}

TEST_F(ScriptedMachine, AMachineThatRefusesAChannelShowsWhyAndTheOwedRunFollowsItsReturn) {
    // A pulse of an hour cannot cause a run within the few seconds tested, though it still counts
    // as one of the sleepers.
    startMachine(false, std::make_shared<HeldMachineWatch>(), GitServicePulse{std::chrono::hours(1), std::chrono::hours(1)});
    auto observations = observe();
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    // The service asks for the config before a status, so refusing it there stops the nudged run
    // before it reaches `status`.
    git->answer("config", [](const Command&) -> CommandResult { throw RemoteError::refused("no channel"); });
    service->nudge(root);
    advanceToDue(std::chrono::seconds(1), 2);  // the pulse and the run
    ASSERT_TRUE(waitForAny(*observations, [](const GitObservation& o) {
        return o == GitObservation::unavailable("box has too many open terminals for git to be asked there; close one");
    }));
    git->answer("config", FakeCommandRunner::result(1, ""));
    // One tracked file changed in the working tree. The earlier status was clean, so a counted one
    // can only come from a new run.
    git->answer("status", ScriptedGit::porcelain(commit, "main", "1 .M N... 1 2 3 a b f\0"s));
    // No further nudge is given: the run that was refused is still owed and follows once the head
    // can be read again.
    advanceToDue(std::chrono::seconds(5), 2);  // the pulse and the head retry
    waitForLast(*observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::counted); });
}

}  // namespace
}  // namespace kestrow::testing
