/*
 * Drives RemoteWatchState with ticks, parsed from a transcript or built by tickOf, and checks the
 * updates it returns, the tables it builds and how old it takes its knowledge to be. apply stores
 * a tick's records and reports what differs from the stored ones; applyOnce lays a one-shot
 * listing over them until a complete channel tick comes. Records of the dir and files sections go
 * their own way, into watched folders and files. Time enters only as an argument, so no test has
 * to wait. Two further tests read process start times through RemoteAgent::lstart.
 */
#include "KestrowCore/Remote/RemoteWatchRecordParser.h"
#include "KestrowCore/Remote/RemoteWatchState.h"
#include "KestrowCore/Remote/RemoteWatchTables.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kestrow {
namespace {

using Section = RemoteWatchSection;
using Instant = ContinuousClock::Instant;
const std::string watchMark = "KESTROW_WATCH_00112233445566778899aabbccddeeff";
// The interval handed to isAnswerable and ageInTicks. In replayed and tickOf a RemoteWatchTick of
// the same name hides it.
constexpr Duration watchTick = std::chrono::seconds(2);

Instant at(double seconds) { return Instant{} + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)); }

// Three ticks of a live channel: a full first one, a quiet one with a watched folder, and one
// that removes what went and changes an agent.
const std::string output = "motd of the day\n" + watchMark + "\n" +
                           "+file\t/h/.claude/projects/p/a.jsonl\t12 300 1700000000\n"
                           "+file\t/h/.claude/projects/p/b.jsonl\t13 0 1700000001\n"
                           "+small\t/h/.claude/sessions/77.json\t{\"pid\":77}\n"
                           "+pane\t%3\t4242 0   main session\n"
                           "+pane\t%4\t4243 1 137  other\n"
                           "+agent\t77 proc\t1 4321\n"
                           "+agent\t77 exe\t/usr/bin/node (deleted)\n"
                           "+agent\t77 args\t/usr/bin/node /h/.local/bin/claude --resume\n"
                           "+agent\t77 chain\t45 1\n"
                           "+fd\t88 /h/.codex/sessions/x.jsonl\t\n"
                           "+agent\t88 proc\t77 5000\n"
                           "+pid\tabc123\t4242\n"
                           "#tick\t1\tfull=1\tcomplete=1\tdropped=0\tfailed=\tdirs=0\tfiles=0\n"
                           "#dirbase\t/w\t2\n"
                           "+dir\t/w/x\tf 9 0 1.5\n"
                           "+files\t/w/y\tf 10 3 2\n"
                           "#tick\t2\tfull=0\tcomplete=1\tdropped=0\tfailed=\tdirs=7\tfiles=8\n"
                           "-file\t/h/.claude/projects/p/b.jsonl\n"
                           "+agent\t88 proc\t77 5001\n"
                           "-pid\tabc123\n"
                           "-dir\t/w/x\n"
                           "#tick\t3\tfull=0\tcomplete=1\tdropped=0\tfailed=\tdirs=7\tfiles=8\n";

struct Replay {
    std::vector<RemoteWatchUpdate> updates;
    RemoteWatchTables tables;
};

// Feeds the transcript in pieces that end at the given cuts. The cuts must rise and stay within
// the output: one below its predecessor would wrap end - from around and feed the rest twice.
// Equal cuts only feed an empty piece.
Replay replayed(const std::vector<std::size_t>& cuts) {
    RemoteWatchRecordParser parser(watchMark);
    RemoteWatchState state;
    Replay replay;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(output.size());
    for (std::size_t end : ends) {
        for (const RemoteWatchTick& watchTick : parser.feed(bytesOf(output.substr(from, end - from)))) {
            // The time follows the number of ticks applied so far, giving 0, 2 and 4 s. A time
            // taken from the piece would vary with the cuts, and the updates could not be
            // compared.
            replay.updates.push_back(state.apply(watchTick, at(2.0 * static_cast<double>(replay.updates.size()))));
        }
        from = end;
    }
    replay.tables = state.tables();
    return replay;
}

TEST(RemoteWatchStateTests, TheSameOutputCutAnywhereGivesTheSameUpdatesAndTables) {
    const Replay whole = replayed({});
    ASSERT_EQ(whole.updates.size(), 3u);
    EXPECT_TRUE(whole.updates[0].isAuthoritative);
    EXPECT_FALSE(whole.updates[1].isAuthoritative);
    // The second tick's dir and files records belong to its watched part and do not count as
    // changes here.
    EXPECT_TRUE(whole.updates[1].changed.empty());
    EXPECT_EQ(whole.updates[2].removed, (std::map<Section, std::set<std::string>>{
                                            {Section::file, {"/h/.claude/projects/p/b.jsonl"}}, {Section::pid, {"abc123"}}}));
    EXPECT_EQ(whole.updates[2].changed, (std::map<Section, std::set<std::string>>{{Section::agent, {"88 proc"}}}));
    ASSERT_TRUE(whole.updates[2].watched);
    EXPECT_EQ(whole.updates[2].watched->removedEntries, std::vector<std::string>{"/w/x"});

    const RemoteWatchTables& tables = whole.tables;
    EXPECT_EQ(tables.files, (std::map<std::string, RemoteFileStat>{{"/h/.claude/projects/p/a.jsonl", {12, 300, 1700000000}}}));
    EXPECT_EQ(tables.smallFiles.at("/h/.claude/sessions/77.json"), "{\"pid\":77}");
    // A pane's value is split at single spaces, so two in a row enclose an empty field: 4242, 0,
    // empty, empty, then the name with its own space. The table is keyed by that name, not by %3.
    EXPECT_EQ(tables.panes.at("main session"), (std::vector<RemotePane>{{"main session", 4242, false, std::nullopt, std::nullopt}}));
    EXPECT_EQ(tables.panes.at("other"), (std::vector<RemotePane>{{"other", 4243, true, 137, std::nullopt}}));
    const RemoteAgent& agent = tables.agents.at(77);
    EXPECT_EQ(agent.parent, 1);
    EXPECT_EQ(agent.startTicks, 4321u);
    EXPECT_EQ(agent.ancestors, (std::vector<std::int32_t>{45, 1}));
    EXPECT_EQ(tables.agents.at(88).startTicks, 5001u);
    EXPECT_EQ(tables.openFiles.at(88), std::set<std::string>{"/h/.codex/sessions/x.jsonl"});
    EXPECT_TRUE(tables.pidFiles.empty());
    // The baseline is 2; the running count went to 3 with /w/x in tick 2 and back to 2 when tick 3
    // removed it.
    EXPECT_EQ(tables.dirs.at("/w"), (RemoteWatchedFolder{2, 2, false}));
    EXPECT_EQ(tables.watchedFiles.at("/w/y").size, 3);

    // The seed is fixed and the values are reduced with %, so each run takes the same cuts and a
    // failing trial can be repeated.
    std::mt19937 random(44);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::size_t> cuts;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) cuts.push_back(random() % (output.size() + 1));
        // replayed needs its cuts in rising order.
        std::sort(cuts.begin(), cuts.end());
        const Replay pieces = replayed(cuts);
        ASSERT_EQ(pieces.updates, whole.updates) << "trial " << trial;
        ASSERT_EQ(pieces.tables, whole.tables) << "trial " << trial;
    }
}

// Completeness follows from the failed set, so the two agree, as the parser demands of a tick
// line. watched stays unset; a test that needs it fills it in afterwards.
RemoteWatchTick tickOf(std::int64_t number, std::vector<RemoteWatchChange> changes, std::set<Section> failed = {},
                       bool full = false) {
    RemoteWatchTick watchTick;
    watchTick.number = number;
    watchTick.isFull = full;
    watchTick.isComplete = failed.empty();
    watchTick.failed = std::move(failed);
    watchTick.changes = std::move(changes);
    return watchTick;
}

TEST(RemoteWatchStateTests, OnlyTheFirstIntactFullTickOfAChannelIsAuthoritative) {
    RemoteWatchState state;
    const auto set = RemoteWatchChange::set(Section::file, "/a", "1 2 3");
    // A full tick whose listing failed, then an intact one, then another, then a new channel.
    EXPECT_FALSE(state.apply(tickOf(1, {set}, {Section::file}, true), at(0)).isAuthoritative);
    // The failed listing still stored /a, but it does not use up the channel's one authoritative
    // tick.
    EXPECT_FALSE(state.hasListedInFull());
    const RemoteWatchUpdate second = state.apply(tickOf(2, {set}, {}, true), at(2));
    EXPECT_TRUE(second.isAuthoritative);
    EXPECT_TRUE(second.changed.empty()) << "the value was already stored";
    EXPECT_FALSE(state.apply(tickOf(3, {}, {}, true), at(4)).isAuthoritative);
    // /never was not stored, so its removal is not reported.
    const RemoteWatchUpdate gone = state.apply(tickOf(4, {RemoteWatchChange::removed(Section::file, "/a"),
                                                          RemoteWatchChange::removed(Section::file, "/never")}),
                                               at(6));
    EXPECT_EQ(gone.removed, (std::map<Section, std::set<std::string>>{{Section::file, {"/a"}}}));
    // A new channel forgets the stored items and can have an authoritative tick again, with
    // numbers restarting at 1.
    state.startChannel();
    EXPECT_TRUE(state.items().empty());
    EXPECT_TRUE(state.apply(tickOf(1, {}, {}, true), at(8)).isAuthoritative);
}

TEST(RemoteWatchStateTests, TheOneShotStandInHoldsUntilACompleteChannelTickAndAgesWithTheClock) {
    RemoteWatchState state;
    EXPECT_FALSE(state.isAnswerable(at(0), watchTick));
    // Refused while a process or register section failed; the listing may fail.
    EXPECT_FALSE(state.applyOnce(tickOf(1, {}, {Section::agent}), at(0)));
    EXPECT_FALSE(state.applyOnce(tickOf(1, {}, {Section::small}), at(0)));
    ASSERT_TRUE(state.applyOnce(tickOf(1, {RemoteWatchChange::set(Section::pid, "l1", "500"),
                                           RemoteWatchChange::set(Section::file, "/a", "9 9 9")},
                                       {Section::file}),
                                at(10)));
    EXPECT_TRUE(state.isAnswerable(at(10 + 3.9 * 2), watchTick));
    EXPECT_FALSE(state.isAnswerable(at(10 + 4.0 * 2), watchTick));

    // The channel's own pid section is hidden while the stand-in holds; its file entries win.
    state.apply(tickOf(1, {RemoteWatchChange::set(Section::pid, "l2", "600"), RemoteWatchChange::set(Section::file, "/a", "1 1 1")},
                       {Section::agent}),
                at(11));
    EXPECT_EQ(state.tables().pidFiles, (std::map<std::string, std::int32_t>{{"l1", 500}}));
    EXPECT_EQ(state.tables().files.at("/a").inode, 9u);
    const RemoteWatchUpdate complete = state.apply(tickOf(2, {}), at(12));
    EXPECT_TRUE(complete.droppedOverlay);
    EXPECT_EQ(state.tables().pidFiles, (std::map<std::string, std::int32_t>{{"l2", 600}}));

    // Age: by tick numbers or by whole intervals, whichever is more.
    for (int number = 3; number <= 10; ++number) state.apply(tickOf(number, {}, number > 8 ? std::set{Section::fd} : std::set<Section>{}), at(12));
    // Tick 8 was the last complete one, so tick 10 is 2 ahead of it by number; the 3 s passed make
    // only 1 whole interval.
    EXPECT_EQ(state.ageInTicks(at(12 + 1.5 * 2), watchTick), 2);
    EXPECT_TRUE(state.isAnswerable(at(12 + 1.5 * 2), watchTick));
    // Now 8.4 s make 4 whole intervals, more than the 2 by number, and 4 is too old to answer.
    EXPECT_EQ(state.ageInTicks(at(12 + 4.2 * 2), watchTick), 4);
    EXPECT_FALSE(state.isAnswerable(at(12 + 4.2 * 2), watchTick));
}

TEST(RemoteWatchStateTests, TickNumbersFarApartAreRefusedBeforeTheAgeIsCounted) {
    // Replayed as the remote fuzz target reads the watch channel (after its two choosing bytes).
    const std::string finding = testing::fuzzFinding("fuzz_remote", "watch-ticks-far-apart");
    RemoteWatchRecordParser parser("KESTROW_WATCH_0");
    RemoteWatchState state;
    state.startChannel();
    const auto ticks = parser.feed(bytesOf("KESTROW_WATCH_0\n" + finding.substr(2)));
    ASSERT_EQ(ticks.size(), 1U) << "the tick numbered below 1 does not read";
    EXPECT_EQ(parser.malformedLines(), 1);
    state.apply(ticks[0], at(2));
    const auto age = state.ageInTicks(at(4), watchTick);
    // Tick numbers are signed 64-bit, so subtracting two that lie far apart can overflow. Having
    // no age is an acceptable answer here, a negative one is not.
    EXPECT_TRUE(!age || *age >= 0);
}

TEST(RemoteWatchStateTests, AnAgentsStartReadsAsPsPrintsItOnBothSystems) {
    // What `TZ=UTC LC_ALL=C ps -o lstart=` printed, and the same words as the watch script joins them.
    const std::vector<std::pair<std::string, std::int64_t>> fixtures{{"lstart-linux.txt", 1'798'632'388},
                                                                     {"lstart-macos.txt", 1'733'130'307}};
    for (const auto& [name, seconds] : fixtures) {
        std::ifstream file(testing::fixturesDirectory() / "real" / "ps" / name);
        std::string line;
        ASSERT_TRUE(std::getline(file, line)) << name;
        const Date expected = Date{} + std::chrono::seconds(seconds);
        EXPECT_EQ(RemoteAgent::lstart(line), expected) << line;
        std::string joined;
        // Drops leading spaces and shrinks each later run to one, so a day padded to two columns
        // ends up with a single space before it. Both forms must give the same date.
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (line[at] != ' ' || (at > 0 && line[at - 1] != ' ')) joined += line[at];
        }
        EXPECT_EQ(RemoteAgent::lstart(joined), expected) << joined;
        // The proc value is the parent, a space and the start. Here the start is a date, where the
        // transcript above has a plain number that lands in startTicks.
        const auto agent = RemoteAgent::read(77, {{"proc", "1 " + joined}});
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->startedAt, expected);
    }
    // Near misses of Mon Dec 2 09:05:07 2024, which is 1'733'130'307: seconds missing or a fourth
    // part added, single digits in the time, hour 24, day 32, a sign before a number, weekday and
    // month swapped.
    for (const char* malformed : {"Mon Dec 2 09:05 2024", "Mon Dec 2 09:05:07:01 2024", "Mon Dec 2 9:5:07 2024",
                                  "Mon Dec 2 24:00:00 2024", "Mon Dec 2 +9:05:07 2024", "Mon Dec 32 09:05:07 2024",
                                  "Dec Mon 2 09:05:07 2024", "Mon Dec 2 09:05:07 +2024"}) {
        EXPECT_EQ(RemoteAgent::lstart(malformed), std::nullopt) << malformed;
    }
}

// A start in a year no date holds (dates count nanoseconds in 64 bits, from 1677 to 2262) is
// none: its conversion overflowed, and the date wrapped centuries off.
TEST(RemoteWatchStateTests, AnAgentsStartInAYearNoDateHoldsIsNone) {
    const std::string finding = testing::fuzzFinding("fuzz_remote", "lstart-of-the-year-2263").substr(2);
    // 1 January 1677 lies in the first year of the range yet before it begins in September, so
    // looking at the year alone is not enough.
    for (const std::string& beyond : {finding, std::string("Fri Jan  1 00:00:00 1677"), std::string("Sun Jan  5 09:03:04 9999"),
                                      std::string("Sat Jan  1 00:00:00 0000")}) {
        EXPECT_EQ(RemoteAgent::lstart(beyond), std::nullopt) << beyond;
        // A start that does not read costs only the date; the agent itself is still returned.
        const auto agent = RemoteAgent::read(77, {{"proc", "1 " + beyond}});
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->startedAt, std::nullopt) << beyond;
    }
    using namespace std::chrono;
    // Still within the range: the start of 2250 is about 8.84 * 10^18 ns after 1970, and a signed
    // 64-bit count ends near 9.22 * 10^18.
    EXPECT_EQ(RemoteAgent::lstart("Sat Jan  1 00:00:00 2250"), Date(sys_days(year(2250) / January / 1)));
    EXPECT_EQ(RemoteAgent::lstart("Sat Jan  1 00:00:00 1690"), Date(sys_days(year(1690) / January / 1)));
    // Past early 2116 (and before late 1823) seconds times 10^9 no longer fits a double exactly:
    // each start still reads to the second.
    const std::pair<const char*, sys_seconds> exact[] = {
        {"Thu Feb 20 23:53:38 2116", sys_days(year(2116) / February / 20) + hours(23) + minutes(53) + std::chrono::seconds(38)},
        {"Thu Feb 20 23:53:39 2116", sys_days(year(2116) / February / 20) + hours(23) + minutes(53) + std::chrono::seconds(39)},
        {"Sat Jun  1 12:34:57 2250", sys_days(year(2250) / June / 1) + hours(12) + minutes(34) + std::chrono::seconds(57)},
        {"Tue Nov 11 00:06:21 1823", sys_days(year(1823) / November / 11) + minutes(6) + std::chrono::seconds(21)},
        {"Fri Jan  1 00:00:01 1700", sys_days(year(1700) / January / 1) + std::chrono::seconds(1)},
    };
    // 10^9 is 2^9 * 5^9, so a double with its 53 bits holds the nanoseconds of each whole second
    // exactly up to 2^53 / 5^9, about 4,611,686,018 s. That is 23:53:38 on 20 February 2116, the
    // first entry; the second entry is one second past it.
    for (const auto& [line, expected] : exact) {
        EXPECT_EQ(RemoteAgent::lstart(line), Date(expected)) << line;
    }
    const std::string after2116 = testing::fuzzFinding("fuzz_remote", "lstart-after-2116-off-by-nanoseconds").substr(2);
    EXPECT_EQ(RemoteAgent::lstart(after2116), Date(sys_days(year(2116) / February / 20) + hours(23) + minutes(53) + std::chrono::seconds(39)));
}

TEST(RemoteWatchStateTests, WatchedRemovalsAreDroppedWhereTheTickCouldNotSee) {
    RemoteWatchState state;
    // The three removals differ in their folder: /gone is missing, the root is not mentioned at
    // all, /seen has a baseline. Only the first is dropped, since a folder that is missing says
    // nothing about its single entries.
    RemoteWatchTick first = tickOf(1, {RemoteWatchChange::removed(Section::dir, "/gone/x"),
                                       RemoteWatchChange::removed(Section::dir, "/top"),
                                       RemoteWatchChange::removed(Section::dir, "/seen/x"),
                                       RemoteWatchChange::set(Section::dir, "/seen/y", "not a stat"),
                                       RemoteWatchChange::set(Section::files, "/kept", "f 1 2 3"),
                                       RemoteWatchChange::set(Section::files, "/f", "f 1 2 3")});
    first.watched = RemoteWatchedTick{5, 6};
    first.watched->missing = {"/gone", "/both"};
    first.watched->baselines = {{"/both", 4}, {"/seen", 2}, {"/stays", 1}};
    first.watched->unwatchedFolders = {"/stays", "/both"};
    first.watched->unwatchedFiles = {"/kept"};
    first.watched->counts = {{"/unknown", 3}};
    const RemoteWatchUpdate update = state.apply(first, at(0));
    ASSERT_TRUE(update.watched);
    EXPECT_TRUE(update.watched->isFirstOfChannel);
    EXPECT_EQ(update.watched->removedEntries, (std::vector<std::string>{"/top", "/seen/x"}));
    EXPECT_TRUE(update.watched->changedEntries.empty());
    // Baselines, then counts, missing and unwatched, in that order: a baseline keeps an unwatched
    // folder, and missing wins over a baseline.
    const RemoteWatchedFolder missing{std::nullopt, std::nullopt, true};
    // /seen starts at its baseline of 2 and loses one for /seen/x; the unreadable value of /seen/y
    // adds nothing. /unknown had a count but no baseline, so it gets no entry.
    EXPECT_EQ(state.watchedFolders(), (std::map<std::string, RemoteWatchedFolder>{
                                          {"/both", missing}, {"/gone", missing}, {"/seen", {2, 1, false}}, {"/stays", {1, 1, false}}}));
    // /kept is named as unwatched in the same tick that sets it, and the record wins.
    EXPECT_TRUE(state.watchedFiles().contains("/kept"));
    EXPECT_TRUE(state.items().empty()) << "watched sections never enter the items";

    // With the dir section failed, a removal may only mean that the listing did not get as far as
    // that entry.
    RemoteWatchTick second = tickOf(2, {RemoteWatchChange::removed(Section::dir, "/seen/z")}, {Section::dir});
    second.watched = RemoteWatchedTick{5, 6};
    const RemoteWatchUpdate later = state.apply(second, at(2));
    EXPECT_FALSE(later.watched->isFirstOfChannel);
    EXPECT_TRUE(later.watched->removedEntries.empty()) << "the dir section failed";
}

}  // namespace
}  // namespace kestrow
