/*
 * Words the time between two dates in two styles, both rounding down to whole units. They differ
 * on a date after `now`: ago() says so, while age() answers "just now".
 */
#include "KestrowUI/Common/RelativeTime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrow {

std::string RelativeTime::ago(Date date, Date now) {
    using namespace std::chrono;
    // The cast cuts towards zero, so a date less than a second ahead still reads "0 sec. ago".
    const auto seconds = duration_cast<std::chrono::seconds>(now - date).count();
    if (seconds < 0) {
        return "in the future";
    }
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    // Largest first, as the loop stops at the first unit that fits: 10 days are 864000 seconds,
    // which gives "1 wk. ago".
    static constexpr Unit units[] = {
        {365LL * 86400, "yr.", "yr."}, {30LL * 86400, "mo.", "mo."}, {7LL * 86400, "wk.", "wk."},
        {86400, "day", "days"},        {3600, "hr.", "hr."},          {60, "min.", "min."},
    };
    for (const auto& unit : units) {
        if (seconds >= unit.seconds) {
            const auto count = seconds / unit.seconds;
            return std::to_string(count) + " " + (count == 1 ? unit.one : unit.many) + " ago";
        }
    }
    return std::to_string(seconds) + " sec. ago";
}

std::string RelativeTime::age(Date date, Date now) {
    const double between = std::chrono::duration<double>(now - date).count();
    // The cap keeps the cast within the integer's range.
    const std::int64_t s =
        !std::isfinite(between) || between <= 0 ? 0 : static_cast<std::int64_t>(std::min(between, 1e15));
    if (s < 60) return "just now";
    if (s < 3600) return std::to_string(s / 60) + " min ago";
    if (s < 86'400) return std::to_string(s / 3600) + " h ago";
    return std::to_string(s / 86'400) + " d ago";
}

}  // namespace kestrow
