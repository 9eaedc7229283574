/*
 * Checks how thread labels are shortened and how a queue runs closures on one thread of its own.
 * Closures go in through async, which does not wait, or sync, which returns after its closure has
 * run and passes on its exception. Several tests use sync as a fence: once it returns, the
 * closures queued earlier have run and their plain variables can be read. The rest cover failures
 * in async closures and destruction, both from outside and from the queue's own thread.
 */
#include "KestrowBase/SerialQueue.h"
#include "KestrowBase/ThreadName.h"
#include "KestrowBase/UncaughtException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

TEST(ThreadNameTests, LabelsLoseTheCommonPrefixAndAreCutToFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string label;
        std::string name;
    };
    // The limit is 15 bytes, and a two-byte character is kept whole or dropped. After 14 plain
    // bytes it would end at byte 16, so it goes; after 13 it ends at byte 15 and stays, while the
    // x behind it is cut. A label that is nothing but the prefix keeps it and is merely cut.
    const Case cases[] = {
        {"", ""},
        {"kestrow.pty", "kestrow.pty"},
        {"exactly15bytes.", "exactly15bytes."},
        {"co.hollowbay.Kestrow.command", "command"},
        {"co.hollowbay.Kestrow.hosted-exits", "hosted-exits"},
        {"co.hollowbay.Kestrow.pty.4194304", "pty.4194304"},
        {"co.hollowbay.Kestrow.", "co.hollowbay.Ke"},
        {"kestrow.console.accept", "kestrow.console"},
        {"fourteen.bytes\xC3\xA9", "fourteen.bytes"},
        {"thirteen.byte\xC3\xA9x", "thirteen.byte\xC3\xA9"},
    };
    for (const Case& labelCase : cases) {
        EXPECT_EQ(kernelThreadName(labelCase.label), labelCase.name) << labelCase.label;
    }
}

TEST(SerialQueueTests, RunsClosuresOneAtATimeInOrderOnOneNamedThread) {
    SerialQueue queue("co.hollowbay.Kestrow.command");
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::thread::id queueThread;
    std::atomic<bool> oneThread = true;
    // Room for 15 bytes and the terminating null, the longest thread name Linux keeps.
    char threadName[16] = {};
    for (int index = 0; index < 1000; ++index) {
        queue.async([&, index] {
            if (++running != 1) {
                overlapped = true;
            }
            // The first closure records the thread and later ones compare with it. The plain
            // thread id and vector rely on closures running one after another.
            if (index == 0) {
                queueThread = std::this_thread::get_id();
                pthread_getname_np(pthread_self(), threadName, sizeof threadName);
            } else if (std::this_thread::get_id() != queueThread) {
                oneThread = false;
            }
            order.push_back(index);
            --running;
        });
    }
    std::size_t seenBySync = 0;
    queue.sync([&] { seenBySync = order.size(); });

    EXPECT_EQ(seenBySync, 1000u) << "sync ran before closures given earlier";
    for (int index = 0; index < 1000; ++index) {
        ASSERT_EQ(order[index], index);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(oneThread);
    EXPECT_NE(queueThread, std::this_thread::get_id());
    EXPECT_STREQ(threadName, "command");
    EXPECT_EQ(queue.label(), "co.hollowbay.Kestrow.command");
}

TEST(SerialQueueTests, SyncRethrowsAndRunsInlineFromItsOwnQueue) {
    SerialQueue queue("kestrow.test");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("refused"); }), std::runtime_error);

    bool innerRan = false;
    bool onQueue = false;
    queue.sync([&] {
        onQueue = queue.isCurrent();
        // A nested sync that queued its closure would wait for the thread it is itself occupying,
        // so it has to run in place.
        queue.sync([&] { innerRan = true; });
    });
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTests, AnAsyncFailureIsReportedAndTheQueueGoesOn) {
    std::mutex mutex;
    std::vector<std::string> sources;
    setUncaughtExceptionReporter([&](std::string_view source, std::exception_ptr) {
        std::lock_guard lock(mutex);
        sources.emplace_back(source);
    });
    {
        SerialQueue queue("kestrow.failing");
        queue.async([] { throw std::runtime_error("lost"); });
        bool ranAfter = false;
        queue.sync([&] { ranAfter = true; });
        EXPECT_TRUE(ranAfter);
    }
    // The reporter refers to this test's locals, so it is removed before they go. The queue went
    // at the end of the block above, which is why sources is read here without the lock.
    setUncaughtExceptionReporter({});
    EXPECT_EQ(sources, std::vector<std::string>{"queue \"kestrow.failing\""});
}

TEST(SerialQueueTests, DestroyingTheQueueFirstRunsWhatWasGiven) {
    std::atomic<int> ran = 0;
    {
        SerialQueue queue("kestrow.draining");
        queue.async([&] {
            // The delay holds up the other 99 closures so that most likely they are still queued
            // when the destructor starts.
            std::this_thread::sleep_for(20ms);
            ++ran;
        });
        for (int index = 0; index < 99; ++index) {
            queue.async([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 100);
}

TEST(SerialQueueTests, AQueueDestroyedByItsOwnClosureFinishesWithoutHanging) {
    auto queue = std::make_unique<SerialQueue>("kestrow.self");
    std::latch given(1);
    std::promise<void> released;
    queue->async([&] {
        // Keeps the closure from resetting the pointer while the async call made through it may
        // still be running on the test's thread.
        given.wait();
        queue.reset();
        // Runs after the queue object has gone but still uses the closure's captures, so the
        // running closure has to outlive the queue.
        released.set_value();
    });
    given.count_down();
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace kestrow
