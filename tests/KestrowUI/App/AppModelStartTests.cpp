/*
 * Tests what a window does from its start: deciding on the welcome, loading user projects, driving
 * the switcher and counting use of the overview. StartFixture builds windows over a real store and
 * a settings file, and the windows of one fixture share the welcome state, the projects, the
 * runner and the open sessions. Data is written to the store before a window is made, the window
 * is started or restored, and results that arrive asynchronously are awaited on the event loop.
 */
#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/support/LogCapture.h"

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;

// A window over the real store and a settings file, sharing the fixture's runner and clocks.
struct StartFixture : Fixture {
    // Members are initialised in this order and each builds on earlier ones: the settings file
    // lies in the temporary folder, the welcome state reads the settings, and the projects use the
    // store. Reordering them would use a member before it exists.
    RealStore real;
    TempDir config{"settings"};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<FileUserDefaults>(config / "defaults.json");
    std::shared_ptr<WelcomeState> welcome = std::make_shared<WelcomeState>(defaults);
    std::shared_ptr<UserProjects> projects = std::make_shared<UserProjects>(real.store);

    // `over` replaces only the window's own store; the projects stay on the real one. A second
    // window needs its own id but gets the same shared services.
    std::shared_ptr<AppModel> window(std::shared_ptr<SessionStore> over = nullptr, WindowID id = WindowID::primary()) {
        AppModel::Services services{over ? over : real.store, runner, wallClock, timers, std::move(id),
                                    openSessions, nullptr, machines};
        services.welcome = welcome;
        services.userProjects = projects;
        return AppModel::make(std::move(services));
    }
};

// The installation is new only when no session was ever opened and the runner holds none; the
// first window's answer is the one kept, and a store that fails skips the welcome for this run.
TEST(AppModelWelcome, TheFirstWindowDecidesWhetherThisInstallationIsNew) {
    struct Case {
        const char* name;
        bool opened;
        bool running;
        bool storeFails;
        WelcomeModel::WelcomePane pane;
    };
    for (const Case& c : {Case{"fresh", false, false, false, WelcomeModel::WelcomePane::welcome},
                          Case{"a session was opened", true, false, false, WelcomeModel::WelcomePane::none},
                          Case{"the runner took sessions back", false, true, false, WelcomeModel::WelcomePane::none},
                          Case{"the store fails", false, false, true, WelcomeModel::WelcomePane::none}}) {
        SCOPED_TRACE(c.name);
        StartFixture f;
        LogCapture log(true);
        // Opened and running are separate signs of an old installation: the first is found in the
        // store, the second only in the runner.
        if (c.opened) {
            f.real.addListed({testing::discovered("old", 10)});
            f.real.store->recordOpened(testing::claudeKey("old"), testing::at(20));
        }
        if (c.running) {
            const SessionKey held = key("claude:held");
            f.runner->running.set({{held, SessionRunner::Running{held, execution(ExecutionHost::Direct{})}}});
        }
        f.store->failListReads = c.storeFails;
        // The failing case runs on the fixture's own store, where list reads can be made to fail;
        // the other cases ask the real one.
        auto m = f.window(c.storeFails ? std::shared_ptr<SessionStore>(f.store) : nullptr);
        EXPECT_EQ(m->welcome().welcomePane(), WelcomeModel::WelcomePane::waiting);
        m->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m->welcome().welcomePane() != WelcomeModel::WelcomePane::waiting; }, 10000));
        // The stored flag follows the pane: "fresh" shows the welcome and stores false, the two
        // cases with sessions show none and store true, and the failing store shows none but
        // stores nothing.
        EXPECT_EQ(m->welcome().welcomePane(), c.pane);
        // A store that cannot answer skips the welcome for this run only: nothing is stored.
        EXPECT_EQ(f.defaults->boolean(WelcomeState::finishedKey),
                  c.storeFails ? std::nullopt : std::optional<bool>(c.pane == WelcomeModel::WelcomePane::none));
        if (c.storeFails) {
            const auto lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
                return line.level == LogLevel::error &&
                       line.message == "asking whether this install is new failed: the database is locked";
            }));
        }
        // This window is over the real store even in the failing case. Deciding again, it would
        // find no opened session and show the welcome, so the expected pane proves that the first
        // decision is reused.
        auto second = f.window(nullptr, secondWindow());
        second->start();
        // Waiting for the restore gives the second window time to get its own answer wrong.
        ASSERT_TRUE(QTest::qWaitFor([&] { return second->recordRestore().hasRestored.get(); }, 10000));
        EXPECT_EQ(second->welcome().welcomePane(), c.pane) << "one decision for every window";
        f.runner->running.set({});
    }
}

TEST(AppModelWelcome, TheNewestFoldersOpenWhileTheyHoldFewSessions) {
    // Only the number of sessions matters here, so one summary is repeated to fill the group.
    auto group = [](const std::string& path, std::size_t sessions, bool onMachine = false) {
        ProjectGroup made{ProjectKey(std::nullopt, path)};
        made.project = ProjectRef{path};
        if (onMachine) made.project->machine = MachineID::fromRawValue("a1b2c3d4e5f60718");
        made.sessions.assign(sessions, summaryOf("claude:" + path));
        return made;
    };
    struct Case {
        std::vector<std::size_t> sizes;
        std::set<std::string> opened;
    };
    // Groups come newest first. With 5, 2 and 3 the first two open, and after 7 sessions the third
    // stays shut. A first folder of 12 opens all the same but ends the run, and of four folders
    // with one session each, three open.
    for (const Case& c : {Case{{5, 2, 3}, {"/0", "/1"}}, Case{{12, 1, 1, 1}, {"/0"}}, Case{{1, 1, 1, 1}, {"/0", "/1", "/2"}},
                          Case{{}, {}}}) {
        std::vector<ProjectGroup> groups;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) groups.push_back(group("/" + std::to_string(i), c.sizes[i]));
        std::set<std::string> opened;
        for (const auto& id : WelcomeModel::newestFolders(groups)) opened.insert(id.path());
        EXPECT_EQ(opened, c.opened) << c.sizes.size() << " groups";
    }
    const std::vector<ProjectGroup> withMachine{group("/far", 1, true), group("/near", 2), group("/next", 2)};
    EXPECT_EQ(WelcomeModel::newestFolders(withMachine).size(), 2u) << "a folder on a machine is skipped, not the end";
}

TEST(AppModelWelcome, ShowingTheWelcomeAgainRaisesTheSheet) {
    StartFixture f;
    auto m = f.window();
    EXPECT_FALSE(m->welcome().welcomeSheetVisible.get());
    // The window was never started, so the sheet does not depend on the decision about a new
    // installation.
    m->welcome().showWelcome();
    EXPECT_TRUE(m->welcome().welcomeSheetVisible.get());
}

// Every window loads the application's user projects from the store when it starts.
TEST(AppModelStart, LoadsTheUserProjectsFromTheStore) {
    StartFixture f;
    f.real.store->saveUserProject(UserProject{UserProjectID{"p"}, "Website", testing::at(0)});
    auto m = f.window();
    // The window must hold the very object it was given, or windows would not see each other's
    // projects.
    EXPECT_EQ(m->userProjects, f.projects);
    m->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.projects->all().empty(); }, 10000));
    EXPECT_EQ(f.projects->all().front().name, "Website");

    // Neither a runner nor user projects are passed here, so the window has to cope without both.
    AppModel::Services alone{f.real.store, nullptr, f.wallClock, f.timers, secondWindow(), f.openSessions, nullptr, nullptr};
    auto made = AppModel::make(std::move(alone));
    ASSERT_TRUE(made->userProjects);
    EXPECT_NE(made->userProjects, f.projects) << "a window given none makes its own over the store";
}

// The switcher's operations on the window: showing lists the sessions, choosing closes it and
// shows the session, and each folder choice does its own thing.
TEST(AppModelSwitcher, ShowingChoosingAndFolderChoicesDriveTheSwitcher) {
    StartFixture f;
    f.real.addListed({testing::discovered("web", 10), testing::discovered("api", 20)});
    auto m = f.window();
    Fixture::restored(m);

    m->switcher().showSwitcher();
    EXPECT_TRUE(m->switcher().switcherVisible.get());
    // The token goes up with each showing, 1 here and 2 below, so the field can be asked to take
    // the keyboard again.
    EXPECT_EQ(m->switcher().focusSwitcherToken.get(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->switcher().switcher().results.get().size() == 2; }, 10000));
    // Of the two, "api" was listed with 20 and "web" with 10, and the selection starts on "api".
    const SessionSummary api = *m->switcher().switcher().selectedSession();
    EXPECT_EQ(api.key.identifier(), "api");

    m->switcher().choose(api, false);
    EXPECT_FALSE(m->switcher().switcherVisible.get());
    ASSERT_TRUE(m->windowSessions().openSession());
    EXPECT_EQ(m->windowSessions().openSession()->key, api.key) << "the chosen session is shown";

    m->switcher().showSwitcher();
    EXPECT_EQ(m->switcher().focusSwitcherToken.get(), 2);
    ProjectRef web{"/work/web"};
    m->switcher().chooseFolder(FolderChoice::sessions(FolderHit{web}, std::nullopt), false);
    EXPECT_TRUE(m->switcher().switcherVisible.get()) << "a folder with sessions narrows the open switcher";
    EXPECT_EQ(m->switcher().switcher().folder.get(), std::optional<ProjectRef>(web));
    // The folder is taken from the narrowed switcher, which this call closes as well.
    m->newSession().newSessionFromMenu();
    EXPECT_FALSE(m->switcher().switcherVisible.get());
    EXPECT_EQ(m->newSession().newSessionDirectory.get(), std::optional<fs::path>("/work/web")) << "New Session opens in that folder";
    // Closed by hand, so that the sheet seen at the end can only have been raised by the last
    // folder choice.
    m->newSession().newSessionVisible.set(false);

    testing::TempDir folders("switcher-folders");
    const fs::path toMake = folders / "made";
    m->switcher().showSwitcher();
    // Choosing a folder that does not exist yet leaves the switcher open and the disk untouched.
    m->switcher().chooseFolder(FolderChoice::create(toMake), false);
    EXPECT_TRUE(m->switcher().switcherVisible.get());
    EXPECT_FALSE(fs::exists(toMake)) << "nothing is made unless asked to";
    // An existing folder without sessions has nothing to narrow to, so the choice goes straight on
    // to a new session there.
    m->switcher().chooseFolder(FolderChoice::noSessions(folders.path()), false);
    EXPECT_FALSE(m->switcher().switcherVisible.get());
    EXPECT_TRUE(m->newSession().newSessionVisible.get());
    EXPECT_EQ(m->newSession().newSessionDirectory.get(), std::optional<fs::path>(folders.path()));
}

TEST(AppModelUsage, ShowingTheOverviewCountsOneUse) {
    StartFixture f;
    auto counters = std::make_shared<UsageCounters>(f.defaults, true);
    counters->setSharingFromSettings(true);
    // The window gets the counters through the runner, so they are set there before it is made.
    f.runner->usage = counters;
    f.real.addListed({testing::discovered("web", 10)});
    auto m = f.window();
    Fixture::restored(m);
    f.openSessions->add(summaryOf("claude:web"));
    m->overview().showOverview();
    m->overview().showOverview();  // already shown: not counted again
    // `at` throws when the feature was never counted, so a missing count fails the test just as a
    // second one does.
    EXPECT_EQ(counters->week.get()->counts.at("feature.overview"), 1);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
