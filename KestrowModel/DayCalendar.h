#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <functional>

namespace kestrow {

// Where days begin: the user's local time zone, or a fixed offset from UTC (for tests and for
// reading dates the same way on every computer).
class DayCalendar {
public:
    // The time zone of this process (TZ, else the system's), read through the C library.
    static DayCalendar current();
    static DayCalendar fixedOffset(std::chrono::seconds fromUTC);

    // The first instant of the day that holds `date`.
    Date startOfDay(Date date) const { return startOfDay_(date); }

private:
    explicit DayCalendar(std::function<Date(Date)> startOfDay) : startOfDay_(std::move(startOfDay)) {}
    std::function<Date(Date)> startOfDay_;
};

}  // namespace kestrow
