/*
 * Checks that asking whether a conversation is stored answers nothing at first, starts a read in
 * the background and gives the result on a later ask. The Stored fixture joins the fake store with
 * a list of rows that the look-up consults, and the tests keep asking inside qWaitFor, which runs
 * the event loop that delivers the answers.
 */
#include "KestrowUI/WindowSessions/StoredConversations.h"

#include "KestrowUI/Base/InBackground.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace kestrow::testing::storedconversations {
namespace {

struct Stored {
    std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
    std::shared_ptr<StoredConversations> stored = std::make_shared<StoredConversations>(store);
    SessionList rows;

    Stored() {
        // The return type is spelled out because the lambda would otherwise return a copy; by
        // reference, rows assigned later in a test are seen at the next ask.
        stored->window.rows = [this]() -> const SessionList& { return rows; };
    }
    // The reads end on the pool and deliver on a later turn of the loop.
    ~Stored() {
        // Runs before the members are destroyed, so a late delivery still finds rows and the store
        // alive.
        EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

TEST(StoredConversations, TheStoreIsAskedOnceAndAListedRowAnswersAtOnce) {
    Stored f;
    const auto kept = summaryOf("claude:kept");
    const auto unsaved = summaryOf("claude:unsaved");
    f.store->putSession(kept);
    EXPECT_EQ(f.stored->hasStoredConversation(kept), std::nullopt) << "until the store answers";
    EXPECT_EQ(f.stored->hasStoredConversation(unsaved), std::nullopt);
    EXPECT_EQ(f.stored->hasStoredConversation(kept), std::nullopt) << "asked while a look-up is under way";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.stored->hasStoredConversation(unsaved).has_value(); }, 10000));
    EXPECT_EQ(f.stored->hasStoredConversation(kept), true);
    EXPECT_EQ(f.stored->hasStoredConversation(unsaved), false);
    // Two summaries, two reads: neither the second ask for kept nor the repeated asks while
    // waiting start another.
    EXPECT_EQ(f.store->sessionReads(), 2);

    // The row outranks the false already given for unsaved.
    f.rows = SessionList{unsaved};
    EXPECT_EQ(f.stored->hasStoredConversation(unsaved), true) << "indexed since the look-up";
    EXPECT_EQ(f.stored->hasStoredConversation(summaryOf("launch:3f6b0a52-8d7c-4c1e-9a0b-1c2d3e4f5a6b")), std::nullopt) << "a launch names no conversation yet";
    EXPECT_EQ(f.store->sessionReads(), 2);
}

TEST(StoredConversations, AFailedReadCountsAsStored) {
    Stored f;
    f.store->failSessionReads = true;
    const auto summary = summaryOf("codex:broken");
    EXPECT_EQ(f.stored->hasStoredConversation(summary), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.stored->hasStoredConversation(summary).has_value(); }, 10000));
    EXPECT_EQ(f.stored->hasStoredConversation(summary), true);
}

}  // namespace
}  // namespace kestrow::testing::storedconversations
