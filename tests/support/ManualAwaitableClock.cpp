/*
 * A clock whose time moves only when advance is called, for coroutines that sleep on it. Each
 * sleep leaves a record with its deadline; advance moves the time and wakes the due ones, and a
 * wake removes its record. The records are not locked, so the clock and its sleepers belong on one
 * thread. Tests can wait until enough sleepers are registered before they advance.
 */
#include "tests/support/ManualAwaitableClock.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/ClockSleep.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kestrow {

// The reference is weak so that the clock does not keep a sleep alive after its coroutine has
// gone.
struct ManualAwaitableClock::Sleeper {
    Instant deadline;
    std::weak_ptr<clocks::Sleep> sleep;
};

ManualAwaitableClock::ManualAwaitableClock(Instant start) : now_(start) {}

ManualAwaitableClock::~ManualAwaitableClock() = default;

AwaitableClock::Instant ManualAwaitableClock::now() const {
    return now_;
}

QCoro::Task<> ManualAwaitableClock::sleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    // Checked before the duration, so a stopped caller gets the cancellation even for a zero
    // sleep.
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (duration <= std::chrono::nanoseconds::zero()) {
        co_return;
    }
    auto sleep = std::make_shared<clocks::Sleep>();
    Instant deadline = now_ + duration;
    auto arm = [this, deadline, stop](const std::shared_ptr<clocks::Sleep>& sleeping) {
        auto record = std::make_shared<Sleeper>(Sleeper{deadline, sleeping});
        sleepers_.push_back(record);
        // Captures the clock itself, which must therefore outlive its sleeps. If the record has
        // already been dropped, the lock gives null and nothing is erased.
        sleeping->onWake = [this, weakRecord = std::weak_ptr<Sleeper>(record)] {
            auto gone = weakRecord.lock();
            sleepers_.erase(std::remove(sleepers_.begin(), sleepers_.end(), gone), sleepers_.end());
        };
        // Comes last, so that a wake from the stop token finds the record and onWake in place.
        sleeping->watch(stop);
    };
    co_await clocks::sleepUntilWoken(sleep, std::move(arm));
}

void ManualAwaitableClock::advance(std::chrono::nanoseconds duration) {
    now_ += duration;
    // Waking changes sleepers_, through onWake and through woken code that sleeps again, so the
    // due ones are copied first. A sleep begun by woken code counts from the new time and waits
    // for a later advance.
    std::vector<std::shared_ptr<Sleeper>> due;
    for (const auto& sleeper : sleepers_) {
        if (sleeper->deadline <= now_) {
            due.push_back(sleeper);
        }
    }
    // Earlier deadlines wake first and equal ones in order of registration. Advancing by 10 s
    // wakes a 3 s sleeper before a 7 s one, but both already see the time at 10 s.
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

// Runs a nested event loop so that pending Qt events can bring coroutines to their sleeps.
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
    // Counted again, because the loop also quits when patience runs out.
    return sleepers() >= count;
}

}  // namespace kestrow
