#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace kestrow {

// A length of time: time-outs, intervals, debounces, back-off steps.
using Duration = std::chrono::nanoseconds;

// A moment of wall time (the agents' timestamps, file modification times, "now").
using Date = std::chrono::system_clock::time_point;

inline constexpr Duration seconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

inline constexpr double secondsOf(Duration value) {
    return std::chrono::duration<double>(value).count();
}

inline Date dateFromSecondsSince1970(double value) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(value)));
}

// The date of a number read from outside, or none for one that no date can hold (dates count
// nanoseconds in 64 bits, about 292 years either side of 1970; converting a number past that is
// undefined).
inline std::optional<Date> checkedDateFromSecondsSince1970(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 9.0e9) return std::nullopt;
    // Seconds times 10^9 is exact in a double only below 2^53 / 5^9 seconds (early 2116, and as
    // far before 1970): past that the whole seconds are converted in integers, the fraction apart.
    constexpr double exactProductLimit = 9007199254740992.0 / 1953125.0;
    if (std::fabs(value) < exactProductLimit) return dateFromSecondsSince1970(value);
    double whole = 0;
    const double fraction = std::modf(value, &whole);
    const auto nanoseconds = static_cast<std::int64_t>(whole) * 1'000'000'000 + std::llround(fraction * 1e9);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

inline double secondsSince1970(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

}  // namespace kestrow
