#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/EventLoop.h"
#include "KestrowModel/OutputPace.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace kestrow {

// Writes one buffer into a pipe that a child reads as its standard input, without blocking,
// from a write source on its owner's loop, optionally held to a rate, and closes the pipe once
// everything is written or the reader has gone (the child then sees the end of its input).
// A write error other than EAGAIN and EINTR ends the writer quietly; it never raises SIGPIPE.
class InputWriter {
public:
    // Takes ownership of `fd` (made non-blocking here). Empty data closes it at once. The loop
    // must outlive the writer; every step runs on the loop's thread. A writer that `holdsOpen`
    // keeps the pipe open once the data is written, until finish() gives it the rest.
    InputWriter(int fd, Bytes data, EventLoop& loop, std::shared_ptr<OutputPace> pace = nullptr,
                bool holdsOpen = false);
    ~InputWriter();
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;

    // Ends the writer and closes the descriptor, exactly once; later calls do nothing.
    void stop();
    // Writes `rest` after the data and then closes; only the first call counts.
    void finish(const Bytes& rest);
    bool isStopped() const { return !source_; }
    std::size_t bytesWritten() const { return offset_; }

private:
    void writeSome();
    // The bytes that may be written now, or none when the pace has just held the writer.
    std::optional<std::size_t> allowedNow();
    void hold(double seconds);
    void release();

    // Closed once everything is written, or at stop().
    UniqueFd fd_;
    Bytes data_;
    std::size_t offset_ = 0;
    bool holdsOpen_ = false;
    // Everything given is written and the write source suspended until finish().
    bool isIdle_ = false;
    std::optional<EventLoop::Handle> source_;
    EventLoop& loop_;
    std::shared_ptr<OutputPace> pace_;
    std::optional<double> pacedRate_;
    std::optional<EventLoop::Instant> pacedSince_;
    std::size_t pacedFrom_ = 0;
    std::optional<EventLoop::Handle> holdRelease_;
};

// SIGPIPE would end the application when a child closes its input early; writers and runners
// call this once so that such writes fail with EPIPE instead. Idempotent and thread-safe.
void ignoreBrokenPipeSignal();

}  // namespace kestrow
