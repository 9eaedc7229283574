#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Locked.h"

#include <cstdint>
#include <optional>

namespace kestrow {

// The pace of one transfer, shared by reference between the transfer's owner and the process or
// writer that carries its bytes. The owner sets the rate (and may change it while the stream
// runs); the carrier reads it at every step, passes the first `allowance` bytes unpaced, and
// reports what it did so that the owner can measure the link afterwards. Thread-safe.
class OutputPace {
public:
    using Instant = ContinuousClock::Instant;

    // A stretch of bytes that passed without pacing, and the seconds from its first to its last read.
    struct UnpacedHead {
        std::int64_t bytes = 0;
        double seconds = 0;
        bool operator==(const UnpacedHead&) const = default;
    };

    // `rate` in bytes per second; none, zero or less means unpaced.
    explicit OutputPace(std::optional<double> rate = std::nullopt, std::int64_t allowance = 0);

    OutputPace(const OutputPace&) = delete;
    OutputPace& operator=(const OutputPace&) = delete;

    std::optional<double> rate() const;
    void setRate(std::optional<double> rate);
    // The rate a stream is to be held to now: the rate when it is a number above 0, else none.
    std::optional<double> pacingRate() const;

    // Bytes at the start of a stream that pass before pacing begins.
    std::int64_t allowance() const { return allowance_; }

    // The carrier read `bytes` without pacing them at `at`.
    void noteUnpaced(std::int64_t bytes, Instant at);
    // The carrier held the stream back. The unpaced head ends here: bytes noted unpaced later (after
    // the program ended, or once the rate was cleared) no longer count towards it.
    void notePaced();

    // Whether the carrier ever held the stream back.
    bool hasPaced() const;
    // The bytes noted unpaced before the stream was first held back, and the time they spanned;
    // none when nothing was noted.
    std::optional<UnpacedHead> unpacedHead() const;

private:
    struct State {
        std::optional<double> rate{};
        bool hasPaced = false;
        std::int64_t headBytes = 0;
        std::optional<Instant> headStart{};
        std::optional<Instant> headEnd{};
    };

    const std::int64_t allowance_;
    Locked<State> state_;
};

}  // namespace kestrow
