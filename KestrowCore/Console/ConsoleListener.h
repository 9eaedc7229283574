#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Console/AnswerSlot.h"
#include "KestrowModel/ExecutionID.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrow {

class ProcessInspecting;

// The application's end of the console socket. The console agent's hook helper connects once for
// every message typed to the console on the phone and sends one request frame; the listener
// checks the peer and the request, hands the message to the phone console through `requests`,
// waits a bounded time for the answer and writes it back, or the fallback, then closes.
//
// A request is carried out only when it comes from this user, from a process inside the running
// console's own pane (the token file is readable by every program of this user, so the token
// alone does not prove the sender) and carries the running console's execution and token.
class ConsoleListener {
public:
    // A message handed to the phone console. respond() counts once, and not at all after the
    // budget ran out.
    struct Request {
        ExecutionID execution;
        std::string prompt;
        std::shared_ptr<AnswerSlot> slot;

        void respond(std::string answer) const { slot->fill(std::move(answer)); }
        // False once the budget ran out (or an answer was given): such a request is dropped,
        // never carried out late, since the phone already has the fallback.
        bool isAwaited() const { return !slot->isDone(); }
        std::string description() const;
    };

    // Why start() failed: the system call ("socket", "bind" or "listen") and its error number.
    class StartFailure : public std::runtime_error {
    public:
        StartFailure(std::string call, int code);
        const std::string& call() const { return call_; }
        int code() const { return code_; }
        std::string description() const { return what(); }

    private:
        std::string call_;
        int code_;
    };

    struct Options {
        std::filesystem::path socketPath;
        // How long a connection waits for the phone console's answer.
        Duration budget;
        // How long one connection may take to be read and answered, from when its serving begins.
        Duration connectionDeadline;
        // The clock of the budget; socket deadlines are always the computer's continuous clock.
        const ContinuousClock* clock = nullptr;
        // Which user ids may connect; none accepts only this process's real user.
        std::function<bool(std::uint32_t uid)> peerIsAllowed = {};
        // Whether the process `pid` is `root` or descends from it.
        std::function<bool(std::int32_t pid, std::int32_t root)> descendsFrom = {};
    };

    // Requests waiting for the phone console's answer at once; a further one is closed unanswered.
    static constexpr int connectionLimit = 4;
    // Connections served at once, most still being read: a peer that connects and sends nothing
    // holds one of these until its deadline, never a place among the requests.
    static constexpr int readerLimit = 64;

    // Opens nothing. `inspector` answers the descent check when `options` brings none.
    ConsoleListener(Options options, const ProcessInspecting& inspector);
    // Stops accepting and ends the connections still being served, without an answer.
    ~ConsoleListener();
    ConsoleListener(const ConsoleListener&) = delete;
    ConsoleListener& operator=(const ConsoleListener&) = delete;

    // The one consumer's end of the requests; throws std::logic_error when already taken.
    Stream<Request> takeRequests();

    // The one console that may send requests: its execution, its token and the process its pane
    // runs (none refuses every request, as nothing could tell its hook from another program).
    void authorize(const ExecutionID& execution, std::string token, std::optional<std::int32_t> consoleProcess);
    void revoke();

    // Binds the socket (replacing a stale file) with mode 0600 and begins accepting; does nothing
    // while started. Throws StartFailure.
    void start();
    // Stops accepting and removes the socket file; connections being served go on.
    void stop();

    bool isStarted() const;
    // Whether `pid` is `root` or descends from it, by the parents the inspector reads.
    static bool descendsFrom(const ProcessInspecting& inspector, std::int32_t pid, std::int32_t root);
    // The connections being served now.
    int inFlight() const;

private:
    struct Authorized {
        ExecutionID execution;
        std::string token;
        std::optional<std::int32_t> consoleProcess;
    };

    void acceptLoop(int listening);
    void acceptPending(int listening);
    void admit(UniqueFd connection);
    void serve(UniqueFd connection);
    bool isRunningConsole(const struct ConsoleRequest& request, std::int32_t peerPID) const;
    void dropOneConnectionWithoutDescriptors(int listening);

    Options options_;
    const ProcessInspecting& inspector_;
    std::optional<Stream<Request>> requests_;
    Stream<Request>::Continuation continuation_;

    mutable std::mutex mutex_;
    std::optional<Authorized> authorized_;
    std::optional<Task> acceptor_;
    int inFlight_ = 0;
    // Requests read and waiting for their answer.
    int answering_ = 0;
    std::list<Task> connections_;
    // Kept open so that accepting can go on when the process runs out of descriptors: closing it
    // frees one for the connection that is then closed at once.
    UniqueFd reserve_;
};

}  // namespace kestrow
