/*
 * Builds shell scripts that fetch byte ranges of files, and checks them first as text and then by
 * running them. The text tests cover which requests are refused, how requests are cut into groups,
 * and how a group's members are spread over parallel lanes. The parameterised tests run the
 * scripts under three shells against files in a temporary folder, decode the output through the
 * stream and the collector, and compare the chunks with the requests. They use the GNU form of
 * stat, so the BSD form is checked as text only. After a run the staging folder has to be empty.
 */
#include "KestrowCore/Mirror/FetchScript.h"
#include "KestrowCore/Mirror/RemoteFetchRequest.h"
#include "KestrowCore/Remote/RemoteFetchStream.h"

#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using StatDialect = RemoteConnectReport::StatDialect;

RemoteFetchRequest request(std::string path, std::int64_t offset, std::int64_t length) {
    return {std::move(path), offset, length, 0, std::nullopt};
}

// Gives the message of the refusal, or "(made)" when the script was built. Any other exception
// passes through and fails the test.
std::string refusalOf(std::vector<RemoteFetchRequest> requests, StatDialect stat = StatDialect::gnu) {
    try {
        FetchScript::make(std::move(requests), "/run/x", stat, "KESTROW_FETCH_0");
    } catch (const FetchScript::Refusal& refusal) {
        return refusal.what();
    }
    return "(made)";
}

TEST(FetchScriptTests, RequestsThatCannotBeFramedAreRefusedFirstToLast) {
    // The request is also for no bytes, so this message shows that the stat dialect is looked at
    // before the requests.
    EXPECT_EQ(refusalOf({request("/a", 0, 0)}, StatDialect::unknown), "the computer's stat is neither GNU's nor BSD's");
    EXPECT_EQ(refusalOf({request("/a", 0, 0)}), "\"/a\" was asked for no bytes");
    // A negative offset gets the same message as a length of zero or less.
    EXPECT_EQ(refusalOf({request("/a", -1, 5)}), "\"/a\" was asked for no bytes");
    EXPECT_EQ(refusalOf({request("/a", 0, -5)}), "\"/a\" was asked for no bytes");
    // Both requests are bad, and the first one is named. It is the tab that cannot be framed:
    // quotes in a path are fetched without trouble in the shell tests. The message shows the path
    // escaped.
    EXPECT_EQ(refusalOf({request("/a\tb'\"", 0, 5), request("/c", 0, 0)}), "\"/a\\tb\\'\\\"\" cannot be framed");
    EXPECT_EQ(refusalOf({request("/ok", 0, 5), request("/a\r", 0, 5)}), "\"/a\\r\" cannot be framed");
    EXPECT_EQ(refusalOf({request("/ok", 0, 5)}), "(made)");
}

TEST(FetchScriptTests, GroupsGrowAndLanesShareTheirMembers) {
    const auto sizes = [](std::size_t count, std::size_t pathLength = 4, std::int64_t length = 1) {
        // The path length includes the leading slash.
        std::vector<RemoteFetchRequest> requests(count, request("/" + std::string(pathLength - 1, 'p'), 0, length));
        std::vector<std::size_t> sizes;
        for (const auto& group : FetchScript::groups(requests)) sizes.push_back(group.size());
        return sizes;
    };
    // The limit on members starts at 8 and grows fourfold, to 32 and 128: 200 requests fill groups
    // of 8, 32 and 128, and the last 32 make a fourth.
    EXPECT_EQ(sizes(9), (std::vector<std::size_t>{8, 1}));
    EXPECT_EQ(sizes(41), (std::vector<std::size_t>{8, 32, 1}));
    EXPECT_EQ(sizes(200), (std::vector<std::size_t>{8, 32, 128, 32}));
    EXPECT_EQ(sizes(50), (std::vector<std::size_t>{8, 32, 10}));
    // Path text is cut at 128 KiB; a path past it alone still makes a group.
    EXPECT_EQ(sizes(3, 70'000), (std::vector<std::size_t>{1, 1, 1}));
    // Three paths of 40,000 bytes make 120,000, which is under 131,072; a fourth would make
    // 160,000 and so starts a new group.
    EXPECT_EQ(sizes(4, 40'000), (std::vector<std::size_t>{3, 1}));
    // A group that asked for 8 MiB takes no more, so that large batches are compressed apart.
    EXPECT_EQ(sizes(5, 4, 3 << 20), (std::vector<std::size_t>{3, 2}));
    // The size is looked at before a request joins. At 3 MiB each, a third still joins at 6 MiB
    // and brings the group to 9, while one request of 64 MiB fills its group alone.
    EXPECT_EQ(sizes(3, 4, 64 << 20), (std::vector<std::size_t>{1, 1, 1}));

    std::vector<RemoteFetchRequest> nine(9, request("/x", 0, 1));
    // Ten requests in all, so the groups hold members 0 to 7 and members 8 and 9. The path with a
    // quote comes first.
    nine.insert(nine.begin(), request("/srv/it's", 100, 64));
    const FetchScript script = FetchScript::make(nine, "/run/u", StatDialect::bsd, "KESTROW_FETCH_1");
    const std::string& body = script.script.body;
    EXPECT_TRUE(script.stagingPrefix.starts_with("/run/u/fetch."));
    // Sixteen characters follow the fixed part of the prefix.
    EXPECT_EQ(script.stagingPrefix.size(), std::string("/run/u/fetch.").size() + 16);
    // Inside single quotes a shell has no escape, so the quote in the path closes the string, is
    // written as \' and opens the string again.
    EXPECT_NE(body.find("ks_fetch '/srv/it'\\''s' 100 64\n"), std::string::npos);
    // Members are dealt out in turn to four lanes, so the first lane stages 0 and 4 and the second
    // 1 and 5. Member numbers run on through the groups.
    EXPECT_NE(body.find("  { ks_stage 0 0; ks_stage 0 4; } &\n  { ks_stage 0 1; ks_stage 0 5; } &\n"), std::string::npos);
    // A group of two gets only two lanes. The wait stands before stat, so that inodes and sizes
    // are read once the lanes have finished staging.
    EXPECT_NE(body.find("  { ks_stage 1 8; } &\n  { ks_stage 1 9; } &\n  wait\n  stat -f '%i %z %N' --"), std::string::npos);
    EXPECT_NE(body.find("  ks_frame 1 9 -\n"), std::string::npos);
    // Staged parts are removed as the last command, after ks_all has printed what it needs from
    // them.
    EXPECT_TRUE(body.ends_with("ks_all\nrm -f -- \"$KS_P\".*.part"));
    // The first group is printed as it is compressed, the next one meanwhile compressed apart.
    EXPECT_NE(body.find("ks_all() {\n  { ks_s1; ks_e1; } & ks_z1=$!\n"
                        "  ( ks_s0; ks_e0 ) || { wait; return; }\n  wait \"$ks_z1\"\n  ks_o 1\n  :\n}"),
              std::string::npos);
    // Without requests the script still prints a gzip stream of nothing, so a reader that unpacks
    // the output finds a valid, empty one.
    EXPECT_NE(FetchScript::make({}, "/r", StatDialect::gnu, "M").script.body.find("ks_all() {\n  gzip -1 < /dev/null\n  :\n}"),
              std::string::npos);
    const FetchScript plain = FetchScript::make(nine, "/run/u", StatDialect::bsd, "M", FetchScript::Encoding::plain);
    EXPECT_EQ(plain.encoding, FetchScript::Encoding::plain);
    EXPECT_EQ(plain.script.body.find("gzip"), std::string::npos);
    // A shell function may not have an empty body, so the ":" has to stay even when there is
    // nothing to do.
    EXPECT_NE(FetchScript::make({}, "/r", StatDialect::gnu, "M", FetchScript::Encoding::plain).script.body.find("ks_all() {\n  :\n}"),
              std::string::npos);
}

// The parameter holds the words of the command that starts the shell.
struct FetchOnShell : ::testing::TestWithParam<std::vector<std::string>> {
    testing::TempDir temp{"fetch-script"};
    // Made inside temp, so it must be declared after it. Test files go below "t/" instead, so that
    // anything found here was left by a script.
    std::filesystem::path runtime = temp.makeFolder("runtime");

    std::filesystem::path file(const std::string& name, const std::string& text) const { return temp.write("t/" + name, text); }
    static std::uint64_t inodeOf(const std::filesystem::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_ino;
    }
    static constexpr FetchScript::Encoding encodings[] = {FetchScript::Encoding::gzip, FetchScript::Encoding::plain};
    // Makes a script with a fresh token, runs it in the parameter's shell and decodes the output
    // as one piece. The encoding given to the script and to the stream has to be the same.
    std::vector<RemoteFetchChunk> fetch(const std::vector<RemoteFetchRequest>& requests,
                                        FetchScript::Encoding encoding = FetchScript::Encoding::gzip) const {
        const FetchScript script =
            FetchScript::make(requests, runtime.string(), StatDialect::gnu, RemoteToken::make("KESTROW_FETCH_"), encoding);
        testing::LocalShellRunner shell(GetParam());
        const RemoteRunResult result = shell.run(script.script, 60s, 64 << 20);
        RemoteFetchStream stream = RemoteFetchStream::afterStartMark({}, RemoteFetchStream::standardLineLimit, encoding);
        RemoteFetchCollector collector;
        auto chunks = collector.add(stream.feed(result.output));
        stream.finish();
        return chunks;
    }
};

TEST_P(FetchOnShell, EveryRequestGetsOneFrameWhateverBecameOfItsFile) {
    const std::string text = "0123456789abcdefghij";
    const auto plain = file("plain", text);
    const auto spaced = file("with  two spaces 'and' \"quotes\"", text);
    const auto empty = file("empty", "");
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    const auto bytes = file("binary", binary + binary);
    const std::string missing = (temp / "t/missing").string();
    for (const auto encoding : encodings) {
        SCOPED_TRACE(static_cast<int>(encoding));
        // The file has 20 bytes, so 100 bytes from offset 5 come back as 15. A request from offset
        // 50 lies past the end and yields no data, yet still reports inode and size.
        const auto chunks = fetch({request(plain.string(), 0, 5), request(plain.string(), 5, 100),
                                   request(spaced.string(), 3, 4), request(missing, 0, 10), request(plain.string(), 50, 10),
                                   request(empty.string(), 0, 1), request(bytes.string(), 250, 20)},
                                  encoding);
        const auto expect = [&](const RemoteFetchChunk& chunk, const std::filesystem::path& path, std::int64_t offset,
                                const std::string& data, std::int64_t size) {
            EXPECT_EQ(chunk.path, path.string());
            EXPECT_EQ(chunk.offset, offset);
            EXPECT_EQ(stringOf(chunk.data), data) << path;
            EXPECT_EQ(chunk.postInode, inodeOf(path)) << path;
            EXPECT_EQ(chunk.postSize, size) << path;
        };
        // The chunks are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(chunks.size(), 7u);
        expect(chunks[0], plain, 0, "01234", 20);
        expect(chunks[1], plain, 5, text.substr(5), 20);
        expect(chunks[2], spaced, 3, "3456", 20);
        // A missing file still gets its frame, with neither inode nor size; that tells it from the
        // empty file, whose size is 0.
        EXPECT_EQ(chunks[3], (RemoteFetchChunk{missing, 0, {}, std::nullopt, std::nullopt}));
        expect(chunks[4], plain, 50, "", 20);
        expect(chunks[5], empty, 0, "", 0);
        // The 20 bytes from 250 run over the seam where the sequence starts again, so they hold
        // NUL, tab, LF and CR, which must come through unchanged.
        expect(chunks[6], bytes, 250, (binary + binary).substr(250, 20), 512);
        EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "staging files are removed";
    }
}

TEST_P(FetchOnShell, ManyRequestsComeBackInOrderAcrossGroups) {
    // 500 makes six groups: more than are compressed at once.
    for (const auto encoding : encodings) {
        for (const std::size_t count : {9u, 41u, 200u, 500u}) {
            std::vector<RemoteFetchRequest> requests;
            for (std::size_t i = 0; i < count; ++i) {
                // There are 37 files, rewritten with the same contents on later rounds. For i = 30
                // the file f30 has 130 bytes of 'e'. Files 0 and 26 share the letter 'a' but
                // differ in size, so a mix-up still shows.
                const auto path = file("f" + std::to_string(i % 37), std::string(100 + i % 37, 'a' + static_cast<char>(i % 37 % 26)));
                // Offsets reach 6 at most and the smallest file has 100 bytes, so 50 bytes are
                // there for every request.
                requests.push_back(request(path.string(), static_cast<std::int64_t>(i % 7), 50));
            }
            const auto chunks = fetch(requests, encoding);
            ASSERT_EQ(chunks.size(), count);
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(chunks[i].path, requests[i].path);
                EXPECT_EQ(chunks[i].offset, requests[i].offset);
                EXPECT_EQ(chunks[i].data, Bytes(50, static_cast<std::uint8_t>('a' + i % 37 % 26))) << i;
                EXPECT_EQ(chunks[i].postSize, static_cast<std::int64_t>(100 + i % 37));
            }
            EXPECT_TRUE(std::filesystem::is_empty(runtime));
        }
    }
}

TEST_P(FetchOnShell, AFileGrowingDuringTheRunGivesNoMoreThanWasAskedFor) {
    // The first 1000 bytes are written before the writer starts, so the first 500 bytes from
    // offset 500 are known whatever is appended meanwhile.
    const auto growing = file("growing", std::string(1000, 'g'));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::ofstream out(growing, std::ios::app | std::ios::binary);
        while (!done) {
            out << std::string(4096, 'h');
            out.flush();
        }
    });
    std::vector<RemoteFetchRequest> requests;
    for (int i = 0; i < 20; ++i) requests.push_back(request(growing.string(), 500, 2000));
    const auto chunks = fetch(requests);
    // The writer is stopped and joined before the first ASSERT, because leaving the test with a
    // joinable thread would end the process.
    done = true;
    writer.join();
    ASSERT_EQ(chunks.size(), 20u);
    for (const auto& chunk : chunks) {
        EXPECT_LE(chunk.data.size(), 2000u);
        // The size is read after the bytes were copied, and the file only grows, so it can't be
        // smaller than the end of the data.
        EXPECT_GE(*chunk.postSize, chunk.offset + static_cast<std::int64_t>(chunk.data.size()));
        EXPECT_EQ(stringOf(chunk.data).substr(0, 500), std::string(500, 'g'));
    }
}

// The reader goes after the first byte of a stream of many groups: the run ends without printing
// the rest and leaves no staging or compressed file behind.
TEST_P(FetchOnShell, AReaderClosingEarlyEndsTheRunAndLeavesNothingStaged) {
    // Random bytes hardly compress, so the gzip output stays far larger than a pipe holds and the
    // script is still writing when its reader goes. The fixed seed gives the same file on each
    // run.
    std::mt19937 random(3);
    std::string noise(3 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const auto big = file("big", noise);
    std::vector<RemoteFetchRequest> requests(30, request(big.string(), 0, 3 << 20));
    // Three requests of 3 MiB pass the 8 MiB limit, so 30 of them make ten groups.
    ASSERT_GT(FetchScript::groups(requests).size(), 8u);
    std::string shell;
    for (const auto& word : GetParam()) shell += word + " ";
    for (const auto encoding : encodings) {
        const FetchScript script = FetchScript::make(requests, runtime.string(), StatDialect::gnu, "KESTROW_FETCH_2", encoding);
        const auto body = temp.write("fetch.sh", script.script.body);
        // The status is that of head, the last command in the pipeline, and says nothing about how
        // the script itself ended.
        EXPECT_EQ(std::system((shell + "'" + body.string() + "' | head -c 1 > /dev/null").c_str()), 0);
        EXPECT_TRUE(std::filesystem::is_empty(runtime)) << static_cast<int>(encoding);
    }
}

// The first word of the command names the test. It has to be distinct and made of letters and
// digits, which "--posix" would not be.
INSTANTIATE_TEST_SUITE_P(Shells, FetchOnShell,
                         ::testing::Values(std::vector<std::string>{"dash"}, std::vector<std::string>{"bash", "--posix"},
                                           std::vector<std::string>{"busybox", "sh"}),
                         [](const auto& info) { return info.param.front(); });

}  // namespace
}  // namespace kestrow
