/*
 * Passes chunks of bytes from a reader to one consumer, which either blocks in next or polls and
 * leaves a wake callback. append gives a chunk straight to a blocked consumer; otherwise it queues
 * and counts it, pausing the reader at the high mark. take lowers the count again and lets the
 * reader go on at the low mark. All of this state is shared under mutex_, and since callbacks run
 * after unlocking, they may call back into the buffer without deadlock.
 */
#include "KestrowCore/Hosting/OutputBuffer.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/Log.h"

#include <utility>

namespace kestrow {

OutputBuffer::OutputBuffer(std::size_t highWaterMark, std::size_t lowWaterMark)
    : highWaterMark_(highWaterMark), lowWaterMark_(lowWaterMark) {}

bool OutputBuffer::append(Bytes data, std::uint64_t viewer) {
    std::unique_lock lock(mutex_);
    if (abandoned_) {
        return false;
    }
    // waiting_ stays true until the consumer's thread has woken, so handedOff_ is tested too: a
    // second chunk arriving in that gap must be queued, or it would overwrite the first. Order
    // holds because a consumer waits only when the queue is empty.
    if (waiting_ && !handedOff_) {
        handoff_ = std::move(data);
        handoffViewer_ = viewer;
        handedOff_ = true;
        lock.unlock();
        handedOver_.notify_all();
        return false;
    }
    bytes_ += data.size();
    chunks_.push_back(std::move(data));
    viewers_.push_back(viewer);
    std::function<void()> wake = std::exchange(wake_, nullptr);
    // Reaching the mark exactly is enough: with the standard 4 MiB, 4194303 bytes go on and
    // 4194304 pause. Chunks arriving during a pause are still queued, so the count can pass the
    // mark.
    if (bytes_ < highWaterMark_ || readerPaused_) {
        lock.unlock();
        if (wake) {
            wake();
        }
        return false;
    }
    readerPaused_ = true;
    // Tells one pause from the next: after pause 1 has ended and pause 2 begun, isPaused(1) is
    // false although the reader is paused.
    std::int64_t generation = ++pauseGeneration_;
    std::function<void(std::int64_t)> pausing = pausing_;
    lock.unlock();
    if (wake) {
        wake();
    }
    Log::process.notice("output buffer full; pausing the read until the terminal catches up");
    if (pausing) {
        pausing(generation);
    }
    return true;
}

void OutputBuffer::insert(Bytes data) {
    std::unique_lock lock(mutex_);
    if (abandoned_) {
        return;
    }
    if (waiting_ && !handedOff_) {
        handoff_ = std::move(data);
        handoffViewer_ = 0;
        handedOff_ = true;
        lock.unlock();
        handedOver_.notify_all();
        return;
    }
    // These bytes count without pausing anyone here, but they can make the next append reach the
    // mark.
    bytes_ += data.size();
    chunks_.push_back(std::move(data));
    viewers_.push_back(0);
    std::function<void()> wake = std::exchange(wake_, nullptr);
    lock.unlock();
    if (wake) {
        wake();
    }
}

void OutputBuffer::finish() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        wake = std::exchange(wake_, nullptr);
    }
    handedOver_.notify_all();
    if (wake) {
        wake();
    }
}

void OutputBuffer::abandon() {
    std::function<void()> resume;
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) {
            return;
        }
        abandoned_ = true;
        chunks_.clear();
        viewers_.clear();
        bytes_ = 0;
        wake = std::exchange(wake_, nullptr);
        // A paused reader has to be released, since no consumer will drain the queue for it any
        // more; what it then appends is dropped.
        if (readerPaused_) {
            readerPaused_ = false;
            resume = resumeReading_;
        }
    }
    handedOver_.notify_all();
    if (wake) {
        wake();
    }
    if (resume) {
        resume();
    }
    Log::process.notice("terminal output abandoned: its consumer is gone");
}

OutputBuffer::Taken OutputBuffer::take(std::optional<Bytes>& chunk, std::function<void()>& resume,
                                       std::size_t joinLimit) {
    if (chunks_.empty()) {
        return finished_ || abandoned_ ? Taken::ended : Taken::empty;
    }
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    takenFrom_ = viewers_.front();
    viewers_.pop_front();
    bytes_ -= chunk->size();
    std::size_t joined = 0;
    std::size_t size = chunk->size();
    // Only measures, so that the chunk grows once. With a limit of 100 and queued sizes 40, 50 and
    // 20 from one viewer, the first two join to 90 bytes and the third stays queued.
    while (joined < chunks_.size() && viewers_[joined] == takenFrom_ && size + chunks_[joined].size() <= joinLimit) {
        size += chunks_[joined].size();
        ++joined;
    }
    if (joined > 0) {
        chunk->reserve(size);
        for (; joined > 0; --joined) {
            chunk->insert(chunk->end(), chunks_.front().begin(), chunks_.front().end());
            bytes_ -= chunks_.front().size();
            chunks_.pop_front();
            viewers_.pop_front();
        }
    }
    // The hook is only copied out here; the caller runs it once the lock is released.
    if (readerPaused_ && bytes_ <= lowWaterMark_) {
        readerPaused_ = false;
        resume = resumeReading_;
    }
    return Taken::chunk;
}

std::optional<Bytes> OutputBuffer::next() {
    return next(0);
}

std::optional<Bytes> OutputBuffer::next(std::size_t joinLimit) {
    std::optional<Bytes> chunk;
    std::function<void()> resume;
    {
        std::unique_lock lock(mutex_);
        Taken taken = take(chunk, resume, joinLimit);
        if (taken == Taken::empty) {
            std::stop_token cancellation = Task::currentStopToken();
            waiting_ = true;
            handedOff_ = false;
            handedOver_.wait(lock, cancellation, [this] { return handedOff_ || finished_ || abandoned_; });
            waiting_ = false;
            // Tested before the end flags, so a chunk handed over just as the wait is cancelled or
            // the output ends is still delivered.
            if (handedOff_) {
                chunk = std::move(handoff_);
                takenFrom_ = handoffViewer_;
                handoff_.reset();
                handedOff_ = false;
            } else if (finished_ || abandoned_) {
                // Woken by the end: a chunk inserted in the same moment is still delivered first.
                take(chunk, resume, joinLimit);
            }
        }
    }
    // A cancelled wait ends this read only: what comes later waits for the next consumer.
    if (resume) {
        resume();
    }
    return chunk;
}

OutputBuffer::Polled OutputBuffer::poll(std::optional<Bytes>& chunk, std::size_t joinLimit, std::function<void()> wake) {
    std::function<void()> resume;
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        taken = take(chunk, resume, joinLimit);
        // Kept under the same lock as the take: a chunk arriving between the two would otherwise
        // find no wake to call, and the consumer would sleep on. Any other result drops a wake
        // kept earlier.
        wake_ = taken == Taken::empty ? std::move(wake) : nullptr;
    }
    if (resume) {
        resume();
    }
    switch (taken) {
        case Taken::chunk: return Polled::chunk;
        case Taken::ended: return Polled::ended;
        case Taken::empty: break;
    }
    return Polled::empty;
}

void OutputBuffer::stopWaking() {
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the callback, with whatever it captured, is destroyed after the lock
        // is released.
        dropped = std::exchange(wake_, nullptr);
    }
}

std::uint64_t OutputBuffer::takenFrom() const {
    std::lock_guard lock(mutex_);
    return takenFrom_;
}

void OutputBuffer::setResumeReading(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    resumeReading_ = std::move(hook);
}

void OutputBuffer::setPausing(std::function<void(std::int64_t)> hook) {
    std::lock_guard lock(mutex_);
    pausing_ = std::move(hook);
}

bool OutputBuffer::hasWaitingConsumer() const {
    std::lock_guard lock(mutex_);
    // False as soon as a chunk is handed over, even if the consumer's thread has not woken yet.
    return waiting_ && !handedOff_;
}

bool OutputBuffer::isPaused(std::int64_t generation) const {
    std::lock_guard lock(mutex_);
    return readerPaused_ && pauseGeneration_ == generation;
}

}  // namespace kestrow
