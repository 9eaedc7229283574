#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// How long a note about a machine stays.
struct RemoteNotesTunables {
    // The default of a stored property.
    static constexpr Duration duration = std::chrono::seconds(4);
};

}  // namespace kestrow
