#include "KestrowUI/Base/BackgroundPool.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrow::background {
namespace {

using namespace std::chrono_literals;

std::system_error noMoreThreads() {
    return std::system_error(EAGAIN, std::generic_category(), "thread creation");
}

// Starts as many threads as it is allowed, then fails as the system does when it has no more.
struct LimitedStarter {
    std::shared_ptr<std::atomic<int>> allowed;
    void operator()(std::function<void()> body) const {
        if (allowed->fetch_sub(1) <= 0) throw noMoreThreads();
        BackgroundPool::startThread(std::move(body));
    }
};

std::size_t failuresTold(const testing::LogCapture& log) {
    std::size_t count = 0;
    for (const auto& line : log.messages()) {
        count += line.starts_with("a thread for background calls could not be started") ? 1 : 0;
    }
    return count;
}

bool waitUntilIdle(const BackgroundPool& pool) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.activeThreadCount() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What became of the jobs given: run, or refused with the reason.
struct Outcomes {
    std::mutex mutex;
    std::vector<std::string> seen;

    void note(std::string outcome) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(outcome));
    }
    std::function<void()> run(std::string name) {
        return [this, name] { note(name + " ran"); };
    }
    BackgroundPool::Refusal refusal(std::string name) {
        return [this, name](std::exception_ptr why) {
            try {
                std::rethrow_exception(why);
            } catch (const std::exception& error) {
                const bool named = std::string(error.what()).find("thread could be started") != std::string::npos;
                note(name + (named ? " refused" : " refused without saying why"));
            }
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// A job whose own thread cannot be started is not refused while another thread of the pool
// runs: it runs there once that thread is free.
TEST(BackgroundPool, AJobWhoseThreadCannotStartRunsOnAThreadThatRuns) {
    testing::LogCapture log;
    Outcomes outcomes;
    BackgroundPool pool(4, 5s, LimitedStarter{std::make_shared<std::atomic<int>>(1)});
    std::promise<void> begun;
    std::promise<void> release;
    pool.start(
        [&, released = release.get_future().share()] {
            begun.set_value();
            released.wait();
            outcomes.note("first ran");
        },
        outcomes.refusal("first"));
    begun.get_future().wait();
    pool.start(outcomes.run("second"), outcomes.refusal("second"));
    EXPECT_EQ(failuresTold(log), 1u);
    EXPECT_EQ(pool.activeThreadCount(), 2);
    release.set_value();
    ASSERT_TRUE(waitUntilIdle(pool));
    EXPECT_EQ(outcomes.all(), (std::vector<std::string>{"first ran", "second ran"}));
}

// With no thread running and none being started, every job waiting is refused, those queued
// behind a start that then failed included; the failure is said once however many jobs it
// refuses. A thread that can be started again runs the next job.
TEST(BackgroundPool, WithNoThreadRunningEveryJobWaitingIsRefusedAndTheFailureSaidOnce) {
    testing::LogCapture log;
    Outcomes outcomes;
    std::promise<void> starting;
    std::promise<void> fail;
    auto failing = fail.get_future().share();
    auto allowed = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> firstStart = true;
    BackgroundPool pool(1, 5s, [&](std::function<void()> body) {
        if (firstStart.exchange(false)) {
            starting.set_value();
            failing.wait();
        }
        LimitedStarter{allowed}(std::move(body));
    });
    std::thread first([&] { pool.start(outcomes.run("first"), outcomes.refusal("first")); });
    starting.get_future().wait();
    // The pool's one thread is being started: this job waits for it.
    pool.start(outcomes.run("second"), outcomes.refusal("second"));
    fail.set_value();
    first.join();
    pool.start(outcomes.run("third"), outcomes.refusal("third"));
    EXPECT_EQ(outcomes.all(), (std::vector<std::string>{"first refused", "second refused", "third refused"}));
    EXPECT_EQ(failuresTold(log), 1u);
    EXPECT_EQ(pool.activeThreadCount(), 0);

    *allowed = 1;
    pool.start(outcomes.run("fourth"), outcomes.refusal("fourth"));
    ASSERT_TRUE(waitUntilIdle(pool));
    EXPECT_EQ(outcomes.all().back(), "fourth ran");
}

}  // namespace
}  // namespace kestrow::background
