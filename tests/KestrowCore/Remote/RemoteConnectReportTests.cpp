/*
 * Feeds hand-written answers to the report parser and checks the values it builds. An answer may
 * begin with other output, then has a mark line, tab-separated records, one per line, and a
 * closing `end` record. A missing mark or end is an error, while a missing or unreadable record
 * leaves a default or an empty value. The later tests call the parsers of single values directly:
 * identities, tmux versions, the environment filter and hosted sessions.
 */
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteEnvironmentFilter.h"

#include "KestrowBase/Base64.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::string_literals;
using Report = RemoteConnectReport;
// `mark` comes before the records; `opening` and `closing` bracket the environment dump inside one
// record's value.
const std::string mark = "KESTROW_0123", opening = "KS_ENV_OPEN", closing = "KS_ENV_CLOSE";
const std::string machineID = "0123456789abcdef0123456789abcdef";

// Puts a greeting ahead of the mark, so answers read through here also check that login output is
// skipped.
Report read(const std::string& answer) {
    return Report::read(bytesOf("Welcome!\n" + mark + "\n" + answer), mark, opening, closing);
}

// Encoding lets a value hold the tabs and line feeds that would otherwise split its record.
std::string b64(const std::string& text) {
    return "b64:" + base64::encode(text);
}

TEST(RemoteConnectReportTests, AnswersWithoutTheMarkOrTheEndAreRefused) {
    struct Case {
        const char* name;
        std::string printed;
        Report::ParseError::Kind kind;
    };
    // The mark counts once its line feed has arrived, and the last line has to be a whole `end`
    // record. So a cut inside either line is noticed, and output after the end makes the answer
    // incomplete too.
    const Case cases[] = {
        {"no mark", "os\tlinux\nend\tok\n", Report::ParseError::Kind::noStartMark},
        {"mark without its line feed", mark, Report::ParseError::Kind::noStartMark},
        {"nothing after the mark", mark + "\n", Report::ParseError::Kind::incomplete},
        {"end without its line feed", mark + "\nos\tlinux\nend\tok", Report::ParseError::Kind::incomplete},
        {"output after the end", mark + "\nend\tok\nos\tlinux\n", Report::ParseError::Kind::incomplete},
        {"a key that only starts with end", mark + "\nending\n", Report::ParseError::Kind::incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Report::read(bytesOf(c.printed), mark, opening, closing);
            // FAIL returns from the test, so the first answer accepted here ends the table.
            FAIL() << "read";
        } catch (const Report::ParseError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

TEST(RemoteConnectReportTests, AnAnswerCutShortAfterTheIdentityTakesEveryDefault) {
    const Report report = read("os\tlinux\nidentity\tlinux:" + machineID + ":uid:1000\nend\tok\n");
    EXPECT_EQ(report.system.kind, Report::System::Kind::linux);
    ASSERT_TRUE(report.identity);
    EXPECT_EQ(report.identity->description(), "linux:" + machineID + ":uid:1000");
    EXPECT_EQ(report.userland, Report::Userland::unknown);
    EXPECT_EQ(report.stat, Report::StatDialect::unknown);
    // Without its record the state reads as a failure with a reason, not as a folder that is
    // ready.
    EXPECT_EQ(report.runtimeState, (Report::RuntimeState{Report::RuntimeState::Kind::failed, "missing"}));
    EXPECT_EQ(report.environmentSource, Report::EnvironmentSource::none);
    EXPECT_EQ(report.hostedState, (Report::HostedState{Report::HostedState::Kind::failed, "tmux did not say"}));
    EXPECT_FALSE(report.fileTools);
    EXPECT_FALSE(report.systemdRun);
    EXPECT_TRUE(report.stagingFilesKept.empty());
}

TEST(RemoteConnectReportTests, RecordsAreReadFieldByField) {
    // The `s` suffix keeps the NUL bytes that end the entries; a plain literal would stop at the
    // first. PATH and KEY survive: TERM belongs to the connection, `=bad` has no name and
    // `noequals` no equals sign.
    const std::string environment = opening + "\nPATH=/usr/bin\0TERM=xterm\0KEY=a=b\0=bad\0noequals\0"s + closing + "\n";
    // Columns: session, pid, dead flag, exit status, signal, creation time in seconds.
    const std::string pane = "ks-1\t4242\t1\t137\tSIGKILL\t1700000000";
    const Report report = read(
        "os\tlinux\nos\tdarwin\nuserland\tgnu\nstat\tbsd\nawk\tmawk\nmax-sessions\t+4\nnow\t12x\n"
        "runtime\t/home/u/.cache/kestrow/id\nruntime-state\tok\n"
        "env-ilc\t" + b64(environment) + "\nenv-ilc-status\t124\nenv-lc\t" + b64(environment) + "\nenv-lc-status\t0\n"
        "path-git\t\npath-tmux\t/usr/bin/tmux\npath-claude\trelative\n"
        "hosted-state\tok\nhosted\t" + b64(pane) + "\t" + b64("KESTROW_ROLE=agent\nKESTROW_X=1=2\nno\n") +
        "\nhosted\t" + b64("ks-2\t\t0\t\t\t") + "\t\n"
        "file-digest\t\nfile-cp\tuutils\nfile-base64\t-x\nfile-staging-kept\t" + b64("/a\tb") +
        "\nfile-staging-kept\nfile-staging-removed\t3\nsystemd-run\tskipped\ntool-env\t/usr/bin/env\ntool-rm\trm\n"
        "tmux-version\ttmux 3.3a\nlogind-linger\tmaybe\nbanner\tb64:!!!\nend\tok\n");
    // `os` came twice, and the later record wins.
    EXPECT_EQ(report.system.kind, Report::System::Kind::darwin);
    EXPECT_EQ(report.userland, Report::Userland::gnu);
    EXPECT_EQ(report.stat, Report::StatDialect::bsd);
    EXPECT_EQ(report.awk, Report::AwkKind::mawk);
    EXPECT_EQ(report.maxSessions, 4);
    EXPECT_EQ(report.now, std::nullopt);
    EXPECT_EQ(report.runtimeState.kind, Report::RuntimeState::Kind::ready);
    // Both records carry the same dump, so the source tells which was used: env-ilc ended with
    // status 124 and is passed over for env-lc, which ended with 0.
    EXPECT_EQ(report.environmentSource, Report::EnvironmentSource::login);
    EXPECT_EQ(report.environment, (std::map<std::string, std::string>{{"PATH", "/usr/bin"}, {"KEY", "a=b"}}));
    // A tool's path has to be absolute: git's is empty and claude's is relative, so both are left
    // out.
    EXPECT_EQ(report.toolPaths, (std::map<std::string, std::string>{{"tmux", "/usr/bin/tmux"}}));
    // ks-2 has an empty pid and is dropped without affecting ks-1.
    ASSERT_EQ(report.hosted.size(), 1u);
    EXPECT_EQ(report.hosted[0].pid, 4242);
    EXPECT_TRUE(report.hosted[0].isDead);
    EXPECT_EQ(report.hosted[0].deadStatus, 137);
    EXPECT_EQ(report.hosted[0].deadSignal, "SIGKILL");
    EXPECT_EQ(report.hosted[0].metadata, (std::map<std::string, std::string>{{"KESTROW_ROLE", "agent"}, {"KESTROW_X", "1=2"}}));
    ASSERT_TRUE(report.fileTools);
    // The tools are still reported when single values are unusable: the empty digest and `-x` for
    // base64 read as absent.
    EXPECT_EQ(report.fileTools->digest, std::nullopt);
    EXPECT_EQ(report.fileTools->copier, RemoteFileTools::Copier::uutils);
    EXPECT_TRUE(report.fileTools->copiesAttributes());
    EXPECT_EQ(report.fileTools->base64Decode, std::nullopt);
    EXPECT_EQ(report.stagingFilesKept, std::vector<std::string>{"/a\tb"});
    EXPECT_EQ(report.stagingFilesRemoved, 3);
    EXPECT_EQ(report.systemdRun, Report::SystemdRun::notAsked);
    EXPECT_EQ(report.wrapperTools, (Report::WrapperTools{"/usr/bin/env", std::nullopt, std::nullopt}));
    EXPECT_EQ(report.tmuxRelease(), (RemoteTmuxVersion{3, 3, "a"}));
    EXPECT_EQ(report.linger, std::nullopt);
    EXPECT_TRUE(report.isRuntimeFolderTerminalSafe());
}

TEST(RemoteConnectReportTests, RuntimeStateAndHostedStateWords) {
    // Ready takes an absolute folder as well as `ok`; with a relative one the state word becomes
    // the reason, hence a failure that says `ok`.
    EXPECT_EQ(read("runtime\trelative\nruntime-state\tok\nend\n").runtimeState,
              (Report::RuntimeState{Report::RuntimeState::Kind::failed, "ok"}));
    EXPECT_EQ(read("runtime-state\tlook-only\nend\n").runtimeState.kind, Report::RuntimeState::Kind::lookedOnly);
    EXPECT_EQ(read("runtime-state\tnot-owned\nend\n").runtimeState.reason, "not-owned");
    EXPECT_EQ(read("hosted-state\tskipped\nend\n").hostedState.reason, "not asked");
    EXPECT_EQ(read("hosted-state\tfailed\nhosted-error\tno socket\nhosted\tx\ty\nend\n").hosted.size(), 0u);
    EXPECT_EQ(read("hosted-state\tno-tmux\nend\n").hostedState.kind, Report::HostedState::Kind::noTmux);
    // An unsupported system keeps the name it printed, even an empty one.
    EXPECT_EQ(read("os\t\nend\n").system, (Report::System{Report::System::Kind::unsupported, ""}));
    EXPECT_EQ(read("os\tplan9\nend\n").system.name, "plan9");
    Report skewed = read("now\t1000001000\nend\n");
    // Remote time less local time: 1000001000 - 1000000000 = 1000 s, positive when the remote
    // clock is ahead.
    EXPECT_EQ(skewed.clockSkew(Date(std::chrono::seconds(1000000000))), 1000.0);
    EXPECT_FALSE(read("runtime\t/a'b\nend\n").isRuntimeFolderTerminalSafe());
}

// Codex's answer about its background service: its output, and its status when that reads as a
// number; without the output record there is no answer, whatever the status record says.
TEST(RemoteConnectReportTests, CodexsAnswerAboutItsBackgroundService) {
    using Answer = Report::CodexAppServerAnswer;
    struct Case {
        const char* name;
        std::string records;
        std::optional<Answer> answer;
    };
    // `b64:` with nothing behind it is an answer of no bytes, while a record without a value is no
    // answer. Broken base64 still counts as an answer, with empty output, and a status such as
    // `1x` is dropped without losing the output.
    const Case cases[] = {
        {"not asked", "", std::nullopt},
        {"status alone", "codex-app-server-status\t0\n", std::nullopt},
        {"answered", "codex-app-server-status\t0\ncodex-app-server\t" + b64("{\"a\":1}\n") + "\n",
         Answer{0, bytesOf("{\"a\":1}\n")}},
        {"failed, nothing printed", "codex-app-server-status\t1\ncodex-app-server\tb64:\n", Answer{1, {}}},
        {"a status that is no number", "codex-app-server-status\t1x\ncodex-app-server\t" + b64("{}") + "\n",
         Answer{std::nullopt, bytesOf("{}")}},
        {"broken base64", "codex-app-server\tb64:!!!\n", Answer{std::nullopt, {}}},
        {"a record without a value", "codex-app-server\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.records + "end\tok\n").codexAppServer, c.answer);
    }
}

TEST(RemoteConnectValuesTests, Identities) {
    const std::string uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    // The description has to give back the text as it came, so the letter case of a UUID is kept.
    for (const std::string& good : std::vector<std::string>{"linux:" + machineID + ":uid:1000", "darwin:" + uuid + ":uid:501",
                                    std::string("darwin:0a1b2c3d-4e5f-6789-abcd-ef0123456789:uid:0")}) {
        const auto identity = RemoteIdentity::fromText(good);
        ASSERT_TRUE(identity) << good;
        EXPECT_EQ(identity->description(), good);
    }
    // A linux id is 32 lower-case hex digits: the first entry has the length but ends in a
    // capital, the second has 31 and the third 33. The rest break a label, the id, the user number
    // or the number of fields.
    for (const std::string& bad : std::vector<std::string>{"linux:" + machineID.substr(1) + "A:uid:1", "linux:" + machineID.substr(1) + ":uid:1",
          "linux:" + machineID + "0:uid:1", "linux:" + machineID + ":UID:1", "linux:" + machineID + ":uid:",
          "linux:" + machineID + ":uid:-1", "linux:" + machineID + ":uid:1:x", std::string("linux::uid:1"), std::string("darwin:not-a-uuid:uid:1"),
          "Linux:" + machineID + ":uid:1"}) {
        EXPECT_FALSE(RemoteIdentity::fromText(bad)) << bad;
    }
}

TEST(RemoteConnectValuesTests, TmuxVersions) {
    // After `tmux` and an optional `next-` come two numbers joined by a dot; what follows directly
    // is the suffix, so 3.2.1 is 3.2 with `.1`. Spaces around the version are dropped, but a
    // second word, another prefix or a missing minor number gives no version.
    const std::pair<const char*, std::optional<RemoteTmuxVersion>> lines[] = {
        {"tmux 3.4", RemoteTmuxVersion{3, 4, ""}},        {"tmux 3.2a", RemoteTmuxVersion{3, 2, "a"}},
        {"tmux next-3.5", RemoteTmuxVersion{3, 5, ""}},   {"tmux 3.3a-rc", RemoteTmuxVersion{3, 3, "a-rc"}},
        {"tmux 3.2.1", RemoteTmuxVersion{3, 2, ".1"}},    {"tmux  3.4 ", RemoteTmuxVersion{3, 4, ""}},
        {"tmux master", std::nullopt},                    {"tmux 3", std::nullopt},
        {"tmux 3.x", std::nullopt},                       {"tmux openbsd-7.4", std::nullopt},
        {"Tmux 3.4", std::nullopt},                       {"tmux 3.4 extra", std::nullopt},
    };
    for (const auto& [line, version] : lines) EXPECT_EQ(RemoteTmuxVersion::fromPrinted(line), version) << line;
    const RemoteTmuxVersion floor = RemoteTmuxVersion::floor();
    // The floor has a suffix of its own: it lies above plain 3.2 and 3.2-rc but below 3.2b.
    EXPECT_LT((RemoteTmuxVersion{3, 2, ""}), floor);
    EXPECT_LT((RemoteTmuxVersion{3, 2, "-rc"}), floor);
    EXPECT_LT((RemoteTmuxVersion{3, 1, "c"}), floor);
    EXPECT_GT((RemoteTmuxVersion{3, 2, "b"}), floor);
    // Numbers are compared as numbers; as text, 10 would sort before 9.
    EXPECT_GT((RemoteTmuxVersion{10, 0, ""}), (RemoteTmuxVersion{9, 9, ""}));
}

TEST(RemoteConnectValuesTests, WhatOutlivesTheConnection) {
    const std::map<std::string, std::string> kept = RemoteEnvironmentFilter::keepingWhatOutlivesTheConnection(
        {{"SSH_CONNECTION", "x"}, {"TERM", "xterm"}, {"PWD", "/"}, {"_", "/bin/env"}, {"PATH", "/bin"},
         {"SSH_AUTH_SOCK", "/tmp/ssh-abc/agent.1234"}});
    // The dropped variables describe one login, its shell or its forwarded agent, and would be
    // stale in a process that outlives them.
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{"PATH", "/bin"}}));
    EXPECT_TRUE(RemoteEnvironmentFilter::isForwardedAgent("/private/tmp/ssh-x/agent.1"));
    // A forwarded agent's socket is `agent.` plus an ending, in an `ssh-` folder directly under
    // /tmp or /private/tmp. These differ in the folder, have no ending or add a slash.
    for (const char* other : {"/home/u/.ssh/agent.sock", "/tmp/other/agent.1", "/tmp/ssh-x/agent.", "/var/tmp/ssh-x/agent.1",
                              "/tmp/ssh-x/agent.1/"}) {
        EXPECT_FALSE(RemoteEnvironmentFilter::isForwardedAgent(other)) << other;
    }
}

TEST(RemoteConnectValuesTests, HostedSessionFields) {
    // Five columns instead of six, then a pid that is no number, then no field for the variables:
    // each refuses the whole session. An empty variables field, as in `live`, is accepted.
    EXPECT_FALSE(RemoteHostedSession::fromFields({bytesOf("a\t1\t0\t\t"), {}}));
    EXPECT_FALSE(RemoteHostedSession::fromFields({bytesOf("a\tx\t0\t\t\t"), {}}));
    EXPECT_FALSE(RemoteHostedSession::fromFields({bytesOf("a\t1\t0\t\t\t")}));
    const auto live = RemoteHostedSession::fromFields({bytesOf("ks-a\t12\t0\t\t\t"), {}});
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->isDead);
    // Empty columns read as absent, not as 0 or an empty string.
    EXPECT_FALSE(live->deadStatus);
    EXPECT_FALSE(live->deadSignal);
    EXPECT_FALSE(live->createdAt);
    EXPECT_TRUE(live->metadata.empty());
    const auto created = RemoteHostedSession::fromFields({bytesOf("ks-a\t12\t0\t\t\t1700000000"), {}});
    EXPECT_EQ(created->createdAt, Date(std::chrono::seconds(1700000000)));
    // An unusable creation time costs the session its date and nothing else.
    const auto farOff = RemoteHostedSession::fromFields({bytesOf("ks-a\t12\t0\t\t\t1e44"), {}});
    ASSERT_TRUE(farOff);
    EXPECT_FALSE(farOff->createdAt);
}

// A session's variables read as this computer reads its own: a raw value kept as its bytes, and
// a name of ours met twice (a folder a release wrote raw with a line feed, then a line of ours)
// binding the session to nothing rather than to the later key, another session's.
TEST(RemoteConnectValuesTests, HostedSessionVariablesAreBytesAndANameOfOursMetTwiceBindsNothing) {
    // `value()` throws when the fields are refused, so a refusal can't pass for an empty table.
    const auto variables = [](std::string lines) {
        return RemoteHostedSession::fromFields({bytesOf("ks-a\t12\t0\t\t\t"), bytesOf(lines)}).value().metadata;
    };
    using Table = std::map<std::string, std::string>;
    // In name order KESTROW_SESSION_KEY comes before KESTROW_WORKING_DIRECTORY, so a key after the
    // folder is dropped. A key met twice loses both values and leaves the folder, whereas a folder
    // met twice leaves nothing, not even the key before it. The saved fuzz inputs are used from
    // their third byte on.
    const std::pair<std::string, Table> cases[] = {
        {"KESTROW_SESSION_KEY=claude:1\nKESTROW_WORKING_DIRECTORY=/home/u/caf\xe9",
         {{"KESTROW_WORKING_DIRECTORY", "/home/u/caf\xe9"}, {"KESTROW_SESSION_KEY", "claude:1"}}},
        // Out of tmux's order, the key may be the rest of the folder's value.
        {"KESTROW_WORKING_DIRECTORY=/home/u/caf\xe9\nKESTROW_SESSION_KEY=claude:1",
         {{"KESTROW_WORKING_DIRECTORY", "/home/u/caf\xe9"}}},
        {"KESTROW_WORKING_DIRECTORY=b64:L2hvbWUvdS9jYWbp", {{"KESTROW_WORKING_DIRECTORY", "/home/u/caf\xe9"}}},
        {"KESTROW_SESSION_KEY=claude:1\nKESTROW_WORKING_DIRECTORY=/home/u/a\nKESTROW_SESSION_KEY=claude:2\n",
         {{"KESTROW_WORKING_DIRECTORY", "/home/u/a"}}},
        {"KESTROW_SESSION_KEY=claude:1\nKESTROW_WORKING_DIRECTORY=/home/u/a\nKESTROW_WORKING_DIRECTORY=/b\nKESTROW_PROVIDER=claude",
         {}},
        // An older release's raw answers, as tmux prints them in name order.
        {testing::fuzzFinding("fuzz_remote", "a-folder-with-a-line-feed-names-the-session-key-twice-and-binds-nothing").substr(2),
         {{"KESTROW_PROVIDER", "claude"}, {"KESTROW_WORKING_DIRECTORY", "/srv/a"}}},
        {testing::fuzzFinding("fuzz_remote", "a-raw-folder-that-is-not-utf-8-is-kept-as-its-bytes").substr(2),
         {{"KESTROW_PROVIDER", "claude"}, {"KESTROW_SESSION_KEY", "claude:mine"}, {"KESTROW_WORKING_DIRECTORY", "/home/u/caf\xe9"}}},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(variables(lines), expected) << lines;
}

}  // namespace
}  // namespace kestrow
