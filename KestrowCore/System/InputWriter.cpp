/*
 * Moves data_ into a pipe from POLLOUT callbacks: writeSome asks allowedNow for a byte count,
 * writes at most that many and advances offset_. When the pace allows nothing, hold suspends the
 * write source and a timer calls release to resume it. A writer held open also suspends itself
 * once drained, and finish appends the rest and wakes it. These paths end in stop, which gives up
 * the timer, source and descriptor together, so an empty source_ marks the end.
 */
#include "KestrowCore/System/InputWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrow {
namespace {

// About fifty writes a second at fast rates, never smaller than this.
constexpr std::size_t smallestPacedChunk = 4096;
// In seconds. A last 100 bytes at 1,000,000 bytes a second would need only 0.0001, which is raised
// to this.
constexpr double shortestHold = 0.001;

void makeNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

}  // namespace

void ignoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

InputWriter::InputWriter(int fd, Bytes data, EventLoop& loop, std::shared_ptr<OutputPace> pace, bool holdsOpen)
    : fd_(fd), data_(std::move(data)), holdsOpen_(holdsOpen), loop_(loop), pace_(std::move(pace)) {
    ignoreBrokenPipeSignal();
    if (data_.empty() && !holdsOpen_) {
        fd_.reset();
        return;
    }
    makeNonBlocking(fd_.get());
    source_ = loop_.watch(fd_.get(), POLLOUT, [this](short) { writeSome(); });
}

InputWriter::~InputWriter() {
    stop();
}

void InputWriter::stop() {
    // The timer's callback captures this, so it must be cancelled before the writer can be
    // destroyed.
    if (holdRelease_) {
        loop_.cancel(*holdRelease_);
        holdRelease_.reset();
    }
    if (!source_) {
        return;
    }
    loop_.remove(*source_);
    source_.reset();
    fd_.reset();
}

void InputWriter::finish(const Bytes& rest) {
    if (!holdsOpen_) {
        return;
    }
    holdsOpen_ = false;
    if (!source_) {
        return;
    }
    data_.insert(data_.end(), rest.begin(), rest.end());
    if (offset_ >= data_.size()) {
        stop();
        return;
    }
    // A writer waiting in hold is not idle: its timer resumes the source, and resuming here would
    // cut the wait short.
    if (isIdle_) {
        isIdle_ = false;
        loop_.resume(*source_);
    }
}

void InputWriter::writeSome() {
    if (offset_ >= data_.size()) {
        // Only a writer held open gets here: it waits for finish() without spinning on POLLOUT.
        isIdle_ = true;
        loop_.suspend(*source_);
        return;
    }
    std::optional<std::size_t> allowed = allowedNow();
    if (!allowed) {
        return;
    }
    std::size_t count = std::min(*allowed, data_.size() - offset_);
    ssize_t written = ::write(fd_.get(), data_.data() + offset_, count);
    if (written < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            // The reader has gone (EPIPE) or the pipe broke: nothing more can be delivered.
            stop();
        }
        return;
    }
    offset_ += static_cast<std::size_t>(written);
    if (offset_ >= data_.size() && !holdsOpen_) {
        stop();
    }
}

std::optional<std::size_t> InputWriter::allowedNow() {
    std::size_t remaining = data_.size() - offset_;
    if (!pace_) {
        return remaining;
    }
    auto allowance = static_cast<std::size_t>(std::max<std::int64_t>(pace_->allowance(), 0));
    // Bytes below the allowance go unpaced: with an allowance of 65536 and offset_ at 60000, at
    // most 5536 are let through.
    if (offset_ < allowance) {
        return std::min(remaining, allowance - offset_);
    }
    std::optional<double> rate = pace_->pacingRate();
    if (!rate) {
        pacedRate_.reset();
        return remaining;
    }
    EventLoop::Instant current = loop_.now();
    if (!pacedRate_ || *pacedRate_ != *rate) {
        pacedRate_ = rate;
        pacedSince_ = current;
        pacedFrom_ = offset_;
    }
    auto chunk = std::max(static_cast<std::size_t>(*rate / 50), smallestPacedChunk);
    double sent = static_cast<double>(offset_ - pacedFrom_);
    double elapsed = secondsOf(current - *pacedSince_);
    // A reader that stalled for longer than a chunk's worth does not get the lost time back in
    // one burst: the window starts again now.
    if (elapsed * *rate > sent + static_cast<double>(chunk)) {
        pacedSince_ = current;
        pacedFrom_ = offset_;
        sent = 0;
        elapsed = 0;
    }
    // At 1,000,000 bytes a second the chunk is 20000. A new window lets 20000 go at once; the
    // budget is then 0, and the wait for another full chunk is 0.02 seconds.
    double budget = std::floor(elapsed * *rate) + static_cast<double>(chunk) - sent;
    if (budget > 0) {
        return std::min({static_cast<std::size_t>(budget), remaining, chunk});
    }
    double next = static_cast<double>(std::min(remaining, chunk));
    double wait = (sent + next - static_cast<double>(chunk)) / *rate - elapsed;
    hold(std::max(shortestHold, wait));
    return std::nullopt;
}

void InputWriter::hold(double seconds) {
    if (holdRelease_ || !source_) {
        return;
    }
    loop_.suspend(*source_);
    holdRelease_ = loop_.scheduleAfter(kestrow::seconds(seconds), [this] { release(); });
}

void InputWriter::release() {
    // Cleared first, since hold returns early while a handle is set and the next pause would never
    // be scheduled.
    holdRelease_.reset();
    if (source_) {
        loop_.resume(*source_);
    }
}

}  // namespace kestrow
