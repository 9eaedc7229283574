#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrow {

// A named serial queue: one thread that runs the closures given to it one at a time, in the
// order they were given. The thread carries the label, cut to the kernel's 15 bytes.
//
// sync() from a closure already running on this queue runs the closure inline instead of
// waiting for itself forever. An exception escaping an async() closure is reported through
// reportUncaughtException and the queue goes on; one escaping a sync() closure reaches the
// caller of sync().
//
// Destroying the queue runs what was already given to it, then ends the thread.
//
// While its thread cannot be started (the account out of processes) the queue still keeps its
// order: async() keeps the work and tries the start again on each call, and a sync() or the
// destructor that finds no thread runs what waits on the caller's thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue();

    void async(std::function<void()> work);
    void sync(std::function<void()> work);

    const std::string& label() const;
    // Whether the caller runs on this queue's thread.
    bool isCurrent() const;

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);
    // Starts the thread unless it runs; false, said once, when it cannot. Called with the lock held.
    bool startThread(State& state);
    void drainInCaller(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> state_;
};

}  // namespace kestrow
