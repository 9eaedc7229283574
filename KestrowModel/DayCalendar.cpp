#include "KestrowModel/DayCalendar.h"

#include <ctime>

namespace kestrow {

DayCalendar DayCalendar::current() {
    return DayCalendar([](Date date) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
        std::tm local{};
        localtime_r(&seconds, &local);
        local.tm_hour = 0;
        local.tm_min = 0;
        local.tm_sec = 0;
        local.tm_isdst = -1;  // midnight may fall on the other side of a daylight-saving change
        return std::chrono::system_clock::from_time_t(std::mktime(&local));
    });
}

DayCalendar DayCalendar::fixedOffset(std::chrono::seconds fromUTC) {
    return DayCalendar([fromUTC](Date date) {
        using Days = std::chrono::days;
        const auto shifted = date + fromUTC;
        return std::chrono::floor<Days>(shifted) - fromUTC;
    });
}

}  // namespace kestrow
