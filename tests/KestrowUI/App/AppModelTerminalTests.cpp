/*
 * Checks the terminal commands of a window: changing the text size and copying the command that
 * attaches to a live session. The size is held in two places, the terminal registry and the file
 * services, and a change goes to both and then into a window's pending record, to be written
 * later. The attach command depends on the runner's record of a session, which the tests enter by
 * hand, so no process is started.
 */
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Sessions/SessionActions.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrow::testing::appmodel {
namespace {

// Windows whose runner carries a terminal view registry, sharing one set of file services as
// every window of the application does.
struct TerminalFixture : Fixture {
    // Declared before the registry, which takes it in its initializer; members are built in the
    // order of declaration.
    ManualAwaitableClock registryClock;
    TerminalViewRegistry registry{QGuiApplication::clipboard(), registryClock};
    std::shared_ptr<FileServices> fileServices = std::make_shared<FileServices>();
    // Replaces the runner of the base fixture with one that knows the registry, then copies the
    // registry's size so that terminals and editors start out equal.
    TerminalFixture() {
        SessionRunner::Collaborators collaborators;
        collaborators.terminals = &registry;
        runner = std::make_shared<SessionRunner>(std::move(collaborators));
        fileServices->textSize.set(registry.fontSize());
    }
    // Windows made by one fixture share the store, the runner, the open sessions and the file
    // services, which is how a change in one reaches another. Without a runner the model has no
    // way to the registry, and the size comes from the file services.
    std::shared_ptr<AppModel> window(WindowID id, bool withRunner = true) {
        return AppModel::make(AppModel::Services{store, withRunner ? runner : nullptr, wallClock, timers, std::move(id),
                                                 openSessions, fileServices, machines});
    }
};

// The two halves together pin down the rounding: 12.5 must give 13 and 13.5 must give 14. Rounding
// half to even would turn 12.5 into 12, and rounding half down would turn 13.5 into 13.
TEST(AppModelTextSize, StepsResetsAndRoundsWithinEightToThirtyTwoPoints) {
    struct Case {
        const char* name;
        double start;
        std::function<void(AppModel&)> act;
        double size;
    };
    const std::vector<Case> cases{
        {"bigger", 13, [](AppModel& m) { m.terminalActions().stepFontSize(1); }, 14},
        {"bigger at 32", 32, [](AppModel& m) { m.terminalActions().stepFontSize(1); }, 32},
        {"smaller at 8", 8, [](AppModel& m) { m.terminalActions().stepFontSize(-1); }, 8},
        {"half rounds up", 12, [](AppModel& m) { m.terminalActions().setFontSize(12.5); }, 13},
        {"half away from zero", 12, [](AppModel& m) { m.terminalActions().setFontSize(13.5); }, 14},
        {"past the limit", 20, [](AppModel& m) { m.terminalActions().setFontSize(40); }, 32},
        {"default", 20, [](AppModel& m) { m.terminalActions().resetFontSize(); }, TerminalViewRegistry::defaultFontSize()},
    };
    // Both ways of holding the size go through the same table, so a window without a runner has to
    // clamp and round just like one with it.
    for (bool withRunner : {true, false}) {
        for (const Case& each : cases) {
            SCOPED_TRACE(std::string(each.name) + (withRunner ? " with a runner" : " without a runner"));
            TerminalFixture f;
            // Set in both places before the window is made, so the case starts from the same size
            // whichever one the model reads.
            f.registry.setFontSize(each.start);
            f.fileServices->textSize.set(each.start);
            auto model = f.window(WindowID::primary(), withRunner);
            Fixture::restored(model);
            // Counted after the restore, so that writes made while setting up do not matter.
            const int writesBefore = f.store->writes();
            // A step that is clamped back to its start changes nothing: 32 plus 1 stays 32, and no
            // record may then be pending.
            const bool changes = each.size != each.start;
            each.act(*model);
            EXPECT_EQ(model->terminalActions().fontSize(), each.size);
            if (withRunner) {
                EXPECT_EQ(f.registry.fontSize(), each.size);
            }
            EXPECT_EQ(model->terminalActions().canGrowFont(), each.size < 32);
            EXPECT_EQ(model->terminalActions().canShrinkFont(), each.size > 8);
            // A change is noted as pending, while the store's count of writes stays put: saving is
            // deferred and does not happen within the call.
            EXPECT_EQ(model->recordSaving().pendingState.get().has_value(), changes);
            EXPECT_EQ(f.store->writes(), writesBefore);
        }
    }
}

// The size is one for the application: a change in a secondary window reaches every terminal and
// the editors, but only the primary window's record keeps it.
TEST(AppModelTextSize, AChangeInASecondaryWindowIsKeptByThePrimaryRecordOnly) {
    TerminalFixture f;
    auto primary = f.window(WindowID::primary());
    auto secondary = f.window(secondWindow());
    Fixture::restored(primary);
    Fixture::restored(secondary);
    // Three points in one step, made in the window whose record must not keep the size.
    secondary->terminalActions().stepFontSize(3);
    const double size = TerminalViewRegistry::defaultFontSize() + 3;
    EXPECT_EQ(f.registry.fontSize(), size);
    EXPECT_EQ(primary->terminalActions().fontSize(), size);
    // The primary window did not make the change itself, so its own mark of a touched size stays
    // off even though its record takes the new size.
    EXPECT_FALSE(primary->recordRestore().fontSizeTouched.get());
    // Both windows have a record pending, so the missing size in the secondary one is a decision
    // about that field and not a sign that nothing was to be saved.
    ASSERT_TRUE(primary->recordSaving().pendingState.get() && secondary->recordSaving().pendingState.get());
    EXPECT_EQ(primary->recordSaving().pendingState.get()->terminalFontSize, size);
    EXPECT_FALSE(secondary->recordSaving().pendingState.get()->terminalFontSize);
}

TEST(AppModelTerminal, TheAttachCommandOfALiveSessionIsCopiedAndNothingElseTouchesTheClipboard) {
    TerminalFixture f;
    auto model = f.window(WindowID::primary());
    const SessionSummary live = summaryOf("claude:live");
    const SessionSummary ended = summaryOf("claude:ended");
    f.runner->record(SessionRunner::Running{live.key, execution(ExecutionHost::Tmux{"/run/kestrow/tmux", "ks-live"})});
    f.runner->record(SessionRunner::Running{ended.key, execution(ExecutionHost::Tmux{"/run/kestrow/tmux", "ks-ended"})});
    // The record stays after the end and carries the exit status. Finding a record is therefore
    // not enough to offer the command; the session must also still be running.
    f.runner->recordEnd(ended.key, ExitStatus::exited(0));
    // A known text, so that a copy which should do nothing shows up as a change.
    QGuiApplication::clipboard()->setText("kept");

    // One session has ended and the other was never recorded. Both give no command, and copying
    // must leave the clipboard as it was instead of emptying it.
    for (const auto& summary : {ended, summaryOf("claude:unknown")}) {
        EXPECT_FALSE(model->terminalActions().attachCommand(summary));
        model->terminalActions().copyAttachCommand(summary);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    }
    const auto command = model->terminalActions().attachCommand(live);
    ASSERT_TRUE(command);
    EXPECT_NE(command->find("ks-live"), std::string::npos);
    model->terminalActions().copyAttachCommand(live);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *command);

    // The session list's menu offers the same command for a live row, and only for one.
    AppModelSessionListHost host(model, nullptr);
    std::string copied;
    // The menu's copy goes through this hook, which keeps its text apart from the one the model
    // has already put on the real clipboard.
    host.putOnClipboard = [&](const std::string& text) { copied = text; };
    // Builds the menu anew for the session and looks the item up by its title; no value means it
    // is not offered.
    const auto offered = [&](const SessionSummary& summary) -> std::optional<MenuItem> {
        for (const auto& item : SessionActions::menu(host, summary, false)) {
            if (item.title == "Copy Attach Command") return item;
        }
        return std::nullopt;
    };
    EXPECT_FALSE(offered(ended));
    const auto item = offered(live);
    ASSERT_TRUE(item) << "the list offers no attach command for a live session";
    item->action();
    EXPECT_EQ(copied, *command);

    // A live session is recorded but no tab is open, so nothing is in front. Opening its tab is
    // what turns the answer to true.
    EXPECT_FALSE(model->terminalActions().frontIsLive());
    model->windowSessions().open(live, false);
    EXPECT_TRUE(model->terminalActions().frontIsLive());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
