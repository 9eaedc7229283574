/*
 * Feeds hand-made fetch output to RemoteFetchStream and checks the events that come out, or the
 * words of the exception when the output is wrong. A stream built with a mark first skips login
 * text up to that mark, while afterStartMark begins directly at the frames. Output goes in through
 * feed, in pieces cut anywhere, and finish then tells a complete stream from one cut short, so the
 * two must be called in that order. Most input is gzipped; the uncompressed test also passes the
 * events through RemoteFetchCollector, which joins them into chunks.
 */
#include "KestrowCore/Remote/RemoteFetchStream.h"
#include "KestrowCore/Mirror/RemoteFetchRequest.h"

#include "tests/support/Gzipped.h"

#include <gtest/gtest.h>


namespace kestrow {
namespace {

using Event = RemoteFetchStream::Event;
using testing::gzipped;

// Takes the first argument by value, so the caller's bytes stay as they were unless it passes a
// temporary.
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns the words of a std::exception, or a fixed phrase when the body ends normally, so one
// comparison covers both "it failed" and "it failed for this reason".
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(RemoteFetchStreamTests, FramesComeOutAsTheirBytesArriveWhateverTheLoginPrinted) {
    const std::string mark = "KESTROW_0123";
    // Two gzip members back to back, with the five-byte body split between them: "hel" ends the
    // first and "lo" opens the second. The dashes in the last line come out as empty optionals.
    const Bytes zipped = joined(gzipped("#fetch\t/a\t0\t5\nhel"), gzipped("lo#post\t/a\t7\t5\n#fetch\t/b\t3\t0\n#post\t/b\t-\t-\n"));
    const Bytes output = joined(bytesOf("Welcome!\n" + mark + "\n"), zipped);
    RemoteFetchStream stream(mark);
    std::vector<Event> events;
    // One byte at a time: the mark split, the body in pieces, both members of the stream.
    for (std::uint8_t byte : output) {
        for (Event& event : stream.feed(Bytes{byte})) events.push_back(std::move(event));
    }
    stream.finish();
    Bytes body;
    std::vector<Event> frames;
    for (const Event& event : events) {
        // How the body is cut into events depends on how the bytes arrived, so its pieces are
        // joined before comparing and only the other events are compared one by one.
        if (const auto* bytes = std::get_if<Bytes>(&event)) {
            body.insert(body.end(), bytes->begin(), bytes->end());
        } else {
            frames.push_back(event);
        }
    }
    EXPECT_EQ(stringOf(body), "hello");
    EXPECT_EQ(frames, (std::vector<Event>{RemoteFetchStream::Begin{"/a", 0, 5}, RemoteFetchStream::End{"/a", 7, 5},
                                          RemoteFetchStream::Begin{"/b", 3, 0},
                                          RemoteFetchStream::End{"/b", std::nullopt, std::nullopt}}));

    RemoteFetchStream silent(mark);
    // The mark stands in the middle of a line with no newline after it, which does not count as a
    // start.
    EXPECT_TRUE(silent.feed(bytesOf("motd " + mark)).empty());
    EXPECT_EQ(failureOf([&] { silent.finish(); }), "the fetch did not start");
}

TEST(RemoteFetchStreamTests, WhatDoesNotFitItsFrameFails) {
    // In turn: an end that names another path than the open frame, one field too many, a negative
    // length, an empty line, and a record whose tag was not announced.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"#fetch\t/a\t0\t2\nab#post\t/b\t1\t1\n", "the fetch sent a frame it should not have: \"#post\\t/b\\t1\\t1\""},
        {"#fetch\t/a\t0\t2\t9\n", "the fetch sent a frame it should not have: \"#fetch\\t/a\\t0\\t2\\t9\""},
        {"#fetch\t/a\t0\t-1\n", "the fetch sent a frame it should not have: \"#fetch\\t/a\\t0\\t-1\""},
        {"\n", "the fetch sent a frame it should not have: \"\""},
        {"#stat\ta\tb\n", "the fetch sent a frame it should not have: \"#stat\\ta\\tb\""},
    };
    for (const auto& [plain, words] : cases) {
        RemoteFetchStream stream = RemoteFetchStream::afterStartMark({});
        EXPECT_EQ(failureOf([&] { stream.feed(gzipped(plain)); }), words) << plain;
    }
    // The same line as in the last case, but with its tag announced, comes out as a record with
    // the tag split from its fields.
    RemoteFetchStream records = RemoteFetchStream::afterStartMark({"#stat"});
    EXPECT_EQ(records.feed(gzipped("#stat\ta\tb\n")), (std::vector<Event>{RemoteFetchStream::Record{"#stat", {"a", "b"}}}));

    // The first cut stops after two of four body bytes; the second has its whole empty body but
    // lacks the closing line.
    for (const std::string& cut : {std::string("#fetch\t/a\t0\t4\nab"), std::string("#fetch\t/a\t0\t0\n")}) {
        RemoteFetchStream stream = RemoteFetchStream::afterStartMark({});
        stream.feed(gzipped(cut));
        EXPECT_EQ(failureOf([&] { stream.finish(); }), "the fetch was cut off") << cut;
    }
    const Bytes whole = gzipped("#fetch\t/a\t0\t0\n#post\t/a\t1\t0\n");
    RemoteFetchStream unfinished = RemoteFetchStream::afterStartMark({});
    // The last four bytes of a gzip member hold its length, so both frames can be read here and
    // just the gzip trailer is short.
    unfinished.feed(Bytes(whole.begin(), whole.end() - 4));
    EXPECT_EQ(failureOf([&] { unfinished.finish(); }), "the fetch was cut off");
    RemoteFetchStream damaged = RemoteFetchStream::afterStartMark({});
    // rfind with position 0 tests for a prefix, which leaves the decompressor's own words open.
    EXPECT_EQ(failureOf([&] { damaged.feed(bytesOf("not gzip at all")); }).rfind("the fetch's gzip stream is damaged: ", 0), 0u);
}

// Uncompressed, the same frames are read as they come, and a stream cut inside one still fails.
TEST(RemoteFetchStreamTests, UncompressedFramesAreReadAsTheyComeAndACutOneFails) {
    const std::string frames = "#fetch\t/a\t0\t5\nhello#post\t/a\t7\t5\n#fetch\t/b\t3\t0\n#post\t/b\t-\t-\n";
    RemoteFetchStream stream = RemoteFetchStream::afterStartMark({}, 1024, RemoteFetchStream::Encoding::plain);
    RemoteFetchCollector collector;
    std::vector<RemoteFetchChunk> chunks;
    for (const char byte : frames) {
        for (RemoteFetchChunk& chunk : collector.add(stream.feed(Bytes{static_cast<std::uint8_t>(byte)}))) chunks.push_back(std::move(chunk));
    }
    stream.finish();
    EXPECT_EQ(chunks, (std::vector<RemoteFetchChunk>{{"/a", 0, bytesOf("hello"), 7, 5}, {"/b", 3, {}, std::nullopt, std::nullopt}}));

    RemoteFetchStream empty = RemoteFetchStream::afterStartMark({}, 1024, RemoteFetchStream::Encoding::plain);
    EXPECT_EQ(failureOf([&] { empty.finish(); }), "(nothing thrown)") << "no request prints nothing";
    // The first header line is 14 bytes long, so 9 cuts inside it, 17 after "hel" of the body, and
    // 25 inside the closing line that starts at 19.
    for (const std::size_t cut : {std::size_t{9}, std::size_t{17}, std::size_t{25}}) {
        RemoteFetchStream stream = RemoteFetchStream::afterStartMark({}, 1024, RemoteFetchStream::Encoding::plain);
        stream.feed(bytesOf(frames.substr(0, cut)));
        EXPECT_EQ(failureOf([&] { stream.finish(); }), "the fetch was cut off") << cut;
    }
    RemoteFetchStream zipped = RemoteFetchStream::afterStartMark({}, 1024, RemoteFetchStream::Encoding::plain);
    // The added newline makes sure the compressed bytes hold at least one finished line that can
    // be refused.
    EXPECT_EQ(failureOf([&] { zipped.feed(joined(gzipped(frames), bytesOf("\n"))); }).rfind("the fetch sent a frame it should not have: ", 0), 0u);
}

TEST(RemoteFetchStreamTests, NeitherALongLoginNorALineWithoutItsEndIsKeptWithoutBound) {
    const std::string mark = "KESTROW_FETCH_00ff";
    // A 64 KiB banner, with a look-alike of the mark, arriving in small pieces.
    Bytes output = bytesOf(std::string(65'536, 'w') + "KESTROW_FETCH_00f\n" + mark + "\n");
    const Bytes zipped = gzipped("#fetch\t/a\t0\t1\nx#post\t/a\t1\t1\n");
    output.insert(output.end(), zipped.begin(), zipped.end());
    // The banner is 64 times this limit, so the test passes only if login text is let go while the
    // mark is sought.
    RemoteFetchStream stream(mark, 1024);
    std::vector<Event> events;
    for (std::size_t at = 0; at < output.size(); at += 7) {
        const Bytes piece(output.begin() + static_cast<std::ptrdiff_t>(at),
                          output.begin() + static_cast<std::ptrdiff_t>(std::min(at + 7, output.size())));
        for (Event& event : stream.feed(piece)) events.push_back(std::move(event));
    }
    stream.finish();
    // Begin, body and End: a body of one byte cannot be split, so the count is exact.
    EXPECT_EQ(events.size(), 3u);

    RemoteFetchStream endless = RemoteFetchStream::afterStartMark({}, 1024);
    // These 1007 bytes without a newline still fit in 1024; the next 100 make 1107, and the line
    // is refused before its end has come.
    EXPECT_EQ(failureOf([&] { endless.feed(gzipped("#fetch\t" + std::string(1000, 'p'))); }), "(nothing thrown)");
    EXPECT_EQ(failureOf([&] { endless.feed(gzipped(std::string(100, 'p'))); }).rfind("the fetch sent a frame it should not have: ", 0), 0u);
}

}  // namespace
}  // namespace kestrow
