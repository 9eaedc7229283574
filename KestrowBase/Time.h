#pragma once

#include <chrono>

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

inline double secondsSince1970(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

}  // namespace kestrow
