#pragma once

#include "KestrowBase/Task.h"
#include "KestrowModel/FileSystemWatching.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kestrow::testing {

// A file watcher whose streams the test feeds, remembering every watch it was asked for: each
// call of changes() opens a change watch, each call of events() an event watch.
//
// Event watches can be held: while held, events() does not return (its stream comes only when
// let go, or never when its task is cancelled), and the next ones can be made to fail.
class ScriptedWatcher final : public FileSystemWatching {
public:
    struct ChangeWatch {
        std::vector<std::filesystem::path> roots;
        Stream<FileChange>::Continuation continuation;
    };

    Stream<FileChange> changes(const std::vector<std::filesystem::path>& roots) override {
        auto made = Stream<FileChange>::make();
        std::lock_guard lock(mutex_);
        changeWatches_.push_back({roots, made.second});
        return std::move(made.first);
    }

    Stream<FileWatchEvent> events(const std::vector<std::filesystem::path>& roots,
                                  const std::vector<std::filesystem::path>& excluding) override {
        auto made = Stream<FileWatchEvent>::make();
        std::unique_lock lock(mutex_);
        const std::size_t index = eventWatches_.size();
        eventWatches_.push_back(EventWatch{roots, excluding, made.second});
        changed_.notify_all();
        changed_.wait(lock, Task::currentStopToken(), [&] { return !holding_; });
        if (holding_) eventWatches_[index].abandoned = true;
        if (failNext_ > 0) {
            --failNext_;
            made.second.yield(FileWatchFailed{"inotify_init1 failed for 1 roots"});
            made.second.finish();
        }
        changed_.notify_all();
        return std::move(made.first);
    }

    // -- Change watches.

    std::vector<ChangeWatch> changeWatches() const {
        std::lock_guard lock(mutex_);
        return changeWatches_;
    }
    // The change watches whose consumer still reads.
    std::vector<ChangeWatch> openChangeWatches() const {
        std::vector<ChangeWatch> open;
        for (const auto& watch : changeWatches()) {
            if (!watch.continuation.isTerminated()) open.push_back(watch);
        }
        return open;
    }
    // Reports a change of `path` to the newest open change watch.
    void report(const std::filesystem::path& path, FileChangeFlags flags = {}) const {
        const auto open = openChangeWatches();
        if (open.empty()) throw std::runtime_error("no watch is open");
        open.back().continuation.yield(FileChange{path, {}, flags});
    }

    // -- Event watches.

    void holdWatches(bool held) {
        std::lock_guard lock(mutex_);
        holding_ = held;
        changed_.notify_all();
    }
    void failNextWatches(int count) {
        std::lock_guard lock(mutex_);
        failNext_ = count;
    }
    int watchCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(eventWatches_.size());
    }
    bool waitForWatches(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, conditionTimeout,
                                 [&] { return static_cast<int>(eventWatches_.size()) >= count; });
    }
    // Hands an event to the newest event watch; false once its consumer has gone.
    bool yield(FileWatchEvent event) {
        std::lock_guard lock(mutex_);
        if (eventWatches_.empty()) throw std::runtime_error("no watch is open");
        return eventWatches_.back().continuation.yield(std::move(event));
    }
    // Delivers a batch of changes to the newest event watch.
    void deliver(const std::vector<std::filesystem::path>& paths, FileChangeFlags flags = {}) {
        FileWatchChanges batch;
        for (const auto& path : paths) batch.changes.push_back(FileChange{path, Date{}, flags});
        yield(std::move(batch));
    }
    // Whether the watch's consumer has gone (a watch still held counts as not started).
    bool isWatchEnded(int index) const {
        std::lock_guard lock(mutex_);
        const EventWatch& watch = eventWatches_.at(static_cast<std::size_t>(index));
        return watch.continuation.isTerminated() || watch.abandoned;
    }
    std::vector<std::filesystem::path> roots(int index) const {
        std::lock_guard lock(mutex_);
        return eventWatches_.at(static_cast<std::size_t>(index)).roots;
    }
    std::vector<std::filesystem::path> excluding(int index) const {
        std::lock_guard lock(mutex_);
        return eventWatches_.at(static_cast<std::size_t>(index)).excluding;
    }

private:
    struct EventWatch {
        std::vector<std::filesystem::path> roots;
        std::vector<std::filesystem::path> excluding;
        Stream<FileWatchEvent>::Continuation continuation;
        bool abandoned = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<ChangeWatch> changeWatches_;
    std::vector<EventWatch> eventWatches_;
    int failNext_ = 0;
    bool holding_ = false;
};

}  // namespace kestrow::testing
