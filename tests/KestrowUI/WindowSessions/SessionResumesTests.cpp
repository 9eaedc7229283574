/*
 * Checks that a session counts as starting just as long as a resume or restart holds it, and that
 * a resume opens what was launched and gives the session back even when a coroutine throws. Runner
 * supplies coroutines that finish without suspending, so the expectations can follow resume()
 * directly, with no event loop. Window owns the StartingSessions shared by the SessionResumes it
 * makes, and records what is opened. Both hand out lambdas that capture this, so they are declared
 * before the resumes and must stay in place while those live.
 */
#include "KestrowUI/WindowSessions/SessionResumes.h"

#include "KestrowBase/UncaughtException.h"
#include "KestrowUI/WindowSessions/StartingSessions.h"
#include "tests/support/SessionKeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow::testing::sessionresumes {
namespace {

using Folder = SessionResumes::Folder;

QCoro::Task<LaunchGuardAnswer> clearCheck(SessionSummary, Folder) { co_return LaunchGuardAnswer{}; }
// The co_return after the throw is never reached, but it makes the function a coroutine: the
// exception is kept in the returned task and surfaces where that is awaited, not at the call.
QCoro::Task<LaunchGuardAnswer> throwingCheck(SessionSummary, Folder) {
    throw std::runtime_error("the survey failed");
    co_return LaunchGuardAnswer{};
}
// Takes the key by value so that the coroutine frame owns its copy; the summary it comes from is a
// parameter of the calling lambda and goes when that returns.
QCoro::Task<std::optional<SessionKey>> launchedAs(SessionKey launched) { co_return launched; }
QCoro::Task<std::optional<SessionKey>> throwingLaunch(SessionSummary, Folder) {
    throw std::runtime_error("the launch failed");
    co_return std::nullopt;
}
QCoro::Task<> nothingToForget() { co_return; }

// The runner's part, answering at once: the guard finds nothing, the launch runs under the
// session's own key, and a held key is forgotten as asked.
struct Runner {
    std::vector<std::string> forgotten;
    std::optional<SessionKey> held;

    SessionResumes::Launches launches() {
        SessionResumes::Launches made;
        made.check = clearCheck;
        made.resume = [](SessionSummary summary, Folder) { return launchedAs(summary.key); };
        // Copied here, so a test that later replaces resume leaves resumeAlongside on the launch
        // that succeeds.
        made.resumeAlongside = made.resume;
        made.heldKey = [this](const SessionSummary&) { return held; };
        made.forgetIfEnded = [this](SessionKey key) {
            forgotten.push_back(key.identifier());
            return nothingToForget();
        };
        return made;
    }
};

// The resumes with the window's side recorded.
struct Window {
    std::shared_ptr<StartingSessions> starting = std::make_shared<StartingSessions>();
    std::vector<std::string> opened;

    std::shared_ptr<SessionResumes> resumes(std::optional<SessionResumes::Launches> launches) {
        auto made = std::make_shared<SessionResumes>(starting, std::move(launches));
        made->window.open = [this](const SessionSummary& summary, KeyboardOwner::Act) {
            opened.push_back(summary.key.identifier());
        };
        return made;
    }
};

TEST(StartingSessions, EachHoldKeepsItsKeysStartingUntilItGoes) {
    auto starting = std::make_shared<StartingSessions>();
    const auto s = key("claude:s");
    std::optional<StartingSessions::Hold> first = starting->resuming(s);
    {
        auto second = starting->resuming(s);
        EXPECT_TRUE(starting->isStarting(s));
    }
    EXPECT_TRUE(starting->isResuming(s)) << "overlapping resumes each hold the session until their own end";
    // Moving out leaves first engaged but holding nothing, so the reset destroys a hold that must
    // release nothing. The last real hold is now in moved, and assigning an empty Hold over it
    // releases s.
    auto moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(starting->isResuming(s)) << "a moved hold gives back nothing";
    moved = StartingSessions::Hold();
    EXPECT_FALSE(starting->isStarting(s));

    {
        auto restart = starting->restarting({s});
        restart.add(key("claude:conversation"));
        // This restart already holds s; adding it twice must not leave it behind when the block
        // ends, which the empty restarts below shows.
        restart.add(s);
        EXPECT_TRUE(starting->isRestarting(key("claude:conversation")));
        EXPECT_FALSE(starting->isResuming(s));
    }
    EXPECT_TRUE(starting->restarts.get().empty());

    auto outliving = starting->resuming(s);
    starting.reset();  // the window closed first: the hold goes quietly
}

TEST(SessionResumes, AResumeOpensTheLaunchedSessionAndForgetsTheEndedProgramItReplaces) {
    Runner runner;
    runner.held = key("claude:old-launch");
    Window window;
    auto resumes = window.resumes(runner.launches());
    resumes->resume(summaryOf("claude:s"), std::nullopt);
    EXPECT_EQ(window.opened, std::vector<std::string>{"s"});
    EXPECT_EQ(runner.forgotten, std::vector<std::string>{"old-launch"});
    EXPECT_FALSE(window.starting->isStarting(key("claude:s")));

    // Shares starting and opened with the resumes above, so the one entry counted below is still
    // that of claude:s.
    auto alone = window.resumes(std::nullopt);
    alone->resume(summaryOf("claude:t"), std::nullopt);
    EXPECT_FALSE(window.starting->isStarting(key("claude:t"))) << "a window without a runner resumes nothing";
    EXPECT_EQ(window.opened.size(), 1U);
}

// A failure inside the guard's check or the launch ends the resume's task with an exception:
// the session must not read "starting" until the program restarts.
TEST(SessionResumes, ASessionIsNoLongerStartingWhenItsResumeThrows) {
    struct Case {
        const char* name;
        bool checkThrows;
    };
    for (const auto& each : {Case{"the guard's check throws", true}, Case{"the launch throws", false}}) {
        Runner runner;
        auto launches = runner.launches();
        if (each.checkThrows) {
            launches.check = throwingCheck;
        } else {
            launches.resume = throwingLaunch;
        }
        Window window;
        auto resumes = window.resumes(launches);
        std::vector<std::string> reported;
        // The reporter is global and captures reported by reference, so it is taken off again
        // before this round's vector goes.
        setUncaughtExceptionReporter([&](std::string_view source, std::exception_ptr) { reported.emplace_back(source); });
        resumes->resume(summaryOf("claude:s"), std::nullopt);
        resumes->askMachineAgain(UnansweredMachinePrompt{summaryOf("claude:m"), std::nullopt, std::nullopt, "", false});
        setUncaughtExceptionReporter({});
        EXPECT_FALSE(window.starting->isStarting(key("claude:s"))) << each.name;
        EXPECT_FALSE(window.starting->isStarting(key("claude:m"))) << each.name << ", asked again";
        // One report for the resume of claude:s and one for asking again about claude:m.
        EXPECT_EQ(reported.size(), 2U) << each.name << ": the failure is still reported";
        EXPECT_TRUE(window.opened.empty()) << each.name;
    }
}

}  // namespace
}  // namespace kestrow::testing::sessionresumes
