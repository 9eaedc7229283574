#include "KestrowModel/FileStat.h"

#include <chrono>

namespace kestrow {

Date FileTime::date() const {
    using namespace std::chrono;
    return Date(duration_cast<Date::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace kestrow
