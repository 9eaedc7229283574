/*
 * Builds the errors of remote work through one named function per kind, each filling only the text
 * or the duration its kind uses. The message is composed once, at construction, from those values.
 */
#include "KestrowModel/RemoteError.h"

#include <cstdint>

namespace kestrow {

// description() reads the other three members, so they must be declared before description_ in the
// class; members are initialised in declaration order.
RemoteError::RemoteError(Kind kind, std::string text, Duration after)
    : kind_(kind), text_(std::move(text)), after_(after), description_(description()) {}

RemoteError RemoteError::unreachable(std::string reason) {
    return RemoteError(Kind::unreachable, std::move(reason), Duration::zero());
}

RemoteError RemoteError::timedOut(Duration after) {
    return RemoteError(Kind::timedOut, {}, after);
}

RemoteError RemoteError::notConnected() {
    return RemoteError(Kind::notConnected, {}, Duration::zero());
}

RemoteError RemoteError::refused(std::string text) {
    return RemoteError(Kind::refused, std::move(text), Duration::zero());
}

RemoteError RemoteError::unreadable(std::string text) {
    return RemoteError(Kind::unreadable, std::move(text), Duration::zero());
}

std::string RemoteError::noAnswer(Duration within) {
    constexpr std::int64_t second = 1'000'000'000;
    constexpr std::int64_t half = second / 2;
    const std::int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(within).count();
    // Rounds to the nearest second, halves away from zero: 1.4 s gives 1, 1.5 s gives 2 and -1.5 s
    // gives -2. Division truncates towards zero, so a negative value is negated before the half is
    // added.
    const std::int64_t seconds = nanoseconds >= 0 ? (nanoseconds + half) / second : -((-nanoseconds + half) / second);
    return "no answer within " + std::to_string(seconds) + " s";
}

std::string RemoteError::description() const {
    switch (kind_) {
        case Kind::unreachable: return "unreachable: " + text_;
        case Kind::timedOut: return "timed out: " + noAnswer(after_);
        case Kind::notConnected: return "not connected";
        case Kind::refused: return "refused: " + text_;
        case Kind::unreadable: return "unreadable: " + text_;
    }
    return {};
}

}  // namespace kestrow
