/*
 * Drives a Bootstrap through start-up with RecordingSteps in place of the real steps, then
 * compares the order of the recorded calls, the objects published and the log lines with what is
 * expected. A test first sets the fields of the steps (answers, failures, a step to pause at),
 * then calls run(), which goes forward as the Qt event loop turns. Paused steps sleep on a manual
 * clock until the test advances it, so the state in the middle of start-up can be examined. The
 * end of run() and the settling of the index are waited for separately. Tests that need several
 * starts build further pairs of steps and Bootstrap beside the fixture's own.
 */
#include "Moorwick/Bootstrap.h"

#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Projects/UserProjects.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/FirstStop.h"
#include "KestrowUI/Settings/SettingsWindow.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Usage/FormatWatch.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "Moorwick/QuitGuard.h"
#include "Moorwick/WindowHost.h"
#include "KestrowCore/Tunables/BootstrapTunables.h"
#include "KestrowUI/Base/BackgroundPool.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/Observable.h"
#include "tests/Moorwick/RecordingSteps.h"
#include "tests/support/DamagedDatabaseFile.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionKeys.h"
#include "tests/support/TempDir.h"

#include "KestrowCore/Files/CaseSensitivity.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/PrivateTmuxServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Notes each publication of an observed member of the bootstrap into the same list as the steps.
void follow(std::vector<std::string>& calls, const std::string& label, std::function<void()> read) {
    // The list is captured by reference and so must outlive the tracking; label and read are
    // copied, because the callback runs long after this call has returned.
    withObservationTracking(read, [&calls, label, read] {
        calls.push_back(label);
        // Registers again from inside the callback, so that later changes are noted too: "indexing
        // changes" has to appear twice in the expected order, once when indexing begins and once
        // when it ends.
        follow(calls, label, read);
    });
}

// The steps are shared between the test and the bootstrap: what a test sets in them before run()
// decides how start-up goes, and what start-up did is read back from them afterwards.
class BootstrapTests : public ::testing::Test {
protected:
    std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>(folder);
    Bootstrap bootstrap{steps};

    // Also runs after tests that never start the fixture's own bootstrap, so stopRunner has to
    // accept whatever runner() gives before a run. Runners of any further Bootstrap are not
    // covered here; the tests that make one stop it themselves.
    void TearDown() override { steps->stopRunner(bootstrap.runner()); }

    void followPublications() {
        // Must be called before run(), or publications made earlier would be absent from the list.
        // Steps and publications share one list, which is what lets a test compare their order
        // with each other.
        follow(steps->calls, "publish services", [this] { bootstrap.services(); });
        follow(steps->calls, "publish runner", [this] { bootstrap.runner(); });
        follow(steps->calls, "publish themes", [this] { bootstrap.themes(); });
        follow(steps->calls, "publish windows", [this] { bootstrap.windows(); });
        follow(steps->calls, "indexing changes", [this] { bootstrap.isIndexing(); });
        follow(steps->calls, "failure", [this] { bootstrap.failure(); });
        follow(steps->calls, "index settled", [this] { bootstrap.indexStatus().hasSettled(); });
    }
    void runToEnd() {
        // Turns the event loop until the coroutine has finished. A finished run does not by itself
        // mean that the index has settled, so tests that need the index call waitForIndexSettled()
        // as well.
        QCoro::waitFor(bootstrap.run());
    }
    // `held` sessions of a program that waits, in the private server `tmux`, which start-up uses.
    void serveHeldSessions(PrivateTmuxServer& tmux, std::size_t held) {
        // The long sleep keeps each session alive for the whole test, so the number the runner
        // takes back can be compared with `held`.
        for (const auto& words : hostedSessionCommands(randomExecutions(held), folder.path(), "exec sleep 100000")) {
            tmux.tmux(words);
        }
        // Has to be set before run(), since this is the answer start-up gets when it asks for
        // tmux.
        steps->tmux = TmuxServer::Availability::available(tmux.server());
    }
    void waitForIndexSettled() {
        // A failed ASSERT in a helper returns from the helper only: the failure is recorded, but
        // the calling test goes on with its next line.
        ASSERT_TRUE(QTest::qWaitFor([this] { return bootstrap.indexStatus().hasSettled(); }, 10000));
    }

    TempDir folder{"bootstrap"};
};

// Pins the whole sequence of a start in which nothing fails. Moving, adding or repeating a step
// changes the list, so a deliberate change of order has to be made here as well.
TEST_F(BootstrapTests, RunsItsStepsInOrder) {
    followPublications();
    runToEnd();
    waitForIndexSettled();

    // Some steps rightly appear more than once: the application support folder is asked for before
    // the bundle name is settled and again after the file watcher, and the hook is located once
    // before the services and once before the window registry. The windows and the first list come
    // before "start indexer", so a slow index does not delay them.
    const std::vector<std::string> expected{
        "settle launch location",
        "application support",
        "settle bundle name",
        "home",
        "make updates",
        "command runner",
        // The database's check reads beside the login shell; the store opens after its answer.
        "check database",
        "login environment",
        "file watcher",
        "application support",
        "process environment",
        "auxiliary kestrow-hook",
        "auxiliary tmux",
        "locate git",
        "installed providers",
        "process environment",
        "prepare tmux",
        "make services",
        "publish services",
        "deliver extra arguments",
        "locate user tmux",
        "awaitable clock",
        "publish runner",
        "load themes",
        "publish themes",
        "remove former link",
        "load projects",
        "auxiliary kestrow-hook",
        "make window registry",
        "runner started",
        "publish windows",
        "first list drawn",
        "indexing changes",
        "start indexer",
        "indexing changes",
        "start machines",
        "settle indexer",
        "index settled",
    };
    EXPECT_EQ(steps->calls, expected);
    // The recorded order alone would not tell a start that ended in an error after its last step,
    // so the final state is checked too.
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_FALSE(bootstrap.isIndexing());
    ASSERT_TRUE(bootstrap.services());
    EXPECT_EQ(bootstrap.windows(), steps->registry);
    // The windows are handed the one runner, its terminal views and the themes start-up made.
    EXPECT_EQ(steps->given.runner, bootstrap.runner());
    EXPECT_EQ(steps->given.terminals, bootstrap.terminals());
    EXPECT_EQ(steps->given.themes, bootstrap.themes());
    ASSERT_TRUE(steps->given.openSessions);
    EXPECT_EQ(bootstrap.runner()->hostingNotice.get(), std::optional<std::string>("tmux is not installed"));
    // The rename step got the private server's socket; the agents got the application's own folders.
    const CoreConfiguration configuration = CoreConfiguration::standard(folder / "data", std::nullopt);
    // The expected paths are computed from the same data folder through CoreConfiguration rather
    // than written out, so the test holds wherever the temporary folder lies.
    EXPECT_EQ(steps->bundleSocket, std::optional<fs::path>(configuration.tmuxSocketURL()));
    EXPECT_EQ(steps->ownFolders, configuration.ownFolders());
    EXPECT_EQ(steps->gitExecutable, std::optional<fs::path>("/usr/bin/git"));
    ASSERT_TRUE(bootstrap.userTmux());
    EXPECT_EQ(bootstrap.userTmux()->tmuxExecutable(), fs::path("/usr/bin/tmux"));

    // Later runs build nothing.
    const std::size_t before = steps->calls.size();
    // Compares only the number of calls: a second run that repeated even one step would make the
    // list longer.
    runToEnd();
    EXPECT_EQ(steps->calls.size(), before);
}

// The database's check reads while the login shell, git and the agents are found, but nothing
// opens the store or chooses where sessions run before it answers.
TEST_F(BootstrapTests, TheDatabaseIsCheckedBesideTheLoginShellAndNothingIsChosenBeforeItAnswers) {
    // Gives the position of the first such call. A call that was not made gives the size of the
    // list, and so counts as later than those that were.
    const auto calledAt = [&](const std::string& call) {
        return std::ranges::find(steps->calls, call) - steps->calls.begin();
    };
    // The step named here goes to sleep on steps->gate when it is reached, and stays there until
    // the gate's clock is advanced.
    steps->pauseAt = "check database";
    // The returned task is dropped on purpose. A QCoro coroutine starts at once and goes on
    // without its task, so the test can wait for a state in the middle of start-up.
    bootstrap.run();
    // Both halves are needed: "installed providers" shows that the steps beside the check have
    // run, and the sleeper shows that the check itself has still not answered.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::ranges::count(steps->calls, std::string("installed providers")) == 1 && steps->gate->sleepers() > 0; },
        10000));
    EXPECT_LT(calledAt("check database"), calledAt("login environment"));
    for (const char* chosen : {"prepare tmux", "make services"}) {
        EXPECT_EQ(std::ranges::count(steps->calls, std::string(chosen)), 0) << chosen << " before the check answered";
    }
    EXPECT_FALSE(bootstrap.services());

    // Lets the sleeping check answer; the steps held back until then, "make services" among them,
    // can now run.
    steps->gate->advance(1s);
    waitForIndexSettled();
    // The early start of the check must not lead to a second one when its answer is needed.
    EXPECT_EQ(std::ranges::count(steps->calls, std::string("check database")), 1);
    EXPECT_TRUE(bootstrap.services());
}

// Reads the raw bytes, without any translation of line ends, so that two database files can be
// compared exactly. A file that cannot be opened gives an empty string.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A damaged database is told before anything opens it and start-up waits for the person's word;
// then the file is kept under its dated name and start-up goes on with a new index. A start that
// ends while it waits (the window closed, SIGTERM) leaves the file as it is.
// With sessions in the private tmux server the windows do not wait for them: the window registry
// is made and the first list drawn while the runner holds none of them yet and says it will;
// after the first list they are taken back.
TEST_F(BootstrapTests, TheWindowsComeBeforeTheSessionsTheServerHoldsWhichComeAfterTheFirstList) {
    // The pause is at "first list drawn", so start-up stands still at the one moment when the
    // windows exist and the sessions have not been taken back.
    PrivateTmuxServer tmux;
    constexpr std::size_t held = 3;
    serveHeldSessions(tmux, held);
    steps->pauseAt = "first list drawn";
    bootstrap.run();
    // Asks that the paused step is the last call, not just one of the calls: nothing may have been
    // recorded after it when the runner is examined.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !steps->calls.empty() && steps->calls.back() == "first list drawn" && steps->gate->sleepers() > 0; },
        20000));
    const auto runner = bootstrap.runner();
    ASSERT_TRUE(runner && bootstrap.windows());
    EXPECT_TRUE(runner->liveSessions().empty()) << "the windows waited for the sessions";
    // An empty list of sessions must not be read as "there are none": this flag tells the two
    // apart while the adoption is outstanding.
    EXPECT_TRUE(runner->hostedAdoptionPending.get());
    steps->gate->advance(1s);
    // Waits for both together, because the flag may drop only once the sessions are there. Taking
    // back real tmux sessions can be slow, hence the long limit.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return runner->liveSessions().size() == held && !runner->hostedAdoptionPending.get(); }, 60000));
    waitForIndexSettled();
}

// A private server slow to answer (busy letting go of the last run's viewers) holds nothing
// up: the windows and the first list come while its probe has not answered, the runner says the
// sessions of this computer are still to come, and once it answers they are taken back.
TEST_F(BootstrapTests, TheWindowsComeWhileTheServerHasNotAnsweredAndItsSessionsAfterItAnswers) {
    // Unlike the test before it, the pause is in the probe of the server itself, so start-up has
    // to go past an unanswered step and come back to its answer later.
    PrivateTmuxServer tmux;
    constexpr std::size_t held = 3;
    serveHeldSessions(tmux, held);
    steps->pauseAt = "prepare tmux";
    bootstrap.run();
    // The windows must appear while a sleeper is still on the gate. Had they come only after the
    // probe, the sleeper would be gone and the wait would run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap.windows() && steps->gate->sleepers() > 0; }, 20000))
        << "the windows waited for the server";
    const auto runner = bootstrap.runner();
    ASSERT_TRUE(runner && bootstrap.services());
    EXPECT_TRUE(runner->hostedAdoptionPending.get()) << "the restored tabs of this computer would say they ended";
    EXPECT_FALSE(runner->hostingNotice.get()) << "told that sessions run in process before the server answered";
    // Until the server answers, the services do not claim tmux; the same question is asked again
    // after the gate opens and must then give true.
    EXPECT_FALSE(bootstrap.services()->processes()->hostsInTmux());
    // The first list is drawn and the adoption waits for the answer, not the other way round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(steps->calls, std::string("first list drawn")) == 1; }, 20000));
    // Checked once more after the first list: drawing it must neither take sessions back nor end
    // the wait for them.
    EXPECT_TRUE(runner->liveSessions().empty());
    EXPECT_TRUE(runner->hostedAdoptionPending.get());

    steps->gate->advance(1s);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return runner->liveSessions().size() == held && !runner->hostedAdoptionPending.get(); }, 60000));
    // The services were made before the answer came, so the answer has to reach processes that
    // already exist.
    EXPECT_TRUE(bootstrap.services()->processes()->hostsInTmux());
    EXPECT_FALSE(runner->hostingNotice.get());
    waitForIndexSettled();
}

// Without a usable tmux the answer, however late, tells the window so, and nothing waits for
// sessions that cannot come.
TEST_F(BootstrapTests, ALateAnswerOfNoTmuxEndsTheWaitAndSaysSessionsRunInProcess) {
    // The steps keep their default answer here, which is that tmux is not installed; only the
    // moment of the answer is put off.
    steps->pauseAt = "prepare tmux";
    bootstrap.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap.windows() && steps->gate->sleepers() > 0; }, 20000));
    const auto runner = bootstrap.runner();
    ASSERT_TRUE(runner);
    EXPECT_TRUE(runner->hostedAdoptionPending.get());
    // While the question is open there is no notice, since the sessions might still turn out to be
    // held by tmux.
    EXPECT_FALSE(runner->hostingNotice.get());
    steps->gate->advance(1s);
    // The pending flag has to drop although no session arrives, or the windows would go on
    // waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !runner->hostedAdoptionPending.get(); }, 20000));
    // The runner and the bootstrap each give the notice, and the late answer has to reach both.
    EXPECT_EQ(runner->hostingNotice.get(), std::optional<std::string>("tmux is not installed"));
    EXPECT_EQ(bootstrap.hostingNotice(), std::optional<std::string>("tmux is not installed"));
    waitForIndexSettled();
}

// Goes through two starts on the same damaged file: one is abandoned while it waits for an answer,
// the other is told to make a new index. The first must leave the second exactly the file it
// found.
TEST_F(BootstrapTests, ADamagedDatabaseWaitsForThePersonThenIsKeptAsideForANewIndex) {
    const fs::path file = CoreConfiguration::standard(folder / "data", std::nullopt).databaseURL();
    fs::create_directories(file.parent_path());
    writeDatabaseWithDamagedPages(file);
    // Kept for two comparisons: the abandoned start must not change the file, and the copy put
    // aside must have these same bytes.
    const std::string damaged = contentsOf(file);
    const auto made = [&] { return std::ranges::count(steps->calls, std::string("make services")); };

    {
        // A separate pair of steps and bootstrap, so that it can be destroyed in the middle of
        // start-up while the fixture's own stays unused for the second start.
        auto ending = std::make_shared<RecordingSteps>(folder);
        auto leaving = std::make_unique<Bootstrap>(ending);
        leaving->run();
        ASSERT_TRUE(QTest::qWaitFor([&] { return leaving->damagedDatabase().has_value(); }, 10000));
        // Destroys the bootstrap while its coroutine is suspended on the question about the
        // database.
        leaving.reset();
        // The suspended start-up shares ownership of the steps. A count of one means that only
        // this test still holds them, so the coroutine has ended instead of staying suspended for
        // good.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ending.use_count() == 1; }, 10000)) << "start-up never ended";
        EXPECT_EQ(std::ranges::count(ending->calls, std::string("make services")), 0);
        EXPECT_EQ(contentsOf(file), damaged);
    }

    bootstrap.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap.damagedDatabase().has_value(); }, 10000));
    EXPECT_EQ(bootstrap.damagedDatabase()->reason, "the database file is damaged");
    const fs::path aside = bootstrap.damagedDatabase()->aside;
    // The copy stays in the folder of the database, and its name keeps the database's own name as
    // the beginning.
    EXPECT_EQ(aside.parent_path(), file.parent_path());
    EXPECT_TRUE(aside.filename().string().starts_with("kestrow.sqlite.damaged-")) << aside;
    EXPECT_EQ(made(), 0) << "start-up opened the damaged database without the person's word";
    // A damaged database is a question to the person and not a failed start, so failure() stays
    // empty while it is open.
    EXPECT_FALSE(bootstrap.failure());

    // Stands for the person's word and lets the suspended start-up go on; run() is not called
    // again.
    bootstrap.startNewIndex();
    waitForIndexSettled();
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_FALSE(bootstrap.damagedDatabase());
    EXPECT_TRUE(bootstrap.services());
    // Counted over the whole start: the services are made once, after the answer, and not a second
    // time for the new file.
    EXPECT_EQ(made(), 1);
    EXPECT_EQ(contentsOf(aside), damaged);
    // The original path now has a database that passes the same check the damaged one failed.
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);
}

// The runner paints with the theme model start-up made, and its format watch belongs to this
// build: a notice raised under another build is dropped, one of this build stays.
TEST_F(BootstrapTests, TheRunnerGetsTheThemesAndAFormatWatchOfThisBuild) {
    // Makes notices that differ only in provider and build, so the build alone can explain why one
    // stays and the other goes.
    const auto notice = [](ProviderID provider, std::string build) {
        FormatNotice made{provider, std::nullopt, FormatNotice::Source::transcriptParsing, "2.1.3", "2.1.3",
                          "a record could not be read", Date{}, std::move(build)};
        return made.json();
    };
    // Stored before the run, because the format watch is made during start-up from what the
    // defaults hold. Of the two, the one raised under "2.4 (310)" is expected to stay and the one
    // under "2.3 (290)" to be dropped.
    steps->userDefaults()->set("formatNotices", bytesOf(json::compactText(
                                                    Json::array({notice(ProviderID::claude, "2.4 (310)"),
                                                                 notice(ProviderID::codex, "2.3 (290)")}))));
    runToEnd();
    waitForIndexSettled();

    const std::shared_ptr<SessionRunner>& runner = bootstrap.runner();
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->themes.get(), bootstrap.themes());
    const std::shared_ptr<FormatWatch> watch = runner->formatWatch.get();
    ASSERT_TRUE(watch);
    // An ASSERT, because the next line reads the first element, which an empty collection does not
    // have.
    ASSERT_EQ(watch->raised().size(), 1u);
    EXPECT_EQ(watch->raised().begin()->second.provider, ProviderID::claude);
}

TEST_F(BootstrapTests, ASecondRunWhileTheFirstIsSuspendedReturnsAtOnce) {
    ManualAwaitableClock clock;
    // Start-up sleeps on a clock that is local to this test, so the first run has to be waited for
    // before the test returns.
    steps->pauseLoginEnvironment = &clock;
    QCoro::Task<> first = bootstrap.run();
    // Makes sure the first run is really suspended inside a step; otherwise the second call might
    // meet a run that is already over.
    ASSERT_TRUE(clock.waitForSleepers(1));
    QCoro::Task<> second = bootstrap.run();
    // Ready without any turn of the event loop: the second call does not wait for the first to
    // finish, and the count below shows that it starts nothing either.
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(std::count(steps->calls.begin(), steps->calls.end(), "settle launch location"), 1);
    clock.advance(1s);
    QCoro::waitFor(first);
    EXPECT_TRUE(bootstrap.windows());
}

// Goes through all top-level widgets of the application, hidden ones included, since the window is
// made long before it is shown. A settings window left over from elsewhere would be counted as
// well.
std::vector<SettingsWindow*> settingsWindows() {
    std::vector<SettingsWindow*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<SettingsWindow*>(widget)) found.push_back(window);
    }
    return found;
}

// Making the window costs more than showing it: it is made in the first idle moment once the
// first window's list is drawn, and Settings… shows that one.
TEST_F(BootstrapTests, TheSettingsWindowIsMadeWhenIdleAfterTheFirstListAndSettingsShowsThatOne) {
    steps->pauseAt = "first list drawn";
    QCoro::Task<> running = bootstrap.run();
    ASSERT_TRUE(steps->gate->waitForSleepers(1));
    // Gives work meant for an idle moment several chances to run, so that finding no window means
    // it was not scheduled yet, not that the event loop never turned.
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    EXPECT_TRUE(settingsWindows().empty()) << "made before the first list was drawn";
    steps->gate->advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([] { return settingsWindows().size() == 1; }, 10000));
    SettingsWindow* made = settingsWindows().front();
    // Made but not shown: opening it ahead of time must not put a window in front of the person.
    EXPECT_FALSE(made->isVisible());

    const std::function<void()> open = SettingsOpener::action();
    // Calling an empty std::function throws, so the test stops here if start-up installed no
    // action.
    ASSERT_TRUE(open);
    open();
    // Compares the pointers, so a second window, or a new one in place of the first, would fail.
    EXPECT_EQ(settingsWindows(), std::vector<SettingsWindow*>{made});
    EXPECT_TRUE(made->isVisible());
    QCoro::waitFor(running);
    waitForIndexSettled();
}

TEST_F(BootstrapTests, ASettleStepThatSaysNoEndsStartUpQuietly) {
    for (bool atLocation : {true, false}) {
        SCOPED_TRACE(atLocation ? "launch location" : "bundle name");
        // New steps for each round, so neither the calls nor the refusal carry over. The
        // conditional expression below names one of the two flags itself, and only that one is set
        // to false.
        auto quiet = std::make_shared<RecordingSteps>(folder);
        (atLocation ? quiet->launchLocationSettles : quiet->bundleNameSettles) = false;
        Bootstrap stopped{quiet};
        LogCapture log;
        QCoro::waitFor(stopped.run());
        // The refusing step is the last one recorded. A "no" at the launch location ends the list
        // after one call; a "no" at the bundle name ends it after three.
        const std::vector<std::string> untilNo =
            atLocation ? std::vector<std::string>{"settle launch location"}
                       : std::vector<std::string>{"settle launch location", "application support", "settle bundle name"};
        EXPECT_EQ(quiet->calls, untilNo);
        EXPECT_FALSE(stopped.failure());
        EXPECT_FALSE(stopped.services());
        // A quiet end differs from a failed start: here the index stays unsettled and nothing is
        // logged, whereas a failure settles the index and writes an error line.
        EXPECT_FALSE(stopped.indexStatus().hasSettled());
        EXPECT_TRUE(log.lines().empty());
        // A start that was refused counts as having run, so asking again does not put the question
        // a second time.
        QCoro::waitFor(stopped.run());
        EXPECT_EQ(quiet->calls, untilNo);
    }
}

TEST_F(BootstrapTests, TellsWhoHoldsTheSessions) {
    const fs::path bundled = folder / "bundle" / "libexec" / "tmux";
    // Describes an available server with the given executable. The cases differ in this path and
    // in the bundled one, as the log line depends on whether the two agree.
    auto server = [](const fs::path& executable) {
        return TmuxServer::Availability::available(
            TmuxServer(executable, "/tmp/s/tmux.sock", "/tmp/s/tmux.conf", std::make_shared<SystemCommandRunner>(500ms)));
    };
    struct Case {
        const char* name;
        TmuxServer::Availability tmux;
        std::optional<fs::path> bundledTmux;
        std::string line;
        std::optional<std::string> notice;
    };
    // In the third case a bundled tmux exists but the server uses /usr/bin/tmux, so the line has
    // to name the one on the PATH: being present in the bundle is not enough. The notice is set
    // only where no tmux can be used.
    const std::vector<Case> cases{
        {"no tmux", TmuxServer::Availability::unavailable("tmux is not installed"), std::nullopt,
         "sessions will run in process: tmux is not installed", "tmux is not installed"},
        {"the bundled tmux", server(bundled), bundled, "sessions are held by the bundled tmux", std::nullopt},
        {"tmux on the PATH beside a bundled one", server("/usr/bin/tmux"), bundled,
         "sessions are held by the tmux on the PATH", std::nullopt},
        {"no bundled tmux", server("/usr/bin/tmux"), std::nullopt, "sessions are held by the tmux on the PATH",
         std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto hosting = std::make_shared<RecordingSteps>(folder);
        hosting->tmux = item.tmux;
        hosting->bundledTmux = item.bundledTmux;
        hosting->git = std::nullopt;
        Bootstrap started{hosting};
        LogCapture log;
        QCoro::waitFor(started.run());
        const std::vector<std::string> messages = log.messages();
        // Looks for the line anywhere among the messages, as other steps log too and their order
        // does not matter here.
        EXPECT_NE(std::find(messages.begin(), messages.end(), item.line), messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "git not found; the status bar will say so"),
                  messages.end());
        EXPECT_EQ(started.hostingNotice(), item.notice);
        EXPECT_TRUE(hosting->tmuxPending);
        ASSERT_TRUE(started.services());
        EXPECT_EQ(started.services()->processes()->hostsInTmux(), item.tmux.isAvailable());
        EXPECT_EQ(hosting->gitExecutable, std::nullopt);
        ASSERT_TRUE(hosting->preparedWith);
        // The configuration handed to the tmux step has to carry the bundled path of the case, or
        // no path at all.
        EXPECT_EQ(hosting->preparedWith->bundledTmuxURL(), item.bundledTmux);
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.indexStatus().hasSettled(); }, 10000));
        // TearDown stops the fixture's runner only, so each case stops its own.
        hosting->stopRunner(started.runner());
    }
}

// Covers starts that break off before there is anything to show. Each must leave the error, an
// index that counts as settled and no services or windows, so that nothing goes on waiting for an
// index that will not come.
TEST_F(BootstrapTests, AFailureBeforeTheWindowsIsRecordedAndSettlesTheIndex) {
    struct Case {
        const char* name;
        // Tells which of the calls for the application support folder fail, counted from 1. The
        // first is made for the bundle name, the second after the file watcher.
        std::vector<int> supportFails;
        bool servicesFail;
        KestrowError recorded;
        std::string line;
        std::vector<std::string> lastCalls;
    };
    // The first two cases expect the same result: with {1, 2} start-up survives the first failure,
    // goes on to "file watcher" and ends at the second call, just as with {2}. Only the second
    // call decides.
    const std::vector<Case> cases{
        {"no support folder, twice",
         {1, 2},
         false,
         KestrowError::wrapped("getenv: neither XDG_DATA_HOME nor HOME is an absolute path"),
         "bootstrap failed: getenv: neither XDG_DATA_HOME nor HOME is an absolute path",
         {"file watcher", "application support"}},
        {"no support folder the second time",
         {2},
         false,
         KestrowError::wrapped("getenv: neither XDG_DATA_HOME nor HOME is an absolute path"),
         "bootstrap failed: getenv: neither XDG_DATA_HOME nor HOME is an absolute path",
         {"file watcher", "application support"}},
        {"no container", {}, true, KestrowError::store("disk I/O error"), "bootstrap failed: disk I/O error",
         {"prepare tmux", "make services"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto failing = std::make_shared<RecordingSteps>(folder);
        failing->supportFolderFailsOn = item.supportFails;
        if (item.servicesFail) {
            failing->servicesFail = [] { throw KestrowError::store("disk I/O error"); };
        }
        Bootstrap failed{failing};
        LogCapture log(true);
        QCoro::waitFor(failed.run());

        EXPECT_EQ(failed.failure(), std::optional<KestrowError>(item.recorded));
        EXPECT_FALSE(failed.isIndexing());
        EXPECT_TRUE(failed.indexStatus().hasSettled());
        EXPECT_FALSE(failed.services());
        EXPECT_FALSE(failed.windows());
        // Guards the next line, which steps two places back from the end of the list.
        ASSERT_GE(failing->calls.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(failing->calls.end() - 2, failing->calls.end()), item.lastCalls);
        const std::vector<LogLine> lines = log.lines();
        ASSERT_FALSE(lines.empty());
        // The error has to be the last line logged, so nothing is reported as going on after the
        // failure.
        EXPECT_EQ(lines.back(), (LogLine{"ui", LogLevel::error, item.line}));
    }
    // Without the folder the rename step has no socket to ask.
    auto noFolder = std::make_shared<RecordingSteps>(folder);
    noFolder->supportFolderFailsOn = {1, 2};
    Bootstrap failed{noFolder};
    QCoro::waitFor(failed.run());
    // Two optionals, one inside the other: the outer tells whether the step was called at all, the
    // inner whether it was given a socket. Here the call was made, with no socket.
    ASSERT_TRUE(noFolder->bundleSocket.has_value()) << "the rename step was asked";
    EXPECT_EQ(*noFolder->bundleSocket, std::nullopt);
}

// In contrast to the failures before the windows, this one comes when the services and windows are
// already published. They stay, and the error is handed to the window registry as well.
TEST_F(BootstrapTests, AFailedFirstIndexPassKeepsWhatWasPublishedAndReachesTheWindows) {
    steps->indexerFails = [] { throw std::runtime_error("the transcripts folder vanished"); };
    LogCapture log(true);
    runToEnd();

    // An exception that is not a KestrowError is recorded as a wrapped one with the text of
    // what().
    const KestrowError recorded = KestrowError::wrapped("the transcripts folder vanished");
    EXPECT_EQ(bootstrap.failure(), std::optional<KestrowError>(recorded));
    EXPECT_TRUE(bootstrap.services());
    EXPECT_EQ(bootstrap.windows(), steps->registry);
    // The windows are handed the one runner, its terminal views and the themes start-up made.
    EXPECT_EQ(steps->given.runner, bootstrap.runner());
    EXPECT_EQ(steps->given.terminals, bootstrap.terminals());
    EXPECT_EQ(steps->given.themes, bootstrap.themes());
    ASSERT_TRUE(steps->given.openSessions);
    EXPECT_EQ(bootstrap.runner()->hostingNotice.get(), std::optional<std::string>("tmux is not installed"));
    EXPECT_EQ(steps->registry->launchFailure(), std::optional<KestrowError>(recorded));
    EXPECT_FALSE(bootstrap.isIndexing());
    EXPECT_TRUE(bootstrap.indexStatus().hasSettled());
    // "start machines" would follow the indexer, so finding this call last shows that start-up
    // stopped at the failure.
    EXPECT_EQ(steps->calls.back(), "start indexer");
    EXPECT_EQ(log.lines().back(), (LogLine{"ui", LogLevel::error, "bootstrap failed: the transcripts folder vanished"}));

    // A KestrowError without an underlying description is logged with a dash.
    auto plain = std::make_shared<RecordingSteps>(folder);
    plain->indexerFails = [] { throw KestrowError::notInstalled(ProviderID::claude); };
    Bootstrap second{plain};
    QCoro::waitFor(second.run());
    EXPECT_EQ(log.lines().back(), (LogLine{"ui", LogLevel::error, "bootstrap failed: —"}));
    plain->stopRunner(second.runner());
}

// A first indexing whose background call finds no thread (the account out of processes) is tried
// again on the clock: meanwhile the list says it is reading, not that there are no sessions, and
// the want is said once; once a thread can start, the indexing runs and start-up goes on.
TEST_F(BootstrapTests, AFirstIndexingWithoutAThreadIsTriedAgainUntilOneStarts) {
    // Declared before the pool, whose thread starter refers to it, so it is still there when the
    // pool is destroyed.
    std::atomic<bool> room = false;
    // While there is no room, the starter throws the same kind of error std::thread throws when
    // the system has no thread to give.
    background::BackgroundPool pool(1, 1s, [&room](std::function<void()> body) {
        if (!room) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
        background::BackgroundPool::startThread(std::move(body));
    });
    int indexed = 0;
    // Each attempt at the first indexing runs this. It hands the work to the pool and waits for
    // one of two outcomes: the work ran and gives a null exception, or no thread could start and
    // the reason is thrown on to start-up. The promise is shared because either callback may be
    // the one to fulfil it.
    steps->indexerFails = [&] {
        auto outcome = std::make_shared<std::promise<std::exception_ptr>>();
        pool.start([&indexed, outcome] {
            ++indexed;
            outcome->set_value(nullptr);
        }, [outcome](std::exception_ptr why) { outcome->set_value(why); });
        if (const std::exception_ptr why = outcome->get_future().get()) std::rethrow_exception(why);
    };
    LogCapture log(true);
    const auto starts = [this] { return std::ranges::count(steps->calls, "start indexer"); };
    QCoro::Task<> running = bootstrap.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts() == 1; }, 10000));
    // With `retry` at 2, one start has been made: after the pause less one second the count must
    // still be 1, and the last second brings it to 2. The next round does the same from 2 to 3,
    // which shows that the retry itself repeats.
    for (int retry = 2; retry <= 3; ++retry) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(bootstrap.isIndexing());
        EXPECT_FALSE(bootstrap.failure());
        EXPECT_FALSE(bootstrap.indexStatus().hasSettled());
        EXPECT_FALSE(running.isReady());
        steps->timers->advance(BootstrapTunables::firstIndexingRetry - 1s);
        // Turns the event loop often enough for a retry that came too early to show itself before
        // the count is taken.
        for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
        EXPECT_EQ(starts(), retry - 1) << "tried again before the pause had passed";
        steps->timers->advance(1s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return starts() == retry; }, 10000));
    }
    // Three attempts were made and none reached the work itself, so the attempts and the indexings
    // are counted apart.
    EXPECT_EQ(indexed, 0);
    // Three failed attempts, one message: the repeats have to stay silent.
    const auto told = std::ranges::count_if(log.lines(), [](const LogLine& line) {
        return line.message.starts_with("the first indexing could not start");
    });
    EXPECT_EQ(told, 1);

    room = true;
    steps->timers->advance(BootstrapTunables::firstIndexingRetry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.isReady(); }, 10000));
    // The work counts before it fulfils the promise, and start-up goes on only after reading the
    // future, so this plain int is up to date here.
    EXPECT_EQ(indexed, 1);
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_FALSE(bootstrap.isIndexing());
    EXPECT_NE(std::ranges::find(steps->calls, "start machines"), steps->calls.end());
}

// The settings file, the index status, the user projects of the store and this computer's files
// reach every window's model as the objects start-up made, and the models follow setting changes.
TEST_F(BootstrapTests, EveryWindowGetsTheSettingsTheIndexStatusTheUserProjectsAndThisComputersFiles) {
    {
        // The block ends this writer before start-up opens the same file, so the values are read
        // from the file and not from a shared object.
        FileUserDefaults written(folder / "config" / "defaults.json");
        written.set(AppSettings::foldsEarlierSessionsKey, false);
        written.set(AppSettings::ordersOpenSessionsByActivityKey, true);
        written.set("Executable.codex", "/opt/codex/bin/codex");
        // The quotes matter: the setting is one line of text and has to reach the launcher as two
        // arguments, "--model" and "opus 4".
        written.set("ExtraArguments.claude", "--model 'opus 4'");
        written.set(AppSettings::optionAsMetaKey, "both");
        written.set(AppSettings::programsMayCopyKey, false);
    }
    // Saves a project in the middle of start-up. "remove former link" comes after the services are
    // published, so the store exists, and before "load projects", so the project is among those
    // loaded.
    steps->onCall = [this](const std::string& call) {
        if (call == "remove former link") {
            bootstrap.services()->store()->saveUserProject(UserProject{UserProjectID{"p"}, "Website", Date{}});
        }
    };
    runToEnd();
    waitForIndexSettled();
    const BootstrapSteps::AppWide& given = steps->given;

    ASSERT_TRUE(given.settings);
    EXPECT_EQ(given.settings, bootstrap.settings());
    EXPECT_FALSE(given.settings->foldsEarlierSessions()) << "read from the settings file";
    EXPECT_TRUE(given.openSessions->ordersByActivity.get());
    // Turned from the stored true to false and read back at once: the change has to arrive without
    // a turn of the event loop.
    given.settings->setOrdersOpenSessionsByActivity(false);
    EXPECT_FALSE(given.openSessions->ordersByActivity.get()) << "the open sessions follow the setting";
    EXPECT_EQ(steps->executableOverrides,
              (std::map<ProviderID, fs::path>{{ProviderID::codex, "/opt/codex/bin/codex"}}))
        << "the agents are made with the programs chosen";
    EXPECT_EQ(bootstrap.services()->launcher()->settings().extraArguments,
              (std::map<ProviderID, std::vector<std::string>>{{ProviderID::claude, {"--model", "opus 4"}}}))
        << "the launcher has the extra arguments before any window";
    given.settings->setExtraArguments("--verbose", ProviderID::codex);
    // The launcher, unlike the models, gets the change later, so this one is waited for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bootstrap.services()->launcher()->settings().extraArguments.contains(ProviderID::codex); }, 10000));
    EXPECT_EQ(given.terminals->optionAsMeta(), OptionAsMeta::both);
    EXPECT_FALSE(given.terminals->programsMayCopy());
    given.settings->setProgramsMayCopy(true);
    EXPECT_TRUE(given.terminals->programsMayCopy()) << "the terminals follow the setting";
    // Compares addresses: the windows have to watch the bootstrap's own status, as a copy would
    // never settle.
    EXPECT_EQ(given.indexStatus.get(), &bootstrap.indexStatus());
    ASSERT_TRUE(given.userProjects);
    ASSERT_EQ(given.userProjects->all().size(), 1u) << "loaded before the windows";
    EXPECT_EQ(given.userProjects->all().front().name, "Website");
    ASSERT_TRUE(given.fileServices && given.fileServices->localFiles);
    // Letter case is the home folder's file system's own rule, not pinned.
    const std::string home = given.fileServices->localFiles->home();
    EXPECT_EQ(given.fileServices->localFiles->isCaseSensitive(), CaseSensitivity::ofFileSystemAt(home));
    ASSERT_TRUE(given.fileServices->buffers());
    EXPECT_NE(QuitGuard::buffers, nullptr) << "the quit guard asks the buffer store about unsaved files";

    // Builds real windows from what start-up handed over, since the recording steps only keep it.
    WindowHost host(given, std::make_shared<SystemWallClock>(), {}, false);
    const std::shared_ptr<AppModel> model = AppModel::of(host.registry()->model(WindowID::primary()));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->settings, given.settings);
    EXPECT_EQ(model->indexStatus, given.indexStatus);
    EXPECT_EQ(model->userProjects, given.userProjects);
    EXPECT_EQ(model->fileServices, given.fileServices);
    EXPECT_EQ(model->git, bootstrap.services()->git());
    EXPECT_FALSE(model->sessionList().foldsEarlier());
    given.settings->setFoldsEarlierSessions(true);
    EXPECT_TRUE(model->sessionList().foldsEarlier()) << "the window follows the setting";

    // "Make a folder" goes through this computer's file system.
    const fs::path made = folder / "projects" / "new";
    // Makes the parent only. The folder "new" itself has to be made by startInNewFolder, which is
    // what is_directory checks below.
    fs::create_directories(made.parent_path());
    model->sessionStarts().startInNewFolder(made);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->newSession().newSessionVisible.get(); }, 10000));
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(model->newSession().newSessionDirectory.get(), std::optional<fs::path>(made));
}

// The long explanation of stopping is given once for the installation: one flag for every
// window, written to the user defaults, so that the next run asks briefly.
TEST_F(BootstrapTests, EveryWindowSharesOneFirstStopKeptInTheUserDefaults) {
    runToEnd();
    waitForIndexSettled();
    const BootstrapSteps::AppWide& given = steps->given;
    ASSERT_TRUE(given.firstStop);
    WindowHost host(given, std::make_shared<SystemWallClock>(), {}, false);
    // A random identifier makes this a window of its own beside the primary one.
    const WindowID second{Uuid::random(), std::nullopt};
    const std::shared_ptr<AppModel> primary = AppModel::of(host.registry()->model(WindowID::primary()));
    const std::shared_ptr<AppModel> other = AppModel::of(host.registry()->model(second));
    ASSERT_TRUE(primary && other);
    EXPECT_EQ(primary->sessionStops().firstStop, given.firstStop);
    EXPECT_EQ(other->sessionStops().firstStop, given.firstStop) << "one flag for every window";

    const SessionSummary session = summaryOf("claude:first-stop");
    primary->sessionStops().setStoppingSession(session);
    EXPECT_TRUE(primary->sessionStops().stoppingExplains.get()) << "never explained in this installation";
    // Declining the stop is enough: the explanation has been seen and must not come back in the
    // other window, although no session was stopped.
    primary->sessionStops().answerStopQuestion(false);
    other->sessionStops().setStoppingSession(session);
    EXPECT_FALSE(other->sessionStops().stoppingExplains.get()) << "explained once, in any window";
    other->sessionStops().answerStopQuestion(false);

    // Brings the flag to the file before a second reader opens it; without this the reader could
    // find the older contents.
    given.settings->defaults()->flush();
    FileUserDefaults written(folder / "config" / "defaults.json");
    EXPECT_EQ(written.boolean(FirstStop::explainedKey), true) << "kept for the next run";
}

}  // namespace
}  // namespace kestrow::testing
