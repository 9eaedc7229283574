#pragma once

#include "KestrowCore/Launching/StartupQuestionScreen.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowUI/Phone/PhoneConsoleSettings.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

class ConsoleListener;
class PhoneConsoleProcess;

// The phone console: the application's own agent session that the person reaches from the
// Claude app. One for the application, held by every window's model. It follows the
// "PhoneConsole" setting: switched on, it opens the console socket, launches the console and lets
// that console alone send requests; switched off, it withdraws that, stops the console and closes
// the socket. Every message relayed from the phone is answered here, one at a time, in the order
// it came. Main thread only; the socket and the console process are worked off it.
class PhoneConsole {
public:
    // Where the console stands. The reasons are whole sentences for the person; `Running`
    // carries the name the session is listed under in the Claude app.
    struct Restarting {
        std::string reason;
        bool operator==(const Restarting&) const = default;
    };
    struct Running {
        std::string name;
        bool operator==(const Running&) const = default;
    };
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct GaveUp {
        std::string reason;
        bool operator==(const GaveUp&) const = default;
    };
    // The setting is off.
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    // The agent started but its remote control did not come up.
    struct NotUp {
        bool operator==(const NotUp&) const = default;
    };
    using Status = std::variant<Restarting, Running, Unavailable, GaveUp, Off, Starting, NotUp>;

    struct Ports {
        std::shared_ptr<PhoneConsoleProcess> process;
        // Without a listener the console can run, but no message reaches it.
        std::shared_ptr<ConsoleListener> listener;
        PhoneConsoleSettings settings;
        // The hook helper each launch hands the console; none: the console cannot run.
        std::optional<std::filesystem::path> helper;
        std::filesystem::path socket;
        // The person's home folder, for the paths written in the replies.
        std::string home;
        // The Remote Control name the console is listed under.
        std::string name = "Moorwick";
    };

    static constexpr const char* socketFailurePrefix = "Moorwick couldn't open the console's socket: ";
    static constexpr const char* noHelper =
        "Moorwick can't reach its console: the helper that relays its messages is missing from this installation.";
    static constexpr const char* notYetHere =
        "Moorwick can't do that from the phone in this version yet. Write \"help\" to see what you can write.";

    // A console with nothing to drive: it stays off (views and their tests).
    PhoneConsole();
    explicit PhoneConsole(Ports ports);
    ~PhoneConsole();
    PhoneConsole(const PhoneConsole&) = delete;
    PhoneConsole& operator=(const PhoneConsole&) = delete;

    // Follows the setting from now on, beginning with its present value. The consoles an earlier
    // run left in the tmux server are stopped first: a console launched now gets a new token, so
    // no message from those could be answered. A second call does nothing.
    void start(std::vector<ExecutionID> leftRunning = {});
    // Called whenever the "PhoneConsole" setting changes.
    void switched(bool on);
    // The reply to one message typed to the console on the phone.
    std::string respond(const std::string& message) const;

    // The console this controller launched and has not stopped.
    const std::optional<ExecutionID>& current() const { return current_; }

    Observable<Status> status{Off{}};
    // The startup question of the console's own session that waits for the person's answer in
    // the settings.
    Observable<std::optional<StartupMenu>> ownQuestion;

private:
    QCoro::Task<> reconcile(std::stop_token stop);
    QCoro::Task<> turnOn(std::stop_token stop);
    QCoro::Task<> turnOff(std::stop_token stop);
    QCoro::Task<> stopLeftRunning(std::stop_token stop);
    void answerRequests();

    Ports ports_;
    bool hasStarted_ = false;
    // What the setting asks for, and what the switching task has last brought about: the socket
    // opened and a launch tried. One task brings the second to the first, one step at a time, so
    // a launch still under way when the setting goes off is stopped once it is in, never lost.
    bool wanted_ = false;
    bool isOn_ = false;
    std::optional<ExecutionID> current_;
    std::vector<ExecutionID> leftRunning_;
    UITask switching_;
    // Owns the bridge of the socket's requests, which ends with it.
    std::unique_ptr<QObject> lifetime_;
};

}  // namespace kestrow
