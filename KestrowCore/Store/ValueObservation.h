#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DatabaseWriter.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kestrow {

// Follows what one fetch reads. Between fetches it waits for a commit that changed one of the
// tables the last fetch read; during a fetch it collects every commit, because the reader's
// snapshot may or may not include it, and asks for another fetch when one touched the region.
// A foreground observer counts itself in `foreground` while a fetch of it is due.
class RegionObserver final : public CommitObserver {
public:
    explicit RegionObserver(ForegroundReads* foreground = nullptr);

    void databaseDidCommit(const DatabaseChanges& changes) override;

    void beginFetch();
    // Records the tables the fetch read; answers whether a commit during the fetch changed one.
    bool endFetch(std::set<std::string> region);
    // Blocks until a commit changes the region. Throws CancellationError when the task is cancelled.
    void waitForChange();
    // The observation ended: no fetch of it is due any more, whatever commits still reach it.
    void retire();

private:
    void markDue();
    void markDone();

    ForegroundReads* const foreground_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool fetching_ = false;
    DatabaseChanges duringFetch_;
    std::set<std::string> region_;
    bool regionChanged_ = false;
    bool due_ = false;
    bool retired_ = false;
};

// A value kept up to date with the database: fetched now and again after every committed
// write transaction that changed a table the previous fetch read. A value is delivered only when
// it differs from the last one delivered (T is equality-comparable), so a commit that leaves it
// as it was wakes nobody downstream. After its first fetch, a background observation reads only
// while no foreground one has a fetch due: it waits before it reads and pauses while it reads,
// for `patience` at most per fetch.
template <class T>
class ValueObservation {
public:
    using Fetch = std::function<T(DatabaseConnection&)>;
    static constexpr std::chrono::milliseconds defaultPatience{250};

    explicit ValueObservation(Fetch fetch, ObservationPriority priority = ObservationPriority::foreground,
                              std::chrono::milliseconds patience = defaultPatience)
        : fetch_(std::move(fetch)), priority_(priority), patience_(patience) {}

    // Runs on the calling thread until its task is cancelled (CancellationError) or a fetch
    // throws (its error, unchanged). Each fetch is one read transaction of the writer.
    void run(DatabaseWriter& writer, const std::function<void(T)>& onValue) const {
        const bool foreground = priority_ == ObservationPriority::foreground;
        auto observer = std::make_shared<RegionObserver>(foreground ? &writer.foregroundReads() : nullptr);
        writer.addObserver(observer, priority_);
        struct Removal {
            DatabaseWriter& writer;
            RegionObserver& observer;
            ~Removal() {
                writer.removeObserver(&observer);
                observer.retire();
            }
        } removal{writer, *observer};
        std::optional<T> delivered;
        bool firstFetch = true;
        while (true) {
            Task::checkCancellation();
            // A background fetch lets the foreground ones read first, before it and whenever one
            // falls due while it reads, for `patience` at most in all. Its first fetch goes at
            // once: a window's first drawing wants every list it reads.
            std::optional<std::chrono::steady_clock::time_point> yieldsUntil;
            if (!foreground && !firstFetch) {
                yieldsUntil = std::chrono::steady_clock::now() + patience_;
                writer.foregroundReads().waitForNone(*yieldsUntil);
                Task::checkCancellation();
            }
            firstFetch = false;
            std::set<std::string> region;
            observer->beginFetch();
            T value = writer.read([&](DatabaseConnection& connection) {
                DatabaseConnection::RegionTracking tracking(connection, region);
                if (!yieldsUntil) return fetch_(connection);
                DatabaseConnection::Pausing pausing(
                    connection, [&reads = writer.foregroundReads(), until = *yieldsUntil] { reads.waitForNone(until); });
                return fetch_(connection);
            });
            const bool changedMeanwhile = observer->endFetch(std::move(region));
            if (!delivered || !(*delivered == value)) {
                // Handed on first: the value it replaces is let go only after the receiver has
                // the new one.
                onValue(value);
                delivered = std::move(value);
            }
            if (!changedMeanwhile) observer->waitForChange();
        }
    }

    // Starts a task that runs the observation and yields into an unbounded stream: `success` of
    // each value, then `failure` of the error that ended it, if any. Ending the consumer's stream
    // cancels the task.
    template <class Element>
    Stream<Element> values(std::shared_ptr<DatabaseWriter> writer, std::function<Element(T)> success,
                           std::function<Element(const std::exception&)> failure, std::string taskName) const {
        auto [stream, continuation] = Stream<Element>::make(StreamBuffering::unbounded());
        auto holder = std::make_shared<TaskHolder>();
        continuation.setOnTermination([holder] { holder->stop(); });
        holder->start(std::make_unique<Task>(
            [observation = *this, writer = std::move(writer), success = std::move(success),
             failure = std::move(failure), continuation = continuation] {
                try {
                    observation.run(*writer, [&](T value) { continuation.yield(success(std::move(value))); });
                } catch (const CancellationError&) {
                } catch (const std::exception& error) {
                    continuation.yield(failure(error));
                }
                continuation.finish();
            },
            std::move(taskName)));
        return std::move(stream);
    }

private:
    // Owns the observation's task until the stream ends; dropping the task there also drops
    // its hold on the stream's continuation.
    struct TaskHolder {
        std::mutex mutex;
        std::unique_ptr<Task> task;
        bool stopped = false;

        void start(std::unique_ptr<Task> started) {
            std::unique_lock lock(mutex);
            if (!stopped) {
                task = std::move(started);
                return;
            }
            lock.unlock();
            started.reset();
        }
        void stop() {
            std::unique_ptr<Task> ending;
            {
                std::lock_guard lock(mutex);
                stopped = true;
                ending = std::move(task);
            }
            ending.reset();  // cancels and joins (or lets it finish when we are its own thread)
        }
    };

    Fetch fetch_;
    ObservationPriority priority_;
    std::chrono::milliseconds patience_;
};

}  // namespace kestrow
