#pragma once

#include "KestrowUI/Base/InBackground.h"

namespace kestrow {

// For a call that waits without bound: the next chunk of a program's output, which comes when
// the program writes, or a socket's next message. The same contract as inBackground, but the
// function runs on a thread made for the call and not on the interface's pool. The pool has a
// fixed number of threads, and waits that last as long as their programs run would hold them
// all (one per terminal view), leaving every other core call of the interface waiting for good.
//
//     auto next = [io] { return io->output().next(); };
//     std::optional<Bytes> chunk = co_await inOwnThread(stop, next);
template <class F>
auto inOwnThread(std::stop_token stopToken, F&& work) -> QCoro::Task<background::ResultOf<F>>;

namespace background {

// Runs `run` on a thread made for it, which ends when `run` returns.
void startOnOwnThread(std::function<void()> run);
// A call started on its own thread has been delivered on the main thread.
void noteOwnThreadCallDelivered();
// How many calls started on their own threads have not been delivered yet: at exit, once their
// tasks are cancelled, the application delivers them before it goes, so that the coroutines
// waiting for them end rather than stay suspended for good.
int ownThreadCallsUnderWay();

// The pool's awaiter, with the job started on a thread of its own.
template <class R, class F>
class OwnThreadAwaiter : public Awaiter<R, F> {
public:
    OwnThreadAwaiter(std::shared_ptr<Job<R>> job, std::shared_ptr<F> work)
        : Awaiter<R, F>(job, work), job_(std::move(job)), work_(std::move(work)) {}

    void await_suspend(std::coroutine_handle<> waiting) {
        job_->waiting = waiting;
        startOnOwnThread([job = job_, work = work_] {
            runJob<R>(*job, *work);
            onMainThread([job] {
                noteOwnThreadCallDelivered();
                if (!job->abandoned) {
                    job->delivered = true;
                    job->waiting.resume();
                }
            });
        });
    }

private:
    std::shared_ptr<Job<R>> job_;
    std::shared_ptr<F> work_;
};

template <class R, class F>
QCoro::Task<R> awaitOnOwnThread(std::shared_ptr<Job<R>> job, std::shared_ptr<F> work) {
    AbandonOnDestruction<R> abandonOnDestruction(job);
    OwnThreadAwaiter<R, F> awaiter(std::move(job), std::move(work));
    co_return co_await awaiter;
}

}  // namespace background

template <class F>
auto inOwnThread(std::stop_token stopToken, F&& work) -> QCoro::Task<background::ResultOf<F>> {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>,
                  "inOwnThread: name a function whose captures have destructors and pass the name "
                  "(g++ 12 destroys such a temporary in a co_await expression twice)");
    using R = background::ResultOf<F>;
    auto job = std::make_shared<background::Job<R>>(std::move(stopToken));
    auto stored = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    return background::awaitOnOwnThread<R>(std::move(job), std::move(stored));
}

}  // namespace kestrow
