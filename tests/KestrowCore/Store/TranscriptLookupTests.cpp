/*
 * Checks how the store finds transcripts by session and by thread, and what survives when
 * transcripts are deleted or derived data is rebuilt. The tests share a thread of four local
 * segments, one more segment of the same thread on another machine, and a session on its own. The
 * helpers reduce lookups to plain ids so that order and absence can be compared directly.
 */
#include "tests/KestrowCore/Store/StoreTestSupport.h"

namespace kestrow {
namespace {

using testing::claudeKey;
using testing::discovered;
using testing::localClaude;

class StoreTranscripts : public testing::StoreTest {
protected:
    void SetUp() override {
        const auto machine = testing::machineID("m1");
        // This segment has the same thread name and the latest activity of all, but lives on
        // machine m1. Were threads joined across machines, it would turn up as the newest in the
        // local lookups below.
        auto elsewhere = segment("elsewhere", 99, machine);
        store.apply(DiscoveryBatch{{elsewhere}, false, {}, {}, {}}, ProviderInstance{machine, ProviderID::claude}, {},
                    std::nullopt);
        addListed({segment("old", 10), segment("mid", 20), segment("new", 30), segment("tie", 30), discovered("solo", 5)});
    }
    static DiscoveredSession segment(const std::string& id, double activity,
                                     const std::optional<MachineID>& machine = std::nullopt) {
        auto session = discovered(id, activity, machine);
        session.conversationID = "thread";
        return session;
    }
    std::vector<std::string> thread(const std::string& id) {
        std::vector<std::string> ids;
        for (const auto& transcript : store.threadTranscripts(claudeKey(id))) {
            ids.push_back(transcript.key.identifier());
            // The path is checked here for each transcript, so the tests need to compare ids only.
            EXPECT_EQ(transcript.url, "/transcripts/" + transcript.key.identifier() + ".jsonl");
        }
        return ids;
    }
    std::string newest(const std::string& id) {
        const auto summary = store.newestSegment(claudeKey(id));
        return summary ? summary->key.identifier() : "none";
    }
};

TEST_F(StoreTranscripts, AThreadsTranscriptsRunFromTheOldestSegmentToTheOneAskedFor) {
    // The list stops at the segment asked for: "new" and "tie" are later than "mid" and stay out.
    EXPECT_EQ(thread("mid"), (std::vector<std::string>{"old", "mid"}));
    EXPECT_EQ(thread("tie"), (std::vector<std::string>{"old", "mid", "new", "tie"}));
    EXPECT_EQ(thread("solo"), (std::vector<std::string>{"solo"}));
    EXPECT_EQ(newest("old"), "tie");  // equal activity: the greater key is the newer
    EXPECT_EQ(newest("solo"), "solo");
    EXPECT_EQ(newest("unknown"), "none");
    EXPECT_EQ(store.transcriptPath(claudeKey("mid")), "/transcripts/mid.jsonl");
}

TEST_F(StoreTranscripts, DeletedTranscriptsDropOutOfEveryLookup) {
    // The list also names a session the store does not hold; that must not keep the known one from
    // being marked.
    store.markTranscriptsDeleted({claudeKey("tie"), claudeKey("not there")});
    EXPECT_TRUE(thread("tie").empty());
    EXPECT_FALSE(store.transcriptPath(claudeKey("tie")));
    // The deleted segment still leads to its thread, where "new" is now the latest with a
    // transcript.
    EXPECT_EQ(newest("tie"), "new");
    // The row stays, with its path cleared. Joining text to NULL in SQL gives NULL, so COALESCE
    // puts "-" in its place.
    EXPECT_EQ(text("SELECT availability || COALESCE(transcript_path, '-') FROM sessions WHERE session_key = ?",
                   {claudeKey("tie").rawValue()}),
              "transcript_deleted-");

    const auto all = store.resumableTranscripts();
    // Left are "old", "mid", "new" and "solo" on this machine and "elsewhere" on m1. The calls
    // below split them by instance: four, one and none.
    EXPECT_EQ(all.size(), 5u);
    EXPECT_FALSE(all.count(claudeKey("tie")));
    EXPECT_EQ(store.resumableTranscripts(localClaude).size(), 4u);
    EXPECT_EQ(store.resumableTranscripts(ProviderInstance{testing::machineID("m1"), ProviderID::claude}).size(), 1u);
    EXPECT_TRUE(store.resumableTranscripts(ProviderInstance{std::nullopt, ProviderID::codex}).empty());
}

TEST_F(StoreTranscripts, RebuildForgetsDerivedRowsButKeepsTheUsersOwn) {
    execute("INSERT INTO session_user (session_key, user_name, pinned) VALUES (?, 'Mine', 1)", {claudeKey("solo").rawValue()});
    store.recordRemoteControlName("Phone", "thread", std::nullopt, testing::at(1), false);
    store.rebuildDerivedData();
    EXPECT_TRUE(store.resumableTranscripts().empty());
    EXPECT_TRUE(thread("solo").empty());
    EXPECT_EQ(newest("solo"), "none");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_user WHERE user_name = 'Mine'"), 1);
    EXPECT_EQ(store.remoteControlName("thread", std::nullopt), "Phone");
    // Indexing the session again under the same key brings it back, and its display name comes
    // from the user's row that outlived the rebuild.
    addListed({discovered("solo", 5)});
    EXPECT_EQ(store.session(claudeKey("solo"))->displayName, "Mine");
}

TEST_F(StoreTranscripts, RemoteControlNamesAreKeptPerMachineAndThread) {
    const auto machine = testing::machineID("m1");
    store.recordRemoteControlName("First", "thread", std::nullopt, testing::at(1), false);
    store.recordRemoteControlName("Second", "thread", std::nullopt, testing::at(2), false);
    // With the last argument false, a name already on record stands. The call further down passes
    // true and replaces it, date included.
    EXPECT_EQ(store.remoteControlName("thread", std::nullopt), "First");
    store.recordRemoteControlName("Remote", "thread", machine, testing::at(3), false);
    EXPECT_EQ(store.remoteControlName("thread", machine), "Remote");
    store.recordRemoteControlName("Third", "thread", std::nullopt, testing::at(4), true);
    EXPECT_EQ(store.remoteControlName("thread", std::nullopt), "Third");
    EXPECT_EQ(count("SELECT COUNT(*) FROM remote_control_names WHERE named_at = ?", {secondsSince1970(testing::at(4))}), 1);
    EXPECT_FALSE(store.remoteControlName("other", std::nullopt));
}

}  // namespace
}  // namespace kestrow
