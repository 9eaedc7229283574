#include "KestrowCore/System/CommandAftercare.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowCore/System/EventLoop.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <list>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

constexpr auto reapPollInterval = std::chrono::milliseconds(100);
// How long teardown waits for a child it has just killed, so it leaves no zombie behind.
constexpr auto teardownReapPatience = std::chrono::seconds(1);

bool reapWithoutWaiting(pid_t pid) {
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    return reaped == pid || (reaped < 0 && errno == ECHILD);
}

}  // namespace

void terminateProcessGroup(pid_t leader) {
    ::kill(-leader, SIGTERM);
    ::kill(leader, SIGTERM);
}

void killProcessGroup(pid_t leader, bool leaderReaped) {
    if (!leaderReaped) {
        // The unreaped leader holds its id, so the group is certainly ours.
        ::kill(-leader, SIGKILL);
        ::kill(leader, SIGKILL);
        return;
    }
    // While a member of the group is alive the kernel cannot hand the id out again; so a live
    // process with the leader's id means the group is gone and the id was reused.
    bool idReused = ::kill(leader, 0) == 0 || errno == EPERM;
    bool memberLeft = ::kill(-leader, 0) == 0 || errno == EPERM;
    if (memberLeft && !idReused) {
        ::kill(-leader, SIGKILL);
    }
}

struct CommandAftercare::Entry {
    Child child;
    std::optional<EventLoop::Handle> exitSource;
    std::optional<EventLoop::Handle> reapPoll;
    std::optional<EventLoop::Handle> kill;

    bool isDone() const { return child.isReaped && !child.killAt; }
};

CommandAftercare::CommandAftercare(std::shared_ptr<const ContinuousClock> clock)
    : clock_(std::move(clock)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wakeFd_) {
        throw SystemError("eventfd for command aftercare", std::nullopt, errno);
    }
}

CommandAftercare::~CommandAftercare() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CommandAftercare::takeOver(Child child) {
    std::lock_guard lock(mutex_);
    inbox_.push_back(child);
    ++outstanding_;
    if (!serving_) {
        // A thread that found nothing left has already said so under this lock and only returns.
        if (thread_.joinable()) {
            thread_.join();
        }
        serving_ = true;
        thread_ = std::thread([this] { serve(); });
        return;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

bool CommandAftercare::isIdle() const {
    std::lock_guard lock(mutex_);
    return outstanding_ == 0;
}

void CommandAftercare::serve() {
    nameCurrentThread("co.hollowbay.Kestrow.command");
    EventLoop loop(*clock_);
    std::list<Entry> entries;

    auto markReaped = [&](Entry& entry) {
        entry.child.isReaped = true;
        if (entry.exitSource) {
            loop.remove(*entry.exitSource);
            entry.exitSource.reset();
        }
        if (entry.reapPoll) {
            loop.cancel(*entry.reapPoll);
            entry.reapPoll.reset();
        }
        if (entry.child.pidfd >= 0) {
            ::close(entry.child.pidfd);
            entry.child.pidfd = -1;
        }
    };
    auto tryReap = [&](Entry& entry) {
        if (!entry.child.isReaped && reapWithoutWaiting(entry.child.pid)) {
            markReaped(entry);
        }
    };
    std::function<void(Entry&)> pollForExit = [&](Entry& entry) {
        entry.reapPoll = loop.scheduleAfter(reapPollInterval, [&] {
            entry.reapPoll.reset();
            tryReap(entry);
            if (!entry.child.isReaped) {
                pollForExit(entry);
            }
        });
    };
    auto sendKill = [&](Entry& entry) {
        entry.kill.reset();
        entry.child.killAt.reset();
        killProcessGroup(entry.child.pid, entry.child.isReaped);
    };
    auto adopt = [&](Child child) {
        Entry& entry = entries.emplace_back(Entry{child, {}, {}, {}});
        if (!entry.child.isReaped) {
            if (entry.child.pidfd >= 0) {
                entry.exitSource = loop.watch(entry.child.pidfd, POLLIN, [&](short) { tryReap(entry); });
            } else {
                pollForExit(entry);
            }
            tryReap(entry);
        }
        if (entry.child.killAt) {
            entry.kill = loop.schedule(*entry.child.killAt, [&] { sendKill(entry); });
        }
    };
    auto dropDone = [&] {
        std::size_t done = entries.remove_if([](const Entry& entry) { return entry.isDone(); });
        if (done > 0) {
            std::lock_guard lock(mutex_);
            outstanding_ -= done;
        }
    };
    auto tearDown = [&] {
        for (Entry& entry : entries) {
            if (entry.child.killAt) {
                sendKill(entry);
            }
            if (!entry.child.isReaped && entry.child.pidfd >= 0) {
                pollfd exited{entry.child.pidfd, POLLIN, 0};
                ::poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(teardownReapPatience).count()));
            }
            tryReap(entry);
            if (entry.child.pidfd >= 0) {
                ::close(entry.child.pidfd);
            }
        }
    };

    loop.watch(wakeFd_.get(), POLLIN, [&](short) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wakeFd_.get(), &count, sizeof count);
    });
    while (true) {
        std::vector<Child> arrived;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            arrived.swap(inbox_);
            stop = stopping_;
        }
        for (const Child& child : arrived) {
            adopt(child);
        }
        dropDone();
        if (stop) {
            tearDown();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (entries.empty() && inbox_.empty()) {
                serving_ = false;
                return;
            }
        }
        loop.runOnce();
    }
}

}  // namespace kestrow
