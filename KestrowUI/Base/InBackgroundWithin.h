#pragma once

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace kestrow {

// inBackground for a call that may hang rather than fail: a look at a folder on a dead network
// mount or an automounter that never answers. The coroutine resumes with the call's result, or
// with none once `deadline` has passed on `clock`, whichever comes first; what the call threw is
// rethrown. A call that overran runs on to its end on its pool thread and its result is dropped.
// Pass the function by name, as for inBackground. The clock must outlive the wait. Main thread only.

// How long the window waits for a look at a folder (is it there, where is its repository) before
// it takes the folder for absent.
inline constexpr std::chrono::seconds folderCheckDeadline{2};

namespace background {

template <class R>
struct Race {
    std::optional<R> value;
    std::exception_ptr failure;
    bool settled = false;
    bool abandoned = false;
    std::coroutine_handle<> waiting;
    std::stop_source timerStop;

    void resumeWaiting() {
        if (waiting && !abandoned) std::exchange(waiting, {}).resume();
    }
};

template <class R, class F>
QCoro::Task<> runRacingCall(std::shared_ptr<Race<R>> race, F work) {
    std::optional<R> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await inBackground(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (race->settled) co_return;
    race->settled = true;
    race->value = std::move(value);
    race->failure = failure;
    race->timerStop.request_stop();
    race->resumeWaiting();
}

template <class R>
QCoro::Task<> runRacingDeadline(std::shared_ptr<Race<R>> race, AwaitableClock& clock, std::chrono::nanoseconds deadline) {
    try {
        co_await clock.sleep(deadline, race->timerStop.get_token());
    } catch (...) {
        co_return;  // the call answered first
    }
    if (race->settled) co_return;
    race->settled = true;
    race->resumeWaiting();
}

template <class R>
class RaceAwaiter {
public:
    explicit RaceAwaiter(std::shared_ptr<Race<R>> race) : race_(std::move(race)) {}
    bool await_ready() const noexcept { return race_->settled; }
    void await_suspend(std::coroutine_handle<> waiting) { race_->waiting = waiting; }
    std::optional<R> await_resume() {
        if (race_->failure) std::rethrow_exception(race_->failure);
        return std::move(race_->value);
    }

private:
    std::shared_ptr<Race<R>> race_;
};

// A local of the waiting frame: destroying that frame leaves nothing to resume.
template <class R>
struct AbandonRace {
    std::shared_ptr<Race<R>> race;
    ~AbandonRace() {
        race->abandoned = true;
        race->timerStop.request_stop();
    }
};

template <class R, class F>
QCoro::Task<std::optional<R>> awaitRace(AwaitableClock& clock, std::chrono::nanoseconds deadline, F work) {
    auto race = std::make_shared<Race<R>>();
    AbandonRace<R> abandon{race};
    runRacingCall<R, F>(race, std::move(work));
    if (!race->settled) runRacingDeadline<R>(race, clock, deadline);
    RaceAwaiter<R> awaiter(race);
    std::optional<R> result = co_await awaiter;
    co_return result;
}

}  // namespace background

template <class F>
auto inBackgroundWithin(AwaitableClock& clock, std::chrono::nanoseconds deadline, const F& work)
    -> QCoro::Task<std::optional<background::ResultOf<F>>> {
    return background::awaitRace<background::ResultOf<F>, F>(clock, deadline, work);
}

}  // namespace kestrow
