#pragma once

// What the interface benchmarks share: turning the event loop until something holds, timing the
// longest time the main thread went without coming back to its event loop, running a coroutine
// to its end, and the medians and percentiles they report.

#include "KestrowUI/Base/UITask.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

namespace kestrow::bench {

// A bench's whole main: offscreen unless QT_QPA_PLATFORM says otherwise, `run` inside an
// application, and a failure told under the bench's name with exit status 2.
template <class Run>
int offscreenBenchMain(int argc, char** argv, const char* name, Run&& run) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 2;
    }
}

inline constexpr double frameMilliseconds = 16.0;

// Counts the paints of a widget.
class PaintCount final : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Turns the event loop until `condition` holds, or answers false after the limit. Between turns
// the thread sleeps in its event loop, as the program's own does: a wait that spun would take a
// processor from the work it measures, and on a loaded machine whose processors are shared out
// by session it takes that processor from this process's own threads. A tick every millisecond
// wakes it to see conditions that other threads change.
inline bool waitUntil(const std::function<bool()>& condition, int limitMilliseconds = 60'000) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!condition()) {
        if (elapsed.elapsed() > limitMilliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs a coroutine on the main thread to its end, turning the event loop meanwhile.
template <class Body>
void runToEnd(Body body) {
    UITask task([body](std::stop_token) -> QCoro::Task<> { co_await body(); }, "a bench's coroutine");
    if (!waitUntil([&] { return task.isFinished(); })) throw std::runtime_error("a coroutine did not end");
}

// The main thread's own processor time, in milliseconds.
inline double mainThreadMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest time the main thread stayed away from its event loop while it watched: a timer
// due every millisecond that notes the longest gap between two of its turns, less the
// millisecond it waited on purpose. On a loaded machine that gap also holds the time the thread
// waited for a processor, so the processor time the thread spent in its longest gap is noted
// too: what the code itself held the thread for.
class EventLoopStall {
public:
    EventLoopStall() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
    }
    void start() {
        longest_ = 0;
        longestBusy_ = 0;
        clock_.start();
        last_ = 0;
        lastBusy_ = mainThreadMilliseconds();
        timer_.start();
    }
    // The longest stall, in milliseconds, counting the one still under way.
    double stop() {
        timer_.stop();
        note();
        return longest_;
    }
    // After stop(): the most processor time the main thread spent between two turns, in milliseconds.
    double longestBusy() const { return longestBusy_; }

private:
    void note() {
        const double now = clock_.nsecsElapsed() / 1e6;
        const double busy = mainThreadMilliseconds();
        longest_ = std::max(longest_, now - last_ - 1);
        longestBusy_ = std::max(longestBusy_, busy - lastBusy_);
        last_ = now;
        lastBusy_ = busy;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
    double lastBusy_ = 0;
    double longestBusy_ = 0;
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

inline double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// A fresh folder under the system's temporary folder, removed with the object.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kestrow::bench
