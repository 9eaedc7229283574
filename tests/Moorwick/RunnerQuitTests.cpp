/*
 * Runs the quit prompt over a real SessionRunner and checks both its wording and what each answer
 * does. RunnerQuitSessions adapts the runner for QuitGuard, which asks through ModalAlert; the
 * tests replace the alert's presenter and the event-loop exit, so no dialog opens and the test
 * process keeps running. The second test launches an agent in a private tmux server and asks that
 * server whether the session survived. The guard's runner and the alert's presenter are static, so
 * each case sets them before the quit request and clears them afterwards.
 */
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "Moorwick/QuitGuard.h"
#include "Moorwick/RunnerQuitSessions.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <QTest>

#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

// Relies on the tmux helper throwing when the command fails, so any standard exception reads as
// "no such session". The "=" prefix makes tmux match the whole name instead of accepting a prefix
// of it.
bool sessionExists(const PrivateTmuxServer& tmux, const std::string& session) {
    try {
        tmux.tmux({"has-session", "-t", "=" + session});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The quit guard's question names same-named tabs' folders as it is told the list names them.
TEST(RunnerQuit, TheQuestionNamesFoldersAsItIsToldTheListDoes) {
    auto runner = std::make_shared<SessionRunner>();
    auto tabs = std::make_shared<OpenSessions>();
    for (const char* folder : {"/home/me/work/app/", "/home/me/other/app/"}) {
        // "/home/me/" takes up indexes 0 to 8, so index 9 is the first letter after it: 'w' for
        // work, 'o' for other. The two tabs thus get distinct keys while sharing a display name.
        const auto key = SessionKey::session(ProviderID::claude, folder[9] == 'w' ? "in-work" : "in-other");
        Execution execution{ExecutionID::random(), ProviderID::claude, folder, Date{}, false, std::nullopt, std::nullopt,
                            ExecutionHost{ExecutionHost::Tmux{"s", key.rawValue()}}};
        runner->record(SessionRunner::Running{key, execution, "Same name"});
        SessionSummary tab{key};
        tab.displayName = "Same name";
        tab.project = ProjectRef{folder};
        tabs->append({tab});
    }
    // Both folders end in "app", so only this callback can tell them apart; the expected labels
    // show that the prompt uses its answer.
    RunnerQuitSessions sessions(runner, tabs, [](const ProjectRef& project) {
        return project.path.string().find("/other/") != std::string::npos ? std::string("app \u00B7 other") : std::string("app");
    });
    const auto prompt = sessions.quitPrompt();
    ASSERT_TRUE(prompt);
    // The trailing newline matters: without it, this text would also match the start of the "app ·
    // other" line.
    EXPECT_NE(prompt->body.find("\u2022 Same name \u2014 app\n"), std::string::npos) << prompt->body;
    EXPECT_NE(prompt->body.find("\u2022 Same name \u2014 app \u00B7 other\n"), std::string::npos) << prompt->body;
}

// The quit of the application with one agent held in its private tmux server, the running-sessions
// prompt answered as each case says: "Quit" leaves the session running in the server, "Stop It and
// Quit" ends it, and a cancel (or a dismissed alert) keeps the application and the session.
TEST(RunnerQuit, EachAnswerOfThePromptLeavesTheTmuxSessionsItSays) {
    struct Case {
        const char* name;
        std::optional<int> button;
        bool quits;
        bool sessionRemains;
    };
    const std::vector<Case> cases{
        {"quit", 0, true, true},
        {"stop it and quit", 1, true, false},
        {"cancel", 2, false, true},
        {"dismissed", std::nullopt, false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A new fixture for each case keeps a session left running by one answer out of the next
        // case's checks.
        ManagerFixture fixture;
        auto manager = fixture.makeManager();
        const auto key = SessionKey::session(ProviderID::claude, "5f2e0000-0000-4000-8000-000000000001");
        const ExecutionID id = ExecutionID::random();
        const Execution execution = manager->launch(fixture.launchOf(fixture.script("agent.sh", "exec cat")),
                                                    ProviderID::claude, id, key);
        const std::string tmuxSession = "ks-" + id.text();
        // Proves the session name is right before the quit; otherwise a wrong name would pass as a
        // stopped session.
        ASSERT_TRUE(sessionExists(fixture.tmux(), tmuxSession));

        SessionRunner::Collaborators collaborators;
        collaborators.processes = manager;
        auto runner = std::make_shared<SessionRunner>(std::move(collaborators));
        runner->record(SessionRunner::Running{key, execution, "Claude Code session"});
        RunnerQuitSessions sessions(runner);
        QuitGuard::runner = &sessions;

        std::vector<std::vector<std::string>> shown;
        ModalAlert::setPresenterForTesting(
            [&](const std::string&, const std::string&, const std::vector<std::string>& buttons) {
                shown.push_back(buttons);
                return item.button;
            });
        std::vector<int> exits;
        QuitGuard guard{std::make_shared<SystemWallClock>()};
        guard.setEventLoopExit([&exits](int code) { exits.push_back(code); });

        guard.requestQuit();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !guard.isAnswering(); }, 10000));
        // True at once for the answers that keep the application, so only the quitting cases wait
        // for an exit code.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !item.quits || !exits.empty(); }, 10000));
        ModalAlert::setPresenterForTesting(nullptr);
        QuitGuard::runner = nullptr;

        EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"Quit", "Stop It and Quit", "Cancel"}}));
        EXPECT_EQ(exits, item.quits ? std::vector<int>{0} : std::vector<int>{});
        // An empty button compares unequal to 1, so a dismissed alert expects false here, as a
        // cancel does.
        EXPECT_EQ(runner->isStoppingAllToQuit.get(), item.button == 1);
        if (item.sessionRemains) {
            EXPECT_TRUE(sessionExists(fixture.tmux(), tmuxSession));
        } else {
            // Polls, since the session may still be there for a moment after the exit was
            // requested.
            EXPECT_TRUE(eventually([&] { return !sessionExists(fixture.tmux(), tmuxSession); }));
        }
        runner.reset();
        fixture.release(manager);
    }
}

}  // namespace
}  // namespace kestrow::testing
