#include "KestrowUI/Common/RelativeTime.h"

namespace kestrow {

std::string RelativeTime::ago(Date date, Date now) {
    using namespace std::chrono;
    const auto seconds = duration_cast<std::chrono::seconds>(now - date).count();
    if (seconds < 0) {
        return "in the future";
    }
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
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

}  // namespace kestrow
