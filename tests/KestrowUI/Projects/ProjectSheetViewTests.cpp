/*
 * Checks the project sheets and the notice bar from typed name to stored project. A test sets the
 * wanted sheet on the model, the sheets object shows a view for it, and the test types, clicks or
 * presses keys there; the result is then read back from the store, the model's notice and the undo
 * stack. Loading, saving and closing finish through the event loop, so the tests wait on a
 * condition before they look at a result. One test needs no window and checks the wording
 * functions directly.
 */
#include "KestrowUI/Projects/ProjectSheetView.h"

#include "KestrowUI/Projects/ProjectNoticeBar.h"
#include "KestrowUI/Window/ProjectDialogs.h"
#include "KestrowUI/Window/SessionSheets.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUndoStack>

namespace kestrow::testing::appmodel {
namespace {

// A window over the real store, with its sheets, the notice bar and the window's undo stack.
struct ProjectsWindow : Fixture {
    RealStore real;
    // The model and reload() share this one list, so what a reload brings in from the store is
    // what the model sees.
    std::shared_ptr<UserProjects> projects = std::make_shared<UserProjects>(real.store);
    std::shared_ptr<AppModel> model;
    QWidget window;
    QUndoStack undo;
    SessionSheets* sheets = nullptr;
    ProjectNoticeBar* bar = nullptr;

    ProjectsWindow() {
        // Two sessions in /work/app, none in /work/empty.
        auto first = discovered("one", 10);
        auto second = discovered("two", 20);
        // The counts of 2 expected for /work/app further down come from these two sessions.
        first.workingDirectory = second.workingDirectory = std::filesystem::path("/work/app");
        real.addListed({first, second});
        AppModel::Services services{real.store, runner, wallClock, timers, WindowID::primary(), openSessions, nullptr,
                                    machines};
        services.userProjects = projects;
        model = AppModel::make(std::move(services));
        window.resize(900, 640);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        sheets = new SessionSheets(model->sessionSheetsHost(), &window);
        sheets->setUndoStack(&undo);
        bar = new ProjectNoticeBar(model->projectsHost(), &undo, &window);
        bar->setGeometry(0, 560, 320, 60);
    }
    // The sheets are deleted in the destructor's body, while the model and the undo stack they
    // were given still exist; members go only after it.
    ~ProjectsWindow() {
        window.hide();
        delete sheets;
    }

    // Writes straight to the store, past the model, so it leaves no undo step and no notice.
    // Without the reload the shared list would not have the project yet.
    void save(UserProject project) {
        real.store->saveUserProject(project);
        reload();
    }
    void reload() {
        bool done = false;
        detachUITask(UITask([&, projects = projects](std::stop_token) -> QCoro::Task<> {
            co_await projects->reload();
            done = true;
        }));
        // The reload is a coroutine that needs the event loop; qWaitFor keeps that running until
        // done is set.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
    // Returns null, after a failed expectation, when no view appears in ten seconds. The view goes
    // away when the sheet closes, so take a new pointer from each call and drop the old one after
    // closed().
    ProjectSheetView* open(ProjectSheet sheet) {
        model->projects().projectSheet.set(std::move(sheet));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheets->projects()->sheet() != nullptr; }, 10000));
        return sheets->projects()->sheet();
    }
    // Waits for both halves: the view must be gone and the model's value cleared, or the next
    // open() could meet the old sheet.
    bool closed() {
        return QTest::qWaitFor([&] { return !sheets->projects()->sheet() && !model->projects().projectSheet.get(); }, 10000);
    }
    // Looks in the store and not in the shared list, by exact spelling, and returns a copy that
    // does not follow later changes.
    std::optional<UserProject> stored(const std::string& name) const {
        for (const auto& project : real.store->userProjects()) {
            if (project.name == name) return project;
        }
        return std::nullopt;
    }
};

// The name is the last part of the path, so /work/app gives app. That is plain text work: the
// folder need not exist on disk.
ProjectFolderCandidate folder(const std::string& path, std::optional<std::string> git = std::nullopt) {
    return ProjectFolderCandidate{ProjectKey(std::nullopt, path), std::filesystem::path(path).filename().string(),
                                  std::move(git)};
}

TEST(ProjectSheetView, WordsEachKindAndTheCountOfExistingSessions) {
    UserProjects projects;
    // The list is filled by hand, without a store. It knows p alone, so the case with the id
    // "gone" has to fall back to the plain word Project.
    projects.projects.set({UserProject{UserProjectID{"p"}, "Parser"}});
    const auto app = folder("/work/app");
    const auto repo = folder("/work/repo", "/work/repo/.git");
    const std::vector<SessionKey> three{key("claude:a"), key("claude:b"), key("claude:c")};
    const std::string stays = " Sessions stay under their folders too.";
    struct Case {
        ProjectSheet sheet;
        std::string title;
        std::optional<std::string> explanation;
    };
    // The New cases step through no session, one and three, since each has its own sentence. The
    // Make cases differ by the git directory: with one, the sentence also speaks of worktrees.
    const std::vector<Case> cases{
        {{ProjectSheet::New{}}, "New Project",
         "A project groups sessions from any folder. Sessions stay under their folders too."},
        {{ProjectSheet::New{{three[0]}, ""}}, "New Project", "The session you chose will be in it." + stays},
        {{ProjectSheet::New{three, ""}}, "New Project", "The 3 sessions you chose will be in it." + stays},
        {{ProjectSheet::Make{app}}, "Make Project", "New sessions started in app will join it." + stays},
        {{ProjectSheet::Make{repo}}, "Make Project", "New sessions started in repo or its worktrees will join it." + stays},
        {{ProjectSheet::Rename{UserProjectID{"p"}}}, "Rename Project", std::nullopt},
        {{ProjectSheet::Include{app, UserProjectID{"p"}}}, "Add Folder to Parser", "New sessions started in app will join it."},
        {{ProjectSheet::Include{app, UserProjectID{"gone"}}}, "Add Folder to Project", "New sessions started in app will join it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet.id());
        EXPECT_EQ(ProjectSheetView::title(c.sheet, projects), c.title);
        EXPECT_EQ(ProjectSheetView::explanation(c.sheet), c.explanation);
    }
    // No value means the count is not known yet, which must read differently from a count of zero.
    EXPECT_EQ(ProjectSheetView::existingTitle(std::nullopt), "Also add the sessions already started there");
    EXPECT_EQ(ProjectSheetView::existingTitle(0), "No sessions were started there yet");
    EXPECT_EQ(ProjectSheetView::existingTitle(1), "Also add the 1 session already started there");
    EXPECT_EQ(ProjectSheetView::existingTitle(2), "Also add the 2 sessions already started there");

    // The id of a New sheet leaves out its sessions and name, while that of an Include sheet
    // carries both the project and the folder's path.
    EXPECT_EQ((ProjectSheet{ProjectSheet::New{three, "x"}}.id()), "new");
    EXPECT_EQ((ProjectSheet{ProjectSheet::Include{app, UserProjectID{"p"}}}.id()), "include:p:/work/app");
    EXPECT_EQ(ProjectsModel::madeMessage("Web", std::nullopt, 0, 3), "Made Web with 3 sessions");
    EXPECT_EQ(ProjectsModel::madeMessage("Web", std::nullopt, 0, 0), "Made Web");
    // With a folder named, the last number goes unmentioned: the 5 does not show here. The number
    // before it does, as the next check's 1 gives "1 session".
    EXPECT_EQ(ProjectsModel::madeMessage("Web", "app", 0, 5), "Made Web. New sessions started in app will join it");
    EXPECT_EQ(ProjectsModel::madeMessage("Web", "app", 1, 0), "Made Web: 1 session, and new ones started in app");
}

// A make sheet counts the folder's sessions, refuses a name already taken (archived projects
// too) and offers to add the folder to that project instead; Return makes the project with the
// sessions already there, and the notice says so.
TEST(ProjectSheetView, MakeSheetCountsRefusesATakenNameAndMakesTheProject) {
    ProjectsWindow w;
    UserProject archived{UserProjectID{"old"}, "Old Things", testing::at(0)};
    archived.archivedAt = testing::at(5);
    w.save(archived);

    auto* sheet = w.open(ProjectSheet{ProjectSheet::Make{folder("/work/app")}});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "app");
    EXPECT_TRUE(sheet->includeExistingToggle()->isChecked());
    // The count arrives after the sheet is shown, so the toggle's final text can be read only from
    // here on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->existing().has_value(); }, 10000));
    EXPECT_EQ(sheet->includeExistingToggle()->text(), "Also add the 2 sessions already started there");
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());

    // Names are compared without outer spaces and without regard to case, so this meets "Old
    // Things"; the hint quotes the stored spelling.
    sheet->nameField()->setText("  old things ");
    EXPECT_TRUE(sheet->takenHint()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->takenHint()->text(), "There is already a project called \u201COld Things\u201D.");
    EXPECT_TRUE(sheet->addToTakenButton()->isVisibleTo(sheet)) << "the taken project has no rule for the folder";
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_NE(w.sheets->projects()->sheet(), nullptr) << "Return does nothing while the name is taken";
    saveGrab(*sheet, "project-sheet-taken.png");

    // Spaces alone count as no name: nothing is taken, so no hint shows, yet the button stays
    // disabled.
    sheet->nameField()->setText("   ");
    EXPECT_FALSE(sheet->takenHint()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());

    sheet->nameField()->setText("Web App");
    saveGrab(*sheet, "project-sheet-make.png");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(w.closed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->projects().projectNotice.get().has_value(); }, 10000));
    EXPECT_EQ(w.model->projects().projectNotice.get()->text, "Made Web App: 2 sessions, and new ones started in app");
    const auto made = w.stored("Web App");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->folders.size(), 1u);
    // This value stands in place of a start time and marks a rule that also takes in sessions from
    // before it was made, hence the two members below.
    EXPECT_EQ(made->folders[0].includedAt, ProjectFolderRule::includesExisting);
    EXPECT_EQ(w.real.store->snapshot(made->id)->members.size(), 2u);
    // Making the project, its folder rule and its members is a single undo step.
    ASSERT_EQ(w.undo.count(), 1);
    EXPECT_EQ(w.undo.text(0), "New Project");
    EXPECT_TRUE(w.bar->showButton()->isVisibleTo(w.bar));
}

// A folder without sessions turns the toggle off in effect: it reads so, is disabled though
// still on, and the rule takes in only what starts from now. Adding the folder to the taken
// project passes the toggle as it stands.
TEST(ProjectSheetView, AFolderWithoutSessionsMakesARuleFromNowAndAddToTakenUsesTheToggle) {
    ProjectsWindow w;
    auto* sheet = w.open(ProjectSheet{ProjectSheet::Make{folder("/work/empty")}});
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->existing().has_value(); }, 10000));
    EXPECT_EQ(sheet->includeExistingToggle()->text(), "No sessions were started there yet");
    EXPECT_FALSE(sheet->includeExistingToggle()->isEnabled());
    EXPECT_TRUE(sheet->includeExistingToggle()->isChecked());
    sheet->primaryButton()->click();
    ASSERT_TRUE(w.closed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.stored("empty").has_value(); }, 10000));
    // The rule is stamped from the fixture's own clock, so the time can be compared exactly.
    EXPECT_EQ(w.stored("empty")->folders.at(0).includedAt, w.wallClock->now());
    // Brings the shared list level with the store, so that the next sheet meets the project just
    // made.
    w.reload();

    sheet = w.open(ProjectSheet{ProjectSheet::Make{folder("/work/app")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->existing().has_value(); }, 10000));
    // Differs from the stored "empty" by its capital alone, so it counts as taken. The notice
    // below uses the stored spelling.
    sheet->nameField()->setText("Empty");
    ASSERT_TRUE(sheet->addToTakenButton()->isVisibleTo(sheet));
    sheet->addToTakenButton()->click();
    ASSERT_TRUE(w.closed());
    const std::string added = "app is now in empty: 2 sessions, and new ones started there";
    // The notice about making "empty" may still be up, so the wait is for this text and not just
    // for some notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->projects().projectNotice.get() && w.model->projects().projectNotice.get()->text == added; }, 10000))
        << w.model->projects().projectNotice.get()->text;
    const auto rules = w.stored("empty")->folders;
    ASSERT_EQ(rules.size(), 2u);
    // Found by path, so the test does not depend on the order of the rules.
    const auto app = std::find_if(rules.begin(), rules.end(), [](const ProjectFolderRule& rule) { return rule.folder.path() == "/work/app"; });
    ASSERT_NE(app, rules.end());
    EXPECT_EQ(app->includedAt, ProjectFolderRule::includesExisting);
    w.reload();

    // The project has the folder now: the hint no longer offers to add it.
    sheet = w.open(ProjectSheet{ProjectSheet::Make{folder("/work/app")}});
    sheet->nameField()->setText("empty");
    EXPECT_TRUE(sheet->takenHint()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->addToTakenButton()->isVisibleTo(sheet));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(w.closed());
}

// A rename sheet starts from the project's name, which is not taken by itself; Escape changes
// nothing. An include sheet has no name field and is always ready.
TEST(ProjectSheetView, RenameKeepsItsOwnNameAndIncludeNeedsNoName) {
    ProjectsWindow w;
    w.save(UserProject{UserProjectID{"p"}, "Parser", testing::at(0)});
    w.save(UserProject{UserProjectID{"q"}, "Queue", testing::at(0)});

    auto* sheet = w.open(ProjectSheet{ProjectSheet::Rename{UserProjectID{"p"}}});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "Parser");
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
    EXPECT_EQ(sheet->primaryButton()->text(), "Rename");
    // A rename has no folder, so the toggle is not merely hidden: there is none, and the accessor
    // returns null.
    EXPECT_EQ(sheet->includeExistingToggle(), nullptr);
    sheet->nameField()->setText("queue");
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    EXPECT_FALSE(sheet->addToTakenButton()->isVisibleTo(sheet)) << "only a make sheet offers the folder";
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(w.closed());

    sheet = w.open(ProjectSheet{ProjectSheet::Rename{UserProjectID{"p"}}});
    sheet->nameField()->setText("Parsing");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(w.closed());
    // Counts this rename alone: the two saves went past the undo stack and the sheet left by
    // Escape added nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.undo.count() == 1; }, 10000));
    EXPECT_EQ(w.undo.text(0), "Rename Project");
    EXPECT_TRUE(w.stored("Parsing"));
    EXPECT_FALSE(w.model->projects().projectNotice.get()) << "a rename says nothing";

    sheet = w.open(ProjectSheet{ProjectSheet::Include{folder("/work/app"), UserProjectID{"q"}}});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField(), nullptr);
    // Starts off here, unlike on a make sheet. The two sessions in /work/app are therefore left
    // out, and the notice at the end speaks of new ones only.
    EXPECT_FALSE(sheet->includeExistingToggle()->isChecked());
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
    saveGrab(*sheet, "project-sheet-include.png");
    sheet->primaryButton()->click();
    ASSERT_TRUE(w.closed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->projects().projectNotice.get().has_value(); }, 10000));
    EXPECT_EQ(w.model->projects().projectNotice.get()->text, "New sessions started in app will join Queue");
}

// A notice longer than three lines at the list's width reads in three, the third shortened at
// its end, and the label has the whole height of those lines: nothing is cut at the bottom.
TEST(ProjectNotice, ALongNoticeIsShortenedAtTheEndOfItsThirdLine) {
    ProjectsWindow w;
    const std::string name = "Walk Project of the whole team's parsers, printers and every other tool";
    UserProject project{UserProjectID{"p"}, name, testing::at(0)};
    w.save(project);
    w.model->projects().deleteProject(project.id, &w.undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->projects().projectNotice.get().has_value(); }, 10000));
    QLabel* label = w.bar->textLabel();
    // The text is shortened some time after the notice is set, so wait for the ellipsis before
    // measuring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->text().endsWith(QChar(0x2026)); }, 10000)) << label->text().toStdString();
    // The lines are parted by newlines, one fewer than there are lines: three lines have two.
    EXPECT_EQ(label->text().count(QLatin1Char('\n')), ProjectNoticeBar::maximumLines - 1);
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the label is as tall as its lines";
    // The accessible name keeps the full sentence, so a screen reader is not given the shortened
    // one.
    EXPECT_EQ(w.bar->accessibleName().toStdString(), "Deleted " + name + ". Its conversations are still under their folders");
    saveGrab(*w.bar, "project-notice-long.png");
}

// Deleting says what went and that the conversations stay; the notice's Undo brings the project
// back whole and is itself a step of the undo stack, so Edit > Undo then deletes it again. The
// notice goes after ten seconds.
TEST(ProjectNotice, DeletedProjectComesBackThroughTheNoticesUndo) {
    ProjectsWindow w;
    UserProject project{UserProjectID{"p"}, "Parser", testing::at(0)};
    // The project lists no sessions itself. Its two members come from this rule, which reaches
    // back to sessions already there.
    project.folders.push_back(ProjectFolderRule{ProjectKey(std::nullopt, "/work/app"), std::nullopt,
                                                ProjectFolderRule::includesExisting});
    w.save(project);
    // Kept whole, so the later comparisons cover the project and its members together and not just
    // its name.
    const auto before = w.real.store->snapshot(project.id);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->members.size(), 2u);

    w.model->projects().deleteProject(project.id, &w.undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->projects().projectNotice.get().has_value(); }, 10000));
    EXPECT_EQ(w.model->projects().projectNotice.get()->text, "Deleted Parser. Its conversations are still under their folders");
    EXPECT_FALSE(w.real.store->snapshot(project.id));
    EXPECT_TRUE(w.projects->all().empty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.bar->isVisibleTo(&w.window));
    EXPECT_FALSE(w.bar->showButton()->isVisibleTo(w.bar)) << "nothing to show of a deleted project";
    saveGrab(*w.bar, "project-notice-deleted.png");

    w.bar->undoButton()->click();
    // The notice goes at the click itself, while the project comes back later through the event
    // loop.
    EXPECT_FALSE(w.model->projects().projectNotice.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.projects->all().size() == 1; }, 10000));
    EXPECT_EQ(w.real.store->snapshot(project.id), before);
    // The stack now holds the deletion and, above it, its reversal.
    ASSERT_EQ(w.undo.count(), 2);

    // The first undo takes back the reversal, so the project goes again; the second takes back the
    // deletion, so it returns.
    w.undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.projects->all().empty(); }, 10000)) << "Edit > Undo makes the edit again";
    w.undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.projects->all().size() == 1; }, 10000));
    EXPECT_EQ(w.real.store->snapshot(project.id), before);

    w.model->projects().deleteProject(project.id, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->projects().projectNotice.get().has_value(); }, 10000));
    // Undone steps still count until something is pushed. A push here would drop both and leave 1,
    // so 2 shows that nothing was added.
    EXPECT_EQ(w.undo.count(), 2) << "without an undo stack nothing is registered";
    // The timers are moved by hand, so nothing really waits. One second short of the limit the
    // notice is still there; the next second reaches the limit and clears it.
    w.timers->advance(ProjectsModel::projectNoticeTime - 1s);
    EXPECT_TRUE(w.model->projects().projectNotice.get());
    w.timers->advance(1s);
    EXPECT_FALSE(w.model->projects().projectNotice.get());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
