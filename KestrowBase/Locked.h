#pragma once

#include <mutex>
#include <utility>

namespace kestrow {

// One value guarded by its own lock, for state shared between callbacks and threads that
// cannot await an owner. Every access goes through withLock, which holds the lock for the
// body alone: keep bodies short, never wait, never call into another component from them.
template <class T>
class Locked {
public:
    explicit Locked(T initial = T{}) : value_(std::move(initial)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs `body` with the value under the lock and gives back what it returned. Reading,
    // replacing and read-then-replace in one step all go through here.
    template <class F>
    auto withLock(F&& body) -> decltype(body(std::declval<T&>())) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(value_);
    }

    template <class F>
    auto withLock(F&& body) const -> decltype(body(std::declval<const T&>())) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

template <class T>
using LockedValue = Locked<T>;

}  // namespace kestrow
