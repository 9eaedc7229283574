/*
 * Drives a SQLite-backed session store and checks which rows its listing returns, in what order
 * and with which values. Sessions go in through the store's batch calls, user state mostly through
 * raw SQL, and results come back as lists, single summaries or an observed stream. Sessions
 * sharing a conversation ID collapse into one row, so many expectations turn on which segment
 * stands for its thread. Activity numbers set the default order, highest first. Other tests read
 * the listing statement's SQLite plan or the tables it touches, because index use and observation
 * depend on them.
 */
#include "KestrowCore/Store/SessionRow.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/LogCapture.h"

namespace kestrow {
namespace {

using testing::claudeKey;
using testing::discovered;

class StoreListing : public testing::StoreTest {
protected:
    // Builds one part of a thread: sessions given the same `thread` text are listed as a single
    // row. Without a title the session's title is left empty.
    DiscoveredSession segment(const std::string& id, double activity, const std::string& thread,
                              std::optional<std::string> title = std::nullopt) {
        auto session = discovered(id, activity);
        session.conversationID = thread;
        session.title = std::move(title);
        return session;
    }
    void setUser(const std::string& id, const std::string& assignments) {
        // The insert makes sure there is a row for the update to hit, and DO NOTHING keeps what an
        // earlier call for the same session wrote. `assignments` is pasted into the statement as
        // SQL, so its texts need their own quotes, while the key is bound.
        execute("INSERT INTO session_user (session_key) VALUES (?) ON CONFLICT DO NOTHING", {claudeKey(id).rawValue()});
        execute("UPDATE session_user SET " + assignments + " WHERE session_key = ?", {claudeKey(id).rawValue()});
    }
    using StoreTest::queryPlan;
    // SQLite's plan for the listing statement of `filter`.
    std::string queryPlan(const SessionFilter& filter) { return queryPlan(SQLiteSessionStore::query(filter)); }
    SessionSummary only(const SessionFilter& filter = {}) {
        const auto list = store.sessions(filter);
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? *store.session(claudeKey("missing")) : list.front();
    }
};

TEST_F(StoreListing, AThreadIsListedOnceByItsNewestVisibleSegment) {
    // Activities 30 and 25 put the thread ahead of `alone`; its two older segments would otherwise
    // follow at 20 and 10. The earlier titles come oldest first and leave out the head's own
    // title, Ship.
    addListed({segment("old", 10, "t", "Plan"), segment("mid", 20, "t", "Build"), segment("new", 30, "t", "Ship"),
               discovered("alone", 25)});
    const auto list = store.sessions({});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key.identifier(), "new");
    EXPECT_EQ(list[0].segmentCount, 3);
    EXPECT_EQ(list[0].earlierTitles, (std::vector<std::string>{"Plan", "Build"}));
    EXPECT_EQ(list[1].key.identifier(), "alone");
    EXPECT_EQ(list[1].segmentCount, 1);

    // Hidden segments neither represent nor count.
    setUser("new", "archived = 1");
    // With `new` archived and `mid` automated, only `old` can stand for the thread. Its activity
    // of 10 now ranks the thread below `alone` at 25, so it moves to index 1 and no title is left
    // to call earlier.
    execute("UPDATE sessions SET origin = 'automated' WHERE session_key = ?", {claudeKey("mid").rawValue()});
    const auto hidden = store.sessions({});
    ASSERT_EQ(hidden.size(), 2u);
    EXPECT_EQ(hidden[1].key.identifier(), "old");
    EXPECT_EQ(hidden[1].segmentCount, 1);
    EXPECT_TRUE(hidden[1].earlierTitles.empty());

    SessionFilter limited;
    // The limit cuts after ordering: of `alone` (25) and `old` (10) the first survives.
    limited.limit = 1;
    EXPECT_EQ(listedKeys(limited), (std::vector<std::string>{"alone"}));
}

TEST_F(StoreListing, EverySegmentReadsItsThreadsNamePinAndTags) {
    addListed({segment("a", 10, "t"), segment("b", 20, "t"), segment("c", 30, "t"), discovered("solo", 5)});
    // Name, pin and tags are spread over different segments on purpose: the name sits on `a`, the
    // pin on `b`, and both `a` and `b` have tags.
    setUser("a", "user_name = 'Named', tags = '[\"b\"]', last_opened_at = '2024-03-05 12:00:00.000'");
    setUser("b", "tags = '[\"a\"]', pinned = 1");
    // Gives `c` a user row that sets no name, pin or tags, so the existence of a row must not stop
    // the lookup from reaching the other segments.
    setUser("c", "archived = 0");
    for (const auto& id : {"a", "b", "c"}) {
        const auto summary = store.session(claudeKey(id));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->displayName, "Named") << id;
        EXPECT_EQ(summary->displayNameSource, SessionSummary::DisplayNameSource::userName);
        EXPECT_TRUE(summary->isPinned) << id;
        // The time of last opening belongs to one segment and does not spread over the thread as
        // the name and the pin do.
        EXPECT_EQ(summary->lastOpenedAt.has_value(), std::string(id) == "a");
    }
    // `c` has no tags of its own and reads those of `b` (activity 20) rather than those of `a`
    // (activity 10). `a` has its own and keeps them, so tags are chosen as a whole list and not
    // merged.
    EXPECT_EQ(store.session(claudeKey("c"))->tags, (std::vector<std::string>{"a"}));
    EXPECT_EQ(store.session(claudeKey("a"))->tags, (std::vector<std::string>{"b"}));
    // `setUser` is not called for `solo`, so these are the values a session has before the user
    // touches it.
    const auto solo = store.session(claudeKey("solo"));
    EXPECT_FALSE(solo->isPinned);
    EXPECT_FALSE(solo->isArchived);
    EXPECT_TRUE(solo->tags.empty());
    EXPECT_TRUE(solo->userProjects.empty());
    EXPECT_EQ(solo->displayName, "hi solo");

    // Read together, each is what it reads alone; a key without a row reads as none.
    const std::vector<SessionKey> keys{claudeKey("c"), claudeKey("missing"), claudeKey("a"), claudeKey("solo")};
    // The keys are in neither activity nor name order and include an absent one, so comparing
    // whole vectors also proves that results come back in the order asked for, with an empty
    // optional holding the place of the absent key.
    std::vector<std::optional<SessionSummary>> alone;
    for (const SessionKey& key : keys) alone.push_back(store.session(key));
    EXPECT_EQ(store.sessionsByKey(keys), alone);
    EXPECT_TRUE(store.sessionsByKey({}).empty());
}

TEST_F(StoreListing, ThreadMembershipIsDecidedByTheLatestRowOfAnySegment) {
    addListed({segment("a", 10, "t"), segment("b", 20, "t"), discovered("solo", 5)});
    execute("INSERT INTO user_projects (id, name, created_at) VALUES ('P', 'P', '2024-01-01 00:00:00.000'), "
            "('Q', 'Q', '2024-01-01 00:00:00.000')");
    // Leaving a project is written as a further row with `member` 0, not as a deletion, so `since`
    // decides between the rows of one project.
    const auto member = [&](const std::string& project, const std::string& id, int isMember, const std::string& since) {
        execute("INSERT INTO user_project_members (project_id, session_key, member, since) VALUES (?, ?, ?, ?)",
                {project, claudeKey(id).rawValue(), isMember, since});
    };
    member("P", "a", 1, "2024-01-01 00:00:00.000");
    member("Q", "a", 1, "2024-01-02 00:00:00.000");
    // For P the thread has `a` joining on 1 January and `b` leaving on 3 January; the later row
    // wins and the whole thread is out of P. Q has only the joining row of 2 January, so the
    // thread stays in Q.
    member("P", "b", 0, "2024-01-03 00:00:00.000");
    member("P", "solo", 1, "2024-01-01 00:00:00.000");
    const auto ids = [](const SessionSummary& summary) {
        std::vector<std::string> texts;
        for (const auto& id : summary.userProjects) texts.push_back(id.rawValue);
        return texts;
    };
    // `a` reads Q alone although its own row for P says it is a member, because the later row on
    // `b` overrules it.
    EXPECT_EQ(ids(*store.session(claudeKey("a"))), (std::vector<std::string>{"Q"}));
    EXPECT_EQ(ids(*store.session(claudeKey("solo"))), (std::vector<std::string>{"P"}));
    SessionFilter members;
    members.userProjectMembers = true;
    members.includeUnlisted = true;  // has no effect beside userProjectMembers
    // The thread appears as its head `b` (20), though the membership in Q was written on `a`.
    // `solo` follows with activity 5.
    EXPECT_EQ(listedKeys(members), (std::vector<std::string>{"b", "solo"}));
}

TEST_F(StoreListing, VisibilityRuleAndFilters) {
    auto codex = discovered("x", 50);
    // The provider is held in the key as well as in its own field, so both have to change for the
    // session to count as a Codex one.
    codex.key = SessionKey::session(ProviderID::codex, "x");
    codex.provider = ProviderID::codex;
    DiscoveryBatch codexBatch;
    codexBatch.sessions = {codex};
    // The chunk supplies a prompt, which a session needs to be listed; `promptless` below is left
    // out for want of one.
    codexBatch.chunks = {testing::chunk(testing::transcriptSource("x"), {{codex.key, {testing::prompt(0, "q")}}})};
    store.apply(codexBatch, ProviderInstance{std::nullopt, ProviderID::codex}, {}, std::nullopt);

    auto missing = discovered("missing", 40);
    missing.availability = SessionAvailability::folderMissing;
    // Starts with the same availability as `missing`. The project override set further down is the
    // one difference that brings it back into the list.
    auto moved = discovered("moved", 35);
    moved.availability = SessionAvailability::folderMissing;
    auto deleted = discovered("deleted", 30);
    deleted.availability = SessionAvailability::transcriptDeleted;
    auto automated = discovered("automated", 20);
    automated.origin = SessionOrigin::automated;
    addListed({missing, moved, deleted, automated, discovered("plain", 10)});
    // Applied without a chunk, hence without a prompt. At activity 60 it would lead the list if it
    // were let in, so its absence cannot be put down to order.
    store.apply(DiscoveryBatch{{discovered("promptless", 60)}, false, {}, {}, {}}, testing::localClaude, {}, std::nullopt);
    setUser("moved", "project_override = '/new/home'");
    setUser("plain", "archived = 1");

    // Of seven sessions two pass: `missing` has lost its folder, `deleted` its transcript,
    // `automated` was not started by the user, `plain` is archived and `promptless` has no prompt.
    EXPECT_EQ(listedKeys(), (std::vector<std::string>{"x", "moved"}));
    SessionFilter all;
    all.includeUnlisted = true;
    all.showArchived = true;
    // Both switches are set here, one for the sessions hidden by the listing rule and one for the
    // archived `plain`. The seven are `x`, the five added together and `promptless`.
    EXPECT_EQ(listedKeys(all).size(), 7u);

    SessionFilter archived;
    archived.archivedOnly = true;
    archived.showArchived = true;
    EXPECT_EQ(listedKeys(archived), (std::vector<std::string>{"plain"}));

    // An empty provider set means no restriction, so it must list the same number of sessions as a
    // set naming both providers.
    for (const auto& providers : {std::set<ProviderID>{}, std::set<ProviderID>{ProviderID::claude, ProviderID::codex}}) {
        SessionFilter filter;
        filter.providers = providers;
        EXPECT_EQ(listedKeys(filter).size(), 2u);
    }
    SessionFilter codexOnly;
    codexOnly.providers = {ProviderID::codex};
    EXPECT_EQ(listedKeys(codexOnly), (std::vector<std::string>{"x"}));

    // The project filter follows the user's override in, and out of, a folder.
    SessionFilter project;
    project.project = ProjectKey(std::nullopt, "/new/home");
    EXPECT_EQ(listedKeys(project), (std::vector<std::string>{"moved"}));

    SessionFilter onThisComputer;
    // Nothing here was applied under a machine ID, so both visible sessions belong to this
    // computer and the filter for `m1` finds none.
    onThisComputer.machine = MachineScope::thisComputer();
    EXPECT_EQ(listedKeys(onThisComputer).size(), 2u);
    SessionFilter onMachine;
    onMachine.machine = MachineScope::of(testing::machineID("m1"));
    EXPECT_TRUE(listedKeys(onMachine).empty());
}

TEST_F(StoreListing, ProjectFilterMatchesTheProjectsCanonicalKeyUnlessOverridden) {
    ProjectRef app;
    app.path = "/src/app";
    auto inApp = discovered("in", 10);
    // The trailing slash makes this folder's text differ from the project's path. The session must
    // still be found under `/src/app`, which a filter comparing folder texts would miss.
    inApp.workingDirectory = std::filesystem::path("/src/app/");
    auto leaving = discovered("leaving", 20);
    leaving.workingDirectory = std::filesystem::path("/src/app");
    DiscoveryBatch batch;
    batch.sessions = {inApp, leaving};
    for (const auto& session : batch.sessions) {
        batch.chunks.push_back(testing::chunk(testing::transcriptSource(session.id), {{session.key, {testing::prompt(0, "q")}}}));
    }
    // The map ties the folder to its project, so the sessions can be matched through the project
    // and not just through their own folder.
    store.apply(batch, testing::localClaude, {{"/src/app", app}}, std::nullopt);
    // The working directory of `leaving` stays `/src/app`; the override alone takes it out of the
    // filter's result.
    setUser("leaving", "project_override = '/src/other'");
    SessionFilter filter;
    filter.project = ProjectKey(std::nullopt, "/src/app");
    EXPECT_EQ(listedKeys(filter), (std::vector<std::string>{"in"}));
    EXPECT_EQ(store.session(claudeKey("in"))->project->path, "/src/app");
}

// Listings share the folder and project values their rows name, from one listing to the next,
// yet a project whose columns changed, or a folder override, is made anew.
TEST_F(StoreListing, ListingsShareFolderValuesYetFollowWhatChanged) {
    auto a = discovered("a", 10);
    auto b = discovered("b", 20);
    // Puts both sessions in one folder, so that their rows name the same folder and the same
    // project and have something to share.
    b.workingDirectory = a.workingDirectory;
    ProjectRef project;
    project.path = "/work/a";
    DiscoveryBatch batch;
    batch.sessions = {a, b};
    for (const auto& session : batch.sessions) {
        batch.chunks.push_back(testing::chunk(testing::transcriptSource(session.id), {{session.key, {testing::prompt(0, "q")}}}));
    }
    store.apply(batch, testing::localClaude, {{"/work/a", project}}, std::nullopt);
    const auto first = store.sessions({});
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[0].project);
    EXPECT_TRUE(first[0].project.isSameAs(first[1].project)) << "one folder, one value";
    EXPECT_TRUE(first[0].workingDirectory.isSameAs(first[1].workingDirectory));
    // Nothing was written between the two listings, so the second has to hand out the values that
    // the first one made.
    const auto again = store.sessions({});
    EXPECT_TRUE(again[1].project.isSameAs(first[1].project)) << "kept from one listing to the next";
    EXPECT_TRUE(again[1].workingDirectory.isSameAs(first[1].workingDirectory));

    project.repositoryRoot = "/work/a";
    project.gitDirectory = "/work/a/.git";
    project.commonGitDirectory = "/work/a/.git";
    // The path is unchanged and only the Git columns are new. Values kept by path alone would
    // still give the project without a repository here.
    store.apply(batch, testing::localClaude, {{"/work/a", project}}, std::nullopt);
    // Written with a trailing slash and expected back without it: the project path, the working
    // directory and the project directory all read `/elsewhere`.
    store.setProjectOverride(std::filesystem::path("/elsewhere/"), b.key);
    const auto changed = store.sessions({});
    ASSERT_EQ(changed.size(), 2u);
    // Rows are picked by key, so the checks do not depend on which of the two is listed first.
    const auto& inRepository = changed[0].key == a.key ? changed[0] : changed[1];
    const auto& overridden = changed[0].key == b.key ? changed[0] : changed[1];
    EXPECT_EQ(inRepository.project->repositoryRoot, std::filesystem::path("/work/a"))
        << "the project's new columns, not the kept value";
    EXPECT_EQ(inRepository.project->commonGitDirectory, std::filesystem::path("/work/a/.git"));
    EXPECT_EQ(overridden.project->path, "/elsewhere");
    EXPECT_EQ(overridden.workingDirectory, std::filesystem::path("/elsewhere"));
    EXPECT_EQ(overridden.projectDirectory, std::filesystem::path("/elsewhere"));
    EXPECT_EQ(inRepository.workingDirectory, std::filesystem::path("/work/a"));

    // An override naming the path of another row's project is a project of that path alone.
    store.setProjectOverride(std::filesystem::path("/work/a"), b.key);
    const auto same = store.sessions({});
    ASSERT_EQ(same.size(), 2u);
    for (const auto& row : same) {
        ASSERT_TRUE(row.project);
        EXPECT_EQ(row.project->path, "/work/a");
        // Both rows now read the path `/work/a`, but only `a` has the repository columns. The
        // overridden `b` must not borrow them from the project that shares its path.
        EXPECT_EQ(row.project->repositoryRoot.has_value(), row.key == a.key) << row.key.rawValue();
    }

    // The same path on another computer is that computer's project, in the same listing.
    const MachineID box = testing::machineID("box");
    // The third argument places the session on another computer, and its folder text is the same
    // as that of `a`.
    auto far = discovered("far", 30, box);
    far.workingDirectory = a.workingDirectory;
    DiscoveryBatch remote;
    remote.sessions = {far};
    remote.chunks.push_back(testing::chunk(
        QuerySource{"box/claude:transcript:far", ProviderID::claude, QuerySource::Kind::transcript, "/t"},
        {{far.key, {testing::prompt(0, "q")}}}, QueryChunk::Mode::replaceAll));
    // The machine is named in the provider instance too, and the project sent along has a path but
    // no Git columns.
    store.apply(remote, ProviderInstance{box, ProviderID::claude}, {{"/work/a", ProjectRef{"/work/a"}}}, std::nullopt);
    const auto both = store.sessions({});
    ASSERT_EQ(both.size(), 3u);
    // Three rows name `/work/a` and need three distinct projects: `a` with its repository, `b`
    // through its override without one, and `far` on the machine `box`. Values shared by path
    // alone would mix them up.
    for (const auto& row : both) {
        ASSERT_TRUE(row.project) << row.key.rawValue();
        EXPECT_EQ(row.project->machine, row.key.machine());
        EXPECT_EQ(row.project->repositoryRoot.has_value(), row.key == a.key) << row.key.rawValue();
    }
}

// A listing's branches and prompts lie in blocks shared by its rows: a row kept after its list
// and every other row are gone keeps them, and reads as the same row listed again.
TEST_F(StoreListing, ARowKeptAfterItsListKeepsItsBranchAndPrompts) {
    DiscoveryBatch batch;
    // The number is both the activity and part of every text, so a row that read a neighbour's
    // branch or prompt would show the wrong number.
    for (int number = 0; number < 40; ++number) {
        auto session = discovered("s" + std::to_string(number), number);
        session.gitBranch = "feature/" + std::to_string(number) + "-" + std::string(40, 'b');
        batch.sessions.push_back(session);
        const std::string first = std::to_string(number) + " first " + std::string(600, 'f');
        const std::string last = std::to_string(number) + " last " + std::string(300, 'l');
        batch.chunks.push_back(testing::chunk(testing::transcriptSource(session.id),
                                              {{session.key, {testing::prompt(0, first), testing::prompt(1, last)}}},
                                              QueryChunk::Mode::replaceAll));
    }
    store.apply(batch, testing::localClaude, {}, std::nullopt);
    // Declared outside the block below so that these copies outlive the list and the 37 rows not
    // kept.
    std::vector<SessionSummary> kept;
    {
        const auto list = store.sessions({});
        ASSERT_EQ(list.size(), 40u);
        // Activity runs from 0 to 39 and the newest comes first, so this keeps `s39`, `s22` (index
        // 17) and `s0`: both ends and one from the middle.
        kept = {list.front(), list[17], list.back()};
    }
    for (const auto& row : kept) {
        // Drops the leading `s`, which leaves the number that the texts were built from.
        const auto number = row.key.identifier().substr(1);
        EXPECT_EQ(row.gitBranch, "feature/" + number + "-" + std::string(40, 'b'));
        EXPECT_EQ(row.firstQuery, number + " first " + std::string(600, 'f'));
        EXPECT_EQ(row.lastQuery, number + " last " + std::string(300, 'l'));
        EXPECT_EQ(store.session(row.key), row) << "read alone, each text in a block of its own";
    }
    const auto again = store.sessions({});
    EXPECT_EQ(again.front(), kept[0]);
    EXPECT_EQ(again[17], kept[1]);
    EXPECT_EQ(again.back(), kept[2]);
}

TEST_F(StoreListing, OrdersWithPinnedFirstAndSessionKeysBreakingTies) {
    auto a = discovered("a", 10);
    auto b = discovered("b", 10);
    auto c = discovered("c", 30);
    c.createdAt.reset();
    a.title = "zeta";
    b.title = "Alpha";
    c.title = "beta";
    // Inserted as c, b, a, the reverse of the key order, so a tie settled by insertion would show
    // up as a wrong result.
    addListed({c, b, a});
    setUser("a", "pinned = 1, last_opened_at = '2024-03-05 12:00:00.000'");
    struct Case {
        SessionFilter::Sort sort;
        bool pinnedFirst;
        std::vector<std::string> expected;
    };
    // `a` and `b` tie at activity 10 and fall back to the key. `c` has no creation time and comes
    // last when sorted by creation. Only `a` was ever opened; behind it `c` precedes `b`, in line
    // with activity 30 against 10 and not with the keys. The pin moves `a` to the front only where
    // `pinnedFirst` is true.
    const std::vector<Case> cases{
        {SessionFilter::Sort::lastActivity, false, {"c", "a", "b"}},
        {SessionFilter::Sort::lastActivity, true, {"a", "c", "b"}},
        {SessionFilter::Sort::name, false, {"b", "c", "a"}},
        {SessionFilter::Sort::name, true, {"a", "b", "c"}},
        {SessionFilter::Sort::created, false, {"a", "b", "c"}},
        {SessionFilter::Sort::lastOpened, false, {"a", "c", "b"}},
    };
    for (const auto& [sort, pinnedFirst, expected] : cases) {
        SessionFilter filter;
        filter.sort = sort;
        filter.pinnedFirst = pinnedFirst;
        EXPECT_EQ(listedKeys(filter), expected);
    }
    SessionFilter pinned;
    pinned.pinnedOnly = true;
    EXPECT_EQ(listedKeys(pinned), (std::vector<std::string>{"a"}));
}

// The session list's own order (pinned first, then by activity) is read in index order: no
// statement sorts ten thousand rows on every commit.
TEST_F(StoreListing, TheListedHeadsAreReadInTheOrderOfAnIndex) {
    for (const bool pinnedFirst : {false, true}) {
        SessionFilter filter;
        filter.pinnedFirst = pinnedFirst;
        const auto plan = queryPlan(filter);
        // SQLite's plan mentions a temporary B-tree when it has to sort rows itself, so the
        // absence of that text shows that the index already delivers the order.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        EXPECT_NE(plan.find("USING INDEX sessions_listed_on"), std::string::npos) << plan;
    }
}

// The project members' list reads the sessions that have memberships through their index, not
// every session, in the statement that collapses its threads and everywhere else.
TEST_F(StoreListing, TheProjectMembersAreReadThroughTheIndexOfSessionsWithMemberships) {
    SessionFilter filter;
    filter.userProjectMembers = true;
    // Archived sessions are asked for as well, so the membership index has to serve the query
    // without help from the archived condition.
    filter.showArchived = true;
    filter.pinnedFirst = true;
    const auto plan = queryPlan(filter);
    EXPECT_NE(plan.find("USING INDEX sessions_with_memberships"), std::string::npos) << plan;
    // The newline matters: SQLite prints a full scan of the table as `SCAN s` and nothing more,
    // while a scan through an index continues on the same line and is allowed.
    EXPECT_EQ(plan.find("SCAN s\n"), std::string::npos) << plan;
}

// Memberships are read from the session rows their triggers write, so a membership commit still
// reaches the observation through the sessions table.
TEST_F(StoreListing, TheListingReadsExactlyTheTablesItsObservationFollows) {
    const auto [sql, arguments] = SQLiteSessionStore::query({});
    std::set<std::string> region;
    // The two names come from a structured binding, which a lambda cannot capture by plain
    // reference before C++20; the init-captures give it ordinary references instead.
    read([&, &sql = sql, &arguments = arguments](DatabaseConnection& db) {
        DatabaseConnection::RegionTracking tracking(db, region);
        // The rows themselves do not matter. Running the statement while tracking is on fills
        // `region` with the tables it reads.
        db.forEachRow(sql, arguments, [](const Row&) {});
    });
    // The comparison is exact in both directions: a table too many would cause needless refetches,
    // and one too few would let a commit go unnoticed. The membership table is absent on purpose.
    EXPECT_EQ(region, (std::set<std::string>{"projects", "session_user", "sessions"}));
}

TEST_F(StoreListing, ObservationDeliversTheListAfterEachRelevantCommit) {
    addListed({discovered("a", 10)});
    auto stream = store.observeSessions({});
    // The first value is the current list and arrives without a commit.
    const auto first = stream.next();
    ASSERT_TRUE(first && std::holds_alternative<SessionList>(*first));
    EXPECT_EQ(std::get<0>(*first).size(), 1u);
    // The commit leaves the sessions table to itself and writes only the user row, which has to be
    // enough to bring a new list.
    execute("INSERT INTO session_user (session_key, pinned) VALUES (?, 1)", {claudeKey("a").rawValue()});
    const auto second = stream.next();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::get<0>(*second).front().isPinned);
}


// A refetch hands on the rows a commit left alone as the very summaries of the list before, and
// builds again every row whose columns changed, also where the change was written on another
// row (a thread's earlier titles) or in a joined table (the user row, the project).
TEST_F(StoreListing, ARefetchKeepsTheRowsACommitLeftAloneAndRebuildsTheOthers) {
    // Five sessions make four rows, since `old` and `new` share a thread and `new` stands for it.
    addListed({discovered("a", 10), discovered("b", 20), discovered("alone", 40), segment("old", 30, "t", "Plan"),
               segment("new", 35, "t", "Ship")});
    execute("INSERT INTO projects (path, name) VALUES ('/work/web', 'web')");
    execute("UPDATE sessions SET project_id = (SELECT id FROM projects) WHERE session_key = ?",
            {claudeKey("alone").rawValue()});
    auto stream = store.observeSessions({});
    // An ended stream gives an empty list here, so the size check that follows stops the test with
    // a clear message.
    auto next = [&] {
        auto value = stream.next();
        EXPECT_TRUE(value && std::holds_alternative<SessionList>(*value));
        return value ? std::get<SessionList>(*value) : SessionList();
    };
    // Hands out the list's own row handle rather than a copy of the summary, because the test has
    // to tell a row passed on from one built again with equal content.
    auto rowOf = [](const SessionList& list, const std::string& id) -> SessionList::Row {
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (list[index].key.identifier() == id) return list.row(index);
        }
        ADD_FAILURE() << id << " is not listed";
        return nullptr;
    };
    auto before = next();
    ASSERT_EQ(before.size(), 4u);

    struct Case {
        std::string change;
        std::vector<std::string> changed;
    };
    // Each change is written somewhere other than the listed session's own row: the user row of
    // `b`, the hidden segment `old` whose title shows on `new`, and the project joined to `alone`.
    const std::vector<Case> cases{
        {"INSERT INTO session_user (session_key, user_name) VALUES ('" + claudeKey("b").rawValue() + "', 'Renamed')",
         {"b"}},
        {"UPDATE sessions SET provider_title = 'Planned' WHERE session_key = '" + claudeKey("old").rawValue() + "'",
         {"new"}},
        {"UPDATE projects SET missing = 1", {"alone"}},
    };
    for (const auto& step : cases) {
        execute(step.change);
        const auto after = next();
        ASSERT_EQ(after.size(), before.size()) << step.change;
        for (const auto& id : {"a", "b", "alone", "new"}) {
            const bool changed = std::find(step.changed.begin(), step.changed.end(), id) != step.changed.end();
            const auto was = rowOf(before, id);
            const auto is = rowOf(after, id);
            // `rowOf` has already recorded the failure; this only avoids following an empty
            // handle.
            if (!was || !is) continue;
            // Compares the handles, not the contents: an untouched row must be the same object as
            // before. The check below compares the contents of a changed row, so building it again
            // without the new value fails too.
            EXPECT_EQ(was == is, !changed) << id << " after " << step.change;
            if (changed) {
                EXPECT_NE(*was, *is) << id << " after " << step.change;
            }
        }
        // Each step is measured against the list just before it. `b`, built again in the first
        // step, must therefore be handed on unchanged in the second.
        before = after;
    }
    const auto renamed = rowOf(before, "b");
    const auto head = rowOf(before, "new");
    const auto inProject = rowOf(before, "alone");
    ASSERT_TRUE(renamed && head && inProject && inProject->project);
    EXPECT_EQ(renamed->displayName, "Renamed");
    EXPECT_EQ(head->earlierTitles, (std::vector<std::string>{"Planned"}));
    EXPECT_TRUE(inProject->project->isMissing);
}
// The statement reads no membership row, so a membership commit reaches the observed list only
// through the session rows its triggers write.
TEST_F(StoreListing, AnObservedProjectMembersListFollowsMembershipCommits) {
    addListed({discovered("solo", 10), segment("a", 20, "t"), segment("b", 30, "t")});
    execute("INSERT INTO user_projects (id, name, created_at) VALUES ('P', 'P', '2024-01-01 00:00:00.000')");
    SessionFilter filter;
    filter.userProjectMembers = true;
    auto stream = store.observeSessions(filter);
    const auto keysOf = [](const std::optional<SessionListResult>& result) {
        std::vector<std::string> keys;
        const auto* list = result ? std::get_if<SessionList>(&*result) : nullptr;
        // A text that cannot be a session ID here, so an ended stream or an error is not mistaken
        // for the empty list expected first.
        if (!list) return std::vector<std::string>{"no list"};
        for (const auto& summary : *list) keys.push_back(summary.key.identifier());
        return keys;
    };
    EXPECT_EQ(keysOf(stream.next()), std::vector<std::string>{});
    store.setMembership(true, {claudeKey("solo")}, UserProjectID{"P"}, testing::at(1));
    EXPECT_EQ(keysOf(stream.next()), (std::vector<std::string>{"solo"}));
    // Written straight to the table on `a`, which is not the head of its thread. The list must
    // still gain `b`, so the triggers have to reach the other segments, and they work for writes
    // that do not go through `setMembership`.
    execute("INSERT INTO user_project_members (project_id, session_key, member, since) "
            "VALUES ('P', ?, 1, '2024-03-05 12:00:02.000')",
            {claudeKey("a").rawValue()});
    EXPECT_EQ(keysOf(stream.next()), (std::vector<std::string>{"b", "solo"}));
    // The time is later than that of the joining above (3 against 1), which lets the removal win
    // as the latest row.
    store.setMembership(false, {claudeKey("solo")}, UserProjectID{"P"}, testing::at(3));
    EXPECT_EQ(keysOf(stream.next()), (std::vector<std::string>{"b"}));
}

TEST_F(StoreListing, AFailingObservationReportsOnceLogsAndEnds) {
    // Set up before the observation starts, so that whatever it logs is captured.
    testing::LogCapture log;
    auto stream = store.observeSessions({});
    // Takes the first list while the table still exists, so that the next value can only come from
    // the failing fetch.
    ASSERT_TRUE(stream.next());
    execute("DROP TABLE session_user");  // the next fetch cannot run
    const auto failure = stream.next();
    ASSERT_TRUE(failure);
    ASSERT_TRUE(std::holds_alternative<KestrowError>(*failure));
    EXPECT_EQ(std::get<KestrowError>(*failure).kind(), KestrowError::Kind::store);
    // The error is the last value: the stream then ends instead of trying again and reporting the
    // same failure over and over.
    EXPECT_EQ(stream.next(), std::nullopt);
    // One message and no more, with the error's detail masked in the log; the caller gets it
    // through the stream.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"session observation stopped: <private>"}));
}

}  // namespace
}  // namespace kestrow
