#pragma once

#include "KestrowBase/Bytes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrow {

// The bounded queue of one execution's output between the reader of a pseudo-terminal and the one
// consumer of the output. At the high-water mark it makes the reader pause; once the consumer has
// taken the queue down to the low-water mark it lets the reader go on. It outlives viewers: a
// held execution keeps one buffer while viewers come and go.
//
// The lock guards the bookkeeping alone: hooks are called and the consumer is woken only after
// it is released.
class OutputBuffer {
public:
    // The process manager's marks, and the standalone terminal's.
    static constexpr std::size_t standardHighWaterMark = 4 * 1024 * 1024;
    static constexpr std::size_t standardLowWaterMark = 1024 * 1024;

    OutputBuffer(std::size_t highWaterMark, std::size_t lowWaterMark);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // The reader's entry: queues a chunk (or hands it to a waiting consumer, uncounted). True
    // exactly when this append made the reader pause; appends made while paused answer false.
    // `viewer` names the terminal the chunk came from (0: none said): chunks of two viewers are
    // never joined, so a consumer can tell whose output it reads (takenFrom).
    bool append(Bytes data, std::uint64_t viewer = 0);
    // Queues a chunk without the water-mark rule (a screen reset ahead of a new viewer's output).
    void insert(Bytes data);
    // The output has ended: the consumer gets what is queued, then the end.
    void finish();
    // The consumer is gone for good: everything queued is dropped, and so is whatever comes later.
    void abandon();

    // The consumer's entry: the next chunk, waiting while there is none; none once the output has
    // ended and everything was taken, or once the buffer is abandoned. When the calling task is
    // cancelled while it waits, the answer is none and the buffer stays as it is: the output goes
    // on queueing (up to the high-water mark) for whoever reads next, as a view that closes and
    // a new one that opens on the same execution need. Blocks.
    std::optional<Bytes> next();
    // As next(), with the chunks queued behind the first joined to it for as long as the whole
    // stays within `joinLimit` bytes: a consumer that was busy takes what piled up meanwhile at
    // once, instead of waking once for each small read. A first chunk past the limit comes alone.
    std::optional<Bytes> next(std::size_t joinLimit);

    // What a consumer that never blocks got from poll().
    enum class Polled { chunk, ended, empty };
    // The consumer's entry for a thread that must not block (the interface's): takes the next
    // chunk as next(joinLimit) does, or answers at once that the output has ended or that nothing
    // is queued. With nothing queued, `wake` is kept and called once when a chunk, the end or the
    // abandonment comes (on the thread that brought it, after the lock is released), so that no
    // thread has to wait in next() for an idle program. A later poll replaces a kept wake.
    Polled poll(std::optional<Bytes>& chunk, std::size_t joinLimit, std::function<void()> wake);
    // Forgets a wake kept by poll(): its consumer is gone. What queues stays for the next one.
    void stopWaking();
    // The viewer the chunk taken last came from (append's `viewer`); 0 for an inserted one.
    std::uint64_t takenFrom() const;

    // Called when a paused reader may go on; on the consumer's thread (or the abandoning one).
    void setResumeReading(std::function<void()> hook);
    // Called with the new pause generation when the reader is paused; inside the read that
    // crossed the mark.
    void setPausing(std::function<void(std::int64_t generation)> hook);

    // Whether the reader is paused by the pause of that generation.
    bool isPaused(std::int64_t generation) const;
    // Whether a consumer waits in next() right now.
    bool hasWaitingConsumer() const;

private:
    enum class Taken { chunk, ended, empty };
    // Under the lock: the first queued chunk and those joined to it within `joinLimit`, noting
    // the resume hook when the reader may go on.
    Taken take(std::optional<Bytes>& chunk, std::function<void()>& resume, std::size_t joinLimit);

    const std::size_t highWaterMark_;
    const std::size_t lowWaterMark_;

    mutable std::mutex mutex_;
    std::condition_variable_any handedOver_;
    std::deque<Bytes> chunks_;
    // The viewer of each queued chunk, in step with chunks_.
    std::deque<std::uint64_t> viewers_;
    std::uint64_t takenFrom_ = 0;
    std::size_t bytes_ = 0;
    bool finished_ = false;
    // The consumer waits in next(); a chunk, the end or the abandonment is handed to it through
    // `handoff_` (a handed-over chunk never counts toward the marks).
    bool waiting_ = false;
    bool handedOff_ = false;
    std::optional<Bytes> handoff_;
    std::uint64_t handoffViewer_ = 0;
    // The wake of a consumer that polls, kept while nothing is queued for it.
    std::function<void()> wake_;
    bool readerPaused_ = false;
    std::int64_t pauseGeneration_ = 0;
    bool abandoned_ = false;
    std::function<void()> resumeReading_;
    std::function<void(std::int64_t)> pausing_;
};

}  // namespace kestrow
