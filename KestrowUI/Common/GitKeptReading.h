#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/GitObservation.h"

#include <string>

namespace kestrow {

// A machine's last good git status, kept while its readings fail: when the first failure after
// it arrived, and the reason of the latest one.
struct GitKeptReading {
    GitStatus status;
    Date lastReadAt;
    std::string reason;
    bool operator==(const GitKeptReading&) const = default;
};

}  // namespace kestrow
