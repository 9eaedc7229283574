#include "KestrowUI/WindowSessions/SessionLookup.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::testing::sessionlookup {
namespace {

SessionSummary named(const std::string& raw, const std::string& name, const std::string& folder = "/p") {
    SessionSummary summary = summaryOf(raw);
    summary.displayName = name;
    ProjectRef project;
    project.path = folder;
    summary.project = project;
    return summary;
}

// One window's sessions and tabs over a list of the rows given, listed before the lookup is used.
struct Lookup {
    std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
    std::shared_ptr<OpenSessions> openSessions = std::make_shared<OpenSessions>();
    std::shared_ptr<WindowSessions> sessions = std::make_shared<WindowSessions>(WindowID::primary(), openSessions, nullptr);
    SessionBrowserModel browser{store, {}, false};
    SessionLookup lookup{sessions, browser};

    explicit Lookup(std::vector<SessionSummary> rows) {
        const auto count = rows.size();
        store->listRows(std::move(rows));
        browser.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return browser.rows().size() == count; }, 10000));
    }
    ~Lookup() {
        browser.stop();
        EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// The window's freshest word on a key wins: the front's summary over its tab's, a tab's over the
// listed row's; a key the window does not know is none (the store is not read for it).
TEST(SessionLookup, TheFrontThenATabThenTheListedRowAnswersForAKey) {
    Lookup f({named("claude:k", "row"), named("claude:other", "other row")});
    const auto name = [&](const std::string& raw) -> std::optional<std::string> {
        const auto found = f.lookup.session(key(raw));
        return found ? std::optional(found->displayName) : std::nullopt;
    };
    f.openSessions->add(named("claude:k", "tab"));
    f.sessions->setOpenSession(named("claude:k", "front"));
    EXPECT_EQ(name("claude:k"), "front");

    f.sessions->setOpenSession(named("claude:other", "front of other"));
    EXPECT_EQ(name("claude:k"), "tab");
    EXPECT_EQ(name("claude:other"), "front of other");

    f.openSessions->remove({key("claude:k")});
    EXPECT_EQ(name("claude:k"), "row");
    EXPECT_EQ(name("claude:gone"), std::nullopt);
    EXPECT_EQ(f.store->sessionReads(), 0);
}

// The selection as the list draws it, then selected sessions it does not draw (tabs here) in the
// order of their keys' text; a selected key the window does not know is left out.
TEST(SessionLookup, SelectedSessionsAreDrawnRowsInOrderThenUndrawnKeysByRawText) {
    Lookup f({named("claude:b", "b"), named("claude:a", "a"), named("claude:c", "c", "/q")});
    f.openSessions->add(summaryOf("claude:z"));
    f.openSessions->add(summaryOf("claude:y"));

    f.sessions->listSelection.set({key("claude:z"), key("claude:a"), key("claude:y"), key("claude:c"), key("claude:gone")});
    std::vector<std::string> keys;
    for (const auto& each : f.lookup.selectedSessions()) keys.push_back(each.key.rawValue());
    EXPECT_EQ(keys, (std::vector<std::string>{"claude:a", "claude:c", "claude:y", "claude:z"}));
}

}  // namespace
}  // namespace kestrow::testing::sessionlookup
