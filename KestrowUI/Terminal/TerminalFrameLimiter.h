#pragma once

#include <chrono>
#include <optional>

namespace kestrow {

// Paces the repaints that output causes: at most one frame per interval, however fast the
// output comes, and the last change is always painted.
class TerminalFrameLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds sixtyFramesPerSecond{16'666'667};

    explicit TerminalFrameLimiter(std::chrono::nanoseconds interval = sixtyFramesPerSecond) : interval_(interval) {}

    // How long to wait, from `now`, before painting a change.
    std::chrono::nanoseconds delayBeforeFrame(Clock::time_point now) const {
        if (!lastFrame_) {
            return std::chrono::nanoseconds(0);
        }
        const auto due = *lastFrame_ + interval_;
        return due > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(due - now) : std::chrono::nanoseconds(0);
    }
    void framePainted(Clock::time_point now) { lastFrame_ = now; }

private:
    std::chrono::nanoseconds interval_;
    std::optional<Clock::time_point> lastFrame_;
};

}  // namespace kestrow
