#pragma once

#include "KestrowUI/Base/InBackground.h"

namespace kestrow {

// For a call that waits without bound: a watch of a folder's changes, which comes back when the
// watch ends, or a socket's next message. The same contract as inBackground, but the function
// runs on a thread made for the call and not on the interface's pool. The pool has a fixed
// number of threads, and waits that last as long as what they watch would hold them all,
// leaving every other core call of the interface waiting for good. (A terminal view's wait for
// its program's output holds no thread at all: TerminalOutputPump.)
//
//     auto reading = [watcher] { return watcher->readUntilEnd(); };
//     bool delivered = co_await inOwnThread(stop, reading);
template <class F>
auto inOwnThread(std::stop_token stopToken, F&& work) -> QCoro::Task<background::ResultOf<F>>;

namespace background {

// Runs `run` on a thread made for it, which ends when `run` returns; when none can be made, on
// the pool (said once), where `refused` hears that it never will run.
void startOnOwnThread(std::function<void()> run, BackgroundPool::Refusal refused);
// A call started on its own thread has been delivered on the main thread.
void noteOwnThreadCallDelivered();
// How many calls started on their own threads have not been delivered yet: at exit, once their
// tasks are cancelled, the application delivers them before it goes, so that the coroutines
// waiting for them end rather than stay suspended for good.
int ownThreadCallsUnderWay();

// The place of inOwnThread's calls: a thread of each call's own, counted until delivered.
struct OnOwnThread {
    static void start(std::function<void()> run, BackgroundPool::Refusal refused) {
        startOnOwnThread(std::move(run), std::move(refused));
    }
    static void delivered() { noteOwnThreadCallDelivered(); }
};

}  // namespace background

template <class F>
auto inOwnThread(std::stop_token stopToken, F&& work) -> QCoro::Task<background::ResultOf<F>> {
    return background::callIn<background::OnOwnThread>(std::move(stopToken), std::forward<F>(work));
}

}  // namespace kestrow
