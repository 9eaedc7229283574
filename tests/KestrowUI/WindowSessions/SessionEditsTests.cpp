/*
 * Queues edits and folder choices through SessionEdits and checks what reaches the fake store and
 * which sessions are shown again. An edit runs its function against the store on the background
 * pool, and a successful one comes back through the window's refresh callback on the event loop.
 * The tests therefore wait by turning the loop, and follow with a short extra wait where nothing
 * more should happen.
 */
#include "KestrowUI/WindowSessions/SessionEdits.h"

#include "KestrowUI/Base/InBackground.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kestrow::testing::sessionedits {
namespace {

// The edits over a fake store, with the stored sessions they show again.
struct Edits {
    std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
    std::shared_ptr<SessionEdits> edits = std::make_shared<SessionEdits>(store);
    std::vector<SessionSummary> refreshed;

    Edits() {
        // Captures this, so pending deliveries are drained in the destructor body, while the
        // refreshed list still exists.
        edits->window.refresh = [this](const SessionSummary& summary) { refreshed.push_back(summary); };
    }
    // The writes end on the pool and deliver on a later turn of the loop.
    ~Edits() {
        EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

TEST(SessionEdits, AFailedWriteShowsNothingAndTheEditsAfterItStillReachTheStoreInOrder) {
    Edits f;
    auto stored = summaryOf("claude:a");
    f.store->putSession(stored);
    std::vector<std::string> written;
    const auto naming = [&](std::string name) {
        // The name and key are copied because the function runs after this helper has returned;
        // the list of names is shared by reference, so it records the order across all three
        // writes.
        return [&written, name, key = stored.key](SessionStore& store) {
            written.push_back(name);  // on the pool, one write at a time
            if (name == "broken") throw std::runtime_error("database is locked");
            store.setUserName(name, key);
        };
    };
    f.edits->edit(stored.key, naming("first"));
    f.edits->edit(stored.key, naming("broken"));
    f.edits->edit(stored.key, naming("last"));
    // Three edits give two refreshes, as the one that throws gives none. The extra wait leaves
    // time for a wrong third to show up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.refreshed.size() == 2; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(written, (std::vector<std::string>{"first", "broken", "last"}));
    EXPECT_EQ(f.refreshed.size(), 2u) << "the failed write showed the stored session again";
}

TEST(SessionEdits, LocatingAsksTheSheetForAnotherComputersFolderAndTheChooserForThisOnes) {
    Edits f;
    const auto remote = summaryOf("claude:segment@box");
    f.edits->locateFolder(remote);
    EXPECT_EQ(f.edits->locatingFolder.get(), remote);
    // Cleared so that the last check of this test can tell that the local folder never set it
    // again.
    f.edits->locatingFolder.set(std::nullopt);

    auto here = summaryOf("claude:here");
    f.store->putSession(here);
    f.edits->locateFolder(here);  // without a chooser: nothing
    QTest::qWait(50);
    EXPECT_TRUE(f.store->projectOverrides().empty());

    // Shared by reference with the chooser: empty it acts as a cancel, and once filled below the
    // same chooser returns a path.
    std::optional<std::filesystem::path> answer;
    int asked = 0;
    f.edits->offerFolderChooser([&](std::string prompt, bool makes, std::string) -> QCoro::Task<std::optional<std::filesystem::path>> {
        ++asked;
        EXPECT_EQ(prompt, "Locate Folder");
        EXPECT_FALSE(makes);
        co_return answer;
    });
    f.edits->offerFolderChooser([](std::string, bool, std::string) -> QCoro::Task<std::optional<std::filesystem::path>> {
        ADD_FAILURE() << "a later chooser took the place of the first";
        co_return std::nullopt;
    });
    f.edits->locateFolder(here);  // cancelled
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 1; }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(f.store->projectOverrides().empty());

    answer = "/moved/here";
    f.edits->locateFolder(here);
    // Nothing was refreshed before this point, the cancelled attempt included, so the first
    // refresh marks the override as written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.refreshed.empty(); }, 10000));
    const auto overrides = f.store->projectOverrides();
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_EQ(overrides.front().first, std::filesystem::path("/moved/here"));
    EXPECT_EQ(overrides.front().second, here.key);
    EXPECT_FALSE(f.edits->locatingFolder.get()) << "this computer's folder asks no sheet";
}

}  // namespace
}  // namespace kestrow::testing::sessionedits
