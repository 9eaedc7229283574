/*
 * Checks a provider wrapped for one machine, here `box`, against a base provider that knows
 * nothing of machines. Session keys and source keys have to reach the base in their plain form and
 * come back marked with the machine, while paths, offsets and flags pass through unchanged. The
 * base records the keys it is given and answers only to plain ones, so both directions show. Each
 * test gets its own base and wrapper from the fixture.
 */
#include "KestrowCore/Indexing/MachineScopedProvider.h"

#include "tests/KestrowCore/Indexing/IndexingFakes.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using testing::box;

// A key without a machine. Qualified with `box`, the one for "a" has the raw value "claude:a@box".
SessionKey key(const std::string& id) { return SessionKey::session(ProviderID::claude, id); }

// Puts the session's key in both maps and a caller's key on the source, the places a wrapper has
// to rewrite, beside a path and an offset of 12 that it has to leave alone.
QueryChunk chunkFrom(const std::string& sourceKey) {
    QueryChunk chunk;
    chunk.source = QuerySource{sourceKey, ProviderID::claude, QuerySource::Kind::transcript, "/home/me/.claude/a.jsonl"};
    chunk.queries[key("a")] = {UserQuery{0, "first", "first", std::nullopt}};
    // An empty entry is enough: the test asks only under which key it is found after the wrapping.
    chunk.pages[key("a")] = {};
    chunk.cursor.offset = 12;
    return chunk;
}

// A wrapped provider that reads its queries back as chunks of the key it was given.
class EchoProvider : public FakeProvider {
public:
    QueryChunk readQueries(const QuerySource& source, const std::optional<IngestCursor>&) const override {
        given.push_back(source.key);
        return chunkFrom(source.key);
    }
    std::optional<QuerySource> querySource(const DiscoveredSession& session) const override {
        // Knows only the plain key. If the wrapper passed on the machine's form of it, the
        // comparison would fail and no source would come back.
        if (session.key != key("a")) return std::nullopt;
        return QuerySource{"claude:transcript:a", ProviderID::claude, QuerySource::Kind::transcript, "/t/a.jsonl"};
    }
    // These three give a real answer where FakeProvider gives none, so that an empty answer from
    // the wrapper has to be the wrapper's own doing.
    std::optional<InstallationUpdate> installationUpdate() const override { return InstallationUpdate::run(Command{}); }
    std::optional<PlanUsage> planUsage() const override { return PlanUsage{}; }
    std::optional<Command> planUsageCheck(const std::filesystem::path&) const override { return Command{}; }

    // Every source key that readQueries was handed, in order. Mutable because readQueries is
    // const; it has no lock, so it suits calls from one thread.
    mutable std::vector<std::string> given;
};

class MachineScopedProviderTest : public ::testing::Test {
protected:
    // Declared before the wrapper, since members are built in this order and the wrapper takes
    // this pointer.
    std::shared_ptr<EchoProvider> base = std::make_shared<EchoProvider>();
    MachineScopedProvider scoped{box, base};
};

TEST_F(MachineScopedProviderTest, BatchesComeBackUnderTheMachinesIdentitiesWithPathsUnchanged) {
    base->onDiscover = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        DiscoveredSession session{key("a"), ProviderID::claude, "a"};
        // The trailing slash matters: std::filesystem compares "/home/me/src/" and "/home/me/src"
        // as different, so a wrapper that tidied paths would be noticed.
        session.workingDirectory = std::filesystem::path("/home/me/src/");
        session.transcript = std::filesystem::path("/home/me/.claude/a.jsonl");
        batch.sessions = {session};
        batch.chunks = {chunkFrom("claude:transcript:a")};
        batch.cursor.watermark = Date(std::chrono::seconds(5));
        batch.hasMore = true;
        return batch;
    };
    // Four keys of which one starts with "box/". The match has to include the slash, or
    // "boxer/..." would slip in, and a key with no machine at all has to stay out too.
    const std::unordered_map<std::string, IngestCursor> cursors{
        {"box/claude:transcript:a", IngestCursor{1, 2, {}, 3}},
        {"boxer/claude:transcript:b", IngestCursor{}},  // another machine whose id begins the same
        {"other/claude:transcript:c", IngestCursor{}},
        {"claude:transcript:d", IngestCursor{}},
    };
    IndexPass pass;
    const auto batch = scoped.discover(std::nullopt, cursors, pass);

    const auto call = base->calls().at(0);
    // The size is asserted first, so the lookup on the next line is made in a map known to hold
    // one entry. That entry has lost its prefix but kept its offset of 3.
    ASSERT_EQ(call.sourceCursors.size(), 1u);
    EXPECT_EQ(call.sourceCursors.at("claude:transcript:a").offset, 3u);
    ASSERT_EQ(batch.sessions.size(), 1u);
    EXPECT_EQ(batch.sessions[0].key.rawValue(), "claude:a@box");
    EXPECT_EQ(batch.sessions[0].workingDirectory, std::filesystem::path("/home/me/src/"));
    EXPECT_EQ(batch.sessions[0].transcript, std::filesystem::path("/home/me/.claude/a.jsonl"));
    EXPECT_EQ(batch.chunks[0].source.key, "box/claude:transcript:a");
    EXPECT_EQ(batch.chunks[0].source.url, std::filesystem::path("/home/me/.claude/a.jsonl"));
    EXPECT_TRUE(batch.chunks[0].queries.contains(key("a").qualified(box)));
    EXPECT_TRUE(batch.chunks[0].pages.contains(key("a").qualified(box)));
    EXPECT_EQ(batch.chunks[0].cursor.offset, 12u);
    EXPECT_EQ(batch.cursor.watermark, Date(std::chrono::seconds(5)));
    EXPECT_TRUE(batch.hasMore);
}

TEST_F(MachineScopedProviderTest, SourcesAreMadePlainOnTheWayInAndQualifiedOnTheWayOut) {
    const QuerySource prefixed{"box/claude:transcript:a", ProviderID::claude, QuerySource::Kind::transcript, "/t"};
    QuerySource plain = prefixed;
    plain.key = "claude:transcript:a";
    // The prefix is taken off if it is there and put on once in the answer. Both forms therefore
    // reach the base as "claude:transcript:a" and come back as "box/claude:transcript:a", not with
    // the prefix doubled.
    EXPECT_EQ(scoped.readQueries(prefixed, std::nullopt).source.key, "box/claude:transcript:a");
    EXPECT_EQ(scoped.readQueries(plain, std::nullopt).source.key, "box/claude:transcript:a");
    EXPECT_EQ(base->given, (std::vector<std::string>{"claude:transcript:a", "claude:transcript:a"}));

    DiscoveredSession session{key("a").qualified(box), ProviderID::claude, "a"};
    EXPECT_EQ(scoped.querySource(session)->key, "box/claude:transcript:a");
    session.key = key("b").qualified(box);
    // The base knows no session "b", and its empty answer has to come through as empty, not as a
    // source with only a prefix.
    EXPECT_FALSE(scoped.querySource(session));
}

TEST_F(MachineScopedProviderTest, WhatHasNoMeaningOnAMachineAnswersNothing) {
    // The base answers each of these five questions with a value, so a wrapper that merely
    // forwarded them would fail here. The agent's id below is the one thing that is passed on.
    EXPECT_FALSE(scoped.installationUpdate());
    EXPECT_FALSE(scoped.planUsage());
    EXPECT_FALSE(scoped.planUsageCheck("/tmp/"));
    EXPECT_FALSE(scoped.consoleLaunchSpec("/tmp/", {}));
    EXPECT_FALSE(scoped.sessionReportFromStatusLine(bytesOf("{}"), Date{}));
    EXPECT_EQ(scoped.id(), ProviderID::claude);
}

}  // namespace
}  // namespace kestrow::testing
