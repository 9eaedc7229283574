#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/InOwnThread.h"
#include "Moorwick/Bootstrap.h"
#include "Moorwick/QuitGuard.h"
#include "Moorwick/TerminationSignals.h"
#include "tests/Moorwick/RecordingSteps.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/PrivateTmuxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <unistd.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// Runs tmux, holding every listing of the server's panes while closed, as a server slow to
// answer does: start-up then waits in its adoption of the sessions.
class HeldListing final : public CommandRunning {
public:
    CommandResult run(const Command& command) override {
        if (std::ranges::count(command.arguments, "list-panes") > 0) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait_for(lock, 30s, [&] { return open_; });
            --waiting_;
        }
        return real_.run(command);
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool isHolding() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    SystemCommandRunner real_{500ms};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

std::size_t sessionCount(const PrivateTmuxServer& tmux) {
    const std::string listed = tmux.tmux({"list-sessions", "-F", "#{session_name}"});
    return static_cast<std::size_t>(std::ranges::count(listed, '\n'));
}

// SIGTERM (the desktop's logout, the system going down) may come at any step of a start: while
// the start waits in that step, the application ends without asking, with exit status 0, its
// pending state written and the sessions of the private tmux server running on. The bootstrap is
// gone by the time the step answers, and the start then ends without touching it.
TEST(BootstrapTermination, SigtermAtEachStepOfAStartWithManySessionsEndsCleanly) {
    // More sessions than the interface's pool has threads.
    constexpr std::size_t held = 40;
    PrivateTmuxServer tmux;
    TempDir folder{"bootstrap-term"};
    for (const auto& words : hostedSessionCommands(randomExecutions(held), folder.path(), "echo waiting; exec sleep 100000")) {
        tmux.tmux(words);
    }
    auto listing = std::make_shared<HeldListing>();
    const TmuxServer server(tmux.server().executable(), tmux.server().socket(), tmux.server().configuration(), listing);

    // The step start-up is in when the signal comes. The adoption holds on the server's answer;
    // every other step holds on the test's gate.
    // The damaged database's wait is start-up waiting for the person to ask for a new index.
    const std::string damagedWait = "wait for a new index";
    const std::vector<std::string> steps{"settle launch location", "settle bundle name",    "make updates",
                                         "login environment",      "prepare tmux",          "locate git",
                                         "check database",         damagedWait,             "make services",
                                         "deliver extra arguments", "load themes",          "load projects",
                                         "make window registry",   "first list drawn",      "adopt hosted sessions",
                                         "start indexer",          "start machines",        "settle indexer"};
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        const bool adopting = step == "adopt hosted sessions", damaged = step == damagedWait;
        auto recording = std::make_shared<RecordingSteps>(folder);
        recording->tmux = TmuxServer::Availability::available(server);
        // The adoption runs beside start-up, which holds at the indexer's start meanwhile, so
        // that nothing of start-up is still under way unseen when the signal comes.
        if (!damaged) recording->pauseAt = adopting ? std::string("start indexer") : step;
        if (damaged) recording->databaseDamage = DatabaseProblem::of(DatabaseProblem::Kind::damaged);
        if (adopting) listing->close();

        QuitGuard guard{std::make_shared<SystemWallClock>()};
        std::vector<int> exits;
        guard.setEventLoopExit([&exits](int code) { exits.push_back(code); });
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::received, &guard, [&guard](int number) {
            if (number == SIGTERM) guard.terminateWithoutAsking();
        });

        auto bootstrap = std::make_unique<Bootstrap>(recording);
        bootstrap->run();
        const bool reached = QTest::qWaitFor(
            [&] {
                if (adopting) {
                    return listing->isHolding() && !recording->calls.empty() &&
                           recording->calls.back() == "start indexer" && recording->gate->sleepers() > 0;
                }
                if (damaged) return bootstrap->damagedDatabase().has_value();
                // The windows and the first index pass do not wait for the private server's
                // answer: the signal comes once they are done and the answer is still pending.
                if (step == "prepare tmux") {
                    return bootstrap->indexStatus().hasSettled() && recording->gate->sleepers() > 0 &&
                           recording->calls.back() == "settle indexer";
                }
                // The database's check reads beside the login shell and the agents' lookup: the
                // start waits on it once those are done.
                if (step == "check database") {
                    return std::ranges::count(recording->calls, step) == 1 &&
                           std::ranges::count(recording->calls, "installed providers") == 1 &&
                           recording->gate->sleepers() > 0;
                }
                return recording->pauseAt && !recording->calls.empty() && recording->calls.back() == step && recording->gate->sleepers() > 0;
            },
            20'000);
        ASSERT_TRUE(reached) << "start-up did not reach the step";
        const std::size_t callsWhenSignalled = recording->calls.size();

        ::kill(::getpid(), SIGTERM);
        // The runner's wind-down waits on the interface's timers, which move only when told.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                recording->timers->advance(5ms);
                return !exits.empty();
            },
            20'000));
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_TRUE(guard.isTerminating());

        // The application ends as it does after its event loop: the bootstrap goes, and what was
        // posted meanwhile is delivered. Then the step under way answers.
        bootstrap.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        listing->open();
        recording->gate->advance(1s);
        EXPECT_TRUE(QTest::qWaitFor([&] { return recording.use_count() == 1; }, 20'000)) << "start-up never ended";
        // What the windows were handed goes with the application too; what slept on its timers wakes.
        recording->given = {};
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return recording->timers->sleepers() == 0 && background::ownThreadCallsUnderWay() == 0; }, 20'000));
        EXPECT_EQ(recording->calls.size(), callsWhenSignalled) << "start-up went on after the application ended";
        EXPECT_EQ(sessionCount(tmux), held) << "the sessions in tmux were stopped";
    }
}

}  // namespace
}  // namespace kestrow::testing
