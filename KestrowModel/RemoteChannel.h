#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/RemoteError.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrow {

// What a long-lived channel's script prints, as chunks in the order read, for one consumer.
//
// The buffer is bounded without ever dropping a byte: yield() always keeps the chunk and answers
// false once `limit` bytes wait, and the producer then stops reading until `onRoom` tells it the
// consumer has taken enough. So a consumer that lags holds the machine's side back (through the
// pipe and ssh's own flow control) instead of growing this process's memory.
//
// The stream ends cleanly (next() answers none after the buffered chunks) or with a RemoteError,
// which next() throws once the buffered chunks are taken. A consumer cancelled in next(), or one
// that calls end(), ends the stream for good: what waits is dropped and `onTermination` runs
// once (the channel then closes itself).
class RemoteChannelOutput {
public:
    explicit RemoteChannelOutput(std::size_t limit) : limit_(limit) {}
    RemoteChannelOutput(const RemoteChannelOutput&) = delete;
    RemoteChannelOutput& operator=(const RemoteChannelOutput&) = delete;

    // The consumer's side. Blocks for the next chunk; none at a clean end, and at once when the
    // calling task is cancelled (which ends the stream). Throws the RemoteError of a failed end.
    std::optional<Bytes> next();
    // Ends the stream from the consumer's side without waiting.
    void end();

    // The producer's side. Keeps the chunk; false when the buffer is full (read no more until
    // onRoom runs) or the stream has ended (the chunk is then dropped: nobody reads it).
    bool yield(Bytes chunk);
    // No more chunks: a clean end without an error, else the error the consumer gets.
    void finish(std::optional<RemoteError> error = std::nullopt);
    // Called, without the lock held, after a full buffer has drained to below half its limit.
    void setOnRoom(std::function<void()> onRoom);
    // Called once, without the lock held, when the consumer's side ends; at once when it has.
    void setOnTermination(std::function<void()> onTermination);

    bool isTerminated() const;
    std::size_t bufferedBytes() const;

private:
    void terminate(std::unique_lock<std::mutex> lock);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Bytes> chunks_;
    std::size_t buffered_ = 0;
    bool full_ = false;
    bool finished_ = false;
    bool terminated_ = false;
    std::optional<RemoteError> error_;
    std::function<void()> onRoom_;
    std::function<void()> onTermination_;
};

// One long-lived channel to a machine running one script until its owner closes it or the
// channel breaks.
class RemoteChannel {
public:
    virtual ~RemoteChannel() = default;

    // The script's output after its start mark. It ends cleanly when the owner closed the
    // channel, else with the RemoteError saying how the channel ended.
    virtual RemoteChannelOutput& output() = 0;
    // Ends the channel and blocks until it has fully ended; at once after the end, harmless twice.
    virtual void close() = 0;
};

}  // namespace kestrow
