#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Sessions/OpenSessionRow.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionTab.h"
#include "KestrowUI/WindowSessions/SessionStarts.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TempDir.h"

namespace kestrow::testing::appmodel {
namespace {

std::string tabName(const Fixture& f) {
    const auto& tabs = f.openSessions->sessions.get();
    return tabs.empty() ? "no tab" : tabs.front().displayName;
}

// Three quick renames of one session reach the store one after another, in the order asked, so
// the store and the tab both end on the last name.
TEST(AppModelNames, QuickRenamesReachTheStoreInTheOrderAskedAndTheTabEndsOnTheLast) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a");
    f.store->putSession(a);
    f.openSessions->add(a);
    model->windowSessions().open(a, false);
    model->sessionEdits().renamingSession.set(a);

    f.store->hold();
    model->sessionList().rename(a, "First");
    model->sessionList().rename(a, "Second");
    model->sessionList().rename(a, "Third");
    EXPECT_FALSE(model->sessionEdits().renamingSession.get()) << "the sheet closes at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.store->waitingReads(), 1) << "the later renames wait for the first";
    f.store->release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->userNames().size() == 3; }, 10000));
    EXPECT_EQ(f.store->userNames(), (std::vector<std::optional<std::string>>{"First", "Second", "Third"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tabName(f) == "Third"; }, 10000)) << tabName(f);
}

// Against the store on disk: the tab shows the name as the store keeps it, the automatic name
// again once the name is taken away, and the tags as the store cleaned them.
TEST(AppModelNames, TheTabShowsWhatTheStoreKeptOfNamesAndTags) {
    TempDir folder{"names"};
    Fixture f;
    auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), f.wallClock);
    const SessionKey key = SessionKey::session(ProviderID::claude, "a1");
    DiscoveredSession found{key, ProviderID::claude, "a1"};
    found.title = "Fix the login";
    found.workingDirectory = folder.path();
    found.lastActivityAt = f.wallClock->now();
    DiscoveryBatch batch;
    batch.sessions = {found};
    store->apply(batch, ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
    auto model = AppModel::make(AppModel::Services{store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                                   f.openSessions, nullptr, f.machines});
    Fixture::restored(model);
    const SessionSummary stored = *store->session(key);
    model->windowSessions().open(stored, false);
    auto front = [&] { return model->windowSessions().openSession().value_or(SessionSummary{key}); };

    model->sessionList().rename(stored, "  Fix login \n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return front().displayName == "Fix login"; }, 10000)) << front().displayName;

    model->sessionList().rename(front(), "   ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return front().displayName == "Fix the login"; }, 10000)) << front().displayName;

    model->sessionList().setTags({" Web ", "web", "", "API"}, front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !front().tags.empty(); }, 10000));
    EXPECT_EQ(front().tags, (std::vector<std::string>{"Web", "API"}));
    EXPECT_EQ(store->session(key)->tags, front().tags);
}

// Two folders of one name are told apart in the list's headers ("proj · cx-a"), and every other
// place that names a session's folder names it so too: its Open Sessions row, the window's
// title, the stop's question and the switcher's rows.
TEST(AppModelNames, ASessionsFolderGoesByTheListsNameWhereverItShows) {
    Fixture f;
    const auto in = [](const std::string& raw, const std::string& folder) {
        SessionSummary s = summaryOf(raw);
        s.project = ProjectRef{folder};
        return s;
    };
    const auto here = in("claude:here", "/w/cx-a/proj/");
    f.store->listRows({here, in("claude:there", "/w/cx-b/proj/"), in("claude:web", "/w/web/")});
    auto model = f.model();
    Fixture::restored(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.groups().size() == 3; }, 10000));
    const ProjectRef& project = *here.project;
    EXPECT_EQ(model->browser.folderName(project), "proj \u00b7 cx-a");
    EXPECT_EQ(model->browser.folderName(ProjectRef{"/w/web/"}), "web");
    EXPECT_EQ(model->browser.folderName(ProjectRef{"/elsewhere/proj/"}), "proj \u00b7 elsewhere") << "a folder the list does not show";

    f.openSessions->add(here);
    model->windowSessions().open(here, false);
    AppModelSessionListHost host(model, nullptr);
    EXPECT_EQ(OpenSessionRow::make(host, here, 0, Date{}, false, false, false).folderLine, "proj \u00b7 cx-a");
    EXPECT_EQ(RootView::subtitle(*model->rootViewHost()), "proj \u00b7 cx-a");
    EXPECT_EQ(model->sessionStops().window.folderName(project), "proj \u00b7 cx-a");
    ASSERT_TRUE(model->switcher().switcher().folderName);
    EXPECT_EQ(model->switcher().switcher().folderName(project), "proj \u00b7 cx-a");
    // Its tab names that folder so too, so two sessions of one name in two folders of one name
    // are told apart.
    const SessionTab::Facts tab = SessionTab::facts(*model->tabsHost(), here, 0);
    EXPECT_EQ(SessionTab::folderShown(tab), "proj \u00b7 cx-a");
    EXPECT_EQ(SessionTab::accessibleName(tab).rfind("Open " + here.displayName + " in proj \u00b7 cx-a,", 0), 0u)
        << SessionTab::accessibleName(tab);
}

// A name nobody gave begins with its folder's name: the window's title says the folder once, by
// the list's name for it. Any other name keeps the folder after it, a starting session's too.
TEST(AppModelNames, ANameMadeOfTheFolderSaysTheFolderOnceInTheTitle) {
    Fixture f;
    const auto in = [](const std::string& raw, const std::string& folder, const std::string& name,
                       SessionSummary::DisplayNameSource source) {
        SessionSummary s = summaryOf(raw);
        s.project = ProjectRef{folder};
        s.displayName = name;
        s.displayNameSource = source;
        return s;
    };
    using Source = SessionSummary::DisplayNameSource;
    const auto unnamed = in("claude:unnamed", "/w/cx-a/proj/", "proj \u2014 Jan 12", Source::fallback);
    const auto starting = in("claude:starting", "/w/cx-a/proj/", "New Claude Code session", Source::fallback);
    const auto prompted = in("claude:prompted", "/w/cx-a/proj/", "proj \u2014 Jan 12", Source::firstQuery);
    f.store->listRows({unnamed, starting, prompted, in("claude:there", "/w/cx-b/proj/", "Other", Source::firstQuery)});
    auto model = f.model();
    Fixture::restored(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.groups().size() == 2; }, 10000));
    struct Case {
        SessionSummary front;
        std::string title;
        std::string subtitle;
    };
    for (const Case& each : {Case{unnamed, "proj \u00b7 cx-a \u2014 Jan 12", ""},
                             Case{starting, "New Claude Code session", "proj \u00b7 cx-a"},
                             Case{prompted, "proj \u2014 Jan 12", "proj \u00b7 cx-a"}}) {
        f.openSessions->add(each.front);
        model->windowSessions().open(each.front, false);
        EXPECT_EQ(RootView::title(*model->rootViewHost()), each.title) << each.front.key.rawValue();
        EXPECT_EQ(RootView::subtitle(*model->rootViewHost()), each.subtitle) << each.front.key.rawValue();
    }
}

// After a reboot (the tmux server gone) a pinned session whose agent never saved a conversation
// has no session row, only the name and pin the person gave its key. Its tab comes back pinned,
// ahead of the other tabs, with that name, stays so once the adoption found nothing to take back,
// and a rename shows at once on the tab, its row and the window's title.
TEST(AppModelNames, AnUnsavedSessionKeepsItsPinAndNameAcrossARebootAndARenameShows) {
    TempDir folder{"unsaved"};
    Fixture f;
    auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), f.wallClock);
    const SessionKey kept = SessionKey::session(ProviderID::claude, "kept");
    DiscoveredSession found{kept, ProviderID::claude, "kept"};
    found.title = "Fix the login";
    found.workingDirectory = folder.path();
    found.lastActivityAt = f.wallClock->now();
    DiscoveryBatch batch;
    batch.sessions = {found};
    store->apply(batch, ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
    const ExecutionID unsavedRun = ExecutionID::random();
    const SessionKey unsaved = SessionKey::launch(unsavedRun, std::nullopt);
    store->setPinned(true, std::vector<SessionKey>{unsaved});
    store->setUserName("Night build", unsaved);

    WindowState record;
    record.recent = {kept.rawValue(), unsaved.rawValue()};
    record.openSession = unsaved.rawValue();
    record.unended = std::vector<WindowState::Unended>{
        {kept.rawValue(), ExecutionID::random(), std::nullopt},
        {unsaved.rawValue(), unsavedRun, WindowState::Held{ProviderID::codex, "/srv/app"}}};
    store->setUIState(record.encoded(), "window");
    f.runner->hostedAdoptionPending.set(true);

    auto model = AppModel::make(AppModel::Services{store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                                   f.openSessions, nullptr, f.machines});
    Fixture::restored(model);
    const auto tab = [&](const SessionKey& key) {
        for (const auto& each : f.openSessions->sessions.get()) {
            if (each.key == key) return each;
        }
        return SessionSummary{key, ProviderID::claude, "no tab"};
    };
    ASSERT_EQ(f.tabs(), (std::vector<std::string>{unsaved.rawValue(), kept.rawValue()})) << "the pinned tab leads";
    EXPECT_TRUE(tab(unsaved).isPinned);
    EXPECT_EQ(tab(unsaved).displayName, "Night build");
    EXPECT_FALSE(tab(kept).isPinned);

    // The server is gone: the adoption finds nothing, and the tab stays as it was.
    f.runner->hostedAdoptionPending.set(false);
    f.runner->noteHostedSurvey(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{unsaved.rawValue(), kept.rawValue()}));
    EXPECT_TRUE(tab(unsaved).isPinned);
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, unsaved);
    EXPECT_EQ(RootView::title(*model->rootViewHost()), "Night build");

    model->sessionList().rename(tab(unsaved), "  Morning build ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab(unsaved).displayName == "Morning build"; }, 10000)) << tab(unsaved).displayName;
    EXPECT_TRUE(tab(unsaved).isPinned);
    EXPECT_EQ(RootView::title(*model->rootViewHost()), "Morning build");
    AppModelSessionListHost host(model, nullptr);
    EXPECT_EQ(OpenSessionRow::make(host, tab(unsaved), 0, Date{}, false, false, false).title, "Morning build");

    model->sessionList().rename(tab(unsaved), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab(unsaved).displayName == "New Codex session"; }, 10000)) << tab(unsaved).displayName;
    EXPECT_EQ(tab(kept).displayName, "Fix the login") << "the stored session kept its own";
}

// A new session's tab carries its launch's name until the store has the session. An agent left
// before its first conversation saved nothing but its own command in its history: the store
// keeps that session without listing it, a moment after the program ended. Its tab takes the
// store's name all the same, the one it has after a restart. A session the store never heard of
// keeps the launch's name.
TEST(AppModelNames, AnEndedSessionsTabTakesTheStoresNameAlsoWhenTheListDoesNotShowIt) {
    TempDir folder{"saved-nothing"};
    Fixture f;
    auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), f.wallClock);
    auto model = AppModel::make(AppModel::Services{store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                                   f.openSessions, nullptr, f.machines});
    Fixture::restored(model);
    const SessionKey savedNothing = SessionKey::session(ProviderID::claude, "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a");
    const SessionKey wroteNothing = SessionKey::session(ProviderID::claude, "6d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a");
    for (const auto& key : {wroteNothing, savedNothing}) {
        const auto tab = SessionStarts::provisionalSummary(key, folder / "fresh", ProviderID::claude, f.wallClock->now(), std::nullopt);
        ASSERT_EQ(tab.displayName, "New Claude Code session");
        f.openSessions->add(tab);
        model->windowSessions().open(tab, false);
        f.runner->record(SessionRunner::Running{key, execution(ExecutionHost::Tmux{"s", key.identifier()})});
    }
    const auto tab = [&](const SessionKey& key) {
        for (const auto& each : f.openSessions->sessions.get()) {
            if (each.key == key) return each;
        }
        return SessionSummary{key, ProviderID::claude, "no tab"};
    };

    f.runner->recordEnd(wroteNothing, ExitStatus::exited(0));
    f.runner->recordEnd(savedNothing, ExitStatus::exited(0));
    DiscoveredSession found{savedNothing, ProviderID::claude, savedNothing.identifier()};
    found.workingDirectory = folder / "fresh";
    found.createdAt = f.wallClock->now();
    found.lastActivityAt = f.wallClock->now();
    found.availability = SessionAvailability::nothingSaved;
    DiscoveryBatch batch;
    batch.sessions = {found};
    store->apply(batch, ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
    const auto stored = store->session(savedNothing);
    ASSERT_TRUE(stored);
    ASSERT_NE(stored->displayName, "New Claude Code session");
    ASSERT_TRUE(store->sessions(SessionFilter{}).empty()) << "the store lists a session that saved nothing";

    EXPECT_TRUE(QTest::qWaitFor([&] {
        f.timers->advance(std::chrono::milliseconds(100));
        return tab(savedNothing).displayName == stored->displayName;
    }, 10000)) << tab(savedNothing).displayName;
    EXPECT_EQ(tab(savedNothing).availability, SessionAvailability::nothingSaved);
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->displayName, stored->displayName) << "the front follows its tab";
    EXPECT_EQ(tab(wroteNothing).displayName, "New Claude Code session");
}

}  // namespace
}  // namespace kestrow::testing::appmodel
