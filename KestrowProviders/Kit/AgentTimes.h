#pragma once

#include "KestrowBase/Time.h"

#include <cmath>
#include <optional>

namespace kestrow {

// Times the agents write as numbers, turned into dates and durations. Dates here count
// nanoseconds in 64 bits (about 292 years either side of 1970), and converting a number past
// that range is undefined, so a number no agent could mean (out of range, infinite, not a
// number) gives none instead.
inline constexpr double agentSecondsLimit = 9.0e9;

inline std::optional<Date> dateFromAgentSeconds(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) > agentSecondsLimit) {
        return std::nullopt;
    }
    return dateFromSecondsSince1970(secondsSince1970);
}

inline std::optional<Date> dateFromAgentMilliseconds(double millisecondsSince1970) {
    return dateFromAgentSeconds(millisecondsSince1970 / 1000.0);
}

inline std::optional<Duration> durationFromAgentSeconds(double value) {
    if (!std::isfinite(value) || std::fabs(value) > agentSecondsLimit) {
        return std::nullopt;
    }
    return seconds(value);
}

}  // namespace kestrow
