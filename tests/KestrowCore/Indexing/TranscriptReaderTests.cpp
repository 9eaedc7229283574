/*
 * Tests how a reader joins the transcripts of one conversation into a single list of turns, newest
 * first. The fixture stores sessions that share a conversation id and writes a small file for
 * each. The reader finds them in the store, gets the provider through the registry, and numbers
 * the turns it returns across files. The fake provider's callbacks supply the turns and record
 * which files were opened, so a test can check both the result and the reading that was done for
 * it. A session in the store is not enough: its machine must be registered too.
 */
#include "KestrowCore/Indexing/TranscriptReader.h"

#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowCore/Indexing/IndexingFakes.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "KestrowModel/MirrorError.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <functional>

#include <fstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

using testing::box;

class TranscriptReaderTest : public StoreTest {
protected:
    void SetUp() override {
        fs::create_directories(folder / "t");
        // One conversation over three transcripts, oldest first, and one on a machine.
        for (int segment = 0; segment < 3; ++segment) addSegment("s" + std::to_string(segment), segment, std::nullopt);
        addSegment("far0", 0, box);
        addSegment("far1", 1, box);
        // The provider numbers the turns of each file from 0 and leaves the segment at 0. Anything
        // higher in a result was set by the reader: the ids 0 and 1 of s1 come out as 2 and 3 in
        // segment 1 when s2 was read before it.
        provider->onTurns = [this](const ProviderSessionID& id, const fs::path& transcript, std::optional<int>) {
            read.push_back(transcript.filename().string());
            ConversationTurns answer;
            answer.turns = {ConversationTurn{0, ConversationTurn::Role::assistant, id + " answer", {}, 0},
                            ConversationTurn{1, ConversationTurn::Role::user, id + " prompt", {}, 0}};
            answer.isComplete = true;
            return answer;
        };
    }

    void addSegment(const std::string& id, int order, const std::optional<MachineID>& machine) {
        auto session = discovered(id, order * 60.0, machine);
        // The sessions on the other machine get this same id. They still form a conversation of
        // their own, since a full read of s2 must not bring in far0 or far1.
        session.conversationID = "thread";
        session.transcript = folder / "t" / (id + ".jsonl");
        std::ofstream(*session.transcript) << "{}\n";
        DiscoveryBatch batch;
        batch.sessions = {session};
        // Applied under the session's own machine, whether or not the registry knows that machine.
        // This is how far0 and far1 can be stored while their computer is unregistered.
        store.apply(batch, ProviderInstance{machine, ProviderID::claude}, {}, std::nullopt);
    }

    // Writes each turn as id/segment and text, so "3/1 s1 prompt" is turn 3 of the result, from
    // the second newest file.
    std::vector<std::string> texts(const ConversationTurns& turns) {
        std::vector<std::string> result;
        for (const auto& turn : turns.turns) {
            result.push_back(std::to_string(turn.id) + "/" + std::to_string(turn.segment) + " " + turn.text);
        }
        return result;
    }

    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>(ProviderID::claude);
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{provider},
        ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), nullptr, nullptr, std::nullopt});
    // The store belongs to the base fixture. This shared_ptr has an empty owner and merely points
    // at it, so dropping the reader does not delete the store. The reader must therefore not
    // outlive the fixture.
    TranscriptReader reader{registry, std::shared_ptr<const SessionStore>(std::shared_ptr<void>(), &store)};
    std::vector<std::string> read;
};

TEST_F(TranscriptReaderTest, WithALimitOnlyTheNewestTranscriptIsRead) {
    const auto turns = reader.turns(claudeKey("s2"), TranscriptReader::firstScreen);
    EXPECT_EQ(read, std::vector<std::string>{"s2.jsonl"});
    EXPECT_EQ(texts(turns), (std::vector<std::string>{"0/0 s2 answer", "1/0 s2 prompt"}));
    // The provider called s2 complete, but s1 and s0 were left unread, so the conversation as a
    // whole is not.
    EXPECT_FALSE(turns.isComplete);
}

// Pages walk a conversation's files from the newest to the oldest: each file read from its end
// until its start, the ids going on from page to page and the segments numbering the files; a
// page read again with its own two places gives the same turns.
TEST_F(TranscriptReaderTest, PagesGoFromFileToFileNewestFirstWithIdsGoingOn) {
    provider->onTurnsPage = [this](const fs::path& transcript, std::optional<TurnsPage::Place> from,
                                   std::optional<TurnsPage::Place>, int) {
        read.push_back(transcript.filename().string());
        // The place counts down within a file: a first request starts at end 2 and offers end 1 as
        // older, and a request at end 1 offers nothing older. The reader then has to go on to the
        // next file.
        const std::uint64_t end = from ? from->end : 2;  // two turns a file, one a page
        TurnsPage page;
        page.from = {end, false};
        page.turns = {ConversationTurn{0, ConversationTurn::Role::user, transcript.stem().string() + "@" + std::to_string(end), {}, 0}};
        if (end > 1) page.older = TurnsPage::Place{end - 1, false};
        return page;
    };
    std::vector<std::string> pages;
    std::optional<TranscriptReader::Cursor> from;
    // Six pages are expected, three files with two pages each. The bound of ten keeps a cursor
    // that never runs out from looping forever.
    for (int count = 0; count < 10; ++count) {
        const auto page = reader.page(claudeKey("s2"), from, std::nullopt, 1);
        for (const auto& turn : page.turns) {
            pages.push_back(std::to_string(turn.id) + "/" + std::to_string(turn.segment) + " " + turn.text);
        }
        // The first request has no cursor, but the page reports the place it started from, so it
        // can be asked for again exactly. Equality covers ids and segments as well as text.
        EXPECT_EQ(reader.page(claudeKey("s2"), page.from, page.older, 1).turns, page.turns);
        if (!page.older) break;
        from = page.older;
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"0/0 s2@2", "1/0 s2@1", "2/1 s1@2", "3/1 s1@1", "4/2 s0@2", "5/2 s0@1"}));
}

// A conversation of a computer whose agents are not registered yet (after a start, before the
// computer answers) is not known yet: a page of it and its turns (the overview's excerpts) are
// pending, as a copy still to come is, and read once registered.
TEST_F(TranscriptReaderTest, AConversationOfAComputerNotRegisteredYetIsPendingUntilItIs) {
    provider->onTurnsPage = [](const fs::path& transcript, std::optional<TurnsPage::Place>, std::optional<TurnsPage::Place>, int) {
        TurnsPage page;
        page.turns = {ConversationTurn{0, ConversationTurn::Role::user, transcript.stem().string(), {}, 0}};
        return page;
    };
    provider->onTurns = [](const ProviderSessionID&, const fs::path& transcript, std::optional<int>) {
        ConversationTurns turns;
        turns.turns = {ConversationTurn{0, ConversationTurn::Role::user, transcript.stem().string(), {}, 0}};
        turns.isComplete = true;
        return turns;
    };
    // Both ways of reading are put through the same steps, since each must report the unregistered
    // computer by itself.
    const struct {
        const char* name;
        std::function<std::vector<ConversationTurn>(const SessionKey&)> read;
    } reads[] = {
        {"page", [&](const SessionKey& key) { return reader.page(key, std::nullopt, std::nullopt, 50).turns; }},
        {"turns", [&](const SessionKey& key) { return reader.turns(key, 5).turns; }},
    };
    for (const auto& each : reads) {
        SCOPED_TRACE(each.name);
        try {
            (void)each.read(claudeKey("far1", box));
            // An empty answer would look like a conversation without turns, so returning normally
            // is a failure here.
            ADD_FAILURE() << "the conversation of an unregistered computer was read as empty";
        } catch (const MirrorError& error) {
            EXPECT_EQ(error.kind(), MirrorError::Kind::pending);
        }
        // One turn comes back although the limits are 5 and 50 and older files exist: a limited
        // read does not go on to s1 to fill up.
        EXPECT_EQ(each.read(claudeKey("s2")).size(), 1u) << "this computer's reads on";
    }

    // The far transcripts really lie in the test folder, so the machine can be given the ordinary
    // file system.
    registry->add(ProviderInstance{box, ProviderID::claude}, provider,
                  ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), nullptr, nullptr, std::nullopt});
    for (const auto& each : reads) {
        SCOPED_TRACE(each.name);
        const auto turns = each.read(claudeKey("far1", box));
        ASSERT_EQ(turns.size(), 1u);
        EXPECT_EQ(turns.front().text, "far1");
    }
}

TEST_F(TranscriptReaderTest, WithoutALimitTheWholeConversationIsReadNewestFirst) {
    const auto turns = reader.turns(claudeKey("s2"), std::nullopt);
    EXPECT_EQ(read, (std::vector<std::string>{"s2.jsonl", "s1.jsonl", "s0.jsonl"}));
    EXPECT_EQ(texts(turns), (std::vector<std::string>{"0/0 s2 answer", "1/0 s2 prompt", "2/1 s1 answer",
                                                      "3/1 s1 prompt", "4/2 s0 answer", "5/2 s0 prompt"}));
    EXPECT_TRUE(turns.isComplete);
}

TEST_F(TranscriptReaderTest, ReadingStopsAtATranscriptThatWasNotReadToItsStart) {
    provider->onTurns = [this](const ProviderSessionID&, const fs::path& transcript, std::optional<int>) {
        read.push_back(transcript.filename().string());
        // One turn, with isComplete false: the provider stopped before the start of s2. Going on
        // to s1 would leave an unmarked gap between the two files.
        return ConversationTurns{{ConversationTurn{}}, false};
    };
    const auto turns = reader.turns(claudeKey("s2"), std::nullopt);
    EXPECT_EQ(read, std::vector<std::string>{"s2.jsonl"});
    EXPECT_FALSE(turns.isComplete);
}

TEST_F(TranscriptReaderTest, KeysWithoutReadableTranscriptsAnswerNothing) {
    const auto launch = SessionKey::launch(ExecutionID::random(), std::nullopt);
    EXPECT_EQ(reader.turns(launch, 50), ConversationTurns::none());
    EXPECT_FALSE(reader.metadata(launch));
    EXPECT_TRUE(reader.queuedPrompts(launch).empty());

    // A computer not registered (yet): no file to look at. Its turns are pending (above).
    EXPECT_FALSE(reader.metadata(claudeKey("far1", box)));

    // A conversation without a stored transcript.
    DiscoveryBatch batch;
    batch.sessions = {discovered("bare")};
    batch.sessions[0].transcript.reset();
    store.apply(batch, localClaude, {}, std::nullopt);
    EXPECT_EQ(reader.turns(claudeKey("bare"), 50), ConversationTurns::none());
    EXPECT_FALSE(reader.metadata(claudeKey("bare")));
    // Holds for all the keys above: the provider's turns callback was not called once.
    EXPECT_TRUE(read.empty());
}

TEST_F(TranscriptReaderTest, MetadataAndQueuedPromptsComeFromTheRightTranscript) {
    // The fixture wrote 3 bytes to each file, so a size of 10 can only come from s2.
    fs::resize_file(folder / "t" / "s2.jsonl", 10);
    EXPECT_EQ(reader.metadata(claudeKey("s2"))->size, 10u);
    fs::path asked;
    provider->onQueued = [&](const ProviderSessionID& id, const fs::path& transcript) {
        asked = transcript;
        return std::vector<QueuedPrompt>{QueuedPrompt{0, "next " + id, std::nullopt}};
    };
    // Uses s1, which is not the newest, because with s2 the key's own file and the conversation's
    // newest would be the same and the test could not tell them apart.
    EXPECT_EQ(reader.queuedPrompts(claudeKey("s1")).at(0).text, "next s1");
    EXPECT_EQ(asked, folder / "t" / "s1.jsonl");  // the key's own transcript, not the newest
}

}  // namespace
}  // namespace kestrow::testing
