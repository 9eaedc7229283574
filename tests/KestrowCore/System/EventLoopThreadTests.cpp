#include "KestrowCore/System/EventLoopThread.h"

#include "tests/support/Eventually.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/ThreadSafeLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrow {
namespace {

using testing::eventually;
using testing::ThreadSafeLog;

TEST(EventLoopThread, RunsPostedWorkInOrderAndTheLoopsHandlersOnItsOwnThread) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ThreadSafeLog journal;
    std::promise<std::thread::id> handlerThread;
    std::promise<void> handled;
    EventLoopThread thread("co.hollowbay.Kestrow.test-loop");
    std::thread::id workThread;

    thread.post([&] {
        workThread = std::this_thread::get_id();
        journal.add(thread.isCurrent() ? "first on the thread" : "first elsewhere");
        thread.loop().watch(readEnd.get(), POLLIN, [&](short) {
            char byte = 0;
            [[maybe_unused]] auto read = ::read(readEnd.get(), &byte, 1);
            journal.add(std::string("read ") + byte);
            handlerThread.set_value(std::this_thread::get_id());
            handled.set_value();
        });
    });
    thread.post([&] { journal.add("second"); });
    EXPECT_FALSE(thread.isCurrent());
    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
    handled.get_future().wait();

    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"first on the thread", "second", "read x"}));
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(handlerThread.get_future().get(), workThread);
}

TEST(EventLoopThread, StopWaitsForTheWorkInProgressAndWhatWasPostedBeforeThenRunsItsLastStep) {
    ThreadSafeLog journal;
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    EventLoopThread thread("co.hollowbay.Kestrow.test-loop");
    thread.post([&] {
        started.set_value();
        released.wait();
        journal.add("waited");
    });
    thread.post([&] { journal.add("posted before the stop"); });
    started.get_future().wait();

    std::atomic<bool> stopReturned{false};
    auto stopping = std::async(std::launch::async, [&] {
        thread.stop([&] { journal.add("last step"); });
        stopReturned = true;
    });
    // Refused from the moment the stop is asked for, even while the work still runs; what was
    // taken before that still runs.
    std::vector<std::string> expected{"waited", "posted before the stop"};
    ASSERT_TRUE(eventually([&] {
        if (!thread.post([&] { journal.add("taken before the stop"); })) return true;
        expected.push_back("taken before the stop");
        return false;
    }));
    EXPECT_FALSE(stopReturned.load());
    release.set_value();
    stopping.get();

    expected.push_back("last step");
    EXPECT_EQ(journal.lines(), expected);
    // A second stop only waits for an ended thread: its last step never runs.
    thread.stop([&] { journal.add("second last step"); });
    EXPECT_EQ(journal.lines(), expected);
}

TEST(EventLoopThread, StopWakesALoopWaitingForNothingAndTwoStopsAtOnceBothReturn) {
    EventLoopThread idle("co.hollowbay.Kestrow.test-loop");
    std::promise<void> ran;
    idle.post([&] { ran.set_value(); });
    ran.get_future().wait();
    auto first = std::async(std::launch::async, [&] { idle.stop(); });
    auto second = std::async(std::launch::async, [&] { idle.stop(); });
    first.get();
    second.get();
    EXPECT_FALSE(idle.post([] {}));

    // Never started: stopping has nothing to wait for, and its last step has nothing to do.
    EventLoopThread unused("co.hollowbay.Kestrow.test-loop");
    bool lastRan = false;
    unused.stop([&] { lastRan = true; });
    unused.stop();
    EXPECT_FALSE(lastRan);
}

// The owner holds its thread, and the thread keeps the owner alive while it runs: the way a
// terminal's state outlives its handle while it still watches something.
struct Owner {
    explicit Owner(std::function<bool()> isFinished)
        : thread("co.hollowbay.Kestrow.test-loop", nullptr, std::move(isFinished)) {}

    // On the thread: the thread may end once no timer is left.
    int timersLeft = 0;
    EventLoopThread thread;
};

TEST(EventLoopThread, EndsOnItsOwnOnceFinishedLettingGoOfItsOwnerAndStartsAgainAtTheNextPost) {
    Owner* raw = nullptr;
    auto owner = std::make_shared<Owner>([&] { return raw->timersLeft == 0; });
    raw = owner.get();
    owner->thread.keepAliveWhileRunning(owner);
    std::weak_ptr<Owner> watched = owner;
    std::atomic<int> timersRun{0};

    // A timer that holds the thread until its gate opens.
    auto armTimer = [&](std::shared_future<void> gate) {
        return [&, gate] {
            raw->timersLeft = 1;
            raw->thread.loop().scheduleAfter(std::chrono::milliseconds(0), [&, gate] {
                gate.wait();
                raw->timersLeft = 0;
                ++timersRun;
            });
        };
    };
    std::promise<void> firstGate;
    owner->thread.post(armTimer(firstGate.get_future().share()));
    EXPECT_EQ(watched.use_count(), 2);
    firstGate.set_value();
    ASSERT_TRUE(eventually([&] { return timersRun.load() == 1 && watched.use_count() == 1; }));

    // Started again, on the same loop, by the next post; this time the test lets go first, so the
    // thread holds the last reference as it ends and the owner, its thread object included, goes
    // on that thread, which cannot wait for itself.
    std::promise<void> secondGate;
    owner->thread.post(armTimer(secondGate.get_future().share()));
    owner.reset();
    EXPECT_FALSE(watched.expired());
    secondGate.set_value();
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
    EXPECT_EQ(timersRun.load(), 2);
}

// A loop whose thread cannot be started (the account out of processes) keeps the work posted:
// the post neither throws nor runs it on the caller, and the next post, which finds room, runs
// it first, on the loop's own thread.
TEST(EventLoopThread, WorkPostedWhileNoThreadCanStartRunsInOrderOnceALaterPostStartsIt) {
    using namespace std::chrono_literals;
    const int failed = testing::runAsNobodyOutOfThreads([] {
        std::vector<int> ran;
        bool onTheLoop = true;
        EventLoopThread loop("refused");
        if (!loop.post([&] { ran.push_back(1); })) return 1;
        if (!ran.empty()) return 2;
        if (!testing::setRoomForThreads(true)) return 125;
        std::promise<void> done;
        loop.post([&] {
            ran.push_back(2);
            onTheLoop = loop.isCurrent();
            done.set_value();
        });
        if (done.get_future().wait_for(10s) != std::future_status::ready) return 3;
        loop.stop();
        if (ran != std::vector<int>{1, 2}) return 4;
        return onTheLoop ? 0 : 5;
    });
    EXPECT_EQ(failed, 0) << "124: a post threw; 134: an abort";
}

}  // namespace
}  // namespace kestrow
