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
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

bool settles(const std::function<bool()>& condition) {
    return testing::eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// The console process, recorded: each launch gives a new execution whose pane is this test's own
// process, so that requests sent from here pass the listener's pane rule.
class RecordingProcess final : public PhoneConsoleProcess {
public:
    Started launch(const ConsoleLaunchOptions& options) override {
        std::future<void> gate;
        {
            std::lock_guard lock(mutex);
            launches.push_back(options);
            if (held) gate = held->get_future();
        }
        if (gate.valid()) gate.wait();
        std::lock_guard lock(mutex);
        if (failure) throw KestrowError::message(*failure);
        Started started{ExecutionID::random(), "token-" + std::to_string(launches.size()), ::getpid()};
        launched.push_back(started.execution);
        events.push_back("launch " + started.execution.text());
        return started;
    }
    void stop(const ExecutionID& execution) override {
        std::lock_guard lock(mutex);
        stopped.push_back(execution);
        events.push_back("stop " + execution.text());
    }

    template <class T>
    T read(T RecordingProcess::*member) {
        std::lock_guard lock(mutex);
        return this->*member;
    }

    std::mutex mutex;
    std::optional<std::promise<void>> held;
    std::optional<std::string> failure;
    std::vector<ConsoleLaunchOptions> launches;
    std::vector<ExecutionID> launched;
    std::vector<ExecutionID> stopped;
    std::vector<std::string> events;
};

// One message as the hook helper sends it, from another thread; the reply's text, or none when
// the socket could not be reached or the reply was not whole.
std::future<std::optional<std::string>> send(const std::filesystem::path& socket, ExecutionID execution, std::string token,
                                             std::string prompt) {
    return std::async(std::launch::async, [=]() -> std::optional<std::string> {
        const int fd = ConsoleSocketIO::connect(socket);
        if (fd < 0) return std::nullopt;
        const Bytes frame = ConsoleRequest{execution, token, prompt}.encoded();
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        Bytes received;
        char chunk[4096];
        for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;) {
            received.insert(received.end(), chunk, chunk + count);
        }
        ::close(fd);
        try {
            return ConsoleReply::decoded(received).text;
        } catch (...) {
            return std::nullopt;
        }
    });
}

std::optional<std::string> answer(std::future<std::optional<std::string>> reply) {
    if (!settles([&] { return reply.wait_for(0s) == std::future_status::ready; })) return std::nullopt;
    return reply.get();
}

class PhoneConsoleTest : public ::testing::Test {
protected:
    // The console over a new listener at `socket`.
    std::unique_ptr<PhoneConsole> make(std::optional<std::filesystem::path> helper = std::filesystem::path("/opt/kestrow-hook")) {
        listener = std::make_shared<ConsoleListener>(
            ConsoleListener::Options{socket, std::chrono::seconds(20), std::chrono::seconds(24)}, inspector);
        PhoneConsole::Ports ports{process, listener, AppSettings::forPhoneConsole(settings), std::move(helper), socket, home.path().string(),
                                  "Moorwick · desk"};
        return std::make_unique<PhoneConsole>(std::move(ports));
    }

    testing::TempDir folder{"kpc"};
    testing::TempDir home{"kph"};
    std::filesystem::path socket = folder / "console.sock";
    SystemProcessInspector inspector;
    std::shared_ptr<ConsoleListener> listener;
    std::shared_ptr<RecordingProcess> process = std::make_shared<RecordingProcess>();
    std::shared_ptr<InMemoryUserDefaults> stored = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(stored, home.path());
};

// The whole round: off, nothing is open; switched on, the socket opens, the console is launched
// with the helper, the socket and its name, and the messages its hook relays are answered; a
// sender with another token is not; switched off, the console is stopped and the socket closed.
TEST_F(PhoneConsoleTest, SwitchedOnItOpensTheSocketLaunchesTheConsoleAndAnswersIt) {
    std::unique_ptr<PhoneConsole> phone = make();
    phone->start();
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
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Starting{}});

    const ExecutionID console = *phone->current();
    EXPECT_EQ(answer(send(socket, console, "token-1", " Help ")),
              ConsoleReplies::help("~/Moorwick/Projects")) << "the help names the new folders' parent as set";
    settings->setNewFoldersParent("/srv/work/");
    EXPECT_EQ(answer(send(socket, console, "token-1", "help")), ConsoleReplies::help("/srv/work"));
    EXPECT_EQ(answer(send(socket, console, "token-1", "list")), std::string(PhoneConsole::notYetHere));
    EXPECT_EQ(answer(send(socket, console, "token-2", "help")), std::nullopt) << "another token gets no answer";

    settings->setPhoneConsole(false);
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}}) << "off at once";
    ASSERT_TRUE(settles([&] { return !listener->isStarted(); }));
    EXPECT_EQ(process->read(&RecordingProcess::stopped), std::vector<ExecutionID>{console});
    EXPECT_FALSE(phone->current());
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(answer(send(socket, console, "token-1", "help")), std::nullopt);

    settings->setPhoneConsole(true);
    ASSERT_TRUE(settles([&] { return phone->current().has_value(); }));
    EXPECT_NE(*phone->current(), console) << "on again, a new console";
    EXPECT_EQ(answer(send(socket, *phone->current(), "token-2", "help")), ConsoleReplies::help("/srv/work"));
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
    command.environment = {{"KESTROW_EXECUTION_ID", phone->current()->text()},
                           {std::string(ConsoleEnvelope::tokenVariable), "token-1"}};
    command.standardInput = bytesOf(json::compactText(Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "help"}}));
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

// Consoles an earlier run left in the tmux server are stopped before anything else, and a
// console is launched at the start when the setting was left on.
TEST_F(PhoneConsoleTest, AtTheStartConsolesLeftRunningAreStoppedBeforeTheLaunch) {
    settings->setPhoneConsole(true);
    std::unique_ptr<PhoneConsole> phone = make();
    const ExecutionID first = ExecutionID::random();
    const ExecutionID second = ExecutionID::random();
    phone->start({first, second});
    phone->start({ExecutionID::random()});
    ASSERT_TRUE(settles([&] { return phone->current().has_value(); }));
    EXPECT_EQ(process->read(&RecordingProcess::events),
              (std::vector<std::string>{"stop " + first.text(), "stop " + second.text(), "launch " + phone->current()->text()}));
}

// What keeps the console from running is its status, in words for the person, and nothing is
// launched when the socket or the helper is missing.
TEST_F(PhoneConsoleTest, WhatKeepsTheConsoleFromRunningIsItsStatus) {
    struct Case {
        std::string name;
        std::filesystem::path socket;
        std::optional<std::filesystem::path> helper;
        std::optional<std::string> launchFailure;
        std::string status;
        bool launches;
    };
    const std::filesystem::path tooLong = folder / std::string(120, 's');
    const std::vector<Case> cases = {
        {"socket", tooLong, "/opt/kestrow-hook", std::nullopt,
         std::string(PhoneConsole::socketFailurePrefix) + ConsoleListener::StartFailure("bind", ENAMETOOLONG).description(), false},
        {"helper", socket, std::nullopt, std::nullopt, PhoneConsole::noHelper, false},
        {"launch", socket, "/opt/kestrow-hook", "Claude Code is not installed.", "Claude Code is not installed.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        ASSERT_TRUE(settles([&] { return !listener->isStarted(); }));
        EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}});
        socket = folder / "console.sock";
    }
}

// Switched off while its launch is under way: the console that launch brings is stopped once it
// is in, never kept unseen, and the status stays off.
TEST_F(PhoneConsoleTest, SwitchedOffDuringItsLaunchTheLaunchedConsoleIsStopped) {
    std::promise<void>& gate = process->held.emplace();
    std::unique_ptr<PhoneConsole> phone = make();
    phone->start();
    settings->setPhoneConsole(true);
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::launches).size() == 1; }));
    settings->setPhoneConsole(false);
    gate.set_value();
    ASSERT_TRUE(settles([&] { return process->read(&RecordingProcess::stopped).size() == 1; }));
    EXPECT_EQ(process->read(&RecordingProcess::stopped), process->read(&RecordingProcess::launched));
    ASSERT_TRUE(settles([&] { return !listener->isStarted(); }));
    EXPECT_FALSE(phone->current());
    EXPECT_EQ(phone->status.get(), PhoneConsole::Status{PhoneConsole::Off{}});
}

}  // namespace
}  // namespace kestrow
