/*
 * Runs the generated hosting scripts in real shells on this computer and checks what they do to
 * real processes, files and a private tmux server. The fixture gives each test its own temporary
 * folder, socket and shell; a script goes through run(), and the matching answer function turns
 * its output into a value. Tests with panes usually call prepare() first, so that the server
 * starts with the written configuration, then started(), whose pid together with the session name
 * identifies the pane to later stops and clears. The fixture's tests repeat for dash, bash in
 * POSIX mode and busybox. A last test sends single commands through RemoteCommands.
 */
#include "KestrowCore/Remote/RemoteHostingScripts.h"

#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Remote/RemoteCommands.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace scripts = RemoteHostingScripts;
using Answer = scripts::LaunchAnswer;

// Running, not ended: a pane's ended program may stay a zombie of the tmux server for a while.
using testing::isRunning;

// The hosting scripts run here as a machine's /bin/sh would run them, under each shell a machine
// may have, against a runtime folder of their own and a private tmux server standing for the
// machine's own.
struct HostingScriptFixture : ::testing::TestWithParam<std::vector<std::string>> {
    // Must stay the first member: the runtime folder, the tmux paths and the shell's HOME are
    // built from it in this order, and it is destroyed after them.
    testing::TempDir temp{"khs"};
    fs::path runtime = temp.makeFolder("rt");
    RemoteHeldTmux held{"/usr/bin/tmux", (runtime / "tmux.sock").string(), (runtime / "tmux.conf").string(), "3.3a",
                        false};
    testing::LocalShellRunner shell{GetParam(), {{"HOME", temp.path().string()}}};

    ~HostingScriptFixture() override {
        // A tmux server detaches from whoever started it and would outlive the test. The
        // destructor's body runs before the members go, so the socket is still there to reach it
        // by. Errors are discarded because a test may have left no server.
        std::system(("/usr/bin/tmux -S '" + held.socket + "' kill-server >/dev/null 2>&1").c_str());
    }

    Bytes run(const RemoteScript& script) {
        const RemoteRunResult result = shell.run(script, 30s, 1 << 20);
        // The scripts report their failures as records, so even a refused launch has to exit with
        // 0. The check is not fatal, and the output still goes back to the caller.
        EXPECT_EQ(result.exitStatus, 0) << result.errorText;
        return result.output;
    }

    void prepare() {
        const std::string body = TmuxServer::configurationText(std::nullopt);
        const auto done = scripts::preparation(run(scripts::prepare(held, scripts::marker(body) + "\n" + body)));
        // A fatal check in a helper leaves the helper, not the test that called it, so a test goes
        // on after a failed preparation.
        ASSERT_TRUE(done);
        ASSERT_EQ(done->problem, std::nullopt);
    }

    std::string tmux(const std::string& arguments) {
        // The arguments are shell text, so callers add their own quotes. The exit status is not
        // looked at: a tmux that fails simply gives whatever it printed to standard output.
        const RemoteRunResult result = shell.run(
            RemoteScript::make(scripts::tmux(held, false) + " " + arguments, RemoteToken::make("KESTROW_")), 10s, 1 << 20);
        return stringOf(result.output);
    }

    scripts::Launch launch(const fs::path& folder, std::vector<std::string> arguments,
                           HostedLaunch::Environment environment = {}) {
        // This describes a launch and starts nothing. The fresh id names both the tmux session and
        // the folder below "launches", so two launches in one test do not meet.
        const ExecutionID id = ExecutionID::random();
        return scripts::Launch{id,
                               folder.string(),
                               (runtime / "launches" / id.text()).string(),
                               HostedLaunch::environmentFile(environment, {}, HostedLaunch::tmuxOwned()),
                               {SupportFile{"hooks.json", bytesOf("{\"a\": 1}\n")}},
                               "/bin/sh",
                               std::move(arguments)};
    }

    // Runs the launch and gives the pane's pid, or 0 after a recorded failure if the answer was
    // anything but Started.
    std::int32_t started(const scripts::Launch& what, const std::map<std::string, std::string>& metadata = {}) {
        const auto answer = scripts::launchAnswer(run(scripts::launchHeld(what, held, metadata, {})));
        EXPECT_TRUE(answer && std::holds_alternative<Answer::Started>(answer->value));
        return answer && std::holds_alternative<Answer::Started>(answer->value)
                   ? std::get<Answer::Started>(answer->value).pid
                   : 0;
    }

    // A program that writes its folder, one variable and its arguments NUL-separated, then waits.
    fs::path recorder() {
        // The record is written under another name and then moved, so once the file exists it is
        // complete, and waiting for its existence is enough. The final exec keeps the pid and
        // holds the pane open.
        return temp.write("record.sh",
                          "out=$1; shift\n{ printf '%s\\0' \"$PWD\" \"$KS_VALUE\" \"$@\"; } > \"$out.tmp\"\n"
                          "mv \"$out.tmp\" \"$out\"\nexec sleep 600\n");
    }
};

TEST_P(HostingScriptFixture, AHeldLaunchReachesTheProgramWordForWordAndRecordsItsMetadata) {
    prepare();
    // A quote, a blank, "#" and ";" mean something to the shell or to tmux, and the folder has to
    // come through both unchanged.
    const fs::path folder = temp.makeFolder("wo'rk #1;");
    const fs::path out = temp / "out";
    // tmux takes a semicolon at the end of an argument as a command separator and "#" as the start
    // of a format. The newline, the backslash and the empty word test the quoting for the shell.
    const std::vector<std::string> words{"ends;", "it's\nbroken", "##x", "a\\;b", ""};
    std::vector<std::string> arguments{recorder().string(), out.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const scripts::Launch what = launch(folder, arguments, {{"KS_VALUE", "v;al'ue\n2"}, {"TERM", "dropped"}});
    const std::string session = TmuxServer::sessionName(what.execution);
    const std::int32_t pid = started(what, {{"KESTROW_SESSION_KEY", "key;"}, {"KESTROW_ROLE", "agent"},
                                            {"KESTROW_EXECUTION_ID", what.execution.text()}});
    ASSERT_GT(pid, 0);
    // The launch is answered once the pane exists, which may be before the program has written
    // anything.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }));

    // Each entry ends in a NUL byte, the last one too. The empty word therefore adds a lone NUL,
    // and losing it on the way would show.
    std::string expected = folder.string() + '\0' + "v;al'ue\n2" + '\0';
    for (const std::string& word : words) expected += word + '\0';
    EXPECT_EQ(testing::fileText(out), expected);
    EXPECT_EQ(tmux("show-environment -t '=" + session + "' KESTROW_SESSION_KEY"), "KESTROW_SESSION_KEY=key;\n");
    // display-message takes a pane as its target, and the colon marks the word before it as a
    // session name. The "=" asks for that exact name, not a prefix.
    EXPECT_EQ(tmux("display-message -p -t '=" + session + ":' '#{session_path}'"), folder.string() + "\n");
    // The pid in the answer has to be the pane's own, because stops and clears compare it with the
    // pane they find.
    EXPECT_EQ(tmux("list-panes -t '=" + session + "' -F '#{pane_pid}'"), std::to_string(pid) + "\n");
    // The environment file is gone once read; the support file and a private folder stay.
    EXPECT_FALSE(fs::exists(fs::path(what.launchFolder) / "environment"));
    EXPECT_EQ(testing::fileText(fs::path(what.launchFolder) / "hooks.json"), "{\"a\": 1}\n");
    EXPECT_FALSE(fs::exists(fs::path(what.launchFolder) / "tmux-error"));
    EXPECT_EQ(fs::status(what.launchFolder).permissions(), fs::perms::owner_all);
}

TEST_P(HostingScriptFixture, ALaunchThatCannotStartSaysWhyAndLeavesWhatTheRulesSay) {
    // A missing working folder creates nothing.
    const scripts::Launch lost = launch(temp / "missing", {"-c", "true"});
    // The working folder is checked before anything is written, which is why the launch folder
    // does not exist afterwards.
    EXPECT_EQ(scripts::launchAnswer(run(scripts::launchHeld(lost, held, {}, {}))), Answer{Answer::FolderMissing{}});
    EXPECT_FALSE(fs::exists(lost.launchFolder));

    // A tmux that fails silently is reported by its status, and the launch folder goes.
    const scripts::Launch refused = launch(temp.path(), {"-c", "true"});
    RemoteHeldTmux failing = held;
    // /bin/false exits with 1 and prints nothing, so there is no message to pass on and the status
    // takes its place.
    failing.executable = "/bin/false";
    EXPECT_EQ(scripts::launchAnswer(run(scripts::launchHeld(refused, failing, {}, {}))),
              Answer{Answer::Refused{"tmux exited 1"}});
    EXPECT_FALSE(fs::exists(refused.launchFolder));

    // A launch folder that cannot be made: its parent is a file.
    scripts::Launch blocked = launch(temp.path(), {"-c", "true"});
    // A regular file in place of the parent makes the folder impossible to create even for root,
    // which missing permissions would not.
    blocked.launchFolder = temp.write("blocker", "").string() + "/launch";
    EXPECT_EQ(scripts::launchAnswer(run(scripts::launchHeld(blocked, held, {}, {}))),
              Answer{Answer::Failed{"its launch folder could not be made"}});
}

TEST_P(HostingScriptFixture, ADirectLaunchWritesARunFileThatBecomesTheProgram) {
    const fs::path folder = temp.makeFolder("direct ;");
    const fs::path out = temp / "direct-out";
    scripts::Launch what = launch(folder, {recorder().string(), out.string(), "x'y"}, {{"KS_VALUE", "from file"}});
    // A direct launch leaves the program unstarted: the answer says that its files are written,
    // and the session's own connection runs them later.
    EXPECT_EQ(scripts::launchAnswer(run(scripts::launchDirect(what, {}))), Answer{Answer::Written{}});
    const fs::path runFile = fs::path(what.launchFolder) / "run";
    // The file has no execute permission, which is why it is handed to /bin/sh as an argument.
    EXPECT_EQ(fs::status(runFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Run as the session's own connection would: the inherited variable goes, the file's stays.
    testing::LocalShellRunner(GetParam(), {{"KS_VALUE", "inherited"}})
        .run(RemoteScript::make("/bin/sh '" + runFile.string() + "' </dev/null >/dev/null 2>&1 &\n",
                                RemoteToken::make("KESTROW_")),
             10s, 4096);
    // The script put the run file in the background and ended at once, so the program's output has
    // to be waited for.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }));
    EXPECT_EQ(testing::fileText(out), folder.string() + '\0' + "from file" + '\0' + "x'y" + '\0');
    EXPECT_FALSE(fs::exists(fs::path(what.launchFolder) / "environment"));
    // The run file turns into the program, so the pid it recorded is the program's own. The checks
    // and the kill below rely on that.
    const std::string pid = testing::fileText(fs::path(what.launchFolder) / "pid");
    ASSERT_FALSE(pid.empty());
    // Without a pid the script takes it from the file. With one, as after the kill, a path that
    // does not exist does no harm.
    EXPECT_EQ(scripts::aliveAnswer(run(scripts::alive(std::nullopt, what.launchFolder + "/pid"))), true);
    EXPECT_EQ(scripts::processStartAnswer(run(scripts::processStart(std::stoi(pid), RemoteSystem::linux)))->start.has_value(),
              true);
    ::kill(std::stoi(pid), SIGKILL);
    // A signal takes effect a little after kill returns, so the question is repeated until the
    // process is gone.
    ASSERT_TRUE(testing::eventually(
        [&] { return scripts::aliveAnswer(run(scripts::alive(std::stoi(pid), "/nonexistent"))) == false; }));
    // With neither a pid nor a pid file the process counts as gone, not as an error.
    EXPECT_EQ(scripts::aliveAnswer(run(scripts::alive(std::nullopt, (temp / "no-pid").string()))), false);
}

TEST_P(HostingScriptFixture, AStopHangsUpThenEscalatesAndAClearKeepsOnlyALivePane) {
    prepare();
    // An agent that ignores the hang-up: the terminate after the grace ends it.
    const fs::path ready = temp / "ready";
    // The ready file is created after the trap is set. Without waiting for it the hang-up could
    // arrive first and end the agent, and the step to the terminate would go untested. "agent"
    // fills $0, so the path is $1.
    const scripts::Launch what =
        launch(temp.path(), {"-c", "trap '' HUP; : > \"$1\"; while :; do sleep 0.2; done", "agent", ready.string()});
    const std::string session = TmuxServer::sessionName(what.execution);
    const std::int32_t pid = started(what);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(ready); }));

    // A clear of this session's live pane keeps everything.
    const scripts::Clearing clearing{session, pid, true, what.launchFolder};
    // The answer names what was kept: the pane still runs under this session and pid, so neither
    // the session nor the folder may go.
    EXPECT_EQ(scripts::clearAnswer(run(scripts::clear({clearing}, held))), std::vector<std::string>{session});
    EXPECT_TRUE(fs::exists(what.launchFolder));

    EXPECT_EQ(scripts::stopAnswer(run(scripts::stop(held, session + "x", pid, "true"))), false);  // exact name
    // The pid has to match as well as the name, so a stop meant for another process leaves this
    // pane alone.
    EXPECT_EQ(scripts::stopAnswer(run(scripts::stop(held, session, pid + 1, "true"))), false);
    const std::string ladder = scripts::ladder(ExecutionRole::agent, StopMode::hangUp, 1);
    // True says that the stopping has begun, not that the agent has ended, hence the wait for a
    // dead pane below.
    EXPECT_EQ(scripts::stopAnswer(run(scripts::stop(held, session, pid, ladder))), true);
    ASSERT_TRUE(testing::eventually([&] {
        const auto listing = scripts::paneListing(run(scripts::panes(held)));
        return listing && listing->count(session) && listing->at(session).front().isDead;
    }));
    // The dead pane is still listed with its session. It stays until a clear takes it away, which
    // is what leaves the exit to be read.
    const auto listing = scripts::paneListing(run(scripts::panes(held)));
    // Ended by the terminate. tmux 3.3a now and then marks a pane dead when its terminal closes
    // and never learns the exit: such a pane tells nothing either way.
    const RemotePane ended = listing->at(session).front();
    if (ended.deadSignal || ended.deadStatus) {
        // There are two forms of the same end: the pane reports signal 15, or a status of 128 + 15
        // = 143, the way a shell reports a child that was terminated.
        EXPECT_TRUE(ended.deadSignal == "15" || ended.deadStatus == 128 + SIGTERM)
            << ended.deadSignal.value_or("-") << " " << ended.deadStatus.value_or(-1);
    }
    // The same stop that was accepted before now finds a dead pane, and so nothing to stop.
    EXPECT_EQ(scripts::stopAnswer(run(scripts::stop(held, session, pid, ladder))), false);

    // Dead now: the clear kills the session and removes the folder.
    EXPECT_EQ(scripts::clearAnswer(run(scripts::clear({clearing}, held))), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(what.launchFolder));
    EXPECT_EQ(scripts::paneListing(run(scripts::panes(held)))->count(session), 0u);

    // With no server left at all a clear still removes the folder.
    tmux("kill-server");
    const scripts::Launch other = launch(temp.path(), {});
    fs::create_directories(other.launchFolder);
    // The session named here never existed and no server answers, yet the folder still has to go.
    EXPECT_EQ(scripts::clearAnswer(run(scripts::clear({{"ks-gone", 1234, true, other.launchFolder}}, held))),
              std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(other.launchFolder));
    // A server that is not running gives an empty listing, not a missing value.
    EXPECT_EQ(scripts::paneListing(run(scripts::panes(held))), (std::map<std::string, std::vector<RemotePane>>{}));
}

// tmux 3.3a dies, with every session of the machine, when a client leaves a dead pane whose
// program had turned on focus reporting: the clear of such a pane under an attached viewer must
// take the pane away before the client moves.
TEST_P(HostingScriptFixture, AClearOfADeadPaneInFocusModeUnderAViewerLeavesTheServerRunning) {
    prepare();
    // This session shows whether the server survived. It also keeps the cleared session from being
    // the last one, after which tmux could end by itself.
    tmux("new-session -d -s bystander 'sleep 600'");
    const fs::path ready = temp / "ready";
    const fs::path go = temp / "go";
    // The printed sequence turns on the terminal's focus reporting, and the program ends without
    // turning it off. It waits for the second file, so that the viewer is attached before the pane
    // dies.
    const scripts::Launch what = launch(
        temp.path(), {"-c", "printf '\\033[?1004h'; : > \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.05; done", "agent",
                      ready.string(), go.string()});
    const std::string session = TmuxServer::sessionName(what.execution);
    const std::int32_t pid = started(what);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(ready); }));
    // The viewer: a client on a terminal of its own, whose input stays open until it ends.
    FILE* viewer = ::popen(("script -qfc \"/usr/bin/tmux -S '" + held.socket + "' attach -t '=" + session +
                            "'\" /dev/null >/dev/null 2>&1")
                               .c_str(),
                           "w");
    ASSERT_NE(viewer, nullptr);
    // An attached client is listed with the path of its terminal, so a slash in the output shows
    // that the viewer has arrived.
    ASSERT_TRUE(testing::eventually([&] { return tmux("list-clients -t '=" + session + "'").find('/') != std::string::npos; }));
    // The unnamed stream creates the file and closes it at once, which lets the program end.
    std::ofstream{go};
    ASSERT_TRUE(testing::eventually([&] {
        const auto listing = scripts::paneListing(run(scripts::panes(held)));
        return listing && listing->count(session) && listing->at(session).front().isDead;
    }));

    EXPECT_EQ(scripts::clearAnswer(run(scripts::clear({{session, pid, true, what.launchFolder}}, held))),
              std::vector<std::string>{});
    ::pclose(viewer);  // the viewer ends with its session
    // pclose has waited for the viewer to end, so this listing is taken after the client left, the
    // moment at which the server could have died.
    const auto listing = scripts::paneListing(run(scripts::panes(held)));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->count(session), 0u);
    EXPECT_EQ(listing->count("bystander"), 1u) << "the tmux server ended with the cleared session";
}

TEST_P(HostingScriptFixture, TheStopperNeverSignalsAProcessWhoseStartChanged) {
    // A process that ignores the hang-up, as a reused pid would look after the first signal.
    const RemoteRunResult spawned = shell.run(
        RemoteScript::make("(trap '' HUP; exec sleep 30) </dev/null >/dev/null 2>&1 &\nprintf '%s\\n' \"$!\"\n",
                           RemoteToken::make("KESTROW_")),
        10s, 4096);
    // exec turns the subshell into the sleep, so the printed pid is the sleep's own. An ignored
    // hang-up stays ignored across exec.
    const std::int32_t pid = std::stoi(stringOf(spawned.output));
    const std::string ladder = scripts::ladder(ExecutionRole::agent, StopMode::hangUp, 1);
    // After the script text, "kestrow-stop" fills $0, the pid is $1 and the recorded start is $2.
    const auto stopWith = [&](const std::string& recorded) {
        shell.run(RemoteScript::make("/bin/sh -c " + RemoteQuoting::singleQuoted(ladder) + " kestrow-stop " +
                                         std::to_string(pid) + " " + recorded,
                                     RemoteToken::make("KESTROW_")),
                  20s, 4096);
    };
    // The start handed over does not match the process, so the ladder has to leave it alone. The
    // ladder runs in the foreground, so the check can follow directly.
    stopWith("999999999");
    EXPECT_TRUE(isRunning(pid)) << "signalled although its start differs";
    // An empty start leaves out the second argument. There is then nothing to compare, and the
    // ladder goes past the ignored hang-up until the process ends.
    stopWith("");
    EXPECT_TRUE(testing::eventually([&] { return !isRunning(pid); }));
    if (isRunning(pid)) ::kill(pid, SIGKILL);
}

TEST_P(HostingScriptFixture, TheSweepRemovesOnlyLaunchFoldersNobodyKeeps) {
    const ExecutionID owned = ExecutionID::random();
    const ExecutionID loose = ExecutionID::random();
    const ExecutionID running = ExecutionID::random();
    const ExecutionID capital = ExecutionID::random();
    // The quote and the blank in the runtime path test the quoting, since this path becomes part
    // of the script.
    const fs::path launches = temp.makeFolder("r t'x/launches");
    for (const ExecutionID& id : {owned, loose, running}) fs::create_directories(launches / id.text());
    std::string upper = capital.text();
    // toupper is undefined for negative values, and char may be signed, hence the cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::create_directories(launches / upper);
    // The owned folder is on the list passed to the sweep. The running one is not, and is kept
    // because its pid file names this test's own live process.
    temp.write(launches / owned.text() / "pid", "1\n");
    temp.write(launches / running.text() / "pid", std::to_string(::getpid()) + "\n");
    fs::create_directories(launches / "not-a-launch");
    temp.write(launches / ExecutionID::random().text(), "a file");

    // Two folders go: the loose one and the one in capitals. Its id is on the list, but names are
    // compared as they are written, and a capital spelling does not match.
    EXPECT_EQ(scripts::sweepAnswer(run(scripts::sweep((temp / "r t'x").string(), {owned, capital}))), 2);
    EXPECT_TRUE(fs::exists(launches / owned.text()));
    EXPECT_FALSE(fs::exists(launches / loose.text()));
    EXPECT_TRUE(fs::exists(launches / running.text()));
    EXPECT_FALSE(fs::exists(launches / upper));
    EXPECT_TRUE(fs::exists(launches / "not-a-launch"));
    // A runtime folder that does not exist is swept with a count of 0, not an error.
    EXPECT_EQ(scripts::sweepAnswer(run(scripts::sweep((temp / "none").string(), {}))), 0);
}

TEST_P(HostingScriptFixture, PreparationWritesOnceReloadsARunningServerAndRunsUnderSystemdWhenAsked) {
    const std::string body = TmuxServer::configurationText(std::nullopt);
    const std::string text = scripts::marker(body) + "\n" + body;
    // Only the first record matters here, the one about the configuration. Cut-off output gives an
    // empty record, which equals neither "written" nor "same".
    const auto configRecord = [&](const RemoteHeldTmux& server, const std::string& configuration) {
        const auto records = scripts::completeRecords(run(scripts::prepare(server, configuration)));
        return records ? records->front() : scripts::Record{};
    };
    EXPECT_EQ(configRecord(held, text), (scripts::Record{"config", "written"}));
    EXPECT_EQ(testing::fileText(held.configuration), text);
    // Only the first line is compared.
    temp.write("rt/tmux.conf", scripts::marker(body) + "\n# changed by hand\n");
    // The marker on the first line still matches, so the file counts as current and the change by
    // hand below it survives.
    EXPECT_EQ(configRecord(held, text), (scripts::Record{"config", "same"}));
    EXPECT_EQ(testing::fileText(held.configuration), scripts::marker(body) + "\n# changed by hand\n");

    // A server that runs reloads a new file.
    tmux("new-session -d -s keep sleep 600");
    // This marker differs from the one in the file, so the file is replaced. @marker is a user
    // option with no effect on tmux, and reading it back shows that the running server took in the
    // new text.
    EXPECT_EQ(configRecord(held, "# kestrow-config 0000000000000000\nset -g @marker reloaded\n"),
              (scripts::Record{"config", "written"}));
    EXPECT_EQ(tmux("show-options -gv @marker"), "reloaded\n");
    // tmux reads the path it sources as a glob pattern: a folder named like one is still its own.
    RemoteHeldTmux oddlyNamed = held;
    // Read as a pattern, "[1]" would match the single character 1 and not the three characters of
    // the folder's name, so the file would not be found unless these characters are escaped.
    oddlyNamed.configuration = (temp.makeFolder("r t [1]*?\\") / "tmux.conf").string();
    EXPECT_EQ(configRecord(oddlyNamed, "# kestrow-config 1111111111111111\nset -g @marker odd\n"),
              (scripts::Record{"config", "written"}));
    EXPECT_EQ(tmux("show-options -gv @marker"), "odd\n");

    // Under systemd-run: a stub stands for it and must be what starts the probe.
    const fs::path bin = temp.makeFolder("bin");
    // The stub logs its arguments, drops them up to "--" and becomes the command that follows.
    // tmux therefore really starts, and the log proves that it was started this way.
    fs::permissions(temp.write("bin/systemd-run",
                               "#!/bin/sh\necho \"$@\" >> \"$HOME/systemd-run.log\"\n"
                               "while [ \"$1\" != -- ]; do shift; done; shift; exec \"$@\"\n"),
                    fs::perms::owner_all);
    RemoteHeldTmux scoped = held;
    scoped.startsUnderSystemd = true;
    testing::LocalShellRunner withStub(GetParam(), {{"HOME", temp.path().string()},
                                                    {"PATH", bin.string() + ":/usr/bin:/bin"}});
    const RemoteRunResult stubbed = withStub.run(scripts::prepare(scoped, text), 30s, 65536);
    // No problem means that the round trip through the stub worked. The log below then confirms
    // the options and the command that were passed.
    EXPECT_EQ(scripts::preparation(stubbed.output), scripts::Preparation{std::nullopt}) << stringOf(stubbed.output);
    EXPECT_NE(testing::fileText(temp / "systemd-run.log").find("--user --scope --quiet -- /usr/bin/tmux -u -S"),
              std::string::npos);
    // Without systemd-run the probe fails with what the shell said.
    testing::LocalShellRunner without(GetParam(), {{"HOME", temp.path().string()}, {"PATH", temp.makeFolder("empty").string()}});
    const auto missing = scripts::preparation(without.run(scripts::prepare(scoped, text), 30s, 65536).output);
    // A command that cannot be found must not cut the answer short: the script still reaches its
    // "end" and reports the problem as a record.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->problem);
}

TEST_P(HostingScriptFixture, RemovalStopsWhatRunsLetsTheServerGoAndDeletesTheFolder) {
    prepare();
    const fs::path ready = temp / "ready";
    // This agent ignores both the hang-up and the terminate, so only a kill can end it. The shell
    // below ignores neither.
    const scripts::Launch agent = launch(
        temp.path(), {"-c", "trap '' HUP TERM; : > \"$1\"; while :; do sleep 0.2; done", "agent", ready.string()});
    const scripts::Launch shellLaunch = launch(temp.path(), {"-c", "while :; do sleep 0.2; done"});
    // The role and the key are stored with the session. The removal reads them back from there to
    // tell agents from shells.
    const std::int32_t agentPid = started(agent, {{"KESTROW_ROLE", "agent"}, {"KESTROW_SESSION_KEY", "k1"}});
    const std::int32_t shellPid = started(shellLaunch, {{"KESTROW_ROLE", "shell"}});
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(ready); }));
    const scripts::RuntimeFolder folder{scripts::RuntimeFolder::Path{runtime.string()}};
    using Removal = scripts::RemovalAnswer;

    // The identity does not match, so even a delete must leave everything in place. The later
    // calls pass no identity and are not held to one.
    const auto other = scripts::removalAnswer(
        run(scripts::removal({scripts::RemovalStep::Delete{}}, folder, "linux:nothing:uid:0", {}, "/proc")));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->isAnotherMachine);
    EXPECT_TRUE(fs::exists(runtime));

    // A report changes nothing; both panes still run afterwards. It counts the two of them, while
    // agents() leaves the shell out.
    const auto report =
        scripts::removalAnswer(run(scripts::removal({scripts::RemovalStep::Report{}}, folder, std::nullopt, {}, "/proc")));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->server, Removal::Server{Removal::Listed{}});
    EXPECT_EQ(report->agents(), (std::vector<Removal::Pane>{{agentPid, ExecutionRole::agent,
                                                             TmuxServer::sessionName(agent.execution), "k1"}}));
    EXPECT_EQ(report->panes.size(), 2u);

    // Agents left alone: only the shell goes, and the server with a live pane stays.
    const auto shellsOnly = scripts::removalAnswer(run(scripts::removal(
        {scripts::RemovalStep::Stop{false, {}, {}, 1}}, folder, std::nullopt, {"/nonexistent/tmux"}, "/proc")));
    ASSERT_TRUE(shellsOnly);
    EXPECT_TRUE(testing::eventually([&] { return !isRunning(shellPid); }));
    EXPECT_TRUE(isRunning(agentPid));
    EXPECT_EQ(shellsOnly->server, Removal::Server{Removal::Listed{}});

    // The agent that ignores hang-up and terminate is killed; the empty server is let go.
    const auto stopped = scripts::removalAnswer(
        run(scripts::removal({scripts::RemovalStep::Stop{true, {}, {}, 1}}, folder, std::nullopt, {}, "/proc")));
    ASSERT_TRUE(stopped);
    // The kill is the last step after two ignored signals, and the process may take a moment to
    // disappear.
    EXPECT_TRUE(testing::eventually([&] { return !isRunning(agentPid); }));
    // With both programs ended no live pane holds the server, so it is gone by the time the answer
    // is written.
    EXPECT_EQ(stopped->server, Removal::Server{Removal::None{}});

    const auto deleted =
        scripts::removalAnswer(run(scripts::removal({scripts::RemovalStep::Delete{}}, folder, std::nullopt, {}, "/proc")));
    ASSERT_TRUE(deleted);
    // The folder holds the socket, the configuration and the launch folders, so it is deleted
    // after the server has gone.
    EXPECT_TRUE(deleted->deleted);
    EXPECT_FALSE(fs::exists(runtime));
}

// A shell there starts from the basics of the login environment and a PATH taken, never run,
// from the defaults file: its last plain "PATH=" line when that is an absolute list of plain
// characters (one pair of quotes dropped), else the system's own.
TEST_P(HostingScriptFixture, TheShellWrapperKeepsTheBasicsAndOnlyAPlainPathOfTheDefaults) {
    const std::string systemPath = "/bin:/usr/bin";
    const fs::path defaults = temp.path() / "environment";
    // The last plain line wins, so "/two:/bin" replaces "/one". A line that starts with "export"
    // or with blanks is not plain, and "$HOME" is refused instead of expanded. The line with
    // "touch" would leave the file "ran" behind if a shell ever executed it.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"PATH=\"/opt/a:/usr/bin\"\n", "/opt/a:/usr/bin"},
        {"PATH=/one\nPATH='/two:/bin'", "/two:/bin"},
        {"export PATH=/x\n  PATH=/y\nLANG=C\n", systemPath},
        {"PATH=/usr/bin:$HOME/bin\n", systemPath},
        {"PATH=/usr/my bin\n", systemPath},
        {"PATH=relative:/bin\n", systemPath},
        {"PATH=/x;touch " + (temp.path() / "ran").string() + "\n", systemPath},
        {std::nullopt, systemPath},
    };
    // The shell under test is started by another shell here, so its words are quoted one by one.
    std::string shellWords;
    for (const std::string& word : GetParam()) shellWords += RemoteQuoting::singleQuoted(word) + " ";
    for (const auto& [content, expected] : cases) {
        // The file is removed before each case, so that the one without content really runs
        // without a defaults file.
        fs::remove(defaults);
        if (content) temp.write("environment", *content);
        const std::string wrapper = ProcessManager::minimalEnvironment("/usr/bin/env", "/usr/bin/sed", defaults.string());
        // "env -i" fixes the starting set, so a variable of this computer cannot slip in. The
        // words after the wrapper are the program it starts, here env itself, which prints what
        // was left.
        const Bytes printed = run(RemoteScript::make(
            "exec /usr/bin/env -i HOME=/home/ana PATH=/usr/bin:/bin SSH_AUTH_SOCK=/tmp/agent LC_TIME=C.UTF-8 LC_X=1 "
            "KS_OTHER=1 " +
                shellWords + "-c " + RemoteQuoting::singleQuoted(wrapper) + " /usr/bin/env -0",
            RemoteToken::make("KESTROW_")));
        std::map<std::string, std::string> variables;
        std::istringstream entries(stringOf(printed));
        // env -0 ends entries with NUL, so a value may hold a newline. Splitting at the first "="
        // keeps later ones in the value.
        for (std::string each; std::getline(entries, each, '\0');) {
            if (const auto equals = each.find('='); equals != std::string::npos) {
                variables[each.substr(0, equals)] = each.substr(equals + 1);
            }
        }
        const std::string label = content.value_or("(no defaults file)");
        // Looking up a missing name gives an empty text, so a lost variable fails the comparison.
        // For the two that must be absent, contains() asks about the name itself.
        EXPECT_EQ(variables["PATH"], expected) << label;
        EXPECT_EQ(variables["HOME"], "/home/ana") << label;
        EXPECT_EQ(variables["LC_TIME"], "C.UTF-8") << label;
        EXPECT_EQ(variables["LC_X"], "1") << label;
        EXPECT_FALSE(variables.contains("SSH_AUTH_SOCK")) << label;
        EXPECT_FALSE(variables.contains("KS_OTHER")) << label;
    }
    EXPECT_FALSE(fs::exists(temp.path() / "ran")) << "the defaults file was run";
}

// What holds a shell's terminal: the shell itself at its prompt, else the program it runs in front.
TEST_P(HostingScriptFixture, TheForegroundOfAShellIsTheProgramHoldingItsTerminal) {
    prepare();
    // With job control on, the shell gives each command a process group of its own and hands it
    // the terminal. That handover is what the script reads.
    const scripts::Launch shellThere = launch(temp.path(), {"-i", "-m"});
    const std::int32_t pid = started(shellThere);
    ASSERT_NE(pid, 0);
    // Each call runs the script again, so waiting on it follows the shell as it changes.
    const auto front = [&] { return scripts::records(run(scripts::foreground(pid, RemoteSystem::linux))); };
    const std::string session = TmuxServer::sessionName(shellThere.execution);
    // The keys are sent once the shell sits at its prompt, so the command is not typed into a
    // shell that is still starting.
    ASSERT_TRUE(testing::eventually([&] { return front().front() == scripts::Record{"prompt"}; }));
    tmux("send-keys -t '=" + session + ":' 'sleep 600' Enter");
    ASSERT_TRUE(testing::eventually([&] { return front().front() == scripts::Record{"front", "sleep"}; }));
    EXPECT_EQ(scripts::foregroundAnswer(run(scripts::foreground(pid, RemoteSystem::linux))), "sleep");

    tmux("kill-session -t '=" + session + "'");
    ASSERT_TRUE(testing::eventually([&] { return !isRunning(pid); }));
    // The whole answer is compared: a shell that has ended gives "gone", which is neither a prompt
    // nor a program.
    EXPECT_TRUE(testing::eventually([&] { return front() == std::vector<scripts::Record>{{"gone"}, {"end"}}; }));
}

// Each entry holds the words that start one shell. The first word alone names the tests, because a
// test name may not contain the dashes of "--posix".
INSTANTIATE_TEST_SUITE_P(Shells, HostingScriptFixture,
                         ::testing::Values(std::vector<std::string>{"dash"}, std::vector<std::string>{"bash", "--posix"},
                                           std::vector<std::string>{"busybox", "sh"}),
                         [](const auto& info) { return info.param.front(); });

TEST(RemoteCommandsTests, ACommandRunsOnTheMachineAsOneScript) {
    testing::TempDir temp{"krc"};
    const auto machine = std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
    RemoteCommands commands(machine);
    Command command;
    command.executable = "/bin/sh";
    // After the text for -c, "a b" becomes $0 and "it's" $1. The command writes to both streams
    // and exits with 3, so a mix-up of streams, words or status would show.
    command.arguments = {"-c", "printf '%s|' \"$0\" \"$1\" \"$KS\" \"$PWD\"; echo oops >&2; exit 3", "a b", "it's"};
    command.workingDirectory = temp.path();
    command.environment = {{"KS", "v"}};
    command.timeout = 10s;
    command.outputLimit = 1 << 16;
    const CommandResult result = commands.run(command);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.outputText(), "a b|it's|v|" + temp.path().string() + "|");
    EXPECT_EQ(result.errorText(), "oops\n");

    command.workingDirectory = temp / "missing";
    // If the working folder cannot be entered, the result is status 125 instead of an exception.
    EXPECT_EQ(commands.run(command).exitStatus, 125);
    command.environment = {{"1BAD", "x"}};
    // A variable name may not start with a digit. The working folder is still the missing one, yet
    // the result is an exception and not 125, so the refusal comes before the folder is tried.
    EXPECT_THROW(commands.run(command), RemoteScript::CommandLineRefusal);
    Command loud = command;
    // The copy still carries the bad variable and the missing folder; both are cleared, so that
    // the output limit is all this run tests.
    loud.environment = {};
    loud.workingDirectory = std::nullopt;
    loud.arguments = {"-c", "head -c 5000 /dev/zero"};
    loud.outputLimit = 100;
    const CommandResult cut = commands.run(loud);
    // 5000 bytes against a limit of 100: the first 100 are kept and the result is marked as cut,
    // without an exception.
    EXPECT_TRUE(cut.isTruncated);
    EXPECT_EQ(cut.output.size(), 100u);
}

}  // namespace
}  // namespace kestrow
