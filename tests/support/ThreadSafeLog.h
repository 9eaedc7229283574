#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::testing {

// Lines added from any thread, read back in the order they were added.
class ThreadSafeLog {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrow::testing
