#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SessionKeys.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::key;

Execution executionInApp() {
    return Execution{ExecutionID::random(), ProviderID::claude, "/work/app/", Date{}, false, std::nullopt, std::nullopt,
                     ExecutionHost{ExecutionHost::Tmux{"s", "p"}}};
}

// A runner that keeps records, with a real terminal registry and theme model (no edits, so no store).
struct ThemedRunner {
    ManualAwaitableClock clock;
    TerminalViewRegistry terminals{QGuiApplication::clipboard(), clock};
    std::shared_ptr<SessionRunner> runner = std::make_shared<SessionRunner>(
        SessionRunner::Collaborators{nullptr, nullptr, &terminals, std::nullopt, nullptr, &clock, nullptr});
    std::shared_ptr<testing::RecordingExecutionIO> io = std::make_shared<testing::RecordingExecutionIO>();
};

const ProjectKey app{std::nullopt, ProjectKey::canonical("/work/app")};
const ProjectKey other{std::nullopt, ProjectKey::canonical("/work/other")};

TEST(SessionRunnerThemes, SessionsShowTheirProjectsThemeAndFollowChanges) {
    ThemedRunner t;
    const SessionKey session = key("claude:s1");
    SessionRunner::Running record{session, executionInApp()};
    record.project = app;
    t.runner->record(record);
    const ExecutionID id = record.execution.id;
    t.terminals.view(id, t.io, t.runner->theme(session), false);
    EXPECT_TRUE(t.runner->theme(session).paintsTheSameAs(TerminalTheme::kestrowDark())) << "no theme model yet";

    ThemeLibrary library;
    library.projectThemes[other.rawValue()] = TerminalTheme::kestrowLight().id;
    auto model = std::make_shared<ThemeModel>(nullptr, library, t.clock, /*systemIsDark=*/true);
    t.runner->setThemes(model);
    model->onChange = [weak = std::weak_ptr<SessionRunner>(t.runner)] {
        if (auto runner = weak.lock()) runner->applyThemes();
    };
    t.runner->applyThemes();
    EXPECT_TRUE(t.terminals.theme(id)->paintsTheSameAs(model->appTheme()));

    // The session moves to a project with a theme of its own: its view is painted at once.
    SessionSummary moved{session};
    moved.provider = ProviderID::claude;
    moved.project = ProjectRef{"/work/other"};
    t.runner->note(moved);
    EXPECT_EQ(t.runner->runningRecord(session)->project, other);
    EXPECT_TRUE(t.terminals.theme(id)->paintsTheSameAs(TerminalTheme::kestrowLight()));
    EXPECT_EQ(t.runner->terminalAppearance(session).background, t.terminals.existingView(id)->nativeBackgroundColor())
        << "a view answers with its own colours";

    // The appearance turns light: the default follows before the sessions are painted again,
    // and an ended session is painted too.
    t.runner->recordEnd(session, ExitStatus::exited(0));
    model->setSystemIsDark(false);
    EXPECT_TRUE(t.terminals.defaultTheme().paintsTheSameAs(model->appTheme()));
    EXPECT_TRUE(t.terminals.theme(id)->paintsTheSameAs(TerminalTheme::kestrowLight()));
}

TEST(SessionRunnerThemes, AListedConversationWithoutARecordUsesItsOwnProject) {
    ThemedRunner t;
    ThemeLibrary library;
    library.projectThemes[other.rawValue()] = TerminalTheme::kestrowLight().id;
    t.runner->setThemes(std::make_shared<ThemeModel>(nullptr, library, t.clock, true));
    SessionSummary listed{key("claude:s2")};
    listed.provider = ProviderID::claude;
    listed.project = ProjectRef{"/work/other"};
    const QColor light = t.terminals.terminalAppearance(std::nullopt, TerminalTheme::kestrowLight()).background;
    EXPECT_EQ(t.runner->terminalAppearance(listed).background, light);
    EXPECT_NE(t.runner->terminalAppearance(listed.key).background, light) << "by key alone it knows no project";
}

// The agents choose their palette from the terminal's colours once, as they start: after a theme
// change a running one keeps the old palette until it restarts, and the runner tells which do.
TEST(SessionRunnerThemes, ARunningAgentKeepsTheColoursItStartedWithUntilItRestarts) {
    ThemedRunner t;
    ThemeLibrary library;
    library.appChoice = ThemeChoice::fixed(TerminalTheme::kestrowDark().id);
    // The choices made below are written to a store.
    auto model = std::make_shared<ThemeModel>(std::make_shared<testing::FakeSessionStore>(), library, t.clock, true);
    const SessionKey before = key("codex:before");
    t.runner->record(SessionRunner::Running{before, executionInApp()});
    t.runner->setThemes(model);
    const SessionKey ended = key("codex:ended");
    t.runner->record(SessionRunner::Running{ended, executionInApp()});
    EXPECT_FALSE(t.runner->keepsEarlierColours(before)) << "started under the theme it shows";

    model->setAppChoice(ThemeChoice::fixed(TerminalTheme::kestrowLight().id));
    t.runner->recordEnd(ended, ExitStatus::exited(0));
    const SessionKey after = key("codex:after");
    t.runner->record(SessionRunner::Running{after, executionInApp()});
    EXPECT_TRUE(t.runner->keepsEarlierColours(before)) << "dark palette on a light terminal";
    EXPECT_FALSE(t.runner->keepsEarlierColours(ended)) << "an ended program shows no palette of its own";
    EXPECT_FALSE(t.runner->keepsEarlierColours(after)) << "started under the light theme";
    EXPECT_FALSE(t.runner->keepsEarlierColours(key("codex:unknown")));

    // A session's own theme counts as a change too, and going back to the first theme mends it.
    model->setTheme(TerminalTheme::kestrowDark().id, after);
    EXPECT_TRUE(t.runner->keepsEarlierColours(after));
    model->setAppChoice(ThemeChoice::fixed(TerminalTheme::kestrowDark().id));
    EXPECT_FALSE(t.runner->keepsEarlierColours(before));

    // A restart runs a new execution under the theme of now.
    model->setAppChoice(ThemeChoice::fixed(TerminalTheme::kestrowLight().id));
    ASSERT_TRUE(t.runner->keepsEarlierColours(before));
    t.runner->record(SessionRunner::Running{before, executionInApp()});
    EXPECT_FALSE(t.runner->keepsEarlierColours(before));
}

}  // namespace
}  // namespace kestrow
