/*
 * Passes chunks from a producer to one consumer through a queue under one mutex. yield() and
 * finish() fill it and wake next(), which hands out waiting chunks before it reports the end. Both
 * ways of ending on the consumer's side go through terminate(), after which nothing more is
 * accepted. Handlers run only after the mutex is released, so they may call back into this object.
 */
#include "KestrowModel/RemoteChannel.h"

#include "KestrowBase/Task.h"

#include <stop_token>
#include <utility>

namespace kestrow {

std::optional<Bytes> RemoteChannelOutput::next() {
    std::stop_token cancellation = Task::currentStopToken();
    std::unique_lock lock(mutex_);
    if (!terminated_ && !cancellation.stop_requested()) {
        changed_.wait(lock, cancellation, [this] { return !chunks_.empty() || finished_ || terminated_; });
    }
    if (terminated_) return std::nullopt;
    if (cancellation.stop_requested()) {
        terminate(std::move(lock));
        return std::nullopt;
    }
    // The wait ended without cancellation, so an empty queue here means finish() was called. The
    // error is copied first because terminate() gives up the lock.
    if (chunks_.empty()) {
        std::optional<RemoteError> error = error_;
        terminate(std::move(lock));
        if (error) throw *error;
        return std::nullopt;
    }
    Bytes chunk = std::move(chunks_.front());
    chunks_.pop_front();
    buffered_ -= chunk.size();
    std::function<void()> onRoom;
    // With a limit of 100, chunks of 60 and 50 fill the buffer. Taking the first leaves 50, which
    // is not below half; taking the second leaves 0 and calls onRoom.
    if (full_ && buffered_ < limit_ / 2) {
        full_ = false;
        onRoom = onRoom_;
    }
    lock.unlock();
    if (onRoom) onRoom();
    return chunk;
}

void RemoteChannelOutput::end() {
    std::unique_lock lock(mutex_);
    if (!terminated_) terminate(std::move(lock));
}

bool RemoteChannelOutput::yield(Bytes chunk) {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || terminated_) return false;
        buffered_ += chunk.size();
        chunks_.push_back(std::move(chunk));
        if (buffered_ >= limit_) full_ = true;
    }
    changed_.notify_all();
    // Read afresh, since the consumer may have drained the buffer after the wake-up; the producer
    // can then go on at once.
    std::lock_guard lock(mutex_);
    return !full_;
}

void RemoteChannelOutput::finish(std::optional<RemoteError> error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || terminated_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

void RemoteChannelOutput::setOnRoom(std::function<void()> onRoom) {
    std::lock_guard lock(mutex_);
    onRoom_ = std::move(onRoom);
}

void RemoteChannelOutput::setOnTermination(std::function<void()> onTermination) {
    std::unique_lock lock(mutex_);
    if (!terminated_) {
        onTermination_ = std::move(onTermination);
        return;
    }
    lock.unlock();
    if (onTermination) onTermination();
}

bool RemoteChannelOutput::isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

std::size_t RemoteChannelOutput::bufferedBytes() const {
    std::lock_guard lock(mutex_);
    return buffered_;
}

// The caller passes in the lock it holds and must not touch the members afterwards. Moving the
// handler out makes it run once, and the dropped chunks are freed after the unlock.
void RemoteChannelOutput::terminate(std::unique_lock<std::mutex> lock) {
    terminated_ = true;
    std::deque<Bytes> dropped = std::move(chunks_);
    chunks_.clear();
    buffered_ = 0;
    std::function<void()> handler = std::move(onTermination_);
    onTermination_ = nullptr;
    onRoom_ = nullptr;
    lock.unlock();
    changed_.notify_all();
    if (handler) handler();
}

}  // namespace kestrow
