#include "KestrowBase/SerialQueue.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowBase/ThreadStartFailure.h"
#include "KestrowBase/UncaughtException.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrow {

struct SerialQueue::State {
    explicit State(std::string queueLabel) : label(std::move(queueLabel)) {}

    const std::string label;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;  // set before the thread starts, read by isCurrent()
    // While no thread could be started: the caller that runs the work given meanwhile.
    bool drainingInCaller = false;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    std::lock_guard lock(state_->mutex);
    startThread(*state_);
}

bool SerialQueue::startThread(State& state) {
    if (state.thread.joinable()) return true;
    try {
        state.thread = std::thread([shared = state_] { drain(shared); });
        state.threadId = state.thread.get_id();
        return true;
    } catch (const std::system_error& error) {
        noteThreadStartFailure("queue \"" + state.label + "\"",
                               "its work waits for the next call, which runs it when the thread still cannot start",
                               error);
        return false;
    }
}

void SerialQueue::drainInCaller(std::unique_lock<std::mutex>& lock) {
    State& state = *state_;
    if (state.drainingInCaller) return;
    state.drainingInCaller = true;
    state.threadId = std::this_thread::get_id();
    while (!state.work.empty() && !state.thread.joinable()) {
        std::function<void()> next = std::move(state.work.front());
        state.work.pop_front();
        lock.unlock();
        try {
            next();
        } catch (...) {
            reportUncaughtException("queue \"" + state.label + "\"", std::current_exception());
        }
        next = nullptr;
        lock.lock();
    }
    state.threadId = state.thread.get_id();
    state.drainingInCaller = false;
}

SerialQueue::~SerialQueue() {
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        // What was given while no thread ran is still run, here.
        if (!state_->thread.joinable()) {
            drainInCaller(lock);
            return;
        }
    }
    state_->changed.notify_one();
    if (isCurrent()) {
        // Destroyed by one of its own closures: the thread finishes the queue on its own.
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
    {
        // Waits until the constructor has recorded the thread's identity.
        std::lock_guard lock(state->mutex);
    }
    nameCurrentThread(state->label);
    std::unique_lock lock(state->mutex);
    while (true) {
        state->changed.wait(lock, [&] { return !state->work.empty() || state->stopping; });
        if (state->work.empty()) {
            return;
        }
        std::function<void()> next = std::move(state->work.front());
        state->work.pop_front();
        lock.unlock();
        try {
            next();
        } catch (...) {
            reportUncaughtException("queue \"" + state->label + "\"", std::current_exception());
        }
        next = nullptr;
        lock.lock();
    }
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
        // Tried again on each call while it could not start; the work waits for it meanwhile.
        startThread(*state_);
    }
    state_->changed.notify_one();
}

void SerialQueue::sync(std::function<void()> work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::exception_ptr failure;
    {
        std::unique_lock lock(state_->mutex);
        state_->work.push_back([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneChanged.notify_one();
        });
        // The caller waits anyway: with no thread for the queue, its thread does the queue's
        // work, what was given before first.
        if (!startThread(*state_)) drainInCaller(lock);
    }
    state_->changed.notify_one();
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

const std::string& SerialQueue::label() const {
    return state_->label;
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->threadId;
}

}  // namespace kestrow
