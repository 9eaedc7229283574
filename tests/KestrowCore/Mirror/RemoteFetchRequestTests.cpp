/*
 * Checks which byte range a fetch of a remote file asks for, how judge rules on the answer, and
 * how stream events become chunks. An append asks again for up to 64 bytes the copy already holds,
 * and judge compares them before accepting what follows. The collector holds an unfinished chunk
 * between calls and returns it once its end arrives.
 */
#include "KestrowCore/Mirror/RemoteFetchRequest.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Verdict = RemoteFetchVerdict;
using VerdictReason = RemoteFetchVerdict::Reason;

// Values count up from first and wrap after 255, so a shifted slice compares unequal: run(10, 200)
// gives 200 to 209.
Bytes run(std::size_t count, std::uint8_t first = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

TEST(RemoteFetchRequestTests, WholeAndAppendAskForTheRightRange) {
    struct Case {
        std::string what;
        RemoteFetchRequest request;
        std::int64_t offset, length;
        // Unset for a whole fetch but 0 for an append to an empty copy; the two must stay
        // distinct.
        std::optional<std::size_t> overlap;
    };
    const Bytes tail = run(100);
    // With 1000 bytes held an append starts at 1000 - 64 = 936 and asks for 64 + 1000 = 1064
    // bytes. The endless batch is cut to 5000 - 936 = 4064; adding 64 to INT64_MAX would overflow.
    const std::vector<Case> cases{
        {"whole, small", RemoteFetchRequest::whole("/f", 10, 1, 100), 0, 10, std::nullopt},
        {"whole, large", RemoteFetchRequest::whole("/f", 1000, 1, 100), 0, 100, std::nullopt},
        {"whole, empty", RemoteFetchRequest::whole("/f", 0, 1, 100), 0, 0, std::nullopt},
        {"append", RemoteFetchRequest::append("/f", 1000, tail, 5000, 1, 1000), 936, 1064, 64},
        {"append, short copy", RemoteFetchRequest::append("/f", 10, run(10), 5000, 1, 1000), 0, 1010, 10},
        {"append, empty copy", RemoteFetchRequest::append("/f", 0, {}, 50, 1, 1000), 0, 50, 0},
        {"append, nothing new", RemoteFetchRequest::append("/f", 1000, tail, 1000, 1, 1000), 936, 64, 64},
        {"append, endless batch", RemoteFetchRequest::append("/f", 1000, tail, 5000, 1, INT64_MAX), 936, 4064, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.request.offset, c.offset) << c.what;
        EXPECT_EQ(c.request.length, c.length) << c.what;
        EXPECT_EQ(c.request.overlap ? std::optional(c.request.overlap->size()) : std::nullopt, c.overlap) << c.what;
    }
    EXPECT_EQ(*RemoteFetchRequest::append("/f", 1000, tail, 5000, 1, 1000).overlap, Bytes(tail.end() - 64, tail.end()));
}

TEST(RemoteFetchRequestTests, AChunkIsKeptOnlyWhenItContinuesTheCopy) {
    const Bytes tail = run(64, 1);
    const RemoteFetchRequest append = RemoteFetchRequest::append("/f", 1000, tail, 1010, 7, 1000);
    Bytes appended = tail;
    const Bytes fresh = run(10, 200);
    appended.insert(appended.end(), fresh.begin(), fresh.end());
    // The defaults match the request (inode 7, size 1010, offset 936), so a case spells out just
    // what differs.
    const auto chunk = [&](Bytes data, std::optional<std::uint64_t> inode = 7, std::optional<std::int64_t> size = 1010,
                           std::string path = "/f", std::int64_t offset = 936) {
        return RemoteFetchChunk{std::move(path), offset, std::move(data), inode, size};
    };
    Bytes changed = appended;
    // Index 63 is the last overlap byte, at file offset 999, right before the new bytes.
    changed[63] ^= 1;
    // The two cases without a trailer differ in length alone: 64 of the 74 bytes asked for is a
    // short read, while all 74 means the file is gone.
    const std::vector<std::pair<std::string, std::pair<RemoteFetchChunk, Verdict>>> cases{
        {"kept", {chunk(appended), {Verdict::Keep{fresh, 1000}}}},
        {"other offset", {chunk(appended, 7, 1010, "/f", 935), {Verdict::Discard{VerdictReason::notAsked}}}},
        {"other path", {chunk(appended, 7, 1010, "/g"), {Verdict::Discard{VerdictReason::notAsked}}}},
        {"short with no trailer", {chunk(tail, std::nullopt, std::nullopt), {Verdict::Discard{VerdictReason::shortRead}}}},
        {"gone", {chunk(appended, std::nullopt, std::nullopt), {Verdict::Discard{VerdictReason::gone}}}},
        {"replaced", {chunk(appended, 8), {Verdict::Discard{VerdictReason::replaced}}}},
        {"shrank", {chunk(appended, 7, 1009), {Verdict::Discard{VerdictReason::shrank}}}},
        {"rewritten before the range", {chunk(changed), {Verdict::FetchWhole{}}}},
    };
    for (const auto& [what, c] : cases) EXPECT_EQ(append.judge(c.first), c.second) << what;

    // Without growth the chunk is pure overlap, and the verdict is still Keep, with no bytes, at
    // 1000.
    const RemoteFetchRequest nothingNew = RemoteFetchRequest::append("/f", 1000, tail, 1000, 7, 1000);
    EXPECT_EQ(nothingNew.judge(chunk(tail, 7, 1000)), (Verdict{Verdict::Keep{{}, 1000}}));
    const RemoteFetchRequest whole = RemoteFetchRequest::whole("/f", 5, 7, 100);
    EXPECT_EQ(whole.judge(RemoteFetchChunk{"/f", 0, run(5), 7, 5}), (Verdict{Verdict::Keep{run(5), 0}}));
}

TEST(RemoteFetchRequestTests, TheCollectorCompletesChunksAcrossCalls) {
    using Stream = RemoteFetchStream;
    RemoteFetchCollector collector;
    EXPECT_TRUE(collector.add({Bytes{1}, Stream::End{"/x", 1, 1}}).empty());
    EXPECT_TRUE(collector.add({Stream::Begin{"/a", 3, 4}, Bytes{1, 2}, Bytes{3, 4}}).empty());
    // The record is passed over, and /b, begun but not ended when /c begins, yields no chunk.
    const auto chunks = collector.add({Stream::Record{"#x", {}}, Stream::End{"/a", 9, 7}, Stream::Begin{"/b", 0, 0},
                                       Stream::Begin{"/c", 0, 0}, Stream::End{"/c", std::nullopt, std::nullopt}});
    EXPECT_EQ(chunks, (std::vector<RemoteFetchChunk>{{"/a", 3, {1, 2, 3, 4}, 9, 7}, {"/c", 0, {}, std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace kestrow
