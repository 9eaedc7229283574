/*
 * Tests projects the user defines: saving and updating them, filling them by folder rules or by
 * hand, and undoing changes through snapshots. Sessions come in through add(), rules through a
 * saved or updated project or through raw SQL, and members() then shows the resulting rows as
 * short marks. The order of calls is often the point: a row depends on whether the session, the
 * rule or the hand decision came first, and on which pass over the rules ran last.
 */
#include "tests/KestrowCore/Store/StoreWorld.h"

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;
using testing::localClaude;
using testing::machineID;

// Sessions in /work/<id>; rules and members by identifier: "+" added by hand, "-" kept out,
// "*" added by a folder rule.
class UserProjectTest : public testing::StoreWorld {
protected:
    // By default a rule reaches back over sessions that already exist; a test passes a date to
    // limit it to threads begun later. The folder may name a machine, as in "m1:/a", and has to
    // parse as a project key.
    static ProjectFolderRule rule(const std::string& folder, Date includedAt = ProjectFolderRule::includesExisting,
                                  std::optional<std::string> commonGitDirectory = std::nullopt) {
        return ProjectFolderRule{*ProjectKey::fromRawValue(folder), std::move(commonGitDirectory), includedAt};
    }
    static UserProject named(const std::string& id, const std::string& name,
                             std::vector<ProjectFolderRule> folders = {}) {
        UserProject project{UserProjectID{id}, name, at(0)};
        project.folders = std::move(folders);
        return project;
    }
    DiscoveredSession in(const std::string& id, const std::string& folder, double activity = 10) {
        auto session = discovered(id, activity);
        session.workingDirectory = std::filesystem::path(folder);
        return session;
    }
    std::vector<std::string> members(const std::string& project) {
        std::vector<std::string> result;
        read([&](DatabaseConnection& db) {
            db.forEachRow("SELECT session_key, member, rule_included_at FROM user_project_members WHERE project_id = ? "
                          "ORDER BY session_key",
                          {project}, [&](const Row& row) {
                              const auto key = SessionKey::fromRawValue(*row.textView(0));
                              // The rule's date is looked at first, so a row made by a rule shows
                              // "*" whatever its member flag says. Without a date the row is a
                              // hand decision, and the flag tells "+" from "-".
                              const char mark = !row.isNull(2) ? '*' : *row.flag(1) ? '+' : '-';
                              result.push_back(key->identifier() + mark);
                          });
        });
        return result;
    }
    void update(const std::string& id, const std::function<void(UserProject&)>& change) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line.
        ASSERT_TRUE(store.updateUserProject(UserProjectID{id}, change));
    }
    UserProjectSnapshot snapshotOf(const std::string& id) {
        auto snapshot = store.snapshot(UserProjectID{id});
        EXPECT_TRUE(snapshot);
        // A missing snapshot fails the expectation above; the placeholder then lets the test run
        // on without reading an empty optional.
        return snapshot.value_or(UserProjectSnapshot{named(id, "missing")});
    }
};

class StoreUserProjects : public UserProjectTest {};

TEST_F(StoreUserProjects, NamesAreTrimmedAndUniqueIgnoringLetterCase) {
    store.saveUserProject(named("p", "  Alpha \n"));
    EXPECT_EQ(store.userProjects().at(0).name, "Alpha");
    try {
        store.saveUserProject(named("q", "alpha", {rule("/work")}));
        FAIL() << "a second project took the name";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::projectNameInUse("alpha"));
    }
    EXPECT_THROW(store.saveUserProject(named("r", " \n ")), KestrowError);
    EXPECT_EQ(store.userProjects().size(), 1u);
    // The refused project came with a folder rule. No folder row may remain from it, so the save
    // has to take effect whole or not at all.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_project_folders"), 0);
    // A project does not clash with itself: "p" may change the letter case of its own name.
    store.saveUserProject(named("p", "ALPHA"));
    EXPECT_EQ(store.userProjects().at(0).name, "ALPHA");
}

TEST_F(StoreUserProjects, ASaveKeepsTheCreationDateAndThemeAndTheRowsItsRulesMade) {
    add(discovered("s", 10), {"hi"});
    store.saveUserProject(named("p", "P", {rule("/work/s")}));
    store.setTheme(ThemeID{"t"}, UserProjectID{"p"});
    EXPECT_EQ(members("p"), (std::vector<std::string>{"s*"}));
    auto again = named("p", "P");
    // Saving over an existing project ignores the new creation date; at(0) from the first save has
    // to come back.
    again.createdAt = at(500);
    store.saveUserProject(again);
    EXPECT_EQ(store.userProjects().at(0).createdAt, at(0));
    EXPECT_EQ(text("SELECT theme_id FROM user_projects"), "t");
    // The second save carries no rules, so the folder row goes. The session the rule had taken in
    // stays a member, because dropping a rule does not by itself put sessions out.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_project_folders"), 0);
    EXPECT_EQ(members("p"), (std::vector<std::string>{"s*"}));
}

TEST_F(StoreUserProjects, ProjectsReadByNameWithTheirFoldersAndWithoutBadRows) {
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"1", "beta"}, {"2", "Gamma"}, {"3", "Alpha"}, {"4", "delta"}}) {
        store.saveUserProject(named(id, name));
    }
    // The folders are given out of order and one is written untidily. They read back sorted, with
    // "/a/./b/" reduced to "/a/b".
    auto folders = named("3", "Alpha", {rule("/z"), rule("/a/./b/"), rule("/m")});
    folders.lastFolder = ProjectKey(std::nullopt, "/x/./y/");
    folders.foldsOlderSessions = false;
    folders.archivedAt = at(9);
    store.saveUserProject(folders);
    // Text that is no project key goes in by SQL, since rule() needs a folder that parses. On
    // reading, a bad folder row is skipped and a bad last folder counts as none, while the project
    // itself still loads.
    execute("INSERT INTO user_project_folders (project_id, folder, included_at) VALUES ('3', 'not a key', ?)", {at(1)});
    execute("UPDATE user_projects SET last_folder = 'junk' WHERE id = '1'");

    const auto projects = store.userProjects();
    std::vector<std::string> names;
    for (const auto& project : projects) names.push_back(project.name);
    // The order ignores letter case. By plain byte order "Gamma" would come before "beta".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "delta", "Gamma"}));
    const auto& alpha = projects.front();
    EXPECT_EQ(alpha.folders, (std::vector<ProjectFolderRule>{rule("/a/b"), rule("/m"), rule("/z")}));
    EXPECT_EQ(alpha.lastFolder, ProjectKey(std::nullopt, "/x/y"));
    EXPECT_FALSE(alpha.foldsOlderSessions);
    EXPECT_EQ(alpha.archivedAt, at(9));
    EXPECT_FALSE(projects[1].lastFolder);
}

TEST_F(StoreUserProjects, AnUpdateChangesTheStoredProjectAndAppliesItsRulesOrDoesNothing) {
    add(in("s", "/work/s"), {"hi"});
    store.saveUserProject(named("p", "P"));
    // A rule written behind the store's back: only a pass takes its sessions in.
    execute("INSERT INTO user_project_folders (project_id, machine, folder, included_at) VALUES ('p', '', '/work', ?)",
            {ProjectFolderRule::includesExisting});
    // An unknown id gives no result and starts no pass, so the planted rule of "p" has still taken
    // nothing in.
    EXPECT_FALSE(store.updateUserProject(UserProjectID{"ghost"}, [](UserProject& project) { project.name = "X"; }));
    EXPECT_TRUE(members("p").empty());

    const auto renamed = store.updateUserProject(UserProjectID{"p"}, [](UserProject& project) {
        project.name = "Renamed";
        project.archivedAt = at(20);
    });
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Renamed");
    // The change function did not touch the folders, so this rule can only come from the stored
    // row: an update works on what the database holds.
    EXPECT_EQ(renamed->folders, (std::vector<ProjectFolderRule>{rule("/work")}));
    EXPECT_TRUE(members("p").empty());  // archived: its rules take nothing
    add(in("meanwhile", "/work/m", 20), {"hi"});
    // Bringing the project back from the archive runs its rules again. That takes in "s", which
    // was there before the rule, and "meanwhile", which was added while the rules were at rest.
    update("p", [](UserProject& project) { project.archivedAt.reset(); });
    EXPECT_EQ(members("p"), (std::vector<std::string>{"meanwhile*", "s*"}));
}

TEST_F(StoreUserProjects, MembershipByHandReachesTheThreadAndDeletionTakesEveryRow) {
    add(segment("a", 10, "t"), {"hi"});
    add(segment("b", 20, "t"), {"hi"});
    add(segment("c", 30, "t"), {"hi"});
    add(discovered("d", 5), {"hi"});
    add(discovered("e", 5), {"hi"});
    store.saveUserProject(named("p", "P", {rule("/work/e")}));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"e*"}));

    // "c" is not named here but shares thread "t" with "a" and "b", so it gets a row too, with the
    // same date. "e" was in by the rule and becomes a hand decision.
    store.setMembership(true, {claudeKey("a"), claudeKey("b"), claudeKey("e")}, UserProjectID{"p"}, at(10));
    store.setMembership(false, {claudeKey("d")}, UserProjectID{"p"}, at(20));
    // An empty list of sessions is allowed and changes nothing.
    store.setMembership(true, {}, UserProjectID{"p"}, at(30));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a+", "b+", "c+", "d-", "e+"}));
    EXPECT_EQ(text("SELECT since FROM user_project_members WHERE session_key = ?", {claudeKey("c").rawValue()}),
              databaseDateText(at(10)));
    // The rule for /work/e still matches "e". A new pass must leave the hand-made row as it is and
    // not turn "e+" back into "e*".
    store.applyFolderRules();
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a+", "b+", "c+", "d-", "e+"}));

    store.deleteUserProject(UserProjectID{"p"});
    // Deleting a project that does not exist is no error.
    store.deleteUserProject(UserProjectID{"ghost"});
    for (const auto* table : {"user_projects", "user_project_folders", "user_project_members"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    // Only the project's own rows go; the five sessions remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 5);
}

class StoreFolderRules : public UserProjectTest {};

TEST_F(StoreFolderRules, ARuleTakesInItsFolderAndBelowOnItsOwnMachine) {
    const auto m1 = machineID("m1");
    const auto m2 = machineID("m2");
    add(in("app", "/a/app"), {"hi"});
    add(in("web", "/a/app/web"), {"hi"});
    // This folder begins with the same letters as /a/app but lies beside it, so a rule that
    // compared bare text prefixes would wrongly take it in.
    add(in("apple", "/a/apple"), {"hi"});
    add(in("other", "/b"), {"hi"});
    auto worktree = in("worktree", "/elsewhere");
    ProjectRef linked = project("/elsewhere");
    // The working folder lies outside /a/app. Only the shared git directory links this session to
    // the last rule in the table.
    linked.commonGitDirectory = std::filesystem::path("/repo/.git");
    add(worktree, {"hi"}, {{"/elsewhere", linked}});
    auto remote = discovered("remote", 10, m1);
    remote.workingDirectory = std::filesystem::path("/a/app");
    add(remote, {"hi"});
    auto far = discovered("far", 10, m2);
    far.workingDirectory = std::filesystem::path("/a/app");
    // Same folder as "remote" but on m2, and no case expects it: a rule without a machine covers
    // local sessions, and an "m1:" rule those of m1.
    add(far, {"hi"});

    const std::vector<std::pair<ProjectFolderRule, std::vector<std::string>>> cases{
        {rule("/a/app"), {"app", "web"}},
        {rule("/a/app/"), {"app", "web"}},
        {rule("/"), {"app", "apple", "other", "web", "worktree"}},
        {rule("m1:/a"), {"remote"}},
        {rule("m1:/"), {"remote"}},
        {rule("/a/app", ProjectFolderRule::includesExisting, "/repo/.git"), {"app", "web", "worktree"}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string id = "p" + std::to_string(index);
        // Each case gets a project of its own, and the same session may be a member of several, so
        // earlier cases do not disturb later ones.
        store.saveUserProject(named(id, id, {cases[index].first}));
        std::vector<std::string> expected;
        for (const auto& member : cases[index].second) expected.push_back(member + "*");
        EXPECT_EQ(members(id), expected) << cases[index].first.folder.rawValue();
    }
}

TEST_F(StoreFolderRules, ARuleCountsFromTheStartOfEachThread) {
    add(segment("old", 10, "t"), {"hi"});  // began at 10 - 60
    // "old" began at -50, before this rule's date of 100, so the rule passes it over.
    store.saveUserProject(named("now", "Now", {rule("/work", at(100))}));
    store.saveUserProject(named("all", "All", {rule("/work/fresh", at(100)), rule("/work")}));
    add(discovered("fresh", 200), {"hi"});
    // This segment began at 240, after the rule's date, but its thread began at -50. The start of
    // the thread decides, so "Now" does not take it in, while "fresh", begun at 140, is in.
    add(segment("later", 300, "t"), {"hi"});
    EXPECT_EQ(members("now"), (std::vector<std::string>{"fresh*"}));
    // The thread is in by its first segment's row; a later segment adds none of its own.
    EXPECT_EQ(members("all"), (std::vector<std::string>{"fresh*", "old*"}));
    // The segment has no row of its own, yet reading it reports the project, because membership is
    // looked up through the thread.
    EXPECT_EQ(store.session(claudeKey("later"))->userProjects, (std::vector<UserProjectID>{UserProjectID{"all"}}));
    // Of the two rules that take a session in, the earlier inclusion date is kept.
    EXPECT_EQ(text("SELECT rule_included_at FROM user_project_members WHERE project_id = 'all' AND session_key = ?",
                   {claudeKey("fresh").rawValue()}),
              databaseDateText(ProjectFolderRule::includesExisting));
}

TEST_F(StoreFolderRules, HandDecisionsAboutAnySegmentOfAThreadAlwaysWin) {
    add(discovered("kept", 10), {"hi"});
    add(segment("a", 10, "t"), {"hi"});
    add(discovered("c", 20), {"hi"});
    store.saveUserProject(named("p", "P"));
    // The decision is made before any rule exists, and the rule added next still has to respect
    // it.
    store.setMembership(false, {claudeKey("kept")}, UserProjectID{"p"}, at(1));
    update("p", [&](UserProject& project) { project.folders = {rule("/work")}; });
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a*", "c*", "kept-"}));

    store.setMembership(false, {claudeKey("a")}, UserProjectID{"p"}, at(2));
    // "c" turns out to continue the thread of "a", which the user kept out.
    auto joined = discovered("c", 20);
    // Now the session that a rule took in belongs to a thread the user kept out. Storing it again
    // must remove its "c*" row, not just refrain from adding one.
    joined.conversationID = "t";
    add(joined, {"hi"});
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a-", "kept-"}));
}

TEST_F(StoreFolderRules, ABatchStampsItsOwnSessionsUnlessThereAreTooManyToBind) {
    add(discovered("outside", 10), {"hi"});
    store.saveUserProject(named("p", "P"));
    // Written by SQL, the rule starts no pass of its own, so "outside" stays out until some later
    // pass looks at it.
    execute("INSERT INTO user_project_folders (project_id, machine, folder, included_at) VALUES ('p', '', '/work', ?)",
            {ProjectFolderRule::includesExisting});
    const auto batchOf = [&](const std::string& prefix, std::size_t size) {
        DiscoveryBatch batch;
        for (std::size_t index = 0; index < size; ++index) {
            batch.sessions.push_back(discovered(prefix + std::to_string(index), 10));
        }
        store.apply(batch, localClaude, {}, std::nullopt);
    };
    // A batch at the limit is checked by its own keys alone: its 500 sessions come in, and
    // "outside" does not, though the rule matches it.
    batchOf("bound", SQLiteSessionStore::stampKeyLimit);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_project_members"), 500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_project_members WHERE session_key = ?", {claudeKey("outside").rawValue()}),
              0);
    // One session more and the pass covers the whole store: the 500 from before, these 501 and now
    // "outside" make 1002.
    batchOf("all", SQLiteSessionStore::stampKeyLimit + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_project_members"), 1002);
}

TEST_F(StoreFolderRules, CountsAreOfPromptedThreadsAndRulesTakeInEveryStartedSession) {
    add(segment("a", 10, "t"), {"hi"});
    add(segment("b", 20, "t"), {"hi"});
    // A session without prompts is not counted as a match, but the rule still takes it in at the
    // end of this test.
    add(discovered("silent", 10), {});
    auto automated = discovered("automated", 10);
    automated.origin = SessionOrigin::automated;
    add(automated, {"hi"});
    auto gone = discovered("gone", 10);
    gone.availability = SessionAvailability::transcriptDeleted;
    add(gone, {"hi"});
    add(discovered("y", 10), {"hi"});

    EXPECT_EQ(store.folderMatchCount({}, std::nullopt), 0);
    // The two are thread "t", counted once for both segments, and "y". The silent, automated and
    // deleted sessions do not count.
    EXPECT_EQ(store.folderMatchCount({rule("/work")}, std::nullopt), 2);
    // Rules that overlap do not count a thread twice.
    EXPECT_EQ(store.folderMatchCount({rule("/work"), rule("/work/a"), rule("/work/y")}, std::nullopt), 2);

    auto archived = named("p", "P", {rule("/work")});
    archived.archivedAt = at(1);
    store.saveUserProject(archived);
    EXPECT_TRUE(members("p").empty());
    store.setMembership(true, {claudeKey("y")}, UserProjectID{"p"}, at(1));
    // Given a project, the count leaves out threads already in it: "y" was added by hand, so
    // thread "t" is left.
    EXPECT_EQ(store.folderMatchCount({rule("/work")}, UserProjectID{"p"}), 1);  // archived or not

    store.saveUserProject(named("q", "Q", {rule("/work")}));
    // Both segments of "t" were stored before this pass, so both get a row. The automated session
    // and the one with a deleted transcript are passed over.
    EXPECT_EQ(members("q"), (std::vector<std::string>{"a*", "b*", "silent*", "y*"}));
}

class StoreSnapshots : public UserProjectTest {};

TEST_F(StoreSnapshots, UndoRestoresTheChangedPartsAndKeepsTheOthers) {
    store.saveUserProject(named("p", "Alpha"));
    const auto before = snapshotOf("p");
    update("p", [](UserProject& project) { project.name = "Beta"; });
    const auto after = snapshotOf("p");
    update("p", [](UserProject& project) { project.foldsOlderSessions = false; });
    // The arguments are the state being undone, then the state to return to. What differs between
    // the two is written back, here the name; the folding setting is equal in both, so its later
    // change stays.
    store.revertUserProject(UserProjectID{"p"}, after, before);
    auto project = store.userProjects().at(0);
    EXPECT_EQ(project.name, "Alpha");
    EXPECT_FALSE(project.foldsOlderSessions);

    store.revertUserProject(UserProjectID{"p"}, before, after);  // redo
    // "p" is called "Beta" at this point, which frees "Alpha" for a second project. Undoing the
    // rename would now create a duplicate, so it throws and "p" keeps its name.
    store.saveUserProject(named("q", "Alpha"));
    EXPECT_THROW(store.revertUserProject(UserProjectID{"p"}, after, before), KestrowError);
    EXPECT_EQ(snapshotOf("p").project.name, "Beta");

    const auto now = snapshotOf("p");
    store.revertUserProject(UserProjectID{"p"}, now, now);
    EXPECT_EQ(snapshotOf("p"), now);
}

TEST_F(StoreSnapshots, UndoingAFolderTakesBackOnlyTheRowsItsOwnPassMade) {
    add(in("a", "/work/a"), {"hi"});
    store.saveUserProject(named("p", "P"));
    const auto before = snapshotOf("p");
    update("p", [&](UserProject& project) { project.folders = {rule("/work/a")}; });
    const auto after = snapshotOf("p");
    // This session comes in by the same rule, but after the second snapshot.
    add(in("later", "/work/a/sub", 20), {"hi"});
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a*", "later*"}));

    store.revertUserProject(UserProjectID{"p"}, after, before);
    EXPECT_TRUE(store.userProjects().at(0).folders.empty());
    // "a" goes because its row arose between the two snapshots. "later" is no part of that change
    // and stays, even though the rule that took it in is gone.
    EXPECT_EQ(members("p"), (std::vector<std::string>{"later*"}));
}

TEST_F(StoreSnapshots, UndoingAHandChangeRestoresTheEarlierRowOrNone) {
    add(discovered("a", 10), {"hi"});
    add(discovered("b", 10), {"hi"});
    store.saveUserProject(named("p", "P", {rule("/work/a")}));
    const auto before = snapshotOf("p");
    store.setMembership(false, {claudeKey("a")}, UserProjectID{"p"}, at(20));
    store.setMembership(true, {claudeKey("b")}, UserProjectID{"p"}, at(20));
    const auto after = snapshotOf("p");
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a-", "b+"}));

    // "a" gets back the row its rule had made, and "b", which had none before, loses its row. The
    // whole snapshot has to match, not just the marks.
    store.revertUserProject(UserProjectID{"p"}, after, before);
    EXPECT_EQ(snapshotOf("p"), before);
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a*"}));
}

TEST_F(StoreSnapshots, RevertingToNothingDeletesAndFromNothingRecreatesWhole) {
    add(discovered("a", 10), {"hi"});
    add(discovered("z", 10), {"hi"});
    add(discovered("ruled", 10), {"hi"});
    store.saveUserProject(named("p", "P", {rule("/work/z"), rule("/work/a")}));
    store.setTheme(ThemeID{"t"}, UserProjectID{"p"});
    store.setMembership(true, {claudeKey("z"), claudeKey("a")}, UserProjectID{"p"}, at(5));
    const auto whole = snapshotOf("p");
    EXPECT_EQ(whole.themeID, ThemeID{"t"});
    // Folders and members read back in sorted order, although both were given with "z" first.
    EXPECT_EQ(whole.project.folders, (std::vector<ProjectFolderRule>{rule("/work/a"), rule("/work/z")}));
    ASSERT_EQ(whole.members.size(), 2u);
    EXPECT_EQ(whole.members[0].key, claudeKey("a"));

    // No target state means the project did not exist before, so undoing deletes it along with its
    // member rows.
    store.revertUserProject(UserProjectID{"p"}, whole, std::nullopt);
    EXPECT_FALSE(store.snapshot(UserProjectID{"p"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_project_members"), 0);

    auto recreated = whole;
    // Placed second, between /work/a and /work/z, the added rule keeps the list sorted. Folders
    // read back sorted, so the comparison of whole projects below would fail with any other
    // position.
    recreated.project.folders.insert(recreated.project.folders.begin() + 1, rule("/work/ruled"));
    store.revertUserProject(UserProjectID{"p"}, std::nullopt, recreated);
    const auto back = snapshotOf("p");
    EXPECT_EQ(back.project, recreated.project);
    EXPECT_EQ(back.themeID, ThemeID{"t"});
    // Recreating restores the hand-made rows and also runs the rules, which is how "ruled" comes
    // in without being in the snapshot.
    EXPECT_EQ(members("p"), (std::vector<std::string>{"a+", "ruled*", "z+"}));

    store.deleteUserProject(UserProjectID{"p"});
    // The two states are equal, so there is no difference to write back, yet the project has to be
    // created anew from the target state.
    store.revertUserProject(UserProjectID{"p"}, whole, whole);  // onto a project deleted meanwhile
    EXPECT_EQ(snapshotOf("p").project, whole.project);
}

}  // namespace
}  // namespace kestrow
