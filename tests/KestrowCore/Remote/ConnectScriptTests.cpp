/*
 * Runs the connect script in real shells and checks the report parsed from its output. The fixture
 * builds a home, a cache folder and an sshd configuration in a temporary folder, and its run
 * method makes the script, runs it locally and hands the output to the same ConnectScript that
 * produced it, since script and parser belong together. Several tests first start a tmux server on
 * the socket inside the runtime folder, which is where the script looks for sessions. The last two
 * tests do the same over SSH and are skipped when no test machine is available.
 */
#include "KestrowCore/Remote/ConnectScript.h"

#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "KestrowCore/Remote/MachineConnectReading.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/SessionKey.h"
#include "tests/support/AwkwardEnvironmentValues.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Report = RemoteConnectReport;

const std::string installID = "0123456789ab";

// The first line of a file whose name begins with `key`, without the key.
std::string valueIn(const char* file, const std::string& key) {
    // A file that can't be opened, or one without the key, gives an empty string, so a caller that
    // converts the result to a number would throw.
    std::ifstream in(file);
    std::string line, value;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) value = line.substr(key.size());
    }
    return value;
}

// Builds the identity the script is expected to report for this computer and account, such as
// "linux:<machine id>:uid:1000". A connect given a different one stops early, so most fixture
// tests pass this value.
std::string thisIdentity() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    return "linux:" + id + ":uid:" + std::to_string(::getuid());
}

// Whether, and of which Codex, the script asks about Codex's background service.
struct CodexQuestion {
    bool asks = false;
    // Unset leaves the choice to the script, which then asks the Codex it finds on the login's
    // search path. It has no effect while asks is false.
    std::optional<std::string> executable{};
};

// The connect script run here, as a machine's /bin/sh would run it, under each of the shells a
// machine may have, against a home of its own.
struct ConnectScriptFixture : ::testing::TestWithParam<std::vector<std::string>> {
    // The tmux sockets lie several folders below this one, and a Unix socket path on Linux must
    // fit in 108 bytes, so a long prefix here could keep tmux from starting.
    testing::TempDir temp{"kcs"};
    // More of the script's environment (a locale, say).
    Command::Environment extraEnvironment;

    ConnectScriptFixture() {
        temp.makeFolder("home");
        // Values a login shell exports that need protecting on their way back.
        temp.write("home/.profile",
                   "export KS_TEST_VALUE=\"it's\ta b64:x\"\nexport CODEX_HOME=/c\nexport PATH=\"$HOME/bin:$PATH\"\n");
        // This folder gets onto the search path through the profile's PATH line alone, so finding
        // claude shows that the login environment was read.
        fs::permissions(temp.write("home/bin/claude", "#!/bin/sh\n"), fs::perms::owner_all);
        // The report is expected to give 5 from these two files. That takes following the relative
        // Include from this file's folder, reading keywords in any letter case with "=" or a
        // space, counting a value inside a Match block, and not taking "3x" for 3.
        temp.write("etc/ssh/sshd_config", "# global\nMaxSessions=20\nInclude conf.d/*.conf\n");
        temp.write("etc/ssh/conf.d/a.conf", "Match User someone\n  maxsessions 5\nMAXSESSIONS 3x\n");
    }

    // Runs one connect from start to finish and returns the parsed report. A path given here
    // replaces the script's PATH, but the login profile still puts home/bin in front of it for the
    // login environment.
    Report run(const ConnectScript::Reach& reach, const std::vector<RemoteStagingFile>& staging = {},
               const std::optional<std::string>& path = std::nullopt, const CodexQuestion& codex = {}) {
        const ConnectScript connect = ConnectScript::make(installID, codex.executable, codex.asks, reach, staging,
                                                          (temp / "etc/ssh/sshd_config").string());
        Command::Environment environment{{"HOME", (temp / "home").string()},
                                         {"XDG_CACHE_HOME", (temp / "cache").string()},
                                         {"SHELL", "/bin/sh"}};
        if (path) environment["PATH"] = *path;
        // insert keeps entries that are already there, so extraEnvironment can add variables but
        // can't replace HOME, XDG_CACHE_HOME, SHELL or a PATH set above.
        environment.insert(extraEnvironment.begin(), extraEnvironment.end());
        testing::LocalShellRunner shell(GetParam(), environment);
        const RemoteRunResult result = shell.run(connect.script, 30s, 8 << 20);
        // An ASSERT can't be used in a function that returns a value, so a failed script is
        // recorded here and its output is still parsed.
        EXPECT_EQ(result.exitStatus, 0) << result.errorText;
        // The report is read from text that opens with the start mark line, so that line is put in
        // front of the runner's output. The tests over SSH build their input the same way.
        Bytes printed = bytesOf(connect.script.startMark + "\n");
        printed.insert(printed.end(), result.output.begin(), result.output.end());
        return connect.report(printed);
    }

    // A search path whose awk counts characters rather than bytes (gawk under a UTF-8 locale),
    // which makes the script ask each session on its own; none without gawk.
    std::optional<std::string> pathWithCharacterAwk() {
        fs::path gawk;
        // programPath throws when the program isn't installed; that becomes nullopt, which callers
        // turn into a skip rather than a failure.
        try {
            gawk = testing::programPath("gawk");
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
        // The wrapper is named awk and its folder comes first on the returned path, so the script
        // picks it up as the ordinary awk. Setting the locale inside the wrapper makes gawk count
        // characters whatever locale the script itself runs under.
        fs::permissions(temp.write("wide/awk", "#!/bin/sh\nLC_ALL=C.UTF-8 exec '" + gawk.string() + "' \"$@\"\n"),
                        fs::perms::owner_all);
        return (temp / "wide").string() + ":" + std::string(std::getenv("PATH"));
    }
};

TEST_P(ConnectScriptFixture, AConnectReportsTheComputerAndMakesItsRuntimeFolder) {
    const Report report = run(ConnectScript::Reach::connect(thisIdentity()));
    EXPECT_EQ(report.system.kind, Report::System::Kind::linux);
    ASSERT_TRUE(report.identity);
    EXPECT_EQ(report.identity->description(), thisIdentity());
    EXPECT_EQ(report.home, (temp / "home").string());
    EXPECT_EQ(report.runtimeState.kind, Report::RuntimeState::Kind::ready);
    EXPECT_EQ(report.runtimeFolder, (temp / "cache/kestrow" / installID).string());
    // The folder must be 0700 exactly: it holds the tmux socket, and no other account may reach
    // it.
    EXPECT_EQ(fs::status(temp / "cache/kestrow" / installID).permissions(), fs::perms::owner_all);
    EXPECT_EQ(report.maxSessions, 5);
    EXPECT_EQ(report.stat, Report::StatDialect::gnu);
    ASSERT_TRUE(report.fileTools);
    EXPECT_EQ(report.fileTools->digest, RemoteFileTools::Digest::sha256sum);
    EXPECT_EQ(report.fileTools->isCaseSensitive, true);
    EXPECT_EQ(report.environmentSource, Report::EnvironmentSource::interactiveLogin);
    // The value holds a quote, a tab and the text "b64:", so it comes back whole only if the
    // script's encoding can't be confused by its own marker.
    EXPECT_EQ(report.environment.at("KS_TEST_VALUE"), "it's\ta b64:x");
    // PWD describes the shell that was asked rather than the login's settings, so it is left out
    // of the report.
    EXPECT_EQ(report.environment.count("PWD"), 0u);
    EXPECT_TRUE(report.toolPaths.count("git"));
    EXPECT_EQ(report.toolPaths.at("claude"), (temp / "home/bin/claude").string()) << "found on the login's search path";
    EXPECT_EQ(report.toolPaths.count("codex"), 0u);
    std::string prettyName = valueIn("/etc/os-release", "PRETTY_NAME=");
    // os-release values may be quoted. The length check keeps a lone quote from being taken as
    // both the opening and the closing one.
    if (prettyName.size() >= 2 && prettyName.front() == '"') prettyName = prettyName.substr(1, prettyName.size() - 2);
    EXPECT_EQ(report.systemName, prettyName);
    EXPECT_EQ(report.bootTime, std::stoll(valueIn("/proc/stat", "btime ")));
    EXPECT_EQ(report.userland, Report::Userland::gnu);
    EXPECT_NE(report.awk, Report::AwkKind::unknown);
    EXPECT_TRUE(report.awkPath && report.awkVersion && !report.awkVersion->empty());
    EXPECT_EQ(report.awkVersion->find('\n'), std::string::npos);
    EXPECT_TRUE(report.wrapperTools.env && report.wrapperTools.sed && report.wrapperTools.rm);
    EXPECT_EQ(report.hostedState.kind, Report::HostedState::Kind::noServer);
    // Zero means the script looked and had nothing to remove; when it doesn't look at all the
    // count is unset, as in LookingChangesNothing.
    EXPECT_EQ(report.stagingFilesRemoved, 0);
    EXPECT_TRUE(report.now);
}

TEST_P(ConnectScriptFixture, AnotherComputerEndsTheAnswerAfterItsIdentity) {
    // The identity is still reported so that the caller can tell which computer answered, but
    // nothing after it is, and no cache folder is made.
    const Report report = run(ConnectScript::Reach::connect("linux:00000000000000000000000000000000:uid:1"));
    EXPECT_TRUE(report.identity);
    EXPECT_FALSE(report.fileTools);
    EXPECT_EQ(report.runtimeState.reason, "missing");
    EXPECT_FALSE(fs::exists(temp / "cache"));
}

TEST_P(ConnectScriptFixture, LookingChangesNothing) {
    // The staged file is passed in to show that looking leaves it alone: the count of removed
    // files stays unset instead of becoming 0.
    const Report report = run(ConnectScript::Reach::lookOnly(),
                              {{"/w/.kestrow-save-0123456789abcdef0123456789abcdef.part", "/w/a"}});
    EXPECT_EQ(report.runtimeState.kind, Report::RuntimeState::Kind::lookedOnly);
    EXPECT_EQ(report.hostedState, (Report::HostedState{Report::HostedState::Kind::failed, "not asked"}));
    EXPECT_EQ(report.stagingFilesRemoved, std::nullopt);
    EXPECT_FALSE(fs::exists(temp / "cache"));
}

TEST_P(ConnectScriptFixture, AHangingProfileIsCutOffEvenWithoutARuntimeFolder) {
    // This replaces the fixture's profile, so the login shell would take a minute to give its
    // environment.
    temp.write("home/.profile", "sleep 60\n");
    // A file where the cache folder should be: no runtime folder can be made.
    temp.write("cache", "");
    const auto started = std::chrono::steady_clock::now();
    const Report report = run(ConnectScript::Reach::connect(thisIdentity()));
    // The bound lies below the 30 s that run allows, so passing means the script itself cut the
    // login shell off and went on to finish its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    EXPECT_EQ(report.runtimeState, (Report::RuntimeState{Report::RuntimeState::Kind::failed, "not-created"}));
    // With the login shell cut off there is no environment to report, and the source says so
    // instead of passing off a partial one.
    EXPECT_EQ(report.environmentSource, Report::EnvironmentSource::none);
}

// Asked to, a connect asks Codex whether its background service runs: the Codex found on the
// login's search path, or the one the person chose (by path or by name), with its exit status
// and what it printed; one that hangs is cut off. Not asked, or only looking, nothing is asked.
TEST_P(ConnectScriptFixture, CodexIsAskedAboutItsBackgroundServiceOnlyWhenTold) {
    const auto codex = [&](const std::string& name, const std::string& answer) {
        fs::permissions(temp.write("home/bin/" + name,
                                   "#!/bin/sh\n[ \"$*\" = 'app-server daemon version' ] || exit 9\n" + answer + "\n"),
                        fs::perms::owner_all);
    };
    codex("codex", "echo '{\"cliVersion\":\"0.177.3\"}'");
    codex("other-codex", "echo '[1]'; exit 3");
    // exec puts sleep in the shell's place, so the process the script started is the one that
    // hangs and no child is left behind when it is killed.
    codex("stuck-codex", "exec sleep 60");
    using Answer = Report::CodexAppServerAnswer;
    const auto connect = ConnectScript::Reach::connect(thisIdentity());
    struct Case {
        std::string name;
        ConnectScript::Reach reach;
        CodexQuestion question;
        std::optional<Answer> answer;
    };
    // Status 127 is the shell's answer for a program that isn't there, and 137 is 128 + 9, a
    // process ended by SIGKILL. A chosen name that starts with "-" gets no answer at all, since it
    // would be read as an option instead of a program.
    const std::vector<Case> cases{
        {"not asked", connect, {false, std::nullopt}, std::nullopt},
        {"looking", ConnectScript::Reach::lookOnly(), {true, std::nullopt}, std::nullopt},
        {"the one found", connect, {true, std::nullopt}, Answer{0, bytesOf("{\"cliVersion\":\"0.177.3\"}\n")}},
        {"chosen by path", connect, {true, (temp / "home/bin/other-codex").string()}, Answer{3, bytesOf("[1]\n")}},
        {"chosen by name", connect, {true, std::string("other-codex")}, Answer{3, bytesOf("[1]\n")}},
        {"not there", connect, {true, std::string("/nowhere/codex")}, Answer{127, {}}},
        {"an option", connect, {true, std::string("-c")}, std::nullopt},
        {"hanging", connect, {true, std::string("stuck-codex")}, Answer{137, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Report report = run(c.reach, {}, std::nullopt, c.question);
        EXPECT_EQ(report.codexAppServer, c.answer);
        // The tool path stays that of the Codex found on the search path, whichever one was chosen
        // for the question, and it is reported when only looking too.
        EXPECT_EQ(report.toolPaths.at("codex"), (temp / "home/bin/codex").string());
    }
    // The working files of the question must be gone after all the cases, including the one that
    // was cut off.
    for (const auto& left : fs::directory_iterator(temp / "cache/kestrow" / installID)) {
        EXPECT_FALSE(left.path().filename().string().starts_with("connect-codex")) << left.path();
    }
}

TEST_P(ConnectScriptFixture, OldStagedSavesGoAndYoungOnesAreNamed) {
    const std::string young = (temp / "w/.kestrow-save-0123456789abcdef0123456789abcdef.part").string();
    const std::string old = (temp / "w/.kestrow-save-fedcba9876543210fedcba9876543210.part").string();
    temp.write("w/.kestrow-save-0123456789abcdef0123456789abcdef.part", "");
    temp.write("w/.kestrow-save-fedcba9876543210fedcba9876543210.part", "");
    // The time is taken from the file clock because its epoch may differ from the system clock's.
    // Five minutes is enough to count as old, while the file written a moment ago is kept.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    // The third entry has a relative path. It is neither kept nor counted as removed, which is why
    // the expected count is 1.
    const Report report = run(ConnectScript::Reach::connect(thisIdentity()),
                              {{young, (temp / "w/a").string()}, {old, (temp / "w/b").string()}, {"relative", "/x"}});
    EXPECT_EQ(report.stagingFilesKept, std::vector<std::string>{young});
    EXPECT_EQ(report.stagingFilesRemoved, 1);
    EXPECT_FALSE(fs::exists(old));
}

// The application's tmux server in the runtime folder holds two sessions of its own, one of them
// with two panes, beside one of somebody else's. Every pane of the own sessions is listed with
// its session's variables, the same when awk encodes them all at once as when an awk that counts
// characters rather than bytes leaves each session to be asked on its own.
TEST_P(ConnectScriptFixture, AConnectListsEveryPaneOfItsSessionsWithTheirVariables) {
    const fs::path runtime = temp / "cache/kestrow" / installID;
    // The folder is made before the connect so that the server's socket is already in place when
    // the script looks for it.
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string socket = (runtime / "tmux.sock").string();
    SystemCommandRunner local(500ms);
    const auto tmux = [&](std::vector<std::string> arguments) {
        Command command;
        command.executable = testing::programPath("tmux");
        // -f /dev/null keeps the configuration of whoever runs the tests out of this server, and
        // -S gives it a socket apart from their own.
        command.arguments = {"-f", "/dev/null", "-S", socket};
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        command.inheritsEnvironment = true;
        command.timeout = 10s;
        // A failed ASSERT leaves just this lambda, not the test, so the steps after it still run.
        ASSERT_EQ(local.run(command).exitStatus, 0);
    };
    // The é is two bytes but one character, so this value is 18 bytes long and 17 characters. An
    // awk that counts characters therefore gets a different length from one that counts bytes.
    const std::string awkward = "x\ty \xC3\xA9 \\ 'q\" b64:z";
    // OTHER is there to be left out: the report carries just the variables that begin with
    // KESTROW_, and an empty one is kept as an empty value.
    tmux({"new-session", "-d", "-s", "ks-a", "-e", "KESTROW_A=" + awkward, "-e", "KESTROW_EMPTY=", "-e", "OTHER=1",
          "exec sleep 600"});
    // The colon makes the target the session's current window, so ks-a gets a second pane and must
    // be listed twice with the same variables.
    tmux({"split-window", "-t", "ks-a:", "exec sleep 600"});
    tmux({"new-session", "-d", "-s", "ks-b", "exec sleep 600"});
    // This session carries a KESTROW_ variable but its name doesn't begin with "ks-", so the name
    // is what must keep it out of the list.
    tmux({"new-session", "-d", "-s", "other", "-e", "KESTROW_A=1", "exec sleep 600"});
    // Kills the server when the test body is left, by a failed assertion or a skip as well. The
    // fixture's temporary folder outlives the body, so the socket is still there at that point.
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{[&] { std::system(("tmux -S '" + socket + "' kill-server >/dev/null 2>&1").c_str()); }};

    const std::map<std::string, std::string> variables{{"KESTROW_A", awkward}, {"KESTROW_EMPTY", ""}};
    const auto listed = [](const Report& report) {
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> sessions;
        for (const RemoteHostedSession& pane : report.hosted) {
            EXPECT_GT(pane.pid, 0);
            EXPECT_FALSE(pane.isDead);
            EXPECT_TRUE(pane.createdAt);
            sessions.emplace_back(pane.session, pane.metadata);
        }
        return sessions;
    };
    // Order counts in this comparison: both panes of ks-a come first, then ks-b with no variables.
    const decltype(listed(Report{})) expected{{"ks-a", variables}, {"ks-a", variables}, {"ks-b", {}}};
    const Report report = run(ConnectScript::Reach::connect(thisIdentity()));
    EXPECT_EQ(report.hostedState.kind, Report::HostedState::Kind::listed);
    EXPECT_EQ(listed(report), expected);
    ASSERT_EQ(report.hosted.size(), 3u);
    // Different process ids show that the two entries for ks-a are two panes and not one listed
    // twice.
    EXPECT_NE(report.hosted[0].pid, report.hosted[1].pid);

    const std::optional<std::string> wide = pathWithCharacterAwk();
    // A skip here marks the whole test as skipped, but failures recorded by the first half still
    // make it fail.
    if (!wide) GTEST_SKIP() << "no gawk to stand for an awk that counts characters";
    EXPECT_EQ(listed(run(ConnectScript::Reach::connect(thisIdentity()), {}, wide)), expected);
}

// Whatever a launch there writes into its session's environment comes back exactly through the
// connect, all at once and one session at a time, under a UTF-8 locale: a folder named with a
// line feed and another session's key, the script's former end line, bytes that are not UTF-8,
// 4 KiB. A value that is not UTF-8, written as it is by an older version, is read as bytes both
// ways alike, and a session whose name tmux reads as another's ("ks-…;" as "ks-…") is not listed.
TEST_P(ConnectScriptFixture, EveryValueALaunchWroteComesBackExactly) {
    namespace scripts = RemoteHostingScripts;
    using Variables = std::map<std::string, std::string>;
    const fs::path runtime = temp / "cache/kestrow" / installID;
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // The configuration file has to exist before the first launch, because the launches below are
    // made with this description of the server.
    const RemoteHeldTmux held{testing::programPath("tmux").string(), (runtime / "tmux.sock").string(),
                              temp.write("cache/kestrow/" + installID + "/tmux.conf", TmuxServer::configurationText()).string(),
                              "3.3a", false};
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{[&] { std::system(("'" + held.executable + "' -S '" + held.socket + "' kill-server >/dev/null 2>&1").c_str()); }};
    testing::LocalShellRunner shell(GetParam(), {{"HOME", (temp / "home").string()}});
    const auto tmux = [&](const std::string& arguments) {
        shell.run(RemoteScript::make(scripts::tmux(held, false) + " " + arguments, RemoteToken::make("KESTROW_")), 10s, 1 << 20);
    };

    std::map<std::string, Variables> expected;
    // Each value gets a session of its own and is stored in two variables there. The session key
    // is the same for all, so a value that contains another key would show up as a change to it.
    for (const std::string& value : testing::awkwardEnvironmentValues()) {
        const ExecutionID id = ExecutionID::random();
        const scripts::Launch launch{id,
                                     (temp / "home").string(),
                                     (runtime / "launches" / id.text()).string(),
                                     HostedLaunch::environmentFile({}, {}, HostedLaunch::tmuxOwned()),
                                     {},
                                     "/bin/sleep",
                                     {"600"}};
        const Variables metadata{{"KESTROW_WORKING_DIRECTORY", value},
                                 {"KESTROW_REMOTE_CONTROL_NAME", value},
                                 {"KESTROW_SESSION_KEY", "claude:own"}};
        const auto answer = scripts::launchAnswer(shell.run(scripts::launchHeld(launch, held, metadata, {}), 30s, 1 << 20).output);
        ASSERT_TRUE(answer && std::holds_alternative<scripts::LaunchAnswer::Started>(answer->value)) << value;
        expected[TmuxServer::sessionName(id)] = metadata;
    }
    // The map is sorted, so this is the smallest session name; which one it is doesn't matter, as
    // long as a real session bears it.
    const std::string victim = expected.begin()->first;
    // tmux takes a ";" at the end of an argument as a command separator, so the backslash is
    // needed to make it part of the name. If the script asked for this session by its plain name,
    // the victim's variables could be mixed up with KESTROW_ROLE=intruder.
    tmux("new-session -d -s '" + victim + "\\;' -e KESTROW_ROLE=intruder 'exec sleep 600'");
    const std::string older = TmuxServer::sessionName(ExecutionID::random());
    // The remote printf turns octal 351, which is 3 * 64 + 5 * 8 + 1 = 233, into the byte 0xE9.
    // Alone before the end of the value, that byte is not valid UTF-8.
    tmux("new-session -d -s " + older + " -e KESTROW_ROLE=agent -e \"$(printf 'KESTROW_WORKING_DIRECTORY=/home/caf\\351')\" "
         "'exec sleep 600'");
    expected[older] = {{"KESTROW_ROLE", "agent"}, {"KESTROW_WORKING_DIRECTORY", "/home/caf\xE9"}};

    // Set after the launches, so the locale applies to the connects alone.
    extraEnvironment = {{"LC_ALL", "C.UTF-8"}};
    const auto listed = [](const Report& report) {
        std::map<std::string, Variables> sessions;
        // Keyed by session, a second pane of the same session would vanish here; the size check in
        // expectListed works on the panes themselves and catches it.
        for (const RemoteHostedSession& pane : report.hosted) sessions[pane.session] = pane.metadata;
        return sessions;
    };
    // Session by session: a whole listing of 4 KiB values would be too long to read.
    const auto expectListed = [&](const Report& report) {
        EXPECT_EQ(report.hostedState.kind, Report::HostedState::Kind::listed);
        const std::map<std::string, Variables> sessions = listed(report);
        EXPECT_EQ(report.hosted.size(), expected.size());
        // This loop finds sessions that should not be listed, such as the intruder; the next one
        // finds those that are missing or hold different variables.
        for (const auto& [session, variables] : sessions) EXPECT_TRUE(expected.contains(session)) << session << " listed";
        for (const auto& [session, variables] : expected) {
            const auto found = sessions.find(session);
            EXPECT_TRUE(found != sessions.end() && found->second == variables)
                << session << " should hold " << ::testing::PrintToString(variables);
        }
    };
    expectListed(run(ConnectScript::Reach::connect(thisIdentity())));

    const std::optional<std::string> wide = pathWithCharacterAwk();
    if (!wide) GTEST_SKIP() << "no gawk to stand for an awk that counts characters";
    expectListed(run(ConnectScript::Reach::connect(thisIdentity()), {}, wide));
}

// A computer holding as many sessions as a heavy user runs: their environments still come from a
// few tmux runs (a tmux client refuses a command line much over 16 KiB), not one run a session.
TEST_P(ConnectScriptFixture, ManySessionsVariablesComeFromAFewTmuxRuns) {
    const fs::path runtime = temp / "cache/kestrow" / installID;
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string socket = (runtime / "tmux.sock").string();
    const fs::path realTmux = testing::programPath("tmux");
    const fs::path calls = temp / "tmux-calls";
    // The wrapper writes its arguments as a line in the log and then becomes the real tmux. It
    // sits in home/bin, which the login profile puts first on the search path, so the script's own
    // calls go through it.
    fs::permissions(temp.write("home/bin/tmux", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + calls.string() + "'\nexec '" +
                                                    realTmux.string() + "' \"$@\"\n"),
                    fs::perms::owner_all);
    SystemCommandRunner local(500ms);
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{[&] { std::system(("'" + realTmux.string() + "' -S '" + socket + "' kill-server >/dev/null 2>&1").c_str()); }};
    constexpr int sessions = 200;
    // The index appears twice, padded with zeros: 7 gives
    // "ks-00000007-0000-4000-8000-000000000007".
    const auto nameOf = [](int index) { return fmt::format("ks-{:08d}-0000-4000-8000-{:012d}", index, index); };
    // Four commands start 50 sessions apiece. A session takes about 90 bytes of arguments, so a
    // command stays near 4.6 KB, while all 200 in one would come to about 18 KB and pass the
    // client's limit.
    for (int first = 0; first < sessions; first += 50) {
        Command command;
        command.executable = realTmux;
        command.arguments = {"-f", "/dev/null", "-S", socket};
        for (int index = first; index < first + 50; ++index) {
            // A ";" that is an argument by itself separates tmux commands, so one client run
            // creates the whole group.
            if (index > first) command.arguments.push_back(";");
            command.arguments.insert(command.arguments.end(), {"new-session", "-d", "-s", nameOf(index), "-e",
                                                               "KESTROW_N=" + std::to_string(index), "exec sleep 600"});
        }
        command.inheritsEnvironment = true;
        command.timeout = 30s;
        ASSERT_EQ(local.run(command).exitStatus, 0);
    }
    // The log must cover the connect alone. The sessions were started with the real tmux directly,
    // and removing a file that isn't there is not an error.
    fs::remove(calls);

    const Report report = run(ConnectScript::Reach::connect(thisIdentity()));
    EXPECT_EQ(report.hostedState.kind, Report::HostedState::Kind::listed);
    ASSERT_EQ(report.hosted.size(), static_cast<std::size_t>(sessions));
    for (const RemoteHostedSession& pane : report.hosted) {
        // Characters 3 to 10 are the padded index, and stoi reads them as decimal despite the
        // leading zeros: "00000042" gives 42.
        const int index = std::stoi(pane.session.substr(3, 8));
        EXPECT_EQ(pane.session, nameOf(index));
        EXPECT_EQ(pane.metadata, (std::map<std::string, std::string>{{"KESTROW_N", std::to_string(index)}}));
    }
    std::ifstream in(calls);
    int environmentRuns = 0;
    for (std::string line; std::getline(in, line);) {
        // A run that asks for many sessions at once has show-environment several times on its line
        // and still counts once, so this counts runs and not sessions.
        if (line.find("show-environment") != std::string::npos) ++environmentRuns;
    }
    EXPECT_LE(environmentRuns, 4) << "the environments were asked one session at a time";
}

// The first word of each command becomes the test's name suffix, so it must be unique in this list
// and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Shells, ConnectScriptFixture,
                         ::testing::Values(std::vector<std::string>{"dash"}, std::vector<std::string>{"bash", "--posix"},
                                           std::vector<std::string>{"busybox", "sh"}),
                         [](const auto& info) { return info.param.front(); });

TEST(ConnectScriptTests, RefusesAnInstallIDAndQuotesItsInputs) {
    // One character short, one too long, and the right length but with capitals.
    for (const char* bad : {"0123456789a", "0123456789abc", "0123456789AB"}) {
        try {
            ConnectScript::make(bad, std::nullopt, false, ConnectScript::Reach::lookOnly(), {}, "/etc/ssh/sshd_config");
            // Reached when make accepts the ID; FAIL returns from the test instead of throwing, so
            // the handler below doesn't see it.
            FAIL() << bad;
        } catch (const ConnectScript::Refusal& refusal) {
            EXPECT_EQ(std::string(refusal.what()), std::string(bad) + " is not 12 lowercase hex characters");
        }
    }
    const ConnectScript connect = ConnectScript::make(
        installID, std::nullopt, false, ConnectScript::Reach::connect("it's"),
        {{"/w/.kestrow-save-0123456789abcdef0123456789abcdef.part", "/w/it's"},
         {"/w/.kestrow-save-0123456789abcdef0123456789abcde.part", "/w/a"}},
        "/etc/ssh/sshd_config");
    // A single quote can't stand inside single quotes in a shell, so the string is closed, an
    // escaped quote added, and the string opened again: it's becomes 'it'\''s'.
    EXPECT_NE(connect.script.body.find("KS_EXPECT='it'\\''s'\n"), std::string::npos);
    // The second staged name has 31 hex digits instead of 32 and is left out, so the function ends
    // right after the first call. The ":" gives it a body even with no staged files, as the shell
    // doesn't allow an empty one.
    EXPECT_NE(connect.script.body.find("  ks_unstage '/w/.kestrow-save-0123456789abcdef0123456789abcdef.part' '/w/it'\\''s'\n  :\n}"),
              std::string::npos);
}

TEST(ConnectScriptRealTests, OverTheTestMachine) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    testing::TestMachine machine;
    const SSHTransport transport = machine.transport();
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    Command start;
    start.executable = transport.executable;
    start.arguments = transport.masterArguments();
    start.inheritsEnvironment = true;
    start.timeout = 30s;
    start.outputLimit = 1 << 20;
    // The master connection has to be up before the runner is used, since the runner works over
    // the same transport.
    ASSERT_EQ(local->run(start).exitStatus, 0);
    SSHCommandRunner runner(transport, local);
    // The user id comes from this computer's password database although it belongs to the account
    // on the test machine, so the two must agree or the connect stops after the identity.
    const std::string identity = "linux:" + machine.machineID() + ":uid:" + std::to_string(::getpwnam(testing::TestMachine::user)->pw_uid);
    // A Codex of the person's choosing, which says its background service runs.
    const fs::path chosen = machine.folder() / "chosen-codex";
    {
        // The temporary stream is closed at the end of this statement. Linux refuses to execute a
        // file that is still open for writing, so the script must be closed before the connect
        // runs it.
        std::ofstream(chosen) << "#!/bin/sh\n[ \"$*\" = 'app-server daemon version' ] && echo '{\"running\":true}'\n";
    }
    // Others may read and execute it as well, because the login on the test machine need not be
    // the account that runs this test.
    fs::permissions(chosen, fs::perms(0755));
    const ConnectScript connect = ConnectScript::make(installID, chosen.string(), true,
                                                      ConnectScript::Reach::connect(identity), {}, "/etc/ssh/sshd_config");
    const RemoteRunResult result = runner.run(connect.script, 30s, 8 << 20);
    Bytes printed = bytesOf(connect.script.startMark + "\n");
    printed.insert(printed.end(), result.output.begin(), result.output.end());
    const Report report = connect.report(printed);
    EXPECT_EQ(report.codexAppServer, (Report::CodexAppServerAnswer{0, bytesOf("{\"running\":true}\n")}));
    // The answer above is raw bytes; this checks that the reading built on the report takes
    // "running":true as a service that runs.
    EXPECT_TRUE(MachineConnectReading::runsInBackgroundService(report, ProviderID::codex));
    ASSERT_TRUE(report.identity);
    EXPECT_EQ(report.identity->description(), identity);
    EXPECT_EQ(report.user, testing::TestMachine::user);
    EXPECT_EQ(report.runtimeFolder, (machine.cacheHome() / "kestrow" / installID).string());
    EXPECT_EQ(report.runtimeState.kind, Report::RuntimeState::Kind::ready);
    EXPECT_EQ(report.environment.at("CODEX_HOME"), (machine.folder() / "codex").string());
    EXPECT_TRUE(report.toolPaths.count("tmux"));
    // A copy of the start command with just the arguments changed, so that the exit request goes
    // out with the same executable and settings.
    Command end = start;
    end.arguments = transport.exitArguments();
    local->run(end);
}

// Over a computer of the test machine's kind, end to end: a conversation resumed there in a folder
// whose name holds a line feed and another conversation's key is listed by the next connect with
// its own key and folder, and the other conversation with its own.
TEST(ConnectScriptRealTests, ALaunchThereInAFolderNamedWithALineFeedAndAnotherKeyComesBackAsItself) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    namespace scripts = RemoteHostingScripts;
    testing::TestMachine machine;
    const SSHTransport transport = machine.transport();
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    Command start;
    start.executable = transport.executable;
    start.arguments = transport.masterArguments();
    start.inheritsEnvironment = true;
    start.timeout = 30s;
    start.outputLimit = 1 << 20;
    ASSERT_EQ(local->run(start).exitStatus, 0);
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    };
    // Declared before the runner and the server's ending, so it is destroyed after them and the
    // connection stays up until the tmux server has been told to stop.
    const Ending master{[&] {
        Command end = start;
        end.arguments = transport.exitArguments();
        local->run(end);
    }};
    SSHCommandRunner runner(transport, local);
    const std::string identity = "linux:" + machine.machineID() + ":uid:" + std::to_string(::getpwnam(testing::TestMachine::user)->pw_uid);
    // Called twice: first to make the runtime folder and find tmux, and again after the launches
    // to list what they started.
    const auto connect = [&] {
        const ConnectScript script =
            ConnectScript::make(installID, std::nullopt, false, ConnectScript::Reach::connect(identity), {}, "/etc/ssh/sshd_config");
        Bytes printed = bytesOf(script.script.startMark + "\n");
        const Bytes output = runner.run(script.script, 30s, 8 << 20).output;
        printed.insert(printed.end(), output.begin(), output.end());
        return script.report(printed);
    };
    const auto run = [&](const std::string& body) {
        return runner.run(RemoteScript::make(body, RemoteToken::make("KESTROW_")), 30s, 1 << 20).output;
    };
    const Report first = connect();
    ASSERT_TRUE(first.runtimeFolder && first.toolPaths.count("tmux"));
    const std::string runtime = *first.runtimeFolder;
    const RemoteHeldTmux held{first.toolPaths.at("tmux"), runtime + "/tmux.sock", runtime + "/tmux.conf", "3.3a", false};
    const std::string body = TmuxServer::configurationText(std::nullopt);
    // The configuration is put in place with its marker line on top before any launch. An empty
    // answer means the preparation failed, and the launches would have nothing to build on.
    ASSERT_TRUE(scripts::preparation(runner.run(scripts::prepare(held, scripts::marker(body) + "\n" + body), 30s, 1 << 20).output));
    const Ending server{[&] {
        // This runs inside a destructor, where an exception that escapes would end the whole test
        // program, so a remote error is turned into a recorded failure.
        try {
            run(scripts::tmux(held, false) + " kill-server");
        } catch (const RemoteError& error) {
            ADD_FAILURE() << "the server there was not ended: " << error.description();
        }
    }};

    const SessionKey alpha = SessionKey::session(ProviderID::claude, "0a000000-0000-4000-8000-00000000000a");
    const SessionKey bravo = SessionKey::session(ProviderID::claude, "0b000000-0000-4000-8000-00000000000b");
    // Read line by line, this folder's variable would seem to be followed by a second
    // KESTROW_SESSION_KEY that holds bravo's key, and alpha's session would be listed as bravo's.
    const std::string odd = runtime + "/odd\nKESTROW_SESSION_KEY=" + bravo.rawValue();
    run("mkdir -p " + RemoteQuoting::singleQuoted(odd));
    std::map<std::string, std::pair<std::string, std::string>> expected;
    // Alpha is launched in the odd folder and bravo in the plain one, so a mix-up of keys would
    // give two sessions with bravo's key.
    for (const auto& [key, folder] : {std::pair{alpha, odd}, std::pair{bravo, runtime}}) {
        const ExecutionID id = ExecutionID::random();
        const scripts::Launch launch{id, folder, runtime + "/launches/" + id.text(),
                                     HostedLaunch::environmentFile({}, {}, HostedLaunch::tmuxOwned()), {}, "/bin/sleep", {"600"}};
        const std::map<std::string, std::string> metadata{{"KESTROW_WORKING_DIRECTORY", folder},
                                                          {"KESTROW_SESSION_KEY", key.rawValue()},
                                                          {"KESTROW_PROVIDER", "claude"}};
        const auto answer = scripts::launchAnswer(runner.run(scripts::launchHeld(launch, held, metadata, {}), 30s, 1 << 20).output);
        ASSERT_TRUE(answer && std::holds_alternative<scripts::LaunchAnswer::Started>(answer->value));
        expected[TmuxServer::sessionName(id)] = {key.rawValue(), folder};
    }

    const Report report = connect();
    std::map<std::string, std::pair<std::string, std::string>> listed;
    for (const RemoteHostedSession& pane : report.hosted) {
        // at throws if a listed session lacks one of these variables, which fails the test instead
        // of comparing an empty string.
        listed[pane.session] = {pane.metadata.at("KESTROW_SESSION_KEY"), pane.metadata.at("KESTROW_WORKING_DIRECTORY")};
    }
    // The maps must match in full, so a session left on that server by anything else would fail
    // the test as well.
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace kestrow
