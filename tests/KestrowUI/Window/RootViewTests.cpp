#include "KestrowUI/Window/RootView.h"

#include "KestrowUI/Window/EndedBanner.h"
#include "KestrowUI/Window/WindowStatusBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QTabBar>

#include <filesystem>

namespace kestrow::testing::appmodel {
namespace {

// Grabs go next to the test's output in the build folder, for a person to look at.
void save(QWidget& widget, const std::string& name) {
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    widget.grab().save(QString::fromStdString((directory / name).string()));
}

SessionSummary described(const std::string& text, const std::string& name) {
    SessionSummary summary = summaryOf(text);
    summary.displayName = name;
    summary.workingDirectory = "/work/moorwick/";
    summary.gitBranch = "main";
    return summary;
}

struct Window {
    explicit Window(Fixture& f) : model(f.model()) {
        view = new RootView(model, nullptr, &frame);
        frame.setCentralWidget(view);
        frame.resize(1100, 700);
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->hasRestored.get(); }, 10000));
    }
    void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }
    std::shared_ptr<AppModel> model;
    QMainWindow frame;
    RootView* view = nullptr;
};

TEST(RootView, ShowsTheStartingViewThePreviewOrTheEndedSessionAsTheModelSays) {
    Fixture f;
    Window w(f);
    EXPECT_EQ(w.view->shown(), RootView::Content::starting);
    EXPECT_EQ(w.frame.windowTitle(), "Moorwick");
    EXPECT_FALSE(w.view->tabs()->isVisible());
    save(w.frame, "empty-window.png");

    w.model->previewedSession.set(key("claude:a"));
    w.model->preview.set({ConversationTurn{1, ConversationTurn::Role::user, "Why does the save test fail on a loaded machine?", {}, 0},
                          ConversationTurn{0, ConversationTurn::Role::assistant, "The tests pass now; the race was in the debounce.", {}, 0}});
    w.model->queuedPrompts.set({QueuedPrompt{0, "Then run the whole suite.", {}}});
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::preview);
    EXPECT_EQ(w.view->findChildren<QWidget*>("previewPrompt").size(), 1);
    EXPECT_EQ(w.view->findChildren<QWidget*>("previewReply").size(), 1);
    save(w.frame, "preview.png");

    const SessionSummary ended = described("claude:b", "Fix the flaky save test");
    f.runner->record(SessionRunner::Running{ended.key, execution(ExecutionHost::Tmux{"s", "b"}), ended.displayName});
    f.runner->recordEnd(ended.key, ExitStatus::exited(1));
    w.model->open(ended, false);
    w.settle();
    EXPECT_EQ(w.frame.windowTitle(), "Fix the flaky save test");
    EXPECT_TRUE(w.view->tabs()->isVisible());
    EXPECT_EQ(w.view->tabs()->count(), 1);
    auto* banner = w.view->findChild<EndedBanner*>("endedBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    save(w.frame, "ended-banner.png");
}

// The banner reads the runner's record of the person's stop: a hang-up the person asked for is
// worded as stopped, never as a crash.
TEST(RootView, TheEndedBannerSaysStoppedForAStopThePersonAskedFor) {
    Fixture f;
    Window w(f);
    const SessionSummary ended = described("claude:c", "Tidy the README");
    const Execution running = execution(ExecutionHost::Tmux{"s", "c"});
    f.runner->record(SessionRunner::Running{ended.key, running, ended.displayName});
    f.runner->recordEnd(ended.key, ExitStatus::signalled(1));
    w.model->open(ended, false);
    w.settle();
    auto* text = w.view->findChild<QLabel*>("endedBannerText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "Session ended unexpectedly (signal 1).");

    f.runner->stopsAsked.set({running.id});
    w.settle();
    EXPECT_EQ(text->text().toStdString(), "Session stopped.");
}

TEST(RootView, TheSidebarFollowsTheModelAndADoubleClickResetsToAWidthTheWindowCanShow) {
    Fixture f;
    Window w(f);
    w.model->sidebarWidth.set(500);
    w.settle();
    EXPECT_EQ(w.view->panes()->sizes().at(0), 500);

    w.frame.resize(760, 700);  // leaves the list 760 - 480 = 280
    w.settle();
    EXPECT_EQ(w.view->panes()->sizes().at(0), 280);
    QTest::mouseDClick(w.view->panes()->handle(1), Qt::LeftButton);
    EXPECT_EQ(w.model->sidebarWidth.get(), 280);  // not 320, which this window could not show

    w.model->setSidebarVisible(false);
    w.settle();
    EXPECT_FALSE(w.view->sidebar()->isVisible());
}

TEST(EndedBanner, WordsHowTheSessionEnded) {
    struct Case {
        ExitStatus status;
        bool stopAsked;
        std::string text;
    };
    const Case cases[] = {
        {ExitStatus::exited(0), false, "Session ended."},
        {ExitStatus::exited(2), false, "Session ended with exit code 2."},
        {ExitStatus::signalled(15), false, "Session ended unexpectedly (signal 15)."},
        {ExitStatus::signalled(15), true, "Session stopped."},
        {ExitStatus::connectionLost(), false, "Session ended: the connection to its computer was lost."},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(EndedBanner::text(each.status, each.stopAsked), each.text);
    }
}

TEST(WindowStatusBar, ShowsFolderGitRunStateAndAgentOfTheFrontSession) {
    EXPECT_EQ(WindowStatusBar::items(std::nullopt, WindowStatusBar::RunState::running), WindowStatusBar::Items{});
    const auto items = WindowStatusBar::items(described("codex:x", "x"), WindowStatusBar::RunState::running);
    EXPECT_EQ(items.folder, "/work/moorwick/");
    EXPECT_EQ(items.git, "⎇ main");
    EXPECT_EQ(items.runState, "Running");
    EXPECT_FALSE(items.agent.empty());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
