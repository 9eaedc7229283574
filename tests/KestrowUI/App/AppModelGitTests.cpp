/*
 * Checks how a window follows the git state of the folder its front session works in. Opening a
 * session makes the model observe a folder or nudge the observation it has, and the answers come
 * back over a stream into gitObservation and gitKeptReading. RecordingGit sits between model and
 * service: it counts the requests and either passes them to a real service or lets the test feed
 * the stream by hand. Answers arrive through the event loop, so the tests wait with qWaitFor or
 * process events before they look.
 */
#include "KestrowCore/Git/GitService.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TempDir.h"

#include <mutex>

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Passes the window's requests on to a git service (or keeps the stream's feed for the test when
// there is none) and counts them.
class RecordingGit final : public GitObserving {
public:
    // Without a real service the object answers nothing by itself: observe hands out an open
    // stream, and the test decides through feed what arrives and when.
    explicit RecordingGit(std::shared_ptr<GitObserving> real = nullptr) : real_(std::move(real)) {}
    Stream<GitObservation> observe(const fs::path& folder) override {
        // Held for the whole call, so recording the folder and setting feed happen as one step
        // with respect to another observe.
        std::lock_guard lock(mutex_);
        observed.push_back(folder);
        if (real_) return real_->observe(folder);
        auto [stream, continuation] = Stream<GitObservation>::make();
        // Each call replaces the feed, so a test can only yield into the stream that was asked for
        // last.
        feed = continuation;
        // A name from a structured binding is not moved implicitly on return, so the move has to
        // be written out.
        return std::move(stream);
    }
    void nudge(const fs::path& folder) override {
        // Counted whether or not there is a real service to pass it to, so the count shows what
        // the window asked for and not what git did.
        ++nudges;
        if (real_) real_->nudge(folder);
    }
    std::vector<fs::path> observed;
    Stream<GitObservation>::Continuation feed;
    std::atomic<int> nudges{0};

private:
    std::shared_ptr<GitObserving> real_;
    std::mutex mutex_;
};

SessionSummary inFolder(const std::string& key, const fs::path& folder) {
    SessionSummary summary = summaryOf(key);
    summary.workingDirectory = folder;
    return summary;
}

GitStatus statusOn(const std::string& branch) {
    GitStatus status;
    status.head = GitHead::branch(branch);
    return status;
}

// Adds a window whose git service for this computer is the one given. With null the window has
// none, and git for sessions on other machines comes from the fixture's machines instead.
struct GitFixture : Fixture {
    std::shared_ptr<AppModel> window(std::shared_ptr<GitObserving> git) {
        return AppModel::make(AppModel::Services{store, runner, wallClock, timers, WindowID::primary(), openSessions,
                                                 nullptr, machines, nullptr, std::move(git)});
    }
};

// Against real git: the front session's repository is read; another session of the same folder
// nudges once and keeps the reading; the same session again does nothing; a session elsewhere
// clears the reading at once, before the new folder's first answer.
TEST(AppModelGit, FollowsTheFrontFolderOnThisComputerAndNudgesForAnotherSessionOfIt) {
    TempDir home{"kestrow-git-home"};
    TempDir work{"kestrow-git-work"};
    auto runner = std::make_shared<SystemCommandRunner>(milliseconds(500));
    auto clock = std::make_shared<SystemContinuousClock>();
    // Keeps the settings of whoever runs the test out of git: HOME points to a folder that does
    // not exist and the system-wide configuration is switched off. The init command and the
    // service both get this environment.
    const Command::Environment environment{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto service = std::make_shared<GitService>(runner, std::make_shared<SystemFileWatcher>(milliseconds(30), clock),
                                                GitCommands(fs::path("/usr/bin/git"), {}, environment),
                                                GitServiceTiming::standard(), home.path(), clock);
    const fs::path repo = work.makeFolder("web");
    Command init;
    init.executable = "/usr/bin/git";
    // The branch name is set on the command line because git's default depends on its version and
    // configuration, and the first reading below expects "main". With no commit yet that branch is
    // unborn.
    init.arguments = {"-C", repo.string(), "-c", "init.defaultBranch=main", "init", "-q"};
    init.environment = environment;
    init.timeout = std::chrono::seconds(30);
    ASSERT_EQ(runner->run(init).exitStatus, 0);
    const fs::path elsewhere = work.makeFolder("notes");

    GitFixture f;
    auto git = std::make_shared<RecordingGit>(service);
    auto model = f.window(git);
    model->windowSessions().open(inFolder("claude:a", repo), false);
    // Real git processes answer in their own time, so this runs the event loop for up to 10 s
    // until the expected reading has come.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto& seen = model->gitFollowing().gitObservation.get();
        return seen && seen->status && seen->status->head == GitHead::unborn("main");
    }, 10000));

    // Another session key, and the same folder written with a trailing slash. The paths have to be
    // compared as folders and not as text for this to be a nudge instead of a new observation.
    model->windowSessions().open(inFolder("claude:b", repo.string() + "/"), false);
    EXPECT_EQ(git->nudges, 1);
    EXPECT_TRUE(model->gitFollowing().gitObservation.get());
    model->windowSessions().open(inFolder("claude:b", repo), false);
    EXPECT_EQ(git->nudges, 1);
    // Still the one observation from the first open: neither visit of session b subscribed again.
    EXPECT_EQ(git->observed.size(), 1u);

    model->windowSessions().open(inFolder("claude:c", elsewhere), false);
    // Read before any event is processed, so the old folder's state must be dropped inside open
    // itself.
    EXPECT_FALSE(model->gitFollowing().gitObservation.get());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // "No repository" is an answer with a value of its own, unlike the empty optional just
        // above, which means that no answer has come yet.
        return model->gitFollowing().gitObservation.get() == GitObservation::noRepository();
    }, 10000));
    // Once following has stopped, a nudge must not reach the service, so the count stays at 1.
    model->gitFollowing().stopFollowingGit();
    model->gitFollowing().nudgeGit();
    EXPECT_EQ(git->nudges, 1);
}

// On a machine a run of failed readings keeps the last good status with the time of the first
// failure and the latest reason; the first good reading ends it. A failure with nothing held
// keeps nothing.
TEST(AppModelGit, AMachinesFailedReadingsKeepTheLastGoodStatus) {
    GitFixture f;
    const MachineID build = *MachineID::fromRawValue("build");
    auto remote = std::make_shared<RecordingGit>();
    f.machines->gitService = [remote](const MachineID&) { return remote; };
    auto model = f.window(nullptr);
    SessionSummary there = inFolder("claude:a", "/srv/web");
    // Qualifying the key with the machine is what makes the session a remote one; the folder is
    // then a path on that machine.
    there.key = there.key.qualified(build);
    model->windowSessions().open(there, false);
    // The feed is set by observe alone, so the steps below have a stream to yield into only if
    // this holds.
    ASSERT_EQ(remote->observed.size(), 1u);

    // One observation to feed and the kept reading expected once it has arrived.
    struct Step {
        GitObservation observation;
        std::optional<GitKeptReading> kept;
    };
    // The clock moves 1.5 s after each step, so the third one comes at 2 × 1.5 s = 3 s. Reason B
    // follows at 4.5 s but must keep this first time.
    const Date first = f.wallClock->now() + milliseconds(3000);  // when reason A arrives
    const std::vector<Step> steps{
        {GitObservation::unavailable("git did not answer"), std::nullopt},
        {GitObservation::of(statusOn("main")), std::nullopt},
        {GitObservation::unavailable("reason A"), GitKeptReading{statusOn("main"), first, "reason A"}},
        {GitObservation::unavailable("reason B"), GitKeptReading{statusOn("main"), first, "reason B"}},
        {GitObservation::of(statusOn("next")), std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.observation.text);
        remote->feed.yield(step.observation);
        // Neighbouring steps differ, so this cannot succeed on the value left by the step before.
        // The clock is moved on only afterwards, which fixes the time at which each observation is
        // taken in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->gitFollowing().gitObservation.get() == step.observation; }, 10000));
        EXPECT_EQ(model->gitFollowing().gitKeptReading.get(), step.kept);
        f.wallClock->advance(milliseconds(1500));
    }
    // A session on this computer, where the window has no git service: both the remote reading and
    // the status kept for it must go.
    model->windowSessions().open(inFolder("claude:b", "/work/"), false);
    EXPECT_FALSE(model->gitFollowing().gitObservation.get());
    EXPECT_FALSE(model->gitFollowing().gitKeptReading.get());
}

// A machine that connects before its git service is ready is waited for again at its next status
// change, not given up after the first wait.
TEST(AppModelGit, AMachineWithoutAGitServiceYetIsWaitedForThroughItsStatusChanges) {
    GitFixture f;
    const MachineID build = *MachineID::fromRawValue("build");
    auto remote = std::make_shared<RecordingGit>();
    bool ready = false;
    // Asked anew on each call, so flipping ready changes the answer the model gets the next time
    // it asks.
    f.machines->gitService = [&](const MachineID&) { return ready ? remote : nullptr; };
    auto model = f.window(nullptr);
    SessionSummary there = inFolder("claude:a", "/srv/web/");
    there.key = there.key.qualified(build);
    model->windowSessions().open(there, false);

    f.machines->connected.set({build});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(remote->observed.empty());
    // Emptied first, so that the set after it is a real change from not connected to connected.
    f.machines->connected.set({});
    ready = true;
    f.machines->connected.set({build});
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->observed.size() == 1; }, 10000));
    remote->feed.yield(GitObservation::of(statusOn("main")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->gitFollowing().gitObservation.get().has_value(); }, 10000));

    SessionSummary sameWithoutSlash = inFolder("claude:b", "/srv/web");
    sameWithoutSlash.key = sameWithoutSlash.key.qualified(build);
    // The first session's folder ended in a slash and this one's does not. They count as one
    // folder on a machine too, so this nudges and does not observe again.
    model->windowSessions().open(sameWithoutSlash, false);
    EXPECT_EQ(remote->nudges, 1);
    EXPECT_EQ(remote->observed.size(), 1u);
}

TEST(AppModelGit, SameFolderIsJudgedPerComputer) {
    const MachineID build = *MachineID::fromRawValue("build");
    const MachineID other = *MachineID::fromRawValue("other");
    // Two folder and machine pairs and whether they name one place. An empty machine stands for
    // this computer.
    struct Case {
        std::optional<fs::path> folder;
        std::optional<MachineID> machine;
        std::optional<fs::path> otherFolder;
        std::optional<MachineID> otherMachine;
        bool same;
    };
    // Paths are normalized before they are compared, so "/work/./web" equals "/work/web". Two
    // missing folders are the same, one missing folder is not, and equal paths on different
    // computers stay different.
    const std::vector<Case> cases{
        {"/work/web", std::nullopt, "/work/./web", std::nullopt, true},
        {"/work/web", std::nullopt, "/work/site", std::nullopt, false},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {std::nullopt, std::nullopt, "/work/web", std::nullopt, false},
        {"/srv/web/", build, "/srv/web", build, true},
        {"/srv/web", build, "/srv/web", other, false},
        {"/srv/web", std::nullopt, "/srv/web", build, false},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(GitFollowing::isSameGitFolder(each.folder, each.machine, each.otherFolder, each.otherMachine), each.same)
            << (each.folder ? each.folder->string() : "none") << " / " << (each.otherFolder ? each.otherFolder->string() : "none");
    }
}

// The front agent stopping work (from working to waiting for input) nudges git; starting work
// does not.
TEST(AppModelGit, TheFrontAgentFinishingATurnNudgesGit) {
    GitFixture f;
    auto git = std::make_shared<RecordingGit>();
    auto model = f.window(git);
    const SessionSummary front = inFolder("claude:a", "/work/web");
    // The running program has to be recorded before the first report, which looks it up by the
    // session's key.
    f.runner->record(SessionRunner::Running{front.key, execution(ExecutionHost::Tmux{"s", "p"})});
    model->windowSessions().open(front, false);
    // Changes only the reported activity of the running program and then gives the queued
    // reactions two rounds of the event loop.
    auto report = [&](SessionState state) {
        f.runner->running.modify([&](auto& all) { all.at(front.key).activity = ReportedActivity{state}; });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    report(SessionState::working);
    EXPECT_EQ(git->nudges, 0);
    report(SessionState::waitingForInput);
    EXPECT_EQ(git->nudges, 1);
    report(SessionState::working);
    EXPECT_EQ(git->nudges, 1);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
