#include "KestrowCore/System/CommandAftercare.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

constexpr auto reapPollInterval = std::chrono::milliseconds(100);
// How long teardown waits, for all the children it has just killed together, so it leaves no
// zombie behind.
constexpr auto teardownReapPatience = std::chrono::seconds(1);

bool reapWithoutWaiting(pid_t pid) {
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    return reaped == pid || (reaped < 0 && errno == ECHILD);
}

// The aftercares alive now, finished as the process exits. Never destroyed: an aftercare destroyed
// during the static destruction still finds it.
struct LiveAftercares {
    std::mutex mutex;
    std::set<CommandAftercare*> members;
};

LiveAftercares& liveAftercares() {
    static auto* live = new LiveAftercares;
    return *live;
}

void finishLiveAftercares() {
    LiveAftercares& live = liveAftercares();
    std::lock_guard lock(live.mutex);
    for (CommandAftercare* aftercare : live.members) aftercare->finishNow();
}

void finishAftercaresAtExit() {
    static const bool registered = [] {
        std::atexit(finishLiveAftercares);
        return true;
    }();
    (void)registered;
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
    : thread_("co.hollowbay.Kestrow.command", std::move(clock), [this] { return dropDone(); }) {
    finishAftercaresAtExit();
    LiveAftercares& live = liveAftercares();
    std::lock_guard lock(live.mutex);
    live.members.insert(this);
}

CommandAftercare::~CommandAftercare() {
    {
        LiveAftercares& live = liveAftercares();
        std::lock_guard lock(live.mutex);
        live.members.erase(this);
    }
    finishNow();
}

void CommandAftercare::finishNow() {
    thread_.stop([this] { tearDown(); });
}

void CommandAftercare::takeOver(Child child) {
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    if (thread_.post([this, child] { adopt(child); })) {
        return;
    }
    // Finished already: the process is on its way out, and a stop cannot wait for its grace.
    if (child.killAt) {
        killProcessGroup(child.pid, child.isReaped);
    }
    if (child.pidfd >= 0) {
        ::close(child.pidfd);
    }
    std::lock_guard lock(mutex_);
    --outstanding_;
}

bool CommandAftercare::isIdle() const {
    std::lock_guard lock(mutex_);
    return outstanding_ == 0;
}

void CommandAftercare::adopt(Child child) {
    EventLoop& loop = thread_.loop();
    Entry& entry = entries_.emplace_back(Entry{child, UniqueFd(child.pidfd), {}, {}, {}});
    entry.child.pidfd = -1;
    if (!entry.child.isReaped) {
        if (entry.pidfd) {
            entry.exitSource = loop.watch(entry.pidfd.get(), POLLIN, [this, &entry](short) { tryReap(entry); });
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
    entry.pidfd.reset();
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
    }
    const auto deadline = std::chrono::steady_clock::now() + teardownReapPatience;
    for (Entry& entry : entries_) {
        if (!entry.child.isReaped && entry.pidfd) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd exited{entry.pidfd.get(), POLLIN, 0};
            ::poll(&exited, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        }
        tryReap(entry);
        entry.pidfd.reset();
    }
}

}  // namespace kestrow
