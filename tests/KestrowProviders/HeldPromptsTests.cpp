#include "KestrowProviders/Kit/HeldPrompts.h"

#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowProviders/ClaudeCode/ClaudeDiscovery.h"
#include "KestrowProviders/ClaudeCode/ClaudeHistoryReader.h"
#include "KestrowProviders/ClaudeCode/ClaudePromptReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"
#include "tests/KestrowProviders/CodexTestSupport.h"
#include "fuzz/HeldPromptsFuzzDriver.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/HeapInUse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <tuple>

namespace kestrow {
namespace {

using testing::TempDir;

constexpr std::size_t mib = 1024 * 1024;

std::string sessionID(int index) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", index, index * 7919); }

// A user prompt line of Claude Code's transcript: `text` with `fill` bytes of 'x' after it.
std::string promptLine(const std::string& id, const std::string& text, std::size_t fill) {
    return fmt::format(R"({{"type":"user","cwd":"/work/project","sessionId":"{}","timestamp":"2025-02-01T10:00:00.000Z",)"
                       R"("message":{{"role":"user","content":"{}{}"}}}})"
                       "\n",
                       id, text, std::string(fill, 'x'));
}

// A Claude Code home of transcripts under one project folder, with the history naming each.
struct ClaudeHome {
    TempDir dir{"held-prompts"};
    std::filesystem::path root = asFolderPath(dir.path());
    std::filesystem::path folder = dir / "projects" / "-work-project";
    std::shared_ptr<SystemFileSystem> fileSystem = std::make_shared<SystemFileSystem>();
    ProviderContext context = testing::readerContext(root, fileSystem);

    ClaudeHome() { std::filesystem::create_directories(folder); }

    // A transcript of `count` prompts "<id> <n>" of `fill` bytes more each.
    std::filesystem::path write(int index, int count, std::size_t fill) {
        const std::string id = sessionID(index);
        const auto path = folder / (id + ".jsonl");
        std::ofstream out(path, std::ios::binary);
        for (int prompt = 0; prompt < count; ++prompt) out << promptLine(id, fmt::format("{} {} ", index, prompt), fill);
        std::ofstream(dir / "history.jsonl", std::ios::app | std::ios::binary)
            << fmt::format(R"({{"display":"a","pastedContents":{{}},"timestamp":{},"project":"/work/project","sessionId":"{}"}})"
                           "\n",
                           1'738'400'000'000LL + index, id);
        return path;
    }

    ClaudeTranscriptFile listed(const std::filesystem::path& path) const {
        const auto metadata = fileSystem->metadata(path);
        return ClaudeTranscriptFile{.url = path, .modifiedAt = metadata->modified, .size = metadata->size, .inode = metadata->inode};
    }
};

std::size_t keptBytes(const QueryChunk& chunk) {
    std::size_t bytes = 0;
    for (const auto& [key, queries] : chunk.queries) {
        for (const auto& query : queries) bytes += query.text.size() + query.searchText.size();
    }
    return bytes;
}

// Each file's one prompt of 63 MiB arrives cut to what the store keeps, every file read to its
// end, and the batch holds a small part of what the files hold.
void expectOneBigPromptKeptAsTheStoreKeepsItPerFile(const DiscoveryBatch& batch, int files, std::size_t held) {
    ASSERT_EQ(batch.chunks.size(), static_cast<std::size_t>(files));
    for (const auto& chunk : batch.chunks) {
        ASSERT_EQ(chunk.queries.size(), 1u);
        const UserQuery& prompt = chunk.queries.begin()->second.at(0);
        EXPECT_EQ(prompt.text.size(), PromptStoreTunables::mostTextBytes);
        EXPECT_EQ(prompt.searchText.size(), PromptStoreTunables::mostSearchedBytes);
        EXPECT_EQ(chunk.cursor.offset, std::filesystem::file_size(chunk.source.url)) << "the file was read to its end";
    }
    EXPECT_FALSE(batch.hasMore);
    EXPECT_LT(held, 32 * mib) << "held by the batch of " << files << " prompts of 63 MiB";
}

// Eight transcripts each with one prompt of 63 MiB (a pasted log), read as the first indexing
// reads them, several at once: what the batch keeps of each prompt is what the store keeps (its
// first 64 KiB shown, its first 1 MiB searched), not the prompt twice over; so the batch holds a
// few megabytes, not the gigabyte it held.
TEST(HeldPrompts, BigPromptsAreKeptOnlyAsFarAsTheStoreKeepsThem) {
    ClaudeHome home;
    constexpr int transcripts = 8;
    for (int index = 0; index < transcripts; ++index) home.write(index, 1, 63 * mib);
    const ClaudeDiscovery discovery(home.context, home.root);
    IndexPass pass;
    const DiscoveryBatch bootstrap = discovery.bootstrap(std::nullopt, pass);
    const IndexCursor before{.watermark = dateFromSecondsSince1970(0), .state = bootstrap.cursor.state};
    const std::size_t heapBefore = testing::heapInUse();
    const DiscoveryBatch batch = discovery.discover(before, {}, pass);
    const std::size_t held = testing::heapInUse() - std::min(heapBefore, testing::heapInUse());

    expectOneBigPromptKeptAsTheStoreKeepsItPerFile(batch, transcripts, held);
}

// The first indexing holds the chunks of thousands of small transcripts until their batches are
// written: their holds cover what they keep, not a large step each, so they all fit an allowance
// many times what they keep together.
TEST(HeldPrompts, ManySmallReadsHeldAtOnceTakeOfTheAllowanceAboutWhatTheyKeep) {
    LongLineBudget allowance(mib);
    constexpr int reads = 200;
    constexpr std::size_t kept = 2 * 1024;
    std::vector<std::shared_ptr<const void>> holds;
    for (int read = 0; read < reads; ++read) {
        HeldPrompts held(allowance);
        EXPECT_TRUE(held.keep(kept)) << "read " << read << " found the allowance full at " << allowance.leased();
        holds.push_back(held.holds());
    }
    EXPECT_LE(allowance.leased(), reads * 2 * kept);
    holds.clear();
    EXPECT_EQ(allowance.leased(), 0u);
}

// A transcript of more prompts than the readers' allowance has room for is read in passes: each
// keeps no more than the allowance (and the one prompt that found it full), ends after a whole
// line and says so, and the next reads on from its cursor; every prompt arrives once, in order.
// The allowance is back whole once the chunks have gone.
TEST(HeldPrompts, AReadOfMorePromptsThanTheAllowanceEndsWhereItIsFullAndReadsOnFromItsCursor) {
    ClaudeHome home;
    constexpr int prompts = 1000;
    constexpr std::size_t fill = 10 * 1024;
    const auto path = home.write(0, prompts, fill);
    LongLineBudget allowance(mib);
    const ClaudeTranscriptReader reader(home.context, allowance);

    std::vector<std::string> read;
    std::optional<IngestCursor> cursor;
    std::vector<QueryChunk> chunks;
    for (int passes = 0; passes < prompts; ++passes) {
        auto next = reader.readTranscript(home.listed(path), cursor);
        ASSERT_TRUE(next);
        EXPECT_LE(keptBytes(next->chunk), mib + 2 * (fill + 64)) << "pass " << passes;
        for (const auto& query : next->chunk.queries[next->session.key]) read.push_back(query.text.substr(0, query.text.find(' ', 2)));
        cursor = next->chunk.cursor;
        EXPECT_TRUE(cursor->partialLine.empty());
        const bool unfinished = next->isUnfinished;
        chunks.push_back(std::move(next->chunk));
        // The store writes a chunk before the next pass of its file is read.
        if (chunks.size() > 1) chunks.erase(chunks.begin());
        if (!unfinished) break;
    }
    ASSERT_EQ(read.size(), std::size_t{prompts});
    for (int prompt = 0; prompt < prompts; ++prompt) EXPECT_EQ(read[prompt], fmt::format("0 {}", prompt));
    EXPECT_EQ(cursor->offset, std::filesystem::file_size(path));
    EXPECT_LE(allowance.mostLeased(), mib);
    chunks.clear();
    EXPECT_EQ(allowance.leased(), 0u);
}

// Through the provider's discovery, with the allowance every reader shares: a transcript whose
// prompts take more than it (80 MiB of them) is read a page at a time, each page but the last
// saying there is more, until every prompt has been read once.
TEST(HeldPrompts, TheDiscoveryReadsATranscriptOfManyPromptsOnInLaterPages) {
    ClaudeHome home;
    constexpr int prompts = 4000;
    const auto path = home.write(0, prompts, 10 * 1024);
    const ClaudeDiscovery discovery(home.context, home.root);
    IndexPass pass;
    const DiscoveryBatch bootstrap = discovery.bootstrap(std::nullopt, pass);
    IndexCursor cursor{.watermark = dateFromSecondsSince1970(0), .state = bootstrap.cursor.state};
    std::unordered_map<std::string, IngestCursor> sources;
    int read = 0;
    int pages = 0;
    for (bool more = true; more && pages < 10; ++pages) {
        const DiscoveryBatch batch = discovery.discover(cursor, sources, pass);
        for (const auto& chunk : batch.chunks) {
            for (const auto& [key, queries] : chunk.queries) read += static_cast<int>(queries.size());
            EXPECT_LE(keptBytes(chunk), JSONLFileTunables::mostLongLineBytesHeld + mib);
            sources[chunk.source.key] = chunk.cursor;
        }
        cursor = batch.cursor;
        more = batch.hasMore;
        if (pages == 0) {
            EXPECT_TRUE(more) << "the first page kept every prompt";
        }
    }
    EXPECT_EQ(read, prompts);
    EXPECT_GE(pages, 2);
    EXPECT_EQ(sources.at(ClaudeSources::transcriptKey(sessionID(0))).offset, std::filesystem::file_size(path));
}

// A Codex home of rollouts, each a header and user prompts "<n> <prompt> " of `fill` bytes more.
struct CodexRollouts {
    testing::codex::CodexHome home;
    CodexProvider provider = home.provider();

    std::filesystem::path write(int index, int count, std::size_t fill) const {
        const std::string id = testing::codex::threadID(index);
        std::string contents = testing::codex::sessionMeta(id);
        contents.reserve(contents.size() + static_cast<std::size_t>(count) * (fill + 160));
        for (int prompt = 0; prompt < count; ++prompt) {
            contents += fmt::format(R"({{"timestamp":"2025-01-15T09:00:00.000Z","type":"event_msg",)"
                                    R"("payload":{{"type":"user_message","message":"{} {} {}"}}}})"
                                    "\n",
                                    index, prompt, std::string(fill, 'x'));
        }
        return home.rollout(id, contents, testing::codex::at(1'736'930'000 + index));
    }

    // Pages of the discovery after its bootstrap, each handed over and let go (its holds with it)
    // before the next is read, until one says there is no more.
    void discoverAll(int mostPages, const std::function<void(const DiscoveryBatch&, int page)>& onPage) const {
        IndexPass pass;
        IndexCursor cursor = provider.bootstrap(std::nullopt, pass).cursor;
        std::unordered_map<std::string, IngestCursor> sources;
        for (int page = 0; page < mostPages; ++page) {
            const DiscoveryBatch batch = provider.discover(cursor, sources, pass);
            onPage(batch, page);
            for (const auto& chunk : batch.chunks) sources[chunk.source.key] = chunk.cursor;
            cursor = batch.cursor;
            if (!batch.hasMore) break;
        }
    }
};

// Codex's rollouts read as the first indexing reads them, several at once: a 63 MiB prompt in each
// of eight is kept only as far as the store keeps it, so their batch holds a few megabytes.
TEST(HeldPrompts, BigCodexPromptsAreKeptOnlyAsFarAsTheStoreKeepsThem) {
    CodexRollouts codex;
    constexpr int rollouts = 8;
    for (int index = 1; index <= rollouts; ++index) codex.write(index, 1, 63 * mib);
    IndexPass pass;
    const IndexCursor cursor = codex.provider.bootstrap(std::nullopt, pass).cursor;
    const std::size_t heapBefore = testing::heapInUse();
    const DiscoveryBatch batch = codex.provider.discover(cursor, {}, pass);
    const std::size_t held = testing::heapInUse() - std::min(heapBefore, testing::heapInUse());

    expectOneBigPromptKeptAsTheStoreKeepsItPerFile(batch, rollouts, held);
}

// A rollout whose prompts take more than the readers' allowance (80 MiB kept) is read a page at a
// time, each page but the last saying there is more, until every prompt has arrived once, in order.
TEST(HeldPrompts, TheCodexDiscoveryReadsARolloutOfManyPromptsOnInLaterPages) {
    CodexRollouts codex;
    constexpr int prompts = 4000;
    const auto path = codex.write(1, prompts, 10 * 1024);
    std::vector<std::string> read;
    int pages = 0;
    std::uint64_t offset = 0;
    codex.discoverAll(10, [&](const DiscoveryBatch& batch, int page) {
        pages = page + 1;
        for (const auto& chunk : batch.chunks) {
            EXPECT_LE(keptBytes(chunk), JSONLFileTunables::mostLongLineBytesHeld + mib) << "page " << page;
            for (const auto& [key, queries] : chunk.queries) {
                for (const auto& query : queries) read.push_back(query.text.substr(0, query.text.find(' ', 2)));
            }
            offset = chunk.cursor.offset;
        }
        if (page == 0) {
            EXPECT_TRUE(batch.hasMore) << "the first page kept every prompt";
        }
    });
    ASSERT_EQ(read.size(), std::size_t{prompts});
    for (int prompt = 0; prompt < prompts; ++prompt) EXPECT_EQ(read[prompt], fmt::format("1 {}", prompt));
    EXPECT_GE(pages, 2);
    EXPECT_EQ(offset, std::filesystem::file_size(path));
}

// Claude Code's history names a pasted file by its hash in every prompt that pasted it: each
// prompt's searched text is cut to what the store keeps, not the whole paste again.
TEST(HeldPrompts, AHistoryOfPromptsThatPasteABigFileKeepsEachOnlyAsFarAsTheStoreKeepsIt) {
    TempDir dir{"held-history"};
    const std::filesystem::path root = asFolderPath(dir.path());
    dir.write("paste-cache/ab12cd.txt", std::string(63 * mib, 'p'));
    constexpr int pasted = 8;
    std::string history;
    for (int index = 0; index < pasted; ++index) {
        history += fmt::format(R"({{"display":"look {} [Pasted text #1]","pastedContents":{{"1":{{"id":1,"type":"text",)"
                               R"("contentHash":"ab12cd"}}}},"timestamp":{},"project":"/work/project","sessionId":"s{}"}})"
                               "\n",
                               index, 1'738'400'000'000LL + index, index);
    }
    dir.write("history.jsonl", history);
    const SystemFileSystem fileSystem;
    const auto pass = ClaudeHistoryReader(fileSystem, root).readHistory(std::nullopt);
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->queries.size(), std::size_t{pasted});
    for (const auto& [key, queries] : pass->queries) {
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_TRUE(queries[0].searchText.starts_with("look ")) << queries[0].searchText.substr(0, 20);
        EXPECT_EQ(queries[0].searchText.size(), PromptStoreTunables::mostSearchedBytes);
    }
}

// Transcripts of prompts of many sizes read in turns from their cursors on a small allowance (the
// fuzz target's driver): every prompt once, in order, cut as the store keeps it at a character's
// edge, and nothing held once the chunks have gone. Every saved input of the target too.
TEST(HeldPrompts, ManyTranscriptsReadInTurnsOnASmallAllowanceGiveEveryPromptOnceAndHoldNothingAfter) {
    // A prompt as the driver reads it: its size (with the top bit, in steps of 64 bytes) and its fill.
    const auto prompt = [](std::size_t size, std::uint8_t fill) {
        const std::size_t bits = size >= 0x8000 ? size / 64 | 0x8000 : size;
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits), fill};
    };
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const auto& [allowance, transcripts, sizes] : std::vector<std::tuple<std::uint8_t, std::uint8_t, std::vector<std::size_t>>>{
             {0, 7, {10'000, 70'000, 3, 20'000, 1'500'000, 16'000, 65'537, 9'000, 40'000, 1'048'640, 100, 30'000}},
             {15, 2, {300'000, 300'000, 300'000, 300'000, 50, 60'000}},
             {0, 0, std::vector<std::size_t>(60, 5'000)},
         }) {
        std::vector<std::uint8_t> input = {allowance, transcripts};
        std::uint8_t fill = 0;
        for (const std::size_t size : sizes) {
            const auto bytes = prompt(size, fill++);
            input.insert(input.end(), bytes.begin(), bytes.end());
        }
        inputs.push_back(std::move(input));
    }
    for (const auto& name : testing::fuzzFindingNames("fuzz_held_prompts")) {
        const std::string finding = testing::fuzzFinding("fuzz_held_prompts", name);
        inputs.emplace_back(finding.begin(), finding.end());
    }
    for (const auto& input : inputs) {
        EXPECT_EQ(fuzzing::runHeldPromptsFuzzInput(input), "") << input.size() << " bytes";
    }
}

}  // namespace
}  // namespace kestrow
