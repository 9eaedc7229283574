#pragma once

#include "KestrowBase/Task.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrow {

// What a stream keeps while its consumer is not reading. A consumer already waiting in next()
// is handed the next element directly, outside the limit.
struct StreamBuffering {
    enum class Policy { unbounded, newest, oldest };

    static StreamBuffering unbounded() { return {Policy::unbounded, 0}; }
    // Keeps the last `limit` elements: a new element pushes the oldest buffered one out.
    static StreamBuffering newest(std::size_t limit) { return {Policy::newest, limit}; }
    // Keeps the first `limit` elements: a new element is dropped while the buffer is full.
    static StreamBuffering oldest(std::size_t limit) { return {Policy::oldest, limit}; }

    Policy policy;
    std::size_t limit;
};

// An asynchronous stream with one consumer and any number of producers.
//
// Producers hold Continuations (copyable, thread-safe): yield() adds an element, finish() ends
// the stream after what is buffered. When the last copy of a stream's Continuation goes, the
// stream finishes, so a consumer is never left waiting for a producer that is gone.
//
// The consumer holds the Stream (move-only): next() blocks for the next element and answers
// nullopt at the end, and at once when its Task is cancelled (which ends the stream for good).
// Another thread that must stop the consumer without waiting for it (the owner of a worker
// reading the stream) ends the stream through an EndHandle: a reader blocked in next() wakes
// and answers nullopt. next() is the only call that blocks; destroying a Stream never does.
//
// The termination handler runs exactly once, with no lock held, on whichever thread ends the
// stream: the consumer's when it reads the end, is cancelled in next() or destroys its Stream;
// the thread calling EndHandle::end(); the caller's when it is set on a stream that has already
// ended.
template <class T>
class Stream {
    struct State;

public:
    class Continuation {
    public:
        // A continuation of no stream: yields are dropped.
        Continuation() = default;

        // False once the stream has finished or its consumer has gone; the value is dropped.
        // True when the element was taken or deliberately dropped by a bounded buffer.
        bool yield(T value) const {
            return producer_ && producer_->state->yield(std::move(value));
        }
        void finish() const {
            if (producer_) {
                producer_->state->finish();
            }
        }
        void setOnTermination(std::function<void()> handler) const {
            if (producer_) {
                producer_->state->setOnTermination(std::move(handler));
            } else if (handler) {
                handler();
            }
        }
        bool isTerminated() const { return !producer_ || producer_->state->isTerminated(); }

    private:
        friend class Stream;

        // Shared by every copy of one continuation; finishes the stream when the last copy goes.
        struct Producer {
            explicit Producer(std::shared_ptr<State> streamState) : state(std::move(streamState)) {}
            ~Producer() { state->finish(); }
            std::shared_ptr<State> state;
        };

        explicit Continuation(std::shared_ptr<State> state)
            : producer_(std::make_shared<Producer>(std::move(state))) {}

        std::shared_ptr<Producer> producer_;
    };

    // Ends the stream from the consumer's side, from any thread: what is buffered is dropped, a
    // reader blocked in next() wakes and answers nullopt, and producers' yields answer false.
    // Copyable; it does not keep the stream alive. Never blocks beyond the stream's own lock and
    // the termination handler.
    class EndHandle {
    public:
        EndHandle() = default;
        void end() const {
            if (auto state = state_.lock()) {
                state->endByConsumer();
            }
        }

    private:
        friend class Stream;
        explicit EndHandle(std::weak_ptr<State> state) : state_(std::move(state)) {}
        std::weak_ptr<State> state_;
    };

    static std::pair<Stream, Continuation> make(StreamBuffering buffering = StreamBuffering::unbounded()) {
        auto state = std::make_shared<State>(buffering);
        return {Stream(state), Continuation(state)};
    }

    static Stream finished() { return Stream(); }

    // A stream that has already ended.
    Stream() = default;
    Stream(Stream&& other) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            end();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { end(); }

    std::optional<T> next() { return state_ ? state_->next() : std::nullopt; }

    EndHandle endHandle() const { return EndHandle(state_); }

private:
    explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void end() {
        if (state_) {
            state_->endByConsumer();
            state_.reset();
        }
    }

    struct State {
        explicit State(StreamBuffering policy) : buffering(policy) {}

        bool yield(T value) {
            std::unique_lock lock(mutex);
            if (finished || terminated) {
                return false;
            }
            if (consumerWaiting && buffer.empty()) {
                buffer.push_back(std::move(value));
                handedOver = 1;
            } else if (!keepWithinLimit()) {
                return true;
            } else {
                buffer.push_back(std::move(value));
            }
            lock.unlock();
            changed.notify_all();
            return true;
        }

        // Makes room for one more element under the policy; false when the new one is dropped.
        bool keepWithinLimit() {
            if (buffering.policy == StreamBuffering::Policy::unbounded) {
                return true;
            }
            std::size_t buffered = buffer.size() - handedOver;
            if (buffered < buffering.limit) {
                return true;
            }
            if (buffering.policy == StreamBuffering::Policy::newest && buffering.limit > 0) {
                buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(handedOver));
                return true;
            }
            return false;
        }

        void finish() {
            {
                std::lock_guard lock(mutex);
                if (finished || terminated) {
                    return;
                }
                finished = true;
            }
            changed.notify_all();
        }

        void setOnTermination(std::function<void()> handler) {
            std::unique_lock lock(mutex);
            if (!terminated) {
                onTermination = std::move(handler);
                return;
            }
            lock.unlock();
            if (handler) {
                handler();
            }
        }

        bool isTerminated() {
            std::lock_guard lock(mutex);
            return finished || terminated;
        }

        std::optional<T> next() {
            std::stop_token cancellation = Task::currentStopToken();
            std::unique_lock lock(mutex);
            if (terminated) {
                return std::nullopt;
            }
            if (!cancellation.stop_requested()) {
                consumerWaiting = true;
                changed.wait(lock, cancellation, [this] { return !buffer.empty() || finished || terminated; });
                consumerWaiting = false;
            }
            if (terminated) {
                // Ended through an EndHandle while this reader waited.
                return std::nullopt;
            }
            if (!cancellation.stop_requested() && !buffer.empty()) {
                std::optional<T> value(std::move(buffer.front()));
                buffer.pop_front();
                if (handedOver > 0) {
                    --handedOver;
                }
                return value;
            }
            terminate(std::move(lock));
            return std::nullopt;
        }

        void endByConsumer() {
            std::unique_lock lock(mutex);
            if (!terminated) {
                terminate(std::move(lock));
            }
        }

        // Ends the stream for good: drops what is buffered and runs the handler, both after
        // the lock is released (elements and handlers may call back into the stream).
        void terminate(std::unique_lock<std::mutex> lock) {
            terminated = true;
            std::deque<T> dropped = std::move(buffer);
            buffer.clear();
            handedOver = 0;
            std::function<void()> handler = std::move(onTermination);
            onTermination = nullptr;
            lock.unlock();
            changed.notify_all();
            dropped.clear();
            if (handler) {
                handler();
            }
        }

        std::mutex mutex;
        std::condition_variable_any changed;
        const StreamBuffering buffering;
        std::deque<T> buffer;
        std::size_t handedOver = 0;  // elements at the front given to a waiting consumer
        bool consumerWaiting = false;
        bool finished = false;    // no more elements will come
        bool terminated = false;  // the consumer's side has ended
        std::function<void()> onTermination;
    };

    std::shared_ptr<State> state_;
};

}  // namespace kestrow
