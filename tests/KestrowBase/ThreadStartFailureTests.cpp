#include "KestrowBase/InParallel.h"
#include "KestrowBase/SerialQueue.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/ThreadStartFailure.h"
#include "tests/support/RunAsNobody.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// The child reports through its exit code: each check that fails sets its own bit.
enum Check : int {
    noReport = 1 << 0,
    waitedTaskDidNotRun = 1 << 1,
    valueLost = 1 << 2,
    saidTwice = 1 << 3,
    lateTaskNeverStarted = 1 << 4,
    droppedTaskKeptItsCaptures = 1 << 5,
    queueLostItsOrder = 1 << 6,
    parallelWorkIncomplete = 1 << 7,
};

bool eventually(const std::function<bool()>& condition) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(ThreadStartFailure, WorkGoesOnWithTheThreadsThereAreAndTheFailureIsSaidOnce) {
    const int failed = testing::runAsNobodyOutOfThreads([] {
        std::atomic<int> reports = 0;
        setThreadStartFailureReporter([&](std::string_view, std::string_view, const std::system_error&) { ++reports; });
        int checks = 0;

        // A task waited for runs on the thread that waits for it.
        const auto waiter = std::this_thread::get_id();
        std::thread::id ranOn;
        Task waited([&] { ranOn = std::this_thread::get_id(); }, "waited");
        waited.value();
        if (ranOn != waiter) checks |= waitedTaskDidNotRun;

        TaskValue<std::string> valued([] { return std::string("read"); }, "valued");
        if (valued.get() != "read") checks |= valueLost;

        // Work split over helpers that cannot start is all done, by the caller.
        std::vector<int> done(100, 0);
        inParallelChunks(done.size(), 3, 7, "parallel",
                         [&](unsigned, std::size_t first, std::size_t last) {
                             for (std::size_t index = first; index < last; ++index) ++done[index];
                         },
                         [](unsigned) {});
        for (int count : done) {
            if (count != 1) checks |= parallelWorkIncomplete;
        }

        // A serial queue keeps its order without a thread of its own.
        std::vector<int> order;
        {
            SerialQueue queue("no thread");
            queue.async([&] { order.push_back(1); });
            queue.async([&] { order.push_back(2); });
            queue.sync([&] { order.push_back(3); });
            queue.async([&] { order.push_back(4); });
        }
        if (order != std::vector<int>{1, 2, 3, 4}) checks |= queueLostItsOrder;

        // A producer dropped before it ever ran lets its stream finish.
        {
            auto [stream, continuation] = Stream<int>::make();
            { Task dropped([fed = std::move(continuation)] { fed.yield(1); }, "dropped"); }
            if (stream.next().has_value()) checks |= droppedTaskKeptItsCaptures;
        }

        // A task nobody waits for gets its own thread once a later start finds room.
        std::atomic<bool> lateRan = false;
        Task late([&] { lateRan = true; }, "late");
        if (!testing::setRoomForThreads(true)) return 125;
        Task next([] {}, "next");
        if (!eventually([&] { return lateRan.load(); })) checks |= lateTaskNeverStarted;
        late.wait();
        next.wait();

        if (reports.load() == 0) checks |= noReport;
        if (reports.load() > 1) checks |= saidTwice;
        setThreadStartFailureReporter({});
        return checks;
    });
    EXPECT_EQ(failed, 0) << "checks failed (bits of Check), or 134 for an abort";
}

}  // namespace
}  // namespace kestrow
