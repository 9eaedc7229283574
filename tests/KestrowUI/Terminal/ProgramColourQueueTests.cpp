#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/PrivateTmuxServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestrow {
namespace {

using testing::RecordingExecutionIO;

bool waitForColours(const std::function<bool()>& condition, int milliseconds = 15000) {
    return QTest::qWaitFor(condition, milliseconds);
}

// A tmux that never answers: each run waits until its task is cancelled.
class UnansweringTmux final : public CommandRunning {
public:
    CommandResult run(const Command&) override {
        ++runs;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, Task::currentStopToken(), [] { return false; });
        throw CancellationError{};
    }
    std::atomic<int> runs{0};
};

// Views over ios whose programs a tmux server hosts, in a registry on a manual clock.
class ProgramColourQueueTest : public ::testing::Test {
protected:
    ManualAwaitableClock clock;
    std::unique_ptr<TerminalViewRegistry> registry =
        std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    std::vector<std::pair<ExecutionID, std::shared_ptr<RecordingExecutionIO>>> views;

    void TearDown() override {
        for (auto& [id, io] : views) io->release();
        registry.reset();
        EXPECT_TRUE(waitForColours([] { return background::pool().activeThreadCount() == 0; }));
        for (int round = 0; round < 8; ++round) QCoreApplication::sendPostedEvents();
    }
    void show(std::size_t count, const TmuxServer& server, const std::function<std::string(std::size_t)>& session) {
        for (std::size_t at = 0; at < count; ++at) {
            auto io = std::make_shared<RecordingExecutionIO>();
            io->coloured = HistoryControl::Session{server, session(at)};
            const ExecutionID id = ExecutionID::random();
            registry->view(id, io, TerminalTheme::kestrowLight(), false);
            views.emplace_back(id, io);
        }
    }
    bool told() {
        return waitForColours([&] { return !registry->programColours().isTelling(); });
    }
};

// The views made in one turn, and a theme applied to all of them, each reach tmux in one run, not
// one for each session; a theme that replaces another before it went out is the one told.
TEST_F(ProgramColourQueueTest, TheColoursOfManyViewsGoToTmuxInOneRun) {
    testing::PrivateTmuxServer tmux;
    constexpr std::size_t count = 60;
    std::vector<std::string> sessions;
    for (std::size_t at = 0; at < count; ++at) {
        sessions.push_back("ks-" + ExecutionID::random().text());
        tmux.server().createSession(sessions.back(), tmux.folder().path(), {"/bin/sleep", "60"}, {}, 80, 24);
    }
    const auto styleOf = [&](const std::string& session) {
        return text::trimmed(tmux.tmux({"show-options", "-p", "-v", "-t", "=" + session + ":", "window-style"}));
    };
    const TerminalTheme& light = TerminalTheme::kestrowLight();
    const TerminalTheme& dark = TerminalTheme::kestrowDark();
    tmux.runner().clear();
    show(count, tmux.server(), [&](std::size_t at) { return sessions[at]; });
    ASSERT_TRUE(told());
    EXPECT_EQ(tmux.runner().invocationsOf("select-pane").size(), 1U);
    for (const std::string& session : sessions) {
        EXPECT_EQ(styleOf(session), TmuxServer::colourStyle(light.foreground, light.background)) << session;
    }

    tmux.runner().clear();
    for (const auto& [id, io] : views) registry->apply(TerminalTheme::presets().at(2), id);
    for (const auto& [id, io] : views) registry->apply(dark, id);
    ASSERT_TRUE(told());
    EXPECT_EQ(tmux.runner().invocationsOf("select-pane").size(), 1U);
    for (const std::string& session : sessions) {
        EXPECT_EQ(styleOf(session), TmuxServer::colourStyle(dark.foreground, dark.background)) << session;
    }
}

// A quit while a machine's tmux does not answer: the telling under way is cancelled at once and
// what waits behind it is never run.
TEST_F(ProgramColourQueueTest, AQuitDropsTheColoursOnTheirWay) {
    auto unanswering = std::make_shared<UnansweringTmux>();
    const TmuxServer server("/usr/bin/tmux", "/nonexistent/tmux.sock", "/nonexistent/tmux.conf", unanswering);
    show(200, server, [](std::size_t) { return "ks-" + ExecutionID::random().text(); });
    ASSERT_TRUE(waitForColours([&] { return unanswering->runs == 1; }));
    show(50, server, [](std::size_t) { return "ks-" + ExecutionID::random().text(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(registry->programColours().waiting(), 50U);

    registry->programColours().drop();
    EXPECT_TRUE(waitForColours([] { return background::pool().activeThreadCount() == 0; }, 2000));
    EXPECT_TRUE(told());
    EXPECT_EQ(registry->programColours().waiting(), 0U);
    EXPECT_EQ(unanswering->runs, 1);
}

}  // namespace
}  // namespace kestrow
