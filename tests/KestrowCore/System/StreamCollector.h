#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrow::testing {

// Reads a stream on a task of its own and keeps every element, so a test can wait for what it
// expects with a time limit instead of blocking in next() for ever. Going away cancels the
// reading task, which ends the stream's consumer side.
template <class T>
class StreamCollector {
public:
    explicit StreamCollector(Stream<T> stream)
        : task_([this, source = std::make_shared<Stream<T>>(std::move(stream))] { read(*source); }, "collector") {}

    // Waits until `done` holds for what arrived so far; false when it did not within `patience`.
    bool waitUntil(const std::function<bool(const std::vector<T>&)>& done,
                   std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(elements_); });
    }

    bool waitForEnd(std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return ended_; });
    }

    std::vector<T> elements() const {
        std::lock_guard lock(mutex_);
        return elements_;
    }

    // Ends the consumer's side now.
    void stop() {
        task_.cancel();
        task_.wait();
    }

private:
    void read(Stream<T>& stream) {
        while (std::optional<T> element = stream.next()) {
            std::lock_guard lock(mutex_);
            elements_.push_back(std::move(*element));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> elements_;
    bool ended_ = false;
    Task task_;  // last, so that it stops before the rest goes
};

}  // namespace kestrow::testing
