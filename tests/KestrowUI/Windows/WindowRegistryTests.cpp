/*
 * Runs the window registry against a fixture's store, whose rows are what one start leaves for the
 * next. Asking the registry for a window's model makes it on the first call and saves the list of
 * open windows if that changed it; closing a window takes it off the list until the quit is
 * announced, after which the list stays as it is. Writes finish later, so a test calls settled()
 * before it reads rows back. A next start is played by reading the rows first and handing them to
 * a new registry.
 */
#include "KestrowUI/Windows/WindowRegistry.h"

#include "KestrowCore/Tunables/WindowRegistryTunables.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/LogCapture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::appmodel;

// A has an opening key and B has none, so together they cover both forms of a saved entry.
WindowID windowOntoA() { return WindowID{*Uuid::parse("A0000000-0000-4000-8000-00000000000A"), "claude:aaaa"}; }
WindowID plainWindowB() { return WindowID{*Uuid::parse("B0000000-0000-4000-8000-00000000000B"), std::nullopt}; }

std::string listText(const std::vector<WindowID>& windows) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& window : windows) list.push_back(window.toJson());
    return list.dump();
}

// The factory given to make() captures this object and uses the fixture reference, so a Registry
// must stay where it was built and must not outlive its Fixture. The defaults are those of a first
// start: no saved windows, and a primary that was not closed.
struct Registry {
    Fixture& f;
    std::shared_ptr<WindowRegistry> registry;
    // Counts the models the factory was asked for; a second request for the same open window must
    // not raise it.
    int made = 0;

    Registry(Fixture& fixture, std::vector<WindowID> reopening = {}, bool primaryClosed = false) : f(fixture) {
        registry = WindowRegistry::make(f.store, std::move(reopening), primaryClosed, [this](const WindowID& id) {
            ++made;
            return f.model(id)->registryView();
        });
    }
    // Every row write asked for has reached the store.
    void settled() const { ASSERT_TRUE(QTest::qWaitFor([&] { return !registry->isSaving(); }, 10000)); }
};

std::vector<WindowID> read(Fixture& f) {
    auto reading = WindowRegistry::savedWindows(f.store);
    return QCoro::waitFor(reading);
}

bool readFlag(Fixture& f) {
    auto reading = WindowRegistry::primaryWasClosed(f.store);
    return QCoro::waitFor(reading);
}

// Three windows through a whole run: the primary closes while the others stay, one closes for
// good, the quit keeps the last one listed and writes the windowless primary's state.
TEST(WindowRegistry, ThreeWindowsOpenCloseAndQuit) {
    Fixture f;
    Registry r(f);
    auto primary = AppModel::of(r.registry->model(WindowID::primary()));
    auto a = AppModel::of(r.registry->model(windowOntoA()));
    auto b = AppModel::of(r.registry->model(plainWindowB()));
    EXPECT_EQ(AppModel::of(r.registry->model(windowOntoA())), a) << "a window's model is made once";
    EXPECT_EQ(r.made, 3);
    EXPECT_EQ(r.registry->count(), 3);
    EXPECT_EQ(a->windows.lock(), r.registry);
    r.settled();
    EXPECT_EQ(read(f), (std::vector<WindowID>{windowOntoA(), plainWindowB()})) << "the primary is never listed";
    // Pins the stored text: later starts read it, so the key names, the order and the absence of
    // an opening for B are part of the format.
    EXPECT_EQ(*f.store->row(WindowRegistry::openWindowsKey),
              R"([{"id":"A0000000-0000-4000-8000-00000000000A","opening":"claude:aaaa"},{"id":"B0000000-0000-4000-8000-00000000000B"}])");

    Fixture::restored(primary);
    Fixture::restored(a);
    Fixture::restored(b);
    primary->panes().setSidebarVisible(false);
    // Closing the primary with A and B open brings the count to 2, but its model is kept as the
    // windowless one and the closed flag is written.
    r.registry->windowClosed(*primary->registryView());
    EXPECT_EQ(AppModel::of(r.registry->windowlessPrimary()), primary) << "the primary model stays while others are open";
    EXPECT_EQ(r.registry->count(), 2);
    r.settled();
    EXPECT_TRUE(readFlag(f));
    auto reopened = AppModel::of(r.registry->model(WindowID::primary()));
    EXPECT_NE(reopened, primary) << "a reopened primary gets a fresh model";
    EXPECT_FALSE(AppModel::of(r.registry->windowlessPrimary()));
    r.settled();
    EXPECT_FALSE(readFlag(f)) << "reopening the primary clears the flag";
    r.registry->windowClosed(*reopened->registryView());
    r.settled();
    ASSERT_EQ(AppModel::of(r.registry->windowlessPrimary()), reopened);
    r.registry->windowClosed(*a->registryView());
    r.settled();
    EXPECT_EQ(read(f), (std::vector<WindowID>{plainWindowB()}));

    // The quit: the windowless primary writes its state, and closing windows keeps the list.
    auto windowless = AppModel::of(r.registry->windowlessPrimary());
    Fixture::restored(windowless);
    windowless->panes().sidebarVisible.set(false);
    // The write may still be pending when the registry lets go of the model below. The shared
    // pointer held here keeps the model alive, so the test can watch the write finish.
    windowless->recordSaving().save();
    r.registry->applicationWillTerminate();
    EXPECT_FALSE(AppModel::of(r.registry->windowlessPrimary()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windowless->recordSaving().pendingState.get(); }, 10000));
    ASSERT_TRUE(f.store->row(WindowRecordSaving::windowStateKey));
    EXPECT_FALSE(WindowState::fromJsonText(*f.store->row(WindowRecordSaving::windowStateKey))->sidebarVisible);
    // After the termination call a close no longer removes its window; otherwise a quit that
    // closes the windows would empty the list.
    r.registry->windowClosed(*b->registryView());
    r.settled();
    EXPECT_EQ(read(f), (std::vector<WindowID>{plainWindowB()})) << "windows closed by the quit open again";
}

// The next start: the saved windows come back once each, their models read their own rows, and
// reopening a listed window writes nothing.
TEST(WindowRegistry, ASecondStartReopensEachSavedWindowFromItsOwnRow) {
    Fixture f;
    f.store->putRow(WindowRegistry::openWindowsKey, listText({windowOntoA(), plainWindowB()}));
    f.store->putRow(WindowRecordSaving::stateKey(windowOntoA()), R"({"recent": [], "sidebarVisible": true, "frame": "frame of A"})");
    f.store->putRow(WindowRecordSaving::stateKey(plainWindowB()), R"({"recent": [], "sidebarVisible": false, "frame": "frame of B"})");
    // Taken after the rows are put in place, so that the comparison at the end counts just what
    // the reopening writes.
    const int writes = f.store->writes();
    Registry r(f, read(f), readFlag(f));
    auto primary = AppModel::of(r.registry->model(WindowID::primary()));
    const auto reopening = r.registry->takeWindowsToReopen();
    EXPECT_EQ(reopening, (std::vector<WindowID>{windowOntoA(), plainWindowB()}));
    // The list is handed out once; a second call gets nothing, so no window is opened twice.
    EXPECT_TRUE(r.registry->takeWindowsToReopen().empty());
    std::vector<std::shared_ptr<AppModel>> models;
    for (const auto& window : reopening) models.push_back(AppModel::of(r.registry->model(window)));
    for (const auto& model : models) Fixture::restored(model);
    EXPECT_EQ(models[0]->windowFrame().frame.get(), "frame of A");
    EXPECT_EQ(models[1]->windowFrame().frame.get(), "frame of B");
    EXPECT_FALSE(models[1]->panes().sidebarVisible.get());
    r.settled();
    EXPECT_EQ(f.store->writes(), writes);
    (void)primary;
}

// The primary was closed while others stayed: its model takes the first saved window without a
// model of its own, so the start shows as many windows as there were.
TEST(WindowRegistry, AReopenedPrimaryTakesThePlaceOfTheFirstFreeSavedWindow) {
    Fixture f;
    Registry r(f, {windowOntoA(), plainWindowB()}, true);
    auto b = AppModel::of(r.registry->model(plainWindowB()));
    auto primary = AppModel::of(r.registry->model(WindowID::primary()));
    // B already has a model, so A is the first free window. The primary stands in for it: A is
    // neither reopened nor listed any more, and B alone is left of the two. The row of the closed
    // flag is removed, not set to false.
    EXPECT_EQ(primary->recordRestore().placeTaken(), windowOntoA());
    EXPECT_EQ(r.registry->takeWindowsToReopen(), (std::vector<WindowID>{plainWindowB()}));
    r.settled();
    EXPECT_EQ(read(f), (std::vector<WindowID>{plainWindowB()}));
    EXPECT_FALSE(f.store->row(WindowRegistry::primaryClosedKey));

    Fixture g;
    Registry both(g, {windowOntoA()}, true);
    // The only saved window gets its model before the primary does, so there is no place left to
    // take.
    both.registry->model(windowOntoA());
    EXPECT_FALSE(AppModel::of(both.registry->model(WindowID::primary()))->recordRestore().placeTaken()) << "every saved window has its model";
    (void)b;
}

TEST(WindowRegistry, SavedRowsThatDoNotReadAreSkipped) {
    struct Case {
        const char* name;
        std::optional<std::string> list;
        std::size_t windows;
        bool logged;
    };
    std::string threeHundredEmpty = "[{}";
    for (int i = 1; i < 300; ++i) threeHundredEmpty += ",{}";
    threeHundredEmpty += "]";
    // Each case says how many windows survive and whether the reading logs. A missing row is
    // normal at a first start and stays silent; every other case loses something and logs. The
    // last text has 20001 opening and 20001 closing brackets, so it is balanced and is not turned
    // down for a syntax error.
    const Case cases[] = {
        {"no row", std::nullopt, 0, false},
        {"broken JSON", "[{\"id\":", 0, true},
        {"not an array", R"({"id":"A0000000-0000-4000-8000-00000000000A"})", 0, true},
        {"one bad id among good ones",
         R"([{"id":"A0000000-0000-4000-8000-00000000000A"},{"id":"not a uuid"},{"id":"B0000000-0000-4000-8000-00000000000B"}])", 2, true},
        {"an id of another type", R"([{"id":7},{"id":"B0000000-0000-4000-8000-00000000000B"}])", 1, true},
        {"entries without an id are dropped", R"([{"opening":"claude:aaaa"},{"id":null}])", 0, true},
        {"three hundred empty entries", threeHundredEmpty, 0, true},
        {"the primary and a repeat",
         R"([{"id":"00000000-0000-0000-0000-000000000001"},{"id":"B0000000-0000-4000-8000-00000000000B"},{"id":"B0000000-0000-4000-8000-00000000000B"}])",
         1, true},
        {"nested far too deeply", "[" + std::string(20000, '[') + std::string(20001, ']'), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.list) f.store->putRow(WindowRegistry::openWindowsKey, *c.list);
        // Capturing starts after the row is in place, so what is logged comes from the reading.
        testing::LogCapture log;
        EXPECT_EQ(read(f).size(), c.windows);
        EXPECT_EQ(!log.messages().empty(), c.logged);
    }
    Fixture f;
    // A read that fails counts as nothing saved and as a flag not set; neither call lets the
    // failure out.
    f.store->failRowReads = true;
    EXPECT_TRUE(read(f).empty());
    EXPECT_FALSE(readFlag(f));
    f.store->failRowReads = false;
    // Only the plain JSON value true sets the flag: 1 and a quoted true are valid JSON and still
    // count as not closed.
    for (const char* flag : {"false", "1", "tru", "\"true\""}) {
        f.store->putRow(WindowRegistry::primaryClosedKey, flag);
        EXPECT_FALSE(readFlag(f)) << flag;
    }
    f.store->putRow(WindowRegistry::primaryClosedKey, "true");
    EXPECT_TRUE(readFlag(f));
}

// A long saved list opens only its first windows; the rest stay listed for a later launch.
TEST(WindowRegistry, ALaunchReopensABoundedNumberAndKeepsTheRestListed) {
    Fixture f;
    std::vector<WindowID> saved;
    for (int i = 0; i < 40; ++i) saved.push_back(WindowID{Uuid::random(), std::nullopt});
    f.store->putRow(WindowRegistry::openWindowsKey, listText(saved));
    Registry r(f, read(f), false);
    r.registry->model(WindowID::primary());
    const auto reopening = r.registry->takeWindowsToReopen();
    // The limit must stay below the 40 saved windows, or there is no rest to keep listed.
    ASSERT_EQ(reopening.size(), WindowRegistryTunables::mostWindowsReopened);
    EXPECT_TRUE(std::equal(reopening.begin(), reopening.end(), saved.begin()));
    for (const auto& window : reopening) r.registry->model(window);
    EXPECT_EQ(r.registry->count(), WindowRegistryTunables::mostWindowsReopened + 1);
    // Asking for the model again returns the one made in the loop, so this closes an open window.
    // The close writes the list, which must hold the 39 others, including those that never got a
    // model.
    r.registry->windowClosed(*r.registry->model(reopening.front()));
    r.settled();
    auto listed = saved;
    listed.erase(listed.begin());
    EXPECT_EQ(read(f), listed) << "the windows left closed stay in the saved list";
}

TEST(WindowRegistry, AFailedSaveIsLoggedAndTheNextOneWritesTheWholeList) {
    Fixture f;
    Registry r(f);
    testing::LogCapture log;
    f.store->failRowWrites = true;
    r.registry->model(windowOntoA());
    // A failed write must still end the saving state, or this wait would run out.
    r.settled();
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("the list of open windows could not be saved: ")) << log.messages()[0];
    f.store->failRowWrites = false;
    r.registry->model(plainWindowB());
    r.settled();
    EXPECT_EQ(read(f), (std::vector<WindowID>{windowOntoA(), plainWindowB()}));
}

TEST(WindowRegistry, TheWindowShowingASessionIsTheOneWithTheSmallestId) {
    Fixture f;
    Registry r(f);
    // B is made before the primary, so the results below come from the order of the ids and not
    // from the order of creation.
    auto b = AppModel::of(r.registry->model(plainWindowB()));
    auto primary = AppModel::of(r.registry->model(WindowID::primary()));
    const auto summary = summaryOf("claude:shown");
    EXPECT_FALSE(r.registry->windowShowing(summary.key));
    b->windowSessions().setOpenSession(summary);
    EXPECT_EQ(r.registry->windowShowing(summary.key), plainWindowB());
    primary->windowSessions().setOpenSession(summary);
    EXPECT_EQ(r.registry->windowShowing(summary.key), WindowID::primary());
    EXPECT_EQ(AppModel::of(r.registry->model(summary.key)), primary);
    EXPECT_EQ(AppModel::of(r.registry->modelsInOrder().front()), primary);
}

TEST(WindowRegistry, TheLaunchFailureReachesEveryModelAndClearingItLeavesThem) {
    Fixture f;
    Registry r(f);
    auto a = AppModel::of(r.registry->model(windowOntoA()));
    // The failure is given to the models that exist and remembered for later ones. Setting nullopt
    // only clears what is remembered: A keeps its failure, and the primary made afterwards starts
    // without one.
    r.registry->setLaunchFailure(KestrowError::wrapped("no database"));
    EXPECT_TRUE(a->notices().launchFailure.get());
    EXPECT_TRUE(AppModel::of(r.registry->model(plainWindowB()))->notices().launchFailure.get());
    r.registry->setLaunchFailure(std::nullopt);
    EXPECT_TRUE(a->notices().launchFailure.get());
    EXPECT_FALSE(AppModel::of(r.registry->model(WindowID::primary()))->notices().launchFailure.get());
}

TEST(WindowID, TextFormAndIdentity) {
    const WindowID opened = WindowID::openingOnto(key("claude:abc"));
    EXPECT_FALSE(opened.isPrimary());
    EXPECT_EQ(opened.openingKey(), key("claude:abc"));
    EXPECT_EQ(WindowID::fromJson(opened.toJson()), opened);
    // An opening makes it another window even with the primary's id: identity is both parts
    // together.
    EXPECT_FALSE((WindowID{WindowID::primary().id, "claude:abc"}.isPrimary()));
    EXPECT_EQ(WindowID::primary().toJson().dump(), R"({"id":"00000000-0000-0000-0000-000000000001"})");
    EXPECT_FALSE((WindowID{Uuid::random(), "not a key"}.openingKey()));
    EXPECT_FALSE(WindowID::fromJson(nlohmann::json::parse(R"({"id":"x"})")));
    EXPECT_FALSE(WindowID::fromJson(nlohmann::json::parse(R"({"opening":3})")));
    EXPECT_NE(std::hash<WindowID>{}(WindowID::primary()), std::hash<WindowID>{}(WindowID{WindowID::primary().id, ""}));
}

}  // namespace
}  // namespace kestrow
