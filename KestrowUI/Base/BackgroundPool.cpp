#include "KestrowUI/Base/BackgroundPool.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrow::background {

struct BackgroundPool::State {
    State(int maxThreads, std::chrono::milliseconds idleExpiry, ThreadStarter starter)
        : maxThreads(maxThreads), idleExpiry(idleExpiry), starter(std::move(starter)) {}

    struct Queued {
        std::uint64_t number;
        std::function<void()> run;
    };

    const int maxThreads;
    const std::chrono::milliseconds idleExpiry;
    const ThreadStarter starter;
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Queued> jobs;
    std::uint64_t nextNumber = 0;
    int threads = 0;
    int idle = 0;
    int unfinished = 0;
    bool closing = false;
    // Set once a start failed, cleared by the next that succeeds: the failure is said once.
    bool failureTold = false;

    static void work(const std::shared_ptr<State>& state);
};

void BackgroundPool::startThread(std::function<void()> body) {
    // Detached: a job still blocked at exit must not hold the process up.
    std::thread(std::move(body)).detach();
}

BackgroundPool::BackgroundPool(int maxThreads, std::chrono::milliseconds idleExpiry, ThreadStarter starter)
    : state_(std::make_shared<State>(maxThreads, idleExpiry, std::move(starter))) {}

BackgroundPool::~BackgroundPool() {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->queued.notify_all();
}

void BackgroundPool::start(std::function<void()> job) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    const std::uint64_t number = state.nextNumber++;
    state.jobs.push_back(State::Queued{number, std::move(job)});
    ++state.unfinished;
    if (static_cast<int>(state.jobs.size()) <= state.idle || state.threads >= state.maxThreads) {
        state.queued.notify_one();
        return;
    }
    ++state.threads;
    lock.unlock();
    try {
        state.starter([shared = state_] { State::work(shared); });
    } catch (const std::exception& error) {
        lock.lock();
        --state.threads;
        if (!std::exchange(state.failureTold, true)) {
            Log::ui.error("a background thread could not be started ({}); calls wait for a running one, and fail while none runs",
                          error.what());
        }
        // A thread of the pool that runs takes the job when it is free.
        if (state.threads > 0) return;
        std::erase_if(state.jobs, [&](const State::Queued& queued) { return queued.number == number; });
        --state.unfinished;
        throw;
    }
    lock.lock();
    state.failureTold = false;
}

int BackgroundPool::activeThreadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->unfinished;
}

void BackgroundPool::State::work(const std::shared_ptr<State>& state) {
    nameCurrentThread("inBackground");
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->jobs.empty()) {
            ++state->idle;
            const bool given = state->queued.wait_for(lock, state->idleExpiry,
                                                      [&] { return !state->jobs.empty() || state->closing; });
            --state->idle;
            if (!given || state->jobs.empty()) {
                --state->threads;
                return;
            }
        }
        std::function<void()> job = std::move(state->jobs.front().run);
        state->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // its captures go before the job counts as ended
        lock.lock();
        --state->unfinished;
    }
}

}  // namespace kestrow::background
