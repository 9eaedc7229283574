#include "KestrowUI/Base/AwaitableClock.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/ClockSleep.h"
#include "KestrowUI/Base/InBackground.h"

#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace kestrow {

namespace clocks {

void Sleep::WakeOnStop::operator()() noexcept {
    // Any thread may stop the token; the wake goes to the main thread.
    background::onMainThread([sleep = sleep] {
        if (auto alive = sleep.lock()) {
            alive->stopped = true;
            alive->wake();
        }
    });
}

void Sleep::watch(std::stop_token stop) {
    stopCallback.emplace(std::move(stop), WakeOnStop{weak_from_this()});
}

void Sleep::wake() {
    if (woken || abandoned || !waiting) {
        return;
    }
    woken = true;
    if (onWake) {
        onWake();
    }
    waiting.resume();
}

namespace {

class SleepAwaiter {
public:
    explicit SleepAwaiter(std::shared_ptr<Sleep> sleep, std::function<void(const std::shared_ptr<Sleep>&)> arm)
        : sleep_(std::move(sleep)), arm_(std::move(arm)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        sleep_->waiting = waiting;
        arm_(sleep_);
    }
    void await_resume() const {
        if (sleep_->stopped) {
            throw CancellationError();
        }
    }

private:
    std::shared_ptr<Sleep> sleep_;
    std::function<void(const std::shared_ptr<Sleep>&)> arm_;
};

// A local of the sleeping frame: its destruction before the wake drops the sleep.
class AbandonSleepOnDestruction {
public:
    explicit AbandonSleepOnDestruction(std::shared_ptr<Sleep> sleep) : sleep_(std::move(sleep)) {}
    AbandonSleepOnDestruction(const AbandonSleepOnDestruction&) = delete;
    AbandonSleepOnDestruction& operator=(const AbandonSleepOnDestruction&) = delete;
    ~AbandonSleepOnDestruction() {
        sleep_->abandoned = true;
        sleep_->stopCallback.reset();
        if (sleep_->timer) {
            // The frame may end inside the timer's own timeout signal.
            sleep_->timer->stop();
            sleep_->timer.release()->deleteLater();
        }
    }

private:
    std::shared_ptr<Sleep> sleep_;
};

}  // namespace

QCoro::Task<> sleepUntilWoken(std::shared_ptr<Sleep> sleep, std::function<void(const std::shared_ptr<Sleep>&)> arm) {
    AbandonSleepOnDestruction guard(sleep);
    SleepAwaiter awaiter(sleep, std::move(arm));
    co_await awaiter;
}

}  // namespace clocks

AwaitableClock::Instant TimerAwaitableClock::now() const {
    return std::chrono::steady_clock::now();
}

QCoro::Task<> TimerAwaitableClock::sleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (duration <= std::chrono::nanoseconds::zero()) {
        co_return;
    }
    auto sleep = std::make_shared<clocks::Sleep>();
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration);
    // Named: g++ 12 destroys a lambda temporary in a co_await expression twice.
    auto arm = [milliseconds, stop](const std::shared_ptr<clocks::Sleep>& sleeping) {
        sleeping->timer = std::make_unique<QTimer>();
        sleeping->timer->setSingleShot(true);
        // A coarse timer may fire up to 5% early; a sleep never ends before its duration.
        sleeping->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<clocks::Sleep> weak = sleeping;
        QObject::connect(sleeping->timer.get(), &QTimer::timeout, sleeping->timer.get(), [weak] {
            if (auto alive = weak.lock()) {
                alive->wake();
            }
        });
        sleeping->timer->start(milliseconds);
        sleeping->watch(stop);
    };
    co_await clocks::sleepUntilWoken(sleep, std::move(arm));
}

}  // namespace kestrow
