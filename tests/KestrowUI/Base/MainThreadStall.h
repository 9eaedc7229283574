#pragma once

// How long the main thread goes without coming back to its event loop, for the tests that hold
// the interface to a frame: a precise timer asks for a turn every millisecond and the longest gap
// between two turns is noted. Time the thread spent ready to run but kept off every processor by
// a loaded machine is not the program's doing and is left out; a wait the thread itself blocks
// in still counts.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>

namespace kestrow::testing {

// The longest the event loop may go without a turn: a frame at 60 Hz. The sanitizers slow the
// main thread's work down several times over, and an idle loop already misses ten milliseconds
// now and then on a loaded machine under them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds longestTurn{4 * 16};
#else
inline constexpr std::chrono::milliseconds longestTurn{16};
#endif

// Watches from its making until `longest()` is asked, while the caller turns the event loop.
class MainThreadStall {
public:
    MainThreadStall() {
        ticks_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { note(); });
        last_ = Clock::now();
        queuedBefore_ = runQueueNanoseconds();
        ticks_.start(1);
    }
    MainThreadStall(const MainThreadStall&) = delete;
    MainThreadStall& operator=(const MainThreadStall&) = delete;

    // The longest gap so far, counting the one under way.
    std::chrono::milliseconds longest() {
        note();
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

private:
    using Clock = std::chrono::steady_clock;

    void note() {
        const Clock::time_point now = Clock::now();
        const std::int64_t queued = runQueueNanoseconds();
        const Clock::duration kept = std::chrono::nanoseconds(std::max<std::int64_t>(0, queued - queuedBefore_));
        longest_ = std::max(longest_, now - last_ - std::min(kept, now - last_));
        last_ = now;
        queuedBefore_ = queued;
    }
    // How long this thread has waited, ready to run, for a processor (the kernel's run-queue time
    // of the thread, in nanoseconds; 0 where the kernel does not keep it).
    std::int64_t runQueueNanoseconds() {
        schedstat_.clear();
        schedstat_.seekg(0);
        std::int64_t running = 0, waiting = 0;
        schedstat_ >> running >> waiting;
        return schedstat_ ? waiting : 0;
    }

    std::ifstream schedstat_{"/proc/thread-self/schedstat"};
    QTimer ticks_;
    Clock::time_point last_;
    std::int64_t queuedBefore_ = 0;
    Clock::duration longest_{};
};

// Turns the event loop until `condition` holds or `patience` has passed; whether it held. It
// never sleeps on the main thread between turns (as QTest::qWaitFor does), so a stall watched
// meanwhile is the code's own.
inline bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    if (condition()) return true;
    QEventLoop loop;
    bool held = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (condition()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(patience, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    return held || condition();
}

}  // namespace kestrow::testing
