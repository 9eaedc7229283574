#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/System/EventLoopThread.h"

#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace kestrow {

// What a command run still owes after its caller has its outcome: the SIGKILL that follows the
// SIGTERM of a stopped run by the kill grace, and the reaping of a child that had not ended when
// the run gave up on it (so that no zombie remains). One thread serves every leftover of a
// runner; it starts when there is something to do and ends when nothing is left.
//
// A cancelled run answers before its child is gone, so the program may end within the kill grace,
// and its runner (held by work still under way) may never be destroyed. As the process exits, every
// aftercare still alive therefore does what its destruction would: the SIGKILLs still due go out at
// once and the children killed are reaped, waiting a bounded while.
class CommandAftercare {
public:
    struct Child {
        pid_t pid = 0;
        // A pidfd of the child while it is unreaped, or -1; owned from the hand-over on.
        int pidfd = -1;
        bool isReaped = false;
        // When the final SIGKILL is due; none when no stop is pending.
        std::optional<ContinuousClock::Instant> killAt;
    };

    explicit CommandAftercare(std::shared_ptr<const ContinuousClock> clock);
    // Sends every pending SIGKILL at once, reaps the children that then end, and ends the thread.
    ~CommandAftercare();
    CommandAftercare(const CommandAftercare&) = delete;
    CommandAftercare& operator=(const CommandAftercare&) = delete;

    void takeOver(Child child);
    // Whether everything handed over has been done (the thread may still be on its way out).
    bool isIdle() const;
    // What the destructor does, once: later hand-overs are killed at once instead of waited on.
    void finishNow();

private:
    struct Entry {
        Child child;
        // The child's pidfd, taken over from the hand-over (child.pidfd is left -1).
        UniqueFd pidfd;
        std::optional<EventLoop::Handle> exitSource;
        std::optional<EventLoop::Handle> reapPoll;
        std::optional<EventLoop::Handle> kill;

        bool isDone() const { return child.isReaped && !child.killAt; }
    };

    // On the thread.
    void adopt(Child child);
    void tryReap(Entry& entry);
    void markReaped(Entry& entry);
    void pollForExit(Entry& entry);
    void sendKill(Entry& entry);
    bool dropDone();
    void tearDown();

    mutable std::mutex mutex_;
    std::size_t outstanding_ = 0;
    // Touched on the thread only; the thread ends once it is empty.
    std::list<Entry> entries_;
    EventLoopThread thread_;
};

// SIGTERM to the process group that `leader` leads, then to the leader itself.
void terminateProcessGroup(pid_t leader);

// SIGKILL to the group and, while it is unreaped, to the leader. Once the leader is reaped its id
// keeps naming our group only while members of the group are left; when none is left the id may
// already belong to an unrelated process or group, which must not be signalled.
void killProcessGroup(pid_t leader, bool leaderReaped);

}  // namespace kestrow
