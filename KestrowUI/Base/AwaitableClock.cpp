#include "KestrowUI/Base/AwaitableClock.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/InBackground.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace kestrow {

namespace {

// One sleep under way, shared by the awaiter (which QCoro copies), the frame's guard and
// whatever wakes it. Main thread only, except for the stop callback, which only queues.
struct Sleep : std::enable_shared_from_this<Sleep> {
    struct WakeOnStop {
        std::weak_ptr<Sleep> sleep;
        void operator()() noexcept {
            // Any thread may stop the token; the wake goes to the main thread.
            background::onMainThread([sleep = sleep] {
                if (auto alive = sleep.lock()) {
                    alive->stopped = true;
                    alive->wake();
                }
            });
        }
    };

    std::coroutine_handle<> waiting;
    std::function<void()> onWake;  // lets the clock forget its record of the sleep
    std::optional<std::stop_callback<WakeOnStop>> stopCallback;
    std::unique_ptr<QTimer> timer;
    bool stopped = false;
    bool woken = false;
    bool abandoned = false;

    void watch(std::stop_token stop) { stopCallback.emplace(std::move(stop), WakeOnStop{weak_from_this()}); }

    void wake() {
        if (woken || abandoned || !waiting) {
            return;
        }
        woken = true;
        if (onWake) {
            onWake();
        }
        waiting.resume();
    }
};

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

QCoro::Task<> sleepUntilWoken(std::shared_ptr<Sleep> sleep, std::function<void(const std::shared_ptr<Sleep>&)> arm) {
    AbandonSleepOnDestruction guard(sleep);
    SleepAwaiter awaiter(sleep, std::move(arm));
    co_await awaiter;
}

}  // namespace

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
    auto sleep = std::make_shared<Sleep>();
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration);
    // Named: g++ 12 destroys a lambda temporary in a co_await expression twice.
    auto arm = [milliseconds, stop](const std::shared_ptr<Sleep>& sleeping) {
        sleeping->timer = std::make_unique<QTimer>();
        sleeping->timer->setSingleShot(true);
        // A coarse timer may fire up to 5% early; a sleep never ends before its duration.
        sleeping->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<Sleep> weak = sleeping;
        QObject::connect(sleeping->timer.get(), &QTimer::timeout, sleeping->timer.get(), [weak] {
            if (auto alive = weak.lock()) {
                alive->wake();
            }
        });
        sleeping->timer->start(milliseconds);
        sleeping->watch(stop);
    };
    co_await sleepUntilWoken(sleep, std::move(arm));
}

struct ManualAwaitableClock::Sleeper {
    Instant deadline;
    std::weak_ptr<Sleep> sleep;
};

ManualAwaitableClock::ManualAwaitableClock(Instant start) : now_(start) {}

ManualAwaitableClock::~ManualAwaitableClock() = default;

AwaitableClock::Instant ManualAwaitableClock::now() const {
    return now_;
}

QCoro::Task<> ManualAwaitableClock::sleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (duration <= std::chrono::nanoseconds::zero()) {
        co_return;
    }
    auto sleep = std::make_shared<Sleep>();
    Instant deadline = now_ + duration;
    auto arm = [this, deadline, stop](const std::shared_ptr<Sleep>& sleeping) {
        auto record = std::make_shared<Sleeper>(Sleeper{deadline, sleeping});
        sleepers_.push_back(record);
        sleeping->onWake = [this, weakRecord = std::weak_ptr<Sleeper>(record)] {
            auto gone = weakRecord.lock();
            sleepers_.erase(std::remove(sleepers_.begin(), sleepers_.end(), gone), sleepers_.end());
        };
        sleeping->watch(stop);
    };
    co_await sleepUntilWoken(sleep, std::move(arm));
}

void ManualAwaitableClock::advance(std::chrono::nanoseconds duration) {
    now_ += duration;
    std::vector<std::shared_ptr<Sleeper>> due;
    for (const auto& sleeper : sleepers_) {
        if (sleeper->deadline <= now_) {
            due.push_back(sleeper);
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    for (const auto& sleeper : due) {
        // An earlier sleeper's code may have ended or replaced this one meanwhile.
        if (auto sleep = sleeper->sleep.lock()) {
            sleep->wake();
        }
    }
    // Sleeps dropped with their frames leave records nobody wakes.
    sleepers_.erase(std::remove_if(sleepers_.begin(), sleepers_.end(),
                                   [](const auto& sleeper) {
                                       auto sleep = sleeper->sleep.lock();
                                       return !sleep || sleep->abandoned;
                                   }),
                    sleepers_.end());
}

std::size_t ManualAwaitableClock::sleepers() const {
    return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(), [](const auto& sleeper) {
        auto sleep = sleeper->sleep.lock();
        return sleep && !sleep->abandoned && !sleep->woken;
    }));
}

bool ManualAwaitableClock::waitForSleepers(std::size_t count, std::chrono::milliseconds patience) {
    QDeadlineTimer deadline(patience);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (sleepers() >= count || deadline.hasExpired()) {
            loop.quit();
        }
    });
    if (sleepers() >= count) {
        return true;
    }
    tick.start(std::chrono::milliseconds(2));
    loop.exec();
    return sleepers() >= count;
}

}  // namespace kestrow
