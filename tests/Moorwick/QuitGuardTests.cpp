/*
 * Drives a quit guard through requests, prompts, signals and session-manager logouts, with
 * scripted alerts and recording fakes in place of the real interface. The fixture points the
 * guard's static collaborators at its fakes before each test and clears them afterwards, so guards
 * made inside a test share the same fakes as the fixture's own. A test sets the prompts and the
 * button answers, asks to quit, lets the event loop run until the outcome appears, and then
 * compares what was shown, which choices reached the sessions and which exit codes were handed
 * out. Exit codes go into a vector, so the test process itself keeps running.
 */
#include "Moorwick/QuitGuard.h"

#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "Moorwick/TerminationSignals.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>

#include <signal.h>

#include <deque>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;
using Reply = QuitGuard::Reply;

// One alert as the presenter received it; the defaulted equality lets a test compare the whole
// sequence of alerts, texts and button order included.
struct ShownAlert {
    std::string title;
    std::string body;
    std::vector<std::string> buttons;
    bool operator==(const ShownAlert&) const = default;
};

// Alerts answered from a script, in order; an empty script answers no button.
class ScriptedAlerts {
public:
    ScriptedAlerts() {
        // The presenter is one static hook that captures this object, so two of these alive at
        // once would replace each other's.
        ModalAlert::setPresenterForTesting(
            [this](const std::string& title, const std::string& body, const std::vector<std::string>& buttons) {
                shown.push_back({title, body, buttons});
                // An alert that a test did not expect is thus answered at once and still recorded,
                // rather than blocking the run.
                if (answers.empty()) return std::optional<int>();
                std::optional<int> answer = answers.front();
                answers.pop_front();
                return answer;
            });
    }
    // Takes the hook away before the captured object is gone; a later alert would otherwise call
    // into a destroyed script.
    ~ScriptedAlerts() { ModalAlert::setPresenterForTesting(nullptr); }

    // Each entry is a zero-based index into the alert's buttons; a nullopt entry stands for an
    // alert closed without choosing one.
    std::deque<std::optional<int>> answers;
    std::vector<ShownAlert> shown;
};

// The button order gives the scripted answers their meaning: 0 is Quit, 1 is Stop All and Quit, 2
// is Cancel.
const QuitPrompt sessionsPrompt{"Quit Moorwick?",
                                "2 sessions are running.",
                                {{"Quit", QuitPrompt::Choice::quit},
                                 {"Stop All and Quit", QuitPrompt::Choice::stopAllAndQuit},
                                 {"Cancel", QuitPrompt::Choice::cancel}},
                                false};
// Here 0 is Save All, 1 is Discard and 2 is Cancel, so the same number means something else than
// in the sessions alert.
const UnsavedFilesPrompt filesPrompt{"Save changes to 1 file?",
                                     "notes.md has unsaved changes.",
                                     {{"Save All", UnsavedFilesPrompt::Choice::saveAll},
                                      {"Discard", UnsavedFilesPrompt::Choice::discard},
                                      {"Cancel", UnsavedFilesPrompt::Choice::cancel}}};

// Stands in for the running sessions: a test sets whether there is anything to ask about and
// whether the quit succeeds.
class FakeSessions final : public QuitGuard::Sessions {
public:
    std::optional<QuitPrompt> prompt;
    bool answer = true;
    std::vector<QuitPrompt::Choice> quits;
    std::optional<QuitPrompt> quitPrompt() const override { return prompt; }
    QCoro::Task<bool> quit(QuitPrompt::Choice choice) override {
        // Noted before answering, so a refused quit still shows up in the list.
        quits.push_back(choice);
        co_return answer;
    }
};

class FakeFiles final : public QuitGuard::Files {
public:
    std::optional<UnsavedFilesPrompt> prompt;
    // Saving succeeds unless a test sets the first member to false.
    SavedAll outcome{true, std::nullopt};
    int saves = 0;
    std::optional<UnsavedFilesPrompt> quitPrompt() const override { return prompt; }
    QCoro::Task<SavedAll> saveAll() override {
        ++saves;
        co_return outcome;
    }
};

class FakeUpdates final : public QuitGuard::Updates {
public:
    bool relaunching = false;
    int relaunchQuestions = 0;
    int quittingNoted = 0;
    bool takeRelaunch(Date) override {
        ++relaunchQuestions;
        // Hands the relaunch out once: the exchange resets the flag, so a second question in the
        // same quit would get false.
        return std::exchange(relaunching, false);
    }
    void quitting() override { ++quittingNoted; }
};

class FakeUsageQuestion final : public QuitGuard::UsageQuestion {
public:
    // Keeps the whole sequence of calls, so a test can check both that the question was held first
    // and how it was left at the end.
    std::vector<bool> held;
    void setHeldForQuit(bool value) override { held.push_back(value); }
};

class QuitGuardTests : public ::testing::Test {
protected:
    void SetUp() override {
        // These are static pointers to members of this fixture, so TearDown has to clear them
        // before the members are destroyed.
        QuitGuard::runner = &sessions;
        QuitGuard::buffers = &files;
        QuitGuard::updates = &updates;
        QuitGuard::usageQuestion = &usage;
        guard.setEventLoopExit([this](int code) { exits.push_back(code); });
    }
    void TearDown() override {
        QuitGuard::runner = nullptr;
        QuitGuard::buffers = nullptr;
        QuitGuard::updates = nullptr;
        QuitGuard::usageQuestion = nullptr;
    }
    // Termination work that only counts how often it ran.
    void countTerminationWork(int& runs) {
        // The counter is captured by reference and has to be alive whenever the guard runs the
        // work.
        guard.registerTerminationWork([&runs]() -> QCoro::Task<> {
            ++runs;
            co_return;
        });
    }
    // Asks to quit and lets the quit's tasks run until it is answered.
    void quitAndSettle() {
        // The request may return while the quit is still being answered, hence the wait; the last
        // processEvents delivers what that answer left queued.
        guard.requestQuit();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !guard.isAnswering(); }, 5000));
        QCoreApplication::processEvents();
    }

    ScriptedAlerts alerts;
    FakeSessions sessions;
    FakeFiles files;
    FakeUpdates updates;
    FakeUsageQuestion usage;
    // Declared after the fakes, and so destroyed before them.
    QuitGuard guard{std::make_shared<SystemWallClock>()};
    std::vector<int> exits;
};

// Runs a table of quits, each with its own guard, and checks the reply, the alerts, the sessions'
// choices and the way the loop ends.
TEST_F(QuitGuardTests, AnswersEachQuitAsItsPromptsAreAnswered) {
    const ShownAlert filesAlert{filesPrompt.title, filesPrompt.body, {"Save All", "Discard", "Cancel"}};
    const ShownAlert sessionsAlert{sessionsPrompt.title, sessionsPrompt.body, {"Quit", "Stop All and Quit", "Cancel"}};
    const ShownAlert saveFailed{"Moorwick didn’t quit.", "A file could not be saved.", {"OK"}};
    struct Case {
        const char* name;
        bool unsaved;
        bool running;
        // Whether the fake's save succeeds; it matters in the rows that answer Save All.
        bool saves;
        std::vector<std::optional<int>> answers;
        Reply reply;
        std::vector<ShownAlert> shown;
        std::vector<QuitPrompt::Choice> quits;
        // Whether the application ends in this row; the guard is expected to end the loop itself
        // just where the reply is terminateLater as well.
        bool terminates;
    };
    // For example, answers {0, 1} with both prompts set pick Save All and then Stop All and Quit,
    // so two alerts are shown, the sessions receive stopAllAndQuit and the loop ends with 0. In
    // the failing save the script holds one answer, so the closing "didn’t quit" alert gets none.
    const std::vector<Case> cases{
        {"nothing to ask about", false, false, true, {}, Reply::terminateNow, {}, {}, true},
        {"unsaved files discarded, nothing running", true, false, true, {1}, Reply::terminateNow, {filesAlert}, {}, true},
        {"files saved, then sessions quit", true, true, true, {0, 0}, Reply::terminateLater, {filesAlert, sessionsAlert},
         {QuitPrompt::Choice::quit}, true},
        {"files saved, then sessions stopped", true, true, true, {0, 1}, Reply::terminateLater,
         {filesAlert, sessionsAlert}, {QuitPrompt::Choice::stopAllAndQuit}, true},
        {"files saved, sessions alert cancelled", true, true, true, {0, 2}, Reply::terminateLater,
         {filesAlert, sessionsAlert}, {}, false},
        {"the save fails", true, true, false, {0}, Reply::terminateLater, {filesAlert, saveFailed}, {}, false},
        {"files alert closed without a button", true, true, true, {std::nullopt}, Reply::cancel, {filesAlert}, {}, false},
        {"files cancelled", true, true, true, {2}, Reply::cancel, {filesAlert}, {}, false},
        {"sessions alert closed without a button", false, true, true, {std::nullopt}, Reply::cancel, {sessionsAlert}, {},
         false},
        {"sessions quit", false, true, true, {0}, Reply::terminateLater, {sessionsAlert}, {QuitPrompt::Choice::quit},
         true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A new guard for each row, since one that has begun terminating asks nothing more. The
        // fakes are shared between rows, which is why their state is reset below.
        QuitGuard quitting(std::make_shared<SystemWallClock>());
        std::vector<int> ended;
        quitting.setEventLoopExit([&ended](int code) { ended.push_back(code); });
        alerts.shown.clear();
        alerts.answers.assign(item.answers.begin(), item.answers.end());
        files.prompt = item.unsaved ? std::optional(filesPrompt) : std::nullopt;
        files.outcome = {item.saves, std::nullopt};
        sessions.prompt = item.running ? std::optional(sessionsPrompt) : std::nullopt;
        sessions.quits.clear();
        usage.held.clear();
        // This counter is not reset between rows, so the check further down uses the difference.
        const int quittingBefore = updates.quittingNoted;

        EXPECT_EQ(QCoro::waitFor(quitting.applicationShouldTerminate()), item.reply);
        if (item.reply == Reply::terminateLater) {
            // The reply terminateLater arrives before the rest of the quit is done. The wait is
            // for the expected number of alerts and, in rows that expect a choice, for the
            // sessions to have received it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.shown.size() == item.shown.size() &&
                                                     (item.quits.empty() || !sessions.quits.empty()); },
                                        5000));
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(alerts.shown, item.shown);
        EXPECT_EQ(sessions.quits, item.quits);
        // The usage question is held while asking and let go when the application stays.
        ASSERT_FALSE(usage.held.empty());
        EXPECT_TRUE(usage.held.front());
        // A failed save replies terminateLater but does not terminate, so it counts as staying and
        // the last held value must be false.
        const bool stays = item.reply == Reply::cancel || (item.reply == Reply::terminateLater && !item.terminates);
        EXPECT_EQ(usage.held.back(), !stays);
        // A quit answered later ends the loop itself once it is answered yes.
        const bool endedLater = item.reply == Reply::terminateLater && item.terminates;
        // With terminateNow the guard is expected neither to note the quitting nor to call the
        // loop's exit: the caller ends the application on that reply.
        EXPECT_EQ(updates.quittingNoted - quittingBefore, endedLater ? 1 : 0);
        EXPECT_EQ(ended, endedLater ? std::vector<int>{0} : std::vector<int>{});
    }
}

TEST_F(QuitGuardTests, AnUpdatesRelaunchQuitsWithoutAskingWhenQuittingEndsNoSession) {
    for (bool endsNothing : {true, false}) {
        SCOPED_TRACE(endsNothing ? "quitting ends nothing" : "quitting would end a session");
        QuitGuard quitting(std::make_shared<SystemWallClock>());
        quitting.setEventLoopExit([](int) {});
        QuitPrompt prompt = sessionsPrompt;
        prompt.quitEndsNothing = endsNothing;
        sessions.prompt = prompt;
        sessions.quits.clear();
        files.prompt = filesPrompt;
        alerts.shown.clear();
        // Discard for the files, then Quit for the sessions. When quitting ends nothing the second
        // answer stays unused, and the next round's assignment replaces it.
        alerts.answers = {1, 0};
        // Set again in each round, because taking the relaunch clears it.
        updates.relaunching = true;
        const int questions = updates.relaunchQuestions;

        EXPECT_EQ(QCoro::waitFor(quitting.applicationShouldTerminate()), Reply::terminateLater);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sessions.quits.empty(); }, 5000));
        EXPECT_EQ(sessions.quits, std::vector<QuitPrompt::Choice>{QuitPrompt::Choice::quit});
        // The files were asked about either way; the sessions only when quitting would end one.
        EXPECT_EQ(alerts.shown.size(), endsNothing ? 1u : 2u);
        // Asked once, before the first alert, for both paths.
        EXPECT_EQ(updates.relaunchQuestions, questions + 1);
    }
}

TEST_F(QuitGuardTests, ARunnerThatRefusesKeepsTheApplication) {
    sessions.prompt = sessionsPrompt;
    sessions.answer = false;
    // Chooses Stop All and Quit, which the fake then refuses.
    alerts.answers = {1};
    quitAndSettle();
    EXPECT_EQ(sessions.quits, std::vector<QuitPrompt::Choice>{QuitPrompt::Choice::stopAllAndQuit});
    EXPECT_FALSE(guard.isTerminating());
    EXPECT_TRUE(exits.empty());
    // One hold and one release: the question is free again once the refusal keeps the application
    // open.
    EXPECT_EQ(usage.held, (std::vector<bool>{true, false}));
}

TEST_F(QuitGuardTests, TerminationWritesEveryPendingStateBeforeTheLoopEnds) {
    ManualAwaitableClock clock;
    std::vector<std::string> written;
    guard.registerTerminationWork([&]() -> QCoro::Task<> {
        // Suspends until the test moves the clock, so the moment between the request and the end
        // of the loop can be examined.
        co_await clock.sleep(1s);
        written.push_back("first window");
    });
    guard.registerTerminationWork([&]() -> QCoro::Task<> {
        written.push_back("second window");
        co_return;
    });

    quitAndSettle();
    EXPECT_TRUE(guard.isTerminating());
    EXPECT_EQ(updates.quittingNoted, 1);
    // The clock may be advanced once the work is really asleep on it; advancing earlier could
    // leave the sleep waiting for good.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_TRUE(exits.empty()) << "the loop waits for the pending state";
    clock.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !exits.empty(); }, 5000));
    // The second work has nothing to wait for, yet its entry comes last: the works run one after
    // another in the order they were registered.
    EXPECT_EQ(written, (std::vector<std::string>{"first window", "second window"}));
    EXPECT_EQ(exits, std::vector<int>{0});

    // A second request, or the end of the loop, runs nothing again.
    guard.requestQuit();
    guard.finishAfterEventLoop();
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(updates.quittingNoted, 1);
}

// SIGTERM: nobody is there to answer, so nothing is asked or stopped (the sessions in tmux live
// on), and the pending state is still written before the loop ends.
TEST_F(QuitGuardTests, ATerminationNobodyCanAnswerAsksNothingAndStopsNothing) {
    int written = 0;
    countTerminationWork(written);
    sessions.prompt = sessionsPrompt;
    files.prompt = filesPrompt;

    guard.terminateWithoutAsking();
    // Waits for the exit code, which comes after the termination work, so the counts below are
    // final.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !exits.empty(); }, 5000));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(sessions.quits.empty());
    EXPECT_EQ(files.saves, 0);
    guard.requestQuit();
    EXPECT_TRUE(alerts.shown.empty()) << "a quit asked afterwards asks nothing either";
}

TEST_F(QuitGuardTests, ALoopThatEndedWithoutARequestStillWritesThePendingState) {
    int written = 0;
    countTerminationWork(written);
    guard.finishAfterEventLoop();
    // Checked without running any events: the work must be finished when the call returns, since
    // no loop is left to carry it on.
    EXPECT_EQ(written, 1);
    EXPECT_EQ(updates.quittingNoted, 1);
    EXPECT_TRUE(exits.empty()) << "the loop has already ended";
}

TEST_F(QuitGuardTests, TheSessionManagersLogoutAsksOrOnlyWrites) {
    int written = 0;
    countTerminationWork(written);
    sessions.prompt = sessionsPrompt;

    // Without leave to ask: the state is written, nothing is asked or stopped.
    EXPECT_TRUE(guard.commitData(false));
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(alerts.shown.empty());
    // Writing the state for a logout does not start termination, so the same guard can still
    // answer the requests that follow.
    EXPECT_FALSE(guard.isTerminating());

    // Cancelled at the sessions alert: the logout is called off.
    alerts.answers = {2};
    EXPECT_FALSE(guard.commitData(true));
    EXPECT_FALSE(guard.isTerminating());

    // Quit chosen: the logout is called off rather than held while the sessions are seen to,
    // and the application ends by itself once they are.
    alerts.answers = {0};
    EXPECT_FALSE(guard.commitData(true));
    // The call has already returned false by now; the quit it started goes on in the event loop.
    ASSERT_TRUE(QTest::qWaitFor([this] { return guard.isTerminating(); }, 5000));
    EXPECT_EQ(sessions.quits, std::vector<QuitPrompt::Choice>{QuitPrompt::Choice::quit});

    // Nothing to ask: the logout goes on at once.
    QuitGuard idle(std::make_shared<SystemWallClock>());
    // A separate guard is needed because the first is terminating by now.
    idle.setEventLoopExit([](int) {});
    sessions.prompt.reset();
    EXPECT_TRUE(idle.commitData(true));
}

TEST_F(QuitGuardTests, SigtermAndSigintAreQuitRequests) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QuitGuard quitting(std::make_shared<SystemWallClock>());
        std::vector<int> ended;
        quitting.setEventLoopExit([&ended](int code) { ended.push_back(code); });
        // Has to exist before the signal is raised: the default action of SIGTERM and SIGINT ends
        // the process.
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::received, &quitting, [&quitting](int) { quitting.requestQuit(); });
        sessions.prompt = std::nullopt;
        files.prompt = std::nullopt;

        ASSERT_EQ(::raise(signal), 0);
        // The signal reaches the guard through the event loop, so the exit is waited for rather
        // than expected right after raise.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.empty(); }, 5000));
        EXPECT_EQ(ended, std::vector<int>{0});
    }
}

TEST_F(QuitGuardTests, ASignalWhileAQuitIsAnsweredIsTakenByTheOneInFlight) {
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &guard, [this](int) { guard.requestQuit(); });
    sessions.prompt = sessionsPrompt;
    int received = 0;
    // Connected after the handler that requests the quit. Qt calls slots in the order of their
    // connection, so once this counter reads 1 the second request has already been made.
    QObject::connect(&termination, &TerminationSignals::received, &guard, [&received](int) { ++received; });
    // The alert is up when the signal comes, as a modal alert's own event loop delivers it;
    // answering the alert ends the one quit there is.
    int asked = 0;
    // Replaces the fixture's scripted presenter for this test, so the alert is counted here and
    // not in the recorded list.
    ModalAlert::setPresenterForTesting([&](const std::string&, const std::string&, const std::vector<std::string>&) {
        ++asked;
        ::raise(SIGTERM);
        // Runs a nested event loop while the alert is still unanswered, which is what lets the
        // signal arrive in the middle of the first quit.
        EXPECT_TRUE(QTest::qWaitFor([&received] { return received == 1; }, 5000));
        return std::optional<int>(0);
    });
    guard.requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !exits.empty(); }, 5000));
    QCoreApplication::processEvents();
    // One alert, one choice passed to the sessions and one exit code show that the second request
    // started no quit of its own.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(sessions.quits.size(), 1u);
    EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace kestrow::testing
