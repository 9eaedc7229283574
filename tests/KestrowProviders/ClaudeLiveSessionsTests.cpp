/*
 * Checks how the sessions that agents register are read from a folder of JSON entries, and which
 * of them count as running. The work has two steps: read decodes entries into records and notes in
 * the coverage what it could not read, then live keeps the records whose stated start matches the
 * process that now has that id. Some tests call a step directly with made-up tables; others go
 * through the provider's liveSessions, against this computer's processes or a scripted inspector.
 * Coverage passes through both steps, so that "nothing runs" can be told from "not known".
 */
#include "KestrowProviders/ClaudeCode/ClaudeLiveSessions.h"

#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/TableInspector.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/TempDir.h"
#include "tests/support/Eventually.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Coverage = LiveSessionSurvey::Coverage;
using testing::TempDir;

// Works from calendar fields straight to an instant in UTC, so the expected dates do not depend on
// the time zone of the computer running the tests.
Date utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    auto days = sys_days(year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)});
    return Date(duration_cast<Date::duration>(days.time_since_epoch() + hours(hour) + minutes(minute) +
                                              std::chrono::seconds(second)));
}

// A start time as `ps` prints it, in Greenwich time.
std::string psText(Date date) {
    using namespace std::chrono;
    // Fixed English names keep the text free of the locale. The weekday table starts with Sunday
    // because c_encoding counts it as 0; months count from 1, hence the subtraction when the name
    // is looked up.
    static const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto days = floor<std::chrono::days>(date);
    year_month_day ymd{days};
    // The fraction of a second is dropped here, so the text can state a start up to just under one
    // second earlier than the date passed in.
    hh_mm_ss time{floor<std::chrono::seconds>(date - days)};
    return fmt::format("{} {} {:2} {:02}:{:02}:{:02} {}", weekdays[weekday(days).c_encoding()],
                       months[unsigned(ymd.month()) - 1], unsigned(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), int(ymd.year()));
}

// Leaves everything but the process id unset. Such a record states no start, so live cannot prove
// it until a test fills one in.
LiveSessionRecord record(std::int32_t pid) {
    LiveSessionRecord record;
    record.pid = pid;
    return record;
}

TEST(ClaudeSessionRegistry, readsEveryJsonEntryAndCountsTheOnesItCannotRead) {
    SystemFileSystem fileSystem;
    const fs::path folder = testing::fixturesDirectory() / "claude/kit/register/";
    auto survey = ClaudeSessionRegistry(folder, fileSystem).read();
    // Two of the four entries could not be read, and the coverage lists their paths. An entry that
    // fails does not stop the others from being read.
    EXPECT_EQ(survey.coverage, Coverage::partial(2, 4, {(folder / "c-not-json.json").string(), (folder / "d-no-pid.json").string()}));
    ASSERT_EQ(survey.records.size(), 2u);

    const auto& ticks = survey.records[0];
    EXPECT_EQ(ticks.pid, 12);
    EXPECT_EQ(ticks.processStartTicks, 123456u);
    EXPECT_EQ(ticks.processStartedAt, std::nullopt);
    // A status word that is not known is kept as text in unrecognizedStatus, and status stays
    // unset, so the entry is still usable.
    EXPECT_EQ(ticks.status, std::nullopt);
    EXPECT_EQ(ticks.unrecognizedStatus, "napping");
    EXPECT_TRUE(ticks.nameFromHook);
    EXPECT_EQ(ticks.pidDomain, "linux:3f1c:4026531836");

    LiveSessionRecord expected;
    expected.pid = 4242;
    expected.processStartedAt = utc(2026, 1, 5, 9, 3, 4);
    // This is the same moment as processStartedAt plus half a second: 09:03:04 on 5 January 2026
    // is 1767603784 seconds after 1970.
    expected.startedAt = dateFromSecondsSince1970(1767603784.5);
    expected.sessionID = "0b7c41a2-5d1e-4f57-9a55-2f6c1f0e9d10";
    expected.workingDirectory = fs::path("/home/me/app/");
    expected.name = "Fix login";
    expected.nameFromUser = true;
    expected.bridgeSessionID = "01AbC";
    expected.status = LiveSessionRecord::Status::busy;
    expected.waitingFor = "approval";
    expected.updatedAt = dateFromSecondsSince1970(1767603790);
    expected.version = "2.1.3";
    EXPECT_EQ(survey.records[1], expected);
}

TEST(ClaudeSessionRegistry, decodesEachKeyWithItsType) {
    auto decoded = [](const std::string& text) { return ClaudeSessionRegistry::decode(bytesOf(text)); };
    // A wrong type in one of these keys rejects the whole entry instead of just leaving the key
    // out. 2147483648 is one more than a signed 32-bit process id can hold, so it is refused
    // rather than wrapped to a negative number.
    EXPECT_EQ(decoded(R"({"pid":1,"startedAt":"yesterday"})"), std::nullopt);
    EXPECT_EQ(decoded(R"({"pid":1,"cwd":7})"), std::nullopt);
    EXPECT_EQ(decoded(R"({"pid":2147483648})"), std::nullopt);
    EXPECT_EQ(decoded(R"({"pid":"1"})"), std::nullopt);
    EXPECT_EQ(decoded(R"([{"pid":1}])"), std::nullopt);

    // startedAt is in milliseconds, so 500 becomes 0.5 seconds. An empty status, tmux or pidDomain
    // counts as absent, while an empty name is kept as an empty string. A null procStart reads as
    // no start.
    auto one = decoded(R"({"pid":1,"startedAt":500,"status":"","tmux":"","pidDomain":"","name":"","procStart":null})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->startedAt, dateFromSecondsSince1970(0.5));
    EXPECT_EQ(one->status, std::nullopt);
    EXPECT_EQ(one->unrecognizedStatus, std::nullopt);
    EXPECT_EQ(one->tmux, std::nullopt);
    EXPECT_EQ(one->pidDomain, std::nullopt);
    EXPECT_EQ(one->name, "");
    EXPECT_EQ(one->processStartedAt, std::nullopt);
    EXPECT_EQ(one->processStartTicks, std::nullopt);
    EXPECT_EQ(decoded(R"({"pid":1,"bridgeSessionId":"cse_"})")->bridgeSessionID, std::nullopt);
}

TEST(ClaudeSessionRegistry, aProcessStartIsTicksOrADate) {
    using Start = ClaudeSessionRegistry::ProcessStart;
    const Date start = utc(2026, 1, 5, 9, 3, 4);
    // The expected results stand in the two arrays below, matched by position, so a new case needs
    // a value in each of them. Blanks and tabs around the text are allowed, but a line feed or a
    // plus sign is not. 18446744073709551616 is 2^64, one more than the ticks can hold, and gives
    // neither ticks nor a date.
    const std::pair<std::string, Start> cases[] = {
        {"\t123 ", Start("")},
        {"Mon Jan  5 09:03:04 2026", Start("")},
        {"Mon Jan 05 09:03:04 2026", Start("")},
        {" Mon Jan 5 09:03:04 2026\t", Start("")},
        {"+123", Start("")},
        {"18446744073709551616", Start("")},
        {"123\n", Start("")},
        {"Mon Feb 30 09:03:04 2026", Start("")},
        {"Monday, 5 January 2026", Start("")},
    };
    const std::optional<Date> dates[] = {std::nullopt, start, start, start, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const std::optional<std::uint64_t> ticks[] = {123, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Start parsed(cases[i].first);
        EXPECT_EQ(parsed.date, dates[i]) << cases[i].first;
        EXPECT_EQ(parsed.ticks, ticks[i]) << cases[i].first;
    }
    // A number too large for 64 bits leaves the start unset but keeps the entry, unlike the
    // mistyped keys in the decoding test, which reject it.
    auto huge = ClaudeSessionRegistry::decode(bytesOf(R"({"pid":1,"procStart":99999999999999999999})"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->processStartTicks, std::nullopt);
    EXPECT_EQ(ClaudeSessionRegistry::decode(bytesOf(R"({"pid":1,"procStart":123})"))->processStartTicks, 123u);
}

// Years that no date holds (found by fuzzing: the conversion overflowed) give no start; the
// register's first two bytes are the fuzzer's choice of file.
TEST(ClaudeSessionRegistry, aStartInAYearNoDateHoldsIsAbsent) {
    EXPECT_EQ(ClaudeSessionRegistry::processStart(testing::fuzzFinding("fuzz_text", "register-process-start-year-4911")), std::nullopt);
    // A signed 64-bit count of nanoseconds around 1970 reaches from September 1677 to April 2262.
    // Both cases fit that range: January 1677 lies before it and January 2261 inside it.
    EXPECT_EQ(ClaudeSessionRegistry::processStart("Mon Jan  5 09:03:04 1677"), std::nullopt);
    EXPECT_NE(ClaudeSessionRegistry::processStart("Sat Jan  1 00:00:00 2261"), std::nullopt);
    const std::string finding = testing::fuzzFinding("fuzz_claude", "register-procStart-year-1013");
    // The entry itself has to decode; an impossible year costs its start and nothing else.
    const auto record = ClaudeSessionRegistry::decode(bytesOf(finding.substr(2)));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->processStartedAt, std::nullopt);
    EXPECT_EQ(record->processStartTicks, std::nullopt);
}

TEST(ClaudeSessionRegistry, provesAStatedDateWithinTwoSeconds) {
    const Date actual = utc(2026, 1, 5, 9, 3, 4);
    LiveSessionSurvey read;
    // The coverage goes in as 1 of 5 and has to come out the same. A record dropped because its
    // process is not running is an answer, not a gap in what was read.
    read.coverage = Coverage::partial(1, 5);
    // The tolerance includes its limit: two seconds early or late is still a match, and 2.001 is
    // not.
    for (double offset : {2.0, -2.0, 2.001}) {
        auto stated = record(7);
        stated.processStartedAt = actual + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(offset));
        read.records.push_back(stated);
    }
    read.records.push_back(record(8));  // states nothing
    auto gone = record(9);
    gone.processStartedAt = actual;
    read.records.push_back(gone);

    // Process 8 runs, but its record states no start to compare. Process 9 is not in the table of
    // running processes. Both are dropped, along with the start that is 2.001 seconds off.
    auto proven = ClaudeSessionRegistry::live(read, {{{7, actual}, {8, actual}}, {}});
    ASSERT_EQ(proven.records.size(), 2u);
    EXPECT_EQ(proven.records[0], read.records[0]);
    EXPECT_EQ(proven.records[1], read.records[1]);
    EXPECT_EQ(proven.coverage, read.coverage);
}

// Claude Code on Linux states its start in clock ticks; this computer's /proc answers them, so
// sessions running here are seen, not dropped.
TEST(ClaudeSessionRegistry, provesSessionsOfThisComputerAgainstItsRunningProcesses) {
    TempDir dir;
    SystemProcessInspector inspector;
    // The test's own process serves as the agent, since it surely runs for the whole test and its
    // start can be read both as ticks and as a date.
    const std::int32_t self = getpid();
    auto ticks = inspector.startTicks(self);
    auto started = inspector.startTime(self);
    ASSERT_TRUE(ticks && started);

    dir.write("home/.claude/sessions/ticks.json", fmt::format(R"({{"pid":{},"procStart":{},"sessionId":"t"}})", self, *ticks));
    dir.write("home/.claude/sessions/ticks-text.json",
              fmt::format(R"({{"pid":{},"procStart":"{}","sessionId":"tt"}})", self, *ticks));
    // Ticks have to match exactly, with no tolerance: one tick more already means another process
    // that was given the same id.
    dir.write("home/.claude/sessions/other-ticks.json",
              fmt::format(R"({{"pid":{},"procStart":{},"sessionId":"o"}})", self, *ticks + 1));
    dir.write("home/.claude/sessions/date.json",
              fmt::format(R"({{"pid":{},"procStart":"{}","sessionId":"d"}})", self, psText(*started)));
    // The text loses the fraction of a second, so three seconds later still reads as more than two
    // seconds off, whatever that fraction is. For the same reason the entry before it is less than
    // one second early, well within the tolerance.
    dir.write("home/.claude/sessions/late.json",
              fmt::format(R"({{"pid":{},"procStart":"{}","sessionId":"l"}})", self, psText(*started + std::chrono::seconds(3))));
    dir.write("home/.claude/sessions/gone.json", fmt::format(R"({{"pid":2147483000,"procStart":{}}})", *ticks));

    auto survey = ClaudeCodeProvider(testing::providerContext(dir / "home")).liveSessions();
    EXPECT_EQ(survey.coverage, Coverage::complete());
    // A multiset keeps repeated ids, so a session listed twice would fail the comparison where a
    // plain set would hide it.
    std::multiset<std::string> sessions;
    for (const auto& live : survey.records) {
        sessions.insert(live.sessionID.value_or("?"));
        EXPECT_EQ(live.pid, self);
        // Two of these entries state ticks and no date, so the survey has to fill in the start
        // date from the running process.
        EXPECT_TRUE(live.processStartedAt);
    }
    EXPECT_EQ(sessions, (std::multiset<std::string>{"d", "t", "tt"}));
}

// An entry torn as an agent killed while writing it (or a full disk) leaves it cannot be read:
// when the process its file is named after does not run, it registers nothing that runs and is
// passed over, counted neither missing nor among the entries; when it runs, the survey is partial
// and names the file.
TEST(ClaudeSessionRegistry, anEntryThatCannotBeReadIsPassedOverOnlyWhenItsProcessDoesNotRun) {
    TempDir dir;
    SystemProcessInspector inspector;
    const std::int32_t self = getpid();
    const auto ticks = inspector.startTicks(self);
    ASSERT_TRUE(ticks);
    const fs::path sessions = dir / "home/.claude/sessions";
    dir.write("home/.claude/sessions/live.json", fmt::format(R"({{"pid":{},"procStart":{},"sessionId":"l"}})", self, *ticks));
    // Each call builds a new provider and reads the folder again, so the files added and removed
    // below show up in the next survey.
    const auto surveyed = [&] { return ClaudeCodeProvider(testing::providerContext(dir / "home")).liveSessions(); };
    // 4999999 is above the kernel's largest process id; 2147483000 above any it gives.
    for (const std::string torn : {"4999999.json", "2147483000.json"}) {
        // The text breaks off inside a string, so the process id in it cannot be decoded. The
        // file's name is what tells which process to look for.
        dir.write("home/.claude/sessions/" + torn, R"({"pid":4999999,"sessionId":"0000)");
    }
    EXPECT_EQ(surveyed().coverage, Coverage::complete());
    EXPECT_EQ(surveyed().records.size(), 1u);

    // Torn beside a process that runs, or under a name that is no process: it may be running.
    dir.write("home/.claude/sessions/" + std::to_string(self) + ".json", R"({"pid":)");
    dir.write("home/.claude/sessions/torn.json", "");
    const std::vector<std::string> unread{(sessions / (std::to_string(self) + ".json")).string(), (sessions / "torn.json").string()};
    const auto partial = surveyed();
    // The count of three is the sound entry and the two that could not be read. The two files
    // passed over above are in neither number.
    EXPECT_EQ(partial.coverage, Coverage::partial(2, 3, unread));
    // The sentence names the first unread entry and counts the others. Once a single one is left,
    // after the removal below, it changes to "its entry" with no count.
    EXPECT_EQ(partial.coverage.shortfall(),
              "2 of the 3 running sessions the agent registers could not be checked: the entries " + unread[0] + " and 1 more could not be read");
    EXPECT_EQ(partial.records.size(), 1u);
    fs::remove(sessions / "torn.json");
    EXPECT_EQ(surveyed().coverage.shortfall(),
              "1 of the 2 running sessions the agent registers could not be checked: its entry " + unread[0] + " could not be read");
}

// The project's stand-in agent registers itself in a folder whose name holds a line feed, a
// quote and a backslash in an entry that reads back with that folder.
TEST(ClaudeSessionRegistry, TheStandInAgentsEntryReadsBackInAnyFolder) {
    TempDir dir;
    const fs::path folder = dir.makeFolder("odd\nfolder \"q\" back\\slash");
    dir.write("home/.fake-agent-quits", "");
    // Single quotes make the shell take the line feed, double quotes and backslash in the folder's
    // name as they are. The name must not hold a single quote itself, as that would end the
    // quoting.
    const std::string line = fmt::format("cd '{}' && printf '/quit\\n' | HOME='{}' CLAUDE_CONFIG_DIR='{}' sh '{}' --session-id s1 >/dev/null 2>&1",
                                         folder.string(), (dir / "home").string(), (dir / "home/.claude").string(),
                                         (testing::fixturesDirectory() / "launching/fake-claude.sh").string());
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    SystemFileSystem fileSystem;
    const auto survey = ClaudeSessionRegistry(asFolderPath(dir / "home/.claude/sessions"), fileSystem).read();
    EXPECT_EQ(survey.coverage, Coverage::complete());
    ASSERT_EQ(survey.records.size(), 1u);
    // The entry is written by a shell script and read by the JSON decoder, so equality here shows
    // that the script escaped all three odd characters properly.
    EXPECT_EQ(survey.records[0].workingDirectory, asFolderPath(folder));
    EXPECT_EQ(survey.records[0].sessionID, "s1");
}

// An agent that has ended but whose parent (tmux, after a stop) has not reaped it yet is no
// running conversation: taken for one, Resume would refuse it as a copy running elsewhere.
TEST(ClaudeSessionRegistry, anEndedAgentNotYetReapedIsNotLive) {
    TempDir dir;
    // The pipe lets the test decide when the child ends: the child blocks on a read until the
    // parent closes the write end.
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t agent = ::fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) {
        // The child closes its own copy of the write end first; otherwise its read would never see
        // the end of the pipe. It leaves through _exit, so no destructors run in it and the
        // temporary folder stays in place for the parent.
        char byte = 0;
        ::close(release[1]);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    SystemProcessInspector inspector;
    const auto ticks = inspector.startTicks(agent);
    ASSERT_TRUE(ticks);
    dir.write("home/.claude/sessions/agent.json", fmt::format(R"({{"pid":{},"procStart":{},"sessionId":"a"}})", agent, *ticks));
    // Seeing the session while the child still runs proves that the entry is sound, so its absence
    // later comes from the child's end and not from a bad entry.
    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext(dir / "home")).liveSessions().records.size(), 1u);

    ::close(release[1]);
    ASSERT_TRUE(testing::eventually([&] {
        std::string stat;
        std::getline(std::ifstream(fmt::format("/proc/{}/stat", agent)), stat);
        // The program's name stands in parentheses in this file and may itself contain a
        // parenthesis, so the search starts from the end. In "12 (a) b) Z 1" the last ") " is the
        // one before Z, and the state letter is two characters further on.
        const auto end = stat.rfind(") ");
        return end != std::string::npos && stat[end + 2] == 'Z';
    }));
    // This has to come before waitpid. Reaping removes the process from /proc, and the check would
    // then cover a process that is gone instead of one that has ended and still has an entry.
    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext(dir / "home")).liveSessions().records, std::vector<LiveSessionRecord>{});
    ::waitpid(agent, nullptr, 0);
}

// A register that is not there (Claude Code makes it with its first running conversation)
// registers nothing, so Resume may go on; one that is there and will not list (a file in its
// place) leaves the survey unknown.
TEST(ClaudeSessionRegistry, aMissingRegisterIsCompleteAndOneThatWillNotListIsUnavailable) {
    TempDir dir;
    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext(dir.path())).liveSessions(), LiveSessionSurvey{});
    // The register is absent in both cases, first along with its parent folder and then from a
    // parent that exists. Both give the same empty, complete survey.
    dir.makeFolder(".claude");
    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext(dir.path())).liveSessions(), LiveSessionSurvey{});
    dir.write(".claude/sessions", "not a folder");
    auto survey = ClaudeCodeProvider(testing::providerContext(dir.path())).liveSessions();
    EXPECT_EQ(survey, LiveSessionSurvey::unavailable("Claude Code's session register could not be read"));
    EXPECT_EQ(survey.coverage.shortfall(), "Claude Code's session register could not be read");
    // With a real but empty folder in place of the file, the survey is complete again: an empty
    // register is not a failure.
    std::filesystem::remove(dir / ".claude" / "sessions");
    dir.makeFolder(".claude/sessions");
    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext(dir.path())).liveSessions(), LiveSessionSurvey{});
}

TEST(ClaudeSessionRegistry, theMachinePartOfADomain) {
    // A linux domain needs an identifier after the system's name, and the part after that is cut:
    // linux:3f1c:402 gives linux:3f1c. For darwin the name alone is enough and whatever follows is
    // cut. An empty identifier or another system gives no machine.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"darwin", "darwin"},          {"darwin:anything", "darwin"}, {"linux:3f1c", "linux:3f1c"},
        {"linux:3f1c:402", "linux:3f1c"}, {"linux", std::nullopt},   {"linux::402", std::nullopt},
        {"freebsd:3f1c", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [domain, machine] : cases) {
        EXPECT_EQ(ClaudeSessionRegistry::machine(domain), machine) << domain;
    }
}

TEST(ClaudeSessionRegistry, provesMachineSessionsInTheMachinesOwnProcessSpace) {
    const std::string domain = "linux:3f1c:4026531836";
    const Date start = utc(2026, 1, 5, 9, 3, 4);
    testing::TableInspector machine;
    // Process 1 matches its record's 100 ticks, while process 2 has 201 against a stated 200.
    // Process 7 is compared by date and is one second off, which is within the tolerance.
    machine.ticks = {{1, 100}, {2, 201}};
    machine.starts = {{1, start}, {7, start + std::chrono::seconds(1)}};

    auto entry = [&](std::int32_t pid, std::optional<std::string> pidDomain) {
        auto made = record(pid);
        made.pidDomain = std::move(pidDomain);
        return made;
    };
    LiveSessionSurvey read;
    read.records.push_back(entry(1, domain));
    read.records.back().processStartTicks = 100;
    read.records.push_back(entry(2, domain));
    read.records.back().processStartTicks = 200;                   // another process now: dropped
    read.records.push_back(entry(3, std::nullopt));                // cannot be placed
    read.records.push_back(entry(4, "linux"));                     // cannot be placed
    read.records.push_back(entry(5, "linux:3f1c:4026532000"));     // another namespace: cannot be placed
    read.records.push_back(entry(6, "linux:9999:4026531836"));     // another computer: dropped
    read.records.push_back(entry(7, domain));
    read.records.back().processStartedAt = start;

    // Three outcomes are possible for a record: proven and kept, shown not to be running here and
    // dropped, or impossible to place. The last kind is left out of the records but has to show in
    // the coverage, because such a session may be running.
    auto proven = ClaudeSessionRegistry::live(read, domain, machine);
    ASSERT_EQ(proven.records.size(), 2u);
    EXPECT_EQ(proven.records[0].pid, 1);
    // The record stated ticks alone; its date comes from the inspector's table. The record for
    // process 7 stated a date of its own and keeps it, although the table's is a second later.
    EXPECT_EQ(proven.records[0].processStartedAt, start);
    EXPECT_EQ(proven.records[1], read.records[6]);
    // Processes 3, 4 and 5 cannot be placed, which makes three of the seven. Processes 2 and 6 are
    // settled as not running here and do not count.
    EXPECT_EQ(proven.coverage, Coverage::partial(3, 7));

    // Gaps from reading and from placing add up: one entry already unread and three not placed
    // give 4. The total stays 9, since the records are already part of it.
    read.coverage = Coverage::partial(1, 9);
    EXPECT_EQ(ClaudeSessionRegistry::live(read, domain, machine).coverage, Coverage::partial(4, 9));
    // The two records left are one proven and one dropped. Neither is a gap, so the coverage stays
    // complete.
    read.records.resize(2);
    read.coverage = Coverage::complete();
    EXPECT_EQ(ClaudeSessionRegistry::live(read, domain, machine).coverage, Coverage::complete());
}

TEST(ClaudeSessionRegistry, aMachineThatIsNotAnsweringOrNotPlacedIsNotSurveyed) {
    TempDir dir;
    dir.write("home/.claude/sessions/a.json", R"({"pid":1,"procStart":100,"pidDomain":"linux:m:1"})");
    // The inspector is shared with the contexts made below, so the test can change its script
    // between surveys.
    auto machine = std::make_shared<testing::TableInspector>();
    machine->ticks = {{1, 100}};
    auto context = [&](std::optional<std::string> domain) {
        auto made = testing::providerContext(dir / "home");
        made.processInspector = machine;
        made.processDomain = ProcessDomain::machine(std::move(domain));
        return made;
    };
    const auto notAnswering =
        LiveSessionSurvey::unavailable("The computer has not answered recently, so what runs there is not known");

    machine->answeringScript = {false};
    EXPECT_EQ(ClaudeCodeProvider(context("linux:m:1")).liveSessions(), notAnswering);
    machine->answeringScript = {true};
    // The computer answers here, but without its own domain no entry can be placed as its own or
    // another's. The survey is therefore unavailable, with a message that differs from the one for
    // a computer that does not answer.
    EXPECT_EQ(ClaudeCodeProvider(context(std::nullopt)).liveSessions(),
              LiveSessionSurvey::unavailable("The computer has not said yet which processes are its own"));
    EXPECT_EQ(ClaudeCodeProvider(context("linux:m:1")).liveSessions().records.size(), 1u);
    // It stops answering while the register is read.
    machine->answeringScript = {true, false};
    // The first answer is not enough: the survey asks again after reading and gives up what it
    // read, because the process table may be out of date by then.
    EXPECT_EQ(ClaudeCodeProvider(context("linux:m:1")).liveSessions(), notAnswering);
}

}  // namespace
}  // namespace kestrow
