#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/support/TempDir.h"

#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opening hands the switcher the machines' homes; Return acts on the selected row, and Return
// typed before a path's choices arrived acts once they are in.
TEST(AppModelSwitcher, ReturnOpensTheSelectedRowOnceATypedPathHasSettled) {
    Fixture f;
    RealStore real;
    real.addListed({discovered("web", 10)});
    AppModel::Services services{real.store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                f.openSessions, nullptr, f.machines};
    auto m = AppModel::make(std::move(services));
    Fixture::restored(m);
    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    f.machines->homes.set({{machine, "/home/bob"}});

    m->switcher().showSwitcher();
    EXPECT_EQ(m->switcher().switcher().machineHomes.get(), (std::map<MachineID, std::string>{{machine, "/home/bob"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->switcher().switcher().results.get().size() == 1; }, 10000));
    m->switcher().openSwitcherSelection(false);
    EXPECT_FALSE(m->switcher().switcherVisible.get());
    ASSERT_TRUE(m->windowSessions().openSession());
    EXPECT_EQ(m->windowSessions().openSession()->key.identifier(), "web");

    TempDir folders("switcher-return");
    folders.makeFolder("only");
    m->switcher().showSwitcher();
    m->switcher().switcher().setQuery(fs::canonical(folders.path()).string() + "/on");
    ASSERT_TRUE(m->switcher().switcher().isPending());
    m->switcher().openSwitcherSelection(true);
    EXPECT_TRUE(m->switcher().switcherVisible.get()) << "nothing is opened before the choices are in";
    ASSERT_TRUE(f.timers->waitForSleepers(1));
    f.timers->advance(120ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->switcher().switcherVisible.get(); }, 10000));
    EXPECT_TRUE(m->newSession().newSessionVisible.get());
    EXPECT_EQ(m->newSession().newSessionDirectory.get(), std::optional<fs::path>(fs::canonical(folders.path()) / "only/"));
}


// Words typed and Return at once: the rows shown are still the list's, and the first of them is
// not what the words find. Return opens the first hit once the search has published it.
TEST(AppModelSwitcher, ReturnTypedBeforeTheWordsAreSearchedOpensTheirFirstHit) {
    Fixture f;
    RealStore real;
    real.addListed({discovered("meeting", 10), discovered("web", 20)});
    AppModel::Services services{real.store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                f.openSessions, nullptr, f.machines};
    auto m = AppModel::make(std::move(services));
    Fixture::restored(m);
    SessionSwitcherModel& switcher = m->switcher().switcher();
    m->switcher().showSwitcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return switcher.results.get().size() == 2; }, 10000));
    ASSERT_EQ(switcher.selectedSession()->key.identifier(), "web") << "the newest comes first";

    switcher.setQuery("hi meeting");
    m->switcher().openSwitcherSelection(true);
    EXPECT_TRUE(m->switcher().switcherVisible.get()) << "nothing is opened from the earlier rows";
    EXPECT_FALSE(m->windowSessions().openSession());
    ASSERT_TRUE(f.timers->waitForSleepers(1));
    f.timers->advance(120ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->switcher().switcherVisible.get(); }, 10000));
    ASSERT_TRUE(m->windowSessions().openSession());
    EXPECT_EQ(m->windowSessions().openSession()->key.identifier(), "meeting");
}

// Return over a page: a page of the site opens in the browser; any other address is never opened,
// and Return shows the session that published it rather than closing the palette on nothing.
TEST(AppModelSwitcher, ReturnOverAPageTheWindowDoesNotOpenShowsItsSession) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    std::vector<std::string> opened;
    m->openLink = [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    struct Case {
        const char* url;
        bool opens;
    };
    for (const Case& c : {Case{"https://claude.ai/public/artifacts/p1", true}, Case{"http://claude.ai.example.net/p1", false}}) {
        opened.clear();
        m->windowSessions().setOpenSession(std::nullopt);
        SessionArtifact page;
        page.url = c.url;
        m->switcher().showSwitcher();
        m->switcher().chooseArtifact(ArtifactHit{page, summaryOf("claude:s")}, true);
        EXPECT_FALSE(m->switcher().switcherVisible.get()) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
        EXPECT_EQ(m->windowSessions().openSession().has_value(), !c.opens) << c.url;
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
