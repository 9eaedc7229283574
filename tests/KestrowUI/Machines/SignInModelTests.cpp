/*
 * Runs sign-ins against a shell script in place of ssh, on a terminal the model opens itself.
 * start() leads to running; from there the state goes to signedIn once masterIsUp finds the
 * script's file, or to ended when the program is gone without it. Time is real here, so the tests
 * wait by running the event loop, up to a bound, and read the pid while the terminal still exists.
 */
#include "KestrowUI/Machines/SignInModel.h"

#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace kestrow::testing {
namespace {

using State = SignInModel::State;

// A stand-in for ssh: asks for a password on its terminal; the right one brings the "master"
// up (a file appears) and it stays like ssh's master would, a wrong one ends it.
const char* const standIn = R"(#!/bin/sh
printf 'ana@mini password: '
stty -echo
read answer
stty echo
if [ "$answer" = "$EXPECTED" ]; then
    : > "$MASTER"
    while :; do sleep 1; done
fi
echo 'Permission denied, please try again.'
)";

// Members are destroyed from the last to the first: the model goes before the registry and clock
// it was given, and the folder with the script goes last. The registry is built from *timers, so
// timers must stay above it.
struct SignIn {
    TempDir folder;
    std::shared_ptr<TimerAwaitableClock> timers = std::make_shared<TimerAwaitableClock>();
    std::shared_ptr<TerminalViewRegistry> registry = std::make_shared<TerminalViewRegistry>(QApplication::clipboard(), *timers);
    std::shared_ptr<SignInModel> model;

    explicit SignIn(bool masterFromTheStart = false) {
        const auto script = folder.write("ssh", standIn);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const auto master = folder / "master";
        if (masterFromTheStart) std::ofstream(master).put('\n');
        SignInCommand command;
        command.executable = script;
        command.arguments = {"ana@mini"};
        command.environment = {{"PATH", "/usr/bin:/bin"}, {"EXPECTED", "hunter2"}, {"MASTER", master.string()}};
        // The path is captured by value because the function outlives this constructor.
        command.masterIsUp = [master] { return std::filesystem::exists(master); };
        model = SignInModel::make(std::move(command), registry, timers);
    }

    // A failed ASSERT leaves just this helper, and the calling test runs on.
    void type(const QString& text) {
        ASSERT_TRUE(model->terminalView());
        QTest::keyClicks(model->terminalView(), text);
        QTest::keyClick(model->terminalView(), Qt::Key_Return);
    }
    bool waitForState(State::Kind kind) {
        return QTest::qWaitFor([&] { return model->state.get().kind == kind; }, 20000);
    }
};

// Signal 0 delivers nothing and merely asks whether the process exists; an exited child counts as
// existing until it is reaped. The guard matters because 0 and negative numbers address groups of
// processes.
bool processGone(std::int32_t pid) { return pid > 0 && ::kill(pid, 0) != 0; }

TEST(SignInModel, ARightAnswerSignsInAndEndsTheTerminalWithoutKeepingWhatWasTyped) {
    LogCapture logs(true);
    SignIn f;
    f.model->start();
    ASSERT_TRUE(f.waitForState(State::Kind::running));
    const auto pid = f.model->terminalPid();
    f.model->start();
    EXPECT_EQ(f.model->terminalPid(), pid) << "a second start does nothing";
    f.type("hunter2");
    ASSERT_TRUE(f.waitForState(State::Kind::signedIn));
    // The view may go later than the state changes, so it gets a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->terminalView() == nullptr; }, 20000));
    EXPECT_FALSE(f.model->hasTerminal());
    EXPECT_EQ(f.registry->liveViewCount(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
    for (const auto& message : logs.messages()) EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
}

TEST(SignInModel, AWrongAnswerEndsWithTheProgramAndKeepsItsScreenUntilStopped) {
    SignIn f;
    f.model->start();
    ASSERT_TRUE(f.waitForState(State::Kind::running));
    f.type("wrong");
    ASSERT_TRUE(f.waitForState(State::Kind::ended));
    EXPECT_TRUE(f.model->terminalView()) << "what ssh said stays shown";
    bool stopped = false;
    // The second stop() finds nothing left to end and must still finish, or stopped stays false.
    // The coroutine refers to f and stopped, which have to outlive it.
    auto stopping = [&](std::stop_token) -> QCoro::Task<> {
        co_await f.model->stop();
        co_await f.model->stop();
        stopped = true;
    };
    UITask task(std::move(stopping), "stop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 20000));
    EXPECT_EQ(f.model->state.get().kind, State::Kind::ended);
    EXPECT_FALSE(f.model->terminalView());
}

TEST(SignInModel, AnExitWhileTheConnectionAnswersIsASignIn) {
    SignIn f(true);
    // Nothing is typed, so the script sits at its prompt; the file that was there beforehand is
    // what brings signedIn.
    f.model->start();
    ASSERT_TRUE(f.waitForState(State::Kind::signedIn)) << "the first ask finds the connection up";
}

TEST(SignInModel, AModelDroppedAtThePromptEndsItsProgram) {
    SignIn f;
    f.model->start();
    ASSERT_TRUE(f.waitForState(State::Kind::running));
    const auto pid = f.model->terminalPid();
    ASSERT_GT(pid, 0);
    f.model.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 20000)) << "ssh is not left at its password prompt";
    EXPECT_EQ(f.registry->liveViewCount(), 0u);
}

TEST(SignInModel, AProgramThatCannotRunEndsWithoutASignIn) {
    auto clock = std::make_shared<TimerAwaitableClock>();
    auto registry = std::make_shared<TerminalViewRegistry>(QApplication::clipboard(), *clock);
    SignInCommand command;
    // No process comes up at this path, and the model must still reach ended.
    command.executable = "/nonexistent/ssh";
    auto model = SignInModel::make(std::move(command), registry, clock);
    model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->state.get().kind == State::Kind::ended; }, 20000));
}

}  // namespace
}  // namespace kestrow::testing
