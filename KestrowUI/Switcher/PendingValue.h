#pragma once

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrow {

// A core call started at once on the interface's pool and awaited later, by any number of
// waiters: the switcher's reads of candidates, shared by every pass of one opening, and its
// store search run beside them. Dropping the last holder cancels a call still under way. Main
// thread only.
template <class T>
class PendingValue {
public:
    static std::shared_ptr<PendingValue> start(std::function<T()> work, std::string name) {
        auto pending = std::shared_ptr<PendingValue>(new PendingValue());
        std::weak_ptr<PendingValue> weak = pending;
        auto body = [weak, work = std::move(work)](std::stop_token stop) -> QCoro::Task<> {
            std::optional<T> value;
            std::exception_ptr failure;
            try {
                value = co_await inBackground(stop, work);
            } catch (...) {
                failure = std::current_exception();
            }
            if (auto self = weak.lock()) self->finish(std::move(value), failure);
        };
        pending->task_ = UITask(std::move(body), std::move(name));
        return pending;
    }

    bool isDone() const { return done_.get(); }
    // The answer; none while running or when the call threw.
    const std::optional<T>& value() const { return value_; }
    // What the call threw; none while running or when it answered.
    const std::exception_ptr& failure() const { return failure_; }

    // Returns once the call has ended; CancellationError when `stop` is stopped first.
    static QCoro::Task<> finished(std::shared_ptr<PendingValue> pending, std::stop_token stop) {
        PendingValue* raw = pending.get();
        std::function<void()> reads = [raw] { raw->done_.get(); };
        while (!raw->done_.get()) {
            co_await nextChange(reads, stop);
        }
    }

private:
    PendingValue() = default;
    void finish(std::optional<T> value, std::exception_ptr failure) {
        value_ = std::move(value);
        failure_ = failure;
        done_.set(true);
    }

    Observable<bool> done_{false};
    std::optional<T> value_;
    std::exception_ptr failure_;
    UITask task_;
};

}  // namespace kestrow
