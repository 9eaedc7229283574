/*
 * Drives the settings window and its panes as a person would, clicking and typing, while the test
 * plays the rest of the program by changing the shared models. The fixture owns those models and
 * hands them to a window through models(). A click is mostly checked at once, because a view
 * writes its setting directly. Changes made in a model reach the view through the event loop, so
 * these are awaited with settles. Panes are made when their tab is first shown, so a test selects
 * the tab before it asks for the pane.
 */
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Settings/SettingsWindow.h"

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/MachinesSettingsView.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Settings/AgentSettingsView.h"
#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/GeneralSettingsView.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Settings/PhoneConsoleOwnQuestionView.h"
#include "KestrowUI/Settings/PhoneConsoleViews.h"
#include "KestrowUI/Settings/PhoneSettingsView.h"
#include "KestrowUI/Settings/UpdateSettingsView.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Themes/ThemeSettingsView.h"
#include "KestrowUI/Usage/InstallationUpdateModel.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "tests/KestrowUI/Settings/SettingsTestSupport.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrow {
namespace {

using testing::save;
using testing::settles;
using testing::text;

// Holds the models a settings window reads, all in memory or in a temporary folder. A window made
// in a test body is destroyed before them, which the callbacks from models() rely on.
class SettingsWindowTest : public ::testing::Test {
protected:
    // Declared before the settings because their initialiser uses its path, as it uses the store
    // on the next line. The path also serves as the home folder, so files inside it are shown with
    // a leading "~".
    testing::TempDir folder{"settings-window"};
    std::shared_ptr<InMemoryUserDefaults> stored = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(stored, folder.path());
    // Stands still until a test advances it, so a deadline passes exactly when the test wants it
    // to.
    ManualAwaitableClock clock;
    // Start-up fills these in while the window may be open.
    ObservableAlways<std::shared_ptr<SessionRunner>> runner;
    ObservableAlways<std::shared_ptr<ThemeModel>> themes;
    // Nothing runs this console; a test sets its status, screen and question by hand and watches
    // the pane follow.
    std::shared_ptr<PhoneConsole> console = std::make_shared<PhoneConsole>();

    // Passes functions rather than values for what start-up makes later. They read the observables
    // at the time of the call, so a window opened with no runner or theme model picks them up when
    // they are set. They capture the fixture and must not outlive it.
    SettingsWindow::Models models() {
        auto availability = [this]() -> std::optional<AgentAvailability> {
            // No runner yet gives no answer at all, which the Agents pane shows as "Checking…";
            // that is different from a runner that found nothing.
            if (!runner.get()) return std::nullopt;
            return runner.get()->availability.get();
        };
        return {settings, availability, [this] { return themes.get(); }, &clock,
                folder.path().string(), [this] { return console; }};
    }
    // The pane a tab's page holds, once the tab has been shown.
    template <class Pane>
    static Pane* pane(SettingsWindow& window) {
        // Searches every page rather than the current one and returns the first pane of that type.
        for (int i = 0; i < window.tabs()->count(); ++i) {
            // Not every pane declares itself to Qt's type system, so they are told apart by type.
            for (QWidget* child : window.tabs()->widget(i)->findChildren<QWidget*>()) {
                if (auto* found = dynamic_cast<Pane*>(child)) return found;
            }
        }
        // Also the result for a tab that has not been shown yet, which one test below relies on.
        return nullptr;
    }
};

// The tabs stand in their order, each page shown whole at the size its pane asks for; the Themes
// tab shows its placeholder until the theme model is made and then the theme pane, in the window
// already open, at the same size.
TEST_F(SettingsWindowTest, TheTabsStandInOrderAndTheThemesPaneFollowsStartUp) {
    // The theme model made later in this test needs a real store, hence a database in the
    // temporary folder.
    KestrowDatabase database = KestrowDatabase::open(folder / "kestrow.sqlite");
    auto store = std::make_shared<SQLiteSessionStore>(database, std::make_shared<SystemWallClock>());
    SettingsWindow window(models());
    EXPECT_EQ(window.tabTitles(),
              (std::vector<std::string>{"General", "Agents", "Remote Computers", "Claude App", "Themes"}));
    window.present();
    // Works on the current page, so select the tab first. The page has to fill the room the tab
    // widget gives it, which shows that the window took the size this pane asks for. An ASSERT in
    // here leaves the lambda only, and the test goes on.
    const auto shownWhole = [&](QWidget* pane, int width) {
        QWidget* page = window.tabs()->currentWidget();
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->width(), width);
        EXPECT_TRUE(settles([&] { return page->parentWidget()->size() == page->size(); }))
            << "the tab widget's room for its pages is " << page->parentWidget()->width() << "x"
            << page->parentWidget()->height() << ", the page " << page->width() << "x" << page->height();
    };
    shownWhole(pane<GeneralSettingsView>(window), GeneralSettingsView::width);
    window.tabs()->setCurrentIndex(1);
    shownWhole(pane<AgentSettingsView>(window), AgentSettingsView::width);
    window.tabs()->setCurrentIndex(2);
    // The fixture's models have no machines entry, so this tab holds a plain label in place of the
    // pane.
    QWidget* remote = window.tabs()->widget(2);
    EXPECT_TRUE(remote->findChild<QLabel*>() &&
                text(remote->findChild<QLabel*>()) == SettingsWindow::remoteComputersNotYet);
    window.tabs()->setCurrentIndex(4);
    QWidget* themesTab = window.tabs()->widget(4);
    EXPECT_TRUE(themesTab->findChild<QWidget*>("themesPlaceholder")->isVisible());
    EXPECT_FALSE(themesTab->findChild<QWidget*>("themeSettings"));
    // Measured with the placeholder showing, to prove that the swap to the real pane does not
    // resize the open window.
    const QSize before = window.size();

    // The page observes this value, so it replaces its placeholder in a later turn of the loop;
    // that is why the next line waits.
    themes.set(std::make_shared<ThemeModel>(store, ThemeLibrary{}, clock, true));
    ASSERT_TRUE(settles([&] { return themesTab->findChild<QWidget*>("themeSettings") != nullptr; }));
    EXPECT_TRUE(themesTab->findChild<QWidget*>("themeSettings")->isVisible());
    EXPECT_EQ(window.size(), before);
    save(window, "settings-themes.png");
    themes.set(nullptr);  // the window keeps the model its pane shows
}

// At a large text size the General pane is taller than the screen: the window keeps within the
// screen and the pane scrolls, its last row reachable; the Agents pane, which fits, is whole.
TEST_F(SettingsWindowTest, APaneTallerThanTheScreenScrollsInAWindowThatFitsIt) {
    // The font applies to the whole application, so it is kept here and put back once the inner
    // scope has destroyed the window.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(before.pointSizeF() * 1.6);
    QApplication::setFont(large);
    {
        SettingsWindow window(models());
        window.present();
        auto* general = pane<GeneralSettingsView>(window);
        ASSERT_TRUE(general);
        const int available = window.screen()->availableGeometry().height();
        // Both halves are needed: the window stays under the screen's height, and the pane is
        // taller than the window, so there is something to scroll.
        EXPECT_TRUE(settles([&] { return window.height() < available && general->height() > window.height(); }))
            << "the window is " << window.height() << " high on a screen of " << available << ", its pane "
            << general->height();
        auto* scroll = window.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        // The qualified call is needed because the view's own constant named width hides QWidget's
        // method.
        EXPECT_EQ(general->QWidget::width(), GeneralSettingsView::width) << "the pane keeps its width beside the scroll bar";
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QWidget* last = general->updates();
        ASSERT_TRUE(last);
        // The point is the lower edge of the last row in the viewport's coordinates. With the bar
        // at its maximum, a value above the viewport's height would mean that the row is still cut
        // off.
        const QPoint bottom = last->mapTo(scroll->viewport(), QPoint(0, last->height()));
        EXPECT_LE(bottom.y(), scroll->viewport()->height()) << "the pane's last row can be scrolled into sight";
        save(window, "settings-general-large-text.png");
        window.tabs()->setCurrentIndex(1);
        auto* agents = pane<AgentSettingsView>(window);
        ASSERT_TRUE(agents);
        // A page exactly as large as its pane shows the pane whole, with nothing to scroll.
        EXPECT_TRUE(settles([&] { return window.tabs()->currentWidget()->size() == agents->size(); }));
    }
    QApplication::setFont(before);
}

// The General pane shows the stored values, writes a click at once and follows changes made
// elsewhere; the plan-usage boxes wait for the watch, then hide and show an agent's card.
TEST_F(SettingsWindowTest, TheGeneralPaneWritesAndFollowsTheSettings) {
    SettingsWindow window(models());
    window.present();
    auto* general = pane<GeneralSettingsView>(window);
    ASSERT_TRUE(general);
    EXPECT_TRUE(general->optionButton(OptionAsMeta::left)->isChecked());
    EXPECT_TRUE(general->programsMayCopyBox()->isChecked());
    EXPECT_TRUE(general->foldsBox()->isChecked());
    EXPECT_FALSE(general->ordersBox()->isChecked());
    EXPECT_FALSE(general->fadesBox()->isChecked());
    EXPECT_EQ(general->optionButton(OptionAsMeta::neither)->text(), "Neither");

    // The setting and the stored text are checked without waiting, since a click writes at once.
    // The stored form is the word "neither", not a number.
    general->optionButton(OptionAsMeta::neither)->click();
    EXPECT_EQ(settings->optionAsMeta(), OptionAsMeta::neither);
    EXPECT_EQ(stored->text(AppSettings::optionAsMetaKey), "neither");
    general->foldsBox()->click();
    EXPECT_FALSE(settings->foldsEarlierSessions());
    EXPECT_EQ(stored->boolean(AppSettings::foldsEarlierSessionsKey), false);
    // Changed from outside the pane, so the box follows later and has to be awaited.
    settings->setFadesIdleOpenSessions(true);
    ASSERT_TRUE(settles([&] { return general->fadesBox()->isChecked(); }));
    // No plan-usage watch has been shared yet, so the box cannot take a choice.
    EXPECT_FALSE(general->planUsageBox(0)->isEnabled());
    EXPECT_EQ(general->planUsageBox(1)->text(), "Codex");
    // Each agent's box is led by its mark at 12 points.
    for (int i = 0; i < 2; ++i) {
        QCheckBox* box = general->planUsageBox(i);
        const int size = GeneralSettingsView::planUsageMarkSize;
        EXPECT_EQ(box->iconSize(), QSize(size, size));
        // Compares the drawn pixels, because two icons made separately cannot be compared
        // directly.
        EXPECT_EQ(box->icon().pixmap(size, size).toImage(),
                  ProviderMark::icon(allProviderIDs[static_cast<std::size_t>(i)], size, general->palette()).pixmap(size, size).toImage())
            << i;
    }
    auto planUsage = std::make_shared<PlanUsageWatch>(stored);
    // Sharing makes the watch reachable from views that were given no pointer to it. The share
    // with nullptr near the end withdraws it, so that it does not reach the next test.
    PlanUsageWatch::share(planUsage);
    ASSERT_TRUE(settles([&] { return general->planUsageBox(1)->isEnabled(); }));
    EXPECT_TRUE(general->planUsageBox(1)->isChecked());
    // The store records hiding, not showing: unticking writes true under planUsageHidden.codex,
    // and showing the card again removes the key instead of writing false.
    general->planUsageBox(1)->click();
    EXPECT_FALSE(planUsage->shows(ProviderID::codex));
    EXPECT_EQ(stored->boolean("planUsageHidden.codex"), true);
    planUsage->setShows(true, ProviderID::codex);
    ASSERT_TRUE(settles([&] { return general->planUsageBox(1)->isChecked(); }));
    EXPECT_FALSE(stored->value("planUsageHidden.codex"));
    PlanUsageWatch::share(nullptr);
    EXPECT_NE(GeneralSettingsView::foldingHelp().find("last 3 working days, what you came back to in the last 7,"),
              std::string::npos);
    save(window, "settings-general.png");
}

// The Agents pane: "Checking…" until the runner probed, then the program this run uses; a
// chosen program waits for the next start and is looked at off the main thread; a line that
// does not parse is kept as typed, warned about and left out of the arguments.
TEST_F(SettingsWindowTest, TheAgentsPaneShowsTheProbeTheChoiceAndTheParse) {
    SettingsWindow window(models());
    window.present();
    EXPECT_FALSE(pane<AgentSettingsView>(window)) << "a pane is made when its tab first shows";
    // Qt reports a focus widget only for an active window, so the focus checks below would fail
    // without this wait.
    ASSERT_TRUE(settles([&] { return window.isActiveWindow(); }));
    // Puts the focus inside the first pane, so that the switch of tabs has a focus to carry over.
    pane<GeneralSettingsView>(window)->foldsBox()->setFocus();
    window.tabs()->setCurrentIndex(1);
    auto* agents = pane<AgentSettingsView>(window);
    ASSERT_TRUE(agents);
    EXPECT_TRUE(agents->isAncestorOf(QApplication::focusWidget())) << "the keyboard focus follows onto the pane made";
    EXPECT_EQ(text(agents->inUseLabel(ProviderID::claude)), "Checking…");
    EXPECT_EQ(text(agents->startFromLabel(ProviderID::codex)), "The login shell’s PATH");
    EXPECT_TRUE(agents->usePath(ProviderID::codex)->isHidden());
    EXPECT_TRUE(agents->pendingNote()->isHidden());
    EXPECT_EQ(agents->argumentsField(ProviderID::claude)->placeholderText(), "--model opus");
    EXPECT_EQ(agents->argumentsField(ProviderID::codex)->placeholderText(), "--search");
    // The program's chooser is titled as a window is, with its sentence inside.
    agents->choose(ProviderID::codex)->click();
    // Assigned inside the waiting condition, so it is set as soon as the dialog exists, and the
    // wait goes on until the dialog is also visible.
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(settles([&] { return (chooser = window.findChild<QFileDialog*>()) && chooser->isVisible(); }));
    EXPECT_EQ(chooser->windowTitle(), "Choose the Codex Executable");
    ASSERT_NE(chooser->findChild<QLabel*>("folderChooserMessage"), nullptr);
    EXPECT_EQ(chooser->findChild<QLabel*>("folderChooserMessage")->text(), "Choose the Codex executable.");
    chooser->reject();
    // The dialog goes in a later turn of the loop. Waiting for that keeps it from being found by a
    // later search.
    ASSERT_TRUE(settles([&] { return window.findChild<QFileDialog*>() == nullptr; }));

    // Filled in before the runner is set, so the pane goes from no runner to a complete answer in
    // one step.
    auto probed = std::make_shared<SessionRunner>();
    probed->availability.set({
        {ProviderInstance{std::nullopt, ProviderID::claude},
         // The version as the program printed it, in bold: no byte of its sequences shows.
         ProviderAvailability::usable(folder / ".local/bin/claude", "\x1b[1m2.1.0\x1b[22m\x1b]0;claude\x07", {}, true)},
        {ProviderInstance{std::nullopt, ProviderID::codex}, ProviderAvailability::unusable("codex --version did not answer")},
    });
    runner.set(probed);
    ASSERT_TRUE(settles([&] { return text(agents->inUseLabel(ProviderID::claude)) == "~/.local/bin/claude · 2.1.0"; }));
    EXPECT_EQ(text(agents->inUseLabel(ProviderID::codex)), "codex --version did not answer");
    EXPECT_EQ(text(agents->startFromLabel(ProviderID::claude)), "The PATH Moorwick was started with")
        << "found only on the PATH it was started with, not the login shell's";
    EXPECT_EQ(text(agents->startFromLabel(ProviderID::codex)), "The login shell’s PATH");

    // A plain text file stands for a chosen program that cannot be run, which brings up the
    // warning.
    const auto notRunnable = folder.write("notes.txt", "not a program");
    settings->setExecutable(notRunnable, ProviderID::codex);
    ASSERT_TRUE(settles([&] { return !agents->startFromWarning(ProviderID::codex)->isHidden(); }));
    EXPECT_EQ(text(agents->startFromLabel(ProviderID::codex)), "~/notes.txt");
    // The way back to the PATH is offered once a program is chosen; it was hidden while the PATH
    // was in use.
    EXPECT_FALSE(agents->usePath(ProviderID::codex)->isHidden());
    EXPECT_FALSE(agents->pendingNote()->isHidden());
    EXPECT_EQ(text(agents->inUseLabel(ProviderID::codex)), "codex --version did not answer") << "this run keeps its program";
    save(window, "settings-agents-choice.png");
    // A chosen program deep in its folders keeps its name in view: the path gives way in the middle.
    const std::string deep = "tools/node-versions/v18.19.1/lib/node_modules/@openai/codex-cli-nightly/bin/codex-program";
    // Nothing exists at this path and nothing needs to: the label shows the choice itself, not a
    // program that was found.
    settings->setExecutable(folder / deep, ProviderID::codex);
    ElidedLabel* startFrom = agents->startFromLabel(ProviderID::codex);
    ASSERT_TRUE(settles([&] { return startFrom->fullText().endsWith("codex-program"); }));
    // Narrows the window until the path no longer fits. The full text stays available apart from
    // the drawn one, so the two differ once the label shortens it.
    window.resize(560, window.height());
    ASSERT_TRUE(settles([&] { return startFrom->text() != startFrom->fullText(); })) << text(startFrom);
    EXPECT_TRUE(startFrom->text().endsWith("codex-program")) << text(startFrom);
    EXPECT_TRUE(startFrom->text().startsWith("~/")) << text(startFrom);
    // The shortened text must really fit the label, not merely differ from the full one.
    EXPECT_LE(startFrom->fontMetrics().horizontalAdvance(startFrom->text()), startFrom->contentsRect().width());
    // The tooltip gives the whole path from the root, without the "~" used in the label.
    EXPECT_EQ(startFrom->toolTip().toStdString(), (folder / deep).string());
    save(window, "settings-agents-long-path.png");
    // Going back to the PATH removes the choice, so it equals what this run started with and the
    // note about the next start goes away.
    agents->usePath(ProviderID::codex)->click();
    ASSERT_TRUE(settles([&] { return agents->pendingNote()->isHidden(); }));

    QLineEdit* field = agents->argumentsField(ProviderID::claude);
    field->setFocus();
    // The quote is left open, so the text is stored as typed while Claude has no entry among the
    // parsed arguments.
    QTest::keyClicks(field, "--append \"");
    EXPECT_EQ(settings->extraArgumentsText().at(ProviderID::claude), "--append \"");
    EXPECT_FALSE(settings->extraArguments().contains(ProviderID::claude));
    ASSERT_TRUE(settles([&] { return text(agents->argumentsNoteLabel(ProviderID::claude)).starts_with("The line ends"); }));
    // Typing goes on from the open quote and makes the line --append "a b", which parses into two
    // arguments.
    QTest::keyClicks(field, "a b\"");
    EXPECT_EQ(settings->extraArguments().at(ProviderID::claude), (std::vector<std::string>{"--append", "a b"}));
    ASSERT_TRUE(settles([&] { return text(agents->argumentsNoteLabel(ProviderID::claude)).starts_with("Added after"); }));
    EXPECT_NE(text(agents->argumentsNoteLabel(ProviderID::claude)).find("line break after a backslash stays"),
              std::string::npos);
    field->clear();
    EXPECT_FALSE(stored->value("ExtraArguments.claude")) << "an emptied field removes the setting";
}

// The look at a chosen program runs off the main thread and may hang, as on a network mount that
// stopped answering: past its deadline the program counts as one that cannot run, the renders
// that follow while the look still hangs (here, typing) ask nothing more of the mount, and once it
// answers the next render looks again.
TEST_F(SettingsWindowTest, AHangingLookAtAChosenProgramWaitsOffTheMainThreadAndIsNotRepeated) {
    // Shared by the test and the threads that run the look, so the mutex guards its fields. The
    // number of calls minus the number returned is how many looks are still hanging.
    struct Mount {
        std::mutex mutex;
        std::condition_variable answered;
        bool answers = false;
        int calls = 0;
        int returned = 0;
        bool onMainThread = false;
    };
    // The check holds this pointer too, so a look still running keeps the state alive on its own.
    auto mount = std::make_shared<Mount>();
    // The pane is built without a window here, since its look at the program is all that matters.
    // It gets no availability function.
    AgentSettingsView::Models models{settings, {}, &clock, folder.path().string()};
    // The main thread's ID is taken here, while the test itself runs on that thread; inside the
    // check it would name the thread that does the look.
    models.programCheck = [mount, mainThread = std::this_thread::get_id()](const std::filesystem::path&) {
        std::unique_lock lock(mount->mutex);
        ++mount->calls;
        mount->onMainThread = mount->onMainThread || std::this_thread::get_id() == mainThread;
        // Waiting releases the mutex, which lets the test read the counters while the look hangs.
        mount->answered.wait(lock, [&] { return mount->answers; });
        ++mount->returned;
        return true;
    };
    // Reads one counter under the lock; the pointer to member lets a single helper serve both
    // counters.
    auto read = [&](int Mount::*count) {
        const std::lock_guard lock(mount->mutex);
        return (*mount).*count;
    };
    AgentSettingsView agents(std::move(models));
    agents.show();
    settings->setExecutable(folder.path() / "mnt" / "codex", ProviderID::codex);
    ASSERT_TRUE(settles([&] { return read(&Mount::calls) == 1; }));
    EXPECT_TRUE(agents.startFromWarning(ProviderID::codex)->isHidden()) << "no answer is no warning yet";

    // Moves the manual clock past the deadline, so the test needs no real waiting. The look itself
    // still hangs and has merely been given up on.
    clock.advance(folderCheckDeadline);
    ASSERT_TRUE(settles([&] { return !agents.startFromWarning(ProviderID::codex)->isHidden(); }));
    QLineEdit* field = agents.argumentsField(ProviderID::codex);
    // Open, closed and open quotes give alternating notes, so each awaited note proves that the
    // pane was drawn again after that text.
    const std::vector<std::pair<std::string, std::string>> typing = {
        {"--a \"", "The line ends"}, {"--a \"b\"", "Added after"}, {"--a \"b", "The line ends"}};
    for (const auto& [typed, note] : typing) {
        field->setText(QString::fromStdString(typed));
        ASSERT_TRUE(settles([&] { return text(agents.argumentsNoteLabel(ProviderID::codex)).starts_with(note); })) << typed;
    }
    // A further look would wait on this clock for its own deadline, so no sleepers and one call
    // together show that none was started.
    EXPECT_EQ(clock.sleepers(), 0u) << "no other look waits for its deadline";
    EXPECT_EQ(read(&Mount::calls), 1) << "a hanging look is not asked again";
    EXPECT_FALSE(agents.startFromWarning(ProviderID::codex)->isHidden());

    {
        // The flag changes under the mutex so that the waiting thread cannot miss it, and the
        // scope releases the lock before that thread is woken.
        const std::lock_guard lock(mount->mutex);
        mount->answers = true;
    }
    mount->answered.notify_all();
    // The first look must have returned before the next text is set; a render that still finds it
    // hanging would ask nothing.
    ASSERT_TRUE(settles([&] { return read(&Mount::returned) == 1; }));
    field->setText("--a");
    ASSERT_TRUE(settles([&] { return agents.startFromWarning(ProviderID::codex)->isHidden(); }));
    // The second look finds the flag already set and returns at once, with a program that can run,
    // so the warning goes.
    EXPECT_EQ(read(&Mount::calls), 2);
    // The answer stops the second look's deadline; the clock goes with the test.
    ASSERT_TRUE(settles([&] { return clock.sleepers() == 0; }));
    const std::lock_guard lock(mount->mutex);
    // The flag gathers over both calls, so one look on the main thread would be enough to fail
    // this.
    EXPECT_FALSE(mount->onMainThread);
}

// The Claude App pane: the switch changes the setting alone (the console follows the setting) and
// shows it when it changes elsewhere; the console's status line follows the console, with "Try
// Again" after it gave up and its own question with an answer per choice; the folder chooser
// stores the chosen folder; the folder row shortens the home folder; the log shows its notes.
TEST_F(SettingsWindowTest, TheClaudeAppPaneSwitchesTheConsoleShowsItsStatusAndTheFolder) {
    SettingsWindow window(models());
    window.present();
    window.tabs()->setCurrentIndex(3);
    auto* phone = pane<PhoneSettingsView>(window);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->consoleSwitch()->isEnabled());
    EXPECT_FALSE(phone->consoleSwitch()->isChecked());
    ASSERT_TRUE(phone->statusLabel());
    EXPECT_EQ(text(phone->statusLabel()), "Off. Its entry in the Claude app stays offline until this is on again.");

    phone->consoleSwitch()->click();
    // The switch has changed the setting and nothing else. The status stays as it was until the
    // test sets one, as a console would.
    EXPECT_TRUE(settings->phoneConsole());
    EXPECT_EQ(stored->boolean(AppSettings::phoneConsoleKey), true);
    console->status.set(PhoneConsole::Unavailable{"Claude Code is not installed."});
    ASSERT_TRUE(settles([&] { return text(phone->statusLabel()) == "Claude Code is not installed."; }));
    // Turned off from outside the pane, so the switch has to follow the setting as well as write
    // it.
    settings->setPhoneConsole(false);
    ASSERT_TRUE(settles([&] { return !phone->consoleSwitch()->isChecked(); }));
    // isVisibleTo leaves aside whether the window itself is visible and asks only about hiding
    // between the button and the pane.
    EXPECT_FALSE(phone->tryAgainButton()->isVisibleTo(phone));
    console->status.set(PhoneConsole::GaveUp{"Stopped after three failed starts: Claude Code quit."});
    ASSERT_TRUE(settles([&] { return phone->tryAgainButton()->isVisibleTo(phone); }));
    // The status's symbol stands in its tint before its words, and Try Again at the line's end.
    const auto symbolOf = [&] { return phone->statusSymbol()->property("symbol").toString().toStdString(); };
    ASSERT_TRUE(phone->statusSymbol() && phone->statusSymbol()->isVisibleTo(phone));
    EXPECT_EQ(symbolOf(), "exclamationmark.triangle.fill");
    EXPECT_EQ(phone->statusSymbol()->property("tint").value<QColor>(), resolvedColor(StateColor::orange, phone->palette()));
    // Brings the layout up to date with the new status and button, so that the positions compared
    // below are current.
    phone->adjustSize();
    // Maps the centre into the pane's coordinates, since positions of widgets with different
    // parents cannot be compared directly.
    const auto centreY = [&](const QWidget* widget) { return widget->mapTo(phone, widget->rect().center()).y(); };
    const QRect words(phone->statusLabel()->mapTo(phone, QPoint()), phone->statusLabel()->size());
    // The words and the button differ in height, so their centres may be a little apart; less than
    // one button height still means the same line.
    EXPECT_LT(std::abs(centreY(phone->tryAgainButton()) - centreY(phone->statusLabel())), phone->tryAgainButton()->height())
        << "Try Again stands on the status's line, not under it";
    EXPECT_GE(phone->tryAgainButton()->mapTo(phone, QPoint()).x(), words.right()) << "at its trailing end";
    EXPECT_LT(phone->statusSymbol()->mapTo(phone, QPoint()).x(), words.left());
    kestrow::testing::saveGrab(*phone, "claude-app-pane-gave-up.png");
    console->status.set(PhoneConsole::Running{"Moorwick"});
    // The symbol and its tint come from the same status, so once the new symbol shows, the colour
    // can be checked without another wait.
    ASSERT_TRUE(settles([&] { return symbolOf() == "checkmark.circle.fill"; }));
    EXPECT_EQ(phone->statusSymbol()->property("tint").value<QColor>(), resolvedColor(StateColor::green, phone->palette()));

    // While Remote Control is late the console's screen shows, under its heading.
    ASSERT_TRUE(phone->screenBox());
    EXPECT_FALSE(phone->screenBox()->isVisibleTo(phone));
    console->startupScreen.set("Welcome to Claude Code");
    ASSERT_TRUE(settles([&] { return phone->screenBox()->isVisibleTo(phone); }));
    QStringList screenTexts;
    for (auto* label : phone->screenBox()->findChildren<QLabel*>()) screenTexts << label->text();
    EXPECT_EQ(screenTexts, (QStringList{"Its terminal shows:", "Welcome to Claude Code"}));
    auto* screenScroll = phone->screenBox()->findChild<QScrollArea*>("phoneConsoleScreenScroll");
    ASSERT_TRUE(screenScroll) << "the screen scrolls in a box of its own";
    // Measured while the screen has one line; the 60 lines set next must leave this height
    // unchanged.
    const int paneHeight = phone->sizeHint().height();
    QStringList rows;
    for (int row = 1; row <= 60; ++row) rows << QStringLiteral("line %1 of the console's screen").arg(row);
    console->startupScreen.set(rows.join('\n').toStdString());
    // Waits for the new text itself. The box is already visible with the old text, so visibility
    // would prove nothing.
    ASSERT_TRUE(settles([&] { return text(phone->screenBox()->findChild<QLabel*>("phoneConsoleScreen")).starts_with("line 1"); }));
    EXPECT_EQ(screenScroll->height(), 140) << "a long screen scrolls inside the box";
    EXPECT_EQ(phone->sizeHint().height(), paneHeight) << "and leaves the pane as tall as it was";
    EXPECT_TRUE(screenScroll->verticalScrollBar()->isVisible());
    save(window, "settings-claude-app-screen.png");
    // No screen at all, rather than an empty text, is what hides the box.
    console->startupScreen.set(std::nullopt);
    ASSERT_TRUE(settles([&] { return !phone->screenBox()->isVisibleTo(phone); }));

    EXPECT_FALSE(phone->questionBox()->isVisibleTo(phone));
    StartupMenu question;
    question.words = "Use this API key?";
    question.options = {{"1. Yes", std::nullopt, true}, {"2. No", std::nullopt, false}};
    console->ownQuestion.set(question);
    ASSERT_TRUE(settles([&] { return phone->questionBox()->isVisibleTo(phone); }));
    QStringList answers;
    for (auto* button : phone->questionBox()->findChildren<QPushButton*>()) answers << button->text();
    EXPECT_EQ(answers, (QStringList{"1. Yes", "2. No"}));
    console->note("Resumed “fix the tests” from the phone");
    // The note is looked for inside the labels' texts, so the test does not depend on how the log
    // lays out an entry or its time.
    ASSERT_TRUE(settles([&] {
        for (auto* label : phone->logView()->findChildren<QLabel*>()) {
            if (text(label).find("fix the tests") != std::string::npos) return true;
        }
        return false;
    }));

    EXPECT_EQ(text(phone->folderLabel()), "~/Moorwick/Projects");
    EXPECT_TRUE(phone->findChild<QWidget*>("phoneConsoleLog"));
    // The trailing slash belongs to the setting's form of a folder; the label drops it. This
    // folder lies outside the home folder and is shown in full.
    settings->setNewFoldersParent("/srv/projects/");
    ASSERT_TRUE(settles([&] { return text(phone->folderLabel()) == "/srv/projects"; }));
    save(window, "settings-claude-app.png");

    testing::TempDir chosen{"kpf"};
    ASSERT_TRUE(phone->chooseFolder()->isEnabled());
    phone->chooseFolder()->click();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(settles([&] { return (panel = window.findChild<QFileDialog*>()) && panel->isVisible(); }));
    // Titled as a window is, with the sentence inside.
    EXPECT_EQ(panel->windowTitle(), "Choose Folder");
    ASSERT_NE(panel->findChild<QLabel*>("folderChooserMessage"), nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>("folderChooserMessage")->text(), "New folders made from the Claude app go here.");
    panel->setDirectory(QString::fromStdString(chosen.path().string()));
    // QFileDialog keeps accept protected, while QDialog declares it public. The call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(panel)->accept();
    // Joining an empty name adds the trailing separator that the setting keeps on its folder.
    ASSERT_TRUE(settles([&] { return settings->newFoldersParent() == chosen.path() / ""; }))
        << settings->newFoldersParent();

    // The home folder is matched by whole names: /home/annabel starts with the same letters as
    // /home/anna but is not inside it. The root keeps its only slash, and a home folder given with
    // a trailing slash gives the same result.
    const std::string home = "/home/anna";
    EXPECT_EQ(PhoneSettingsView::shown("/home/anna/", home), "~");
    EXPECT_EQ(PhoneSettingsView::shown("/home/anna/Work/", home), "~/Work");
    EXPECT_EQ(PhoneSettingsView::shown("/home/annabel/x/", home), "/home/annabel/x");
    EXPECT_EQ(PhoneSettingsView::shown("/", home), "/");
    EXPECT_EQ(PhoneSettingsView::shown("/home/anna/Work/", "/home/anna/"), "~/Work");
}

// The console's own checkbox question of which servers it may use, with these options.
StartupMenu serversQuestion(std::vector<StartupMenu::Option> options) {
    StartupMenu question;
    // The kind makes the view offer ticks and a confirming button instead of one button for each
    // option. The confirming line is left unset here for the caller to add.
    question.kind = StartupMenu::Kind::checkboxes;
    question.words = "Which servers may it use?";
    question.options = std::move(options);
    return question;
}

// The console's own question stands above what its terminal shows; a checkbox question's first
// button reads the menu's own confirming line; the note after a conversation that couldn't be
// brought back says so, and its "Got it" puts it away.
TEST_F(SettingsWindowTest, TheClaudeAppPaneAsksFirstConfirmsInTheMenusWordsAndNotesANewConversation) {
    SettingsWindow window(models());
    window.present();
    window.tabs()->setCurrentIndex(3);
    auto* phone = pane<PhoneSettingsView>(window);
    ASSERT_TRUE(phone);
    // The second field is the tick the menu starts with: linear has true there and false in the
    // third field, and it is ticked below.
    StartupMenu question = serversQuestion({{"github", true, true}, {"linear", true, false}, {"sentry", false, false}});
    question.confirmation = StartupMenu::Option{"Continue with the chosen servers", std::nullopt, false};
    console->ownQuestion.set(question);
    console->startupScreen.set("Welcome to Claude Code");
    // Both boxes must be laid out before their positions are compared; a smaller top is higher on
    // the pane.
    ASSERT_TRUE(settles([&] { return phone->questionBox()->isVisibleTo(phone) && phone->screenBox()->isVisibleTo(phone); }));
    EXPECT_LT(phone->questionBox()->geometry().top(), phone->screenBox()->geometry().top()) << "the terminal box stands above the question";
    // Describes the question as text, with " +" for a ticked box and " -" for an unticked one,
    // boxes before buttons. It searches the pane afresh at each call, so it also works after the
    // question has been rebuilt.
    const auto shown = [&] {
        QStringList texts;
        for (auto* box : phone->questionBox()->findChildren<QCheckBox*>()) texts << box->text() + (box->isChecked() ? " +" : " -");
        for (auto* button : phone->questionBox()->findChildren<QPushButton*>()) texts << button->text();
        return texts;
    };
    EXPECT_EQ(shown(), (QStringList{"github +", "linear +", "sentry -", "Continue with the chosen servers", "Reject All"}));
    // The result is not checked: this only gives the layout time to reach its full height before
    // the grab.
    settles([&] { return phone->questionBox()->height() >= phone->questionBox()->sizeHint().height(); });
    save(window, "settings-claude-app-question-first.png");
    // With no confirming line of the menu's own, the button falls back to "Confirm".
    question.confirmation.reset();
    console->ownQuestion.set(question);
    ASSERT_TRUE(settles([&] { return shown().contains("Confirm"); })) << shown().join(", ").toStdString();

    // Clears the question and the screen first, so that the grab below shows the note without
    // them.
    console->ownQuestion.set(std::nullopt);
    console->startupScreen.set(std::nullopt);
    console->startedAnew.set(true);
    ASSERT_TRUE(settles([&] { return phone->startedAnewRow()->isVisibleTo(phone); }));
    QStringList note;
    for (auto* label : phone->startedAnewRow()->findChildren<QLabel*>()) note << label->text();
    EXPECT_EQ(note, QStringList{"Its last conversation couldn\u2019t be brought back, so it started a new one, with a new entry "
                                "in your Code list. The old entry can be archived in the Claude app."});
    auto* gotIt = phone->startedAnewRow()->findChild<QPushButton*>();
    ASSERT_TRUE(gotIt);
    EXPECT_EQ(gotIt->text(), "Got it");
    save(window, "settings-claude-app-started-anew.png");
    gotIt->click();
    // The button clears the console's flag at once, and the row then follows the flag in a later
    // turn of the loop.
    EXPECT_FALSE(console->startedAnew.get());
    EXPECT_TRUE(settles([&] { return !phone->startedAnewRow()->isVisibleTo(phone); }));
}

// The question reads as a stack of callout lines (who asks, then the menu's words at medium
// weight) over small buttons, 6 points apart, inside the status section rather than a box of its
// own; checks the person changed start again from the menu's ticks when the pane comes back.
TEST_F(SettingsWindowTest, TheConsolesOwnQuestionReadsInCalloutsAndStartsFromTheMenusTicksWhenShown) {
    SettingsWindow window(models());
    window.present();
    window.tabs()->setCurrentIndex(3);
    auto* phone = pane<PhoneSettingsView>(window);
    ASSERT_TRUE(phone);
    // The tick of sentry is not known, which is neither true nor false. It counts as unticked, so
    // the ticked set starts with github alone.
    const StartupMenu question = serversQuestion({{"github", true, true}, {"linear", false, false}, {"sentry", std::nullopt, false}});
    console->ownQuestion.set(question);
    PhoneConsoleOwnQuestionView* view = nullptr;
    ASSERT_TRUE(settles([&] { return (view = phone->findChild<PhoneConsoleOwnQuestionView*>()) && view->isVisible(); }));
    // Looks for a group box among the descendants, and the next line checks the box itself, since
    // findChildren does not include the widget it is called on.
    EXPECT_TRUE(phone->questionBox()->findChildren<QGroupBox*>().isEmpty());
    EXPECT_FALSE(qobject_cast<QGroupBox*>(phone->questionBox()));
    auto* asks = view->findChild<QLabel*>("phoneConsoleQuestionAsks");
    auto* words = view->findChild<QLabel*>("phoneConsoleQuestionWords");
    ASSERT_TRUE(asks && words);
    EXPECT_EQ(text(asks), "Claude Code asks, before the console can start:");
    EXPECT_EQ(text(words), "Which servers may it use?");
    // The expected size is derived from the pane's own font, so the check holds on a system with
    // another default size.
    const double callout = phone->font().pointSizeF() * calloutScale;
    EXPECT_DOUBLE_EQ(asks->font().pointSizeF(), callout);
    EXPECT_EQ(asks->font().weight(), QFont::Normal);
    EXPECT_DOUBLE_EQ(words->font().pointSizeF(), callout);
    EXPECT_EQ(words->font().weight(), QFont::Medium);
    EXPECT_TRUE(words->wordWrap());
    EXPECT_EQ(view->layout()->spacing(), PhoneConsoleOwnQuestionView::spacing);
    for (auto* button : view->findChildren<QPushButton*>()) {
        EXPECT_LT(button->font().pointSizeF(), phone->font().pointSizeF()) << "small control: " << button->text().toStdString();
    }
    EXPECT_EQ(view->ticked(), (std::set<std::string>{"github"}));

    // Ticks sentry and clears the others, so the set shares nothing with the menu's own ticks and
    // a reset cannot be mistaken for a kept choice.
    for (auto* box : view->findChildren<QCheckBox*>()) box->setChecked(box->text() == "sentry");
    EXPECT_EQ(view->ticked(), (std::set<std::string>{"sentry"}));
    // Sets an equal question again. No change is expected, so there is nothing to wait for; a few
    // turns of the loop give a wrong rebuild the chance to happen.
    console->ownQuestion.set(question);
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(phone->findChild<PhoneConsoleOwnQuestionView*>(), view) << "the same question keeps its view";
    EXPECT_EQ(view->ticked(), (std::set<std::string>{"sentry"})) << "and its checks while it stays on screen";
    save(window, "settings-claude-app-own-question.png");
    // Leaving the tab hides the view without destroying it; showing it again is what brings back
    // the menu's ticks.
    window.tabs()->setCurrentIndex(0);
    ASSERT_TRUE(settles([&] { return !view->isVisible(); }));
    window.tabs()->setCurrentIndex(3);
    ASSERT_TRUE(settles([&] { return view->isVisible(); }));
    EXPECT_EQ(view->ticked(), (std::set<std::string>{"github"}));

    StartupMenu choice;
    choice.words = "Use this API key?";
    choice.options = {{"1. Yes", std::nullopt, true}, {"2. No", std::nullopt, false}};
    console->ownQuestion.set(choice);
    // The view of the old question may still be there for a moment, so the wait compares the menu
    // and not merely the presence of a view.
    ASSERT_TRUE(settles([&] {
        auto* shown = phone->findChild<PhoneConsoleOwnQuestionView*>();
        return shown && shown->menu() == choice && shown->isVisible();
    }));
    for (auto* button : phone->findChild<PhoneConsoleOwnQuestionView*>()->findChildren<QPushButton*>()) {
        EXPECT_LT(button->font().pointSizeF(), phone->font().pointSizeF()) << "small control: " << button->text().toStdString();
    }
}

// Checks the status line as a plain value, without a window, so a change of wording shows here
// directly.
TEST(PhoneConsoleViews, EachStatusHasItsWordsSymbolAndTint) {
    using Tint = PhoneConsoleStatusLine::Tint;
    // The last field is true for the state that gave up and false for the others, which agrees
    // with the pane test above, where Try Again appears in that state. A restart puts its reason
    // before its own words: "It stopped." becomes "It stopped. Starting it again…".
    const std::vector<std::pair<PhoneConsole::Status, PhoneConsoleStatusLine>> cases = {
        {PhoneConsole::Off{},
         {"Off. Its entry in the Claude app stays offline until this is on again.", "circle", Tint::secondary, false}},
        {PhoneConsole::Starting{}, {"Starting…", "clock", Tint::secondary, false}},
        {PhoneConsole::Running{"Moorwick"}, {"In your Code list as Moorwick.", "checkmark.circle.fill", Tint::green, false}},
        {PhoneConsole::NotUp{},
         {"Claude Code started, but Remote Control hasn’t come up.", "exclamationmark.triangle.fill", Tint::orange, false}},
        {PhoneConsole::Restarting{"It stopped."}, {"It stopped. Starting it again…", "clock", Tint::secondary, false}},
        {PhoneConsole::Unavailable{"No Claude Code."}, {"No Claude Code.", "exclamationmark.triangle.fill", Tint::orange, false}},
        {PhoneConsole::GaveUp{"It kept failing."}, {"It kept failing.", "exclamationmark.triangle.fill", Tint::orange, true}},
    };
    for (const auto& [status, line] : cases) EXPECT_EQ(PhoneConsoleStatusLine::of(status), line) << line.words;
}

// A day is one group: entries of a day the log visits twice (a clock set back) join the group
// that day already has, so no heading shows twice and each group is told apart by its day.
TEST(PhoneConsoleViews, TheLogGroupsEntriesByTheirDay) {
    // A fixed offset of zero keeps the day boundaries independent of the time zone of the computer
    // running the test.
    const DayCalendar calendar = DayCalendar::fixedOffset(std::chrono::hours(0));
    const Date day = Date{} + std::chrono::days(20000);
    auto entry = [](Date at, const std::string& text) { return PhoneConsoleLog::Entry{Uuid::random(), at, text}; };
    using std::chrono::minutes;
    const auto late = entry(day + std::chrono::hours(23) + minutes(59), "late");
    const auto early = entry(day + std::chrono::days(1) + minutes(1), "early");
    const auto back = entry(day + std::chrono::hours(12), "set back");
    // 23:59 and 00:01 are two minutes apart but fall on different days, so they form two groups.
    // The entry set back to 12:00 shares its day with the 23:59 entry before it and joins that
    // group, in the log's order and not by time.
    const auto days = PhoneConsoleLogDays::days({early, late, back}, calendar);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].start, day + std::chrono::days(1));
    EXPECT_EQ(days[0].entries, std::vector<PhoneConsoleLog::Entry>{early});
    EXPECT_EQ(days[1].start, day);
    EXPECT_EQ(days[1].entries, (std::vector<PhoneConsoleLog::Entry>{late, back}));
    EXPECT_TRUE(PhoneConsoleLogDays::days({}, calendar).empty());
    // Days that alternate each start a group, in the log's order, one heading shown twice.
    const auto alternating = PhoneConsoleLogDays::days({early, late, early}, calendar);
    ASSERT_EQ(alternating.size(), 3u);
    EXPECT_EQ(alternating[2].start, day + std::chrono::days(1));
    EXPECT_EQ(alternating[2].entries, std::vector<PhoneConsoleLog::Entry>{early});
}

// Codex's section updates its tool once start-up has made the update model: the button names
// the command it runs, is enabled as the runner allows, and the outcome and its details follow.
TEST_F(SettingsWindowTest, TheCodexSectionUpdatesItsToolAndNamesTheCommand) {
    SettingsWindow window(models());
    window.present();
    window.tabs()->setCurrentIndex(1);
    auto* agents = pane<AgentSettingsView>(window);
    ASSERT_TRUE(agents);
    EXPECT_TRUE(agents->updateBlock(ProviderID::codex)->isHidden());
    // Claude has no update block at all, which is a null pointer, while Codex's exists but is
    // hidden until there is a model.
    EXPECT_FALSE(agents->updateBlock(ProviderID::claude));

    Observable<bool> allowed{false};  // the runner's answer is observed, as the runner's is
    // Counts the runs of the update; declared outside the port because the port's functions reach
    // it by reference.
    int ran = 0;
    InstallationUpdateModel::Runner port;
    port.canUpdate = [&](ProviderID) { return allowed.get(); };
    // Reports the same version whenever it is asked, before and after the update, which fits the
    // expected message that this version is already the latest.
    port.availability = [](ProviderID) -> std::optional<ProviderAvailability> {
        return ProviderAvailability::usable("/usr/bin/codex", "0.177.3", {});
    };
    port.update = [&](ProviderID) -> QCoro::Task<InstallationUpdateModel::Report> {
        ++ran;
        co_return InstallationUpdateModel::Report{"codex-installer --upgrade", "done"};
    };
    port.command = [](ProviderID) -> QCoro::Task<std::optional<std::string>> {
        co_return std::string("codex-installer --upgrade");
    };
    auto updates = std::make_shared<InstallationUpdateModel>(port);
    // Shared with the open window, whose pane then shows the block. The functions inside refer to
    // this test's locals, so the model is withdrawn again on the test's last line.
    InstallationUpdateModel::share(updates);
    ASSERT_TRUE(settles([&] { return agents->updateBlock(ProviderID::codex)->isVisible(); }));
    EXPECT_EQ(agents->updateButton(ProviderID::codex)->text(), "Update Codex");
    // The command comes from a coroutine of its own, so its label gets a separate wait after the
    // block.
    ASSERT_TRUE(settles([&] { return agents->updateCommandLabel(ProviderID::codex)->isVisible(); }));
    EXPECT_EQ(text(agents->updateCommandLabel(ProviderID::codex)), "Runs “codex-installer --upgrade”.");
    EXPECT_FALSE(agents->updateButton(ProviderID::codex)->isEnabled());
    EXPECT_TRUE(agents->detailsToggle(ProviderID::codex)->isHidden());

    allowed.set(true);
    // The pane reads the permission through the observable, so setting it is enough to enable the
    // button.
    ASSERT_TRUE(settles([&] { return agents->updateButton(ProviderID::codex)->isEnabled(); }));
    agents->updateButton(ProviderID::codex)->click();
    // Checked without waiting: the click starts the update before it returns, and this update
    // never suspends.
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(settles([&] { return agents->updateMessage(ProviderID::codex)->isVisible(); }));
    EXPECT_EQ(text(agents->updateMessage(ProviderID::codex)), "Codex 0.177.3 is already the latest version.");
    ASSERT_TRUE(agents->detailsToggle(ProviderID::codex)->isVisible());
    EXPECT_TRUE(agents->updateDetails(ProviderID::codex)->isHidden());
    agents->detailsToggle(ProviderID::codex)->click();
    EXPECT_TRUE(agents->updateDetails(ProviderID::codex)->isVisible());
    // The details join the report's two texts: the command behind a "$ " and then its output on
    // the next line.
    EXPECT_EQ(agents->updateDetails(ProviderID::codex)->toPlainText(), "$ codex-installer --upgrade\ndone");
    save(window, "settings-agents-update.png");
    InstallationUpdateModel::share(nullptr);
}

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

// With the machines model the Remote Computers tab is the pane, at the wide panes' size; a model
// without the machine service draws its controls disabled with the reason.
TEST_F(SettingsWindowTest, TheRemoteComputersTabIsThePaneOnceTheMachinesModelIsMade) {
    auto machines = std::make_shared<MachinesModel>();
    SettingsWindow::Models withMachines = models();
    // The one entry the fixture leaves out. Adding it to the copy turns the label on this tab into
    // the real pane.
    withMachines.machines = [machines] { return machines; };
    // A manual clock, so no timer of the pane fires by itself during the test.
    withMachines.timers = std::make_shared<ManualAwaitableClock>();
    SettingsWindow window(withMachines);
    window.present();
    window.tabs()->setCurrentIndex(2);
    auto* remote = pane<MachinesSettingsView>(window);
    ASSERT_TRUE(remote);
    // The pane sits directly in the tab's page, with no scroll area or other widget between them.
    EXPECT_EQ(remote->parentWidget(), window.tabs()->widget(2));
    EXPECT_TRUE(remote->note()->isVisible());
    // This model was made without a machine service, so a computer cannot be added; the visible
    // note above gives the reason.
    EXPECT_FALSE(remote->addButton()->isEnabled());
    EXPECT_TRUE(machines->isStarted()) << "showing the pane starts following the computers";
}

}  // namespace
}  // namespace kestrow
