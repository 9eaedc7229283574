#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kestrow::background {

// The threads inBackground's calls run on: up to a number of them, started as calls need them
// and ending after a while idle. A thread that cannot be started (the process out of threads or
// of address space) is said once in the log; the call then waits for a thread that runs, or, when
// none runs, is refused at once with the error, so that no call waits for a thread that never
// comes.
class BackgroundPool {
public:
    // Starts a thread running `body`; throws (std::system_error) when it cannot.
    using ThreadStarter = std::function<void(std::function<void()> body)>;
    static void startThread(std::function<void()> body);

    BackgroundPool(int maxThreads, std::chrono::milliseconds idleExpiry, ThreadStarter starter = startThread);
    // Its threads end once the jobs given are done; none is waited for.
    ~BackgroundPool();
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    // Runs `job` on a thread of the pool, in the order given; rethrows the error of a thread that
    // could not be started when no thread of the pool runs (then `job` never runs).
    void start(std::function<void()> job);
    // The jobs given and not yet ended, those waiting for a thread included.
    int activeThreadCount() const;

private:
    // Shared with the pool's threads, which may outlive the pool.
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrow::background
