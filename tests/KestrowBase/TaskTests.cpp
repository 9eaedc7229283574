/*
 * Checks tasks, each a body on its own thread with a cancellation flag and a descriptor that
 * becomes readable on cancel, and the waits built on them. Cancelling passes from parent to child,
 * and a body notices it by asking, by polling the descriptor or through an exception thrown by a
 * check or a wait. Destroying a task cancels and joins it, unless its own body does the
 * destroying. Latches mark the points a body must reach before the test acts, and flags often
 * start with the wrong answer so that the body has to correct them.
 */
#include "KestrowBase/Task.h"
#include "KestrowBase/UncaughtException.h"
#include "KestrowBase/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Blocks on the current task's cancellation descriptor alone; gives up after ten seconds so a
// cancellation that never comes fails the test instead of hanging it.
void blockUntilCancelled() {
    // Outside a task the descriptor is -1, which poll() ignores, so this would sleep the full ten
    // seconds. The result is dropped, so callers that need to know why it returned ask
    // Task::isCancelled().
    pollfd cancellation{Task::currentCancellationFd(), POLLIN, 0};
    ::poll(&cancellation, 1, 10'000);
}

// A zero timeout makes this a check without waiting. A hang-up or an error on the descriptor
// counts as readable too.
bool isReadableNow(int fd) {
    pollfd descriptor{fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) == 1;
}

// Collects the source names of exceptions that nobody handled. Reports can come from other
// threads, hence the lock around both the write and the copy handed out. The reporter refers to
// the fixture, so TearDown removes it before the fixture goes.
class TaskFailureTests : public ::testing::Test {
protected:
    void SetUp() override {
        setUncaughtExceptionReporter([this](std::string_view source, std::exception_ptr) {
            std::lock_guard lock(mutex_);
            sources_.emplace_back(source);
        });
    }
    void TearDown() override { setUncaughtExceptionReporter({}); }

    std::vector<std::string> reportedSources() {
        std::lock_guard lock(mutex_);
        return sources_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> sources_;
};

TEST(TaskTests, BodyRunsAsTheCurrentTaskOnItsOwnNamedThread) {
    EXPECT_FALSE(Task::isCancelled());
    EXPECT_EQ(Task::currentCancellationFd(), -1);
    EXPECT_FALSE(Task::currentStopToken().stop_possible());
    EXPECT_NO_THROW(Task::checkCancellation());

    std::thread::id bodyThread;
    int cancellationFd = -1;
    bool stopPossible = false;
    char threadName[16] = {};
    Task task(
        [&] {
            bodyThread = std::this_thread::get_id();
            cancellationFd = Task::currentCancellationFd();
            stopPossible = Task::currentStopToken().stop_possible();
            pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        },
        "kestrow.indexer.first-pass");
    task.wait();
    // A second wait on a finished task must return as well. The plain variables set by the body
    // are read after it.
    task.wait();

    EXPECT_TRUE(task.isFinished());
    EXPECT_NE(bodyThread, std::this_thread::get_id());
    EXPECT_GE(cancellationFd, 0);
    EXPECT_TRUE(stopPossible);
    // The label is cut after 15 bytes, which here falls exactly at the second dot.
    EXPECT_STREQ(threadName, "kestrow.indexer");
}

TEST_F(TaskFailureTests, CancellationSignalsTheDescriptorAndEndsTheTaskQuietly) {
    std::latch started(1);
    bool readableBeforeCancel = true;
    bool cancelledAfterWake = false;
    {
        Task task(
            [&] {
                readableBeforeCancel = isReadableNow(Task::currentCancellationFd());
                started.count_down();
                blockUntilCancelled();
                cancelledAfterWake = Task::isCancelled();
                // Throws, which ends the body. A cancellation must not be reported as a failure,
                // and this is checked after the block because unclaimed failures are reported when
                // their task is destroyed.
                Task::checkCancellation();
                ADD_FAILURE() << "checkCancellation returned in a cancelled task";
            },
            "watch");
        started.wait();
        task.cancel();
        task.wait();
    }
    EXPECT_FALSE(readableBeforeCancel);
    EXPECT_TRUE(cancelledAfterWake);
    EXPECT_TRUE(reportedSources().empty());
}

TEST_F(TaskFailureTests, ValueRethrowsTheFailureAndOnlyAnUncollectedOneIsReported) {
    {
        Task collected([] { throw std::runtime_error("disk full"); }, "writer");
        try {
            // Fetching the outcome counts as handling the failure, so destroying this task reports
            // nothing. wait() in the next block merely waits and leaves the failure unclaimed.
            collected.value();
            ADD_FAILURE() << "value() did not rethrow";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "disk full");
        }
    }
    EXPECT_TRUE(reportedSources().empty());

    {
        Task uncollected([] { throw std::runtime_error("disk full"); }, "indexer pass");
        uncollected.wait();
        EXPECT_TRUE(reportedSources().empty()) << "reported before the task went";
    }
    EXPECT_EQ(reportedSources(), std::vector<std::string>{"task \"indexer pass\""});
}

TEST(TaskTests, CancellingAParentCancelsEveryDescendantButNotTheOtherWay) {
    // Counts the child and the grandchild, so the parent is cancelled when both bodies are
    // running.
    std::latch descendantsRunning(2);
    std::atomic<bool> childEnded = false;
    std::atomic<bool> grandchildEnded = false;
    Task parent([&] {
        Task child([&] {
            // Never waited for by name: its destructor joins it before the child's body ends. Both
            // flags are therefore set once parent.wait() returns.
            Task grandchild([&] {
                descendantsRunning.count_down();
                blockUntilCancelled();
                grandchildEnded = Task::isCancelled();
            });
            descendantsRunning.count_down();
            blockUntilCancelled();
            childEnded = Task::isCancelled();
        });
        child.wait();
    });
    descendantsRunning.wait();
    parent.cancel();
    parent.wait();
    EXPECT_TRUE(childEnded);
    EXPECT_TRUE(grandchildEnded);

    // Starts true so that the check passes only if the body really ran and found itself not
    // cancelled.
    std::atomic<bool> parentCancelled = true;
    std::atomic<bool> lateChildStartedCancelled = false;
    Task survivor([&] {
        Task child([] { blockUntilCancelled(); });
        child.cancel();
        child.wait();
        parentCancelled = Task::isCancelled();
    });
    survivor.wait();
    EXPECT_FALSE(parentCancelled);

    std::latch cancelledParentWaiting(1);
    Task cancelledParent([&] {
        cancelledParentWaiting.count_down();
        blockUntilCancelled();
        // Created after the parent was cancelled, so the child must begin in the cancelled state
        // and not miss the earlier signal.
        Task lateChild([&] { lateChildStartedCancelled = Task::isCancelled(); });
        lateChild.wait();
    });
    cancelledParentWaiting.wait();
    cancelledParent.cancel();
    cancelledParent.wait();
    EXPECT_TRUE(lateChildStartedCancelled);

    std::unique_ptr<Task> orphan;
    std::latch orphanMade(1);
    std::latch starterGone(1);
    std::atomic<bool> orphanCancelled = true;
    Task starter([&] {
        // Started inside the starter but not as its child. It is stored outside so that it
        // outlives the starter, and it looks at its own state after the starter has been cancelled
        // and joined.
        orphan = std::make_unique<Task>(Task::unparented([&] {
            starterGone.wait();
            orphanCancelled = Task::isCancelled();
        }));
        orphanMade.count_down();
        blockUntilCancelled();
    });
    orphanMade.wait();
    starter.cancel();
    starter.wait();
    starterGone.count_down();
    orphan->wait();
    EXPECT_FALSE(orphanCancelled);
}

TEST(TaskTests, DestroyingATaskCancelsItAndWaitsForItsBody) {
    std::atomic<bool> bodyEnded = false;
    {
        std::latch started(1);
        Task task([&] {
            started.count_down();
            blockUntilCancelled();
            bodyEnded = true;
        });
        // The body must be running before the block ends; the destructor alone then has to wake it
        // and wait for it.
        started.wait();
    }
    EXPECT_TRUE(bodyEnded);
}

TEST(TaskTests, ATaskDestroyedByItsOwnBodyFinishesWithoutHanging) {
    std::unique_ptr<Task> task;
    std::latch assigned(1);
    std::promise<void> released;
    task = std::make_unique<Task>([&] {
        // The body can start before make_unique's result has been stored, and would then use an
        // empty pointer.
        assigned.wait();
        // A body waiting for itself could never finish, so wait() must refuse. Destroying the task
        // from the same place has to let the body run on to set_value.
        EXPECT_THROW(task->wait(), std::logic_error);
        task.reset();
        released.set_value();
    });
    assigned.count_down();
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskValueTests, GetGivesTheValueOnceOrRethrows) {
    TaskValue<int> sum([] {
        TaskValue<int> left([] { return 20; });
        TaskValue<int> right([] { return 22; });
        // Both children run at the same time, and each get() waits for its own: 20 + 22 = 42.
        return left.get() + right.get();
    });
    EXPECT_EQ(sum.get(), 42);
    // The first get() took the value out, so there is none left to give. That is also what allows
    // the move-only result below.
    EXPECT_THROW(sum.get(), std::logic_error);

    TaskValue<std::unique_ptr<std::string>> moveOnly([] { return std::make_unique<std::string>("kept"); });
    EXPECT_EQ(*moveOnly.get(), "kept");

    // The return type is spelled out because a body that only throws would otherwise be taken to
    // return void.
    TaskValue<int> failing([]() -> int { throw std::runtime_error("no answer"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    std::latch started(1);
    TaskValue<int> cancelled([&] {
        started.count_down();
        blockUntilCancelled();
        // Throws before the return, and get() passes the cancellation on to the caller.
        Task::checkCancellation();
        return 1;
    });
    started.wait();
    cancelled.cancel();
    EXPECT_THROW(cancelled.get(), CancellationError);
}

// Owns both ends of a pipe and closes them on destruction, so copying is ruled out. The ends do
// not block, and fill() and drain() depend on it: they loop until a call transfers nothing, where
// a blocking pipe would hang them.
class Pipe {
public:
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        read_ = fds[0];
        write_ = fds[1];
    }
    ~Pipe() {
        closeWriteEnd();
        ::close(read_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return read_; }
    int writeEnd() const { return write_; }
    void closeWriteEnd() {
        if (write_ >= 0) {
            ::close(write_);
            // Marks the end as closed. The destructor calls this function again, and by then the
            // number may belong to another descriptor.
            write_ = -1;
        }
    }
    void fill() const {
        char block[4096] = {};
        while (::write(write_, block, sizeof block) > 0) {
        }
    }
    void drain() const {
        char block[4096];
        while (::read(read_, block, sizeof block) > 0) {
        }
    }

private:
    int read_ = -1;
    int write_ = -1;
};

TEST(WaitTests, ReadableOnDataOrHangUpAndFalseAfterTheTimeOut) {
    Pipe pipe;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitReadable(pipe.readEnd(), 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    // Zero and negative timeouts must look once and return, not wait without limit.
    EXPECT_FALSE(waitReadable(pipe.readEnd(), 0ns));
    EXPECT_FALSE(waitReadable(pipe.readEnd(), -1s));

    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(::write(pipe.writeEnd(), "x", 1), 1);
    });
    EXPECT_TRUE(waitReadable(pipe.readEnd()));
    writer.join();

    // Removes the byte first, so that only the closed write end can wake the next wait.
    pipe.drain();
    pipe.closeWriteEnd();
    EXPECT_TRUE(waitReadable(pipe.readEnd(), 0ns)) << "a hang-up must wake the reader";

    // Yields a number that was valid a moment ago and is no longer open, which the wait must
    // report as an error and not as a timeout.
    int closed = ::dup(pipe.readEnd());
    ::close(closed);
    EXPECT_THROW(waitReadable(closed, 0ns), std::system_error);
}

TEST(WaitTests, WritableOnceAFullPipeIsDrained) {
    Pipe pipe;
    pipe.fill();
    EXPECT_FALSE(waitWritable(pipe.writeEnd(), 20ms));
    pipe.drain();
    EXPECT_TRUE(waitWritable(pipe.writeEnd(), 0ns));
}

TEST(WaitTests, CancellingTheTaskWakesABlockedWaitWithCancellationError) {
    struct Case {
        const char* name;
        bool writable;
    };
    for (const Case& waitCase : {Case{"readable", false}, Case{"writable", true}}) {
        SCOPED_TRACE(waitCase.name);
        // Declared before the task, so it is destroyed after the task's thread has been joined and
        // the wait never outlives its descriptors.
        Pipe pipe;
        if (waitCase.writable) {
            // A pipe with room would be writable at once; the readable case needs no preparation
            // because a new pipe is empty.
            pipe.fill();
        }
        std::latch aboutToWait(1);
        Task task([&] {
            aboutToWait.count_down();
            if (waitCase.writable) {
                waitWritable(pipe.writeEnd(), 1h);
            } else {
                waitReadable(pipe.readEnd(), 1h);
            }
        });
        aboutToWait.wait();
        std::this_thread::sleep_for(20ms);
        auto cancelledAt = std::chrono::steady_clock::now();
        task.cancel();
        EXPECT_THROW(task.value(), CancellationError);
        // The waits allow an hour, so returning within five seconds shows that the cancellation
        // woke them.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 5s);
    }
}

// Global because a signal handler cannot capture locals, and atomic because the handler adds to it
// on the waiter's thread while the test's thread reads it.
std::atomic<int> interruptions = 0;

TEST(WaitTests, SignalsInterruptingTheWaitNeitherEndNorShortenIt) {
    struct sigaction counting {};
    counting.sa_handler = [](int) { ++interruptions; };
    sigemptyset(&counting.sa_mask);
    counting.sa_flags = 0;  // no SA_RESTART: poll() really returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);

    Pipe pipe;
    std::atomic<bool> waiting = true;
    bool result = true;
    Duration waited{};
    std::thread waiter([&] {
        auto start = std::chrono::steady_clock::now();
        // Signals arrive about every 10 ms, so this wait is interrupted many times. Giving up at
        // the first would make it too short, and starting over with the full time would keep it
        // going as long as signals come.
        result = waitReadable(pipe.readEnd(), 200ms);
        waited = std::chrono::steady_clock::now() - start;
        waiting = false;
    });
    while (waiting) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(10ms);
    }
    waiter.join();
    // Restored after the join, when no more signals are sent; the default action of SIGUSR1 would
    // end the whole process.
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(interruptions.load(), 0);
    EXPECT_FALSE(result);
    EXPECT_GE(waited, 200ms);
}

TEST(TaskTests, CancelAndDetachReturnsAtOnceWhileTheBodyFinishesOnItsOwn) {
    std::latch started(1);
    std::promise<void> mayFinish;
    std::promise<bool> finished;
    auto allowed = mayFinish.get_future().share();
    Task task([&, allowed] {
        started.count_down();
        blockUntilCancelled();
        // Still running after the owner has let go: it only ends once the test says so.
        allowed.wait();
        finished.set_value(Task::isCancelled());
    });
    started.wait();
    // The body cannot end before mayFinish is set further down, so a call that joined it here
    // would hang.
    task.cancelAndDetach();
    EXPECT_TRUE(task.isFinished());  // the Task is empty now
    task.wait();                     // and waiting for an empty task returns at once
    mayFinish.set_value();
    auto result = finished.get_future();
    // The detached body still refers to this test's locals, so the test waits for its answer
    // before leaving. The answer also shows that the body can see its cancellation after being let
    // go.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace kestrow
