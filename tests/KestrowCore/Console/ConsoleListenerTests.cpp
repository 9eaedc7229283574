/*
 * Drives ConsoleListener over a real Unix socket, mostly with the real hook program as its client.
 * A test authorizes an execution, token and process, starts the listener, and runs the hook on a
 * second thread while it takes the request from the stream and responds. A plain socket client
 * stands in where a peer must stay silent, send too little or see the raw bytes. The answer budget
 * runs on a manual clock that tests move by hand, while sockets and child processes run in real
 * time, so changes seen from outside are polled with eventually.
 */
#include "KestrowCore/Console/ConsoleListener.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowCore/Console/ConsoleToken.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/ConsoleFallback.h"
#include "KestrowModel/ConsoleRequest.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr auto budget = std::chrono::seconds(20);

// Each instance is a new identity, so a request made for one console cannot match the
// authorization of another.
struct Console {
    ExecutionID execution = ExecutionID::random();
    std::string token = ConsoleToken::make();
};

// What the real hook helper prints as the prompt's context, run with this environment.
std::string hookAnswer(const std::filesystem::path& socket, const Command::Environment& environment,
                       const std::string& prompt, std::string* complaint = nullptr) {
    Command command;
    command.executable = KESTROW_HOOK_PROGRAM;
    command.arguments = {"console", socket.string()};
    command.timeout = std::chrono::seconds(60);
    command.outputLimit = 1 << 20;
    command.environment = environment;
    // The prompt goes through the JSON writer, which escapes quotes and line ends, so any valid
    // UTF-8 prompt can be passed.
    command.standardInput = bytesOf(json::compactText(Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", prompt}}));
    CommandResult result = SystemCommandRunner(200ms).run(command);
    // The hook has to exit with 0 even when it was refused or found no listener. Those cases show
    // only in the text it prints and in its error output.
    EXPECT_EQ(result.exitStatus, 0) << result.errorText();
    if (complaint) *complaint = result.errorText();
    std::optional<Json> output = json::parse(result.outputText());
    // Output that is not JSON is recorded as a failure and gives an empty string, so the caller's
    // comparison can still run instead of reading an empty optional.
    if (!output) {
        ADD_FAILURE() << "the hook printed " << result.outputText();
        return {};
    }
    return (*output)["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

// The same, run as the console agent runs it.
std::string hookAnswer(const std::filesystem::path& socket, const Console& console, const std::string& prompt) {
    return hookAnswer(socket,
                      {{"KESTROW_EXECUTION_ID", console.execution.text()},
                       {std::string(ConsoleEnvelope::tokenVariable), console.token}},
                      prompt);
}

// A client of this process, for what the hook helper never does.
int connectTo(const std::filesystem::path& socket) {
    int fd = ConsoleSocketIO::connect(socket);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
}

// What the listener wrote before closing; none when it is still open after `patience`. A close
// with our request unread resets the connection, which counts as closed.
std::optional<std::string> readUntilClosed(int fd, std::chrono::milliseconds patience = 20s) {
    // Splits the wait into whole seconds and microseconds: 1500 ms gives 1 and 500000. The timeout
    // holds for each read, so the wait begins again after every chunk received.
    timeval timeout{static_cast<time_t>(patience.count() / 1000), static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    char chunk[4096];
    while (true) {
        // A count of 0 means the peer closed in the normal way. An interrupted read is tried
        // again, and a timeout ends in the last branch with none, which keeps "still open" apart
        // from "closed without a word", the empty string.
        ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) received.append(chunk, static_cast<std::size_t>(count));
        else if (count == 0 || errno == ECONNRESET) return received;
        else if (errno != EINTR) return std::nullopt;
    }
}

class ConsoleListenerTest : public ::testing::Test {
protected:
    // The budget is counted on the manual clock and passes only when a test advances it. The
    // connection deadline is not: the test that sets 300 ms sees it expire without touching the
    // clock.
    ConsoleListener::Options options(Duration connectionDeadline = std::chrono::seconds(24)) {
        return {folder / "console.sock", budget, connectionDeadline, &clock};
    }

    testing::TempDir folder{"kcl"};
    // Listeners are local to the test bodies and hold a pointer to this clock. As a fixture member
    // it is destroyed after them.
    ManualContinuousClock clock;
    SystemProcessInspector inspector;
};

TEST_F(ConsoleListenerTest, StartsOnceInAPrivateFolderAndLeavesNoSocketBehind) {
    testing::TempDir shared{"kcl"};
    ::chmod(shared.path().c_str(), 0755);
    // An ordinary file already lies at the socket's path, and start has to replace it instead of
    // failing because the address is in use.
    shared.write("console.sock", "stale");
    ConsoleListener listener({shared / "console.sock", budget, budget, &clock}, inspector);
    listener.start();
    // A second start while running must change nothing, whereas a start after stop, further down,
    // has to open the socket again.
    listener.start();
    struct stat socketStat {};
    struct stat folderStat {};
    ASSERT_EQ(::lstat((shared / "console.sock").c_str(), &socketStat), 0);
    // The folder was made 0755 above, so finding 0700 here proves that start tightened it. lstat
    // reports on the path itself and would not follow a link to something else.
    ASSERT_EQ(::lstat(shared.path().c_str(), &folderStat), 0);
    EXPECT_TRUE(S_ISSOCK(socketStat.st_mode));
    EXPECT_EQ(socketStat.st_mode & 07777, 0600u);
    EXPECT_EQ(folderStat.st_mode & 07777, 0700u);
    listener.stop();
    EXPECT_FALSE(std::filesystem::exists(shared / "console.sock"));
    listener.start();
    EXPECT_TRUE(listener.isStarted());
}

TEST_F(ConsoleListenerTest, ASocketPathLongerThanTheSystemTakesFailsBeforeAnySocketIsMade) {
    std::string base = folder.path().string() + "/";
    // On Linux the address field holds 108 bytes including the closing zero, so 107 is the longest
    // path that fits.
    for (std::size_t length : {std::size_t{107}, std::size_t{108}}) {
        // Pads the file name until the whole path has the wanted length: with a base of 30 bytes,
        // 77 letters make 107. The base must be shorter than that, as the unsigned subtraction
        // would otherwise wrap.
        std::filesystem::path path = base + std::string(length - base.size(), 's');
        ConsoleListener listener({path, budget, budget, &clock}, inspector);
        if (length == 107) {
            EXPECT_NO_THROW(listener.start());
            EXPECT_TRUE(std::filesystem::exists(path));
            continue;
        }
        try {
            listener.start();
            ADD_FAILURE() << "a path of 108 bytes was bound";
        } catch (const ConsoleListener::StartFailure& failure) {
            EXPECT_EQ(failure.call(), "bind");
            EXPECT_EQ(failure.code(), ENAMETOOLONG);
            EXPECT_EQ(failure.description(), std::string("bind: ") + std::strerror(ENAMETOOLONG));
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(ConsoleListenerTest, TheRunningConsolesHookGetsItsAnswerAndOnlyItsFirst) {
    ConsoleListener listener(options(), inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    Console console;
    // The hook is started by this test process, so authorizing its own process id makes the hook
    // count as running inside the console's pane.
    listener.authorize(console.execution, console.token, ::getpid());
    listener.start();

    // hookAnswer blocks until the hook exits, and the hook waits for the response given below. On
    // the same thread the two would wait for each other until a timeout.
    auto answered = std::async(std::launch::async, [&] { return hookAnswer(folder / "console.sock", console, "list ✓"); });
    std::optional<ConsoleListener::Request> request = requests.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->execution, console.execution);
    EXPECT_EQ(request->prompt, "list ✓");
    // The description gives the prompt's size and not its text. The size is in bytes: five for
    // "list " and three for the check mark make 8.
    EXPECT_EQ(request->description(), "console request from " + console.execution.text() + ", 8 bytes");
    request->respond("1. Login redirect (sitesweep)");
    // Only the first response counts. This one has to be ignored without an error and must not
    // reach the hook.
    request->respond("a second answer");
    EXPECT_EQ(answered.get(), "1. Login redirect (sitesweep)");
    EXPECT_TRUE(eventually([&] { return listener.inFlight() == 0; }));
}

TEST_F(ConsoleListenerTest, RequestsFromAnyoneButTheRunningConsoleAreRefused) {
    testing::LogCapture log;
    ConsoleListener listener(options(), inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    listener.start();
    Console console;
    pid_t stranger = 0;
    const char* sleepArguments[] = {"sleep", "60", nullptr};
    // A live process that is not an ancestor of the hook. Authorizing it gives a valid token whose
    // sender is in the wrong place.
    ASSERT_EQ(::posix_spawnp(&stranger, "sleep", nullptr, nullptr, const_cast<char**>(sleepArguments), environ), 0);

    auto withToken = [&](std::string token) { return Console{console.execution, std::move(token)}; };
    std::string oneCharacterOff = console.token;
    // The replacement always differs from the character it replaces, and the length stays the
    // same, so this case cannot be refused for its length alone.
    oneCharacterOff[30] = oneCharacterOff[30] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Console sender;
        const char* logged;
    };
    const char* notRunning = "console socket: refused a request from a console that is not the running one";
    // The order of these rows matters. An empty arrange step keeps the authorization from the rows
    // above: the wrong length and the wrong execution are tried while the real token is in force.
    // The first row needs a listener that has never been given one.
    std::vector<Case> cases = {
        {"before any authorisation", [] {}, console, notRunning},
        {"a token one character off", [&] { listener.authorize(console.execution, console.token, ::getpid()); },
         withToken(oneCharacterOff), notRunning},
        {"a token of another length", [] {}, withToken(console.token + "0"), notRunning},
        {"another execution", [] {}, Console{ExecutionID::random(), console.token}, notRunning},
        {"a sender outside the console's pane",
         [&] { listener.authorize(console.execution, console.token, stranger); }, console,
         "console socket: refused a request from outside the console's pane"},
        {"a console whose process is not known",
         [&] { listener.authorize(console.execution, console.token, std::nullopt); }, console,
         "console socket: refused a request from outside the console's pane"},
        {"after revoking", [&] {
             listener.authorize(console.execution, console.token, ::getpid());
             listener.revoke();
         }, console, notRunning},
    };
    for (const Case& testCase : cases) {
        // Several rows expect the same log line, so the lines of the row before must be gone or
        // they would satisfy this one.
        log.clear();
        testCase.arrange();
        // The sender gets the same refusal text whatever the reason. What went wrong is told apart
        // only in the log, which is why both are checked.
        EXPECT_EQ(hookAnswer(folder / "console.sock", testCase.sender, "new demo"), ConsoleFallback::refused)
            << testCase.name;
        std::vector<std::string> messages = log.messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& line) { return line.starts_with(testCase.logged); }))
            << testCase.name;
    }
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    // Where nothing listens, the helper says Moorwick may not be running.
    EXPECT_EQ(hookAnswer(folder / "no-such.sock", console, "list"), ConsoleFallback::unreachable);
    // An agent that is not the console asks nothing, and is told so rather than that Moorwick is away.
    const std::string tokenVariable(ConsoleEnvelope::tokenVariable);
    const std::string missing = "the console's execution or token is missing from the environment";
    // Nothing set, only the token, only the execution, and both set with an execution that does
    // not parse: in each case the hook has to stop by itself and put the reason in its error
    // output.
    const std::pair<Command::Environment, std::string> strangers[] = {
        {Command::Environment{}, missing},
        {Command::Environment{{tokenVariable, console.token}}, missing},
        {Command::Environment{{"KESTROW_EXECUTION_ID", console.execution.text()}}, missing},
        {Command::Environment{{"KESTROW_EXECUTION_ID", "not an id"}, {tokenVariable, console.token}},
         "the console's execution in the environment is malformed: it is not an identifier"},
    };
    for (const auto& [notTheConsole, why] : strangers) {
        std::string complaint;
        EXPECT_EQ(hookAnswer(folder / "console.sock", notTheConsole, "list", &complaint), ConsoleFallback::notTheConsole)
            << notTheConsole.size();
        EXPECT_NE(complaint.find(why), std::string::npos) << complaint;
    }

    // Nothing of the refused requests reached the phone console: the first it sees is this one.
    listener.authorize(console.execution, console.token, ::getpid());
    auto answered = std::async(std::launch::async, [&] { return hookAnswer(folder / "console.sock", console, "list"); });
    std::optional<ConsoleListener::Request> request = requests.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->prompt, "list");
    request->respond("ok");
    EXPECT_EQ(answered.get(), "ok");
}

TEST_F(ConsoleListenerTest, AnAnswerAfterTheBudgetGetsTheFallbackAndTheRequestIsNoLongerAwaited) {
    ConsoleListener listener(options(), inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    Console console;
    listener.authorize(console.execution, console.token, ::getpid());
    listener.start();

    auto answered = std::async(std::launch::async, [&] { return hookAnswer(folder / "console.sock", console, "list"); });
    std::optional<ConsoleListener::Request> request = requests.next();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isAwaited());
    // Waits until the listener sleeps on the clock, so that the advance meets a wait that has
    // already begun.
    clock.waitForSleepers(1);
    // The full 20 seconds pass at once, well inside the 60 real seconds the hook is allowed to
    // run.
    clock.advance(budget);
    EXPECT_EQ(answered.get(), ConsoleFallback::tooSlow);
    EXPECT_FALSE(request->isAwaited());
    // The hook has already exited with the fallback here, so this response has nobody to go to and
    // must simply be dropped.
    request->respond("too late");
}

TEST_F(ConsoleListenerTest, AFifthConnectionIsClosedUnreadWhileFourWait) {
    ConsoleListener listener(options(), inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    Console console;
    listener.authorize(console.execution, console.token, ::getpid());
    listener.start();

    std::vector<std::future<std::string>> hooks;
    for (int index = 0; index < ConsoleListener::connectionLimit; ++index) {
        hooks.push_back(std::async(std::launch::async, [&, index] {
            return hookAnswer(folder / "console.sock", console, "hook " + std::to_string(index));
        }));
    }
    std::vector<ConsoleListener::Request> waiting;
    while (waiting.size() < hooks.size()) waiting.push_back(*requests.next());
    // Taking a request from the stream does not answer it. All four connections are still open
    // here, which is the state the fifth one has to meet.
    EXPECT_EQ(listener.inFlight(), 4);

    // A plain client is used because hookAnswer returns only what the hook prints. Here the point
    // is that the listener wrote no bytes at all before closing.
    int fifth = connectTo(folder / "console.sock");
    Bytes frame = ConsoleRequest{console.execution, console.token, "fifth"}.encoded();
    ::send(fifth, frame.data(), frame.size(), MSG_NOSIGNAL);
    EXPECT_EQ(readUntilClosed(fifth), "");
    ::close(fifth);

    for (const auto& request : waiting) request.respond("answer to " + request.prompt);
    std::vector<std::string> answers;
    for (auto& hook : hooks) answers.push_back(hook.get());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"answer to hook 0", "answer to hook 1", "answer to hook 2",
                                                 "answer to hook 3"}));
    EXPECT_TRUE(eventually([&] { return listener.inFlight() == 0; }));
}

// Peers that connect and send nothing hold no place among the requests: the console's hook is
// answered at once beside them, long before their deadline.
TEST_F(ConsoleListenerTest, IdlePeersDoNotKeepTheConsoleFromBeingAnswered) {
    ConsoleListener listener(options(), inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    Console console;
    listener.authorize(console.execution, console.token, ::getpid());
    listener.start();
    std::vector<int> idle;
    for (int index = 0; index < 6; ++index) idle.push_back(connectTo(folder / "console.sock"));
    // Six is more than the four requests that may wait, and inFlight counts silent peers too.
    // Waiting for all six makes sure they are held before the hook connects.
    ASSERT_TRUE(eventually([&] { return listener.inFlight() == 6; }));

    auto hook = std::async(std::launch::async, [&] { return hookAnswer(folder / "console.sock", console, "beside idle peers"); });
    const std::optional<ConsoleListener::Request> request = requests.next();
    ASSERT_TRUE(request);
    request->respond("answered");
    // Ten seconds is less than the 24-second connection deadline, so an answer that came only
    // after the idle peers had timed out would fail here.
    ASSERT_EQ(hook.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(hook.get(), "answered");
    for (int fd : idle) ::close(fd);
    EXPECT_TRUE(eventually([&] { return listener.inFlight() == 0; }));
}

TEST_F(ConsoleListenerTest, APeerThatSendsTooLittleIsClosedUnansweredAtTheConnectionDeadline) {
    ConsoleListener listener(options(300ms), inspector);
    Console console;
    listener.authorize(console.execution, console.token, ::getpid());
    listener.start();
    // One peer sends nothing. The other announces 40 bytes in its first line and follows with only
    // 6, so the listener has started on a message that never ends.
    for (std::string sent : {std::string(), std::string("{\"bytes\":40}\n{\"exec")}) {
        int fd = connectTo(folder / "console.sock");
        ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
        // The empty string means closed without an answer. A connection still open after the
        // default 20 seconds would give none and fail.
        EXPECT_EQ(readUntilClosed(fd), "") << sent;
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return listener.inFlight() == 0; }));
}

// With every descriptor taken, a pending connection cannot be accepted and stays readable: the
// listener must drop it rather than wake for it again and again, and serve again once descriptors
// are free.
TEST_F(ConsoleListenerTest, RunningOutOfDescriptorsDropsAConnectionAndServingGoesOnAfterwards) {
    ConsoleListener listener(options(), inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    Console console;
    listener.authorize(console.execution, console.token, ::getpid());
    listener.start();

    // The client's socket is made while descriptors can still be had. Once the table is full,
    // connect needs no new one on this side.
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    std::vector<int> fillers;
    {
        rlimit low = original;
        // Lowers only the soft limit, so the old value can be restored without privileges. It also
        // keeps the filling loop short: for a client descriptor of 12 the limit becomes 128.
        low.rlim_cur = static_cast<rlim_t>(std::max(client, 64) + 64);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        // The limit belongs to the whole process, so the listener's thread runs out of descriptors
        // together with this loop, which ends at the first open that fails.
        while (true) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fillers.push_back(fd);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder / "console.sock").string();
        std::copy(path.begin(), path.end(), address.sun_path);
        // The kernel completes a connect once the connection is in the listening socket's queue,
        // so this succeeds although the listener has no descriptor to accept it with.
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        std::optional<std::string> received = readUntilClosed(client);
        // The read above is over before any descriptor is given back, so the close it saw happened
        // while none were free. The hook below can start only after this, as running a program
        // needs descriptors of its own.
        for (int fd : fillers) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &original);
        EXPECT_EQ(received, "");
        ::close(client);
    }

    auto answered = std::async(std::launch::async, [&] { return hookAnswer(folder / "console.sock", console, "list"); });
    std::optional<ConsoleListener::Request> request = requests.next();
    ASSERT_TRUE(request);
    request->respond("served");
    EXPECT_EQ(answered.get(), "served");
}

TEST(ConsoleListenerPeers, APeerOfAnotherUserIsRefusedUnread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the listener runs as nobody and root connects to it";
    }
    testing::TempDir folder{"kcl"};
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The listener's process will run as nobody and has to create its socket in this folder, so
    // nobody must own it.
    ASSERT_EQ(::chown(folder.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::filesystem::path socket = folder / "console.sock";

    // The client is a process of its own, forked while this one has a single thread: the
    // listener's process is forked next, and a fork beside a running thread may inherit a lock
    // that thread held and never get it.
    const Console console;
    // Built before the fork, so the child has its own copy ready and only needs to wait, connect
    // and send.
    const Bytes frame = ConsoleRequest{console.execution, console.token, "list"}.encoded();
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        // The child leaves through _exit, so it neither returns into the test runner nor removes
        // the folder the parent still uses. Its status names the step that failed: 2 for a socket
        // that never appeared, 3 for no connection, 4 for one that stayed open or carried an
        // answer.
        if (!eventually([&] { return std::filesystem::exists(socket); })) ::_exit(2);
        const int fd = ConsoleSocketIO::connect(socket);
        if (fd < 0) ::_exit(3);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        ::_exit(readUntilClosed(fd) == std::optional<std::string>("") ? 0 : 4);
    }
    int status = testing::runAsNobody([&] {
        testing::LogCapture log;
        SystemProcessInspector inspector;
        ConsoleListener listener({socket, budget, budget}, inspector);
        listener.start();
        // The refusal is logged before its connection is closed: wait for both.
        bool refused = eventually([&] {
            // Nothing in flight is also true before the client has connected, so that count alone
            // would prove nothing. It is the logged refusal that shows the peer was seen.
            std::vector<std::string> messages = log.messages();
            return std::find(messages.begin(), messages.end(), "console socket: refused a peer that is not this user") !=
                       messages.end() &&
                   listener.inFlight() == 0;
        });
        // The outcome leaves as an exit status, because an expectation that failed in the other
        // process would not be counted in this one.
        return refused ? 0 : 1;
    });
    int clientStatus = 0;
    ::waitpid(client, &clientStatus, 0);
    // The exit status has a meaning only if the child ended normally, so that is asked first; a
    // child killed by a signal fails the test.
    EXPECT_TRUE(WIFEXITED(clientStatus) && WEXITSTATUS(clientStatus) == 0) << "client status " << clientStatus;
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kestrow
