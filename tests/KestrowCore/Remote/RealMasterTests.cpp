/*
 * Runs the ssh client against a TestMachine to check what SSHCommandRunner and SSHTransport
 * promise over a real shared connection. The usual path is to start a master with masterArguments,
 * send scripts, streams or channels over it through one runner, and end it with exitArguments.
 * Starting the master has to come first, because the runner throws when none answers. Faults come
 * from NetworkFault, from a killed master or from the machine's own limits. The parsing of folder
 * answers is also checked on plain strings, without a machine.
 */
#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/Remote/ControlDirectory.h"
#include "KestrowCore/Remote/RemoteFolderQuestion.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/Tunables/SSHChannelTunables.h"
#include "KestrowModel/RemoteScript.h"
#include "tests/support/Eventually.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <thread>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::TestMachine;

std::shared_ptr<CommandRunning> local() {
    return std::make_shared<SystemCommandRunner>(500ms);
}

// Runs ssh on this host and waits for it. The result is returned whatever the exit status, so
// callers have to check it themselves where it matters. Output is limited to 16 << 20 bytes, which
// is 16,777,216.
CommandResult runSSH(const SSHTransport& transport, std::vector<std::string> arguments, Duration timeout = 30s) {
    Command command;
    command.executable = transport.executable;
    command.arguments = std::move(arguments);
    command.environment = transport.environment;
    command.inheritsEnvironment = true;
    command.timeout = timeout;
    command.outputLimit = 16 << 20;
    return local()->run(command);
}

struct RealMasterFixture : ::testing::Test {
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a host that cannot provide a test
        // machine reports a skip and not a failure.
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    }
};

// The master's process id as "-O check" reports it.
pid_t masterPID(const SSHTransport& transport) {
    // ssh writes this answer to its error stream, which is why errorText is searched and not the
    // output.
    const std::string answer = runSSH(transport, transport.checkArguments()).errorText();
    std::smatch match;
    if (!std::regex_search(answer, match, std::regex("pid=([0-9]+)"))) return -1;
    return static_cast<pid_t>(std::stol(match[1]));
}

// Another program may listen on the port the test machine found free before its sshd binds it:
// the machine then listens on a port of its own, not beside a stranger every ssh would meet.
TEST_F(RealMasterFixture, ATestMachineWhosePortWasTakenListensOnAnotherOfItsOwn) {
    UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port is left at 0, so the kernel picks a free one at the bind; getsockname then tells
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(holder.get(), 8), 0);
    ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int taken = ntohs(address.sin_port);

    TestMachine machine(TestMachine::Options{.port = taken});
    EXPECT_NE(machine.port(), taken);
    const SSHTransport transport = machine.transport();
    // A direct connection without a master. BatchMode keeps ssh from waiting for a person, and
    // success shows that the machine at the new port accepts this transport.
    EXPECT_EQ(runSSH(transport, {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", transport.destination, "true"}, 20s)
                  .exitStatus,
              0);
}

TEST_F(RealMasterFixture, AMasterStartsInTheBackgroundCarriesScriptsAndEnds) {
    TestMachine machine;
    const SSHTransport transport = machine.transport();
    // ControlPersist sends the master to the background; the start returns once it is up.
    const CommandResult started = runSSH(transport, transport.masterArguments());
    ASSERT_EQ(started.exitStatus, 0) << started.errorText();
    EXPECT_EQ(runSSH(transport, transport.checkArguments()).exitStatus, 0);

    SSHCommandRunner runner(transport, local());
    // The script proves three things at once: it runs on the test machine, it sees that machine's
    // cache folder in its environment, and its own exit status comes through as 3 instead of being
    // reduced to a failure.
    const RemoteRunResult ran = runner.run(
        RemoteScript::make("cat /etc/machine-id; printf '%s\\n' \"$XDG_CACHE_HOME\"; exit 3", RemoteToken::make("KESTROW_")),
        20s, 4096);
    EXPECT_EQ(ran.exitStatus, 3);
    EXPECT_EQ(stringOf(ran.output), machine.machineID() + "\n" + machine.cacheHome().string() + "\n");
    EXPECT_TRUE(runner.masterAnswers());

    auto channel = runner.open(RemoteScript::make("echo up; exec sleep 60", RemoteToken::make("KESTROW_")));
    EXPECT_EQ(channel->output().next(), bytesOf("up\n"));
    channel->close();
    // An empty optional marks the end of a channel's output, here because the channel was closed.
    EXPECT_EQ(channel->output().next(), std::nullopt);

    EXPECT_EQ(runSSH(transport, transport.exitArguments()).exitStatus, 0);
    EXPECT_FALSE(runner.masterAnswers());
    // With the master gone the runner refuses, and does not open a connection of its own.
    EXPECT_THROW(runner.run(RemoteScript::make("true", RemoteToken::make("KESTROW_")), 10s, 10), RemoteError);
}

// The master keeps a channel's pipes until the machine's side of it ends, and a script that
// waits quietly ends only at its next write: a close (the mirror's watch at a quit) still ends
// as soon as ssh has, well before the grace for pipes held open, and the master carries on.
TEST_F(RealMasterFixture, AClosedChannelEndsAtOnceWhileTheMachinesSideStillWaits) {
    TestMachine machine;
    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    SSHCommandRunner runner(transport, local());
    auto channel = runner.open(RemoteScript::make("echo up; exec sleep 60", RemoteToken::make("KESTROW_")));
    // Waiting for the first line makes sure the script is already running on the machine; a close
    // before that would not test the case of a remote side that still waits.
    ASSERT_EQ(channel->output().next(), bytesOf("up\n"));
    const auto asked = std::chrono::steady_clock::now();
    channel->close();
    // Only close itself is timed, so it must neither wait for the sleep of 60 seconds nor use up
    // the whole grace.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, SSHChannelTunables::pipeGrace);
    EXPECT_EQ(channel->output().next(), std::nullopt);
    EXPECT_EQ(stringOf(runner.run(RemoteScript::make("echo still", RemoteToken::make("KESTROW_")), 20s, 100).output), "still\n");
    EXPECT_EQ(runSSH(transport, transport.exitArguments()).exitStatus, 0);
}

// The script goes on past its first line only once the reader has had it, so the output is
// handed over while the script runs; a reader that has enough ends an endless script at once,
// and the master carries on.
TEST_F(RealMasterFixture, AStreamedRunHandsOutputOverAsItComesAndAReaderMayStopIt) {
    TestMachine machine;
    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    // Gathers the runs the runner reports as unanswered. Neither a script's own exit status nor a
    // reader that stops early may end up here.
    std::vector<SSHCommandRunner::Unanswered> reports;
    SSHCommandRunner runner(transport, local(), nullptr, [&](const SSHCommandRunner::Unanswered& u) { reports.push_back(u); });
    // The test creates this file on its own side and the script finds it through XDG_CACHE_HOME,
    // so both must see the same folder.
    const std::filesystem::path go = machine.cacheHome() / "go";

    std::vector<std::string> pieces;
    // The wait in the script is bounded by 1000 turns of 0.01 seconds, about ten seconds, so a
    // runner that held the first line back could not hang the test. The 3,000,006 bytes in all
    // stay below the limit of 1 << 22, or 4,194,304, which is why the run must not count as
    // truncated.
    const RemoteRunResult streamed = runner.runStreaming(
        RemoteScript::make("echo first; i=0; while [ ! -e \"$XDG_CACHE_HOME/go\" ] && [ $i -lt 1000 ]; do sleep 0.01; "
                           "i=$((i + 1)); done; head -c 3000000 /dev/zero | tr '\\0' x; exit 3",
                           RemoteToken::make("KESTROW_")),
        60s, 1 << 22, nullptr, [&](std::span<const std::uint8_t> piece) {
            // A span does not own its bytes, so each piece is copied to be compared after the run.
            pieces.emplace_back(piece.begin(), piece.end());
            if (pieces.size() == 1) std::ofstream{go};
            return true;
        });
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front(), "first\n");
    // Apart from the first line the output may be split anywhere, so the pieces are joined before
    // they are compared.
    std::string handed;
    for (const std::string& piece : pieces) handed += piece;
    EXPECT_EQ(handed, "first\n" + std::string(3'000'000, 'x'));
    EXPECT_EQ(streamed.exitStatus, 3);
    EXPECT_FALSE(streamed.isTruncated);
    // Output handed to the reader is not gathered in the result a second time.
    EXPECT_TRUE(streamed.output.empty());

    std::size_t read = 0;
    const auto started = std::chrono::steady_clock::now();
    // The limit of 1 << 30 lies far above the million bytes the reader wants, so it is the
    // reader's false that ends the endless script. The result says so through isTruncated.
    const RemoteRunResult stopped = runner.runStreaming(
        RemoteScript::make("exec yes", RemoteToken::make("KESTROW_")), 60s, 1 << 30, nullptr,
        [&](std::span<const std::uint8_t> piece) {
            read += piece.size();
            return read < 1'000'000;
        });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_GE(read, 1'000'000u);
    EXPECT_TRUE(stopped.isTruncated);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(reports.empty()) << reports.front().reason;
    EXPECT_EQ(stringOf(runner.run(RemoteScript::make("echo still", RemoteToken::make("KESTROW_")), 20s, 100).output), "still\n");
    runSSH(transport, transport.exitArguments());
}

TEST_F(RealMasterFixture, ALossyLinkLosesNoOutputAndACutOneEndsTheRunInTime) {
    testing::NetworkFault network;
    TestMachine machine({.network = network.network()});
    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    SSHCommandRunner runner(transport, local());
    // One script serves the lossy, the cut and the healed link. Its 300,000 bytes do not fit in a
    // single packet, so loss can strike in the middle of the output.
    const RemoteScript bulk = RemoteScript::make("head -c 300000 /dev/zero | tr '\\0' x", RemoteToken::make("KESTROW_"));

    network.lose(20);
    const RemoteRunResult lossy = runner.run(bulk, 60s, 1 << 20);
    // TCP sends lost packets again, so loss may cost time but not a single byte.
    EXPECT_EQ(lossy.output, Bytes(300000, 'x'));

    network.partition();
    const auto cut = std::chrono::steady_clock::now();
    // The run has 3 seconds, and the check below leaves it 12 more to wind down. Without a
    // deadline of its own it would hang on a link that stays silent.
    EXPECT_THROW(runner.run(bulk, 3s, 1 << 20), RemoteError);
    EXPECT_LT(std::chrono::steady_clock::now() - cut, 15s) << "the run's own deadline ends it";

    network.heal();
    const RemoteRunResult back = runner.run(bulk, 60s, 1 << 20);
    EXPECT_EQ(back.output.size(), 300000u) << "the same master carries on once the link is back";
    runSSH(transport, transport.exitArguments());
}

// The time a TCP handshake with the address takes: one round trip.
Duration handshakeWith(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only a numeric IPv4 address gives 1 here; a host name would not be looked up.
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &peer.sin_addr), 1);
    // The clock starts after the socket and the address are ready, so only the connect is timed. A
    // failed expectation does not leave the function, so the descriptor is still closed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0) << std::strerror(errno);
    const Duration took = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    ::close(fd);
    return took;
}

TEST_F(RealMasterFixture, ADelayedLinkHoldsEveryRoundTripAndStillCuts) {
    // The delay applies each way: 25 ms out and 25 ms back give the 50 ms round trip, and the
    // checks ask for 45.
    testing::NetworkFault network(25ms);
    TestMachine machine({.network = network.network()});
    // The wire's timer may let a frame go a little early: most of the 50 ms, where an undelayed
    // link takes well under one.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_GE(handshakeWith(machine.address(), machine.port()), 45ms);

    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    SSHCommandRunner runner(transport, local());
    // The script does nothing, so the time measured below is that of the link and the channel
    // rather than of work on the machine.
    const RemoteScript nothing = RemoteScript::make("true", RemoteToken::make("KESTROW_"));
    const auto start = std::chrono::steady_clock::now();
    runner.run(nothing, 20s, 4096);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms) << "a script over the master crosses the link";

    // A link that is already delayed must still be cut and healed. The last run uses the master
    // started before the cut, since no other is started in between.
    network.partition();
    EXPECT_THROW(runner.run(nothing, 2s, 4096), RemoteError);
    network.heal();
    EXPECT_NO_THROW(runner.run(nothing, 20s, 4096));
    runSSH(transport, transport.exitArguments());
}

TEST_F(RealMasterFixture, TheFolderQuestionAnswersAsTheMachinesAccountSeesIt) {
    TestMachine machine;
    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    SSHCommandRunner runner(transport, local());
    namespace fs = std::filesystem;
    const fs::path place = machine.folder() / "places";
    // The \t in this literal is a tab, so the name holds a quote and a tab, and the one with
    // "back" holds a single backslash. These are the characters that shell quoting, or an answer
    // split at tabs, could spoil.
    fs::create_directories(place / "it's\there");
    fs::create_directories(place / "denied/inside");
    fs::create_directories(place / "back\\slash");
    fs::permissions(place / "denied", fs::perms::owner_all);  // root's, so the account may not enter it
    std::ofstream(place / "file") << "x";
    fs::create_symlink(place / "nowhere", place / "dangling");
    // The home folder is asked of the machine, as the account there sees it. printf adds no
    // newline, so the output is the path itself.
    const std::string home = stringOf(runner.run(RemoteScript::make("printf %s \"$HOME\"", RemoteToken::make("KESTROW_")), 20s, 4096).output);
    ASSERT_FALSE(home.empty());

    using Answer = RemoteFolderAnswer;
    // Only a folder counts as existing: a file and a link to nothing are both missing. A lone
    // tilde, with or without a slash, means the home folder, while a tilde followed by a user's
    // name is not expanded, so even the account's own name is missing.
    const std::pair<std::string, Answer> cases[] = {
        {place.string(), Answer::exists(place.string())},
        {(place / "it's\there").string(), Answer::exists((place / "it's\there").string())},
        {(place / "back\\slash").string(), Answer::exists((place / "back\\slash").string())},
        {(place / "file").string(), Answer::missing()},
        {(place / "dangling").string(), Answer::missing()},
        {(place / "gone").string(), Answer::missing()},
        {(place / "denied").string(), Answer::unknown("it cannot be entered")},
        {"~", Answer::exists(home)},
        {"~/", Answer::exists(home)},
        {"~" + std::string(TestMachine::user), Answer::missing()},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        const RemoteRunResult ran = runner.run(RemoteFolderQuestion::script(path), 10s, 65536);
        EXPECT_EQ(RemoteFolderQuestion::answer(ran.output, "box"), expected);
    }
    // The parent folder cannot be entered, so the machine cannot tell whether this one exists. The
    // answer has to be unknown with the reason given, since missing would be a false claim, and
    // the reason must fit on one line.
    const RemoteRunResult inside = runner.run(RemoteFolderQuestion::script((place / "denied/inside").string()), 10s, 65536);
    const Answer refused = RemoteFolderQuestion::answer(inside.output, "box");
    EXPECT_EQ(refused.kind, Answer::Kind::unknown);
    EXPECT_NE(refused.text.find("Permission denied"), std::string::npos) << refused.text;
    EXPECT_EQ(refused.text.find('\n'), std::string::npos);
    runSSH(transport, transport.exitArguments());
}

TEST(RemoteFolderQuestionTests, AnswersAndReasons) {
    using Answer = RemoteFolderAnswer;
    // An answer is one line: a word, then for yes and unknown a tab and the rest. Blank lines
    // around it are ignored, and only the first tab separates, so "yes", tab, "/a", tab, "b" gives
    // the path "/a", tab, "b". A missing tab, no output or a second line makes it unreadable,
    // which counts as unknown and not as missing.
    const std::pair<std::string, Answer> cases[] = {
        {"no\n", Answer::missing()},
        {"\nyes\t/a\tb\n\n", Answer::exists("/a\tb")},
        {"unknown\tls: cannot access\n", Answer::unknown("ls: cannot access")},
        {"yes/a\n", Answer::unknown("box answered something Moorwick can't read")},
        {"", Answer::unknown("box answered something Moorwick can't read")},
        {"no\nno\n", Answer::unknown("box answered something Moorwick can't read")},
    };
    for (const auto& [output, expected] : cases) EXPECT_EQ(RemoteFolderQuestion::answer(bytesOf(output), "box"), expected) << output;
    EXPECT_EQ(RemoteFolderQuestion::reasonOf(RemoteError::timedOut(10s)), "no answer within 10 s");
    EXPECT_EQ(RemoteFolderQuestion::reasonOf(RemoteError::notConnected()), "not connected");
    EXPECT_EQ(RemoteFolderQuestion::reasonOf(RemoteError::unreachable("the connection dropped")), "the connection dropped");
    // An exception that is not a RemoteError gives its own text as the reason.
    EXPECT_EQ(RemoteFolderQuestion::reasonOf(std::runtime_error("odd")), "odd");
}

TEST_F(RealMasterFixture, AMachineAllowingTwoSessionsRefusesTheThird) {
    TestMachine machine({.maxSessions = 2});
    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    auto budget = RemoteChannelBudget::make();
    SSHCommandRunner runner(transport, local(), nullptr, nullptr, false, budget);
    auto first = runner.open(RemoteScript::make("echo 1; exec sleep 60", RemoteToken::make("KESTROW_")));
    auto second = runner.open(RemoteScript::make("echo 2; exec sleep 60", RemoteToken::make("KESTROW_")));
    // Both first lines must arrive before the third run, as only then are the two allowed sessions
    // surely taken.
    ASSERT_EQ(first->output().next(), bytesOf("1\n"));
    ASSERT_EQ(second->output().next(), bytesOf("2\n"));
    // The error is caught by hand because its value matters: the refusal must be told apart from a
    // timeout or a lost connection.
    try {
        runner.run(RemoteScript::make("echo 3", RemoteToken::make("KESTROW_")), 20s, 100);
        FAIL() << "a third session was allowed";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::refused("the computer refused another channel: every one it allows is in use"));
    }
    // The refused run is over, yet the budget counts one channel as lingering.
    EXPECT_EQ(budget->usage().lingering, 1);
    // Opening does not throw when the machine has no session left; the refusal shows at the first
    // read, so a caller has to expect it there.
    auto third = runner.open(RemoteScript::make("echo 3", RemoteToken::make("KESTROW_")));
    EXPECT_THROW(third->output().next(), RemoteError);
    first->close();
    second->close();
    runSSH(transport, transport.exitArguments());
}

TEST_F(RealMasterFixture, TheSocketOfAKilledMasterIsStale) {
    TestMachine machine;
    const SSHTransport transport = machine.transport();
    ASSERT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
    const CommandResult config = runSSH(transport, transport.configArguments());
    // The path is taken from the configuration ssh prints for this transport, so the test looks at
    // the very socket ssh uses.
    const std::optional<std::string> socket = SSHTransport::controlPathInConfig(config.outputText());
    ASSERT_TRUE(socket);
    EXPECT_EQ(std::filesystem::path(*socket).parent_path(), transport.controlDirectory);
    // While the master lives its socket must be left alone, and the call reports that with false.
    EXPECT_FALSE(ControlDirectory::removeStaleSocket(*socket, transport.controlDirectory));
    const pid_t master = masterPID(transport);
    // A process id of -1, which masterPID returns when it finds none, would make kill signal every
    // process it may reach, so the test has to stop here first.
    ASSERT_GT(master, 1);
    ::kill(master, SIGKILL);
    // The signal takes effect some time after kill returns, so the check is repeated until no
    // master answers.
    ASSERT_TRUE(testing::eventually([&] { return runSSH(transport, transport.checkArguments()).exitStatus != 0; }));
    // A killed process cannot clean up after itself, so the socket's file is still there. If it
    // were not, the removal below would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(*socket));
    EXPECT_TRUE(ControlDirectory::removeStaleSocket(*socket, transport.controlDirectory));
    EXPECT_FALSE(std::filesystem::exists(*socket));
}

// The viewer of a session held in tmux on a machine is the agent's terminal: when the master it
// rides goes, ssh's own notice that the shared connection closed stays out of it, where a plain
// terminal channel prints it.
TEST_F(RealMasterFixture, TheViewersTerminalGetsNoNoticeWhenItsMasterGoes) {
    TestMachine machine;
    const SSHTransport transport = machine.transport();
    const passwd* account = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(account);
    // The port in the name keeps the tmux servers of machines running side by side apart.
    const std::string server = "view-" + std::to_string(machine.port());
    // tmux keeps the socket of a server named with -L in a folder called tmux- and the user's
    // number. This path therefore means the same server that the commands below reach by name.
    const RemoteHeldTmux tmux{"/usr/bin/tmux",
                              (machine.tmuxFolder() / ("tmux-" + std::to_string(account->pw_uid)) / server).string(), "",
                              "3.3a", false};
    // What the terminal of ssh with these arguments shows, from the start until the master goes.
    const auto shownUntilTheMasterGoes = [&](const std::vector<std::string>& arguments) {
        // Each call starts a master and a held session of its own, because the call before ended
        // both.
        EXPECT_EQ(runSSH(transport, transport.masterArguments()).exitStatus, 0);
        EXPECT_EQ(runSSH(transport, transport.channelArguments("tmux -L " + server + " new-session -d -s ks-1 'sleep 600'", false))
                      .exitStatus,
                  0);
        // script takes its command as one line for a shell, so each argument is quoted to reach
        // ssh unchanged.
        std::string line = transport.executable.string();
        for (const std::string& word : arguments) line += " " + RemoteQuoting::singleQuoted(word);
        Command viewer;
        // script gives ssh a terminal, which a plain run would not, and copies what it shows to
        // the output. The recording itself goes to /dev/null.
        viewer.executable = "/usr/bin/script";
        viewer.arguments = {"-qfec", line, "/dev/null"};
        viewer.environment = transport.environment;
        viewer.environment["TERM"] = "xterm-256color";
        viewer.inheritsEnvironment = true;
        viewer.timeout = 60s;
        viewer.outputLimit = 1 << 20;
        std::optional<CommandResult> shown;
        // The viewer runs until its ssh ends, so it needs a thread while this one goes on. The
        // thread writes shown, which is read only after the join.
        std::thread viewing([&] { shown = local()->run(viewer); });
        // The master may go only once tmux lists a client; ended earlier, it would test a viewer
        // that never attached. A failure here is noted without leaving, because the thread must
        // still be joined.
        const bool attached = testing::eventually([&] {
            return !runSSH(transport, transport.channelArguments("tmux -L " + server + " list-clients", false)).outputText().empty();
        });
        EXPECT_TRUE(attached);
        runSSH(transport, transport.exitArguments());
        viewing.join();
        // The master is gone, so this goes over a fresh connection. Ending the tmux server frees
        // the session name ks-1 for the next call.
        runSSH(machine.transport(), {"-o", "BatchMode=yes", "--", transport.destination, "tmux -L " + server + " kill-server"});
        return shown ? shown->outputText() : std::string();
    };
    // The equals sign makes tmux match the session's name exactly and not by its beginning.
    const std::string command = RemoteQuoting::terminalCommandLine({tmux.executable, "-u", "-S", tmux.socket, "attach", "-t", "=ks-1"});
    // The plain channel comes first as the counterpart: it must show the notice, or its absence
    // from the viewer would prove nothing.
    EXPECT_NE(shownUntilTheMasterGoes(transport.channelArguments(command, true)).find("Shared connection"), std::string::npos);
    EXPECT_EQ(shownUntilTheMasterGoes(transport.viewerArguments(tmux, "ks-1")).find("Shared connection"), std::string::npos);
}

TEST_F(RealMasterFixture, BatchModeRefusesWhatNeedsAPersonAndOddDestinations) {
    TestMachine machine({.passphrase = "secret"});
    SSHTransport transport = machine.transport();
    const CommandResult locked = runSSH(transport, transport.masterArguments());
    // ssh keeps 255 for its own failures. The locked key cannot be opened without asking for its
    // passphrase, which batch mode rules out, so the login is refused instead of waiting.
    EXPECT_EQ(locked.exitStatus, 255);
    EXPECT_NE(SSHCommandRunner::lastLine(locked.errorText()).value_or("").find("Permission denied"), std::string::npos)
        << locked.errorText();

    const std::filesystem::path marker = machine.folder() / "ran";
    // If a shell expanded this destination on the way to ssh, the touch would run and the marker
    // would appear. It has to arrive as plain text, which names no host, so ssh fails and the file
    // stays absent.
    transport.destination = "$(touch " + marker.string() + ")";
    const CommandResult odd = runSSH(transport, transport.masterArguments());
    EXPECT_NE(odd.exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kestrow
