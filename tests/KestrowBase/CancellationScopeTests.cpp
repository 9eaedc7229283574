/*
 * Exercises Task::runWithStopToken, which ties a std::stop_token to the cancellation seen by the
 * code it runs. The tests first use it on a plain thread, where blocking calls must wake when the
 * token stops, then with tokens that are stopped beforehand or not at all, and last inside a task,
 * where two sources of cancellation meet. Promises order the threads: a test waits until the work
 * has reached its blocking point before it cancels.
 */
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include <unistd.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// A pipe nobody writes to: waiting for it to become readable blocks until cancellation.
struct SilentPipe {
    SilentPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~SilentPipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // With -1 as the start value, closing after a failed pipe call touches no descriptor of the
    // process.
    int fds[2] = {-1, -1};
};

struct BlockingCall {
    std::string name;
    // Blocks until cancelled; `ready` is called once the call is about to block (or blocks).
    std::function<void(const std::function<void()>& ready)> block;
};

// The calls share one contract: `ready` comes first, then a wait that ends in CancellationError. A
// stop may still arrive between the two, and has to end the wait just the same.
std::vector<BlockingCall> blockingCalls() {
    return {
        {"descriptor wait",
         [](const std::function<void()>& ready) {
             SilentPipe pipe;
             ready();
             waitReadable(pipe.fds[0]);
         }},
        {"system clock sleep",
         [](const std::function<void()>& ready) {
             ready();
             SystemContinuousClock().sleep(1h);
         }},
        {"stream read",
         [](const std::function<void()>& ready) {
             auto [stream, continuation] = Stream<int>::make();
             ready();
             // An empty result is turned into the exception that the other calls end with, so the
             // test can expect one outcome from them all.
             if (!stream.next()) {
                 throw CancellationError();
             }
         }},
    };
}

TEST(CancellationScopeTests, BlockingPrimitivesOnAThreadThatIsNoTaskWakeWhenTheTokenStops) {
    for (const auto& call : blockingCalls()) {
        SCOPED_TRACE(call.name);
        std::stop_source stop;
        std::promise<void> blocked;
        std::promise<std::string> outcome;
        std::thread worker([&] {
            EXPECT_FALSE(Task::isCancelled());
            // -1 stands for a thread without cancellation; inside the scope below the same call
            // must give a real descriptor.
            EXPECT_EQ(Task::currentCancellationFd(), -1);
            try {
                Task::runWithStopToken(stop.get_token(), [&] {
                    EXPECT_GE(Task::currentCancellationFd(), 0);
                    call.block([&] { blocked.set_value(); });
                });
                outcome.set_value("returned");
            } catch (const CancellationError&) {
                outcome.set_value("cancelled");
            }
            // The thread is no task again once the scope has ended.
            EXPECT_FALSE(Task::isCancelled());
            EXPECT_EQ(Task::currentCancellationFd(), -1);
        });
        // Without this wait the stop could come before the scope is entered, and the test would no
        // longer show that a call under way is woken.
        blocked.get_future().wait();
        stop.request_stop();
        auto result = outcome.get_future();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(result.get(), "cancelled");
        worker.join();
    }
}

TEST(CancellationScopeTests, AnAlreadyStoppedTokenCancelsAtOnceAndAnUnstoppedOneLetsTheValueThrough) {
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(Task::runWithStopToken(stopped.get_token(), [] { Task::checkCancellation(); }), CancellationError);

    std::stop_source running;
    EXPECT_EQ(Task::runWithStopToken(running.get_token(), [] { return Task::isCancelled() ? 0 : 42; }), 42);
    // A token without a source can never stop.
    EXPECT_EQ(Task::runWithStopToken(std::stop_token(), [] { return Task::isCancelled(); }), false);
}

TEST(CancellationScopeTests, InsideATaskEitherTheTaskOrTheTokenCancelsAndTheTaskIsRestoredAfterwards) {
    // The enclosing task's cancellation reaches the scope.
    std::stop_source neverStopped;
    std::promise<void> inScope;
    std::promise<bool> scopeSawCancellation;
    std::promise<bool> taskStateRestored;
    Task outer([&] {
        // Kept for comparison after the scope, which must give the task its own descriptor back.
        int taskFd = Task::currentCancellationFd();
        try {
            Task::runWithStopToken(neverStopped.get_token(), [&] {
                inScope.set_value();
                SilentPipe pipe;
                waitReadable(pipe.fds[0]);
            });
            scopeSawCancellation.set_value(false);
        } catch (const CancellationError&) {
            scopeSawCancellation.set_value(true);
        }
        // Both halves matter: the descriptor is the task's again, and catching the exception has
        // not used up the cancellation, so the task still counts as cancelled.
        taskStateRestored.set_value(Task::currentCancellationFd() == taskFd && Task::isCancelled());
    });
    inScope.get_future().wait();
    outer.cancel();
    EXPECT_TRUE(scopeSawCancellation.get_future().get());
    EXPECT_TRUE(taskStateRestored.get_future().get());
    outer.wait();

    // The token cancels a child task made inside the scope, and not the enclosing task.
    std::stop_source stop;
    std::promise<bool> childCancelled;
    std::promise<bool> outerStillRunning;
    Task other([&] {
        Task::runWithStopToken(stop.get_token(), [&] {
            // The child is given no token. It is cancelled because it was started inside the
            // scope.
            Task child([&] {
                SilentPipe pipe;
                try {
                    waitReadable(pipe.fds[0]);
                    childCancelled.set_value(false);
                } catch (const CancellationError&) {
                    childCancelled.set_value(true);
                }
            });
            // The child may not have reached its wait yet; a stop that comes first must cancel the
            // wait as well.
            stop.request_stop();
            // This scope is stopped too, yet the wait has to return normally: an exception here
            // would skip the line that sets outerStillRunning, and the test would wait for it
            // without end.
            child.wait();
        });
        // The scope has ended here, so the answer is about the task itself, which nobody
        // cancelled.
        outerStillRunning.set_value(!Task::isCancelled());
    });
    EXPECT_TRUE(childCancelled.get_future().get());
    EXPECT_TRUE(outerStillRunning.get_future().get());
}

}  // namespace
}  // namespace kestrow
