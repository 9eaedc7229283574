/*
 * Drives a PhoneConsole from outside, with its process and the survey of its sessions faked and
 * the listener, the settings and the state file real. The fixture's make() joins these into one
 * console; a test then flips the setting, sends messages over the Unix socket from another thread
 * or advances a manual clock, and waits with settles() until status, launches or key presses show
 * the outcome. The fakes hold both what a test scripts and what the console did, and
 * RecordingProcess guards its own with a mutex because launches run off the test's thread. Timed
 * tests must see the console's loops asleep on the clock before they advance it. The plain tests
 * near the end check the saved state's text and the note log without a console.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowModel/ConsoleReply.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Phone/PhoneConsoleProcess.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowBase/EventHub.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "KestrowUI/Phone/PhoneConsoleState.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow {

// GoogleTest finds this by argument-dependent lookup, so it must stand in kestrow itself; inside
// the unnamed namespace below it would not be found, and a failed comparison would print raw bytes
// instead of the encoded text.
void PrintTo(const PhoneConsoleState& state, std::ostream* out) {
    *out << state.encoded();
}

namespace {

using namespace std::chrono_literals;

using testing::settles;

// A console execution as a survey would list it: its process is this test's own, so the process id
// names one that is running. It starts without an exit status; callers set one to get an execution
// that has ended.
Execution consoleExecution(ExecutionID id, Date startedAt) {
    Execution execution{id, ProviderID::claude, "/c/", startedAt, false, ProcessRef::local(::getpid()), std::nullopt,
                        ExecutionHost{ExecutionHost::Tmux{"s", "console"}}};
    execution.role = ExecutionRole::console;
    return execution;
}

// The console process, faked: each launch gives a new live execution whose pane is this test's
// own process, so that requests sent from here pass the listener's pane rule. The screen, the
// keys pressed and the text typed are the test's; a stop ends the execution unless told not to.
class RecordingProcess final : public PhoneConsoleProcess {
public:
    // The options are recorded before the gate and before a scripted failure, so `launches` counts
    // attempts under way and attempts that threw, while `launched` and `live` get only those that
    // came through.
    Started launch(const ConsoleLaunchOptions& options) override {
        // The gate is taken out under the lock but waited on without it. A wait with the mutex
        // held would block read(), through which a test learns that the launch has begun, and the
        // test would never reach the line that opens the gate.
        std::future<void> gate;
        {
            std::lock_guard lock(mutex);
            launches.push_back(options);
            if (held) gate = held->get_future();
        }
        if (gate.valid()) gate.wait();
        std::lock_guard lock(mutex);
        // With the promise gone, later launches go straight through.
        held.reset();
        // The failure stays set, so each launch throws until a test clears it.
        if (failure) throw *failure;
        // The token carries the number of attempts so far, failed ones included: the first launch
        // gives "token-1", the next "token-2". Tests that send messages rely on this numbering.
        Started started{ExecutionID::random(), "token-" + std::to_string(launches.size()), ::getpid()};
        launched.push_back(started.execution);
        live.insert(started.execution);
        record.push_back("launch " + started.execution.text());
        return started;
    }
    void stop(const ExecutionID& execution) override {
        std::lock_guard lock(mutex);
        stopped.push_back(execution);
        record.push_back("stop " + execution.text());
        if (endsOnStop) live.erase(execution);
    }
    void kill(const ExecutionID& execution) override {
        std::lock_guard lock(mutex);
        record.push_back("kill " + execution.text());
        if (endsOnKill) live.erase(execution);
    }
    void discard(const ExecutionID& execution) override {
        std::lock_guard lock(mutex);
        discarded.push_back(execution);
    }
    // Knows only the tokens a test put in. launch() does not add its own here, so a console counts
    // as having a kept token just where a case says so.
    std::optional<std::string> token(const ExecutionID& execution) override {
        std::lock_guard lock(mutex);
        auto found = tokens.find(execution);
        return found == tokens.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> screen(const ExecutionID&) override {
        std::lock_guard lock(mutex);
        return shown;
    }
    // `onPress` runs with the mutex held and changes the screen in place, so the next screen()
    // already shows the effect of the key. A handler must use the reference it is given: read() or
    // write() from inside it would lock the same non-recursive mutex again.
    bool press(const std::vector<TerminalKey>& keys, const ExecutionID&) override {
        std::lock_guard lock(mutex);
        presses.push_back(keys);
        for (TerminalKey key : keys) {
            if (onPress) onPress(key, shown);
        }
        return true;
    }
    bool typeLiterally(const std::string& text, const ExecutionID&) override {
        std::lock_guard lock(mutex);
        typed.push_back(text);
        return true;
    }
    bool isLive(const ExecutionID& execution) override {
        std::lock_guard lock(mutex);
        return live.contains(execution);
    }
    // Hands the scripted list over once; a second call gets an empty list, so no console can be
    // taken back twice.
    std::optional<std::vector<HostedSurvey::Adoption>> adoptConsoles() override {
        std::lock_guard lock(mutex);
        return std::exchange(adoptable, std::vector<HostedSurvey::Adoption>{});
    }
    Stream<ProcessEvent> events() override { return hub.subscribe(); }

    // The console ends by itself.
    void end(const ExecutionID& execution, std::optional<ExitStatus> exit) {
        {
            // The lock ends before the event is posted, since a subscriber that asks isLive() in
            // response needs the same mutex. By then the execution is already out of `live`, so
            // event and liveness agree.
            std::lock_guard lock(mutex);
            live.erase(execution);
        }
        Execution ended = consoleExecution(execution, Date{});
        ended.exitStatus = exit;
        hub.post(ProcessEvent{ProcessEvent::ConsoleEnded{ended}});
    }

    // Copies a field under the lock and returns the copy, so a test can compare it while the
    // console's threads go on adding to the original. The member pointer picks the field, as in
    // read(&RecordingProcess::launches).
    template <class T>
    T read(T RecordingProcess::*member) {
        std::lock_guard lock(mutex);
        return this->*member;
    }
    // The counterpart of read(), for changing a script while a console is using it. Tests assign
    // fields directly only before a console has been made over this process.
    template <class T>
    void write(T RecordingProcess::*member, T value) {
        std::lock_guard lock(mutex);
        this->*member = std::move(value);
    }

    std::mutex mutex;
    // Emplaced before a launch, it holds that launch until the test sets its value.
    std::optional<std::promise<void>> held;
    std::optional<KestrowError> failure;
    // Set to false, this leaves the execution live after a stop, and the next one does the same
    // for a kill.
    bool endsOnStop = true;
    bool endsOnKill = true;
    std::optional<std::string> shown;
    std::function<void(TerminalKey, std::optional<std::string>&)> onPress;
    // Begins as an empty list, which is a different answer from none.
    std::optional<std::vector<HostedSurvey::Adoption>> adoptable = std::vector<HostedSurvey::Adoption>{};
    std::map<ExecutionID, std::string> tokens;
    std::set<ExecutionID> live;
    // Every attempt is here, while `launched` below has only the successes; the two differ in
    // length after a failure.
    std::vector<ConsoleLaunchOptions> launches;
    std::vector<ExecutionID> launched;
    std::vector<ExecutionID> stopped;
    std::vector<ExecutionID> discarded;
    std::vector<std::vector<TerminalKey>> presses;
    std::vector<std::string> typed;
    std::vector<std::string> record;
    EventHub<ProcessEvent> hub;
};

// What the session runner's survey says of each console.
class RecordedSessions final : public PhoneConsoleSessions {
public:
    // None until a test stores a state under that id. A console launched in these tests therefore
    // stays at Starting until its test supplies a state with a bridge.
    std::optional<LiveState> consoleState(const ExecutionID& execution) const override {
        auto found = states.find(execution);
        return found == states.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> hostingNotice() const override { return notice; }

    std::map<ExecutionID, LiveState> states;
    std::optional<std::string> notice;
};

// Builds a survey state with one conversation for each id given. Two ids at once stand for a
// console whose own session id cannot be told, which the clear test uses. The ids come by value,
// so the loop may move them out.
PhoneConsoleSessions::LiveState writing(std::vector<std::string> sessionIDs, std::set<std::string> bridges = {},
                                         std::optional<ReportedActivity> activity = std::nullopt) {
    PhoneConsoleSessions::LiveState state;
    for (std::string& id : sessionIDs) {
        state.writing.insert(LiveConversation{ProviderInstance{std::nullopt, ProviderID::claude}, std::move(id), std::nullopt});
    }
    state.bridges = std::move(bridges);
    state.activity = activity;
    return state;
}

// One message as the hook helper sends it, from another thread; the reply's text, or none when
// the socket could not be reached or the reply was not whole.
std::future<std::optional<std::string>> send(const std::filesystem::path& socket, ExecutionID execution, std::string token,
                                             std::string prompt) {
    // The lambda copies its arguments, since the thread outlives this call. A future from
    // std::async also waits for its thread when it is destroyed, so dropping a reply does not
    // leave the thread running behind the test.
    return std::async(std::launch::async, [=]() -> std::optional<std::string> {
        const int fd = ConsoleSocketIO::connect(socket);
        if (fd < 0) return std::nullopt;
        // MSG_NOSIGNAL turns a send to a connection the listener has closed into an error; without
        // it SIGPIPE would end the whole test program. The call below is written ::send because
        // this function hides the system's name.
        const Bytes frame = ConsoleRequest{execution, token, prompt}.encoded();
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        Bytes received;
        char chunk[4096];
        // Reads until the listener closes the connection or an error comes, so a reply that
        // arrives in several pieces is put together before it is decoded.
        for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;) {
            received.insert(received.end(), chunk, chunk + count);
        }
        ::close(fd);
        // Whatever decoded() throws becomes none, the same result as for a socket that could not
        // be reached. Tests compare with nullopt for both.
        try {
            return ConsoleReply::decoded(received).text;
        } catch (...) {
            return std::nullopt;
        }
    });
}

std::optional<std::string> answer(std::future<std::optional<std::string>> reply) {
    // None here means that nothing came in time; none from get() means that the sender got no
    // whole reply. When the time runs out, returning still waits for the sending thread, because
    // `reply` is destroyed on the way out.
    if (!settles([&] { return reply.wait_for(0s) == std::future_status::ready; })) return std::nullopt;
    return reply.get();
}

// GoogleTest builds a new fixture for each test, so folders, settings and records start empty. A
// test changes `process`, `socket`, `build` or `ticks` before it calls make(), which copies them
// into the ports; a later change to one of these members does not reach the console already made.
class PhoneConsoleTest : public ::testing::Test {
protected:
    // The sleeps of a console that went end on the clock's next turns: the clock must see them out.
    void TearDown() override { EXPECT_TRUE(settles([&] { return clock->sleepers() == 0; })); }

    // The console over a new listener at `socket`.
    std::unique_ptr<PhoneConsole> make(std::optional<std::filesystem::path> helper = std::filesystem::path("/opt/kestrow-hook")) {
        // Each call puts a new listener in the fixture's member, so `listener` belongs to the
        // console made last.
        listener = std::make_shared<ConsoleListener>(
            ConsoleListener::Options{socket, std::chrono::seconds(20), std::chrono::seconds(24)}, inspector);
        PhoneConsole::Ports ports;
        ports.process = process;
        ports.sessions = sessions;
        ports.listener = listener;
        ports.settings = AppSettings::forPhoneConsole(settings);
        ports.helper = std::move(helper);
        ports.socket = socket;
        ports.folder = consoleFolder;
        ports.home = home.path().string();
        ports.name = "Moorwick · desk";
        ports.build = build;
        // The console's log and the settings share one store, so a second console made in the same
        // test reads what the first one kept.
        ports.defaults = stored;
        ports.clock = clock;
        ports.ticks = ticks;
        return std::make_unique<PhoneConsole>(std::move(ports));
    }

    // The socket lies in this folder, and a Unix socket path has room for only about a hundred
    // bytes, so the prefix has to stay short.
    testing::TempDir folder{"kpc"};
    testing::TempDir home{"kph"};
    // Members are initialised in the order they are declared, so `folder` must come before this
    // path, and `stored` and `home` before `settings`.
    std::filesystem::path socket = folder / "console.sock";
    SystemProcessInspector inspector;
    std::shared_ptr<ConsoleListener> listener;
    std::shared_ptr<RecordingProcess> process = std::make_shared<RecordingProcess>();
    std::shared_ptr<RecordedSessions> sessions = std::make_shared<RecordedSessions>();
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    // Only a path here. The folder itself is created in PhoneConsoleControl's SetUp, for the tests
    // that write a state file before the start.
    std::filesystem::path consoleFolder = folder / "console";
    // The build that a saved state is compared with: "1.0 3" in a state file counts as another
    // build, "2.0 7" as this one.
    std::optional<std::string> build = std::string("2.0 7");
    // Tests of clears, restarts and Escape set this to true before make(). The tick is then a
    // second loop asleep on the clock beside the start-up watch, which started() takes into
    // account.
    bool ticks = false;
    std::shared_ptr<InMemoryUserDefaults> stored = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(stored, home.path());
};

// The whole round: off, nothing is open; switched on, the socket opens, the console is launched
// with the helper, the socket and its name, and the messages its hook relays are answered; a
// sender with another token is not; switched off, the console is stopped and the socket closed.
TEST_F(PhoneConsoleTest, SwitchedOnItOpensTheSocketLaunchesTheConsoleAndAnswersIt) {
    std::unique_ptr<PhoneConsole> phone = make();
    phone->start();
    // Lets queued work run before the checks that nothing happened; otherwise they could pass only
    // because nothing had had its turn yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}});
    EXPECT_FALSE(listener->isStarted());
    EXPECT_TRUE(process->read(&RecordingProcess::launches).empty());

    settings->setPhoneConsole(true);
    ASSERT_TRUE(settles([&] { return phone->current().has_value(); }));
    EXPECT_TRUE(listener->isStarted());
    const std::vector<ConsoleLaunchOptions> launches = process->read(&RecordingProcess::launches);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].helper, "/opt/kestrow-hook");
    EXPECT_EQ(launches[0].socket, socket);
    EXPECT_EQ(launches[0].sessionName, "Moorwick · desk");
    // Being launched is not enough to be running: no bridge has been reported for this console, so
    // it is still starting.
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}});

    // The message " Help " is sent with spaces and a capital and still gets the help, so neither
    // matters to the command.
    const ExecutionID console = phone->current()->execution;
    EXPECT_EQ(answer(send(socket, console, "token-1", " Help ")),
              ConsoleReplies::help("~/Moorwick/Projects")) << "the help names the new folders' parent as set";
    // The running console picks up the new parent without a new launch, and the trailing slash is
    // gone in its answer: "/srv/work/" is shown as "/srv/work".
    settings->setNewFoldersParent("/srv/work/");
    EXPECT_EQ(answer(send(socket, console, "token-1", "help")), ConsoleReplies::help("/srv/work"));
    EXPECT_EQ(answer(send(socket, console, "token-1", "list")),
              "Nothing is running, and nothing is recent. \"new\" starts a session.");
    // Only one launch has taken place, so "token-2" belongs to no console yet. The same text is
    // accepted further down, once the second launch has given it out.
    EXPECT_EQ(answer(send(socket, console, "token-2", "help")), std::nullopt) << "another token gets no answer";

    settings->setPhoneConsole(false);
    // Checked without waiting: the status changes within the call that switches the setting, while
    // the stop and the closing of the socket come later and have to be waited for.
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}}) << "off at once";
    ASSERT_TRUE(settles([&] { return !listener->isStarted(); }));
    EXPECT_EQ(process->read(&RecordingProcess::stopped), std::vector<ExecutionID>{console});
    EXPECT_FALSE(phone->current());
    // The socket's file must go as well as the listener; the next start binds the same path again.
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(answer(send(socket, console, "token-1", "help")), std::nullopt);

    settings->setPhoneConsole(true);
    ASSERT_TRUE(settles([&] { return phone->current().has_value(); }));
    EXPECT_NE(phone->current()->execution, console) << "on again, a new console";
    EXPECT_EQ(answer(send(socket, phone->current()->execution, "token-2", "help")), ConsoleReplies::help("/srv/work"));
}

// The real hook helper, run as the console agent runs it for each line typed on the phone (a
// child of this process, as the agent is of its pane), prints the console's answer as the
// prompt's context.
TEST_F(PhoneConsoleTest, TheRealHookHelperPrintsTheConsolesAnswer) {
    std::unique_ptr<PhoneConsole> phone = make();
    phone->start();
    settings->setPhoneConsole(true);
    ASSERT_TRUE(settles([&] { return phone->current().has_value(); }));
    Command command;
    command.executable = KESTROW_HOOK_PROGRAM;
    command.arguments = {"console", socket.string()};
    command.timeout = std::chrono::seconds(60);
    command.outputLimit = 1 << 20;
    // The helper is given the execution id and the token through its environment and only the
    // socket as an argument. "token-1" is what the fake gave this first launch.
    command.environment = {{"KESTROW_EXECUTION_ID", phone->current()->execution.text()},
                           {std::string(ConsoleEnvelope::tokenVariable), "token-1"}};
    command.standardInput = bytesOf(json::compactText(Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "help"}}));
    // The helper runs on another thread so that this one can keep settling while the console
    // answers. A blocking run here would hold up the test's thread for as long as the helper
    // waits.
    std::future<CommandResult> run =
        std::async(std::launch::async, [command] { return SystemCommandRunner(200ms).run(command); });
    ASSERT_TRUE(settles([&] { return run.wait_for(0s) == std::future_status::ready; }));
    const CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.errorText();
    const std::optional<Json> output = json::parse(result.outputText());
    ASSERT_TRUE(output) << result.outputText();
    EXPECT_EQ((*output)["hookSpecificOutput"]["additionalContext"].get<std::string>(),
              ConsoleReplies::help("~/Moorwick/Projects"));
}

// What keeps the console from running is its status, in words for the person, and nothing is
// launched when the socket or the helper is missing.
TEST_F(PhoneConsoleTest, WhatKeepsTheConsoleFromRunningIsItsStatus) {
    // One obstacle and the status it should give. `launches` says whether the console got as far
    // as trying: false for a missing socket or helper, true where the launch itself threw, since
    // the fake records an attempt before it fails.
    struct Case {
        std::string name;
        std::filesystem::path socket;
        std::optional<std::filesystem::path> helper;
        std::optional<KestrowError> launchFailure;
        std::string status;
        bool launches;
    };
    // A file name of 120 characters is allowed, but as a socket path it exceeds the 108 bytes
    // Linux has for one, so the listener fails with ENAMETOOLONG whatever the folder is called.
    const std::filesystem::path tooLong = folder / std::string(120, 's');
    // The remote control case passes its message with a leading space, a line break and no full
    // stop; the status has it trimmed and ended with one. The table copies `socket` now, before
    // the loop below changes that member.
    const std::vector<Case> cases = {
        {"socket", tooLong, "/opt/kestrow-hook", std::nullopt,
         std::string(PhoneConsole::socketFailurePrefix) + ConsoleListener::StartFailure("bind", ENAMETOOLONG).description(), false},
        {"helper", socket, std::nullopt, std::nullopt, PhoneConsole::noHelper, false},
        {"no remote control", socket, "/opt/kestrow-hook",
         KestrowError::unavailable(ProviderID::claude, " Needs Claude Code with Remote Control\n"),
         "Needs Claude Code with Remote Control.", true},
        {"not installed", socket, "/opt/kestrow-hook", KestrowError::notInstalled(ProviderID::claude),
         PhoneConsole::noClaude, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts the launch count at zero. Its failure and the socket
        // path must be set before make(), which takes both along.
        process = std::make_shared<RecordingProcess>();
        process->failure = c.launchFailure;
        socket = c.socket;
        settings->setPhoneConsole(true);
        std::unique_ptr<PhoneConsole> phone = make(c.helper);
        phone->start();
        ASSERT_TRUE(settles([&] { return phone->status.get() == PhoneConsole::Status{PhoneConsole::Unavailable{c.status}}; }))
            << c.status;
        EXPECT_EQ(process->read(&RecordingProcess::launches).size(), c.launches ? 1u : 0u);
        EXPECT_FALSE(phone->current());
        settings->setPhoneConsole(false);
        // The old listener has to be closed before the next case makes another one, as several
        // cases use the same path.
        ASSERT_TRUE(settles([&] { return !listener->isStarted(); }));
        EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}});
        socket = folder / "console.sock";
    }
}

// Switched off while its launch is under way: the console that launch brings is stopped once it
// is in, never kept unseen, and the status stays off.
TEST_F(PhoneConsoleTest, SwitchedOffDuringItsLaunchTheLaunchedConsoleIsStopped) {
    // The promise must be in place before the setting is switched on, or the launch would go
    // through at once and there would be no time in between to test.
    std::promise<void>& gate = process->held.emplace();
    std::unique_ptr<PhoneConsole> phone = make();
    phone->start();
    settings->setPhoneConsole(true);
    // Waits until the launch is inside the fake. Switched off any earlier, the console might not
    // launch at all, and the test would check nothing.
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::launches).size() == 1; }));
    settings->setPhoneConsole(false);
    // Only now does the launch return, to a console that is already off. The same id must then
    // turn up in both `launched` and `stopped`.
    gate.set_value();
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::stopped).size() == 1; }));
    EXPECT_EQ(process->read(&RecordingProcess::stopped), process->read(&RecordingProcess::launched));
    ASSERT_TRUE(settles([&] { return !listener->isStarted(); }));
    EXPECT_FALSE(phone->current());
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}});
}

// A trust question as Claude Code draws it, the cursor on one of its two choices.
std::string trustScreen(const std::string& folder, bool onYes) {
    // The line character takes several bytes in UTF-8, so the rule is built by appending strings;
    // a std::string of 60 chars could not hold it.
    std::string rule;
    for (int column = 0; column < 60; ++column) rule += "─";
    // The choice without the cursor is indented by as much as the mark takes up, so both screens
    // have the same layout and differ only in where the cursor is.
    return "\n" + rule + "\n Trust this folder?\n\n " + folder + "\n\n Files here can run code without asking.\n\n" +
           (onYes ? "   No, exit\n ❯ Yes, I trust this folder\n" : " ❯ No, exit\n   Yes, I trust this folder\n") +
           "\n enter to confirm · esc to cancel\n";
}

// For tests that move time by hand. The setting is on before a console is made, so start() leads
// to a launch or to taking one back, with no switching in the test.
class PhoneConsoleControl : public PhoneConsoleTest {
protected:
    void SetUp() override {
        // PhoneConsoleState::write does not create its folder and fails without it, so this must
        // come before a test saves a state.
        std::filesystem::create_directories(consoleFolder);
        settings->setPhoneConsole(true);
    }
    // Lets the sleeping loops run `count` times `step` of the clock, waiting each time until they
    // sleep again.
    void run(Duration step, int count = 1, std::size_t sleepers = 1) {
        // A step taken while a loop is still working would be lost on it: the loop would begin its
        // sleep from the later time and wake too late. A failed ASSERT_TRUE returns only from this
        // helper; the test goes on with the failure recorded.
        for (int at = 0; at < count; ++at) {
            ASSERT_TRUE(clock->waitForSleepers(sleepers));
            clock->advance(step);
        }
        // The last step's work is finished once the loops sleep again, so a test may look at the
        // results right after run().
        ASSERT_TRUE(clock->waitForSleepers(sleepers));
    }
    // Runs the clock in steps until `done`, at most `steps` of them.
    bool runUntil(const std::function<bool()>& done, Duration step, int steps) {
        // Looks briefly before each step, so no clock time is spent once the condition holds. The
        // call after the loop gives the last step's work the full waiting time.
        for (int at = 0; at < steps && !settles(done, 20ms); ++at) {
            // With nothing asleep, advancing the clock would wake nobody, so waiting longer is of
            // no use.
            if (!clock->waitForSleepers(1)) return false;
            clock->advance(step);
        }
        return settles(done);
    }
    // Launched, its start-up watch waiting for its next look.
    std::unique_ptr<PhoneConsole> started() {
        std::unique_ptr<PhoneConsole> phone = make();
        phone->start();
        EXPECT_TRUE(settles([&] { return phone->current().has_value(); }));
        // With ticks on, both the watch and the tick must be asleep before a test advances the
        // clock. These are EXPECT checks because GoogleTest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(clock->waitForSleepers(ticks ? 2 : 1));
        return phone;
    }
};

// The watch presses the trust question of the console's own folder, no sooner than 1.5 s after it
// showed, and hands any other question, another folder's trust included, to the person, whose
// answer it presses; a bridge means Remote Control is up: running, and the state is saved.
TEST_F(PhoneConsoleControl, TheWatchTrustsItsOwnFolderAloneAndComesUpWithTheBridge) {
    const std::string own = consoleFolder.string();
    // Counts the confirmations to choose the next screen: the first Enter leads from the console's
    // own folder to a question about another one, the second to the ordinary prompt.
    int enters = 0;
    process->shown = trustScreen(own, false);
    process->onPress = [&](TerminalKey key, std::optional<std::string>& screen) {
        // Down moves the cursor to the other choice and keeps the folder, which is recognised by
        // the word "elsewhere" on the screen.
        if (key == TerminalKey::down) screen = trustScreen(screen->find("elsewhere") == std::string::npos ? own : "/srv/elsewhere", true);
        if (key == TerminalKey::enter) screen = ++enters == 1 ? trustScreen("/srv/elsewhere", false) : "Claude Code\n> ";
    };
    std::unique_ptr<PhoneConsole> phone = started();
    const ExecutionID console = phone->current()->execution;
    // The watch looks every 500 ms. Two steps bring it to 1.0 s after the question was first seen,
    // still too early; the single step after that reaches 1.5 s, where it presses.
    run(500ms, 2);
    EXPECT_TRUE(process->read(&RecordingProcess::presses).empty()) << "not pressed within 1.5 s";
    clock->advance(500ms);
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::presses).size() == 2; }))
        << process->read(&RecordingProcess::presses).size() << " " << (phone->ownQuestion.get() ? phone->ownQuestion.get()->words : "-");
    // Down and Enter are two separate presses: the cursor starts on "No, exit", so it has to be
    // moved before the choice can be confirmed.
    EXPECT_EQ(process->read(&RecordingProcess::presses),
              (std::vector<std::vector<TerminalKey>>{{TerminalKey::down}, {TerminalKey::enter}}));

    run(500ms);
    ASSERT_TRUE(settles([&] { return phone->ownQuestion.get().has_value(); }));
    EXPECT_NE(phone->ownQuestion.get()->words.find("/srv/elsewhere"), std::string::npos);
    run(500ms, 2);
    EXPECT_EQ(process->read(&RecordingProcess::presses).size(), 2u) << "another folder is the person's to trust";
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}});

    // The cursor is already on "No, exit", so this answer takes a single Enter and the count goes
    // from two to three. The first call takes the question away, which leaves the second with
    // nothing to answer.
    phone->answerOwnQuestion(PhoneConsole::Choose{"No, exit"});
    phone->answerOwnQuestion(PhoneConsole::Choose{"No, exit"});
    EXPECT_FALSE(phone->ownQuestion.get());
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::presses).size() == 3; })) << "only the first answer";

    sessions->states[console] = writing({"s-1"}, {"bridge-1"});
    // The bridge is noticed at the watch's next look, so the status changes only after the clock
    // has moved.
    clock->advance(500ms);
    ASSERT_TRUE(settles([&] { return phone->status.get() == PhoneConsole::Status{PhoneConsole::Running{"Moorwick · desk"}}; }));
    const PhoneConsoleState saved{"s-1", "2.0 7", "/opt/kestrow-hook"};
    ASSERT_TRUE(settles([&] { return phone->savedState() == saved; }));
    // savedState() is the console's own record; this reads the file back to show that the same
    // state reached the folder.
    EXPECT_EQ(PhoneConsoleState::read(consoleFolder), saved);
    EXPECT_FALSE(phone->ownQuestion.get());
    EXPECT_FALSE(phone->current()->wantsClear) << "begun under this build";
}

// Without Remote Control a minute into its start, the console is not up, and its screen is shown.
TEST_F(PhoneConsoleControl, AMinuteWithoutRemoteControlIsNotUpWithTheScreenShown) {
    process->shown = "Claude Code v2\n> ";
    std::unique_ptr<PhoneConsole> phone = started();
    // One step to 59 s and one more second: the limit is reached at 60 s and not before.
    run(59s);
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}});
    EXPECT_FALSE(phone->startupScreen.get());
    clock->advance(1s);
    ASSERT_TRUE(settles([&] { return phone->status.get() == PhoneConsole::Status{PhoneConsole::NotUp{}}; }));
    EXPECT_EQ(phone->startupScreen.get(), process->read(&RecordingProcess::shown));
}

// A conversation begun under another build is cleared once idle; the new session id confirms the
// clear. After 25 answers a routine clear is typed, and without a new id typed again every 10 s,
// three times in all, then dropped; a clear begun while the id is unknown is tried again too.
TEST_F(PhoneConsoleControl, TheTickClearsAnOutdatedConversationAndTriesAClearThreeTimes) {
    ticks = true;
    // The saved build "1.0 3" differs from the fixture's "2.0 7". The conversation is resumed all
    // the same, and then marked for clearing.
    ASSERT_TRUE((PhoneConsoleState{"s-1", "1.0 3", "/opt/kestrow-hook"}).write(consoleFolder));
    std::unique_ptr<PhoneConsole> phone = started();
    ASSERT_EQ(process->read(&RecordingProcess::launches)[0].resumeID, "s-1");
    EXPECT_TRUE(phone->current()->resumed);
    const ExecutionID console = phone->current()->execution;
    const ReportedActivity idle{SessionState::waitingForInput};
    sessions->states[console] = writing({"s-1"}, {"bridge-1"}, idle);
    ASSERT_TRUE(runUntil([&] { return phone->current()->isUp; }, 500ms, 4));
    EXPECT_TRUE(phone->current()->wantsClear);

    auto typings = [&] { return process->read(&RecordingProcess::typed).size(); };
    // At most six seconds of ticks, ending as soon as something is typed.
    for (int second = 0; second < 6 && typings() == 0; ++second) run(1s);
    ASSERT_EQ(process->read(&RecordingProcess::typed), std::vector<std::string>{"/clear"});
    // The command and its Enter are sent apart, with a pause on the clock between them, so the
    // press is looked for only after this step.
    run(400ms);
    ASSERT_TRUE(settles([&] { return !process->read(&RecordingProcess::presses).empty(); }));
    EXPECT_EQ(process->read(&RecordingProcess::presses).back(), std::vector<TerminalKey>{TerminalKey::enter});
    // The id from before the clear is remembered, because only a different one proves that the
    // clear took effect.
    EXPECT_EQ(phone->current()->clearedFrom, "s-1");

    sessions->states[console] = writing({"s-2"}, {"bridge-1"}, idle);
    // Once "s-2" replaces "s-1", the saved state gets the new id together with this build, so the
    // conversation no longer counts as outdated.
    const PhoneConsoleState cleared{"s-2", "2.0 7", "/opt/kestrow-hook"};
    // The state is kept once its write, off the main thread, is done.
    EXPECT_TRUE(runUntil([&] { return phone->savedState() == cleared; }, 1s, 10));
    EXPECT_EQ(phone->savedState(), cleared) << "confirmed: this build's instructions";
    EXPECT_FALSE(phone->current()->clearTypedAt);

    struct Case {
        std::string name;
        std::vector<std::string> ids;
    };
    // Both cases must end alike. In the first the id stays "s-2", so nothing confirms the clear;
    // in the second two conversations are reported at once, so there is no single id to compare.
    for (const Case& c : {Case{"known id", {"s-2"}}, Case{"no known id", {"s-2", "s-3"}}}) {
        SCOPED_TRACE(c.name);
        sessions->states[console] = writing(c.ids, {"bridge-1"}, idle);
        // 24 answers leave the count one short of 25. The typings are counted only after two more
        // steps, so a clear that came too early would be left out of the difference, and the total
        // of three would not be reached.
        for (int answer = 0; answer < 24; ++answer) (void)phone->respond("help");
        run(2s, 2);
        const std::size_t before = typings();
        (void)phone->respond("help");
        // Tries 10 s apart are over well within a minute, so a fourth would show up in the count.
        for (int second = 0; second < 60; ++second) run(1s);
        EXPECT_EQ(typings() - before, 3u) << "typed three times";
        EXPECT_FALSE(phone->current()->clearTypedAt) << "then dropped";
        EXPECT_EQ(phone->current()->clearTries, 0);
        // The counter is back at zero, so the second case again needs 25 answers of its own.
        EXPECT_EQ(phone->commandsSinceClear(), 0);
    }
}

// A prompt waiting for someone at the desk gets Escape after 30 s.
TEST_F(PhoneConsoleControl, AConsoleWaitingOnTheDeskGetsEscapeAfterThirtySeconds) {
    ticks = true;
    std::unique_ptr<PhoneConsole> phone = started();
    const ExecutionID console = phone->current()->execution;
    // The activity is a permission request while working, which only someone at the desk can
    // answer.
    sessions->states[console] = writing({"s-1"}, {"bridge-1"}, ReportedActivity{SessionState::working, ReportedActivity::Request::permission});
    ASSERT_TRUE(runUntil([&] { return phone->current()->isUp; }, 500ms, 4));
    // This clock moves only when run() advances it, so the bounds are counted in its own time and
    // not in how long the test takes. The upper one leaves 4 s for the spacing of the looks.
    const auto from = clock->now();
    auto escapes = [&] { return process->read(&RecordingProcess::presses).size(); };
    while (escapes() == 0 && clock->now() - from < 60s) run(1s);
    ASSERT_EQ(process->read(&RecordingProcess::presses), std::vector<std::vector<TerminalKey>>{{TerminalKey::escape}});
    EXPECT_GE(clock->now() - from, 30s);
    EXPECT_LE(clock->now() - from, 34s);
}

// Ends are worded from their exit; a failure restarts after 5, 30 and 300 s, and the fourth within
// 600 s gives up until the person tries again.
TEST_F(PhoneConsoleControl, FailuresRestartAfterGrowingPausesUntilItGivesUp) {
    // An exit that is unknown and a lost connection get the same words, since neither says how the
    // process ended.
    const std::vector<std::pair<std::optional<ExitStatus>, std::string>> words = {
        {std::nullopt, "Claude Code ended"},
        {ExitStatus::exited(0), "Claude Code quit"},
        {ExitStatus::exited(2), "Claude Code exited with status 2"},
        {ExitStatus::signalled(9), "Claude Code was stopped by signal 9"},
        {ExitStatus::connectionLost(), "Claude Code ended"},
    };
    for (const auto& [exit, text] : words) {
        // The words come without a full stop; the status adds it, as in "Claude Code quit." below.
        EXPECT_EQ(PhoneConsole::describe(exit), text);
    }

    std::unique_ptr<PhoneConsole> phone = started();
    const ExecutionID first = phone->current()->execution;
    // Set after the first launch has succeeded, so only the restarts fail. The message ends in a
    // question mark, and the final status adds no full stop after it.
    process->write(&RecordingProcess::failure, std::optional(KestrowError::message("The pane would not open?")));
    // An exit status of 0 counts as a failure too: the console was meant to stay up and nobody had
    // asked it to stop.
    process->end(first, ExitStatus::exited(0));
    ASSERT_TRUE(settles([&] { return phone->status.get() == PhoneConsole::Status{PhoneConsole::Restarting{"Claude Code quit."}}; }));
    EXPECT_FALSE(phone->current());
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::discarded) == std::vector<ExecutionID>{first}; }));

    auto launches = [&] { return process->read(&RecordingProcess::launches).size(); };
    // Stops 100 ms short of the first pause of 5 s, to show that the restart does not come early;
    // the first step of the loop below supplies the rest.
    run(4900ms);
    EXPECT_EQ(launches(), 1u);
    // The restarts fall at 5 s, 35 s and 335 s after the console ended. With that end they make
    // four failures within 600 s, so the last one gives up.
    for (const auto pause : {100ms, 30000ms, 300000ms}) {
        const std::size_t before = launches();
        clock->advance(pause);
        ASSERT_TRUE(settles([&] { return launches() == before + 1; }));
        // After the first two restarts the next pause must be under way before the clock moves
        // again. After the third no pause follows, so waiting for a sleeper there would fail.
        if (before < 3) {
            ASSERT_TRUE(clock->waitForSleepers(1));
        }
    }
    ASSERT_TRUE(settles([&] {
        return phone->status.get() ==
               PhoneConsole::Status{PhoneConsole::GaveUp{"Stopped after three failed starts: The pane would not open?"}};
    }));
    EXPECT_EQ(clock->sleepers(), 0u) << "nothing more is planned";

    // The failure has to be cleared before the person's new try, or that launch would throw as
    // well.
    process->write(&RecordingProcess::failure, std::optional<KestrowError>());
    phone->tryAgain();
    ASSERT_TRUE(settles([&] { return phone->current().has_value(); }));
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}});
}

// At the start the newest console left running on this computer is taken back with its kept
// token when the setting is on; without a token, or with the setting off, every one is stopped,
// and a console is launched when none was taken back and the setting is on.
TEST_F(PhoneConsoleControl, ConsolesLeftRunningAreTakenBackOrStopped) {
    // Consoles are named by their index in `startedAt`, and `taken` and `stopped` refer to the
    // same indices.
    struct Case {
        std::string name;
        bool on;
        // Start times in seconds; a negative one has ended. Tokens for those marked.
        std::vector<int> startedAt;
        std::set<int> withToken;
        // The index taken back, or none.
        std::optional<int> taken;
        // Compared in order: the stops go from the newest to the oldest, so start times of 10 and
        // 20 give {1, 0}.
        std::vector<int> stopped;
        bool launches;
    };
    // Only the newest console is considered for taking back. Where index 1, started at 30, has no
    // token, the older one is not taken in its place although it has one; both are stopped and a
    // new console is launched.
    const std::vector<Case> cases = {
        {"off", false, {10, 20}, {0, 1}, std::nullopt, {1, 0}, false},
        {"newest with its token", true, {10, 30, 20}, {0, 1, 2}, 1, {2, 0}, false},
        {"the first of two alike", true, {20, 20}, {0, 1}, 0, {1}, false},
        {"newest without a token", true, {10, 30}, {0}, std::nullopt, {1, 0}, true},
        {"an ended one is no console", true, {-5}, {0}, std::nullopt, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process = std::make_shared<RecordingProcess>();
        settings->setPhoneConsole(c.on);
        std::vector<HostedSurvey::Adoption> left;
        for (std::size_t at = 0; at < c.startedAt.size(); ++at) {
            // The sign only marks an ended console, so it is dropped for the time: -5 gives a
            // start at 5 s and an exit status.
            Execution console = consoleExecution(ExecutionID::random(), Date{} + std::chrono::seconds(std::abs(c.startedAt[at])));
            if (c.startedAt[at] < 0) console.exitStatus = ExitStatus::exited(0);
            if (c.withToken.contains(static_cast<int>(at))) process->tokens[console.id] = "kept-" + std::to_string(at);
            process->live.insert(console.id);
            left.push_back({console, std::nullopt});
        }
        std::unique_ptr<PhoneConsole> phone = make();
        phone->start(left);
        std::vector<ExecutionID> stopped;
        for (int at : c.stopped) stopped.push_back(left[at].execution.id);
        // Waits for both the number of stops and the final state, as they may come in either
        // order. The ternary tests `taken || launches` as a whole: either way a console is
        // current, and otherwise the status must be off.
        ASSERT_TRUE(settles([&] {
            return process->read(&RecordingProcess::stopped).size() == stopped.size() &&
                   (c.taken || c.launches ? phone->current().has_value()
                                          : phone->status.get() == PhoneConsole::Status{PhoneConsole::Off{}});
        }));
        EXPECT_EQ(process->read(&RecordingProcess::stopped), stopped);
        EXPECT_EQ(process->read(&RecordingProcess::launches).size(), c.launches ? 1u : 0u);
        if (c.taken) {
            const ExecutionID taken = left[*c.taken].execution.id;
            EXPECT_EQ(phone->current()->execution, taken);
            // A console taken back goes through start-up like a new one and is not taken for
            // running until its bridge is seen.
            EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}});
            EXPECT_EQ(answer(send(socket, taken, "kept-" + std::to_string(*c.taken), "help")), ConsoleReplies::help("~/Moorwick/Projects"))
                << "its kept token is let in again";
        }
    }
}

// A console taken back from another build, with a saved conversation, is restarted once idle:
// stopped at the console's own request, and launched again at once resuming the conversation.
TEST_F(PhoneConsoleControl, AConsoleOfAnotherBuildTakenBackIsRestartedWhenIdle) {
    ticks = true;
    ASSERT_TRUE((PhoneConsoleState{"s-9", "1.0 3", "/opt/kestrow-hook"}).write(consoleFolder));
    const Execution left = consoleExecution(ExecutionID::random(), Date{});
    process->tokens[left.id] = "kept";
    process->live.insert(left.id);
    // The console is idle and has its bridge from the beginning, so nothing but the tick holds up
    // the restart.
    sessions->states[left.id] = writing({"s-9"}, {"bridge-1"}, ReportedActivity{SessionState::waitingForInput});
    // started() is not used here because it calls start() without any console to take back.
    std::unique_ptr<PhoneConsole> phone = make();
    phone->start({{left, std::nullopt}});
    ASSERT_TRUE(settles([&] { return phone->current() && phone->current()->restartWhenIdle; }));
    // `resumed` is about a launch that was given a session id. This console was taken back, so it
    // is false even with a conversation saved.
    EXPECT_FALSE(phone->current()->resumed);
    // Taking a console back is not a launch, so the first entry in `launches` is the restart
    // itself.
    for (int second = 0; second < 6 && process->read(&RecordingProcess::launches).empty(); ++second) run(1s);
    ASSERT_EQ(process->read(&RecordingProcess::launches).size(), 1u);
    EXPECT_EQ(process->read(&RecordingProcess::stopped), std::vector<ExecutionID>{left.id});
    EXPECT_EQ(process->read(&RecordingProcess::launches)[0].resumeID, "s-9");
    ASSERT_TRUE(settles([&] { return phone->current() && phone->current()->execution != left.id; }));
    // The stop was the console's own doing, so the new one starts without the 5 s pause that
    // follows a failure.
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}}) << "no failure counted";
}

// A resumed console that ends before it came up is not resumed again: the next launch begins anew,
// and the person is told until they dismiss it.
TEST_F(PhoneConsoleControl, AResumedConsoleThatNeverCameUpIsStartedAnew) {
    // Only the session id is saved, with no build or helper, and that is enough to resume from.
    ASSERT_TRUE((PhoneConsoleState{"s-1", std::nullopt, std::nullopt}).write(consoleFolder));
    std::unique_ptr<PhoneConsole> phone = started();
    // No bridge was ever reported for this console, so it ends before it came up.
    process->end(phone->current()->execution, ExitStatus::exited(1));
    ASSERT_TRUE(settles([&] { return !phone->current(); }));
    // The end counts as the first failure, so the next launch follows after the first pause of 5
    // s.
    run(5s);
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::launches).size() == 2; }));
    EXPECT_EQ(process->read(&RecordingProcess::launches)[1].resumeID, std::nullopt);
    EXPECT_TRUE(phone->startedAnew.get());
    // Kept in the defaults as well as in memory, so the notice is still there in a later run until
    // it is dismissed.
    EXPECT_EQ(stored->boolean(PhoneConsoleLog::startedAnewKey), true);
    phone->dismissStartedAnew();
    EXPECT_FALSE(phone->startedAnew.get());
    EXPECT_EQ(stored->boolean(PhoneConsoleLog::startedAnewKey), false);
}

TEST(PhoneConsoleState, ReadsItsKeysAndLeavesOutWhatIsNone) {
    // Unknown keys are passed over and missing ones stay none, so "{}" is a valid empty state.
    // Text that is not JSON, a session id that is not a string, and an array at the top give no
    // state at all.
    const std::vector<std::pair<std::string, std::optional<PhoneConsoleState>>> cases = {
        {R"({"sessionID":"s-1"})", PhoneConsoleState{"s-1", std::nullopt, std::nullopt}},
        {R"({"sessionID":"s-1","build":"2.0 7","helper":"/h","other":3})", PhoneConsoleState{"s-1", "2.0 7", "/h"}},
        {"{}", PhoneConsoleState{}},
        {"not json", std::nullopt},
        {R"({"sessionID":4})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& [text, state] : cases) EXPECT_EQ(PhoneConsoleState::decoded(text), state) << text;
    // A field that is none is left out of the text and not written as null.
    EXPECT_EQ(PhoneConsoleState{}.encoded(), "{}");
    testing::TempDir folder{"kps"};
    const PhoneConsoleState state{"s-2", "2.0 7", "/h"};
    ASSERT_TRUE(state.write(folder.path()));
    EXPECT_EQ(PhoneConsoleState::read(folder.path()), state);
    EXPECT_FALSE(state.write(folder / "missing")) << "a folder that is not there";
}

TEST(PhoneConsoleLog, KeepsTheNewestTwentyAndReadsBackWhatItStored) {
    InMemoryUserDefaults defaults;
    std::vector<PhoneConsoleLog::Entry> entries;
    // Each note goes to the front and the list is cut at twenty, so after 21 notes the list runs
    // from "note 21" down to "note 2" and "note 1" is gone.
    for (int note = 1; note <= 21; ++note) entries = PhoneConsoleLog::adding("note " + std::to_string(note), Date{} + std::chrono::seconds(note), entries);
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries.front().text, "note 21");
    EXPECT_EQ(entries.back().text, "note 2");
    // Equal text and equal time still give two entries with ids of their own, so the id is what
    // tells them apart.
    const auto twice = PhoneConsoleLog::adding("same", Date{}, PhoneConsoleLog::adding("same", Date{}, {}));
    EXPECT_NE(twice[0].id, twice[1].id);

    PhoneConsoleLog::write(entries, &defaults);
    const std::vector<PhoneConsoleLog::Entry> read = PhoneConsoleLog::read(&defaults);
    ASSERT_EQ(read.size(), 20u);
    EXPECT_EQ(read.front().id, entries.front().id);
    EXPECT_EQ(read.front().text, "note 21");
    // The time is compared to within a millisecond, as its stored form need not keep the last
    // digits.
    EXPECT_LT(std::chrono::abs(read.front().at - entries.front().at), 1ms);

    // This entry has an id and a time but no text.
    const std::string missingText = R"([{"id":"6F1C2A34-1B2C-4D5E-8F90-112233445566","at":3.5}])";
    defaults.set(PhoneConsoleLog::key, Bytes(missingText.begin(), missingText.end()));
    EXPECT_TRUE(PhoneConsoleLog::read(&defaults).empty()) << "one key missing makes the list unreadable";
    // Without a store there is nothing to read, and the result is an empty list.
    EXPECT_TRUE(PhoneConsoleLog::read(nullptr).empty());
}

// Each note goes into the log shown in the settings and is kept there for the next run.
TEST_F(PhoneConsoleTest, NotesAreLoggedAndKept) {
    std::unique_ptr<PhoneConsole> phone = make();
    phone->note("Resumed “fix the tests” from the phone");
    ASSERT_EQ(phone->log.get().size(), 1u);
    // The second console is made over the same defaults and is not started; its log is there as
    // soon as it has been made. It is a temporary that lasts until this comparison is done.
    EXPECT_EQ(make()->log.get(), phone->log.get());
}

}  // namespace
}  // namespace kestrow
