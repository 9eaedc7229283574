#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <stop_token>

#include <unistd.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// What the calling thread sees of cancellation at one moment.
struct Seen {
    bool cancelled = false;
    bool tokenStopped = false;
    int fd = -2;
};

Seen seen() {
    return Seen{Task::isCancelled(), Task::currentStopToken().stop_requested(), Task::currentCancellationFd()};
}

// Inside a cancelled task the shielded work sees no cancellation: its waits run to their own
// time-outs and a task it starts is not cancelled. The task's cancellation is back afterwards.
TEST(CancellationShieldTests, ACancelledTaskRunsTheWorkWholeAndIsCancelledAfterwards) {
    std::promise<void> cancelled;
    Seen inside, after;
    int taskFd = -2;
    int value = 0;
    bool waitTimedOut = false;
    bool childCancelled = true;
    Task outer([&] {
        cancelled.get_future().wait();
        taskFd = Task::currentCancellationFd();
        value = Task::runShielded([&] {
            inside = seen();
            Task::checkCancellation();
            int pipe[2];
            EXPECT_EQ(::pipe(pipe), 0);
            waitTimedOut = !waitReadable(pipe[0], 1ms);
            ::close(pipe[0]);
            ::close(pipe[1]);
            SystemContinuousClock().sleep(1ms);
            Task child([&] { childCancelled = Task::isCancelled(); });
            child.value();
            return 42;
        });
        after = seen();
    });
    outer.cancel();
    cancelled.set_value();
    ASSERT_NO_THROW(outer.value());

    EXPECT_EQ(value, 42);
    EXPECT_FALSE(inside.cancelled);
    EXPECT_FALSE(inside.tokenStopped);
    EXPECT_EQ(inside.fd, -1);
    EXPECT_TRUE(waitTimedOut);
    EXPECT_FALSE(childCancelled);
    EXPECT_TRUE(after.cancelled);
    EXPECT_TRUE(after.tokenStopped);
    EXPECT_EQ(after.fd, taskFd);
}

// A cancellation that comes while the shielded work runs reaches neither the work nor a task it
// started, and is there for the caller once the work returns.
TEST(CancellationShieldTests, ACancellationDuringTheWorkReachesOnlyTheCallerAfterIt) {
    std::promise<void> inWork;
    std::promise<void> cancelledNow;
    bool workSawCancellation = true;
    bool childSawCancellation = true;
    bool callerSawCancellation = false;
    Task outer([&] {
        Task::runShielded([&] {
            std::promise<void> release;
            Task child([&] {
                release.get_future().wait();
                childSawCancellation = Task::isCancelled();
            });
            inWork.set_value();
            cancelledNow.get_future().wait();
            workSawCancellation = Task::isCancelled();
            release.set_value();
            child.wait();
        });
        callerSawCancellation = Task::isCancelled();
    });
    inWork.get_future().wait();
    outer.cancel();
    cancelledNow.set_value();
    outer.wait();
    EXPECT_FALSE(workSawCancellation);
    EXPECT_FALSE(childSawCancellation);
    EXPECT_TRUE(callerSawCancellation);
}

// What the work throws reaches the caller, CancellationError included, and the caller's state is
// back on the way out. Shields nest inside cancellation scopes and each other, every end giving
// back what its start hid.
TEST(CancellationShieldTests, ExceptionsPassThroughAndNestedScopesRestoreInOrder) {
    std::stop_source stopped;
    stopped.request_stop();
    Task::runWithStopToken(stopped.get_token(), [&] {
        const Seen scope = seen();
        ASSERT_TRUE(scope.cancelled);
        EXPECT_THROW(Task::runShielded([] { throw std::runtime_error("disk"); }), std::runtime_error);
        EXPECT_EQ(seen().fd, scope.fd);
        EXPECT_THROW(Task::runShielded([] { throw CancellationError{}; }), CancellationError);
        EXPECT_TRUE(Task::isCancelled());

        Task::runShielded([&] {
            EXPECT_FALSE(Task::isCancelled());
            // A scope inside the shield answers to its own token alone.
            std::stop_source inner;
            Task::runWithStopToken(inner.get_token(), [&] {
                EXPECT_FALSE(Task::isCancelled());
                const int innerFd = Task::currentCancellationFd();
                EXPECT_GE(innerFd, 0);
                EXPECT_THROW(Task::runShielded([] {
                                 EXPECT_EQ(Task::currentCancellationFd(), -1);
                                 throw std::logic_error("nested");
                             }),
                             std::logic_error);
                EXPECT_EQ(Task::currentCancellationFd(), innerFd);
                inner.request_stop();
                EXPECT_TRUE(Task::isCancelled());
            });
            EXPECT_FALSE(Task::isCancelled());
            EXPECT_EQ(Task::currentCancellationFd(), -1);
        });
        EXPECT_EQ(seen().fd, scope.fd);
        EXPECT_TRUE(Task::isCancelled());
    });
    // On a thread that is no task the shield changes nothing.
    EXPECT_EQ(Task::runShielded([] { return seen().fd; }), -1);
    EXPECT_EQ(Task::currentCancellationFd(), -1);
}

}  // namespace
}  // namespace kestrow
