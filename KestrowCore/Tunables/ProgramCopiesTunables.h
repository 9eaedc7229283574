#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// How long the notice that a program copied text stays.
struct ProgramCopiesTunables {
    // The default of a stored property.
    static constexpr Duration duration = std::chrono::seconds(4);
};

}  // namespace kestrow
