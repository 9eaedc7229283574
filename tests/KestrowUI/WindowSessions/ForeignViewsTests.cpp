#include "KestrowUI/WindowSessions/ForeignViews.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace kestrow::testing::foreignviews {
namespace {

// One window's views over a fake store, its tabs and a runner that has no program to open.
struct Views {
    std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
    std::shared_ptr<OpenSessions> openSessions = std::make_shared<OpenSessions>();
    std::shared_ptr<SessionRunner> runner = std::make_shared<SessionRunner>();
    std::shared_ptr<ForeignViews> views = make(runner);
    int saves = 0;

    std::shared_ptr<ForeignViews> make(std::shared_ptr<SessionRunner> with) {
        auto sessions = std::make_shared<WindowSessions>(WindowID::primary(), openSessions, with);
        auto made = std::make_shared<ForeignViews>(store, with, openSessions, std::move(sessions));
        made->window.save = [this] { ++saves; };
        return made;
    }
    std::vector<std::string> tabs() const {
        std::vector<std::string> keys;
        for (const auto& tab : openSessions->sessions.get()) keys.push_back(tab.key.rawValue());
        return keys;
    }
    // The store's reads end on the pool and deliver on a later turn of the loop.
    ~Views() {
        EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

TEST(ForeignViews, ATextThatIsNoSessionKeyIsSkippedAndTheOtherViewsAreStillLookedFor) {
    Views f;
    f.openSessions->add(summaryOf("claude:open"));
    f.store->putSession(summaryOf("claude:a"));
    f.views->reattach({"claude:a", "not a key", "claude:open", "claude:b"});
    // "claude:open" is a tab already; the other two are read, though the runner has nothing to open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->sessionReads() == 2; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:open"});
    EXPECT_EQ(f.saves, 0);

    auto alone = f.make(nullptr);
    alone->reattach({"claude:a"});  // without a runner: nothing
    QTest::qWait(50);
    EXPECT_EQ(f.store->sessionReads(), 2);
}

TEST(ForeignViews, AViewAwaitingItsMachineFollowsItsKeyAndIsClearedByTheMachinesPass) {
    Views f;
    const MachineID far = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    const auto old = key("claude:v@a1b2c3d4e5f60718");
    const auto replacement = key("claude:w@a1b2c3d4e5f60718");
    const auto local = key("claude:here");
    f.openSessions->onReplace = [&](const SessionKey& from, const SessionKey& to) { f.views->moved(from, to); };
    f.openSessions->add(summaryOf(old.rawValue()));
    f.openSessions->markAwaiting({old});

    f.views->reattach({old.rawValue()});
    EXPECT_EQ(f.views->awaitingMachine(), std::set<SessionKey>{old});
    EXPECT_TRUE(f.views->isForeignView(summaryOf(old.rawValue())));
    EXPECT_FALSE(f.views->isForeignView(summaryOf(local.rawValue())));

    f.views->moved(local, key("claude:else"));  // not awaiting: nothing
    f.openSessions->replace(old, summaryOf(replacement.rawValue()));
    EXPECT_EQ(f.views->awaitingMachine(), std::set<SessionKey>{replacement});

    EXPECT_EQ(f.views->reopen(*MachineID::fromRawValue("0000000000000001")), std::set<SessionKey>{});
    EXPECT_EQ(f.views->reopen(far), std::set<SessionKey>{replacement});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.views->awaitingMachine().empty(); }, 10000));
    EXPECT_TRUE(f.views->reopening().empty());
    EXPECT_TRUE(f.views->moves().empty());
    EXPECT_FALSE(f.openSessions->awaitingServer.get().contains(replacement));
    // No longer awaiting and not listable by anything else: the tab goes, and the record is saved.
    EXPECT_FALSE(f.openSessions->contains(replacement));
    EXPECT_GE(f.saves, 1);
}

}  // namespace
}  // namespace kestrow::testing::foreignviews
