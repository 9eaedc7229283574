/*
 * Suspends a coroutine until an observed value changes or a stop is requested. Both sources post a
 * wake to the main thread and share one state, and whichever wake runs first resumes the frame.
 * The frame's guard marks that state abandoned when the frame goes, and posted wakes hold it only
 * weakly.
 */
#include "KestrowUI/Base/ObservedChange.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/Observable.h"

#include <coroutine>
#include <memory>
#include <optional>

namespace kestrow {

namespace {

// One wait under way, shared by the awaiter, the frame's guard, the tracking and the stop.
struct ChangeWait : std::enable_shared_from_this<ChangeWait> {
    // A stop may be requested on any thread and the callback runs there, so the state is touched
    // only once the posted call is back on the main thread.
    struct WakeOnStop {
        std::weak_ptr<ChangeWait> wait;
        void operator()() noexcept {
            background::onMainThread([wait = wait] {
                if (auto alive = wait.lock()) {
                    alive->stopped = true;
                    alive->wake();
                }
            });
        }
    };

    std::coroutine_handle<> waiting;
    std::optional<std::stop_callback<WakeOnStop>> stopCallback;
    bool stopped = false;
    bool woken = false;
    bool abandoned = false;

    void wake() {
        if (woken || abandoned || !waiting) return;
        // Set before resuming, as the coroutine may run to its end inside resume(). A change and a
        // stop may both have posted a wake, and the second must find nothing left to do.
        woken = true;
        waiting.resume();
    }
};

class ChangeAwaiter {
public:
    ChangeAwaiter(std::shared_ptr<ChangeWait> wait, std::function<void()> reads, std::stop_token stop)
        : wait_(std::move(wait)), reads_(std::move(reads)), stop_(std::move(stop)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        wait_->waiting = waiting;
        std::weak_ptr<ChangeWait> weak = wait_;
        // The change is noticed inside the writer's set(); the resume waits for a later turn.
        withObservationTracking(reads_, [weak] {
            background::onMainThread([weak] {
                if (auto alive = weak.lock()) alive->wake();
            });
        });
        // A stop requested by now, for instance while `reads` ran, calls back within this
        // constructor, so it is not lost.
        wait_->stopCallback.emplace(stop_, ChangeWait::WakeOnStop{weak});
    }
    void await_resume() const {
        if (wait_->stopped) throw CancellationError();
    }

private:
    std::shared_ptr<ChangeWait> wait_;
    std::function<void()> reads_;
    std::stop_token stop_;
};

class AbandonOnDestruction {
public:
    explicit AbandonOnDestruction(std::shared_ptr<ChangeWait> wait) : wait_(std::move(wait)) {}
    AbandonOnDestruction(const AbandonOnDestruction&) = delete;
    AbandonOnDestruction& operator=(const AbandonOnDestruction&) = delete;
    ~AbandonOnDestruction() {
        wait_->abandoned = true;
        wait_->stopCallback.reset();
    }

private:
    std::shared_ptr<ChangeWait> wait_;
};

}  // namespace

QCoro::Task<> nextChange(std::function<void()> reads, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    auto wait = std::make_shared<ChangeWait>();
    AbandonOnDestruction guard(wait);
    ChangeAwaiter awaiter(wait, std::move(reads), std::move(stop));
    co_await awaiter;
}

}  // namespace kestrow
