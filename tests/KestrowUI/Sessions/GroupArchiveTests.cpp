/*
 * Checks archiving and restoring groups of sessions against a real store, with undo steps, the bar
 * that offers to reverse the last change, and failed writes. A change goes in through apply, which
 * registers its undo step at once and writes in the background; only a successful write reaches
 * the bar. Undo and redo pressed meanwhile queue behind that write, so tests settle before they
 * read results. The hooks record what the archiver reports, refreshes and prunes, and a hand-moved
 * clock decides when the bar expires.
 */
#include "KestrowUI/Sessions/GroupArchive.h"
#include "KestrowUI/Base/InBackground.h"

#include "KestrowUI/Sessions/SessionListTunables.h"
#include "tests/KestrowCore/Store/StoreWorld.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <QUndoStack>

#include <set>

namespace kestrow::testing {
namespace {

// The count is the length of the key list, duplicates included, so a, b, a makes 3. A group name
// takes precedence in both texts. A session's own title appears only in the message, and only when
// there is exactly one key and no group.
TEST(GroupArchiveWords, BarTextsAndStepNames) {
    struct Case {
        GroupArchive change;
        const char* message;
        const char* actionName;
    };
    const SessionKey a = claudeKey("a");
    const SessionKey b = claudeKey("b");
    const Case cases[] = {
        {{{a, b, a}, true, "Billing"}, "Archived 3 sessions in Billing", "Archive Billing"},
        {{{a, b, a}, false, "Billing"}, "Restored 3 sessions to Billing", "Unarchive Billing"},
        {{{a}, true, "No folder"}, "Archived 1 session in No folder", "Archive No folder"},
        {{{a}, true, std::nullopt, "Fix login"}, "Archived \u201CFix login\u201D", "Archive 1 Session"},
        {{{a}, false}, "Restored 1 session", "Unarchive 1 Session"},
        {{{a, b}, true, std::nullopt, "ignored with two"}, "Archived 2 sessions", "Archive 2 Sessions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.change.message(), c.message);
        EXPECT_EQ(c.change.actionName(), c.actionName);
        EXPECT_EQ(c.change.reversed().reversed(), c.change);
    }
    EXPECT_EQ(bulkTitle("Archive", 0), "Archive 0 Sessions");
}

// The archiver over a real store with four sessions of one folder, one of them running.
class Archiving : public StoreWorld {
protected:
    // Shares ownership with an empty pointer, so it points at the fixture's store but never
    // deletes it. The store must therefore outlive everything that holds this.
    std::shared_ptr<SessionStore> shared{std::shared_ptr<SessionStore>(), &store};
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    QUndoStack undo;
    std::vector<KestrowError> reported;
    std::set<SessionKey> running;
    std::set<SessionKey> shown;
    std::vector<SessionSummary> refreshed;
    std::vector<SessionKey> pruned;
    std::unique_ptr<GroupArchiver> archiver;

    static SessionKey key(const char* id) { return claudeKey(id); }

    void SetUp() override {
        const auto billing = project("/src/billing");
        double at = 1000;
        for (const char* id : {"invoices", "refunds", "taxes", "live"}) {
            auto session = discovered(id, at += 100);
            add(session, {std::string("Work on ") + id}, {{session.workingDirectory->string(), billing}});
        }
        running = {key("live")};
        // The hooks look at the fixture's sets when they are called, so a test can change running
        // or shown after setup and the archiver sees it.
        GroupArchiver::Hooks hooks{shared, timers, [this](const SessionKey& k) { return running.contains(k); },
                                   [this](const KestrowError& error) { reported.push_back(error); }};
        hooks.isShown = [this](const SessionKey& k) { return shown.contains(k); };
        hooks.refresh = [this](const SessionSummary& summary) { refreshed.push_back(summary); };
        hooks.pruneIfClosed = [this](const SessionKey& k) { pruned.push_back(k); };
        archiver = std::make_unique<GroupArchiver>(std::move(hooks), &undo);
    }

    // The order matters. Pending writes finish while the archiver still exists, the advance then
    // ends any sleep left for the bar, and the last events pass delivers what was posted while the
    // members it may touch are still alive.
    void TearDown() override {
        settle();
        archiver.reset();
        timers->advance(SessionListTunables::undoBarLifetime);
        // Writes still running in the background use the store, which goes with this fixture.
        EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
        QApplication::processEvents();
    }

    // Runs the event loop until the archiver is idle, which has to include queued undos. A timeout
    // fails the test, but the ASSERT leaves only this helper, so the caller goes on.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !archiver->isWriting(); }, 10000)); }

    // Asks the store itself, so it shows what was really written, whatever the archiver believes.
    std::set<std::string> archivedIDs() const {
        std::set<std::string> ids;
        for (const char* id : {"invoices", "refunds", "taxes", "live"}) {
            if (store.session(key(id))->isArchived) ids.insert(id);
        }
        return ids;
    }

    // Includes the running session on purpose; leaving it out is the archiver's job.
    GroupArchive billing(bool archived) const {
        return GroupArchive{{key("invoices"), key("refunds"), key("taxes"), key("live")}, archived, "Billing"};
    }

    // Renaming the table makes writes to it fail but keeps its rows, so earlier archives are still
    // there once it is mended.
    void breakStore() { execute("ALTER TABLE session_user RENAME TO session_user_away"); }
    void mendStore() { execute("ALTER TABLE session_user_away RENAME TO session_user"); }
};

TEST_F(Archiving, AnUndoPressedDuringTheWriteWaitsForItAndRestoresExactlyWhatWasArchived) {
    // Archived behind the archiver's back, so it belongs to no undo step and no undo may restore
    // it.
    execute("INSERT INTO session_user (session_key, archived) VALUES (?, 1)", {key("taxes").rawValue()});
    shown = {key("refunds")};
    // The group's archivable sessions, as the group menu hands them: not taxes (archived already).
    archiver->apply(GroupArchive{{key("invoices"), key("refunds"), key("live")}, true, "Billing"});
    ASSERT_EQ(undo.count(), 1) << "the step is registered before the write";
    EXPECT_EQ(undo.undoText(), "Archive Billing");
    undo.undo();  // before the archive has reached the store
    settle();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(archivedIDs(), (std::set<std::string>{"taxes"})) << "the earlier archive stays; the running one never was";
    ASSERT_TRUE(archiver->reversible.get());
    // Three keys went in, but the running one was dropped, so the step covers 2 sessions and its
    // reversal says so.
    EXPECT_EQ(archiver->reversible.get()->message(), "Restored 2 sessions to Billing");

    undo.redo();
    settle();
    EXPECT_EQ(archivedIDs(), (std::set<std::string>{"invoices", "refunds", "taxes"}));
    EXPECT_EQ(archiver->reversible.get()->message(), "Archived 2 sessions in Billing");
    // Only the shown session was read back, with its new flag, and the archived keys were pruned.
    ASSERT_FALSE(refreshed.empty());
    EXPECT_EQ(refreshed.back().key, key("refunds"));
    EXPECT_TRUE(refreshed.back().isArchived);
    for (const auto& summary : refreshed) EXPECT_EQ(summary.key, key("refunds"));
    // Invoices was archived twice, by the first write and by the redo; the restore between them
    // prunes nothing.
    EXPECT_EQ(std::count(pruned.begin(), pruned.end(), key("invoices")), 2);
    EXPECT_EQ(std::count(pruned.begin(), pruned.end(), key("live")), 0);

    // The bar's Undo is a change of its own, with its own step.
    archiver->undoShown();
    settle();
    EXPECT_EQ(archivedIDs(), (std::set<std::string>{"taxes"}));
    // The redo put the first step back on the stack, and the bar's restore pushed a second on top
    // of it.
    EXPECT_EQ(undo.count(), 2);
    EXPECT_EQ(undo.undoText(), "Unarchive Billing");
}

TEST_F(Archiving, AFailedWriteIsReportedAndDropsItsStepSoUndoReversesTheLastWrittenChange) {
    archiver->apply(GroupArchive{{key("invoices")}, true, std::nullopt, "Invoices"});
    settle();
    ASSERT_EQ(archiver->reversible.get()->message(), "Archived \u201CInvoices\u201D");

    breakStore();
    archiver->apply(billing(true));
    undo.undo();  // queued behind the write that fails: it must not run for it
    settle();
    // One error, from the archive itself. Had the queued undo still run against the broken table,
    // there would be two.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(undo.count(), 1) << "only the written change keeps a step";
    EXPECT_EQ(undo.undoText(), "Archive 1 Session");
    EXPECT_EQ(archiver->reversible.get()->message(), "Archived \u201CInvoices\u201D") << "no bar for the failure";

    // An undo whose write fails leaves its step to be undone again.
    undo.undo();
    settle();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoText(), "Archive 1 Session");

    mendStore();
    // Only the first archive ever landed; the failed group change left no partial result.
    EXPECT_EQ(archivedIDs(), (std::set<std::string>{"invoices"}));
    undo.undo();
    settle();
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_TRUE(archivedIDs().empty());
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(Archiving, NothingToArchiveDoesNothingAndTheBarGoesTenSecondsAfterTheNewestChange) {
    // The running session is the only key, so nothing is left after filtering: no step is
    // registered and no write starts.
    archiver->apply(GroupArchive{{key("live")}, true, "Billing"});
    EXPECT_EQ(undo.count(), 0);
    EXPECT_FALSE(archiver->isWriting());

    archiver->apply(GroupArchive{{key("invoices")}, true});
    settle();
    // The expiry has to be asleep on the clock before the clock moves, or the advance would not
    // count towards it.
    ASSERT_TRUE(timers->waitForSleepers(1));
    timers->advance(SessionListTunables::undoBarLifetime / 2);
    archiver->apply(GroupArchive{{key("refunds")}, true});
    settle();
    ASSERT_TRUE(timers->waitForSleepers(1));
    // With a ten-second life, the first change came at 0 s and the second at 5 s. The clock now
    // reads 10 s, when the first expiry is due and the second has 5 s left.
    timers->advance(SessionListTunables::undoBarLifetime / 2);
    QApplication::processEvents();
    ASSERT_TRUE(archiver->reversible.get()) << "the first change's expiry must not clear the newer bar";
    EXPECT_EQ(archiver->reversible.get()->keys, std::vector<SessionKey>{key("refunds")});
    // At 15 s the newer change has had its full ten seconds, and the bar goes.
    timers->advance(SessionListTunables::undoBarLifetime / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !archiver->reversible.get(); }, 10000));
}

}  // namespace
}  // namespace kestrow::testing
