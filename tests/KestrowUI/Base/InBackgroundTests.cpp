#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/InOwnThread.h"
#include "KestrowUI/Base/UITask.h"

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Stream.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowModel/KestrowError.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

TEST(InBackgroundTests, RunsOffTheMainThreadOnItsOwnPoolAndResumesOnTheMainThreadWithTheResult) {
    QThread* mainThread = QThread::currentThread();
    QThread* ranOn = nullptr;
    int globalPoolThreadsDuringTheCall = -1;
    std::vector<std::string> seen;

    auto work = [&]() -> QCoro::Task<> {
        int answer = co_await inBackground([&] {
            ranOn = QThread::currentThread();
            globalPoolThreadsDuringTheCall = QThreadPool::globalInstance()->activeThreadCount();
            return 42;
        });
        seen.push_back(std::to_string(answer));
        EXPECT_EQ(QThread::currentThread(), mainThread);
        co_await inBackground([&] { seen.push_back("void"); });
        EXPECT_EQ(QThread::currentThread(), mainThread);
        std::unique_ptr<int> moved = co_await inBackground([] { return std::make_unique<int>(7); });
        seen.push_back(std::to_string(*moved));
        // A function with captures that have destructors goes by name.
        auto describe = [prefix = std::string("answer ")] { return prefix + "43"; };
        seen.push_back(co_await inBackground(describe));
    };
    QCoro::waitFor(work());

    EXPECT_NE(ranOn, nullptr);
    EXPECT_NE(ranOn, mainThread);
    EXPECT_EQ(globalPoolThreadsDuringTheCall, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"42", "void", "7", "answer 43"}));
}

TEST(InBackgroundTests, RethrowsWhatTheFunctionThrewInTheCoroutine) {
    auto work = []() -> QCoro::Task<std::string> {
        try {
            co_await inBackground([]() -> int { throw std::runtime_error("store is locked"); });
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "nothing thrown";
    };
    EXPECT_EQ(QCoro::waitFor(work()), "store is locked");
}

// A core call that blocks until it is cancelled; `blocked()` answers once it is surely waiting.
struct BlockedCoreCall {
    std::string name;
    std::function<void(std::atomic<bool>& started)> call;
    std::function<bool()> blocked;
};

TEST(InBackgroundTests, DroppingTheInterfaceTaskCancelsTheCoreCallBlockedInside) {
    ManualContinuousClock clock;
    auto [stream, continuation] = Stream<int>::make();
    auto streamHolder = std::make_shared<Stream<int>>(std::move(stream));
    SystemCommandRunner runner(500ms);
    std::atomic<bool> started = false;
    auto hasStarted = [&] { return started.load(); };

    std::vector<BlockedCoreCall> calls = {
        {"continuous clock sleep",
         [&](std::atomic<bool>& began) {
             began = true;
             clock.sleep(1h);
         },
         [&] { return clock.sleeperCount() == 1; }},
        {"stream read",
         [&](std::atomic<bool>& began) {
             began = true;
             if (!streamHolder->next()) {
                 Task::checkCancellation();
             }
         },
         hasStarted},
        {"command run of sleep 30",
         [&](std::atomic<bool>& began) {
             began = true;
             runner.run(Command{.executable = "/bin/sleep", .arguments = {"30"}, .timeout = 60s});
         },
         hasStarted},
    };

    for (const auto& blockedCall : calls) {
        SCOPED_TRACE(blockedCall.name);
        started = false;
        std::optional<std::string> coreOutcome;
        std::optional<std::string> coroutineOutcome;
        auto describe = [](std::exception_ptr error) -> std::string {
            try {
                std::rethrow_exception(error);
            } catch (const CancellationError&) {
                return "cancelled";
            } catch (const std::exception& other) {
                // The command runner reports a run it stopped on cancellation as such.
                return std::string(other.what()).find("cancelled") != std::string::npos ? "cancelled"
                                                                                        : other.what();
            }
        };
        auto began = std::chrono::steady_clock::now();
        std::optional<UITask> task;
        task.emplace([&](std::stop_token stop) -> QCoro::Task<> {
            try {
                co_await inBackground(stop, [&] {
                    try {
                        blockedCall.call(started);
                        coreOutcome = "returned";
                    } catch (...) {
                        coreOutcome = describe(std::current_exception());
                        throw;
                    }
                });
                coroutineOutcome = "returned";
            } catch (...) {
                coroutineOutcome = describe(std::current_exception());
            }
        });
        ASSERT_TRUE(QTest::qWaitFor(blockedCall.blocked, 10'000));
        task.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return coroutineOutcome.has_value(); }, 20'000));
        EXPECT_EQ(coreOutcome, "cancelled");
        EXPECT_EQ(coroutineOutcome, "cancelled");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    }
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(InBackgroundTests, ACallWhoseStopCameBeforeItRanNeverRuns) {
    std::stop_source stop;
    stop.request_stop();
    bool ran = false;
    auto work = [&]() -> QCoro::Task<bool> {
        try {
            co_await inBackground(stop.get_token(), [&] { ran = true; });
        } catch (const CancellationError&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(QCoro::waitFor(work()));
    EXPECT_FALSE(ran);
}

// Every thread started in the process fails while it lives, as when the process is out of address
// space: the stack of a new thread cannot be mapped.
class ThreadsCannotStart {
public:
    ThreadsCannotStart() {
        pthread_getattr_default_np(&usual_);
        pthread_attr_t impossible;
        pthread_attr_init(&impossible);
        pthread_attr_setstacksize(&impossible, std::size_t(1) << 47);
        pthread_setattr_default_np(&impossible);
        pthread_attr_destroy(&impossible);
    }
    ~ThreadsCannotStart() {
        pthread_setattr_default_np(&usual_);
        pthread_attr_destroy(&usual_);
    }
    ThreadsCannotStart(const ThreadsCannotStart&) = delete;
    ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

private:
    pthread_attr_t usual_;
};

QCoro::Task<> askForAnAnswer(std::vector<std::string>& answers) {
    try {
        co_await inBackground([] {});
        answers.emplace_back("ran");
    } catch (const std::exception& error) {
        answers.emplace_back(error.what());
    }
}

// A call for which no thread can be started is answered with the error instead of never, and
// the failure is said once, not for each call. (A call may also run on a thread of the pool
// that was already there.) Once threads can be started again, calls run.
TEST(InBackgroundTests, ACallForWhichNoThreadCanBeStartedIsAnsweredWithTheFailureSaidOnce) {
    testing::LogCapture log;
    std::vector<std::string> answers;
    std::vector<QCoro::Task<>> calls;
    {
        ThreadsCannotStart noThreads;
        for (int call = 0; call < 3; ++call) calls.push_back(askForAnAnswer(answers));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, 10'000))
            << "a call waits for a thread that never starts";
    }
    const auto refused = std::ranges::count_if(answers, [](const std::string& answer) { return answer != "ran"; });
    for (const std::string& answer : answers) {
        EXPECT_TRUE(answer == "ran" || answer.find("thread could be started") != std::string::npos) << answer;
    }
    const auto told = std::ranges::count_if(log.messages(), [](const std::string& line) {
        return line.starts_with("a thread for background calls could not be started");
    });
    EXPECT_TRUE(told == 1 || (told == 0 && refused == 0)) << told << " lines told of " << refused << " refusals";

    calls.push_back(askForAnAnswer(answers));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 4; }, 10'000));
    EXPECT_EQ(answers.back(), "ran");
}

// A wait without bound whose own thread cannot be started is not answered with that failure: it
// waits on a thread of the pool that runs, and its answer comes as its own.
TEST(InBackgroundTests, AWaitWhoseOwnThreadCannotStartRunsOnAThreadOfThePool) {
    // A thread of the pool that runs, idle for a while after this call.
    QCoro::waitFor(inBackground([] {}));
    const int underWay = background::ownThreadCallsUnderWay();
    std::optional<std::string> answer;
    QCoro::Task<> call;
    {
        ThreadsCannotStart noThreads;
        call = [](std::optional<std::string>& answer) -> QCoro::Task<> {
            try {
                auto waiting = [] { return std::string("ran"); };
                answer = co_await inOwnThread(std::stop_token(), waiting);
            } catch (const std::exception& error) {
                answer = error.what();
            }
        }(answer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10'000));
    }
    EXPECT_EQ(answer, "ran");
    EXPECT_TRUE(QTest::qWaitFor([&] { return background::ownThreadCallsUnderWay() == underWay; }, 10'000));
}

// Waits without bound (a view's wait for its program's output) each take a thread of their own:
// however many there are, the pool stays free for the calls that end, and each wait still ends
// when its task is dropped.
TEST(InBackgroundTests, WaitsWithoutBoundLeaveThePoolFreeAndEndWithTheirTasks) {
    constexpr int waits = 48;  // more than the pool has threads
    std::atomic<int> waiting = 0;
    int ended = 0;
    // Streams nothing is ever written to; their writers are kept, so they never end on their own.
    std::vector<Stream<int>::Continuation> writers;
    std::vector<UITask> tasks;
    for (int index = 0; index < waits; ++index) {
        auto [stream, continuation] = Stream<int>::make();
        writers.push_back(std::move(continuation));
        auto quiet = std::make_shared<Stream<int>>(std::move(stream));
        tasks.emplace_back([&, quiet](std::stop_token stop) -> QCoro::Task<> {
            auto next = [&, quiet] {
                ++waiting;
                return quiet->next();
            };
            try {
                co_await inOwnThread(stop, next);
            } catch (const CancellationError&) {
            }
            ++ended;
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.load() == waits; }, 10'000));

    std::optional<int> answer;
    auto asking = [&]() -> QCoro::Task<> { answer = co_await inBackground([] { return 42; }); };
    auto asked = asking();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10'000)) << "the pool is held by the waits";
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(background::pool().activeThreadCount(), 0);

    tasks.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == waits; }, 10'000));
}

TEST(UITaskTests, ABodyEndsQuietlyOnCancellationAndReportsAnyOtherEscapingError) {
    std::vector<std::string> reported;
    setUncaughtExceptionReporter([&](std::string_view source, std::exception_ptr) { reported.emplace_back(source); });

    UITask finishing([](std::stop_token) -> QCoro::Task<> { co_await inBackground([] {}); });
    EXPECT_FALSE(finishing.isFinished());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishing.isFinished(); }));

    UITask failing([](std::stop_token) -> QCoro::Task<> {
        co_await inBackground([] {});
        throw std::logic_error("broken");
    }, "session list refresh");
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.isFinished(); }));

    UITask cancelled([](std::stop_token stop) -> QCoro::Task<> {
        co_await inBackground(stop, [] { SystemContinuousClock().sleep(1h); });
    });
    cancelled.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.isFinished(); }));

    setUncaughtExceptionReporter({});
    EXPECT_EQ(reported, std::vector<std::string>{"session list refresh"});
}

}  // namespace
}  // namespace kestrow
