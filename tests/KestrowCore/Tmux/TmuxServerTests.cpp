#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowModel/RemoteScript.h"
#include "tests/support/TempDir.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/AwkwardEnvironmentValues.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunAsNobody.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace kestrow {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::eventually;
using testing::PrivateTmuxServer;

using testing::fileText;

CommandResult failure(const std::string& errorText) {
    CommandResult result;
    result.exitStatus = 1;
    result.errorOutput = bytesOf(errorText);
    return result;
}

TEST(TmuxServerNames, SessionNamesReadBackOnlyForExecutions) {
    ExecutionID execution = ExecutionID::random();
    std::string name = TmuxServer::sessionName(execution);
    EXPECT_EQ(name, "ks-" + execution.text());
    EXPECT_EQ(name.size(), 39u);
    EXPECT_EQ(TmuxServer::execution(name), execution);
    EXPECT_EQ(TmuxServer::execution("ks-" + execution.uuid().text()), execution);
    const std::vector<std::string> others{"kscheck-" + execution.text().substr(0, 8), "kestrow-view-abcdef12-1", "ks-",
                                          "ks-not-a-uuid", "ks-" + execution.text() + "x", "KS-" + execution.text()};
    for (const std::string& other : others) {
        EXPECT_EQ(TmuxServer::execution(other), std::nullopt) << other;
    }
}

TEST(TmuxServerNames, PaneLines) {
    struct Case {
        std::string line;
        std::optional<TmuxServer::Pane> pane;
    };
    const std::vector<Case> cases{
        {"kit\t42\t1\t\t9\t1700000000",
         TmuxServer::Pane{"kit", 42, true, std::nullopt, 9, dateFromSecondsSince1970(1700000000)}},
        {"ks-a\t7\t0\t\t\t1700000001", TmuxServer::Pane{"ks-a", 7, false, std::nullopt, std::nullopt,
                                                         dateFromSecondsSince1970(1700000001)}},
        {"s\t8\t1\t3\t\tsoon", TmuxServer::Pane{"s", 8, true, 3, std::nullopt, std::nullopt}},
        {"s\t8\t1\t\tKilled\t", TmuxServer::Pane{"s", 8, true, std::nullopt, 0, std::nullopt}},
        {"s\t+8\tyes\t-2\tSIGTERM\t1", TmuxServer::Pane{"s", 8, false, -2, 15, dateFromSecondsSince1970(1)}},
        {"kit\t42\t1\t\t9", std::nullopt},
        {"kit\t42\t1\t\t9\t1\textra", std::nullopt},
        {"kit\tpid\t1\t\t9\t1", std::nullopt},
        {"kit\t 42\t1\t\t9\t1", std::nullopt},
        {"kit\t4294967296\t1\t\t9\t1", std::nullopt},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(TmuxServer::pane(testCase.line), testCase.pane) << testCase.line;
    }
}

// A creation time no date can hold (found by fuzzing: the conversion overflowed) is absent.
TEST(TmuxServerNames, ACreationTimeBeyondAnyDateIsAbsent) {
    std::string line = testing::fuzzFinding("fuzz_text", "tmux-pane-session-created-1.7e21");
    line.erase(line.find_last_not_of('\n') + 1);
    const auto pane = TmuxServer::pane(line);
    ASSERT_TRUE(pane.has_value());
    EXPECT_EQ(pane->createdAt, std::nullopt);
    EXPECT_EQ(TmuxServer::pane("s\t8\t0\t\t\t-1e300")->createdAt, std::nullopt);
}

TEST(TmuxServerNames, HowADeadPaneEnded) {
    auto pane = [](bool dead, std::optional<std::int32_t> status, std::optional<std::int32_t> signal) {
        return TmuxServer::Pane{"s", 1, dead, status, signal, std::nullopt}.exit();
    };
    EXPECT_EQ(pane(false, 3, 9), std::nullopt);
    EXPECT_EQ(pane(true, std::nullopt, 9), ExitStatus::signalled(9));
    EXPECT_EQ(pane(true, 3, 0), ExitStatus::unknown());
    EXPECT_EQ(pane(true, 3, std::nullopt), ExitStatus::exited(3));
    EXPECT_EQ(pane(true, std::nullopt, std::nullopt), ExitStatus::unknown());
}

TEST(TmuxServerNames, SignalNamesInLinuxNumbering) {
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{
        {"SIGTERM", 15}, {" term\t", 15}, {"hup", 1},   {"KILL", 9},       {"usr1", 10},   {"SIGUSR2", 12},
        {"chld", 17},    {"cont", 18},    {"stop", 19}, {"tstp", 20},      {"io", 29},     {"sys", 31},
        {"bus", 7},      {"9", 9},        {"-1", -1},   {"Killed", 0},     {"emt", 0},     {"info", 0},
        {"0", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
    };
    for (const auto& [name, number] : cases) {
        EXPECT_EQ(TmuxServer::signal(name), number) << '"' << name << '"';
    }
}

TEST(TmuxServerNames, FailureClassification) {
    EXPECT_EQ(TmuxServer::reach(failure("no server running on /tmp/x/tmux.sock\n")), TmuxServer::Reach::noServer());
    EXPECT_EQ(TmuxServer::reach(failure("error connecting to /tmp/x/tmux.sock (No such file or directory)\n")),
              TmuxServer::Reach::noServer());
    EXPECT_EQ(TmuxServer::reach(failure("  error connecting to /tmp/x/tmux.sock (Connection refused)\n")),
              TmuxServer::Reach::noServer());
    EXPECT_EQ(TmuxServer::reach(failure("error connecting to /tmp/x/tmux.sock (Permission denied)\n")),
              TmuxServer::Reach::unknown("error connecting to /tmp/x/tmux.sock (Permission denied)"));
    EXPECT_EQ(TmuxServer::reach(failure("can't find session: =ks-x\n")), TmuxServer::Reach::reached());
    EXPECT_EQ(TmuxServer::Failure::unknown("timed out").description(), "tmux could not be reached: timed out");
    EXPECT_EQ(TmuxServer::Failure::refused("duplicate session: a").description(), "duplicate session: a");
}

TEST(TmuxServerNames, EscapesAndPastePieces) {
    EXPECT_EQ(TmuxServer::escapedSemicolon("a;b;"), "a;b\\;");
    EXPECT_EQ(TmuxServer::escapedSemicolon("a;;"), "a;\\;");
    EXPECT_EQ(TmuxServer::escapedSemicolon("a;b"), "a;b");
    EXPECT_EQ(TmuxServer::formatLiteral("#{x}##"), "##{x}####");

    EXPECT_THAT(TmuxServer::pieces(""), ElementsAre(""));
    EXPECT_EQ(TmuxServer::pieces(std::string(8192, 'a')).size(), 1u);
    EXPECT_THAT(TmuxServer::pieces(std::string(8193, 'a')), ElementsAre(std::string(8192, 'a'), "a"));
    // "é" written as e and a combining accent: three bytes that must stay together.
    std::string accented = std::string(8191, 'a') + "e\xCC\x81" + "b";
    EXPECT_THAT(TmuxServer::pieces(accented), ElementsAre(std::string(8191, 'a'), "e\xCC\x81" "b"));
    std::string huge = "x" + std::string("e") + std::string(9000 * 2, '\0');
    for (std::size_t at = 2; at < huge.size(); at += 2) {
        huge[at] = '\xCC';
        huge[at + 1] = '\x81';
    }
    std::vector<std::string> hugePieces = TmuxServer::pieces(huge);
    ASSERT_EQ(hugePieces.size(), 2u);
    EXPECT_EQ(hugePieces[0], "x");
    EXPECT_EQ(hugePieces[1].size(), huge.size() - 1);
}

TEST(TmuxServerNames, AttachArguments) {
    TmuxServer server("/usr/bin/tmux", "/tmp/k/tmux.sock", "/tmp/k/tmux.conf", nullptr);
    EXPECT_THAT(server.attachArguments("ks-a"), ElementsAre("tmux", "-u", "-S", "/tmp/k/tmux.sock", "if-shell", "-F", "-t",
                                                            "=ks-a:", "#{pane_dead}", "", "attach-session -t '=ks-a'"));
    Command command = server.command({"list-panes"});
    EXPECT_THAT(command.arguments, ElementsAre("-u", "-S", "/tmp/k/tmux.sock", "-f", "/tmp/k/tmux.conf", "list-panes"));
    EXPECT_EQ(command.environment, (Command::Environment{{"TMUX", ""}}));
    EXPECT_TRUE(command.inheritsEnvironment);
    EXPECT_EQ(command.timeout, std::chrono::seconds(5));
    EXPECT_EQ(command.outputLimit, 16 * 1024 * 1024);
}

// Chained show-environment answers are read block by block, each only once its own marker line
// ends it; whatever follows a missing, misplaced or foreign marker is not taken for a session's.
TEST(TmuxServerNames, ChainedEnvironmentsEndAtTheFirstBlockWithoutItsOwnMarker) {
    using Environments = std::vector<std::map<std::string, std::string>>;
    const std::string m = "ks-env-1a2b3c4d";
    const struct {
        std::string answer;
        Environments expected;
    } cases[] = {
        {"A=1\n-GONE\nB=x=y;\n" + m + " 0\n" + m + " 1\nC=\n" + m + " 2\n",
         {{{"A", "1"}, {"B", "x=y;"}}, {}, {{"C", ""}}}},
        // The run ended (the next session went) or the output was cut off: the unended block is none.
        {"A=1\n" + m + " 0\nB=2\n", {{{"A", "1"}}}},
        {"A=1\n" + m + " 0\nB=2\n" + m, {{{"A", "1"}}}},
        {"A=1\n" + m + " 0", {{{"A", "1"}}}},
        // Out of order, a place that is no number, a marker of another run.
        {"A=1\n" + m + " 1\n" + m + " 0\n", {}},
        {"A=1\n" + m + " 0\nB=2\n" + m + " 1x\n" + m + " 2\n", {{{"A", "1"}}}},
        {"A=1\nks-env-00000000 0\n" + m + " 0\n", {{{"A", "1"}}}},
        {"", {}},
        {"\n\n", {}},
    };
    for (const auto& [answer, expected] : cases) {
        EXPECT_EQ(TmuxServer::environments(answer, m), expected) << answer;
    }
}

// A value written raw with a line feed goes on in lines of its own, which tmux's order of names
// (bytes, as strcmp) gives away: a line out of that order, a name met twice or a line with no "="
// leaves out the session's key and the names of ours from that line on, and those met twice;
// the others stand.
TEST(TmuxServerNames, AnEnvironmentALineFeedMayHaveSplitBindsItsSessionToNothing) {
    using Environment = std::map<std::string, std::string>;
    const struct {
        std::string answer;
        Environment expected;
    } cases[] = {
        {"KESTROW_SESSION_KEY=claude:a\nKESTROW_WORKING_DIRECTORY=/w/odd\nKESTROW_SESSION_KEY=claude:b\n",
         {{"KESTROW_WORKING_DIRECTORY", "/w/odd"}}},
        {"KESTROW_PROVIDER=claude\nKESTROW_ROLE=agent\nKESTROW_SESSION_KEY=claude:a\nKESTROW_WORKING_DIRECTORY=/w\nKESTROW_ROLE=shell\n",
         {{"KESTROW_PROVIDER", "claude"}, {"KESTROW_WORKING_DIRECTORY", "/w"}}},
        // A former release's session: no key of its own, the folder spelling one.
        {"KESTROW_PROVIDER=claude\nKESTROW_ROLE=agent\nKESTROW_WORKING_DIRECTORY=/h/evil\nKESTROW_SESSION_KEY=claude:b\nPATH=/p\n",
         {{"KESTROW_PROVIDER", "claude"}, {"KESTROW_ROLE", "agent"}, {"KESTROW_WORKING_DIRECTORY", "/h/evil"}, {"PATH", "/p"}}},
        {"KESTROW_ROLE=agent\nKESTROW_WORKING_DIRECTORY=/h/two\nlines\nKESTROW_X=1\n-ZED\n",
         {{"KESTROW_ROLE", "agent"}, {"KESTROW_WORKING_DIRECTORY", "/h/two"}}},
        {"KESTROW_SESSION_KEY=claude:a\nKESTROW_WORKING_DIRECTORY=/w/two\nPATH=/a\nPATH=/b\n",
         {{"KESTROW_WORKING_DIRECTORY", "/w/two"}, {"PATH", "/b"}}},
        {"-DISPLAY\nKESTROW_SESSION_KEY=claude:a\nKESTROW_WORKING_DIRECTORY=/w/two\n-KRB5CCNAME\nPATH=/a\nlines=x\n",
         {{"KESTROW_SESSION_KEY", "claude:a"}, {"KESTROW_WORKING_DIRECTORY", "/w/two"}, {"PATH", "/a"}, {"lines", "x"}}},
        {"KESTROW_SESSION_KEY=claude:a\n-KESTROW_SESSION_KEY\n\n", {}},
        {"KESTROW_SESSION_KEY=claude:a\n-KESTROW_SESSION_KEY\nno equals\n", {}},
        {"KESTROW_SESSION_KEY=claude:a\n-KESTROW_WORKING_DIRECTORY\n\n", {{"KESTROW_SESSION_KEY", "claude:a"}}},
    };
    for (const auto& [answer, expected] : cases) {
        testing::LogCapture log;
        EXPECT_EQ(TmuxServer::environment(answer, "ks-x"), expected) << answer;
    }
}

// The environments' fuzz target's saved inputs, a former release's session shaped as the target
// shapes it (its first byte picks the variables, 0x80 with tmux's removed names, 0x01 its own
// key; the folder follows, 0x01 in it spelling another session's key and 0x02 a name of ours):
// bound to no conversation but its own.
TEST(TmuxServerNames, AFormerReleasesSessionInTheFuzzTargetsSavedLayoutsTakesNoOtherKey) {
    for (const char* name : {"a-former-sessions-folder-spells-another-sessions-key",
                             "a-folder-spelling-a-key-beside-tmuxs-removed-names"}) {
        SCOPED_TRACE(name);
        const std::string input = testing::fuzzFinding("fuzz_environments", name);
        ASSERT_FALSE(input.empty());
        const auto layout = static_cast<unsigned char>(input[0]);
        std::string folder;
        for (const char c : input.substr(1)) {
            folder += c == '\x01' ? "\nKESTROW_SESSION_KEY=claude:0f000000-0000-4000-8000-000000000002"
                                  : c == '\x02' ? "\nKESTROW_" : std::string(1, c);
        }
        std::string answer = (layout & 0x80) != 0 ? "-DISPLAY\n" : "";
        answer += "KESTROW_PROVIDER=claude\nKESTROW_ROLE=agent\n";
        if ((layout & 0x01) != 0) answer += "KESTROW_SESSION_KEY=claude:0f000000-0000-4000-8000-000000000001\n";
        answer += "KESTROW_WORKING_DIRECTORY=/home/me/" + folder + "\n";
        if ((layout & 0x80) != 0) answer += "-KRB5CCNAME\n-SSH_AUTH_SOCK\n";
        testing::LogCapture log;
        const auto read = TmuxServer::environment(answer, "ks-x");
        EXPECT_FALSE(read.contains("KESTROW_SESSION_KEY")) << answer;
    }
}

// tmux answers with the bytes it was given: a value, a name or a session that is not UTF-8 is
// kept as it is, a byte that begins a character and is cut short ends its own line only, and a
// pane line with such a byte where a number stands is no pane.
TEST(TmuxServerNames, AnswersKeepBytesThatAreNotUtf8) {
    using Environment = std::map<std::string, std::string>;
    EXPECT_EQ(TmuxServer::environment("KESTROW_A=\xc3\nKESTROW_B=1\nKESTROW_WORKING_DIRECTORY=/w/caf\xe9\n\xff\xfe=\x80\n"),
              (Environment{{"KESTROW_WORKING_DIRECTORY", "/w/caf\xe9"}, {"KESTROW_A", "\xc3"}, {"KESTROW_B", "1"}, {"\xff\xfe", "\x80"}}));
    EXPECT_EQ(TmuxServer::pane("ks-\xe9\t42\t0\t\t\t1"),
              (TmuxServer::Pane{"ks-\xe9", 42, false, std::nullopt, std::nullopt, dateFromSecondsSince1970(1)}));
    EXPECT_EQ(TmuxServer::pane("ks-a\t4\xc3\t0\t\t\t1"), std::nullopt);
    EXPECT_EQ(TmuxServer::panesIn("ks-a\t4\xc3\t0\t\t\t1\nks-\xe9\t7\t1\t2\t\t\n\xc3").size(), 1U);
}

// A value is written as it is where every reader takes it whole, as every value was written
// before, so that the sessions an older version started read as they did; any other value is
// written in one line of plain text that reads back exactly.
TEST(TmuxServerNames, PlainValuesAreWrittenAsTheyAreAndOthersInOneLineThatReadsBack) {
    for (const std::string plain : {"claude:0b7c0000-0000-4000-8000-000000000001", "/home/user/my project #1", "x=y;",
                                    "caf\xc3\xa9", "", "b64"}) {
        EXPECT_EQ(TmuxEnvironmentValue::written(plain), plain);
    }
    for (const std::string& value : testing::awkwardEnvironmentValues()) {
        const std::string written = TmuxEnvironmentValue::written(value);
        EXPECT_EQ(written.find('\n'), std::string::npos) << written;
        EXPECT_TRUE(text::isValidUtf8(written)) << written;
        EXPECT_EQ(TmuxServer::environment("KESTROW_A=" + written + "\nKESTROW_B=1\n"),
                  (std::map<std::string, std::string>{{"KESTROW_A", value}, {"KESTROW_B", "1"}}));
    }
    // An older version's value that only looks encoded reads as it was written.
    EXPECT_EQ(TmuxServer::environment("KESTROW_A=b64:not base64\nKESTROW_B=b64:\n"),
              (std::map<std::string, std::string>{{"KESTROW_A", "b64:not base64"}, {"KESTROW_B", "b64:"}}));
}

class TmuxServerLive : public ::testing::Test {
protected:
    // A pane whose program reads what is typed raw and writes it to a file.
    std::string sessionCollectingInput(std::size_t bytes) {
        std::string name = "ks-" + ExecutionID::random().text();
        std::string script = "stty raw -echo; head -c " + std::to_string(bytes) + " > " + collected.string() +
                             "; exec sleep 30";
        tmux.server().createSession(name, tmux.folder().path(), {"/bin/sh", "-c", script}, {}, 80, 24);
        EXPECT_TRUE(eventually([&] { return tmux.format("=" + name + ":", "#{pane_current_command}") == "sleep" ||
                                             std::filesystem::exists(collected); }));
        return name;
    }

    std::string paneOf(const std::string& session) {
        std::optional<TmuxServer::PaneID> pane = tmux.server().paneID(session, std::nullopt);
        EXPECT_TRUE(pane.has_value());
        return pane ? pane->id : "";
    }

    PrivateTmuxServer tmux;
    std::filesystem::path collected = tmux.folder() / "collected";
};

TEST_F(TmuxServerLive, SessionMetadataFolderAndPaneSurviveTmuxsParsing) {
    const TmuxServer& server = tmux.server();
    std::filesystem::path folder = tmux.folder().makeFolder("a#b;");
    std::map<std::string, std::string> metadata{
        {"KESTROW_B", "ends;"}, {"KESTROW_A", "x=y"}, {"KESTROW_EMPTY", ""}, {"KESTROW_SPACE", "two words"}};
    std::string name = "ks-" + ExecutionID::random().text();

    server.createSession(name, folder, {"/bin/sh", "-c", "printf '%s\\n' \"$0\" > args; exec sleep 30", "x;"}, metadata,
                         100, 30);

    std::vector<std::vector<std::string>> created = tmux.runner().invocationsOf("new-session");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_THAT(created[0], ElementsAre("new-session", "-d", "-s", name, "-x", "100", "-y", "30", "-c", tmux.folder().path().string() + "/a##b\\;",
                                        "-e", "KESTROW_A=x=y", "-e", "KESTROW_B=ends\\;", "-e", "KESTROW_EMPTY=", "-e",
                                        "KESTROW_SPACE=two words", "--", "/bin/sh", "-c",
                                        "printf '%s\\n' \"$0\" > args; exec sleep 30", "x\\;"));
    std::optional<std::map<std::string, std::string>> read = server.metadata(name);
    ASSERT_TRUE(read.has_value());
    for (const auto& [variable, value] : metadata) {
        EXPECT_EQ(read->at(variable), value) << variable;
    }
    EXPECT_TRUE(eventually([&] { return fileText(folder / "args") == "x;\n"; })) << fileText(folder / "args");

    std::optional<TmuxServer::Pane> pane = server.pane(name, std::nullopt);
    ASSERT_TRUE(pane.has_value());
    EXPECT_EQ(pane->session, name);
    EXPECT_FALSE(pane->isDead);
    EXPECT_EQ(pane->exit(), std::nullopt);
    ASSERT_TRUE(pane->createdAt.has_value());
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *pane->createdAt), std::chrono::seconds(60));
    EXPECT_EQ(server.pane(name, pane->pid), pane);
    EXPECT_EQ(server.pane(name, pane->pid + 100000), std::nullopt);
    EXPECT_EQ(server.paneID(name, pane->pid)->isDead, false);
    EXPECT_TRUE(server.paneID(name, pane->pid)->id.starts_with("%"));
    EXPECT_EQ(tmux.format("=" + name + ":", "#{window_width}x#{window_height}"), "100x30");

    EXPECT_TRUE(server.setMetadata("KESTROW_SESSION_KEY", "claude:x;", name));
    EXPECT_EQ(server.metadata(name)->at("KESTROW_SESSION_KEY"), "claude:x;");

    TmuxServer::Listing listing = server.panes();
    ASSERT_TRUE(listing.isComplete);
    EXPECT_THAT(listing.panes, ElementsAre(*pane));

    EXPECT_EQ(server.presence(name), TmuxServer::Presence::present());
    EXPECT_EQ(server.presence(name.substr(0, 10)), TmuxServer::Presence::absent());
    EXPECT_THROW(server.createSession(name, folder, {"/bin/sleep", "1"}, {}, 80, 24), TmuxServer::Failure);
    EXPECT_TRUE(server.killSession(name));
    EXPECT_FALSE(server.killSession(name));
    EXPECT_EQ(server.presence(name), TmuxServer::Presence::absent());
    EXPECT_EQ(server.metadata(name), std::nullopt);
}

// Many sessions' environments come from a few tmux runs, each session's what its own ask answers:
// one that went (first in a run too), a name that is refused (tmux would cut it at its ";"), an
// empty environment.
// Where tmux takes no chained asks, each session is asked on its own.
TEST_F(TmuxServerLive, ManySessionsEnvironmentsComeFromFewRunsEachAsItsOwnAskAnswers) {
    const TmuxServer& server = tmux.server();
    const std::string odd = "ks-" + ExecutionID::random().text();
    const std::string plain = "ks-" + ExecutionID::random().text();
    const std::string bare = "ks-" + ExecutionID::random().text();
    server.createSession(odd, tmux.folder().path(), {"/bin/sleep", "60"},
                         {{"KESTROW_B", "ends;"}, {"KESTROW_A", "x=y"}, {"KESTROW_EMPTY", ""}}, 80, 24);
    server.createSession(plain, tmux.folder().path(), {"/bin/sleep", "60"}, {{"KESTROW_PROVIDER", "codex"}}, 80, 24);
    server.createSession(bare, tmux.folder().path(), {"/bin/sleep", "60"}, {}, 80, 24);
    tmux.tmux({"set-environment", "-t", "=" + bare, "-r", "KESTROW_LEFT"});
    const std::string gone = "ks-" + ExecutionID::random().text();
    std::vector<std::string> sessions;
    for (std::size_t at = 0; at < 240; ++at) {
        sessions.push_back(at == 0 || at == 70 || at == 239 ? gone : at == 100 ? plain + ";" : std::vector{odd, plain, bare}[at % 3]);
    }
    std::vector<std::optional<std::map<std::string, std::string>>> alone;
    for (const std::string& session : sessions) alone.push_back(server.metadata(session));
    ASSERT_EQ(alone[3]->at("KESTROW_B"), "ends;");
    ASSERT_EQ(alone[0], std::nullopt);

    tmux.runner().clear();
    EXPECT_EQ(server.metadata(sessions), alone);
    const std::size_t runs = tmux.runner().invocations().size();
    EXPECT_LE(runs, 10U) << runs << " runs for " << sessions.size() << " sessions";
    // A client sends at most 16 KiB of a command's words.
    for (const auto& words : tmux.runner().invocationsOf("show-environment")) {
        std::size_t bytes = 0;
        for (const std::string& word : words) bytes += word.size() + 1;
        EXPECT_LE(bytes, TmuxServer::chainedCommandBytes);
    }

    tmux.runner().clear();
    tmux.runner().failWhen([](const std::vector<std::string>& words) { return std::ranges::count(words, "display-message") > 0; });
    EXPECT_EQ(server.metadata(sessions), alone);
    // The first refused run ends at the session that went and is tried once more.
    EXPECT_LE(tmux.runner().invocations().size(), sessions.size() + 2);
}

// Whatever the application keeps in a session's environment reads back exactly, asked alone and
// chained, written with the session and later: tmux prints each value as one line, so no reader
// that cuts its answer at line feeds (a machine's grep and awk too) takes a second variable out
// of a folder's name. The variables of a session an older version started, written as they are,
// read as they did.
TEST_F(TmuxServerLive, EveryValueReadsBackExactlyFromOneLineOfTmuxsAnswer) {
    using Variables = std::map<std::string, std::string>;
    const TmuxServer& server = tmux.server();
    const auto ours = [](const std::optional<Variables>& environment) {
        Variables kept;
        for (const auto& [name, value] : environment.value_or(Variables{})) {
            if (name.starts_with("KESTROW_")) kept[name] = value;
        }
        return kept;
    };
    const auto linesOfOurs = [&](const std::string& session) {
        std::istringstream answer(tmux.tmux({"show-environment", "-t", "=" + session}));
        int count = 0;
        for (std::string line; std::getline(answer, line);) count += line.starts_with("KESTROW_") ? 1 : 0;
        return count;
    };
    std::vector<std::string> sessions;
    std::vector<Variables> expected;
    for (const std::string& value : testing::awkwardEnvironmentValues()) {
        const std::string name = TmuxServer::sessionName(ExecutionID::random());
        server.createSession(name, tmux.folder().path(), {"/bin/sleep", "60"},
                             {{"KESTROW_WORKING_DIRECTORY", value}, {"KESTROW_SESSION_KEY", "claude:own"}}, 80, 24);
        ASSERT_TRUE(server.setMetadata("KESTROW_REMOTE_CONTROL_NAME", value, name));
        sessions.push_back(name);
        expected.push_back(
            {{"KESTROW_WORKING_DIRECTORY", value}, {"KESTROW_SESSION_KEY", "claude:own"}, {"KESTROW_REMOTE_CONTROL_NAME", value}});
        EXPECT_EQ(linesOfOurs(name), 3) << value;
    }
    const std::string older = TmuxServer::sessionName(ExecutionID::random());
    tmux.tmux({"new-session", "-d", "-s", older, "-e", "KESTROW_WORKING_DIRECTORY=/home/user/my project #1", "-e",
               "KESTROW_SESSION_KEY=claude:old", "-e", "KESTROW_REMOTE_CONTROL_NAME=x\ty b64:z", "sleep 60"});
    sessions.push_back(older);
    expected.push_back({{"KESTROW_WORKING_DIRECTORY", "/home/user/my project #1"},
                        {"KESTROW_SESSION_KEY", "claude:old"},
                        {"KESTROW_REMOTE_CONTROL_NAME", "x\ty b64:z"}});

    const auto chained = server.metadata(sessions);
    ASSERT_EQ(chained.size(), sessions.size());
    for (std::size_t at = 0; at < sessions.size(); ++at) {
        SCOPED_TRACE(expected[at].at("KESTROW_WORKING_DIRECTORY"));
        EXPECT_EQ(ours(server.metadata(sessions[at])), expected[at]);
        EXPECT_EQ(ours(chained[at]), expected[at]);
    }
}

// A name that is not of the application's kind reaches no session: tmux would read "x;" as x
// (its environment answered, x killed), "x:" and "x.0" as x's window and pane. Every operation
// refuses it without running tmux, and x is untouched.
TEST_F(TmuxServerLive, ANameThatIsNotPlainReachesNoSession) {
    const TmuxServer& server = tmux.server();
    server.createSession("x", tmux.folder().path(), {"/bin/sleep", "600"}, {{"KESTROW_ROLE", "agent"}}, 80, 24);
    const std::optional<TmuxServer::Pane> pane = server.pane("x", std::nullopt);
    ASSERT_TRUE(pane);
    const std::string semicolon = testing::fuzzFinding("fuzz_remote", "session-named-with-a-semicolon-targets-another").substr(2);
    for (const std::string& name : {semicolon, std::string("x\\;"), std::string("x:"), std::string("x:0"), std::string("x.0"),
                                    std::string("x:0.0"), std::string("=x"), std::string(" x"), std::string("x\n"),
                                    std::string("$0"), std::string("%0"), std::string("@0"), std::string("")}) {
        SCOPED_TRACE(name);
        tmux.runner().clear();
        EXPECT_EQ(server.metadata(name), std::nullopt);
        const auto chained = server.metadata(std::vector<std::string>{"x", name, "x"});
        EXPECT_EQ(chained[1], std::nullopt);
        EXPECT_EQ(chained[0], server.metadata("x"));
        EXPECT_EQ(chained[2], server.metadata("x"));
        tmux.runner().clear();
        EXPECT_EQ(server.presence(name), TmuxServer::Presence::unknown(TmuxServer::UnsafeSessionName().what()));
        EXPECT_FALSE(server.setMetadata("KESTROW_ROLE", "shell", name));
        EXPECT_EQ(server.pane(name, std::nullopt), std::nullopt);
        EXPECT_EQ(server.paneID(name, std::nullopt), std::nullopt);
        EXPECT_EQ(server.drawnScreen(name), std::nullopt);
        EXPECT_EQ(server.scrollHistory(name, 5), std::nullopt);
        server.leaveHistory(name);
        EXPECT_FALSE(server.clearHistory(name));
        EXPECT_EQ(server.programTracksMouse(name), std::nullopt);
        EXPECT_FALSE(server.setProgramColours(name, ThemeColor::black, ThemeColor::white));
        EXPECT_FALSE(server.redrawClients(name));
        EXPECT_FALSE(server.killSession(name));
        EXPECT_THROW(server.attachArguments(name), TmuxServer::UnsafeSessionName);
        try {
            server.createSession(name, tmux.folder().path(), {"/bin/sleep", "600"}, {}, 80, 24);
            ADD_FAILURE() << "made";
        } catch (const TmuxServer::Failure& failure) {
            EXPECT_EQ(failure, TmuxServer::Failure::refused(TmuxServer::UnsafeSessionName().what()));
        }
        EXPECT_EQ(tmux.runner().invocations(), std::vector<std::vector<std::string>>{}) << "tmux was asked";
    }
    EXPECT_EQ(server.pane("x", std::nullopt), pane);
    EXPECT_EQ(server.metadata("x")->at("KESTROW_ROLE"), "agent");
    EXPECT_EQ(tmux.tmux({"list-sessions", "-F", "#{session_name}"}), "x\n");
}

// Runs through this computer's runner, except that the first invocations are answered as by a
// client that reached a server while it exited.
class ExitingServerRunner final : public CommandRunning {
public:
    explicit ExitingServerRunner(int exiting) : exiting_(exiting) {}
    CommandResult run(const Command& command) override {
        ++runs;
        if (exiting_-- > 0) {
            CommandResult result;
            result.exitStatus = 1;
            const std::string text = "server exited unexpectedly\n";
            result.errorOutput.assign(text.begin(), text.end());
            return result;
        }
        return real_.run(command);
    }
    int runs = 0;

private:
    int exiting_;
    testing::RecordingRunner real_;
};

TEST_F(TmuxServerLive, ALaunchThatMeetsTheServerExitingAfterItsLastSessionStartsANewOne) {
    // A server already up, so that the exits met are those of the session's own new-session.
    tmux.tmux({"new-session", "-d", "-s", "keeps-the-server-up", "cat"});
    auto runner = std::make_shared<ExitingServerRunner>(2);
    TmuxServer server(tmux.server().executable(), tmux.server().socket(), tmux.server().configuration(), runner);
    EXPECT_NO_THROW(server.createSession("ks-after", tmux.folder().path(), {"/bin/sleep", "30"}, {}, 80, 24));
    EXPECT_EQ(runner->runs, 3);
    EXPECT_EQ(server.presence("ks-after"), TmuxServer::Presence::present());

    // Past the attempts the answer stands: the session was not made.
    auto stubborn = std::make_shared<ExitingServerRunner>(3);
    TmuxServer refused(tmux.server().executable(), tmux.server().socket(), tmux.server().configuration(), stubborn);
    EXPECT_THROW(refused.createSession("ks-never", tmux.folder().path(), {"/bin/sleep", "30"}, {}, 80, 24),
                 TmuxServer::Failure);
    EXPECT_EQ(stubborn->runs, 3);
}

TEST_F(TmuxServerLive, DeadPanesTellHowTheirProgramEnded) {
    const TmuxServer& server = tmux.server();
    server.createSession("ks-exit", tmux.folder().path(), {"/bin/sh", "-c", "exit 3"}, {}, 80, 24);
    server.createSession("ks-signal", tmux.folder().path(), {"/bin/sh", "-c", "kill -TERM $$"}, {}, 80, 24);

    // tmux marks a pane dead when its terminal closes and learns how the program ended only when
    // it reaps it. tmux 3.3a now and then misses a pane program's SIGCHLD and leaves it unreaped
    // until another child of the server ends; a short job of the server's own is such a child.
    auto hasEnded = [&](std::optional<TmuxServer::Pane>& pane, const std::string& session) {
        pane = server.pane(session, std::nullopt);
        if (pane && pane->isDead && !pane->deadStatus && !pane->deadSignal) {
            tmux.tmux({"run-shell", "true"});
            return false;
        }
        return pane && pane->isDead;
    };
    std::optional<TmuxServer::Pane> exited;
    std::optional<TmuxServer::Pane> signalled;
    ASSERT_TRUE(eventually([&] { return hasEnded(exited, "ks-exit") && hasEnded(signalled, "ks-signal"); }));
    EXPECT_EQ(exited->exit(), ExitStatus::exited(3));
    EXPECT_EQ(signalled->exit(), ExitStatus::signalled(15));
}

// tmux 3.3a's list filter and its loops over sessions, windows and panes, as the sweep asks them.
TEST_F(TmuxServerLive, ALayoutStaysWhileNoPaneComesOrGoesAndTheDeadOnesAreListedAlone) {
    const TmuxServer& server = tmux.server();
    server.createSession("ks-live", tmux.folder().path(), {"/bin/sleep", "30"}, {}, 80, 24);
    server.createSession("ks-dies", tmux.folder().path(), {"/bin/sh", "-c", "read -r _; exit 5"}, {}, 80, 24);
    server.createSession("ks-other", tmux.folder().path(), {"/bin/sleep", "30"}, {}, 80, 24);
    const auto sessionsOf = [](const TmuxServer::Listing& listing) {
        std::vector<std::string> names;
        for (const auto& pane : listing.panes) names.push_back(pane.session);
        return names;
    };
    const TmuxServer::Listing all = server.panesWithLayout(false);
    ASSERT_TRUE(all.isComplete) << all.reason;
    EXPECT_EQ(sessionsOf(all), (std::vector<std::string>{"ks-dies", "ks-live", "ks-other"}));
    EXPECT_EQ(all.layout, server.panesWithLayout(true).layout) << "the same server, the same layout";
    EXPECT_TRUE(server.panesWithLayout(true).panes.empty()) << "no pane is dead yet";
    EXPECT_EQ(std::ranges::count(all.layout, ' '), 3) << all.layout;

    // A pane that dies stays (remain-on-exit) with its program's pid: the layout holds, and the
    // dead pane alone is listed, with how its program ended.
    tmux.tmux({"send-keys", "-t", "=ks-dies:", "Enter"});
    TmuxServer::Listing dead;
    ASSERT_TRUE(eventually([&] {
        dead = server.panesWithLayout(true);
        if (!dead.panes.empty() && !dead.panes.front().deadStatus) tmux.tmux({"run-shell", "true"});
        return !dead.panes.empty() && dead.panes.front().deadStatus;
    }));
    EXPECT_EQ(sessionsOf(dead), std::vector<std::string>{"ks-dies"});
    EXPECT_EQ(dead.panes.front().exit(), ExitStatus::exited(5));
    EXPECT_EQ(dead.layout, all.layout);

    struct Change {
        const char* what;
        std::vector<std::vector<std::string>> commands;
    };
    std::string before = all.layout;
    for (const Change& change : std::vector<Change>{
             {"a session made", {{"new-session", "-d", "-s", "ks-new", "sleep 30"}}},
             {"a session killed outside", {{"kill-session", "-t", "=ks-other"}}},
             {"one made and another killed between two asks", {{"new-session", "-d", "-s", "ks-newer", "sleep 30"},
                                                               {"kill-session", "-t", "=ks-new"}}},
             {"a window added to a session", {{"new-window", "-d", "-t", "=ks-live:", "sleep 30"}}},
             {"a pane's program started again", {{"respawn-pane", "-k", "-t", "=ks-dies:", "sleep 30"}}},
         }) {
        for (const auto& command : change.commands) tmux.tmux(command);
        const TmuxServer::Listing after = server.panesWithLayout(true);
        ASSERT_TRUE(after.isComplete) << change.what << ": " << after.reason;
        EXPECT_NE(after.layout, before) << change.what;
        before = after.layout;
    }
    EXPECT_EQ(sessionsOf(server.panesWithLayout(false)), (std::vector<std::string>{"ks-dies", "ks-live", "ks-live", "ks-newer"}));
    EXPECT_TRUE(server.panesWithLayout(true).panes.empty()) << "the respawned pane lives again";

    tmux.tmux({"kill-server"});
    EXPECT_EQ(server.panesWithLayout(true), TmuxServer::Listing::complete({})) << "no server: nothing is left";
}

// A viewer that comes to a pane whose program has already ended (an agent that fails at its
// start, or a viewer attaching again) ends without attaching: tmux 3.3a dies with every session
// when a client attaches to a dead pane whose program had turned on focus reporting. A pane
// that runs is attached to as before.
TEST_F(TmuxServerLive, AViewerOfAnEndedPaneLeavesTheServerRunning) {
    const TmuxServer& server = tmux.server();
    server.createSession("ks-bystander", tmux.folder().path(), {"/bin/sh", "-c", "exec sleep 60"}, {}, 80, 24);
    const auto viewer = [&](const std::string& session, std::atomic<bool>& ended) {
        auto terminal = PseudoTerminal::spawn(server.executable().string(), server.attachArguments(session),
                                              {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "/", 80, 24, false, false);
        terminal->start([](Bytes) { return true; }, [] {}, [&ended](PseudoTerminal::Ending) { ended = true; });
        return terminal;
    };
    for (const char* modes : {"\\033[?1004h", "\\033[?1049h\\033[?1000h\\033[?1006h\\033[?2004h\\033[?1004h"}) {
        SCOPED_TRACE(modes);
        server.createSession("ks-ended", tmux.folder().path(), {"/bin/sh", "-c", std::string("printf '") + modes + "'; exit 3"},
                             {}, 80, 24);
        ASSERT_TRUE(eventually([&] {
            const auto pane = server.pane("ks-ended", std::nullopt);
            return pane && pane->isDead;
        }));
        std::atomic<bool> ended = false;
        auto terminal = viewer("ks-ended", ended);
        EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the viewer attached to the ended pane";
        ASSERT_NO_THROW(tmux.tmux({"has-session", "-t", "=ks-bystander"})) << "the server ended";
        terminal->close();
        tmux.tmux({"kill-pane", "-t", "=ks-ended:"});
    }

    std::atomic<bool> ended = false;
    auto terminal = viewer("ks-bystander", ended);
    EXPECT_TRUE(eventually([&] { return !tmux.tmux({"list-clients", "-t", "=ks-bystander"}).empty(); })) << "not attached";
    EXPECT_FALSE(ended.load());
    terminal->close();
}

// A viewer attaches to exactly the session it names or refuses the name: tmux parses the attach
// command itself, so a quote, ";", "#{" or a space in the name must neither shorten the target
// nor start a command. Here and on a computer, whose shell the command crosses before tmux reads
// it, every name the application gives is taken and every other refused.
TEST_F(TmuxServerLive, AViewerAttachesToExactlyTheSessionItNames) {
    const TmuxServer& server = tmux.server();
    const std::filesystem::path marker = tmux.folder().path() / "ran";
    const std::vector<std::string> hostile{"x\"", "a\"b",
                                           testing::fuzzFinding("fuzz_remote",
                                                                "viewer-of-a-session-named-with-a-double-quote-runs-tmux-commands")
                                               .substr(2),
                                           "x\" ; run-shell \"touch " + marker.string() + "\" ; new-window \"",
                                           "x' ; kill-server ; new-window '", "it's", "a;b", "##{pane_pid}", "two words",
                                           "line\nbreak", "$HOME", "~x"};
    for (const char* bystander : {"x", "ab", "a", "it", "two", "line"}) {
        tmux.tmux({"new-session", "-d", "-s", bystander, "sleep 600"});
    }
    const auto sessions = [&] {
        std::vector<std::string> names;
        std::istringstream listing(tmux.tmux({"list-sessions", "-F", "#{session_name}"}));
        for (std::string line; std::getline(listing, line);) names.push_back(line);
        std::ranges::sort(names);
        return names;
    };
    const auto clientSessions = [&] { return tmux.tmux({"list-clients", "-F", "#{client_session}"}); };
    const auto attaches = [&](const std::vector<std::string>& arguments, const std::string& expected) {
        auto terminal = PseudoTerminal::spawn(arguments.front(), arguments, {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "/",
                                              80, 24, false, false);
        terminal->start([](Bytes) { return true; }, [] {}, [](PseudoTerminal::Ending) {});
        const bool attached = eventually([&] { return !clientSessions().empty(); });
        const std::string shown = attached ? clientSessions() : "";
        terminal->close();
        EXPECT_TRUE(eventually([&] { return clientSessions().empty(); }));
        EXPECT_EQ(shown, expected + "\n");
    };
    const SSHTransport transport{"/usr/bin/ssh", "host", "/c", {}};
    const RemoteHeldTmux held{server.executable().string(), server.socket().string(), server.configuration().string(), "3.3a",
                              false};
    // The command the computer's login shell gets, run by a shell here; none for a refused name.
    const auto computersViewer = [&](const std::string& name) -> std::optional<std::vector<std::string>> {
        try {
            return std::vector<std::string>{"/bin/sh", "-c", transport.viewerArguments(held, name).back()};
        } catch (const TmuxServer::UnsafeSessionName&) {
        } catch (const RemoteQuoting::Refusal&) {
        }
        return std::nullopt;
    };
    for (const std::string& wanted : hostile) {
        const std::vector<std::string> before = sessions();
        tmux.tmux({"new-session", "-d", "-s", wanted, "sleep 600"});
        std::vector<std::string> made;
        std::ranges::set_difference(sessions(), before, std::back_inserter(made));
        ASSERT_EQ(made.size(), 1u) << wanted;
        const std::string& name = made.front();  // as tmux keeps it (it writes a line break as "\n")
        SCOPED_TRACE(name);

        EXPECT_THROW(server.attachArguments(name), TmuxServer::UnsafeSessionName);
        EXPECT_EQ(computersViewer(name), std::nullopt);
        EXPECT_EQ(sessions().size(), before.size() + 1) << "a session ended or was made";
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    for (const std::string& name : {TmuxServer::sessionName(ExecutionID::random()), std::string("ks-1_A")}) {
        SCOPED_TRACE(name);
        tmux.tmux({"new-session", "-d", "-s", name, "sleep 600"});
        const auto remote = computersViewer(name);
        ASSERT_TRUE(remote) << "refused";
        attaches(*remote, name);
        std::vector<std::string> local = server.attachArguments(name);
        local.front() = server.executable().string();
        attaches(local, name);
    }
}

// Every user's ps shows the server's command line, which is that of the client that started it.
TEST_F(TmuxServerLive, TheServerStartedForASessionNamesNothingOfIt) {
    const std::filesystem::path folder = tmux.folder().makeFolder("secret-project");
    const std::string name = "ks-" + ExecutionID::random().text();
    tmux.server().createSession(name, folder, {"/bin/sh", "-c", "exec sleep 30", "resume-7d1f"},
                                {{"KESTROW_SESSION", "claude:7d1f"}}, 80, 24);

    const std::string pid = tmux.format("=" + name + ":", "#{pid}");
    std::string commandLine = fileText("/proc/" + pid + "/cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    for (const char* secret : {"secret-project", "claude:7d1f", "resume-7d1f", "exec sleep", name.c_str()}) {
        EXPECT_THAT(commandLine, Not(HasSubstr(secret))) << commandLine;
    }
    EXPECT_EQ(tmux.tmux({"list-sessions", "-F", "#{session_name}"}), name + "\n") << "the placeholder is gone";

    // With the server up, a second session is made by its own command alone.
    tmux.runner().clear();
    tmux.server().createSession(name + "b", folder, {"/bin/sleep", "30"}, {}, 80, 24);
    EXPECT_EQ(tmux.runner().invocations().size(), 1u);
}

TEST_F(TmuxServerLive, NoServerIsAnEmptyListingAndAnUnreachableOneIsUnknown) {
    EXPECT_EQ(tmux.server().panes(), TmuxServer::Listing::complete({}));
    EXPECT_EQ(tmux.server().presence("ks-x"), TmuxServer::Presence::absent());

    // A server whose socket this user may not reach: tmux cannot tell whether it holds sessions.
    tmux.server().createSession("ks-x", tmux.folder().path(), {"/bin/sleep", "30"}, {}, 80, 24);
    const TmuxServer& server = tmux.server();
    int outcome = testing::runAsNobody([&] {
        TmuxServer::Listing listing = server.panes();
        if (listing.isComplete || listing.reason.find("error connecting to") != 0) {
            return 1;
        }
        if (server.presence("ks-x").kind != TmuxServer::Presence::Kind::unknown) {
            return 2;
        }
        try {
            server.createSession("ks-y", "/", {"/bin/true"}, {}, 80, 24);
            return 3;
        } catch (const TmuxServer::Failure& failure) {
            return failure.kind() == TmuxServer::Failure::Kind::unknown ? 0 : 4;
        }
    });
    EXPECT_EQ(outcome, 0);
}

TEST_F(TmuxServerLive, PastesArriveWholeInPiecesOfAtMost8192Bytes) {
    for (std::size_t size : {std::size_t{8192}, std::size_t{8193}}) {
        std::filesystem::remove(collected);
        std::string text(size, 'p');
        text[size - 1] = ';';
        std::string session = sessionCollectingInput(size);
        tmux.runner().clear();

        EXPECT_TRUE(tmux.server().paste(text, paneOf(session)));

        std::vector<std::vector<std::string>> loads = tmux.runner().invocationsOf("set-buffer");
        ASSERT_EQ(loads.size(), size == 8192 ? 1u : 2u);
        EXPECT_EQ(loads[0][1], "-b");
        if (size == 8193) {
            EXPECT_THAT(loads[1], ElementsAre("set-buffer", "-a", "-b", loads[0][2], "--", "\\;"));
        }
        EXPECT_TRUE(loads[0][2].starts_with("ks-paste-"));
        EXPECT_EQ(loads[0][2].size(), 17u);
        EXPECT_TRUE(eventually([&] { return fileText(collected).size() == size; })) << fileText(collected).size();
        EXPECT_EQ(fileText(collected), text);
        EXPECT_EQ(tmux.tmux({"list-buffers"}), "");
        tmux.server().killSession(session);
    }
}

TEST_F(TmuxServerLive, AFailedPieceDeletesTheBufferAndAnswersFalse) {
    std::string session = sessionCollectingInput(8193);
    tmux.runner().failWhen([](const std::vector<std::string>& arguments) {
        return std::find(arguments.begin(), arguments.end(), "-a") != arguments.end();
    });

    EXPECT_FALSE(tmux.server().paste(std::string(8193, 'q'), paneOf(session)));

    std::vector<std::vector<std::string>> deletes = tmux.runner().invocationsOf("delete-buffer");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0][2], tmux.runner().invocationsOf("set-buffer")[0][2]);
    EXPECT_EQ(tmux.tmux({"list-buffers"}), "");
    EXPECT_TRUE(tmux.runner().invocationsOf("if-shell").empty()) << "nothing is pasted";
}

TEST_F(TmuxServerLive, EmptyInputRunsNothingButAnEmptyPasteStillPastes) {
    std::string session = sessionCollectingInput(1);
    std::string pane = paneOf(session);
    tmux.runner().clear();
    EXPECT_TRUE(tmux.server().sendKeys({}, pane));
    EXPECT_TRUE(tmux.server().sendLiterally("", pane));
    EXPECT_TRUE(tmux.runner().invocations().empty());

    // tmux keeps no empty buffer, so its paste-buffer refuses, and the answer says so.
    EXPECT_FALSE(tmux.server().paste("", pane));
    EXPECT_EQ(tmux.runner().invocationsOf("set-buffer").size(), 1u);
    const auto pastes = tmux.runner().invocationsOf("if-shell");
    ASSERT_EQ(pastes.size(), 1u);
    EXPECT_THAT(pastes[0], Contains("paste-buffer"));
    EXPECT_EQ(tmux.runner().invocationsOf("delete-buffer").size(), 1u);
}

TEST_F(TmuxServerLive, LiteralTextAndKeysReachTheProgram) {
    std::string session = sessionCollectingInput(6);
    std::string pane = paneOf(session);

    EXPECT_TRUE(tmux.server().sendLiterally("a;b;", pane));
    EXPECT_TRUE(tmux.server().sendKeys({TerminalKey::space, TerminalKey::enter}, pane));

    EXPECT_TRUE(eventually([&] { return fileText(collected) == "a;b; \r"; })) << fileText(collected);
    EXPECT_FALSE(tmux.server().sendKeys({TerminalKey::up}, "%999"));
}

TEST_F(TmuxServerLive, APasteIntoASessionLeftFromItsHistoryIsBracketedOnlyWhenItsProgramAsked) {
    const TmuxServer& server = tmux.server();
    for (const bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "asks for bracketed paste" : "does not ask");
        std::filesystem::remove(collected);
        const std::string session = "ks-" + ExecutionID::random().text();
        const std::string script = std::string("seq 1 100; ") + (asks ? "printf '\\033[?2004h'; " : "") +
                                   "stty raw -echo; echo ready; head -c " + std::to_string(asks ? 16 : 4) + " > " +
                                   collected.string() + "; exec sleep 30";
        server.createSession(session, tmux.folder().path(), {"/bin/sh", "-c", script}, {}, 80, 24);
        ASSERT_TRUE(eventually([&] { return server.capture(paneOf(session)).value_or("").find("ready") != std::string::npos; }));
        ASSERT_TRUE(server.scrollHistory(session, 5).has_value());
        server.leaveHistory(session);

        EXPECT_TRUE(server.pasteIntoSession("a\rb\r", session));

        const std::string expected = asks ? "\x1b[200~a\rb\r\x1b[201~" : "a\rb\r";
        EXPECT_TRUE(eventually([&] { return fileText(collected) == expected; })) << fileText(collected);
        server.killSession(session);
    }
}

// tmux reads whether a pane asked for bracketed paste from what the pane shows, and a pane in copy
// mode shows the history, not the program: a paste aimed at it arrives unbracketed, so its lines
// run at once, behind a view still scrolled back. A paste leaves the history first, whichever way
// it names the pane.
TEST_F(TmuxServerLive, APasteIntoAPaneScrolledBackLeavesTheHistoryAndArrives) {
    const TmuxServer& server = tmux.server();
    for (const bool bySession : {false, true}) {
        SCOPED_TRACE(bySession ? "by session" : "by pane");
        std::filesystem::remove(collected);
        const std::string session = "ks-" + ExecutionID::random().text();
        const std::string script = "seq 1 100; printf '\\033[?2004h'; stty raw -echo; echo ready; head -c 16 > " +
                                   collected.string() + "; exec sleep 30";
        server.createSession(session, tmux.folder().path(), {"/bin/sh", "-c", script}, {}, 80, 24);
        const std::string pane = paneOf(session);
        ASSERT_TRUE(eventually([&] { return server.capture(pane).value_or("").find("ready") != std::string::npos; }));
        ASSERT_TRUE(server.scrollHistory(session, 5).has_value());
        ASSERT_EQ(tmux.format(pane, "#{pane_in_mode}"), "1");

        EXPECT_TRUE(bySession ? server.pasteIntoSession("ab\rc", session) : server.paste("ab\rc", pane));

        EXPECT_TRUE(eventually([&] { return fileText(collected) == "\x1b[200~ab\rc\x1b[201~"; })) << fileText(collected);
        EXPECT_EQ(tmux.format(pane, "#{pane_in_mode}"), "0");
        EXPECT_EQ(tmux.tmux({"list-buffers"}), "");
        server.killSession(session);
    }
}

TEST(HistoryPlace, ReadsTmuxsAnswerAndNothingElse) {
    struct Case {
        std::string_view answer;
        std::optional<HistoryPlace> place;
    };
    for (const Case& c : {Case{"5 200\n", HistoryPlace{5, 200}}, Case{" 200\n", HistoryPlace{0, 200}}, Case{"0 0", HistoryPlace{0, 0}},
                          Case{"", std::nullopt}, Case{"\n", std::nullopt}, Case{"5", std::nullopt}, Case{"5 ", std::nullopt},
                          Case{"-1 200", std::nullopt}, Case{"201 200", std::nullopt}, Case{"5 200 7", std::nullopt},
                          Case{"x 200", std::nullopt}, Case{"5  200", std::nullopt}, Case{"99999999999999999999999 1", std::nullopt}}) {
        EXPECT_EQ(HistoryPlace::fromAnswer(c.answer), c.place) << c.answer;
    }
}

// tmux answers a program's questions for its default colours from the pane's style alone: the
// style a session is made with is there before its program's first question, and a later one is
// what the next question hears. Without one, tmux does not answer at all.
TEST_F(TmuxServerLive, AProgramAskingForItsColoursHearsThePanesStyle) {
    const TmuxServer& server = tmux.server();
    EXPECT_EQ(TmuxServer::colourStyle({0x1A, 0x1A, 0x1A}, {0xFA, 0xFA, 0xF7}), "fg=#1A1A1A,bg=#FAFAF7");
    // Asks for the background at once, then, after a key, for the foreground.
    const auto asking = [&](const std::filesystem::path& answers) {
        return "stty raw -echo; printf '\\033]11;?\\033\\\\'; head -c 25 > " + answers.string() +
               "; head -c 1 >/dev/null; printf '\\033]10;?\\033\\\\'; head -c 25 >> " + answers.string() + "; exec sleep 30";
    };
    const std::filesystem::path styled = tmux.folder() / "styled";
    server.createSession("ks-styled", tmux.folder().path(), {"/bin/sh", "-c", asking(styled)}, {}, 80, 24,
                         TmuxServer::colourStyle({0x1A, 0x1A, 0x1A}, {0xFA, 0xFA, 0xF7}));
    ASSERT_TRUE(eventually([&] { return fileText(styled).size() == 25; })) << fileText(styled);
    EXPECT_EQ(fileText(styled), "\x1b]11;rgb:fafa/fafa/f7f7\x1b\\");
    EXPECT_TRUE(server.setProgramColours("ks-styled", {0xD8, 0xD8, 0xD8}, {0x1C, 0x1C, 0x1C}));
    ASSERT_TRUE(server.sendLiterally("x", paneOf("ks-styled")));
    ASSERT_TRUE(eventually([&] { return fileText(styled).size() == 50; })) << fileText(styled);
    EXPECT_EQ(fileText(styled).substr(25), "\x1b]10;rgb:d8d8/d8d8/d8d8\x1b\\");
    EXPECT_FALSE(server.setProgramColours("ks-gone", {0, 0, 0}, {0xFF, 0xFF, 0xFF}));

    const std::filesystem::path plain = tmux.folder() / "plain";
    server.createSession("ks-plain", tmux.folder().path(), {"/bin/sh", "-c", asking(plain)}, {}, 80, 24);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(plain); }));
    EXPECT_FALSE(eventually([&] { return !fileText(plain).empty(); }, std::chrono::milliseconds(1000)))
        << "tmux answered from a style nobody set";
}

// Telling a session's colours touches that session's pane alone: tmux redraws every attached
// viewer after a set option, which made a window's colours cost the sessions times the viewers
// for each session told. A viewer of another session draws nothing between two words typed into
// its own, whichever way the colours go (alone, chained, or with a new session).
TEST_F(TmuxServerLive, TellingColoursRedrawsNoOtherSessionsViewer) {
    const TmuxServer& server = tmux.server();
    server.createSession("ks-viewed", tmux.folder().path(), {"/bin/cat"}, {}, 80, 24);
    std::vector<TmuxServer::ProgramColours> others;
    for (int at = 0; at < 3; ++at) {
        others.push_back({"ks-" + ExecutionID::random().text(), ThemeColor::black, ThemeColor::white});
        server.createSession(others.back().session, tmux.folder().path(), {"/bin/sleep", "60"}, {}, 80, 24);
    }
    std::mutex drawnLock;
    std::string drawn;
    const auto drawnText = [&] {
        std::lock_guard lock(drawnLock);
        return drawn;
    };
    auto viewer = PseudoTerminal::spawn(server.executable().string(), server.attachArguments("ks-viewed"),
                                        {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "/", 80, 24, false, false);
    viewer->start(
        [&](Bytes bytes) {
            std::lock_guard lock(drawnLock);
            drawn += stringOf(bytes);
            return false;
        },
        [] {}, [](PseudoTerminal::Ending) {});
    // What the viewer draws from a first word typed to the next, with `telling` done between.
    const auto drawnAround = [&](const std::string& first, const std::string& next, const std::function<void()>& telling) {
        EXPECT_TRUE(server.sendLiterally(first, paneOf("ks-viewed")));
        EXPECT_TRUE(eventually([&] { return drawnText().find(first) != std::string::npos; })) << first;
        const std::size_t from = drawnText().find(first) + first.size();
        telling();
        EXPECT_TRUE(server.sendLiterally(next, paneOf("ks-viewed")));
        EXPECT_TRUE(eventually([&] { return drawnText().find(next, from) != std::string::npos; })) << next;
        const std::string text = drawnText();
        return text.substr(from, text.find(next, from) - from);
    };
    // A whole screen drawn again clears each of its lines.
    const auto lineClears = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("\x1b[K"); at != std::string::npos; at = text.find("\x1b[K", at + 1)) ++count;
        return count;
    };
    const auto setOption = [&] { tmux.tmux({"set-option", "-w", "-t", "=" + others[0].session + ":", "mode-keys", "vi"}); };
    EXPECT_GE(lineClears(drawnAround("w0", "w1", setOption)), 20U) << "a set option redraws no viewer: this test shows nothing";
    bool alone = false;
    std::vector<bool> chained;
    const auto tellingAlone = [&] { alone = server.setProgramColours(others[0].session, ThemeColor::white, ThemeColor::black); };
    const auto tellingChained = [&] { chained = server.setProgramColours(others); };
    const auto launching = [&] {
        server.createSession("ks-" + ExecutionID::random().text(), tmux.folder().path(), {"/bin/sleep", "60"}, {}, 80, 24,
                             TmuxServer::colourStyle(ThemeColor::black, ThemeColor::white));
    };
    EXPECT_LT(lineClears(drawnAround("w2", "w3", tellingAlone)), 5U) << "alone";
    EXPECT_TRUE(alone);
    EXPECT_LT(lineClears(drawnAround("w4", "w5", tellingChained)), 5U) << "chained";
    EXPECT_EQ(chained, std::vector<bool>(others.size(), true));
    EXPECT_LT(lineClears(drawnAround("w6", "w7", launching)), 5U) << "with a new session";
    viewer->close();
}

// The colours of many sessions go in a few tmux runs, each session's taken as its own run takes
// it: one that went (first in a run too) and a name that is refused leave the others set.
TEST_F(TmuxServerLive, ManySessionsColoursGoInFewRunsEachTakenAsAlone) {
    const TmuxServer& server = tmux.server();
    std::vector<std::string> held;
    for (int at = 0; at < 3; ++at) {
        held.push_back("ks-" + ExecutionID::random().text());
        server.createSession(held.back(), tmux.folder().path(), {"/bin/sleep", "60"}, {}, 80, 24);
    }
    const std::string gone = "ks-" + ExecutionID::random().text();
    std::vector<TmuxServer::ProgramColours> asked;
    std::vector<bool> expected;
    for (std::size_t at = 0; at < 240; ++at) {
        const bool went = at == 0 || at == 70 || at == 239;
        const bool refused = at == 100;
        const std::string& some = held[at % held.size()];
        const auto level = static_cast<std::uint8_t>(at);
        asked.push_back({went ? gone : refused ? some + ";" : some, {level, 0x20, 0x30}, {0x40, level, 0x50}});
        expected.push_back(!went && !refused);
    }
    tmux.runner().clear();
    EXPECT_EQ(server.setProgramColours(asked), expected);
    const std::size_t runs = tmux.runner().invocations().size();
    EXPECT_LE(runs, 12U) << runs << " runs for " << asked.size() << " sessions";
    for (const auto& words : tmux.runner().invocationsOf("select-pane")) {
        std::size_t bytes = 0;
        for (const std::string& word : words) bytes += word.size() + 1;
        EXPECT_LE(bytes, TmuxServer::chainedCommandBytes);
    }
    // Each session holds the last colours asked for it.
    for (std::size_t at = 0; at < held.size(); ++at) {
        std::size_t last = asked.size() - 1;
        while (asked[last].session != held[at]) --last;
        EXPECT_EQ(text::trimmed(tmux.tmux({"show-options", "-p", "-v", "-t", "=" + held[at] + ":", "window-style"})),
                  TmuxServer::colourStyle(asked[last].foreground, asked[last].background));
    }

    // Where tmux takes no chained commands, each session is told on its own.
    tmux.runner().clear();
    tmux.runner().failWhen([](const std::vector<std::string>& words) { return std::ranges::count(words, "display-message") > 0; });
    EXPECT_EQ(server.setProgramColours(asked), expected);
    EXPECT_LE(tmux.runner().invocations().size(), asked.size() + 2);
}

TEST_F(TmuxServerLive, HistoryScrollingAndTheMouseFlag) {
    const TmuxServer& server = tmux.server();
    server.createSession("ks-h", tmux.folder().path(), {"/bin/sh", "-c", "seq 1 200; exec sleep 30"}, {}, 80, 24);
    server.createSession("ks-m", tmux.folder().path(), {"/bin/sh", "-c", "printf '\\033[?1000h'; exec sleep 30"}, {}, 80,
                         24);
    ASSERT_TRUE(eventually([&] { return tmux.format("=ks-h:", "#{history_size}") != "0"; }));
    ASSERT_TRUE(eventually([&] { return server.programTracksMouse("ks-m") == true; }));
    EXPECT_EQ(server.programTracksMouse("ks-h"), false);
    EXPECT_EQ(server.programTracksMouse("ks-gone"), std::nullopt);

    tmux.runner().clear();
    server.scrollHistory("ks-h", 0);
    EXPECT_TRUE(tmux.runner().invocations().empty());

    const auto history = static_cast<std::size_t>(std::stoul(tmux.format("=ks-h:", "#{history_size}")));
    EXPECT_EQ(server.scrollHistory("ks-h", 5), (HistoryPlace{5, history}));
    EXPECT_EQ(tmux.format("=ks-h:", "#{pane_in_mode} #{scroll_position}"), "1 5");
    EXPECT_EQ(server.scrollHistory("ks-h", -3), (HistoryPlace{2, history}));
    EXPECT_EQ(tmux.format("=ks-h:", "#{pane_in_mode} #{scroll_position}"), "1 2");
    EXPECT_THAT(tmux.runner().invocationsOf("send-keys").back(),
                ElementsAre("send-keys", "-t", "=ks-h:", "-X", "-N", "3", "scroll-down", ";", "display-message", "-p", "-t", "=ks-h:",
                            "#{scroll_position} #{history_size}"));
    // Past the bottom tmux leaves its copy mode, and the place says the live screen.
    EXPECT_EQ(server.scrollHistory("ks-h", -10), (HistoryPlace{0, history}));
    EXPECT_EQ(tmux.format("=ks-h:", "#{pane_in_mode}"), "0");
    EXPECT_EQ(server.scrollHistory("ks-gone", 5), std::nullopt);
    // Copy mode over no history would show nothing and take every key after it.
    server.createSession("ks-e", tmux.folder().path(), {"/bin/sh", "-c", "exec sleep 30"}, {}, 80, 24);
    EXPECT_EQ(server.scrollHistory("ks-e", 5), (HistoryPlace{0, 0}));
    EXPECT_EQ(tmux.format("=ks-e:", "#{pane_in_mode}"), "0");
    server.scrollHistory("ks-h", 5);
    server.leaveHistory("ks-h");
    EXPECT_EQ(tmux.format("=ks-h:", "#{pane_in_mode}"), "0");

    std::optional<std::string> screen = server.capture(server.paneID("ks-h", std::nullopt)->id);
    ASSERT_TRUE(screen.has_value());
    EXPECT_THAT(*screen, HasSubstr("200\n"));
    EXPECT_EQ(server.capture("%999"), std::nullopt);

    // Clearing forgets the lines above the screen, from the history shown too, and keeps the screen.
    server.scrollHistory("ks-h", 5);
    EXPECT_TRUE(server.clearHistory("ks-h"));
    EXPECT_EQ(tmux.format("=ks-h:", "#{history_size} #{pane_in_mode}"), "0 0");
    EXPECT_EQ(server.capture(server.paneID("ks-h", std::nullopt)->id), screen);
    EXPECT_TRUE(server.clearHistory("ks-h"));
    EXPECT_FALSE(server.clearHistory("ks-gone"));
}

}  // namespace
}  // namespace kestrow
