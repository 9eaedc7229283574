/*
 * Feeds the text of a watch channel to RemoteWatchRecordParser and compares the ticks that come
 * out. The parser skips what comes before its mark, then gathers tab-separated records until a
 * #tick line closes them into one RemoteWatchTick. It has to keep unfinished input between feed
 * calls, so the first test cuts one transcript at every byte and expects equal ticks. The second
 * puts one odd line at a time between good ones and checks both the malformed count and which
 * records survive.
 */
#include "KestrowCore/Remote/RemoteWatchRecordParser.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Section = RemoteWatchSection;
const std::string recordMark = "KESTROW_WATCH_0123456789abcdef0123456789abcdef";

// One parser takes both parts in order. A cut of 0 or of the full size leaves one part empty,
// which feed must accept too; a larger cut would make substr throw.
std::vector<RemoteWatchTick> fedInPieces(const std::string& output, std::size_t cut) {
    RemoteWatchRecordParser parser(recordMark);
    std::vector<RemoteWatchTick> ticks = parser.feed(bytesOf(output.substr(0, cut)));
    for (RemoteWatchTick& tick : parser.feed(bytesOf(output.substr(cut)))) ticks.push_back(std::move(tick));
    return ticks;
}

TEST(RemoteWatchRecordParserTests, TicksComeOutTheSameWhereverTheOutputIsCut) {
    const std::string output = "Last login: today\n" + recordMark + "\n" +
                               "+file\t/h/.claude/projects/p/a.jsonl\t12 300 1700000000\n"
                               "+pane\t%3\t4242 0   main session\n"
                               "-agent\t77 proc\n"
                               "#denied\t/h/.codex/sessions/2025\n"
                               "#folder\t/h/.claude/projects/p\n"
                               "#resolved\t/h/.claude\t/data/claude\n"
                               "#resolved\t/h/.claude\t/data/claude2\n"
                               "#tick\t1\tfull=1\tcomplete=0\tdropped=2\tfailed=agent,fd\n"
                               "#dirbase\t/w\t3\n"
                               "+dir\t/w/caf\xc3\xa9\tf 9 0 1.5\n"
                               "+dir\t/w/bad\xff\tf 9 0 1\n"
                               "-dir\t/w/other\xfe\n"
                               "#denied\t/w/locked\tdir\n"
                               "#unwatched\t/old\tfiles\n"
                               "#tick\t2\tfull=0\tcomplete=1\tdropped=0\tfailed=\tdirs=7\tfiles=0\n";
    const std::vector<RemoteWatchTick> whole = fedInPieces(output, output.size());
    ASSERT_EQ(whole.size(), 2u);
    const RemoteWatchTick& first = whole[0];
    EXPECT_EQ(first.number, 1);
    EXPECT_TRUE(first.isFull);
    EXPECT_FALSE(first.isComplete);
    EXPECT_EQ(first.dropped, 2);
    EXPECT_EQ(first.failed, (std::set<Section>{Section::agent, Section::fd}));
    // Fields part at tabs only, so the run of spaces in the pane's value survives. A removal
    // carries a key and no value.
    EXPECT_EQ(first.changes,
              (std::vector<RemoteWatchChange>{
                  RemoteWatchChange::set(Section::file, "/h/.claude/projects/p/a.jsonl", "12 300 1700000000"),
                  RemoteWatchChange::set(Section::pane, "%3", "4242 0   main session"),
                  RemoteWatchChange::removed(Section::agent, "77 proc")}));
    EXPECT_EQ(first.denied, std::vector<std::string>{"/h/.codex/sessions/2025"});
    EXPECT_EQ(first.folders, std::vector<std::string>{"/h/.claude/projects/p"});
    // Two lines resolved the same path; the later one replaces the earlier.
    EXPECT_EQ(first.resolved, (std::map<std::string, std::string>{{"/h/.claude", "/data/claude2"}}));
    EXPECT_FALSE(first.watched);
    const RemoteWatchTick& second = whole[1];
    ASSERT_TRUE(second.watched);
    EXPECT_EQ(second.watched->dirsGeneration, 7u);
    EXPECT_EQ(second.watched->baselines, (std::map<std::string, std::int64_t>{{"/w", 3}}));
    // The names ending in the bytes ff and fe are not UTF-8, so they make no change and do not
    // count as malformed. Their folder is noted instead, once for the two lines.
    EXPECT_EQ(second.watched->unframed, std::vector<std::string>{"/w"});
    EXPECT_EQ(second.watched->deniedFolders, std::vector<std::string>{"/w/locked"});
    EXPECT_EQ(second.watched->unwatchedFiles, std::vector<std::string>{"/old"});
    EXPECT_EQ(second.changes, (std::vector<RemoteWatchChange>{RemoteWatchChange::set(Section::dir, "/w/caf\xc3\xa9", "f 9 0 1.5")}));
    // Both ends count as cuts; those between also fall inside the mark, inside numbers and between
    // the two bytes of the accented letter.
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
        ASSERT_EQ(fedInPieces(output, cut), whole) << "cut at " << cut;
    }
    RemoteWatchRecordParser bytewise(recordMark);
    std::vector<RemoteWatchTick> ticks;
    for (char c : output) {
        for (RemoteWatchTick& tick : bytewise.feed(Bytes{static_cast<std::uint8_t>(c)})) ticks.push_back(std::move(tick));
    }
    EXPECT_EQ(ticks, whole);
    EXPECT_EQ(bytewise.malformedLines(), 0);
}

TEST(RemoteWatchRecordParserTests, LinesThatDoNotReadAreCountedAndABadTickLineDropsItsTick) {
    // Each line comes with the count it must add. complete= has to agree with failed=: 1 with a
    // failed section and 0 with none are both refused. The last two cases show that an empty key
    // or value is fine as long as its tab is there.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"", 1},
        {"\t\t", 1},
        {"+file\t/p", 1},
        {"+nosuch\tk\tv", 1},
        {"#what\tx", 1},
        {"#dirbase\t/w\t-1", 1},
        {"#denied\t/x\tfile", 1},
        {"#resolved\t/x\t", 1},
        {"x\ty", 1},
        {"#tick\t1\tfull=1\tcomplete=1\tdropped=0\tfailed=\tdirs=1", 1},
        {"#tick\t1\tfull=1\tcomplete=1\tdropped=0\tfailed=agent", 1},
        {"#tick\t1\tfull=1\tcomplete=0\tdropped=0\tfailed=", 1},
        {"#tick\t1\tfull=1\tcomplete=1\tdropped=x\tfailed=", 1},
        {"#tick\t1\tfull=1\tcomplete=1\tdropped=0\tfailed=\tdirs=-1\tfiles=0", 1},
        // Numbers are ASCII digits; ticks count from 1 and the flags are 0 or 1.
        {"#tick\t+1\tfull=1\tcomplete=1\tdropped=0\tfailed=", 1},
        {"#tick\t-9223372036854775808\tfull=1\tcomplete=1\tdropped=0\tfailed=", 1},
        {"#tick\t0\tfull=1\tcomplete=1\tdropped=0\tfailed=", 1},
        {"#tick\t1\tfull=+1\tcomplete=1\tdropped=0\tfailed=", 1},
        {"#tick\t1\tfull=2\tcomplete=1\tdropped=0\tfailed=", 1},
        {"#tick\t1\tfull=1\tcomplete=1\tdropped=-1\tfailed=", 1},
        {"#tick\t1\tfull=1\tcomplete=1\tdropped= 0\tfailed=", 1},
        {"#dirbase\t/w\t+1", 1},
        {"-file\t", 0},
        {"+fd\t9 /x\t", 0},
    };
    // A good +small record comes before the line and tick 5 after it. A malformed record is
    // skipped alone, leaving 1 change, a readable one makes 2, and a bad tick line discards what
    // was gathered, leaving 0 for tick 5.
    for (const auto& [line, malformed] : cases) {
        RemoteWatchRecordParser parser(recordMark);
        const auto ticks = parser.feed(bytesOf(recordMark + "\n+small\t/r\tv\n" + line + "\n#tick\t5\tfull=0\tcomplete=1\tdropped=0\n"));
        EXPECT_EQ(parser.malformedLines(), malformed) << line;
        ASSERT_EQ(ticks.size(), 1u) << line;
        // A bad tick line took the record before it with it.
        const bool badTick = line.starts_with("#tick");
        EXPECT_EQ(ticks[0].changes.size(), badTick ? 0u : (malformed ? 1u : 2u)) << line;
    }
    RemoteWatchRecordParser parser(recordMark);
    const auto five = parser.feed(bytesOf(recordMark + "\n#dirbase\t/w\t1\n#tick\t1\tfull=0\tcomplete=0\tdropped=0\n"
                                                 "#dirbase\t/w\t1\n#tick\t2\tfull=0\tcomplete=1\tdropped=0\tfailed=\n"));
    ASSERT_EQ(five.size(), 2u);
    // An incomplete tick line without failed= cannot say what failed, so eight sections are taken
    // as failed.
    EXPECT_EQ(five[0].failed.size(), 8u);
    EXPECT_FALSE(five[1].watched) << "a six-field tick drops the watched facts";

    // The mark arrives over two feeds, split after 20 characters. Once whole it is followed by an
    // x where the line should end, so the channel does not start and the readable tick after it is
    // ignored.
    RemoteWatchRecordParser waiting(recordMark);
    EXPECT_TRUE(waiting.feed(bytesOf(std::string(100000, 'x') + recordMark.substr(0, 20))).empty());
    EXPECT_TRUE(waiting.feed(bytesOf(recordMark.substr(20) + "x\n#tick\t1\tfull=0\tcomplete=1\tdropped=0\n")).empty())
        << "a text that merely begins like the mark is not it";
    EXPECT_FALSE(waiting.hasStarted());
}

}  // namespace
}  // namespace kestrow
