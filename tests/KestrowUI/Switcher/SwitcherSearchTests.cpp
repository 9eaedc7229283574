#include "KestrowUI/Switcher/SessionSwitcherModel.h"

#include "KestrowCore/Files/LocalSubfolders.h"
#include "KestrowUI/Base/InBackground.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <algorithm>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names of the rows as the palette lists them: folders by path (a folder to make with "+",
// one without sessions with "-"), pages by title, sessions by id (sorted: their ranking is the
// store's).
struct Rows {
    std::vector<std::string> folders;
    std::vector<std::string> pages;
    std::vector<std::string> sessions;
    bool operator==(const Rows&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rows& rows) {
    const auto list = [&](const std::vector<std::string>& names) {
        out << "[";
        for (const auto& name : names) out << name << ";";
        out << "]";
    };
    list(rows.folders);
    list(rows.pages);
    list(rows.sessions);
    return out;
}

std::string shown(const FolderChoice& choice, const fs::path& home) {
    const auto relative = [&](const fs::path& path) {
        const std::string text = path.string();
        const std::string prefix = home.string();
        return text.starts_with(prefix) ? "~" + text.substr(prefix.size()) : text;
    };
    switch (choice.kind) {
    case FolderChoice::Kind::sessions:
        return relative(choice.hit->project.path);
    case FolderChoice::Kind::noSessions:
        return "-" + relative(*choice.url);
    case FolderChoice::Kind::create:
        return "+" + relative(*choice.url);
    }
    return {};
}

// Four sessions in three folders of a real home folder, one on /srv; the web session published a
// page. The home also holds folders without sessions, for typed paths.
struct SwitcherWorld {
    RealStore real;
    TempDir homeFolder{"switcher-home"};
    fs::path home = fs::canonical(homeFolder.path());
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<SessionSwitcherModel> switcher;

    explicit SwitcherWorld(std::shared_ptr<SessionStore> store = nullptr) {
        homeFolder.makeFolder("code/orbit");
        homeFolder.makeFolder("code/orbit-tools");
        homeFolder.makeFolder("code/orbital/src");
        homeFolder.makeFolder("notes");
        const auto in = [&](const std::string& id, double activity, const fs::path& folder) {
            auto session = discovered(id, activity);
            session.workingDirectory = folder;
            return session;
        };
        real.addListed({in("orbit-old", 10, home / "code/orbit"), in("orbit-new", 30, home / "code/orbit"),
                        in("tools", 40, home / "code/orbit-tools"), in("web", 20, "/srv/web")},
                       {{"web", {PublishedArtifact{"https://claude.ai/public/artifacts/p1", "Orbit launch notes",
                                                   at(25), false}}}});
        switcher = std::make_shared<SessionSwitcherModel>(store ? store : real.store, 25, 120ms,
                                                          std::make_shared<LocalSubfolders>(5s), home, timers);
    }
    ~SwitcherWorld() {
        switcher->stop();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::processEvents();
    }

    Rows rows() const {
        Rows now;
        for (const auto& choice : switcher->folders.get()) now.folders.push_back(shown(choice, home));
        for (const auto& page : switcher->artifacts.get()) now.pages.push_back(page.artifact.title);
        for (const auto& hit : switcher->results.get()) now.sessions.push_back(hit.summary.key.identifier());
        std::sort(now.sessions.begin(), now.sessions.end());
        return now;
    }
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !switcher->isSearching.get() && !switcher->isLoadingList.get() && !switcher->isResolvingPath.get();
            },
            10000));
    }
    // Types the text and lets the debounce pass.
    void type(const std::string& text) {
        switcher->setQuery(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return timers->sleepers() == 1 || !switcher->isSearching.get(); }, 10000));
        timers->advance(120ms);
        settle();
    }
};

// One text finds known folders, pages and sessions; the folders' own names rank first and the
// rows run folders, pages, sessions.
TEST(SwitcherSearch, TypedWordsFindFoldersPagesAndSessionsInThatOrder) {
    SwitcherWorld w;
    w.switcher->start();
    w.settle();
    EXPECT_EQ(w.rows(), (Rows{{}, {}, {"orbit-new", "orbit-old", "tools", "web"}}));
    EXPECT_EQ(w.switcher->results.get().front().summary.key.identifier(), "tools") << "latest activity first";

    struct Case {
        std::string text;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"orbit", {{"~/code/orbit", "~/code/orbit-tools"}, {"Orbit launch notes"}, {"orbit-new", "orbit-old", "tools"}}},
        {"code", {{"~/code/orbit-tools", "~/code/orbit"}, {}, {"orbit-new", "orbit-old", "tools"}}},
        {"orbit tools", {{"~/code/orbit-tools"}, {}, {"tools"}}},
        {"launch", {{}, {"Orbit launch notes"}, {}}},
        {"srv web", {{"/srv/web"}, {}, {"web"}}},
        // The home's own words are not searched in its folders.
        {w.home.filename().string(), {{}, {}, {"orbit-new", "orbit-old", "tools"}}},
        {"zzz", {{}, {}, {}}},
    };
    for (const auto& c : cases) {
        w.type(c.text);
        EXPECT_EQ(w.rows(), c.expected) << "'" << c.text << "'";
    }

    // Once read, folders and pages follow each key before the store is asked again.
    w.switcher->setQuery("orbit");
    EXPECT_EQ(w.rows().folders, (std::vector<std::string>{"~/code/orbit", "~/code/orbit-tools"}));
    EXPECT_EQ(w.rows().pages, std::vector<std::string>{"Orbit launch notes"});
    EXPECT_TRUE(w.rows().sessions.empty()) << "the sessions wait for the debounce";
    w.timers->advance(120ms);
    w.settle();

    // One selection runs across the three sections.
    ASSERT_TRUE(w.switcher->selectedChoice());
    EXPECT_EQ(w.switcher->selectedChoice()->hit->project.path, w.home / "code/orbit");
    EXPECT_EQ(w.switcher->folderInView()->path, w.home / "code/orbit");
    w.switcher->selectNext();
    w.switcher->selectNext();
    EXPECT_FALSE(w.switcher->selectedChoice());
    EXPECT_EQ(w.switcher->selectedArtifact()->artifact.title, "Orbit launch notes");
    EXPECT_FALSE(w.switcher->folderInView());
    w.switcher->selectNext();
    EXPECT_FALSE(w.switcher->selectedArtifact());
    EXPECT_EQ(w.switcher->selectedSession()->key, w.switcher->results.get().front().summary.key);
    w.switcher->selectPrevious();
    w.switcher->selectPrevious();
    w.switcher->selectPrevious();
    w.switcher->selectPrevious();
    EXPECT_EQ(w.switcher->selection.get(), 5) << "up from the first row wraps to the last session";
}

// Leaving a folder brings its row back selected among the folders of the text outside it; inside
// a folder no folders are listed and pages are matched among that folder's only.
TEST(SwitcherSearch, LeavingAFolderSelectsItsRowAgain) {
    SwitcherWorld w;
    w.switcher->start();
    w.settle();
    w.type("code");
    w.switcher->selectNext();
    const FolderChoice orbit = *w.switcher->selectedChoice();
    EXPECT_EQ(orbit.hit->project.path, w.home / "code/orbit");
    w.switcher->enter(orbit.hit->project);
    w.settle();
    EXPECT_EQ(w.rows(), (Rows{{}, {}, {"orbit-new", "orbit-old"}}));
    EXPECT_EQ(w.switcher->results.get().front().kind, SearchHit::Kind::location);
    w.type("launch");
    EXPECT_EQ(w.rows(), (Rows{{}, {}, {}})) << "the page belongs to another folder";

    w.switcher->setQuery("");
    w.switcher->leaveFolder();
    EXPECT_EQ(w.switcher->query(), "code");
    w.settle();
    EXPECT_EQ(w.rows().folders, (std::vector<std::string>{"~/code/orbit-tools", "~/code/orbit"}));
    EXPECT_EQ(w.switcher->selection.get(), 1);
    w.type("launch");
    EXPECT_EQ(w.rows().pages, std::vector<std::string>{"Orbit launch notes"}) << "all pages again outside";
}

// A failed folder read offers no folders and is read again by the next pass; a failed search
// keeps the rows and reports the failure until a pass publishes.
TEST(SwitcherSearch, FailedReadsAreReadAgainAndAFailedSearchKeepsTheRows) {
    auto store = std::make_shared<FakeSessionStore>();
    SessionSummary session{claudeKey("s")};
    session.displayName = "s";
    ProjectRef project;
    project.path = "/srv/orbit";
    session.project = project;
    store->putSession(session);
    SwitcherWorld w(store);
    store->failListReads = true;
    w.switcher->start();
    w.settle();
    ASSERT_TRUE(w.switcher->failure.get());
    w.type("orbit");
    EXPECT_TRUE(w.rows().folders.empty());
    store->failListReads = false;
    w.type("orbi");
    EXPECT_EQ(w.rows().folders, std::vector<std::string>{"/srv/orbit"});
    EXPECT_FALSE(w.switcher->failure.get());
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

// A typed path lists folders read from the disk (with sessions, without, and one to make) in
// place of the word matches; pages go, and the sessions are still searched after the debounce.
TEST(SwitcherPaths, ATypedPathOffersTheFoldersOnDiskAndTabCompletesInsideOne) {
    SwitcherWorld w;
    w.switcher->start();
    w.settle();
    w.type("orbit");
    ASSERT_FALSE(w.rows().pages.empty());

    w.switcher->setQuery("~/code/or");
    EXPECT_TRUE(w.switcher->isPath.get());
    EXPECT_TRUE(w.switcher->isResolvingPath.get());
    EXPECT_TRUE(w.switcher->isPending());
    EXPECT_TRUE(w.rows().pages.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.switcher->isResolvingPath.get(); }, 10000));
    EXPECT_TRUE(w.switcher->isPending()) << "the sessions of the path are still to come";
    EXPECT_EQ(w.rows().folders,
              (std::vector<std::string>{"~/code/orbit-tools", "~/code/orbit", "-~/code/orbital/", "+~/code/or/"}));
    EXPECT_EQ(w.switcher->folders.get()[1].url, std::optional<fs::path>(w.home / "code/orbit/"))
        << "a folder with sessions reached by the path carries where it was reached";
    w.timers->advance(120ms);
    w.settle();
    EXPECT_FALSE(w.switcher->isPending());
    EXPECT_TRUE(w.switcher->isPath.get());
    EXPECT_EQ(w.rows().folders.size(), 4u) << "the sessions' pass leaves the folder rows to the path";

    struct Case {
        int row;
        std::optional<std::string> completion;
    };
    for (const Case& c : {Case{0, "~/code/orbit-tools/"}, Case{2, "~/code/orbital/"}, Case{3, std::nullopt}}) {
        w.switcher->selection.set(c.row);
        EXPECT_EQ(w.switcher->completion(), c.completion) << "row " << c.row;
    }
    w.switcher->selection.set(3);
    EXPECT_FALSE(w.switcher->complete()) << "a folder to make does not complete";
    w.switcher->selection.set(2);
    EXPECT_TRUE(w.switcher->complete());
    EXPECT_EQ(w.switcher->query(), "~/code/orbital/");
    EXPECT_TRUE(w.switcher->isResolvingPath.get()) << "the folder's own folders are read at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.switcher->isResolvingPath.get(); }, 10000));
    EXPECT_EQ(w.rows().folders, (std::vector<std::string>{"-~/code/orbital/", "-~/code/orbital/src/"}));

    // Inside a folder the same text is searched as words.
    ProjectRef orbit;
    orbit.path = w.home / "code/orbit";
    w.switcher->enter(orbit);
    w.type("~/code/or");
    EXPECT_FALSE(w.switcher->isPath.get());
    EXPECT_TRUE(w.rows().folders.empty());
}

// What Tab puts into the text: "~" for the home, a single "/" for the root, nothing for a
// folder to make or a folder on a machine known only by its sessions.
TEST(SwitcherPaths, TheCompletionIsTheFolderWrittenFromTheHome) {
    SwitcherWorld w;
    ProjectRef far;
    far.path = "/home/bob/api";
    far.machine = MachineID::fromRawValue("a1b2c3d4e5f60718");
    ProjectRef near;
    near.path = w.home / "code/orbit";
    struct Case {
        FolderChoice choice;
        std::optional<std::string> completion;
    };
    const std::vector<Case> cases = {
        {FolderChoice::noSessions(w.home), "~/"},
        {FolderChoice::noSessions(w.home / "notes/"), "~/notes/"},
        {FolderChoice::noSessions("/"), "/"},
        {FolderChoice::noSessions("/srv/web"), "/srv/web/"},
        {FolderChoice::sessions(FolderHit{near}, std::nullopt), "~/code/orbit/"},
        {FolderChoice::sessions(FolderHit{near}, w.home / "code/orbit-tools"), "~/code/orbit-tools/"},
        {FolderChoice::sessions(FolderHit{far}, std::nullopt), std::nullopt},
        {FolderChoice::create(w.home / "new"), std::nullopt},
    };
    for (const auto& c : cases) {
        w.switcher->folders.set({c.choice});
        w.switcher->selection.set(0);
        EXPECT_EQ(w.switcher->completion(), c.completion) << c.choice.id();
    }
    w.switcher->selection.set(1);
    EXPECT_FALSE(w.switcher->completion()) << "no folder row selected";
}

// Return typed while a path's choices are worked out waits for them; the row the person moved
// to before they arrived stays selected when it is offered again.
TEST(SwitcherPaths, AMovedSelectionFollowsItsChoiceAndTheSettledPathIsAwaited) {
    SwitcherWorld w;
    w.switcher->start();
    w.settle();
    w.switcher->setQuery("~/code/orbit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.switcher->isResolvingPath.get(); }, 10000));
    w.timers->advance(120ms);
    w.settle();
    const std::vector<std::string> before = w.rows().folders;
    ASSERT_GE(before.size(), 2u);
    const std::string second = w.switcher->folders.get()[1].id();

    bool settled = false;
    UITask waiting([&](std::stop_token stop) -> QCoro::Task<> {
        co_await w.switcher->settled(stop);
        settled = true;
    });
    EXPECT_TRUE(settled) << "nothing pending: at once";

    w.switcher->reload();  // a pass that keeps the selection, as after a change on disk
    w.switcher->selectNext();
    settled = false;
    UITask again([&](std::stop_token stop) -> QCoro::Task<> {
        co_await w.switcher->settled(stop);
        settled = true;
    });
    EXPECT_FALSE(settled);
    w.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
    EXPECT_EQ(w.switcher->selectedChoice()->id(), second);

    w.switcher->setQuery("~/code/orbit-");
    w.switcher->stop();
    EXPECT_FALSE(w.switcher->isPath.get());
    EXPECT_FALSE(w.switcher->isResolvingPath.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return background::pool().activeThreadCount() == 0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.rows().folders, before) << "a closed switcher takes no late choices";
}

// The machines' homes given when the switcher opens shape how their folders are matched.
TEST(SwitcherSearch, AMachinesFolderIsMatchedBelowTheHomeGivenAtOpening) {
    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    auto store = std::make_shared<FakeSessionStore>();
    SessionSummary session{claudeKey("far", machine)};
    session.displayName = "far";
    ProjectRef project;
    project.path = "/srv/app/api";
    project.machine = machine;
    session.project = project;
    store->putSession(session);
    SwitcherWorld w(store);
    struct Case {
        std::map<MachineID, std::string> homes;
        std::string text;
        bool found;
    };
    for (const Case& c : {Case{{}, "srv", true}, Case{{}, "api", true}, Case{{{machine, "/srv/app"}}, "srv", false},
                          Case{{{machine, "/srv/app"}}, "app api", false}, Case{{{machine, "/srv/app"}}, "api", true}}) {
        w.switcher->machineHomes.set(c.homes);
        w.switcher->setQuery("");
        w.switcher->start();
        w.settle();
        w.type(c.text);
        EXPECT_EQ(w.rows().folders, c.found ? std::vector<std::string>{"/srv/app/api"} : std::vector<std::string>{})
            << "'" << c.text << "' with " << c.homes.size() << " homes";
    }
}

}  // namespace
}  // namespace kestrow::testing
