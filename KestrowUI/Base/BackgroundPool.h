#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace kestrow::background {

// The threads inBackground's calls run on: up to a number of them, started as calls need them
// and ending after a while idle. Qt's pool gives no sign when it cannot start a thread (the
// process out of threads or of address space): the job just never runs, and whatever awaits it
// waits for good. Here a thread that cannot be started is said once in the log; the job then
// waits for a thread of the pool that runs, and when none runs (and none is being started) it is
// refused with the error, as is every other job left waiting.
//
// Every job given is held by the pool until it has run or been refused, the one running on a
// thread included: a job still waiting or blocked at exit stays reachable, as does the coroutine
// that awaits it.
class BackgroundPool {
public:
    // Starts a thread running `body`; throws (std::system_error, as std::thread) when it cannot.
    using ThreadStarter = std::function<void(std::function<void()> body)>;
    static void startThread(std::function<void()> body);

    // Told why a job will never run; called on the thread that gave up on it.
    using Refusal = std::function<void(std::exception_ptr why)>;

    BackgroundPool(int maxThreads, std::chrono::milliseconds idleExpiry, ThreadStarter starter = startThread);
    // Its threads end once the jobs given are done; none is waited for.
    ~BackgroundPool();
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    // Runs `job` on a thread of the pool, in the order given, or calls `refused` instead.
    void start(std::function<void()> job, Refusal refused);
    // The jobs given that have neither ended nor been refused, those waiting for a thread included.
    int activeThreadCount() const;

private:
    // Shared with the pool's threads, which may outlive the pool.
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrow::background
