#include "Moorwick/Bootstrap.h"

#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "Moorwick/MainWindow.h"
#include "Moorwick/QuitGuard.h"
#include "tests/Moorwick/MoorwickFixtureHome.h"
#include "tests/Moorwick/RecordingSteps.h"
#include "tests/support/Eventually.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/LeftProcesses.h"
#include "tests/support/PrivateTmuxServer.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program as it is put together: the quit guard first, then start-up with the program's own
// agents, core services and windows, and the primary window shown; it ends as the program does.
// The computers' control folder is in a runtime folder of the test's own.
class ComposedProgramTests : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(runtime.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        steps->program = std::make_shared<SystemBootstrapSteps>(std::nullopt, LaunchLocationGuard::Context{});
        guard.setEventLoopExit([this](int code) { exits.push_back(code); });
    }
    void TearDown() override {
        if (!bootstrap) return;
        if (exits.empty()) terminate();
        end();
    }

    void start() {
        bootstrap = std::make_unique<Bootstrap>(steps);
        MainWindow::setContext(bootstrap.get(), &guard);
        window = new MainWindow(*bootstrap, guard);
        window->show();
        bootstrap->run();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap->indexStatus().hasSettled(); }, 60'000));
        ASSERT_FALSE(bootstrap->failure());
    }
    // As SIGTERM ends the program: the termination's work, which asks nothing.
    void terminate() {
        guard.terminateWithoutAsking();
        // The runner's wind-down sleeps on the interface's timers, which move only when told.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            steps->timers->advance(5ms);
            return !exits.empty();
        }, 30'000));
    }
    // After the event loop: the windows go, then start-up's objects and with them the services.
    void end() {
        delete window.data();
        MainWindow::setContext(nullptr, nullptr);
        bootstrap.reset();
        // What the windows were handed goes too, and what slept on the interface's timers wakes
        // to find its owner gone.
        steps->given = {};
        EXPECT_TRUE(QTest::qWaitFor([&] {
            steps->timers->advance(5ms);
            return steps->timers->sleepers() == 0;
        }, 10'000));
    }

    TempDir folder{"composed"};
    TempDir runtime{"composed-run"};
    SavedVariable savedRuntime{"XDG_RUNTIME_DIR"};
    std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>(folder);
    QuitGuard guard{std::make_shared<SystemWallClock>()};
    std::vector<int> exits;
    std::unique_ptr<Bootstrap> bootstrap;
    QPointer<MainWindow> window;
};

// Two sessions of one name run in folders both named "app"; the list shows a third "app" folder.
// The quit question names each session's folder as the list does, which tells all three apart,
// not by the two running ones alone ("app · other").
TEST_F(ComposedProgramTests, TheQuitQuestionNamesTheFoldersOfSameNamedSessionsAsTheListDoes) {
    PrivateTmuxServer tmux;
    FixtureHome::write(folder.path(), {{"a/app", "6b1f0e2d-3c4a-4b5e-8f60-718293a4b5c6", "Fix the login bug", "Done.", "2026-01-10T10:00:00Z"},
                                       {"b/other/app", "7c2a1f3e-4d5b-4c6f-9071-8293a4b5c6d7", "Tidy the README", "Done.", "2026-01-10T11:00:00Z"},
                                       {"c/other/app", "8d3b2a4f-5e6c-4d70-a182-93a4b5c6d7e8", "Bump the version", "Done.", "2026-01-10T12:00:00Z"}});
    for (const char* running : {"a/app", "b/other/app"}) {
        for (const auto& words : hostedSessionCommands(randomExecutions(1), folder / running, "exec sleep 100000")) tmux.tmux(words);
    }
    steps->tmux = TmuxServer::Availability::available(tmux.server());
    start();
    std::shared_ptr<SessionRunner> runner = bootstrap->runner();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner->liveSessions().size() == 2; }, 60'000));
    const ProjectRef third{asFolderPath(folder / "c" / "other" / "app")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap->windows()->folderName(third) == "app \u00B7 c/other"; }, 30'000))
        << bootstrap->windows()->folderName(third);

    std::vector<std::string> asked;
    ModalAlert::setPresenterForTesting([&](const std::string& title, const std::string& body, const std::vector<std::string>&) {
        asked.push_back(title + "\n" + body);
        return std::optional<int>(2);
    });
    guard.requestQuit();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guard.isAnswering(); }, 10'000));
    ModalAlert::setPresenterForTesting(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find(" \u2014 app \u00B7 a\n"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find(" \u2014 app \u00B7 b/other\n"), std::string::npos) << asked[0];
    EXPECT_TRUE(exits.empty()) << "cancelled, and quit";
    terminate();
    // The runner goes with start-up's objects, as in the program.
    runner.reset();
    end();
}

// A computer whose link hangs (its sshd frozen) is being connected when the program ends: the
// termination's work ends the attempt and its retries before the services go, so its ssh does
// not run on.
TEST_F(ComposedProgramTests, TheQuitEndsTheAttemptOfAComputerWhoseLinkHangsBeforeTheServicesGo) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    machine.freeze();
    {
        CoreConfiguration configuration = CoreConfiguration::standard(folder / "data", std::nullopt);
        configuration.createSupportDirectory();
        const std::string identity = "linux:" + machine.machineID() + ":uid:0";
        const std::string destination =
            "ssh://" + std::string(TestMachine::user) + "@" + machine.address() + ":" + std::to_string(machine.port());
        SQLiteSessionStore(KestrowDatabase::open(configuration.databaseURL()), std::make_shared<SystemWallClock>())
            .saveMachine(Machine{MachineID::fromIdentity(identity), identity, "box", destination, "desktopcomputer", true});
    }
    start();
    const fs::path control = CoreServices::controlDirectory();
    ASSERT_EQ(control.string().rfind(runtime.path().string(), 0), 0u) << control;
    ASSERT_TRUE(eventually([&] { return !processesNaming(control).empty(); }, 60s)) << "no attempt to reach the computer";
    const std::weak_ptr<RemoteMachines> machines = bootstrap->services()->machines();

    terminate();
    EXPECT_TRUE(eventually([&] { return processesNaming(control).empty(); }, 5s))
        << "the attempt ran on past the quit: " << describe(processesNaming(control));
    end();
    EXPECT_TRUE(eventually([&] { return machines.expired(); }, 10s)) << "the machine service outlived the program";
    endProcesses(processesNaming(control));
}

}  // namespace
}  // namespace kestrow::testing
