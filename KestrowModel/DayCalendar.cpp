#include "KestrowModel/DayCalendar.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>

namespace kestrow {

namespace {

constexpr std::time_t secondsADay = 24 * 60 * 60;

// mktime reads the time zone again at every call (when TZ is unset, a look at the zone file each
// time: microseconds a day, for every session a listing tiers); localtime_r does not. The zone is
// read again at most once a second, so that a change of zone is still seen.
void followZoneChanges() {
    static std::atomic<std::int64_t> readInSecond{-1};
    const std::int64_t second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::int64_t last = readInSecond.load(std::memory_order_relaxed);
    if (last == second) return;
    if (readInSecond.compare_exchange_strong(last, second, std::memory_order_relaxed)) tzset();
}

// Midnight of the local day holding `seconds` (whose local time is `local`), by the offset from
// UTC in force then. It is the day's first instant when that offset holds from a day before
// midnight to a day after: midnight then comes once, and mktime would find it. Else none.
std::optional<std::time_t> midnightByOffset(std::time_t seconds, const std::tm& local) {
    const std::time_t midnight = seconds - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    std::tm shown{};
    if (localtime_r(&midnight, &shown) == nullptr) return std::nullopt;
    if (shown.tm_gmtoff != local.tm_gmtoff || shown.tm_hour != 0 || shown.tm_min != 0 || shown.tm_sec != 0 ||
        shown.tm_mday != local.tm_mday || shown.tm_mon != local.tm_mon || shown.tm_year != local.tm_year) {
        return std::nullopt;
    }
    for (const std::time_t around : {midnight - secondsADay, midnight + secondsADay}) {
        std::tm then{};
        if (localtime_r(&around, &then) == nullptr || then.tm_gmtoff != local.tm_gmtoff) return std::nullopt;
    }
    return midnight;
}

}  // namespace

DayCalendar DayCalendar::current() {
    return DayCalendar([](Date date) {
        followZoneChanges();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
        std::tm local{};
        localtime_r(&seconds, &local);
        if (const std::optional<std::time_t> midnight = midnightByOffset(seconds, local)) {
            return std::chrono::system_clock::from_time_t(*midnight);
        }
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
