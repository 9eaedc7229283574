#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow {

// One child program on a pseudo-terminal of the application: spawned, read with back-pressure,
// written, resized, signalled, reaped and released.
//
// Every operation that touches the terminal's state runs on the terminal's serial queue: the one
// event loop thread that every terminal of the process shares ("pty", SharedEventLoop), so that
// an idle terminal holds no thread. The public operations only queue work there and return at
// once, in the order they were called; the owner learns what happens through the three
// callbacks given to start(), all called on that thread. A callback must answer without waiting
// (every other terminal waits meanwhile), and must never wait for work queued on a terminal
// (settle()).
//
// The queue keeps the terminal's state as long as the terminal has something to watch, even
// after its owner let go: a started terminal's readers, exit watch and polling keep it until
// they are done, so a child is never left unreaped by a terminal that is still watching it.
class PseudoTerminal : public std::enable_shared_from_this<PseudoTerminal> {
public:
    // How the child ended, as waitpid told it.
    struct Ending {
        enum class Kind { exited, signalled };

        static Ending exited(std::int32_t code) { return {Kind::exited, code}; }
        static Ending signalled(std::int32_t signal) { return {Kind::signalled, signal}; }
        // From a waitpid status.
        static Ending fromWaitStatus(int status);

        Kind kind = Kind::exited;
        // The exit code, or the signal number.
        std::int32_t value = 0;

        bool isExited() const { return kind == Kind::exited; }
        bool isSignalled() const { return kind == Kind::signalled; }
        std::int32_t code() const { return value; }
        std::int32_t signal() const { return value; }
        // "exit 3", "signal 9".
        std::string description() const;

        bool operator==(const Ending&) const = default;
    };

    // The spawn failed: "pipe failed: ..." or "forkpty failed: ..." with the system's text.
    class Failure : public std::runtime_error {
    public:
        static Failure spawnFailed(std::string text) { return Failure(std::move(text)); }
        std::string description() const { return what(); }

    private:
        explicit Failure(std::string text) : std::runtime_error(std::move(text)) {}
    };

    // Answers true when reading must pause now (the consumer is full).
    using OutputHandler = std::function<bool(Bytes bytes)>;
    using EndHandler = std::function<void()>;
    using EndingHandler = std::function<void(Ending ending)>;

    // Spawns the child. `executable` is used as it is (no PATH search). `arguments` is the whole
    // vector, the program's name first. `environment` is complete: "NAME=value" texts. Sizes are
    // clamped into 0...65535. With `outputThroughPipes` the child's standard output and error
    // are pipes read beside the terminal (its input stays the terminal), and the output ends when
    // both pipes have ended; with `startsRaw` the terminal starts in raw mode. A working folder
    // that cannot be entered ends the child with 125, a program that cannot be run with 127.
    // `clock` times the reap polling; the computer's continuous clock when none is given.
    // Throws Failure.
    static std::shared_ptr<PseudoTerminal> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& environment, const std::string& directory,
                                                 int columns, int rows, bool outputThroughPipes, bool startsRaw,
                                                 std::shared_ptr<const ContinuousClock> clock = nullptr);

    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Starts reading and watching the exit. `onOutput` gets the bytes of each read; `onEnd` is
    // called once when the output has ended; `onEnding` once when the child has been reaped. The
    // order of `onEnd` and `onEnding` is not fixed. Called once, right after spawn().
    void start(OutputHandler onOutput, EndHandler onEnd, EndingHandler onEnding);

    // Input for the child, flushed as the master accepts it; dropped after close() or drop().
    void write(Bytes bytes);
    void resize(int columns, int rows);
    // To the child itself (not its group); nothing once the child has been reaped.
    void signal(int signal);
    // Ends a pause that `onOutput` asked for.
    void resumeReading();
    // Hangs up (SIGHUP unless reaped) and releases the terminal. The end is no longer reported,
    // but a started child is still reaped once it goes (its queue lives until then).
    void close();
    // Kills the child (SIGKILL), keeps watching for its exit, and releases the terminal.
    void drop();
    // Blocks until every piece of work queued before the call has run. Called from the
    // terminals' shared queue it returns at once.
    void settle();

    std::int32_t pid() const { return pid_; }
    int fd() const { return fd_; }

    // One lock for the whole process around every spawn, so that no other spawn's fork can
    // inherit a descriptor before it is marked close-on-exec.
    static std::mutex& spawnLock();

    static constexpr Duration reapPollInterval = std::chrono::milliseconds(50);
    static constexpr Duration reapPollLimit = std::chrono::seconds(30);
    static constexpr std::size_t readBufferSize = 65536;

private:
    struct Core;
    PseudoTerminal(std::int32_t pid, int fd, std::shared_ptr<Core> core);

    std::int32_t pid_;
    int fd_;
    std::shared_ptr<Core> core_;
};

}  // namespace kestrow
