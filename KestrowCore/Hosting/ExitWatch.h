#pragma once

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/EventLoopThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// A handle on one process of this computer (a pidfd) that stays with that process: once it has
// exited, its id may be reused by another program, but the handle never signals that one. Taken
// when an execution's process is first known (launch, adoption, view), it is the proof every
// later signal is checked against.
class ProcessHandle {
public:
    // None when the process does not exist (or cannot be opened).
    static std::shared_ptr<ProcessHandle> open(std::int32_t pid);
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    std::int32_t pid() const { return pid_; }
    int fd() const { return fd_.get(); }

    // Whether the process has exited (a zombie has).
    bool hasExited() const;
    // How the process ended, as waitpid would tell its parent, while it has ended and its parent
    // has not reaped it yet; none otherwise.
    std::optional<int> zombieWaitStatus() const;
    // The signal to this very process; false once it has exited or when the call fails.
    bool signal(int signal) const;
    // The signal to the process group the process leads, falling back to the process itself when
    // it leads none; nothing at all once the process has exited, so a reused id is never hit.
    bool signalGroup(int signal) const;

private:
    ProcessHandle(std::int32_t pid, int fd) : pid_(pid), fd_(fd) {}

    std::int32_t pid_;
    UniqueFd fd_;
};

// Watches processes that are not the application's children (the panes of a tmux server) for
// their exit. One thread serves every watch; each handler runs once on it, when its process
// exits, unless the watch was cancelled first. Handlers must not block: they hand their work on.
class ProcessExitWatch {
public:
    class Source {
    public:
        // After it returns the handler is not called any more (unless it is running right now).
        void cancel();

    private:
        friend class ProcessExitWatch;
        // The handler, once: none after a cancel or an earlier take.
        std::function<void()> take();

        std::shared_ptr<ProcessHandle> process;
        std::mutex mutex;
        std::function<void()> onExit;
        std::atomic<bool> cancelled{false};
    };

    // The thread is named after `label`. It ends with the watch: handlers not yet called are not.
    explicit ProcessExitWatch(std::string label);
    ProcessExitWatch(const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

    // Calls `onExit` on the watch's thread once the process has exited (at once when it already has).
    std::shared_ptr<Source> watch(std::shared_ptr<ProcessHandle> process, std::function<void()> onExit);

private:
    struct Watched {
        std::shared_ptr<Source> source;
        EventLoop::Handle handle;
    };

    // On the thread.
    void arm(std::shared_ptr<Source> source);
    void dropCancelled();

    std::vector<Watched> watched_;
    // Last: it ends before what its work touches goes.
    EventLoopThread thread_;
};

}  // namespace kestrow
