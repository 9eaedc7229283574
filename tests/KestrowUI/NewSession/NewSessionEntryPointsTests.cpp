/*
 * Checks which place is suggested for a new session, how each entry point presets the sheet, when
 * a project's last folder is noted and which missing folders are listed. Each test builds its own
 * fixture and app model, changes the selection, open session, badges or stored projects, and reads
 * the answer through newSession(). State carries over from step to step within a test, so the
 * order of the calls matters. The last two tests depend on answers that arrive later and run the
 * Qt event loop until they are there.
 */
#include "KestrowUI/NewSession/WindowNewSession.h"

#include "tests/KestrowUI/App/AppModelFixture.h"

namespace kestrow {
namespace {

using namespace testing::appmodel;
namespace fs = std::filesystem;

MachineID m1() { return *MachineID::fromRawValue("m1"); }

SessionSummary inFolder(const std::string& key, std::optional<ProjectRef> project, std::optional<fs::path> cwd = std::nullopt) {
    SessionSummary summary = summaryOf(key);
    summary.project = std::move(project);
    summary.workingDirectory = std::move(cwd);
    return summary;
}

// Replaces the whole badge map, so m1 is the one machine shown afterwards. An empty state still
// makes a badge: the machine is shown, with nothing known of its connection.
void badge(MachinesModel& machines, std::optional<MachineState> state) {
    machines.badges.set({{m1(), MachineBadge{m1(), "box", "desktopcomputer", MachineBadge::Look::plain, "", std::move(state)}}});
}

TEST(NewSessionEntryPoints, theSuggestedPlaceFollowsOneSelectedRowElseTheFrontSession) {
    Fixture f;
    auto app = f.model();
    const auto front = inFolder("claude:front", ProjectRef{"/src/front"});
    const auto selected = inFolder("claude:sel", std::nullopt, fs::path("/src/cwd"));
    app->windowSessions().setOpenSession(front);
    f.store->putSession(selected);
    app->openSessions->sessions.modify([&](auto& all) { all.push_back(selected); });
    // No row is selected, so the front session answers, although the other session is in the open
    // list too.
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{std::nullopt, fs::path("/src/front")}));
    app->windowSessions().listSelection.set({selected.key});
    // One selected row beats the front session. It has no project, so its working directory is
    // used.
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{std::nullopt, fs::path("/src/cwd")}));
    // Two selected rows name no single place, and the answer goes back to the front session.
    app->windowSessions().listSelection.set({selected.key, front.key});
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{std::nullopt, fs::path("/src/front")}));

    // A session on a machine the window shows: that machine and the session's folder; a missing
    // project gives no folder; a machine not shown gives this computer and no folder.
    app->windowSessions().listSelection.set({});
    ProjectRef remote{"/srv/app"};
    remote.machine = m1();
    auto onMachine = inFolder("claude:r@m1", remote);
    app->windowSessions().setOpenSession(onMachine);
    // m1 has no badge yet. Its folder is dropped together with the machine, because /srv/app would
    // mean another folder on this computer.
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), NewSessionPlace{});
    badge(*f.machines, MachineState::connected());
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{m1(), fs::path("/srv/app")}));
    auto gone = *onMachine.project;
    gone.isMissing = true;
    onMachine.project = gone;
    app->windowSessions().setOpenSession(onMachine);
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{m1(), std::nullopt}));
    // A session whose folder is not known (an empty path) suggests none.
    ProjectRef unknown{""};
    unknown.machine = m1();
    app->windowSessions().setOpenSession(inFolder("claude:u@m1", unknown));
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{m1(), std::nullopt}));
    // With no project the working directory is what is left, and an empty one counts as unknown
    // just like an empty project path.
    app->windowSessions().setOpenSession(inFolder("claude:v@m1", std::nullopt, fs::path()));
    EXPECT_EQ(app->newSession().suggestedNewSessionPlace(), (NewSessionPlace{m1(), std::nullopt}));
}

TEST(NewSessionEntryPoints, eachEntryPointPresetsTheSheetAndRaisesIt) {
    Fixture f;
    auto app = f.model();
    ProjectRef remote{"/srv/app"};
    remote.machine = m1();
    // The sheet is raised even though m1 is not shown, but machine and folder stay empty.
    app->newSession().showNewSession(remote);
    EXPECT_TRUE(app->newSession().newSessionVisible.get());
    EXPECT_EQ(app->newSession().newSessionMachine.get(), std::nullopt);
    EXPECT_EQ(app->newSession().newSessionDirectory.get(), std::nullopt);

    // A badge without a state is enough for the preset; the machine need not be connected.
    badge(*f.machines, std::nullopt);
    app->newSession().showNewSession(remote);
    EXPECT_EQ(app->newSession().newSessionMachine.get(), m1());
    EXPECT_EQ(app->newSession().newSessionDirectory.get(), fs::path("/srv/app"));

    UserProject project;
    project.id = UserProjectID{"p"};
    project.folders = {ProjectFolderRule{ProjectKey(m1(), "/srv/web")}, ProjectFolderRule{ProjectKey(std::nullopt, "/src/web")}};
    project.lastFolder = ProjectKey(m1(), "/srv/web");
    app->newSession().showNewSessionInProject(project);
    EXPECT_EQ(app->newSession().newSessionMachine.get(), m1());
    // The preset folder has a trailing slash that the key lacks. It matters here, since fs::path
    // treats "/srv/web" and "/srv/web/" as different.
    EXPECT_EQ(app->newSession().newSessionDirectory.get(), fs::path("/srv/web/"));
    EXPECT_EQ(app->newSession().newSessionProject.get(), UserProjectID{"p"});
    // The machine removed: the project's folder on this computer.
    f.machines->removed.set({m1()});
    // The badge of m1 is still in the map, so being in the removed set is enough to rule the
    // machine out.
    app->newSession().showNewSessionInProject(project);
    EXPECT_EQ(app->newSession().newSessionMachine.get(), std::nullopt);
    EXPECT_EQ(app->newSession().newSessionDirectory.get(), fs::path("/src/web/"));

    app->switcher().switcherVisible.set(true);
    // The menu closes the switcher and clears the project left by the call before, so the new
    // session is not tied to it.
    app->newSession().newSessionFromMenu();
    EXPECT_FALSE(app->switcher().switcherVisible.get());
    EXPECT_EQ(app->newSession().newSessionProject.get(), std::nullopt);

    badge(*f.machines, MachineState::needsYou({MachineAttention::Kind::signIn, ""}));
    // m1 leaves the removed set again, so that the answers below turn on its badge's state.
    f.machines->removed.set({});
    EXPECT_EQ(app->newSession().newSessionBlockedReason(remote), "box needs you to sign in");
    badge(*f.machines, MachineState::connected());
    EXPECT_EQ(app->newSession().newSessionBlockedReason(remote), std::nullopt);
    // A project on this computer has no machine to wait for.
    EXPECT_EQ(app->newSession().newSessionBlockedReason(ProjectRef{"/src"}), std::nullopt);
}

TEST(NewSessionEntryPoints, aLastFolderIsNotedOnlyForAProjectOfSeveralFoldersAmongThem) {
    Fixture f;
    auto app = f.model();
    UserProject one;
    one.id = UserProjectID{"one"};
    one.folders = {ProjectFolderRule{ProjectKey(std::nullopt, "/a")}};
    UserProject two;
    two.id = UserProjectID{"two"};
    two.folders = {ProjectFolderRule{ProjectKey(std::nullopt, "/a")}, ProjectFolderRule{ProjectKey(std::nullopt, "/b")}};
    f.store->saveUserProject(one);
    f.store->saveUserProject(two);
    app->userProjects->projects.set({one, two});

    // None of these three calls may write: "one" has a single folder, "/elsewhere" is no folder of
    // "two", and no project has the id "missing".
    app->newSession().noteLastFolder(ProjectKey(std::nullopt, "/a"), UserProjectID{"one"});
    app->newSession().noteLastFolder(ProjectKey(std::nullopt, "/elsewhere"), UserProjectID{"two"});
    app->newSession().noteLastFolder(ProjectKey(std::nullopt, "/a"), UserProjectID{"missing"});
    // The two saves above do not count as updates. A write that came late would still be caught by
    // the final count of 1.
    EXPECT_EQ(f.store->projectUpdates(), 0);
    app->newSession().noteLastFolder(ProjectKey(std::nullopt, "/b"), UserProjectID{"two"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->userProjects->project(UserProjectID{"two"})->lastFolder.has_value(); }, 10000));
    EXPECT_EQ(app->userProjects->project(UserProjectID{"two"})->lastFolder->rawValue(), "/b");
    EXPECT_EQ(f.store->projectUpdates(), 1);
}

TEST(NewSessionEntryPoints, aMachinesFolderListsHoldOnlyItsOwnMissingFolders) {
    Fixture f;
    auto app = f.model();
    ProjectRef gone{"/srv/gone"};
    gone.machine = m1();
    gone.isMissing = true;
    ProjectRef elsewhere{"/srv/other"};
    elsewhere.machine = MachineID::fromRawValue("m2");
    elsewhere.isMissing = true;
    ProjectRef here{"/srv/here"};
    here.machine = m1();
    ProjectRef local{"/src/gone"};
    local.isMissing = true;
    // One project for each case: gone is missing on m1, elsewhere is missing on m2, here is on m1
    // but not missing, and local is missing on this computer.
    f.store->putProjects({gone, elsewhere, here, local});
    std::optional<NewSessionProjectLists> remote;
    std::optional<NewSessionProjectLists> mine;
    // The captures live in the lambda object, not in the coroutine, so load has to outlive its
    // task.
    auto load = [&]() -> QCoro::Task<> {
        remote = co_await app->newSession().newSessionProjects(m1());
        mine = co_await app->newSession().newSessionProjects(std::nullopt);
    };
    auto task = load();
    // mine is set after remote, so once it has a value both do.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mine.has_value(); }, 10000));
    EXPECT_EQ(remote->missing, std::set<ProjectKey>{ProjectKey(m1(), "/srv/gone")});
    // The list for this computer stays empty although "/src/gone" is marked missing.
    EXPECT_TRUE(mine->missing.empty());
}

}  // namespace
}  // namespace kestrow
