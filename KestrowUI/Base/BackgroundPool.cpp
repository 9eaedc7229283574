#include "KestrowUI/Base/BackgroundPool.h"

#include "KestrowBase/ExceptionDescription.h"
#include "KestrowBase/ThreadName.h"
#include "KestrowModel/Log.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrow::background {

struct BackgroundPool::State {
    State(int maxThreads, std::chrono::milliseconds idleExpiry, ThreadStarter starter)
        : maxThreads(maxThreads), idleExpiry(idleExpiry), starter(std::move(starter)) {}

    struct Job {
        std::function<void()> run;
        Refusal refused;
    };

    const int maxThreads;
    const std::chrono::milliseconds idleExpiry;
    const ThreadStarter starter;
    mutable std::mutex mutex;
    std::condition_variable queued;
    std::list<Job> waiting;
    // A job being run stays here, not only on its thread's stack.
    std::list<Job> running;
    // Threads that run or are being started; of them, those being started.
    int threads = 0;
    int starting = 0;
    int idle = 0;
    int unfinished = 0;
    bool closing = false;
    // Set once a start failed: the failure is said once, however often the limit comes back.
    bool failureTold = false;

    static void work(const std::shared_ptr<State>& state);
    // After a start failed: with no thread left to take them, the jobs waiting are refused.
    void startFailed(std::unique_lock<std::mutex>& lock, const std::exception_ptr& failure);
    // Lets finished or refused jobs go with the pool unlocked: their captures' destructors may
    // give the pool jobs of their own.
    void letGo(std::unique_lock<std::mutex>& lock, std::list<Job>& jobs);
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

void BackgroundPool::start(std::function<void()> job, Refusal refused) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.waiting.push_back(State::Job{std::move(job), std::move(refused)});
    ++state.unfinished;
    if (static_cast<int>(state.waiting.size()) <= state.idle || state.threads >= state.maxThreads) {
        state.queued.notify_one();
        return;
    }
    ++state.threads;
    ++state.starting;
    lock.unlock();
    std::exception_ptr failure;
    try {
        state.starter([shared = state_] { State::work(shared); });
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    --state.starting;
    if (failure) state.startFailed(lock, failure);
}

void BackgroundPool::State::startFailed(std::unique_lock<std::mutex>& lock, const std::exception_ptr& failure) {
    --threads;
    const std::string reason = descriptionOf(failure);
    if (!std::exchange(failureTold, true)) {
        Log::ui.error("a thread for background calls could not be started ({}); calls wait for a running one, "
                      "and fail while none runs",
                      reason);
    }
    // A thread that runs, or one still being started, takes the jobs waiting when it is free; a
    // start that fails in turn comes here again.
    if (threads > 0) return;
    std::list<Job> refusing;
    refusing.splice(refusing.end(), waiting);
    lock.unlock();
    // The start's own kind of error, so that a caller can tell a want of threads, which passes,
    // from a failure of its call.
    const auto why = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                               "no thread could be started for a background call"));
    for (Job& job : refusing) {
        job.run = nullptr;
        if (job.refused) job.refused(why);
    }
    lock.lock();
    letGo(lock, refusing);
}

void BackgroundPool::State::letGo(std::unique_lock<std::mutex>& lock, std::list<Job>& jobs) {
    const int count = static_cast<int>(jobs.size());
    lock.unlock();
    jobs.clear();
    lock.lock();
    unfinished -= count;
}

int BackgroundPool::activeThreadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->unfinished;
}

void BackgroundPool::State::work(const std::shared_ptr<State>& state) {
    nameCurrentThread("inBackground");
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->waiting.empty()) {
            ++state->idle;
            state->queued.wait_for(lock, state->idleExpiry, [&] { return !state->waiting.empty() || state->closing; });
            --state->idle;
            if (state->waiting.empty()) {
                --state->threads;
                return;
            }
        }
        const auto job = state->waiting.begin();
        state->running.splice(state->running.end(), state->waiting, job);
        lock.unlock();
        job->run();
        lock.lock();
        std::list<Job> finished;
        finished.splice(finished.end(), state->running, job);
        state->letGo(lock, finished);
    }
}

}  // namespace kestrow::background
