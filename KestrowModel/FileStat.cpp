#include "KestrowModel/FileStat.h"

#include <chrono>

namespace kestrow {

Date FileTime::date() const {
    using namespace std::chrono;
    // A date counts nanoseconds in 64 bits (years 1677 to 2262); a time outside stops at its ends.
    if (seconds > maximumSeconds) return Date::max();
    if (seconds < -maximumSeconds) return Date::min();
    return Date(duration_cast<Date::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace kestrow
