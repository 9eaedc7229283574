/*
 * Checks how the session list sorts conversations into recent and earlier tiers, and how it folds
 * the earlier ones away. A settle reads the store's activity and replaces settledTiers; tier()
 * then answers from that value, and listLayout() splits the groups by it into current and dormant
 * ones. TierFixture supplies the model with its settings, index status and a fixed calendar, and
 * FoldFixture adds four stored sessions on top. Delays run on the fixture's timers and pass only
 * when a test advances them, while the reads finish in turns of the event loop, so the tests
 * combine advance with qWaitFor.
 */
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace kestrow::testing::appmodel {
namespace {

// A fixed zero offset keeps the day boundaries the same whatever time zone the tests run in.
const DayCalendar utc = DayCalendar::fixedOffset(std::chrono::seconds(0));
// A whole number of days after Date{}, so the dates derived from it fall on a known hour.
const Date today = Date{} + std::chrono::days(20000);

// Counts back whole days and then adds the hour: daysAgo(40) is noon forty days before today, and
// daysAgo(3, 0h) is the very start of the day three days back.
Date daysAgo(int days, std::chrono::hours hour = 12h) { return today - std::chrono::days(days) + hour; }

// Creation and last activity get the same time, so the two can't point to different tiers.
SessionSummary inFolder(const std::string& raw, const std::string& folder, Date lastActivity = today) {
    auto summary = summaryOf(raw);
    summary.project = ProjectRef{.path = folder};
    summary.lastActivityAt = lastActivity;
    summary.createdAt = lastActivity;
    return summary;
}

// The index starts out unsettled, the state in which arriving rows bring on a settle; a test ends
// that state with index->settled().
struct TierFixture : Fixture {
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
    std::shared_ptr<IndexStatus> index = std::make_shared<IndexStatus>(false);

    std::shared_ptr<AppModel> tiered(bool withSettings = true) {
        AppModel::Services services{store, runner, wallClock, timers, WindowID::primary(), openSessions, nullptr, machines};
        // Passing no settings lets a test see what the list falls back to.
        services.settings = withSettings ? settings : nullptr;
        services.indexStatus = index;
        auto made = AppModel::make(std::move(services));
        // Set before the caller restores the model, so that the first settle already counts its
        // days in this calendar.
        made->sessionList().tierCalendar = utc;
        return made;
    }
    // Starts the model over the stored sessions and waits for its first settle.
    std::shared_ptr<AppModel> listing(const std::vector<SessionSummary>& sessions, ListActivity activity) {
        // Sessions, activity and listsRows are all in place before the model exists, so its first
        // rows and first settle see the complete store.
        for (const auto& session : sessions) store->putSession(session);
        store->setActivity(std::move(activity));
        store->listsRows = true;
        auto made = tiered();
        restored(made);
        // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return made->sessionList().settledTiers.get().has_value(); }, 10000));
        return made;
    }
};

// A person who prompted something on each of the last ten days, and these sessions as given.
ListActivity promptedOn(const std::vector<std::pair<SessionSummary, Date>>& prompts) {
    ListActivity activity;
    // Ten days in a row, each with a prompt at noon, give the list enough working days to find
    // where the recent ones begin. A session's own prompt forty days back only adds an older day
    // and leaves these as they are.
    for (int day = 0; day < 10; ++day) activity.promptTimes.push_back(daysAgo(day));
    for (const auto& [session, at] : prompts) {
        // Filed by thread: two sessions of one conversation share an entry, and the later pair in
        // the list decides its time.
        activity.threads[session.activityThread()] = ThreadActivity{at, false};
        activity.promptTimes.push_back(at);
    }
    return activity;
}

// The tiers look a row's thread up without making it: the look-up must find exactly the threads
// the row's own thread equals.
TEST(ListTiers, ARowFindsExactlyItsOwnThreadInASetOfThreads) {
    auto inConversation = [](const std::string& raw, const char* conversation) {
        auto s = summaryOf(raw);
        s.conversationID = conversation;
        return s;
    };
    // The rows differ in one respect at a time: no conversation id, one conversation on this
    // computer and on two machines, another conversation, and an id that equals the name in
    // another row's key.
    const std::vector<SessionSummary> rows{
        summaryOf("claude:alone"),
        summaryOf("claude:other"),
        inConversation("claude:here", "conv"),
        inConversation("claude:there@a1b2c3d4e5f60718", "conv"),
        inConversation("claude:elsewhere@0f1e2d3c4b5a6978", "conv"),
        inConversation("claude:later", "conv-2"),
        inConversation("claude:alone", "alone"),  // a conversation named like another row's key
    };
    // The thread a row makes for itself serves as the reference. Each of the seven rows is held
    // alone in the set while all seven are looked up, 49 pairs, so a ThreadOf that hashes or
    // compares differently shows up with the pair it gets wrong.
    for (std::size_t held = 0; held < rows.size(); ++held) {
        const ThreadSet set{rows[held].activityThread()};
        for (const auto& row : rows) {
            SCOPED_TRACE(rows[held].key.rawValue() + " held, " + row.key.rawValue() + " looked up");
            EXPECT_EQ(set.contains(ThreadOf(row)), set.contains(row.activityThread()));
        }
    }
}

// A row keeps the tier its conversation was settled with while it stands in the list; a row
// that replaced it, a summary of no list and a new settle are each looked up afresh.
TEST(ListTiers, TheRowsSettledTiersFollowTheListAndTheSettle) {
    auto withConversation = [](const std::string& raw, const std::string& conversation) {
        auto summary = summaryOf(raw);
        summary.conversationID = conversation;
        return summary;
    };
    const auto a = withConversation("claude:a", "one");
    const auto b = withConversation("claude:b", "two");
    const auto c = summaryOf("claude:c");
    // Covers a and b but leaves out c, the conversation unknown to this settle.
    const SettledRowTiers::Tiers first = std::make_shared<const ThreadMap<ListTier>>(ThreadMap<ListTier>{
        {a.activityThread(), ListTier::earlier}, {b.activityThread(), ListTier::recent}});

    SettledRowTiers tiers;
    const SessionList before{a, b, c};
    tiers.takeRows(before);
    EXPECT_EQ(tiers.settledTier(before[0], first), std::optional(ListTier::earlier));
    EXPECT_EQ(tiers.settledTier(before[1], first), std::optional(ListTier::recent));
    EXPECT_EQ(tiers.settledTier(before[2], first), std::nullopt) << "not listed at the settle";
    EXPECT_EQ(tiers.settledTier(b, first), std::optional(ListTier::recent)) << "a summary of no list";

    // The next list keeps a's row and replaces b's by a row of another conversation.
    auto rows = std::vector<SessionList::Row>{before.row(0), std::make_shared<const SessionSummary>(withConversation("claude:b", "three")),
                                              before.row(2)};
    // Rows 0 and 2 are the row objects of the first list. Row 1 keeps b's key and position but is
    // a new object of conversation "three", so a tier remembered by key or by position would
    // wrongly come back as recent.
    const SessionList after = SessionList::ofRows(rows);
    tiers.takeRows(after);
    EXPECT_EQ(tiers.settledTier(after[0], first), std::optional(ListTier::earlier));
    EXPECT_EQ(tiers.settledTier(after[1], first), std::nullopt) << "the new row goes by its own conversation";

    // Turns a from earlier to recent and adds c. The rows aren't handed over again, so the new map
    // alone has to displace the tiers remembered from the first.
    const SettledRowTiers::Tiers second = std::make_shared<const ThreadMap<ListTier>>(ThreadMap<ListTier>{
        {a.activityThread(), ListTier::recent}, {c.activityThread(), ListTier::earlier}});
    EXPECT_EQ(tiers.settledTier(after[0], second), std::optional(ListTier::recent)) << "a new settle";
    EXPECT_EQ(tiers.settledTier(after[2], second), std::optional(ListTier::earlier));
    EXPECT_EQ(tiers.settledTier(after[0], nullptr), std::nullopt) << "nothing settled";
}

TEST(ListTiers, AConversationKeepsItsSettledTierOnlyNewOnesAreJudged) {
    TierFixture f;
    auto model = f.tiered();
    // Pinned here and recorded as running below: either would make a new conversation recent, yet
    // neither may lift one that was settled as earlier.
    auto settledEarlier = summaryOf("claude:old");
    settledEarlier.isPinned = true;
    auto settledRecent = summaryOf("claude:current");
    settledRecent.lastActivityAt = daysAgo(90);
    // Midnight at the start of the day three days back, used as the first moment of the recent
    // days.
    const auto since = daysAgo(3, 0h);
    EXPECT_EQ(model->sessionList().tier(settledEarlier), ListTier::recent) << "nothing settled yet";
    // Set directly instead of through a settle: the map holds the conversations already judged,
    // and the time beside it is what new ones are measured against.
    model->sessionList().settledTiers.set(WindowSessionList::SettledTiers{
        {{settledRecent.activityThread(), ListTier::recent}, {settledEarlier.activityThread(), ListTier::earlier}},
        since});
    f.runner->record({settledEarlier.key, execution(ExecutionHost::Tmux{"s", "k"})});

    struct Case {
        const char* name;
        SessionSummary session;
        ListTier expected;
    };
    auto fresh = [](const std::string& raw, Date last) {
        auto s = summaryOf(raw);
        s.lastActivityAt = last;
        return s;
    };
    auto freshPinned = fresh("claude:pinned", daysAgo(50));
    freshPinned.isPinned = true;
    // The limit belongs to the recent side: activity at exactly 00:00 three days back is recent,
    // and one second earlier, 23:59:59 of the day before, is earlier.
    const std::vector<Case> cases{
        {"settled earlier stays earlier although pinned and running", settledEarlier, ListTier::earlier},
        {"settled recent stays recent although old", settledRecent, ListTier::recent},
        {"new, last active at the first hour of the recent day", fresh("claude:edge", since), ListTier::recent},
        {"new, active the second before", fresh("claude:before", since - 1s), ListTier::earlier},
        {"new and pinned", freshPinned, ListTier::recent},
    };
    for (const auto& each : cases) EXPECT_EQ(model->sessionList().tier(each.session), each.expected) << each.name;

    auto running = fresh("claude:running", daysAgo(50));
    // At fifty days old this conversation would be earlier by its date, so only the running
    // execution can make it recent.
    f.runner->record({running.key, execution(ExecutionHost::Tmux{"s", "r"})});
    EXPECT_EQ(model->sessionList().tier(running), ListTier::recent) << "new and running here";

    // The switch outranks even a tier that was settled as earlier.
    f.settings->setFoldsEarlierSessions(false);
    EXPECT_EQ(model->sessionList().tier(settledEarlier), ListTier::recent) << "folding off";
    EXPECT_EQ(f.tiered(false)->sessionList().foldsEarlier(), true) << "without settings folding counts as on";
    model->sessionList().settledTiers.set(WindowSessionList::SettledTiers{{}, std::nullopt});
    // Folding has to be on again here, or the recent tier below would come from the switch and not
    // from the missing day.
    f.settings->setFoldsEarlierSessions(true);
    EXPECT_EQ(model->sessionList().tier(fresh("claude:any", daysAgo(400))), ListTier::recent) << "no recent day known";
}

TEST(ListTiers, TheFirstRowsSettleAndIndexingBurstsSettleOnceTheyPause) {
    TierFixture f;
    const auto recent = inFolder("claude:recent", "/w/a/");
    const auto old = inFolder("claude:old", "/w/b/", daysAgo(40));
    auto model = f.listing({recent, old}, promptedOn({{recent, today + 1h}, {old, daysAgo(40)}}));
    EXPECT_EQ(model->sessionList().tier(recent), ListTier::recent);
    EXPECT_EQ(model->sessionList().tier(old), ListTier::earlier);
    // The settle inside listing() has already read the activity, so the counts below are relative
    // to this number.
    const int reads = f.store->activityReads();

    // Indexing goes on: rows every 0.3 s restart the half-second wait.
    for (int burst = 0; burst < 3; ++burst) {
        // Noted before the rows are published; once it has grown, the model has taken them and
        // restarted its wait. Advancing the timers sooner could move time before the new wait has
        // begun.
        const auto generation = model->sessionList().tierGeneration;
        f.store->publishRows();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionList().tierGeneration > generation; }, 10000));
        // The three rounds add up to 900 ms, well past the half second, but each restart leaves
        // only 300 ms on the current wait.
        f.timers->advance(300ms);
    }
    EXPECT_EQ(f.store->activityReads(), reads) << "no settle while the rows keep coming";
    // Brings the last wait to 300 + 200 = 500 ms, which is when the settle falls due.
    f.timers->advance(200ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.store->activityReads() == reads + 1; }, 10000));

    // Once the index has settled, rows leave the tiers alone unless the filter changed.
    f.index->settled();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.store->activityReads() == reads + 2; }, 10000)) << "the settled index settles once";
    const int settledReads = f.store->activityReads();
    f.store->publishRows();
    // There is no event to wait for when nothing should happen, so the loop simply runs for a
    // while before the count is compared.
    QTest::qWait(100);
    EXPECT_EQ(f.store->activityReads(), settledReads);
    // Stands for a changed filter. It works once: the settle it causes also takes the flag down
    // again.
    model->sessionList().settleOnNextRows = true;
    f.store->publishRows();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.store->activityReads() == settledReads + 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->sessionList().settleOnNextRows; }, 10000));
}

TEST(ListTiers, TheNewestSettleWinsAndAFailedReadChangesNothing) {
    TierFixture f;
    const auto a = inFolder("claude:a", "/w/a/");
    const auto b = inFolder("claude:b", "/w/b/", daysAgo(40));
    auto model = f.listing({a, b}, promptedOn({{a, today}, {b, daysAgo(40)}}));
    const auto first = model->sessionList().settledTiers.get();

    // This settle waits a second on the fixture's timers and is overtaken by the immediate one
    // below before any of that time passes.
    model->sessionList().settleTiers(1s);
    // The activity of a and b is swapped, so the new settle gives a result that differs from the
    // first.
    f.store->setActivity(promptedOn({{a, daysAgo(40)}, {b, today}}));
    model->sessionList().settleTiers(Duration::zero());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionList().settledTiers.get() != first; }, 10000));
    const auto second = model->sessionList().settledTiers.get();
    EXPECT_EQ(model->sessionList().tier(b), ListTier::recent);
    // Swapped back, so if the cancelled settle ran after all it would bring back the first tiers
    // and the comparison below would notice.
    f.store->setActivity(promptedOn({{a, today}, {b, daysAgo(40)}}));
    f.timers->advance(2s);
    QTest::qWait(50);
    EXPECT_EQ(model->sessionList().settledTiers.get(), second) << "the cancelled older settle applies nothing";

    // Captured only from here on, so that the first message is the one about the failed read.
    LogCapture log;
    f.store->failActivityReads = true;
    model->sessionList().settleTiers(Duration::zero());
    // A failed read leaves the tiers untouched, so the log line is the only sign that the settle
    // has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.messages().empty(); }, 10000));
    EXPECT_EQ(log.messages().front().rfind("reading the list's activity failed: ", 0), 0u) << log.messages().front();
    EXPECT_EQ(model->sessionList().settledTiers.get(), second);
}

TEST(ListTiers, TheListComingIntoViewSettlesOnlyWhileFolding) {
    TierFixture f;
    // Made without listing(), so no session is stored and the first read of the activity can only
    // come from the list coming into view.
    auto model = f.tiered();
    f.settings->setFoldsEarlierSessions(false);
    model->sessionList().listCameIntoView();
    QTest::qWait(50);
    EXPECT_EQ(f.store->activityReads(), 0);
    f.settings->setFoldsEarlierSessions(true);
    model->sessionList().listCameIntoView();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.store->activityReads() == 1; }, 10000));
    EXPECT_FALSE(model->sessionList().settledTiers.get()) << "no rows, nothing settled";
}

// MARK: Layout and folds

struct FoldFixture : TierFixture {
    // Folder a has a current and an earlier session, b only earlier ones, and a worktree of b
    // (current) stands on its own while b is dormant.
    SessionSummary aNew = inFolder("claude:a-new", "/w/a/");
    SessionSummary aOld = inFolder("claude:a-old", "/w/a/", daysAgo(40));
    SessionSummary bOld = inFolder("claude:b-old", "/w/b/", daysAgo(41));
    // Its git directory lies under the .git of /w/b, which is how git lays out a linked worktree;
    // that ties this folder to b although it has a path of its own.
    SessionSummary tree = [] {
        auto s = inFolder("claude:tree", "/w/b-tree/");
        auto project = *s.project;
        project.repositoryRoot = "/w/b-tree/";
        project.gitDirectory = "/w/b/.git/worktrees/b-tree";
        project.commonGitDirectory = "/w/b/.git";
        s.project = std::move(project);
        return s;
    }();
    // Has to come after the four sessions, because members are initialized in the order they are
    // declared and listing() reads them all.
    std::shared_ptr<AppModel> model = listing(
        {aNew, aOld, bOld, tree}, promptedOn({{aNew, today}, {tree, today}, {aOld, daysAgo(40)}, {bOld, daysAgo(41)}}));
    ProjectKey groupOf(const SessionSummary& s) { return ProjectGroup::keyOf(s); }
    // Tells whether a save has been asked for since the last call. Asking clears the pending
    // state, so every call starts a new count and calling it twice in a row gives different
    // answers.
    bool saved() {
        const bool was = model->recordSaving().pendingState.get().has_value();
        model->recordSaving().pendingState.set(std::nullopt);
        return was;
    }
};

TEST(EarlierFolds, LayoutSplitsGroupsAndKeepsWorktreesInTheirSection) {
    FoldFixture f;
    auto layout = f.model->sessionList().listLayout();
    // Current are a, through a-new, and the worktree; b has nothing but an earlier session and is
    // therefore dormant.
    ASSERT_EQ(layout.current.size(), 2u);
    ASSERT_EQ(layout.dormant.size(), 1u);
    // Looked up by its key so that the test doesn't depend on the order of the groups.
    const auto& a = *std::find_if(layout.current.begin(), layout.current.end(),
                                  [&](const auto& g) { return g.shown.id == f.groupOf(f.aNew); });
    EXPECT_EQ(a.current, std::vector<SessionSummary>{f.aNew});
    EXPECT_EQ(a.earlier, std::vector<SessionSummary>{f.aOld});
    // While the earlier part is closed, shown leaves out what whole still holds: one session
    // against two.
    EXPECT_EQ(a.shown.sessions, std::vector<SessionSummary>{f.aNew}) << "closed";
    EXPECT_EQ(a.whole.sessions.size(), 2u);
    EXPECT_EQ(layout.dormant[0].id, f.groupOf(f.bOld));
    for (const auto& group : layout.current) EXPECT_FALSE(group.shown.worktreeOf) << "its parent is dormant";
    EXPECT_TRUE(f.model->sessionList().listFoldsSomething());
    EXPECT_EQ(f.model->sessionList().projectListTitle(), "Recent Folders");
    EXPECT_EQ(f.model->sessionList().drawnGroups(layout).size(), 2u) << "Earlier Folders closed";

    f.model->sessionList().setEarlierOpen(true, f.groupOf(f.aNew));
    // A layout is a value of one moment and has to be fetched again after each change. The
    // reference a points into the old one and must not be used past this line.
    layout = f.model->sessionList().listLayout();
    EXPECT_EQ(layout.current[0].shown.id == f.groupOf(f.aNew) ? layout.current[0].shown.sessions.size()
                                                               : layout.current[1].shown.sessions.size(),
              2u);

    f.settings->setFoldsEarlierSessions(false);
    layout = f.model->sessionList().listLayout();
    // With folding off b is no longer dormant and a-old no longer counts as earlier, so every
    // group is current and has nothing folded.
    EXPECT_TRUE(layout.dormant.empty());
    for (const auto& group : layout.current) EXPECT_TRUE(group.earlier.empty());
    EXPECT_FALSE(f.model->sessionList().listFoldsSomething());
    EXPECT_EQ(f.model->sessionList().projectListTitle(), "All Folders");
    auto layoutWithTree = std::find_if(layout.current.begin(), layout.current.end(),
                                       [&](const auto& g) { return g.shown.id == f.groupOf(f.tree); });
    EXPECT_EQ(layoutWithTree->shown.worktreeOf, f.groupOf(f.bOld)) << "both current now: drawn under its parent";
}

// Stepping across groups walks the groups as drawn: a's folded session is no row, and b, whose
// worktree stands among the recent folders, is drawn only under Earlier Folders.
TEST(EarlierFolds, StepsAcrossGroupsFollowTheDrawnGroups) {
    FoldFixture f;
    auto& m = *f.model;
    const auto group = [&](const SessionSummary& s) {
        for (const auto& g : m.browser.groups()) {
            if (g.id == f.groupOf(s)) return g;
        }
        // Throwing ends the test on the spot; the lambda returns a group and so can't use an
        // ASSERT.
        throw std::runtime_error("no group");
    };
    // The session a step lands on, or "none".
    const auto step = [&](const SessionSummary& from, int by) {
        // A step starts from the list's selection, so that is set to the given session first.
        m.windowSessions().listSelection.set({from.key});
        const auto landed = m.sessionList().stepAcrossGroups(by);
        return landed ? landed->identifier() : std::string("none");
    };
    EXPECT_EQ(step(f.aNew, 1), "tree") << "aNew is a's last drawn row; the worktree's group is drawn next";
    // Collapsing a's group doesn't make the step pass over it: from the worktree it still lands on
    // a-new, and not on a-old, which is folded.
    m.sessionList().setExpanded(false, group(f.aNew));
    EXPECT_EQ(step(f.tree, -1), "a-new") << "the group drawn above, to its last drawn row";
    EXPECT_EQ(step(f.tree, 1), "none") << "b is not drawn while Earlier Folders is closed";
    m.sessionList().setEarlierProjectsOpen(true);
    EXPECT_EQ(step(f.tree, 1), "b-old") << "b is drawn last, under Earlier Folders";
}

TEST(EarlierFolds, ThePersonsFoldsAreSavedNavigationsAreNot) {
    FoldFixture f;
    const auto a = f.groupOf(f.aNew);
    // Throws away whatever making and restoring the model left pending, so the checks below see
    // only their own changes.
    f.saved();

    // Openings made by going to a session are kept apart from the folds the person sets: the row
    // counts as open while openEarlier stays empty and no save is asked for.
    f.model->sessionList().uncoverInList(f.aOld);
    EXPECT_TRUE(f.model->sessionList().isEarlierOpen(a)) << "going to a hidden session opens its row";
    EXPECT_FALSE(f.model->sessionList().earlierFoldsTouched.get());
    EXPECT_FALSE(f.saved());
    f.model->sessionList().setEarlierOpen(true, a);
    EXPECT_FALSE(f.saved()) << "opening an open row saves nothing";
    EXPECT_TRUE(f.model->sessionList().openEarlier.get().empty());

    // Closing has to clear both kinds of opening. If the navigation's one were left, the row would
    // stay open after the person had closed it.
    f.model->sessionList().setEarlierOpen(false, a);
    EXPECT_TRUE(f.saved());
    EXPECT_FALSE(f.model->sessionList().isEarlierOpen(a)) << "closing drops the navigation's opening too";
    f.model->sessionList().uncoverInList(f.aOld);
    EXPECT_TRUE(f.model->sessionList().isEarlierOpen(a)) << "going there again opens it again";

    // b is dormant, so reaching its session opens the Earlier Folders section as a whole and not a
    // row inside a group. The person's own choice for that section stays unset.
    f.model->sessionList().uncoverInList(f.bOld);
    EXPECT_TRUE(f.model->sessionList().isEarlierProjectsOpen());
    EXPECT_EQ(f.model->sessionList().earlierProjectsOpen.get(), std::nullopt);
    f.model->sessionList().setEarlierProjectsOpen(false);
    EXPECT_TRUE(f.saved());
    EXPECT_FALSE(f.model->sessionList().isEarlierProjectsOpen());
    f.model->sessionList().setEarlierProjectsOpen(false);
    EXPECT_FALSE(f.saved()) << "already closed";

    f.model->sessionList().setEveryEarlierOpen(false);
    EXPECT_TRUE(f.saved()) << "all at once always acts";
    // Only a has earlier sessions beside current ones. The worktree has none, and b as a dormant
    // group has no such row, so neither gets an entry.
    f.model->sessionList().setEveryEarlierOpen(true);
    EXPECT_EQ(f.model->sessionList().openEarlier.get(), std::set<ProjectKey>{a}) << "only groups with earlier sessions";
    EXPECT_EQ(f.model->windowRecord().current().openEarlier->size(), 1u);
}

TEST(EarlierFolds, FoldingOffUncoversNothing) {
    FoldFixture f;
    f.settings->setFoldsEarlierSessions(false);
    // One session under a folded row and one under Earlier Folders, the two kinds of opening that
    // navigation can leave behind. With folding off nothing is hidden, so neither may be noted and
    // turn up once folding is on again.
    f.model->sessionList().uncoverInList(f.aOld);
    f.model->sessionList().uncoverInList(f.bOld);
    EXPECT_TRUE(f.model->sessionList().earlierOpenedByNavigation.get().empty());
    EXPECT_FALSE(f.model->sessionList().earlierProjectsOpenedByNavigation.get());
}

TEST(EarlierFolds, NoteOfAVisitUnderEarlier) {
    FoldFixture f;
    LogCapture log;
    // A current session leaves no note, which is why three visits give only two messages.
    f.model->sessionList().noteOpen(f.aNew, WindowSessionList::EarlierOpenPlace::list);
    f.model->sessionList().noteOpen(f.aOld, WindowSessionList::EarlierOpenPlace::list);
    f.model->sessionList().noteOpen(f.bOld, WindowSessionList::EarlierOpenPlace::switcher);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"went to a session under Earlier from the list",
                                                        "went to a session under Earlier projects from Ctrl+Shift+K"}));
    // The name used in the messages also leads back to its place, and it has to match exactly: a
    // different capital already gives nothing.
    EXPECT_EQ(WindowSessionList::earlierOpenPlace("Ctrl+Shift+K"), WindowSessionList::EarlierOpenPlace::switcher);
    EXPECT_EQ(WindowSessionList::earlierOpenPlace("the List"), std::nullopt);
}

TEST(EarlierFolds, HelpTextsAndLiveMarks) {
    // Only a count of one takes the singular; zero reads as a plural, as the line for 0 folders
    // shows.
    EXPECT_EQ(WindowSessionList::earlierHelp(1), "1 session you haven\u2019t used in your last 7 working days");
    EXPECT_EQ(WindowSessionList::earlierHelp(3), "3 sessions you haven\u2019t used in your last 7 working days");
    EXPECT_EQ(WindowSessionList::earlierProjectsHelp(0), "0 folders with nothing used in your last 7 working days");
    EXPECT_EQ(WindowSessionList::earlierProjectsHelp(1), "1 folder with nothing used in your last 7 working days");

    TierFixture f;
    auto model = f.tiered();
    auto here = summaryOf("claude:here");
    auto elsewhere = summaryOf("claude:elsewhere");
    // The conversation id is what the live conversation reported below is matched by.
    elsewhere.conversationID = "elsewhere";
    EXPECT_EQ(model->sessionList().liveMark({here, elsewhere}), std::nullopt);
    f.runner->runningElsewhere.set(RunningElsewhere{{LiveConversation{{std::nullopt, ProviderID::claude}, "elsewhere", "elsewhere"}}, {}});
    EXPECT_EQ(model->sessionList().liveMark({here, elsewhere}), ShownState::of(ShownState::Kind::runningExternally));
    f.runner->record({here.key, execution(ExecutionHost::Tmux{"s", "k"})});
    // Running here outranks running elsewhere, even though the session running elsewhere comes
    // first in the list.
    EXPECT_EQ(model->sessionList().liveMark({elsewhere, here}), ShownState::of(ShownState::Kind::running));
    // The new model shares the runner that still has a session recorded, but an empty group has
    // nothing to mark.
    EXPECT_EQ(f.tiered()->sessionList().liveMark({}), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
