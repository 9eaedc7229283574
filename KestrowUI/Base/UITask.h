#pragma once

#include "KestrowBase/Task.h"
#include "KestrowBase/UncaughtException.h"

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace kestrow {

// A coroutine on the main thread that can be cancelled: what a model starts and keeps in a
// member, and drops or cancels when the work is no longer wanted (its owner goes, a newer pass
// replaces it). The body gets the task's stop token and hands it to inBackground, so dropping
// the task cancels the core calls under way.
//
// A QCoro coroutine is not destroyed when its task object goes: after a cancellation the body
// resumes at its next await with CancellationError (from inBackground or the clock) and ends. A
// body that catches it must check its owner guard before it goes on. CancellationError ending
// the body is quiet; any other escaping exception is reported as uncaught. Main thread only;
// nothing here blocks.
class UITask {
public:
    UITask() = default;

    // Starts `body(stopToken)` at once; it runs up to its first suspension before this returns.
    template <class Body>
        requires std::invocable<Body&, std::stop_token>
    explicit UITask(Body body, std::string name = "interface task") : state_(std::make_shared<State>()) {
        state_->name = std::move(name);
        run(std::move(body), state_);
    }

    UITask(UITask&&) noexcept = default;
    UITask& operator=(UITask&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    UITask(const UITask&) = delete;
    UITask& operator=(const UITask&) = delete;
    ~UITask() { cancel(); }

    void cancel() {
        if (state_) {
            state_->stop.request_stop();
        }
    }
    // True for an empty task and once the body has ended.
    bool isFinished() const { return !state_ || state_->finished; }
    std::stop_token stopToken() const { return state_ ? state_->stop.get_token() : std::stop_token(); }

private:
    struct State {
        std::stop_source stop;
        std::string name;
        bool finished = false;
    };

    // The body is a parameter of this coroutine, so a lambda's captures live as long as the
    // coroutine it started, not only as long as the temporary lambda.
    template <class Body>
    static QCoro::Task<> run(Body body, std::shared_ptr<State> state) {
        try {
            co_await body(state->stop.get_token());
        } catch (const CancellationError&) {
        } catch (...) {
            reportUncaughtException(state->name, std::current_exception());
        }
        state->finished = true;
    }

    std::shared_ptr<State> state_;
};

// Starts a main-thread task that is neither kept by its starter nor cancelled by it: writes that
// must finish although the model that asked for them goes.
void detachUITask(UITask task);

}  // namespace kestrow
