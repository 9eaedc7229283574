/*
 * Pins down the values that a window's model and the shared models start with. The first test
 * writes each value as text in a table and compares it at two moments, right after construction
 * and after the window's start, once without a saved record and once with one in a real store.
 * This shows that the record takes effect at the start and not during construction. The second
 * test builds the shared models by themselves and checks their defaults.
 */
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/support/ManualAwaitableClock.h"

#include <functional>
#include <sstream>

namespace kestrow::testing::appmodel {
namespace {

using namespace std::chrono_literals;

// The text overloads turn each value into a string, so that values of different types fit into one
// table.
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(double value) {
    std::ostringstream out;
    // A stream prints 320.0 as "320" and 0.3 as "0.3", where std::to_string would add zeros up to
    // six decimals.
    out << value;
    return out.str();
}
template <class T>
std::string count(const T& collection) {
    return std::to_string(collection.size());
}
// Tells only whether there is a value, not which one: an optional that holds false also reads
// "set".
template <class T>
std::string presence(const std::optional<T>& value) {
    return value ? "set" : "none";
}

// The record of a window that was used: a narrow hidden list, large cards, shells beside.
WindowState usedWindow() {
    // Each field is set to something other than what a fresh window has, 400 against 320 for the
    // width for example, so a field that is not restored shows up in the table's last column.
    WindowState record;
    record.sidebarVisible = false;
    record.sidebarWidth = 400;
    record.overviewCardSize = 3;
    record.shells = WindowState::ShellLayout{WorkspaceFiles::Placement::beside, 0.3};
    record.frame = "10 20 900 700";
    record.earlierProjectsOpen = true;
    return record;
}

// What a window's model and the models it makes hold right after construction and after its
// start, for a window with no saved record and for one restored from its record in the store.
TEST(AppModelInitialState, EachModelStartsFromItsStatedValuesAndTheRecordOnlyChangesWhatItSaved) {
    // One value of the model: a name for the failure message, a function that reads it, and the
    // text expected at each of the four moments.
    struct Row {
        const char* name;
        std::function<std::string(const AppModel&)> read;
        // Built, started: without a record; then with one.
        std::string freshBuilt, freshStarted, restoredBuilt, restoredStarted;
    };
    // In each row the first and third texts are equal, since a window that has a record is built
    // just like one without. Where the second and fourth differ, the record made the difference:
    // the width stays at 320 when fresh and becomes 400 when restored.
    const std::vector<Row> rows{
        {"sidebarVisible", [](const AppModel& m) { return text(m.panes().sidebarVisible.get()); }, "true", "true", "true", "false"},
        {"sidebarWidth", [](const AppModel& m) { return text(m.panes().sidebarWidth.get()); }, "320", "320", "320", "400"},
        {"overviewCardSize", [](const AppModel& m) { return std::to_string(static_cast<int>(m.overview().overviewCardSize.get())); },
         "1", "1", "1", "3"},
        {"shellPlacement", [](const AppModel& m) { return std::string(WorkspaceFiles::toString(m.shells().shellPlacement.get())); },
         "below", "below", "below", "beside"},
        {"shellFraction", [](const AppModel& m) { return text(m.shells().shellFraction.get()); }, "0.4", "0.4", "0.4", "0.3"},
        {"frameToRestore", [](const AppModel& m) { return m.windowFrame().frameToRestore.get().value_or("none"); }, "none", "none",
         "none", "10 20 900 700"},
        {"placementKnown", [](const AppModel& m) { return text(m.windowFrame().placementKnown.get()); }, "false", "true", "false",
         "true"},
        {"earlierProjectsOpen", [](const AppModel& m) { return presence(m.sessionList().earlierProjectsOpen.get()); }, "none", "none",
         "none", "set"},
        {"hasRestored", [](const AppModel& m) { return text(m.recordRestore().hasRestored.get()); }, "false", "true", "false", "true"},
        {"isProjectsExpanded", [](const AppModel& m) { return text(m.projects().isProjectsExpanded.get()); }, "true", "true", "true",
         "true"},
        {"isWindowVisible", [](const AppModel& m) { return text(m.windowFrame().isShown); }, "true", "true", "true", "true"},
        {"no sheet, question or notice",
         [](const AppModel& m) {
             // Many optionals and flags folded into one answer. If the row fails, it says that
             // something was open but not what.
             const bool any = m.switcher().switcherVisible.get() || m.newSession().newSessionVisible.get() || m.welcome().welcomeSheetVisible.get() ||
                              m.sessionStops().stoppingSession() || m.sessionResumes().copyQuestion.get() || m.sessionResumes().machineQuestion.get() ||
                              m.sessionEdits().renamingSession.get() || m.notices().launchFailure.get() || m.windowFrame().arrangementNotice.get() ||
                              m.shells().closingShells.get() || m.windowFrame().frameToArrange.get();
             return text(any);
         },
         "false", "false", "false", "false"},
        {"no front session or preview",
         [](const AppModel& m) {
             // Also folded into one: no open or previewed session, no loading preview, and an
             // empty use order and list selection.
             const auto& p = m.sessionPreview();
             return text(m.windowSessions().openSession() || !p.preview.get().empty() || p.previewedSession.get() ||
                         p.isLoadingPreview.get() || !m.windowSessions().useOrder.get().empty() || !m.windowSessions().listSelection.get().empty());
         },
         "false", "false", "false", "false"},
        {"focusSwitcherToken", [](const AppModel& m) { return std::to_string(m.switcher().focusSwitcherToken.get()); }, "0", "0", "0",
         "0"},
        {"menuState", [](const AppModel& m) { return text(m.menus().menuState.get().sidebarVisible); }, "true", "true", "true",
         "false"},
        // The models the window makes.
        {"switcher", [](const AppModel& m) {
             // Seven values joined by bars. "|0|0|none|none|25|120" reads as an empty query, no
             // results, selection 0, no folder, no notice, a limit of 25 and a debounce of 120 ms.
             const auto& s = m.switcher().switcher();
             return s.query() + "|" + count(s.results.get()) + "|" + std::to_string(s.selection.get()) + "|" +
                    presence(s.folder.get()) + "|" + presence(s.notice.get()) + "|" + std::to_string(s.limit) + "|" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.debounce).count());
         },
         "|0|0|none|none|25|120", "|0|0|none|none|25|120", "|0|0|none|none|25|120", "|0|0|none|none|25|120"},
        {"stopNotices", [](const AppModel& m) {
             // "none|0|8|3" reads as no latest notice, serial 0, 8 s on show and 3 s after
             // hovering.
             const auto& n = *m.stopNotices;
             return presence(n.latest()) + "|" + std::to_string(n.serial()) + "|" +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(n.duration).count()) + "|" +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(n.afterHover).count());
         },
         "none|0|8|3", "none|0|8|3", "none|0|8|3", "none|0|8|3"},
        {"text size", [](const AppModel& m) { return text(m.terminalActions().fontSize() == TerminalViewRegistry::defaultFontSize()); },
         "true", "true", "true", "true"},
        {"browser filter shows archived", [](const AppModel& m) { return text(m.browser.filter().showArchived); }, "false",
         "false", "false", "false"},
        {"welcome", [](const AppModel& m) { return std::to_string(static_cast<int>(m.welcome().welcomePane())); }, "0", "1", "0", "1"},
    };

    // Each round builds its own fixture, store and defaults, so the fresh window leaves nothing
    // behind for the restored one.
    for (bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "restored" : "fresh");
        Fixture f;
        RealStore real;
        // Has to be in the store before the model is made, and under the key of the same window ID
        // that the services get below.
        if (withRecord) real.store->setUIState(usedWindow().encoded(), WindowRecordSaving::stateKey(WindowID::primary()));
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        AppModel::Services services{real.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions,
                                    std::make_shared<FileServices>(), f.machines};
        services.welcome = std::make_shared<WelcomeState>(defaults);
        auto model = AppModel::make(std::move(services));
        // Lets work queued by the constructor run before the first reading, so the table also
        // shows that such work does not apply the record early.
        QCoreApplication::processEvents();
        for (const Row& row : rows) {
            EXPECT_EQ(row.read(*model), withRecord ? row.restoredBuilt : row.freshBuilt) << row.name << " after construction";
        }
        Fixture::restored(model);
        // The welcome pane settles only after the start, and the row for it expects the settled
        // value. If it never does, the ASSERT ends the whole test, including a round still to
        // come.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->welcome().welcomePane() != WelcomeModel::WelcomePane::waiting; }, 10000));
        QCoreApplication::processEvents();
        for (const Row& row : rows) {
            EXPECT_EQ(row.read(*model), withRecord ? row.restoredStarted : row.freshStarted) << row.name << " after start";
        }
    }
}

// The models are const, so the checks can only read them: what they see is what construction left.
TEST(AppModelInitialState, TheSharedModelsStartFromTheirStatedValues) {
    const MenuState menu;
    EXPECT_TRUE(menu.sidebarVisible);
    EXPECT_TRUE(menu.isDefaultTerminalFontSize);
    EXPECT_TRUE(menu.files.showsHiddenFiles);
    // The one true among the three is showsHiddenFiles, checked by name just above; the comparison
    // also covers the other two.
    EXPECT_EQ(menu.files, (MenuState::Files{false, false, true}));
    EXPECT_EQ(menu.shells, MenuState::Shells{});
    EXPECT_EQ(menu.overview, MenuState::Overview{});
    // One check for a group of flags that must all start false, so a failure does not tell which
    // of them was true.
    EXPECT_FALSE(menu.hasRunner || menu.canGrowTerminalFont || menu.canShrinkTerminalFont || menu.openSessionIsLive ||
                 menu.canStopOpenSession || menu.canRestartOpenSession || menu.canCopyAttachCommand ||
                 menu.hasSessionWaitingForPerson);

    const SessionRunner runner;
    // Compares the number and order of the waits as well as their lengths; together the five come
    // to 59 s.
    EXPECT_EQ(runner.hostedRetryDelays, (std::vector<Duration>{2s, 4s, 8s, 15s, 30s}));
    EXPECT_EQ(runner.stopTimeout.get(), Duration(10s));

    // Declared before the registry that is given it, so it is destroyed after it.
    ManualAwaitableClock clock;
    const TerminalViewRegistry terminals(nullptr, clock);
    EXPECT_EQ(terminals.fontSize(), TerminalViewRegistry::defaultFontSize());
    EXPECT_EQ(terminals.optionAsMeta(), OptionAsMeta::left);
    EXPECT_TRUE(terminals.programsMayCopy());
    EXPECT_EQ(terminals.defaultTheme(), TerminalTheme::kestrowDark());
    // Compared with the terminals' default and not with a number, so the two sizes cannot drift
    // apart unnoticed.
    EXPECT_EQ(FileServices().textSize.get(), TerminalViewRegistry::defaultFontSize())
        << "editors start at the terminals' size";

    const OpenSessions open;
    EXPECT_TRUE(open.sessions.get().empty());
    EXPECT_FALSE(open.ordersByActivity.get());

    const PhoneConsole phone;
    // Off is one of the alternatives a Status can hold, so the expected value is a Status built
    // around it.
    EXPECT_EQ(phone.status.get(), PhoneConsole::Status{PhoneConsole::Off{}}) << "a console never started is off";
    EXPECT_FALSE(phone.ownQuestion.get());

    // The defaults are new and empty, so the answers below are the ones given when nothing has
    // been saved.
    const UsageCounters usage(std::make_shared<InMemoryUserDefaults>(), true);
    EXPECT_FALSE(usage.phoneConsoleOn());
    EXPECT_FALSE(usage.checksAutomatically());
    // No week, no request under way and no install month: creating the counters must not record or
    // send anything by itself.
    EXPECT_FALSE(usage.week.get() || usage.inFlight() || usage.installMonth());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
