#include "KestrowCore/System/CommandAftercare.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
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

CommandAftercare::CommandAftercare(std::shared_ptr<const ContinuousClock> clock)
    : thread_("co.hollowbay.Kestrow.command", std::move(clock), [this] { return dropDone(); }) {}

CommandAftercare::~CommandAftercare() {
    thread_.stop([this] { tearDown(); });
}

void CommandAftercare::takeOver(Child child) {
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    thread_.post([this, child] { adopt(child); });
}

bool CommandAftercare::isIdle() const {
    std::lock_guard lock(mutex_);
    return outstanding_ == 0;
}

void CommandAftercare::adopt(Child child) {
    EventLoop& loop = thread_.loop();
    Entry& entry = entries_.emplace_back(Entry{child, {}, {}, {}});
    if (!entry.child.isReaped) {
        if (entry.child.pidfd >= 0) {
            entry.exitSource = loop.watch(entry.child.pidfd, POLLIN, [this, &entry](short) { tryReap(entry); });
        } else {
            pollForExit(entry);
        }
        tryReap(entry);
    }
    if (entry.child.killAt) {
        entry.kill = loop.schedule(*entry.child.killAt, [this, &entry] { sendKill(entry); });
    }
}

void CommandAftercare::tryReap(Entry& entry) {
    if (!entry.child.isReaped && reapWithoutWaiting(entry.child.pid)) {
        markReaped(entry);
    }
}

void CommandAftercare::markReaped(Entry& entry) {
    EventLoop& loop = thread_.loop();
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
}

void CommandAftercare::pollForExit(Entry& entry) {
    entry.reapPoll = thread_.loop().scheduleAfter(reapPollInterval, [this, &entry] {
        entry.reapPoll.reset();
        tryReap(entry);
        if (!entry.child.isReaped) {
            pollForExit(entry);
        }
    });
}

void CommandAftercare::sendKill(Entry& entry) {
    entry.kill.reset();
    entry.child.killAt.reset();
    killProcessGroup(entry.child.pid, entry.child.isReaped);
}

bool CommandAftercare::dropDone() {
    std::size_t done = entries_.remove_if([](const Entry& entry) { return entry.isDone(); });
    if (done > 0) {
        std::lock_guard lock(mutex_);
        outstanding_ -= done;
    }
    return entries_.empty();
}

void CommandAftercare::tearDown() {
    for (Entry& entry : entries_) {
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
            entry.child.pidfd = -1;
        }
    }
}

}  // namespace kestrow
