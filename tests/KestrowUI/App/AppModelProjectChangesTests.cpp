/*
 * Sends project edits through the window's model to a store and checks what the store then holds,
 * what the undo stack gained and what the window says. The edits finish in the background, so a
 * test waits for a visible result, such as a new undo step or a changed snapshot, before it reads
 * on. A step works from two photographs of the project, one from before the edit and one from
 * after. Projects that a test writes straight to the store have to be read by the window before it
 * can act on them, which is what readProjects is for.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"
#include "tests/KestrowCore/Store/StoreWorld.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <QUndoStack>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrow::testing {
namespace {

// The window's project changes against the real store: what each writes, and what Undo brings
// back. Sessions live in /work/<id>; members read "+" by hand, "-" kept out, "*" by a folder rule.
class AppModelProjectChanges : public StoreWorld {
protected:
    // The order matters: first no running change may share the model, then the model goes, then
    // its sleepers and pool threads end. The model only borrows the store, so work still running
    // after this point would reach into a store that is being destroyed.
    void TearDown() override {
        // A change still reading the projects holds the model until it ends; it may post a notice
        // whose expiry sleeps on the clock.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.use_count() == 1; }, 10000));
        model.reset();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && background::pool().activeThreadCount() == 0; }, 10000));
        // Delivers what the background work posted to this thread while the fixture's members
        // still exist.
        QCoreApplication::processEvents();
    }
    // Gives each row of the project as its identifier and one mark, sorted so that the store's
    // order does not matter. The rule date is looked at first, so a row that has one shows "*"
    // whatever isMember says. A project that does not exist gives an empty list, the same as one
    // without rows.
    std::vector<std::string> members(const std::string& project) {
        std::vector<std::string> result;
        if (const auto snapshot = store.snapshot(UserProjectID{project})) {
            for (const auto& member : snapshot->members) {
                result.push_back(member.key.identifier() + (member.ruleIncludedAt ? '*' : member.isMember ? '+' : '-'));
            }
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    // False for a missing project as well as for one in use, so a false answer alone does not
    // prove that the project exists.
    bool archived(const std::string& project) {
        const auto found = store.snapshot(UserProjectID{project});
        return found && found->project.isArchived();
    }
    // The window acts only on the projects it has read.
    void readProjects() {
        bool read = false;
        // The reload is a coroutine that is started and left to run; the wait below keeps the
        // event loop turning until it has set the flag.
        detachUITask(UITask([&, projects = model->userProjects](std::stop_token) -> QCoro::Task<> {
            co_await projects->reload();
            read = true;
        }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    }
    // The folder is what the rules are matched against: a session in /work/one falls under a rule
    // for /work, one in /other/three does not.
    DiscoveredSession in(const std::string& id, const std::string& folder, double activity) {
        auto session = discovered(id, activity);
        session.workingDirectory = std::filesystem::path(folder);
        return session;
    }

    // No test here advances this clock, so a notice never expires while it is being checked. It is
    // declared before the model because the model's initializer uses it.
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    // The store pointer is built on an empty owner: it points at the fixture's store but never
    // deletes it. There is no session runner, and no machines either.
    std::shared_ptr<AppModel> model = AppModel::make(AppModel::Services{
        std::shared_ptr<SessionStore>(std::shared_ptr<void>(), &store), nullptr, clock, timers, WindowID::primary(),
        std::make_shared<OpenSessions>(), nullptr, nullptr});
    // Still holds its steps when TearDown waits for the model's use count to fall to one, so a
    // step must not own the model.
    QUndoStack undo;
};

TEST_F(AppModelProjectChanges, DontAddKeepsOutWhatWasStartedMeanwhileAndUndoArchivesAgain) {
    add(in("before", "/work/before", 10), {"hi"});
    UserProject project{UserProjectID{"p"}, "Parser", at(0)};
    project.folders = {ProjectFolderRule{*ProjectKey::fromRawValue("/work"), std::nullopt, ProjectFolderRule::includesExisting}};
    store.saveUserProject(project);
    // Archived directly in the store, which gives a known date and puts no step on the undo stack.
    // The date 20 lies between the two sessions' activity, 10 and 30.
    ASSERT_TRUE(store.updateUserProject(project.id, [](UserProject& changed) { changed.archivedAt = at(20); }));
    add(in("meanwhile", "/work/meanwhile", 30), {"hi"});
    ASSERT_EQ(members("p"), std::vector<std::string>{"before*"});
    readProjects();

    // The false declines the sessions that were started while the project was archived.
    model->projects().unarchiveProject(project.id, false, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    EXPECT_FALSE(archived("p"));
    EXPECT_EQ(members("p"), std::vector<std::string>{"before*"}) << "kept out by the rule's date, not by a row of its own";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->userProjects->all().size() == 1 && !model->userProjects->all()[0].isArchived(); }, 10000))
        << "the window reads its projects again";

    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return archived("p"); }, 10000));
    undo.redo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !archived("p"); }, 10000));
    EXPECT_EQ(members("p"), std::vector<std::string>{"before*"});

    // Nothing stands in the way of taking the folder's existing sessions in later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->userProjects->all()[0].isArchived(); }, 10000));
    // Including the folder again, now with its existing sessions, takes "meanwhile" in. A row
    // marking it as kept out would have stood against that, which is why the check above wants no
    // such row.
    model->projects().includeFolder(ProjectFolderCandidate{*ProjectKey::fromRawValue("/work"), "work"}, project.id, true, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 2; }, 10000));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile*"}));
}

TEST_F(AppModelProjectChanges, AddThemTakesTheMeanwhileSessionsAndADeletionComesBackWithUndo) {
    add(in("before", "/work/before", 10), {"hi"});
    UserProject project{UserProjectID{"p"}, "Parser", at(0)};
    project.folders = {ProjectFolderRule{*ProjectKey::fromRawValue("/work"), std::nullopt, ProjectFolderRule::includesExisting}};
    store.saveUserProject(project);
    ASSERT_TRUE(store.updateUserProject(project.id, [](UserProject& changed) { changed.archivedAt = at(20); }));
    add(in("meanwhile", "/work/meanwhile", 30), {"hi"});
    readProjects();

    // The same setup as in the test before, but with true: "meanwhile", started after the
    // archiving, now joins by the folder's rule.
    model->projects().unarchiveProject(project.id, true, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile*"}));

    model->projects().deleteProject(project.id, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 2; }, 10000));
    EXPECT_FALSE(store.snapshot(project.id));
    EXPECT_EQ(undo.undoText(), "Delete Project");
    // The deleted project has to return with its rows, including the marks of the folder rule, and
    // not just with its name.
    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.snapshot(project.id).has_value(); }, 10000));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile*"}));
    EXPECT_EQ(store.snapshot(project.id)->project.name, "Parser");

    // Without an undo stack the change is still made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->userProjects->all().size() == 1; }, 10000));
    // The wait above is needed because the undo put the project back in the store, and the window
    // can delete it only after reading it again.
    model->projects().deleteProject(project.id, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.snapshot(project.id).has_value(); }, 10000));
}

// Every kind of edit is undone by writing its first photograph back and redone by writing its
// second, whatever the edit was; a field edited meanwhile elsewhere survives the undo.
TEST_F(AppModelProjectChanges, EveryEditIsUndoneAndRedoneByItsPhotographs) {
    add(in("one", "/work/one", 10), {"hi"});
    add(in("two", "/work/two", 20), {"hi"});
    add(in("three", "/other/three", 30), {"hi"});
    const ProjectKey work = *ProjectKey::fromRawValue("/work");
    const ProjectKey other = *ProjectKey::fromRawValue("/elsewhere");
    const UserProjectID p{"p"};
    // The name is also the text expected on the undo stack. With meanwhile set, another field of
    // the project is changed between the edit and its undo; New Project and Delete Project leave
    // it off, since the first does not touch p and the second leaves no p to change.
    struct Case {
        const char* name;
        bool archivedFirst;
        std::function<void()> edit;
        bool meanwhile;
    };
    const std::vector<Case> cases{
        {"New Project", false, [&] { model->projects().createProject("Fresh", std::nullopt, false, {claudeKey("two")}, &undo); }, false},
        {"Rename Project", false, [&] { model->projects().renameProject(p, "Lexer", &undo); }, true},
        {"Add Folder", false, [&] { model->projects().includeFolder(ProjectFolderCandidate{other, "elsewhere"}, p, true, &undo); }, true},
        {"Remove Folder", false, [&] { model->projects().removeFolder(work, p, &undo); }, true},
        {"Add to Project", false, [&] { model->projects().setMembership(true, {*store.session(claudeKey("three"))}, p, &undo); }, true},
        {"Remove from Project", false, [&] { model->projects().setMembership(false, {*store.session(claudeKey("one"))}, p, &undo); }, true},
        {"Archive Project", false, [&] { model->projects().archiveProject(p, &undo); }, true},
        {"Unarchive Project", true, [&] { model->projects().unarchiveProject(p, false, &undo); }, true},
        {"Delete Project", false, [&] { model->projects().deleteProject(p, &undo); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the projects lets fresh take any project other than p as the one this case
        // made, and clearing the stack lets a count of 1 mean this case's step.
        for (const auto& project : store.userProjects()) store.deleteUserProject(project.id);
        undo.clear();
        UserProject project{p, "Parser", at(0)};
        project.folders = {ProjectFolderRule{work, std::nullopt, ProjectFolderRule::includesExisting}};
        store.saveUserProject(project);
        // Adds a membership set by hand to those the folder rule brings, so the photographs have
        // both kinds to restore.
        store.setMembership(true, {claudeKey("one")}, p, at(100));
        if (c.archivedFirst) store.updateUserProject(p, [](UserProject& changed) { changed.archivedAt = at(200); });
        readProjects();
        // Finds the project the edit was about. Only New Project makes another one, under an id
        // the test cannot know beforehand; every other case gets p, even after p was deleted.
        const auto fresh = [&] {
            for (const auto& made : store.userProjects()) {
                if (made.id != p) return made.id;
            }
            return p;
        };

        // Has to be taken before the edit, as it is what the undo must bring back.
        const auto original = store.snapshot(p);
        c.edit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
        EXPECT_EQ(undo.undoText().toStdString(), c.name);
        const UserProjectID edited = fresh();
        // A newly made project had no state before, so its undo is expected to leave no snapshot
        // at all.
        const auto before = edited == p ? original : std::nullopt;
        const auto after = store.snapshot(edited);
        // Goes straight to the store, behind the window's back. After a rename to Lexer, the undo
        // must give Parser with foldsOlderSessions still false; writing the whole old project back
        // would lose that.
        if (c.meanwhile) store.updateUserProject(p, [](UserProject& changed) { changed.foldsOlderSessions = false; });

        undo.undo();
        auto expected = before;
        if (c.meanwhile && expected) expected->project.foldsOlderSessions = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.snapshot(edited) == expected; }, 10000));
        undo.redo();
        auto redone = after;
        if (c.meanwhile && redone) redone->project.foldsOlderSessions = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.snapshot(edited) == redone; }, 10000));
        // Let the last write's reload end before the next case clears the store.
        readProjects();
    }
}

// A change that fails after its first write leaves a half edit: the window shows the error,
// reads the projects again so the half edit is seen, and can undo it.
TEST_F(AppModelProjectChanges, AChangeFailingAfterItsFirstWriteCanBeUndone) {
    const UserProjectID made{"made"};
    // The project does not exist beforehand, so the first photograph is empty and undoing the half
    // edit means removing the project.
    model->projects().changeProject(made, "New Project", &undo, std::nullopt, [made](SessionStore& store) -> std::optional<std::string> {
        store.saveUserProject(UserProject{made, "Half", at(0)});
        throw std::runtime_error("disk I/O error");
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->notices().launchFailure.get().has_value(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    // Read without a wait of its own: the projects must have been read again by the time the step
    // is on the stack.
    EXPECT_EQ(model->userProjects->all().size(), 1u) << "the half edit is read";
    EXPECT_FALSE(model->projects().projectNotice.get().has_value());
    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.snapshot(made).has_value(); }, 10000));

    // A change that fails before writing anything leaves nothing to undo.
    model->notices().launchFailure.set(std::nullopt);
    // An undone step stays in the stack's count as one that can be redone, so without this the
    // count below could not be 0.
    undo.clear();
    model->projects().changeProject(made, "New Project", &undo, std::nullopt,
                         [](SessionStore&) -> std::optional<std::string> { throw std::runtime_error("disk full"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->notices().launchFailure.get().has_value(); }, 10000));
    // Runs the events already queued, so that a step pushed just after the error would still be
    // noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(undo.count(), 0);
}

// Two edits of one project at once each photograph their own edit: undoing one leaves the other.
TEST_F(AppModelProjectChanges, TwoEditsAtOnceEachUndoOnlyThemselves) {
    UserProject project{UserProjectID{"p"}, "Parser", at(0)};
    store.saveUserProject(project);
    // Atomic because the edits run off the test's thread: the second sets it while the first may
    // be polling it.
    std::atomic<bool> secondWrote{false};
    // If the second edit could write during this wait, its archiving would land between this
    // edit's two photographs, and undoing the rename would also unarchive the project.
    model->projects().changeProject(project.id, "Rename Project", &undo, std::nullopt, [&](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project.id, [](UserProject& changed) { changed.name = "Lexer"; });
        // Gives the second edit the chance to write in the middle of this one; held back, it
        // cannot, and the wait ends at its bound.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!secondWrote && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        return std::nullopt;
    });
    model->projects().changeProject(project.id, "Archive Project", &undo, std::nullopt, [&](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project.id, [](UserProject& changed) { changed.archivedAt = at(50); });
        secondWrote = true;
        return std::nullopt;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 2; }, 10000));
    undo.undo();
    // Either edit may have ended up on top of the stack, so the wait accepts whichever was taken
    // back.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto now = store.snapshot(project.id);
        return now && (now->project.name == "Parser" || !now->project.isArchived());
    }, 10000));
    const auto now = store.snapshot(project.id);
    // Comparing the two flags for inequality demands exactly one of them. With the archiving
    // undone the name is still Lexer and the project is in use: false against true. Had both edits
    // been undone, both would be true and the check would fail.
    EXPECT_NE(now->project.name == "Parser", !now->project.isArchived()) << "one undo takes back one edit";
}

// An undo whose write fails (the old name was taken meanwhile) stays on the stack to be tried again.
TEST_F(AppModelProjectChanges, AnUndoThatCannotBeWrittenStaysUndoable) {
    UserProject project{UserProjectID{"p"}, "Parser", at(0)};
    store.saveUserProject(project);
    readProjects();
    model->projects().renameProject(project.id, "Lexer", &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    // The name is free again after the rename, so a second project can take it; writing Parser
    // back to the first one then fails.
    store.saveUserProject(UserProject{UserProjectID{"q"}, "Parser", at(1)});

    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->notices().launchFailure.get().has_value(); }, 10000));
    // QUndoStack counts a step as undone as soon as undo returns, while the write fails only
    // later. The step therefore has to come back to the undo side, and must not remain as
    // something to redo.
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.canUndo(); }, 10000));
    EXPECT_EQ(undo.undoText(), "Rename Project");
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(store.snapshot(project.id)->project.name, "Lexer");

    // With the name free once more, the very same step can be written.
    store.deleteUserProject(UserProjectID{"q"});
    undo.undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.snapshot(project.id)->project.name == "Parser"; }, 10000));
}

// What a membership change says, and what its Show reveals; a change that alters nothing is none.
TEST_F(AppModelProjectChanges, MembershipChangesSayWhoJoinedOrLeftAndSkipTheUnchanged) {
    for (const auto* id : {"one", "two", "three"}) add(in(id, "/work/" + std::string(id), 10), {id});
    store.saveUserProject(UserProject{UserProjectID{"p"}, "Parser", at(0)});
    store.setMembership(true, {claudeKey("one")}, UserProjectID{"p"}, at(1));
    readProjects();
    // Reads the session from the store at each call, so every case below passes its current state.
    const auto summary = [&](const char* id) { return *store.session(claudeKey(id)); };
    const UserProjectID p{"p"};

    // Three changes that alter nothing: "one" is already in, "two" is not in, and the last project
    // does not exist. There is no result to wait for, so the first count in the loop shows that
    // none of them left a step.
    model->projects().setMembership(true, {summary("one")}, p, &undo);
    model->projects().setMembership(false, {summary("two")}, p, &undo);
    model->projects().setMembership(true, {summary("two")}, UserProjectID{"gone"}, &undo);

    struct Case {
        bool member;
        std::vector<std::string> sessions;
        std::string text;
        bool showsProject;
        bool showsSession;
    };
    int steps = 0;
    // The cases build on each other, starting with only "one" in the project. Adding "one" and
    // "two" changes just "two", so the notice quotes it; removing "two" and "three" again changes
    // just "two". Then both join, and at last all three leave. Joining offers to show the project,
    // a single leaver offers its session, and several leavers offer nothing.
    for (const auto& c : {Case{true, {"one", "two"}, "\u201Ctwo\u201D is now in Parser", true, false},
                          Case{false, {"two", "three"}, "\u201Ctwo\u201D is no longer in Parser", false, true},
                          Case{true, {"two", "three"}, "2 sessions are now in Parser", true, false},
                          Case{false, {"one", "two", "three"}, "3 sessions are no longer in Parser", false, false}}) {
        SCOPED_TRACE(c.text);
        std::vector<SessionSummary> sessions;
        for (const auto& id : c.sessions) sessions.push_back(summary(id.c_str()));
        model->projects().setMembership(c.member, sessions, p, &undo);
        ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == steps + 1; }, 10000)) << "nothing before it made a step";
        ++steps;
        const auto notice = model->projects().projectNotice.get();
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->text, c.text);
        // An empty show makes both comparisons false, which is what the last case expects.
        EXPECT_EQ(notice->show && std::holds_alternative<ProjectNotice::ShowProject>(*notice->show), c.showsProject);
        EXPECT_EQ(notice->show && std::holds_alternative<ProjectNotice::ShowSession>(*notice->show), c.showsSession);
        EXPECT_EQ(undo.undoText().toStdString(), c.member ? "Add to Project" : "Remove from Project");
        readProjects();
    }
}

}  // namespace
}  // namespace kestrow::testing
