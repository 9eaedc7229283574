#include "KestrowUI/Base/BackgroundPool.h"
#include "KestrowUI/Base/InBackground.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>

namespace kestrow::background {
namespace {

using namespace std::chrono_literals;

// Starts as many threads as it is allowed, then fails as the system does when it has no more.
struct LimitedStarter {
    std::shared_ptr<std::atomic<int>> allowed;
    void operator()(std::function<void()> body) const {
        if (allowed->fetch_sub(1) <= 0) throw std::system_error(EAGAIN, std::generic_category(), "thread creation");
        BackgroundPool::startThread(std::move(body));
    }
};

std::size_t errorLines(const testing::LogCapture& log) {
    std::size_t count = 0;
    for (const auto& line : log.messages()) count += line.starts_with("a background thread could not be started") ? 1 : 0;
    return count;
}

// With no thread running and none to be had, a job is refused at once with the system's error,
// said once however many follow; nothing is left counted as under way.
TEST(BackgroundPool, AJobNoThreadCanTakeIsRefusedAtOnceAndTheFailureSaidOnce) {
    testing::LogCapture log;
    BackgroundPool pool(4, 5s, LimitedStarter{std::make_shared<std::atomic<int>>(0)});
    std::atomic<int> ran = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            pool.start([&] { ++ran; });
            ADD_FAILURE() << "a job was taken with no thread to run it";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        }
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(pool.activeThreadCount(), 0);
    EXPECT_EQ(errorLines(log), 1u);
}

// A job whose own thread cannot be started waits for the one that runs, and runs after it.
TEST(BackgroundPool, AJobWhoseThreadCannotStartRunsOnAThreadThatRuns) {
    testing::LogCapture log;
    BackgroundPool pool(4, 5s, LimitedStarter{std::make_shared<std::atomic<int>>(1)});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> firstBegun, secondRan;
    pool.start([&, released] {
        firstBegun.set_value();
        released.wait();
    });
    firstBegun.get_future().wait();
    ASSERT_NO_THROW(pool.start([&] { secondRan.set_value(); }));
    EXPECT_EQ(errorLines(log), 1u);
    EXPECT_EQ(pool.activeThreadCount(), 2);
    release.set_value();
    EXPECT_EQ(secondRan.get_future().wait_for(10s), std::future_status::ready);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.activeThreadCount() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(pool.activeThreadCount(), 0);
}

// A pool that has no thread to give, as the place of an interface call.
BackgroundPool& threadlessPool() {
    static BackgroundPool* const pool = new BackgroundPool(4, 5s, LimitedStarter{std::make_shared<std::atomic<int>>(0)});
    return *pool;
}

struct Threadless {
    static void start(std::function<void()> run) { threadlessPool().start(std::move(run)); }
    static void delivered() {}
};

// The interface's call whose thread cannot be started is answered with the error, never left
// waiting.
TEST(BackgroundPool, AnInterfaceCallWithNoThreadIsAnsweredWithTheError) {
    testing::LogCapture log;
    bool ran = false;
    auto call = [&]() -> QCoro::Task<std::string> {
        try {
            co_await callIn<Threadless>(std::stop_token(), [&] { ran = true; });
        } catch (const std::system_error& error) {
            co_return error.code() == std::errc::resource_unavailable_try_again ? "refused" : "another error";
        }
        co_return "ran";
    };
    EXPECT_EQ(QCoro::waitFor(call()), "refused");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrow::background
