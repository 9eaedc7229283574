// The window model following the session list: rows refreshing and opening tabs, launched tabs
// bound to their conversation, tabs following and folding their threads, pins shown before the
// store confirms them.
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/LogCapture.h"

namespace kestrow {
namespace {

using namespace testing::appmodel;

// Two summaries given the same conversation but different keys count as one thread, which is how
// the tests set up a tab and the row it may follow. summaryOf leaves the conversation unset and
// the row unpinned, so a tab built with it alone has to learn its conversation from the store.
SessionSummary inThread(const std::string& text, const std::string& conversation, bool pinned = false) {
    auto summary = summaryOf(text);
    summary.conversationID = conversation;
    summary.isPinned = pinned;
    return summary;
}

// The execution ID is random, so two launches in one test get different keys and neither matches a
// key built from text such as "claude:a".
SessionKey launchKey() { return SessionKey::launch(ExecutionID::random(), std::nullopt); }

// The session ID is the part after the provider in a key: writing("one") is what lets a launch be
// matched to the stored session "claude:one".
LiveConversation writing(const std::string& sessionID, ProviderID provider = ProviderID::claude) {
    return LiveConversation{ProviderInstance{std::nullopt, provider}, sessionID, std::nullopt};
}

TEST(AppModelFollowing, RowsRefreshTheFrontAndTabsAndOnlyTheRestoredPrimaryOpensPinnedRows) {
    Fixture f;
    auto primary = f.model();
    auto second = f.model(secondWindow());
    // The primary is left unrestored on purpose, so the first half of the test sees a primary that
    // may not open rows yet beside a restored window that never may.
    Fixture::restored(second);
    auto stale = summaryOf("claude:a");
    // The stale row goes both into the shared tab list and to the front of the second window,
    // because a refresh has to reach two separate copies of it.
    f.openSessions->add(stale);
    second->windowSessions().open(stale, false);

    auto fresh = stale.renamed("renamed");
    auto pinned = summaryOf("claude:p");
    pinned.isPinned = true;
    // The archived row and the remote one are pinned as well but must get no tab: the list
    // expected at the end holds claude:p and claude:a alone.
    auto pinnedArchived = summaryOf("claude:q");
    pinnedArchived.isPinned = pinnedArchived.isArchived = true;
    auto pinnedRemote = summaryOf("claude:r@a1b2c3d4e5f60718");
    pinnedRemote.isPinned = true;
    const std::vector<SessionSummary> rows{fresh, pinned, pinnedArchived, pinnedRemote};

    primary->listFollowing().reconcile(rows);  // before its restore: refreshes only
    second->listFollowing().reconcile(rows);   // a secondary window never opens rows
    EXPECT_EQ(second->windowSessions().openSession()->displayName, "renamed");
    EXPECT_EQ(f.openSessions->sessions.get().front().displayName, "renamed");
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:a"});
    // Neither window has recorded any keys: the primary had not been restored, and the second is
    // not the primary. An unset value differs from an empty set, since it makes the next list
    // count as the first.
    EXPECT_FALSE(primary->threads().rowKeysSeen.get() || second->threads().rowKeysSeen.get());

    Fixture::restored(primary);
    primary->listFollowing().reconcile(rows);
    primary->listFollowing().reconcile(rows);  // a pinned row already open is not appended twice
    // The opened pinned tab lands ahead of claude:a, which was there before it.
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{"claude:p", "claude:a"}));
    ASSERT_TRUE(primary->threads().rowKeysSeen.get());
    // All four rows count as seen, including the archived and the remote one that opened no tab.
    EXPECT_EQ(primary->threads().rowKeysSeen.get()->size(), 4u);
}

// The window's first list is set off before the window starts, so it may come before the restore
// has ended: its pinned rows are opened once the restore has.
TEST(AppModelFollowing, AFirstListThatCameBeforeTheRestoreOpensItsPinnedRowsOnceRestored) {
    Fixture f;
    auto pinned = summaryOf("claude:p");
    pinned.isPinned = true;
    // The rows have to be in the store before beginFirstList reads it.
    f.store->listRows({summaryOf("claude:a"), pinned});
    auto primary = f.model();
    primary->beginFirstList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary->browser.rows().size() == 2; }, 10000));
    // The browser already has both rows here, so the empty tab list shows that the pinned one is
    // being held back, not that it has yet to arrive.
    EXPECT_TRUE(f.tabs().empty());
    Fixture::restored(primary);
    EXPECT_TRUE(primary->browser.isStarted());
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:p"});
    // The test never calls reconcile itself. Two seen keys mean the restore passed the waiting
    // list through the same path as a later one.
    ASSERT_TRUE(primary->threads().rowKeysSeen.get());
    EXPECT_EQ(primary->threads().rowKeysSeen.get()->size(), 2u);
}

TEST(AppModelFollowing, AFoldStartsOnTheFirstRowsAndWhenASeenKeyGoesButNotWhenKeysOnlyArrive) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    f.openSessions->add(summaryOf("claude:untold"));  // no conversation id: each pass asks the store
    // With a single tab that lacks a conversation, a pass makes one session read, so the store's
    // read count doubles as a count of passes. Giving that tab a conversation or adding a second
    // one like it would break the arithmetic below.
    auto passes = [&] { return f.store->sessionReads(); };
    const int before = passes();

    model->listFollowing().reconcile({summaryOf("claude:a")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
    EXPECT_EQ(passes(), before + 1);
    // The seen keys go from {a} to {a, b}. Nothing has left, so no pass starts and folding is
    // already false without any wait.
    model->listFollowing().reconcile({summaryOf("claude:a"), summaryOf("claude:b")});
    EXPECT_FALSE(model->threads().folding.get());
    EXPECT_EQ(passes(), before + 1);
    // Now claude:a is gone, which starts the second pass.
    model->listFollowing().reconcile({summaryOf("claude:b")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
    EXPECT_EQ(passes(), before + 2);

    // Three requests during one pass lead to exactly one more pass.
    f.store->hold();
    // Losing claude:b starts a pass, and the held store keeps it stuck on its read, so the lists
    // that follow arrive while it is still running.
    model->listFollowing().reconcile({});
    ASSERT_TRUE(model->threads().folding.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    // claude:c and claude:d arrive and leave again. Their arrivals ask for nothing; their
    // departures ask for a fold while one is running, and foldAgain is a flag, so repeated
    // requests collapse into one.
    model->listFollowing().reconcile({summaryOf("claude:c")});
    model->listFollowing().reconcile({});
    model->listFollowing().reconcile({summaryOf("claude:d")});
    model->listFollowing().reconcile({});
    EXPECT_TRUE(model->threads().foldAgain.get());
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
    // Two passes came before the hold, then the held one and a single repeat: before + 4.
    EXPECT_EQ(passes(), before + 4);
}

// A fold's pass reads the store off the window's thread: a window closed meanwhile lets the
// pass end at its next step, touching nothing of it.
TEST(AppModelFollowing, AWindowThatClosesDuringAFoldIsLeftAloneByThePass) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    auto untold = summaryOf("claude:untold");
    f.openSessions->add(untold);
    // The tab was added before this line and keeps no conversation, while the store's copy gets
    // one. A pass that wrongly refreshed the tab would therefore leave a visible mark.
    untold.conversationID = "c";
    f.store->putSession(untold);
    f.store->hold();
    model->listFollowing().reconcile({summaryOf("claude:a")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    // The weak pointer shows when the window is really gone. The store is released only after
    // that, so the answer is certain to find the window closed.
    std::weak_ptr<AppModel> closed = model;
    model.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.expired(); }, 10000));
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 0; }, 10000));
    // This wait is meant to run out: it gives a wrong refresh half a second to show itself, so a
    // passing run spends the whole 500 ms here.
    EXPECT_FALSE(QTest::qWaitFor([&] { return f.openSessions->sessions.get().front().conversationID.has_value(); }, 500))
        << "the closed window's pass refreshed no tab";
}

// The keys seen follow the key set of each list, whatever its order or values; a key listed
// twice goes by its later row, for the tab it refreshes as for the pinned tab it opens.
TEST(AppModelFollowing, TheKeysSeenFollowEachListsKeySetAndAKeyListedTwiceGoesByItsLaterRow) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    f.openSessions->add(summaryOf("claude:untold"));  // no conversation id: each fold reads the store
    // Waiting for the fold to end before reading the count matters, since a pass still under way
    // might not have made its read yet.
    const auto folds = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
        return f.store->sessionReads();
    };
    // The keys come out of a std::set, so they are sorted and free of duplicates whatever the
    // order of the rows. An unset value reads as an empty list.
    const auto seen = [&] {
        std::vector<std::string> keys;
        for (const auto& key : model->threads().rowKeysSeen.get().value_or(std::set<SessionKey>{})) keys.push_back(key.rawValue());
        return keys;
    };
    model->listFollowing().reconcile({summaryOf("claude:a"), summaryOf("claude:b")});
    const int first = folds();

    // The steps run in sequence on one model, so each is judged against the keys left by the step
    // before it, and reordering them changes which ones fold.
    struct Step {
        const char* name;
        std::vector<SessionSummary> rows;
        std::vector<std::string> seen;
        bool folds;
    };
    // Counting rows or keys would not be enough to decide. {a, b} to {a, c} keeps two keys yet
    // loses b, so it folds; {a, c} to {c, c} keeps two rows yet loses a, so it folds; {c} to {c,
    // d, c} only gains d, so it does not.
    const Step steps[] = {
        {"values and order change", {summaryOf("claude:b").renamed("B"), summaryOf("claude:a")}, {"claude:a", "claude:b"}, false},
        {"as many keys, one swapped", {summaryOf("claude:a"), summaryOf("claude:c")}, {"claude:a", "claude:c"}, true},
        {"a key twice, one gone", {summaryOf("claude:c"), summaryOf("claude:c")}, {"claude:c"}, true},
        {"a key twice, one new", {summaryOf("claude:c"), summaryOf("claude:d"), summaryOf("claude:c")}, {"claude:c", "claude:d"}, false},
    };
    // The expected count is cumulative: it starts from the fold caused by the first list and grows
    // by one for each step that folds, ending at first + 2.
    int expected = first;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        model->listFollowing().reconcile(step.rows);
        expected += step.folds ? 1 : 0;
        EXPECT_EQ(folds(), expected);
        EXPECT_EQ(seen(), step.seen);
    }

    auto earlier = summaryOf("claude:untold").renamed("earlier");
    auto later = summaryOf("claude:untold").renamed("later");
    auto unpinned = summaryOf("claude:p");
    auto pinned = unpinned;
    pinned.isPinned = true;
    // claude:untold is listed as "first", "earlier" and "later", and its tab must end up with the
    // last. claude:p is listed unpinned and then pinned, so it counts as pinned and opens a tab.
    model->listFollowing().reconcile({unpinned, later.renamed("first"), earlier, summaryOf("claude:q"), pinned, later});
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{"claude:p", "claude:untold"}));
    EXPECT_EQ(f.openSessions->sessions.get().back().displayName, "later");
    EXPECT_TRUE(f.openSessions->sessions.get().front().isPinned);
    // The same two rows the other way round: the unpinned one now comes last and wins. The tab
    // itself stays open and just loses its pin.
    model->listFollowing().reconcile({pinned, unpinned});
    EXPECT_FALSE(f.openSessions->sessions.get().front().isPinned) << "the later row unpins the tab";
}

TEST(AppModelFollowing, TabsFollowTheirThreadUnlessEndedLiveElsewhereOrPinnedDifferently) {
    // Apart from the first, each case changes a single condition, so a failure points at the rule
    // that broke. A tab that moves gives up its own key and takes the row's.
    struct Case {
        const char* name;
        bool tabEnded;
        bool rowLiveElsewhere;
        bool rowPinned;
        bool moves;
    };
    const Case cases[] = {
        {"follows", false, false, false, true},
        {"ended process stays", true, false, false, false},
        {"row live under another key", false, true, false, false},
        {"pinned row, unpinned tab", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto model = f.model();
        Fixture::restored(model);
        const auto tab = inThread("claude:old", "conv");
        f.openSessions->add(tab);
        // The runner's record ties the tab's key to "conv". The two conditions that follow alter
        // what the runner knows: that this process has ended, or that another one is live under
        // the row's key.
        f.runner->record({tab.key, execution(ExecutionHost::Tmux{"s", "old"}), "", "conv"});
        if (c.tabEnded) f.runner->recordEnd(tab.key, ExitStatus::exited(0));
        if (c.rowLiveElsewhere) f.runner->record({key("claude:new"), execution(ExecutionHost::Tmux{"s", "x"}), "", "conv"});
        const auto row = inThread("claude:new", "conv", c.rowPinned);
        model->listFollowing().reconcile({row});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
        // (A row live under its own key gets its own tab as a running session.)
        EXPECT_EQ(f.openSessions->contains(tab.key), !c.moves);
        // The row's key is checked only when the tab should move. In the other cases it may have a
        // tab of its own, so its absence cannot be expected.
        EXPECT_TRUE(!c.moves || f.openSessions->contains(row.key));
    }
    // Without a runner the rows never move tabs.
    Fixture f;
    // The second argument leaves the model without a runner. The tab and row are the same as in
    // the case that follows, so the missing runner alone keeps the tab in place.
    auto model = f.model(WindowID::primary(), false);
    Fixture::restored(model);
    f.openSessions->add(inThread("claude:old", "conv"));
    model->listFollowing().reconcile({inThread("claude:new", "conv")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:old"});
}

TEST(AppModelFollowing, AFoldMergesOneThreadAcrossWindowsAndTheWindowShowingTheLaterTabFollows) {
    Fixture f;
    auto windows = f.twoRestoredWindows();
    auto registry = std::move(windows.registry);
    auto primary = std::move(windows.primary);
    auto second = std::move(windows.second);

    const auto first = inThread("claude:first", "conv");
    // Until the pass reads the store's copy, nothing links this tab to "claude:first". The merge
    // can therefore only come from a conversation learnt during the pass itself.
    auto later = summaryOf("claude:later");  // learns its conversation from the store in the pass
    f.openSessions->add(first);
    f.openSessions->add(later);
    // The primary shows an unrelated session, so the test can tell whether the merge disturbs a
    // window that was not showing the merged tab. Opening it in the window does not add it to the
    // tab list.
    primary->windowSessions().open(summaryOf("claude:other"), false);
    second->windowSessions().open(later, false);
    f.store->putSession(inThread("claude:later", "conv"));

    // The fold is started from the primary, yet the tab that disappears is at the front of the
    // second window, so the change has to cross from one window to the other.
    primary->listFollowing().reconcile({summaryOf("claude:other")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !primary->threads().folding.get(); }, 10000));
    // The earlier tab survives and the later one goes. The second window then shows the survivor
    // and is recorded as its window, while the merged key belongs to none.
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:first"});
    ASSERT_TRUE(second->windowSessions().openSession());
    EXPECT_EQ(second->windowSessions().openSession()->key, first.key);
    EXPECT_EQ(f.openSessions->window(first.key), secondWindow());
    EXPECT_FALSE(f.openSessions->window(later.key));
    EXPECT_EQ(primary->windowSessions().openSession()->key, key("claude:other"));
}

TEST(AppModelFollowing, AStoreAnswerThatArrivesAfterTheFrontMovedDoesNotTakeTheFrontBack) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto untold = summaryOf("claude:untold");
    f.openSessions->add(untold);
    model->windowSessions().open(untold, false);
    f.store->putSession(inThread("claude:untold", "conv"));

    f.store->hold();
    // An empty list is enough to start a pass, because it is the first one this model has been
    // given.
    model->listFollowing().reconcile({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    // The front moves while the read is held, so the pass comes back to a window that no longer
    // shows the tab it asked about.
    const auto next = summaryOf("claude:next");
    f.openSessions->add(next);
    model->windowSessions().open(next, false);
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->threads().folding.get(); }, 10000));
    EXPECT_EQ(model->windowSessions().openSession()->key, next.key);
    // The answer has two effects that must stay apart: the tab's data is updated, but the window's
    // front is left where the user put it. The untold tab was added first, so it is at the front
    // of the tab list.
    EXPECT_EQ(f.openSessions->sessions.get().front().conversationID, "conv");  // the tab still learnt it
}

// Sets up a restored primary window whose front tab carries a launch key and whose process the
// runner knows without a conversation. It holds the fixture by reference, so it must be declared
// after the fixture and end before it.
struct Launched {
    Fixture& f;
    std::shared_ptr<AppModel> model;
    SessionKey launch = launchKey();

    explicit Launched(Fixture& fixture) : f(fixture), model(fixture.model()) {
        Fixture::restored(model);
        auto tab = summaryOf("claude:placeholder");
        // The placeholder text serves only to build a summary; its key is replaced straight away,
        // so no test sees it.
        tab.key = launch;
        f.openSessions->add(tab);
        model->windowSessions().open(tab, false);
        f.runner->record({launch, execution(ExecutionHost::Tmux{"s", "l"})});
    }
    // Reports through the runner and not the model, so a binding starts the way it does for a live
    // process: the model reacts to the runner's note.
    void writes(std::vector<LiveConversation> conversations) {
        f.runner->noteWriting(launch, std::move(conversations));
    }
    bool settled() const { return model->launchBinding().isSettled(); }
};

TEST(AppModelFollowing, ALaunchBindsOnlyWhenTheStoreKnowsExactlyOneOfItsConversations) {
    Fixture f;
    Launched l(f);
    const auto one = inThread("claude:one", "c1");
    const auto two = inThread("claude:two", "c2");

    // The stages share one launch, and each waits until the binding has settled, because
    // conversations reported while one is under way start no second one.
    l.writes({writing("one"), writing("two"), writing("x", ProviderID::codex)});  // none known yet
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.settled(); }, 10000));
    f.store->putSession(one);
    f.store->putSession(two);
    // With both sessions stored there is no telling which one the launch belongs to, so it keeps
    // its own key.
    l.writes({writing("one"), writing("two")});  // both known
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.settled(); }, 10000));
    EXPECT_TRUE(f.store->rebinds().empty());
    EXPECT_TRUE(f.openSessions->contains(l.launch));

    // One candidate is left, so a rebind is attempted and fails. The tab must not move before the
    // store has accepted the change, or the two would disagree.
    f.store->failRebinds = true;
    l.writes({writing("one")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.settled(); }, 10000));
    EXPECT_TRUE(f.openSessions->contains(l.launch));  // kept and tried again later

    f.store->failRebinds = false;
    l.writes({writing("one")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.settled(); }, 10000));
    // A single rebind is recorded over all the stages: the ambiguous reports asked for none and
    // the failed one is not counted.
    ASSERT_EQ(f.store->rebinds().size(), 1u);
    EXPECT_EQ(f.store->rebinds()[0], std::make_pair(l.launch, one.key));
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:one"});
    // Binding changes the key in three places: the tab list, the window's front session and the
    // record of which window holds the tab.
    EXPECT_EQ(l.model->windowSessions().openSession()->key, one.key);
    EXPECT_EQ(f.openSessions->window(one.key), WindowID::primary());
}

// The theme chosen for a launch goes over to the conversation it is bound to, unless that has
// one of its own.
TEST(AppModelFollowing, ABoundLaunchCarriesItsOwnThemeOverToItsConversation) {
    for (bool conversationHasOne : {false, true}) {
        SCOPED_TRACE(conversationHasOne ? "the conversation has its own" : "the conversation has none");
        Fixture f;
        // The themes must be set before Launched is built, since the fixture hands them over when
        // it makes the model.
        f.themes = std::make_shared<ThemeModel>(f.store, ThemeLibrary{}, *f.timers);
        Launched l(f);
        const auto one = inThread("claude:one", "c1");
        f.store->putSession(one);
        const ThemeID dark = TerminalTheme::kestrowDark().id;
        const ThemeID light = TerminalTheme::kestrowLight().id;
        f.themes->setTheme(dark, l.launch);
        if (conversationHasOne) f.themes->setTheme(light, one.key);
        l.writes({writing("one")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.tabs() == std::vector<std::string>{"claude:one"}; }, 10000));
        // The launch's dark theme arrives only where the conversation had nothing explicit; a
        // light one already set there is kept.
        EXPECT_EQ(f.themes->library().explicitTheme(one.key), conversationHasOne ? light : dark);
        // The theme model was given the fixture's manual clock, and the fixture's destructor
        // expects no sleepers on it, so pending saves are written out before the fixture goes.
        QCoro::waitFor(f.themes->flush());
    }
}

// A binding waits on the store off the window's thread: the window may close meanwhile, and the
// answer then touches nothing of it.
TEST(AppModelFollowing, AWindowThatClosesWhileItsLaunchIsBeingBoundIsLeftAloneByTheAnswer) {
    Fixture f;
    // Held by pointer so that the helper, and with it the test's reference to the model, can be
    // dropped in the middle of the test.
    auto l = std::make_unique<Launched>(f);
    f.store->putSession(inThread("claude:one", "c1"));
    f.store->hold();
    l->writes({writing("one")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    std::weak_ptr<AppModel> closed = l->model;
    // The key is copied out because the helper that owns it is destroyed on the next line.
    const SessionKey launch = l->launch;
    l.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.expired(); }, 10000));
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 0; }, 10000));
    // As with the fold, this wait should run out: a rebind has half a second to appear and must
    // not.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !f.store->rebinds().empty(); }, 500)) << "no rebind for a closed window";
    // The tab list belongs to the fixture and outlives the window, so the launch tab is still
    // there under its old key.
    EXPECT_TRUE(f.openSessions->contains(launch));
}

// A launch stopped right after its first turn, before the store listed the conversation it wrote:
// its ended tab is bound once the list shows it, and then names a conversation that resumes.
TEST(AppModelFollowing, AnEndedLaunchIsBoundOnceTheStoreListsItsConversation) {
    Fixture f;
    Launched l(f);
    const auto one = inThread("claude:one", "c1");
    // The store does not know "one" yet, so this attempt settles without binding anything.
    l.writes({writing("one")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.settled(); }, 10000));
    f.runner->recordEnd(l.launch, ExitStatus::exited(0));
    // A missing reason becomes an empty string, in which nothing is found, so the check also fails
    // if resuming is not blocked at all.
    EXPECT_NE(f.runner->resumeBlockedReason(f.openSessions->sessions.get().front()).value_or("").find("never reached"),
              std::string::npos);

    f.store->putSession(one);
    // The process has ended and reports nothing more, so the listed row is what sets off the
    // second attempt, using the conversation noted while it ran.
    l.model->listFollowing().reconcile({one});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.tabs() == std::vector<std::string>{"claude:one"}; }, 10000))
        << "the ended launch's tab stayed unbound";
    EXPECT_EQ(f.store->rebinds(), (std::vector<std::pair<SessionKey, SessionKey>>{{l.launch, one.key}}));
    const auto reason = f.runner->resumeBlockedReason(f.openSessions->sessions.get().front());
    // The reason is dereferenced only if the check fails, and then it must hold the searched text,
    // so it cannot be empty there.
    EXPECT_EQ(reason.value_or("").find("never reached"), std::string::npos) << *reason;
}

TEST(AppModelFollowing, AClosedLaunchIsLeftAloneWhenTheAnswerComes) {
    Fixture g;
    Launched m(g);
    g.store->putSession(inThread("claude:one", "c1"));
    g.store->hold();
    m.writes({writing("one")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return g.store->waitingReads() == 1; }, 10000));
    m.writes({writing("one")});  // already binding: no second task
    // Closing the session in the window does not stand in for taking it off the shared tab list,
    // so both are done before the answer is let through.
    m.model->windowSessions().close(*m.model->windowSessions().openSession());
    g.openSessions->remove({m.launch});
    g.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.settled(); }, 10000));
    EXPECT_TRUE(g.tabs().empty());
    // Unlike a closed window, a closed tab does not stop the store's rebind; it only keeps the tab
    // from coming back. A count of one also shows that the repeated report started no second
    // binding.
    EXPECT_EQ(g.store->rebinds().size(), 1u);
}

TEST(AppModelFollowing, PendingPinsAreSettledOrRemovedOnEveryWayTheirWriteEnds) {
    struct Case {
        const char* name;
        bool failWrite;
        bool failRead;
        bool showsPinnedAfterWrite;
    };
    const Case cases[] = {
        {"written", false, false, true},
        {"write fails", true, false, false},
        {"read back fails", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto model = f.model();
        Fixture::restored(model);
        const auto a = summaryOf("claude:a");
        const auto b = summaryOf("claude:b");
        f.openSessions->add(a);
        f.store->putSession(a);  // the store still says unpinned
        f.store->failPinWrites = c.failWrite;
        // The capture has to exist before the write starts, or a failure logged early would be
        // missed.
        testing::LogCapture log;

        f.store->hold();
        model->sessionList().writePins(true, {a.key, b.key});
        EXPECT_TRUE(model->sessionList().overlayPendingPin(a).isPinned);  // shown at once, under way
        // Ten seconds is well past the two seconds a written pin is kept below, which shows that
        // the countdown does not begin while the write is still under way.
        f.wallClock->advance(10s);
        EXPECT_TRUE(model->sessionList().overlayPendingPin(a).isPinned);  // never given up while writing
        // Set while the store is held, so it affects the read that follows the pin write.
        f.store->failSessionReads = c.failRead;
        f.store->release();
        // The outcomes leave different traces, so the wait depends on the case: a good write keeps
        // its entry and gives it a settling time, while either failure removes the entries.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->pinWrites().size() == (c.failWrite ? 0u : 1u) &&
                                                 (c.showsPinnedAfterWrite ? model->sessionList().pendingPins.at(a.key).settlesAt.has_value()
                                                                          : model->sessionList().pendingPins.empty()); },
                                    10000));
        if (!c.failWrite) {
            EXPECT_EQ(f.store->pinWrites()[0].second, (std::vector<SessionKey>{a.key, b.key}));
        }
        EXPECT_EQ(model->notices().launchFailure.get().has_value(), !c.showsPinnedAfterWrite);
        // Both kinds of failure leave one log message and one notice for the user; success leaves
        // neither.
        EXPECT_EQ(log.messages().size(), c.showsPinnedAfterWrite ? 0u : 1u);
        EXPECT_EQ(model->sessionList().overlayPendingPin(a).isPinned, c.showsPinnedAfterWrite);
        if (c.showsPinnedAfterWrite) {
            // Read back and overlaid: the store's unpinned row does not show.
            EXPECT_TRUE(QTest::qWaitFor([&] { return f.openSessions->sessions.get().front().isPinned; }, 10000));
            // The limit is exact: at 1999 ms the pin still shows, and at 2000 ms the row's own
            // unpinned value does. The manual clock makes the single millisecond dependable.
            f.wallClock->advance(1999ms);
            EXPECT_TRUE(model->sessionList().overlayPendingPin(a).isPinned);
            f.wallClock->advance(1ms);
            EXPECT_FALSE(model->sessionList().overlayPendingPin(a).isPinned);  // the store's value stands now
            EXPECT_FALSE(model->sessionList().pendingPins.contains(a.key));
            auto caughtUp = b;
            caughtUp.isPinned = true;
            // The returned row is ignored; the call matters for what it does to the pending
            // entries, since overlaying a row is also what clears them.
            model->sessionList().overlayPendingPin(caughtUp);
            EXPECT_FALSE(model->sessionList().pendingPins.contains(b.key));  // the store caught up
        }
    }
}

TEST(AppModelFollowing, AnOlderPinWriteThatFailsLeavesANewerWritesEntryStanding) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a");
    // The failure depends on the value written, so of the two writes below the older one fails and
    // the newer one succeeds.
    f.store->failPinsTo = 1;  // pinning fails, unpinning is written
    f.store->hold();
    model->sessionList().writePins(true, {a.key});
    model->sessionList().writePins(false, {a.key});
    // A single waiting call for two requests shows that pin writes run one after the other, so the
    // older failure is handled while the newer request is already pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));  // the second waits its turn
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->notices().launchFailure.get() && f.store->pinWrites().size() == 1; }, 10000));
    // Waiting for the settling time makes sure the newer write has ended too. The older failure
    // must not remove an entry that by then belongs to the newer request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionList().pendingPins.contains(a.key) && model->sessionList().pendingPins.at(a.key).settlesAt; }, 10000));
    EXPECT_FALSE(model->sessionList().pendingPins.at(a.key).pinned);
}

}  // namespace
}  // namespace kestrow
