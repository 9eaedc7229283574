#pragma once

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/BackgroundPool.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrow {

// The one way the interface calls the core: `co_await inBackground([=] { return core.call(); })`
// from a coroutine on the main thread. The function runs on the interface's own thread pool
// (not Qt's global one) and the coroutine resumes on the main thread, at a later turn of its
// event loop, with the function's result or with what it threw. The main thread never blocks.
//
// Cancellation: the function runs under a cancellation scope (see KestrowBase/Task.h), so the
// core's cancellation checks and every blocking primitive of Base inside it (ContinuousClock
// sleeps, Stream::next, descriptor waits, command runs) see a stop. The scope stops when
//  - the given stop token is stopped: a UITask's token, so dropping or cancelling the UITask
//    cancels the core call; the coroutine still resumes once the function has returned, with
//    what it threw (CancellationError, as a rule), so nothing it captured by reference dangles;
//  - the coroutine frame waiting for the call is destroyed before the call ends: then the call
//    is abandoned, its result dropped and nothing is resumed.
// A function still waiting for a pool thread when its stop comes does not run; the coroutine
// gets CancellationError. Nor does one for which no thread runs and none can be started: the
// coroutine gets that error. Capture by value what the function uses, as it runs on another thread.
//
// Pass a function whose captures have destructors (strings, shared pointers) by name:
//     auto load = [store = store_] { return store->sessions(); };
//     auto sessions = co_await inBackground(load);
// g++ 12 destroys a temporary lambda that stands in a co_await expression twice, so such a
// temporary is refused at compile time; a lambda capturing only pointers, references and
// numbers may stay inline. The named function is copied.

namespace background {

// The pool inBackground runs on, for calls that end (a wait without bound: InOwnThread.h). Its
// jobs block on the core, so it has many more threads than processors.
BackgroundPool& pool();
// Runs `deliver` on the main thread at a later turn of its event loop, in the order of the calls.
void onMainThread(std::function<void()> deliver);
// Runs `run` on the pool; one the pool refuses for want of a thread is dropped unrun.
void startOnPool(std::function<void()> run);
void startOnPool(std::function<void()> run, BackgroundPool::Refusal refused);

template <class R>
struct Job {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    struct RequestStop {
        std::stop_source source;
        void operator()() noexcept { source.request_stop(); }
    };

    explicit Job(std::stop_token stopToken) { link.emplace(std::move(stopToken), RequestStop{stop}); }

    std::stop_source stop;
    std::optional<std::stop_callback<RequestStop>> link;
    // Written by the pool thread before it posts the delivery, read on the main thread after it.
    std::optional<Stored> value;
    std::exception_ptr failure;
    // Main thread only.
    std::coroutine_handle<> waiting;
    bool abandoned = false;
    bool delivered = false;
};

template <class R, class F>
void runJob(Job<R>& job, F& work) {
    try {
        Task::runWithStopToken(job.stop.get_token(), [&] {
            Task::checkCancellation();
            if constexpr (std::is_void_v<R>) {
                work();
                job.value.emplace();
            } else {
                job.value.emplace(work());
            }
        });
    } catch (...) {
        job.failure = std::current_exception();
    }
}

// Destroying the frame that waits for a call abandons the call: its result is dropped and
// nothing is resumed. A local of that frame.
template <class R>
class AbandonOnDestruction {
public:
    explicit AbandonOnDestruction(std::shared_ptr<Job<R>> job) : job_(std::move(job)) {}
    AbandonOnDestruction(const AbandonOnDestruction&) = delete;
    AbandonOnDestruction& operator=(const AbandonOnDestruction&) = delete;
    ~AbandonOnDestruction() {
        if (job_->waiting && !job_->delivered) {
            job_->abandoned = true;
            job_->stop.request_stop();
        }
    }

private:
    std::shared_ptr<Job<R>> job_;
};

// Where inBackground's calls run: the pool. A place starts a job's run, or tells it why it never
// will, and hears of its delivery on the main thread (InOwnThread.h has the other place).
struct OnPool {
    static void start(std::function<void()> run, BackgroundPool::Refusal refused) {
        startOnPool(std::move(run), std::move(refused));
    }
    static void delivered() {}
};

// Copyable: QCoro copies what it awaits. Every copy shares the one job.
template <class R, class F, class Place>
class Awaiter {
public:
    Awaiter(std::shared_ptr<Job<R>> job, std::shared_ptr<F> work) : job_(std::move(job)), work_(std::move(work)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting) {
        job_->waiting = waiting;
        Place::start(
            [job = job_, work = work_] {
                runJob<R>(*job, *work);
                deliver(job);
            },
            [job = job_](std::exception_ptr why) {
                job->failure = std::move(why);
                deliver(job);
            });
    }

    R await_resume() {
        if (job_->failure) {
            std::rethrow_exception(job_->failure);
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*job_->value);
        }
    }

private:
    static void deliver(const std::shared_ptr<Job<R>>& job) {
        onMainThread([job] {
            Place::delivered();
            if (!job->abandoned) {
                job->delivered = true;
                job->waiting.resume();
            }
        });
    }

    std::shared_ptr<Job<R>> job_;
    std::shared_ptr<F> work_;
};

template <class R, class Place, class F>
QCoro::Task<R> awaitJob(std::shared_ptr<Job<R>> job, std::shared_ptr<F> work) {
    AbandonOnDestruction<R> abandonOnDestruction(job);
    // Awaited as a named local: g++ 12 mishandles a temporary awaitable in a co_return whose
    // value has a destructor.
    Awaiter<R, F, Place> awaiter(std::move(job), std::move(work));
    co_return co_await awaiter;
}

template <class F>
using ResultOf = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&>>;

// The call of inBackground and inOwnThread: the work, copied, runs at the place as one job.
template <class Place, class F>
auto callIn(std::stop_token stopToken, F&& work) -> QCoro::Task<ResultOf<F>> {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>,
                  "inBackground, inOwnThread: name a function whose captures have destructors and pass the name "
                  "(g++ 12 destroys such a temporary in a co_await expression twice)");
    using R = ResultOf<F>;
    auto job = std::make_shared<Job<R>>(std::move(stopToken));
    auto stored = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    return awaitJob<R, Place>(std::move(job), std::move(stored));
}

}  // namespace background

template <class F>
auto inBackground(std::stop_token stopToken, F&& work) -> QCoro::Task<background::ResultOf<F>> {
    return background::callIn<background::OnPool>(std::move(stopToken), std::forward<F>(work));
}

template <class F>
auto inBackground(F&& work) -> QCoro::Task<background::ResultOf<F>> {
    return inBackground(std::stop_token(), std::forward<F>(work));
}

}  // namespace kestrow
