#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// The sleep that every AwaitableClock hands out: the application's timer clock and the tests'
// manual clock differ only in what wakes it.
namespace kestrow::clocks {

// One sleep under way, shared by the awaiter (which QCoro copies), the frame's guard and
// whatever wakes it. Main thread only, except for the stop callback, which only queues.
struct Sleep : std::enable_shared_from_this<Sleep> {
    struct WakeOnStop {
        std::weak_ptr<Sleep> sleep;
        void operator()() noexcept;
    };

    std::coroutine_handle<> waiting;
    std::function<void()> onWake;  // lets the clock forget its record of the sleep
    std::optional<std::stop_callback<WakeOnStop>> stopCallback;
    std::unique_ptr<QTimer> timer;
    bool stopped = false;
    bool woken = false;
    bool abandoned = false;

    // Ends the sleep with CancellationError once `stop` is stopped.
    void watch(std::stop_token stop);
    // Resumes the sleeping coroutine, once, unless its frame is gone.
    void wake();
};

// Suspends until the sleep is woken; `arm` is called with it once the coroutine waits. A frame
// destroyed first drops the sleep (and its timer): nothing is resumed.
QCoro::Task<> sleepUntilWoken(std::shared_ptr<Sleep> sleep, std::function<void(const std::shared_ptr<Sleep>&)> arm);

}  // namespace kestrow::clocks
