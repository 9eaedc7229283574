// The cheapest trip from the main thread to another thread and back that this machine makes,
// carrying what a file card needs from the disk (a stat and an 8,000-byte read of a 50 MB file),
// beside the same work inline on the main thread. The ways there and back:
//  - the interface's pool through inBackground, awaited by a coroutine of a UITask, as an open is;
//  - the same pool with the answer queued back to the main thread, without a coroutine;
//  - a thread of its own woken through a condition variable, answering with
//    QCoreApplication::postEvent;
//  - a thread of its own woken through a futex (std::atomic::wait), answering with a queued call,
//    and one woken through the futex system call itself; also with no work at all, the bare trip.
// Each is timed on the main thread from the hand-over to the answer's arrival there, with the
// main thread waiting in two ways: turning its event loop without sleeping (as the benchmarks'
// waits do) and asleep in a QEventLoop (as the application waits between events). Also timed
// inline: the pieces of inBackground's own work, and everything a card's probe does on its
// worker (the link resolution and key, the stat, the head's read, the kind and the desktop's
// type), the least any trip to a worker carries for a card.
#include "KestrowBase/Task.h"
#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/FileCard.h"

#include "bench/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int rounds = 400;

std::filesystem::path bigFile;

void bareWork() {
    struct stat status {};
    ::stat(bigFile.c_str(), &status);
    const int descriptor = ::open(bigFile.c_str(), O_RDONLY | O_CLOEXEC);
    char head[8000];
    if (descriptor >= 0) {
        [[maybe_unused]] const auto got = ::read(descriptor, head, sizeof head);
        ::close(descriptor);
    }
}

// What the card's probe does on its worker, with nothing else around it.
void cardWork() {
    const std::string resolved = FilePaths::key(FilePaths::resolved(bigFile));
    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0) return;
    const int descriptor = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return;
    Bytes head(FileContentKinds::sniffLength);
    const ssize_t got = ::read(descriptor, head.data(), head.size());
    ::close(descriptor);
    head.resize(got > 0 ? std::size_t(got) : 0);
    const std::string name = bigFile.filename().string();
    [[maybe_unused]] const auto kind = FileContentKinds::classify(head, name, status.st_size);
    [[maybe_unused]] const auto type = FileCard::describeType(FileLocation{std::nullopt, resolved}, name, &head);
}

Bytes headOfBigFile() {
    Bytes head(FileContentKinds::sniffLength);
    std::ifstream(bigFile, std::ios::binary).read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    return head;
}

// How the main thread waits for an answer: turning its event loop, or asleep in one.
enum class Waiting { turning, asleep };

// One wait on the main thread for `answered`, which the answer's delivery calls.
class Wait {
public:
    explicit Wait(Waiting how) : how_(how) {}
    void answered() {
        done_ = true;
        if (loop_.isRunning()) loop_.quit();
    }
    void until() {
        if (how_ == Waiting::turning) {
            while (!done_) QCoreApplication::processEvents();
        } else if (!done_) {
            loop_.exec();
        }
    }

private:
    Waiting how_;
    bool done_ = false;
    QEventLoop loop_;
};

// Delivers an answer posted as an event.
class Answers final : public QObject {
public:
    static constexpr QEvent::Type type = QEvent::Type(QEvent::User + 68);
    Wait* wait = nullptr;

protected:
    bool event(QEvent* event) override {
        if (event->type() != type) return QObject::event(event);
        wait->answered();
        return true;
    }
};

// A thread of its own that runs one job at a time, woken through a condition variable.
class ConditionThread {
public:
    ConditionThread() : thread_([this] { loop(); }) {}
    ~ConditionThread() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return ending_ || job_; });
                if (ending_) return;
                job = std::exchange(job_, nullptr);
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool ending_ = false;
    std::thread thread_;
};

// A thread of its own that runs one job at a time, woken through a futex: the main thread
// writes the job, then bumps the word the thread sleeps on.
class FutexThread {
public:
    FutexThread() : thread_([this] { loop(); }) {}
    ~FutexThread() {
        ending_.store(true);
        word_.fetch_add(1);
        word_.notify_one();
        thread_.join();
    }
    void run(std::function<void()> job) {
        job_ = std::move(job);
        word_.fetch_add(1, std::memory_order_release);
        word_.notify_one();
    }

private:
    void loop() {
        unsigned seen = 0;
        for (;;) {
            word_.wait(seen, std::memory_order_acquire);
            seen = word_.load(std::memory_order_acquire);
            if (ending_.load()) return;
            std::exchange(job_, nullptr)();
        }
    }
    std::atomic<unsigned> word_{0};
    std::atomic<bool> ending_{false};
    std::function<void()> job_;
    std::thread thread_;
};

// The same woken through the futex system call itself, without the library's spinning and
// waiter count around it.
class RawFutexThread {
public:
    RawFutexThread() : thread_([this] { loop(); }) {}
    ~RawFutexThread() {
        ending_.store(true);
        bump();
        thread_.join();
    }
    void run(std::function<void()> job) {
        job_ = std::move(job);
        bump();
    }

private:
    void bump() {
        word_.fetch_add(1, std::memory_order_release);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void loop() {
        std::uint32_t seen = 0;
        for (;;) {
            while (word_.load(std::memory_order_acquire) == seen) {
                ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, nullptr,
                          nullptr, 0);
            }
            seen = word_.load(std::memory_order_acquire);
            if (ending_.load()) return;
            std::exchange(job_, nullptr)();
        }
    }
    std::atomic<std::uint32_t> word_{0};
    std::atomic<bool> ending_{false};
    std::function<void()> job_;
    std::thread thread_;
};

struct Way {
    const char* name;
    std::function<void(Wait&)> trip;  // empty: inline
    std::function<void()> work;
    std::vector<double> turning, asleep;
};

double timeOnce(Way& way, Waiting how) {
    Wait wait(how);
    QElapsedTimer timer;
    timer.start();
    if (!way.trip) {
        way.work();
    } else {
        way.trip(wait);
        wait.until();
    }
    return timer.nsecsElapsed() / 1e3;
}

double percentile90(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() * 9 / 10];
}

int run() {
    BenchFolder folder("kestrow-hop-bench");
    bigFile = folder.path() / "big.log";
    {
        std::ofstream out(bigFile, std::ios::binary);
        const std::string line(99, 'x');
        for (int n = 0; n < 500'000; ++n) out << line << '\n';
    }
    Answers answers;
    ConditionThread conditionThread;
    FutexThread futexThread;
    RawFutexThread rawFutexThread;
    auto postAnswer = [&answers] { QCoreApplication::postEvent(&answers, new QEvent(Answers::type)); };

    // The bare work's own time on the futex thread, written there before its answer is posted.
    std::vector<double> onWorker;
    std::vector<Way> ways;
    ways.push_back({"bare stat + 8,000-byte read, inline on the main thread", {}, bareWork, {}, {}});
    ways.push_back({"the card probe's own work, inline on the main thread", {}, cardWork, {}, {}});
    ways.push_back({"  of which the link resolution and the key", {},
                    [] { [[maybe_unused]] const auto key = FilePaths::key(FilePaths::resolved(bigFile)); }, {}, {}});
    ways.push_back({"  of which the desktop's type from the head",
                    {},
                    [head = headOfBigFile()] {
                        [[maybe_unused]] const auto type =
                            FileCard::describeType(FileLocation{std::nullopt, bigFile.string()}, "big.log", &head);
                    },
                    {}, {}});
    ways.push_back({"a cancellation scope alone (each inBackground call makes one), inline", {},
                    [] { Task::runWithStopToken(std::stop_token(), [] {}); }, {}, {}});
    ways.push_back({"a UITask whose coroutine ends without waiting, inline", {},
                    [] { detachUITask(UITask([](std::stop_token) -> QCoro::Task<> { co_return; }, "no hop")); }, {},
                    {}});
    ways.push_back({"no work via inBackground, awaited in a UITask",
                    [](Wait& wait) {
                        auto work = [] {};
                        detachUITask(UITask(
                            [&wait, work](std::stop_token) -> QCoro::Task<> {
                                co_await inBackground(work);
                                wait.answered();
                            },
                            "a hop"));
                    },
                    [] {}, {}, {}});
    ways.push_back({"no work on the pool, queued back (no coroutine)",
                    [](Wait& wait) {
                        background::startOnPool([&wait] { background::onMainThread([&wait] { wait.answered(); }); });
                    },
                    [] {}, {}, {}});
    ways.push_back({"bare work via inBackground, awaited in a UITask",
                    [](Wait& wait) {
                        auto work = [] { bareWork(); };
                        detachUITask(UITask(
                            [&wait, work](std::stop_token) -> QCoro::Task<> {
                                co_await inBackground(work);
                                wait.answered();
                            },
                            "a hop"));
                    },
                    bareWork, {}, {}});
    ways.push_back({"bare work on the pool, queued back (no coroutine)",
                    [](Wait& wait) {
                        background::startOnPool([&wait] {
                            bareWork();
                            background::onMainThread([&wait] { wait.answered(); });
                        });
                    },
                    bareWork, {}, {}});
    ways.push_back({"bare work on its own thread, condition variable, postEvent back",
                    [&](Wait& wait) {
                        answers.wait = &wait;
                        conditionThread.run([&] {
                            bareWork();
                            postAnswer();
                        });
                    },
                    bareWork, {}, {}});
    ways.push_back({"bare work on its own thread, futex, queued call back",
                    [&](Wait& wait) {
                        futexThread.run([&wait, &onWorker] {
                            QElapsedTimer timer;
                            timer.start();
                            bareWork();
                            onWorker.push_back(timer.nsecsElapsed() / 1e3);
                            QMetaObject::invokeMethod(QCoreApplication::instance(), [&wait] { wait.answered(); },
                                                      Qt::QueuedConnection);
                        });
                    },
                    bareWork, {}, {}});
    ways.push_back({"the card probe's own work on its own thread, futex, postEvent back",
                    [&](Wait& wait) {
                        answers.wait = &wait;
                        futexThread.run([&] {
                            cardWork();
                            postAnswer();
                        });
                    },
                    cardWork, {}, {}});
    ways.push_back({"bare work on its own thread, raw futex call, postEvent back",
                    [&](Wait& wait) {
                        answers.wait = &wait;
                        rawFutexThread.run([&] {
                            bareWork();
                            postAnswer();
                        });
                    },
                    bareWork, {}, {}});
    ways.push_back({"no work on its own thread, raw futex call, postEvent back",
                    [&](Wait& wait) {
                        answers.wait = &wait;
                        rawFutexThread.run(postAnswer);
                    },
                    [] {}, {}, {}});
    ways.push_back({"no work on its own thread, futex, postEvent back (the bare trip)",
                    [&](Wait& wait) {
                        answers.wait = &wait;
                        futexThread.run(postAnswer);
                    },
                    [] {}, {}, {}});

    // Warm: the page cache, the pool's threads, the desktop's type database.
    for (auto& way : ways) {
        for (int n = 0; n < 20; ++n) {
            timeOnce(way, Waiting::turning);
            timeOnce(way, Waiting::asleep);
        }
    }
    onWorker.clear();
    // Round robin, so that a change of load falls on every way alike.
    for (int round = 0; round < rounds; ++round) {
        for (auto& way : ways) {
            way.turning.push_back(timeOnce(way, Waiting::turning));
            way.asleep.push_back(timeOnce(way, Waiting::asleep));
        }
    }
    std::printf("hand-over to answer on the main thread, microseconds, median / 90th percentile of %d:\n", rounds);
    std::printf("  %-72s %17s %17s\n", "", "main turning", "main asleep");
    for (const auto& way : ways) {
        std::printf("  %-72s %8.1f / %6.1f %8.1f / %6.1f\n", way.name, median(way.turning), percentile90(way.turning),
                    median(way.asleep), percentile90(way.asleep));
    }
    std::printf("  the bare work itself, timed on the futex thread that ran it: median %.1f, 90th percentile %.1f\n",
                median(onWorker), percentile90(onWorker));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrow::bench::offscreenBenchMain(argc, argv, "worker hop bench", run);
}
