/*
 * Opens the sheets and questions of a session window by setting optional values and flags on the
 * model, then checks what they say and what an answer writes back. The usual path is: set a model
 * property, let the event loop turn, fetch the dialog through its accessor, press a button or key,
 * and turn the loop again. After that the property should be empty and the accessor should return
 * null. State flows both ways, since closing a dialog clears its property and clearing the
 * property takes the dialog down. The project questions go further, into the fixture's store and
 * an undo stack, and their results arrive asynchronously, so those checks wait on a condition.
 */
#include "KestrowUI/Window/SessionSheets.h"

#include "KestrowUI/Runner/ExternalSessionDialog.h"
#include "KestrowUI/Settings/WelcomeView.h"
#include "KestrowUI/Sessions/RenameSessionSheet.h"
#include "KestrowUI/Window/ProjectDialogs.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/KestrowUI/Window/SheetSpace.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUndoStack>

namespace kestrow::testing::appmodel {
namespace {

// A plain shown widget with the sheets over it, on a model from the fixture. The order of the
// members matters: they are destroyed in reverse, so the model, which supplies the sheets' host,
// is released after the window. The window's height of 640 also decides the welcome sheet's size
// checked further down.
struct SheetsWindow {
    explicit SheetsWindow(Fixture& f) : model(f.model()) {
        window.resize(900, 640);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        sheets = new SessionSheets(model->sessionSheetsHost(), &window);
    }
    // Handling one event can post another, so a single pass may stop halfway through opening or
    // closing a dialog. Three passes are a fixed number and not a wait: work that ends at an
    // unknown time, such as a store write, needs qWaitFor.
    void settle() {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }
    // Matches the whole title exactly and gives null when no push button has it. The tests click
    // the result directly, so a reworded button has to be reworded here too.
    static QPushButton* button(QMessageBox* box, const QString& title) {
        for (auto* candidate : box->buttons()) {
            if (auto* push = qobject_cast<QPushButton*>(candidate); push && push->text() == title) return push;
        }
        return nullptr;
    }
    std::shared_ptr<AppModel> model;
    QWidget window;
    SessionSheets* sheets = nullptr;
};

TEST(SessionSheets, TheStopTitleNamesTheMachineTheProcessRunsOn) {
    Fixture f;
    auto model = f.model();
    const MachineID box = *MachineID::fromRawValue("box");
    const MachineID studio = *MachineID::fromRawValue("studio");
    // Only box and studio get badges. The machine called nowhere is left out on purpose, so that
    // its session falls to the wording for a computer without a known name.
    f.machines->badges.set({{box, MachineBadge{box, "Build Box", "desktopcomputer", MachineBadge::Look::plain, ""}}, {studio, MachineBadge{studio, "Studio", "desktopcomputer", MachineBadge::Look::plain, ""}}});

    SessionSummary here = summaryOf("claude:here");
    here.displayName = "Fix the save test";
    SessionSummary onBox = summaryOf("claude:remote@box");
    onBox.displayName = "Tidy the logs";
    SessionSummary unknown = summaryOf("claude:other@nowhere");
    unknown.displayName = "Port the parser";
    // Its key names the box, but its process now runs on the studio.
    SessionSummary moved = summaryOf("claude:moved@box");
    moved.displayName = "Move the cache";
    // The runner's record is what separates this session from the one on the box: the key still
    // ends in @box, yet the expected title says Studio, so a recorded running place must win over
    // the machine in the key.
    f.runner->record(SessionRunner::Running{moved.key, execution(ExecutionHost::RemoteTmux{studio, "s", "m"}),
                                            moved.displayName});

    // From least to most known: no session at all, a local one whose title names no machine, one
    // named through its key, one whose machine has no badge, and one placed by the runner.
    const std::vector<std::pair<std::optional<SessionSummary>, std::string>> cases{
        {std::nullopt, "Stop this session?"},
        {here, "Stop Fix the save test?"},
        {onBox, "Stop Tidy the logs on Build Box?"},
        {unknown, "Stop Port the parser on another computer?"},
        {moved, "Stop Move the cache on Studio?"},
    };
    for (const auto& [session, title] : cases) {
        EXPECT_EQ(SessionSheets::stopTitle(*model->sessionSheetsHost(), session), title);
    }
}

TEST(SessionSheets, TheStopQuestionAnswersOnceAndAnyClosingEmptiesIt) {
    Fixture f;
    SheetsWindow w(f);
    std::vector<bool> answers;
    SessionSheets::Hooks hooks;
    hooks.stopMessage = [](const SessionSummary& session) { return "Ends " + session.displayName + "."; };
    // The hook records the answer and then empties the property, as the box stays tied to that
    // value. It is also what allows the same session to be asked about again, since the next ask
    // then changes the property from empty to set.
    hooks.answerStop = [&](bool stopping) {
        answers.push_back(stopping);
        w.model->sessionStops().setStoppingSession(std::nullopt);
    };
    w.sheets->setHooks(hooks);
    SessionSummary session = summaryOf("claude:a");
    session.displayName = "Fix the save test";

    const auto ask = [&] {
        w.model->sessionStops().setStoppingSession(session);
        w.settle();
        return w.sheets->stopConfirmation();
    };
    // Each round calls ask again and takes a new pointer; one from an earlier round must not be
    // used after its question has closed.
    QMessageBox* box = ask();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Stop Fix the save test?");
    EXPECT_EQ(box->windowTitle(), "Stop Process") << "the session's name, which may be long, stays off the title bar";
    EXPECT_EQ(box->informativeText(), "Ends Fix the save test.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Escape's button is the one that keeps the process running, as the Escape round below shows
    // by recording false. Making it the default as well gives Return the same harmless result.
    EXPECT_EQ(box->defaultButton(), box->escapeButton()) << "Return must not stop the process";
    saveGrab(*box, "stop-confirmation.png");

    SheetsWindow::button(box, "Stop Process")->click();
    w.settle();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(w.sheets->stopConfirmation(), nullptr);

    box = ask();
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Escape);
    w.settle();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_FALSE(w.model->sessionStops().stoppingSession());

    // Closed some other way: no answer, and the question is gone.
    box = ask();
    ASSERT_NE(box, nullptr);
    // Calling done ends the dialog without a button press or key. The hook is not run, since the
    // count stays at 2, so the property must be emptied by the sheets themselves and not by
    // answerStop.
    box->done(QDialog::Rejected);
    w.settle();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_FALSE(w.model->sessionStops().stoppingSession());

    // Withdrawn by the model: the box goes without answering.
    box = ask();
    ASSERT_NE(box, nullptr);
    w.model->sessionStops().setStoppingSession(std::nullopt);
    w.settle();
    EXPECT_EQ(w.sheets->stopConfirmation(), nullptr);
    EXPECT_EQ(answers.size(), 2u);
}

// A window manager places a box by the size and place it has when it is mapped: the stop question
// shows with its words and at its full size, centred over its window, and does not grow once up.
TEST(SessionSheets, TheStopQuestionShowsWhole) {
    Fixture f;
    SheetsWindow w(f);
    SessionSheets::Hooks hooks;
    hooks.stopMessage = [](const SessionSummary&) {
        return std::string("Its agent is hung up on. The conversation stays in the list, where it can be resumed later.");
    };
    hooks.answerStop = [&](bool) { w.model->sessionStops().setStoppingSession(std::nullopt); };
    w.sheets->setHooks(hooks);

    // The box's size once it was first shown: the size it is mapped at.
    QSize mapped;
    // A local class cannot use the test's own variables, so the size to fill in comes through the
    // constructor as a reference.
    struct ShowWatch final : QObject {
        explicit ShowWatch(QSize& into) : into_(into) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            // Installed on the application, the filter sees events for every object in the main
            // thread, so it has to pick out the box by its object name. The cast is reached only
            // after the event type and name have matched.
            if (event->type() == QEvent::ShowToParent && watched->objectName() == "stopConfirmation" && !into_.isValid()) {
                into_ = static_cast<QWidget*>(watched)->size();
            }
            // False lets the event carry on to its receiver; true would swallow it and change the
            // very showing that is being measured.
            return false;
        }
        QSize& into_;
    } watch(mapped);
    // Has to be in place before the session is set, because the box is made and shown while the
    // loop turns and there is no pointer to it beforehand.
    qApp->installEventFilter(&watch);

    SessionSummary session = summaryOf("claude:a");
    session.displayName = "Make the parser keep comments that sit between two attributes";
    w.model->sessionStops().setStoppingSession(session);
    w.settle();
    qApp->removeEventFilter(&watch);
    QMessageBox* box = w.sheets->stopConfirmation();
    ASSERT_NE(box, nullptr);
    saveGrab(*box, "stop-confirmation-whole.png");

    EXPECT_EQ(box->text(), QString::fromStdString("Stop " + session.displayName + "?"));
    // This also fails if the watch never saw the box, because the recorded size would still be
    // invalid and no widget has such a size.
    EXPECT_EQ(box->size(), mapped) << "the box grew after it was shown";
    const QPoint boxCentre = box->geometry().center();
    const QPoint windowCentre = w.window.geometry().center();
    // Both are top-level windows, so their geometries share screen coordinates. Centres are whole
    // pixels and odd widths round, hence the margin of 2.
    EXPECT_LE(std::abs(boxCentre.x() - windowCentre.x()), 2) << "box at " << boxCentre.x() << ", window at " << windowCentre.x();
}

TEST(SessionSheets, WelcomeRenameAndRunningElsewhereFollowTheirProperties) {
    // The cases fit the window's height less 60, kept between 300 and 680: 500 gives 440, 340
    // would give 280 and is raised to 300, and 1000 would give 940 and is cut to 680. A height of
    // 0 gives the full 680, not the minimum.
    for (const auto& [height, expected] : std::vector<std::pair<int, int>>{{0, 680}, {500, 440}, {340, 300}, {1000, 680}}) {
        EXPECT_EQ(SessionSheets::welcomeHeight(height), expected) << height;
    }
    Fixture f;
    SheetsWindow w(f);
    RecordingHost host;
    w.sheets->setListHost(&host);

    w.model->welcome().welcomeSheetVisible.set(true);
    w.settle();
    QDialog* welcome = w.sheets->welcomeSheet();
    ASSERT_NE(welcome, nullptr);
    // The window is 640 high, and 640 less 60 is 580, which lies inside the limits.
    EXPECT_EQ(welcome->size(), QSize(SessionSheets::welcomeWidth, 580));
    EXPECT_EQ(welcome->windowTitle(), "Welcome to Moorwick") << "titled as its menu item, not only with the app's name";
    EXPECT_EQ(welcome->findChild<WelcomeView*>()->button(QStringLiteral("Start Your First Session\u2026")), nullptr)
        << "the sheet only explains";
    welcome->findChild<WelcomeView*>()->button(QStringLiteral("Done"))->click();
    w.settle();
    EXPECT_FALSE(w.model->welcome().welcomeSheetVisible.get());
    EXPECT_EQ(w.sheets->welcomeSheet(), nullptr);

    SessionSummary session = summaryOf("claude:a");
    w.model->sessionEdits().renamingSession.set(session);
    w.settle();
    // The accessor's type does not offer the name field or the rename button, so the test needs
    // the concrete sheet. A null here means either no sheet or one of another type.
    auto* rename = dynamic_cast<RenameSessionSheet*>(w.sheets->renameSheet());
    ASSERT_NE(rename, nullptr);
    EXPECT_TRUE(settlesToItsLayout(*rename)) << rename->height() << " high, " << spareHeight(*rename) << " to spare";
    EXPECT_EQ(emptyUnderLastWidget(*rename), rename->layout()->contentsMargins().bottom());
    saveGrab(*rename, "rename-session-in-window.png");
    rename->field().setText("Parser work");
    rename->renameButton().click();
    w.settle();
    EXPECT_EQ(host.renames, (std::vector<std::optional<std::string>>{"Parser work"}));
    EXPECT_FALSE(w.model->sessionEdits().renamingSession.get());

    w.model->sessionEdits().renamingSession.set(session);
    w.settle();
    ASSERT_NE(w.sheets->renameSheet(), nullptr);
    QTest::keyClick(w.sheets->renameSheet(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(w.model->sessionEdits().renamingSession.get());
    EXPECT_EQ(host.renames.size(), 1u) << "a cancelled rename writes nothing";

    // A moved folder on a machine is found in its sheet; one on this computer has none here.
    const MachineID box = *MachineID::fromRawValue("box");
    f.machines->badges.set({{box, MachineBadge{box, "Build Box", "desktopcomputer", MachineBadge::Look::plain, ""}}});
    SessionSummary moved = summaryOf("claude:moved@box");
    moved.workingDirectory = "/home/ann/app/";
    w.model->sessionEdits().locatingFolder.set(moved);
    w.settle();
    ASSERT_NE(w.sheets->locateFolderSheet(), nullptr);
    QTest::keyClick(w.sheets->locateFolderSheet(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(w.model->sessionEdits().locatingFolder.get());
    // This session's key names no machine, so the property is set and yet no sheet opens. With no
    // sheet to close, nothing here empties the property, which is why the test does so itself
    // below.
    w.model->sessionEdits().locatingFolder.set(session);
    w.settle();
    EXPECT_EQ(w.sheets->locateFolderSheet(), nullptr);
    w.model->sessionEdits().locatingFolder.set(std::nullopt);

    using Action = ExternalSessionPrompt::Action;
    ExternalSessionPrompt prompt{session};
    // Starting a second agent is listed first, so the Return check below shows that the key goes
    // to Cancel and not simply to the first button.
    prompt.actions = {Action{Action::StartSecondAgent{}}, Action{Action::Cancel{}}};
    w.model->sessionResumes().copyQuestion.set(prompt);
    w.settle();
    ExternalSessionDialog* elsewhere = w.sheets->externalDialog();
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(elsewhere->buttons().size(), 2u);
    QTest::keyClick(elsewhere, Qt::Key_Return);
    w.settle();
    EXPECT_FALSE(w.model->sessionResumes().copyQuestion.get()) << "Return cancels";
    EXPECT_EQ(w.sheets->externalDialog(), nullptr);

    w.model->sessionResumes().machineQuestion.set(UnansweredMachinePrompt{summaryOf("claude:b@box"), std::nullopt, "Build Box", "timed out"});
    w.settle();
    ASSERT_NE(w.sheets->machineDialog(), nullptr);
    EXPECT_EQ(w.sheets->machineDialog()->titleText().toStdString(), "Moorwick can't tell whether this is running on Build Box");
    QTest::keyClick(w.sheets->machineDialog(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(w.model->sessionResumes().machineQuestion.get());
}

TEST(ProjectDialogs, TitlesNameTheProjectAndCountTheSessions) {
    UserProject project{UserProjectID{"p"}, "Parser"};
    EXPECT_EQ(ProjectDialogs::deletionTitle(project), "Delete \u201CParser\u201D?");
    EXPECT_EQ(ProjectDialogs::deletionTitle(std::nullopt), "Delete this project?");
    // One session is worded in the singular without a figure, two or more carry the figure, and a
    // missing count drops it but keeps the plural.
    EXPECT_EQ(ProjectDialogs::unarchiveTitle(ProjectUnarchive{project.id, "Parser", 1}),
              "Add the session started while \u201CParser\u201D was archived?");
    EXPECT_EQ(ProjectDialogs::unarchiveTitle(ProjectUnarchive{project.id, "Parser", 2}),
              "Add the 2 sessions started while \u201CParser\u201D was archived?");
    EXPECT_EQ(ProjectDialogs::unarchiveTitle(ProjectUnarchive{project.id, "Parser", std::nullopt}),
              "Add the sessions started while \u201CParser\u201D was archived?")
        << "a count that failed asks without a number";
    EXPECT_EQ(ProjectDialogs::unarchiveTitle(std::nullopt), "");
}

TEST(ProjectDialogs, AnswersReachTheStoreWithTheWindowsUndoStack) {
    Fixture f;
    UserProject project{UserProjectID{"p"}, "Parser"};
    project.archivedAt = Date{std::chrono::seconds(100)};
    // Saved before the load below, which is how the model comes to know the project. The archive
    // date is what makes the later unarchive a real change.
    f.store->saveUserProject(project);
    SheetsWindow w(f);
    bool loaded = false;
    // Loading is a coroutine that finishes over later turns of the loop. The flag is set after the
    // await, so the wait below ends only once the projects are there.
    detachUITask(UITask([&, projects = w.model->userProjects](std::stop_token) -> QCoro::Task<> {
        co_await projects->load();
        loaded = true;
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 10000));
    QUndoStack undo;
    w.sheets->setUndoStack(&undo);
    ProjectDialogs& dialogs = *w.sheets->projects();

    w.model->projects().projectDeletion.set(project);
    w.settle();
    ASSERT_NE(dialogs.deletion(), nullptr);
    EXPECT_EQ(dialogs.deletion()->text().toStdString(), "Delete \u201CParser\u201D?");
    // The model withdrew the question before the button was pressed: nothing is deleted.
    w.model->projects().projectDeletion.set(std::nullopt);
    dialogs.answerDeletion(true);
    w.settle();
    EXPECT_EQ(dialogs.deletion(), nullptr);

    w.model->projects().projectUnarchive.set(ProjectUnarchive{project.id, "Parser", 2});
    w.settle();
    ASSERT_NE(dialogs.unarchive(), nullptr);
    SheetsWindow::button(dialogs.unarchive(), "Cancel")->click();
    w.settle();
    EXPECT_FALSE(w.model->projects().projectUnarchive.get());
    // The save that set up the project does not count as an update, so any number above 0 would
    // come from the cancelled question.
    EXPECT_EQ(f.store->projectUpdates(), 0) << "Cancel leaves the project archived";

    w.model->projects().projectUnarchive.set(ProjectUnarchive{project.id, "Parser", 2});
    w.settle();
    SheetsWindow::button(dialogs.unarchive(), "Don't Add")->click();
    // The undo entry appears when the asynchronous change is through, so the test waits for the
    // count. Exactly 1 also shows that neither the withdrawn deletion nor the cancelled unarchive
    // left an entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    EXPECT_EQ(undo.text(0), "Unarchive Project");
    EXPECT_FALSE(f.store->userProjects().front().isArchived()) << "Don't Add still takes it out of the archive";

    w.model->projects().projectDeletion.set(project);
    w.settle();
    SheetsWindow::button(dialogs.deletion(), "Delete Project")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 2; }, 10000));
    // A single id in the list covers the earlier step too: had the withdrawn question deleted
    // anything, it would appear here as well.
    EXPECT_EQ(f.store->deletedProjects(), std::vector<UserProjectID>{project.id});
    EXPECT_EQ(undo.text(1), "Delete Project");
    EXPECT_FALSE(w.model->projects().projectDeletion.get());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
