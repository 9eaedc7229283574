#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// Built-in values of the window model.
struct AppModelTunables {
    // Delay before the list tiers are settled again after new rows (the default of a stored property).
    static constexpr Duration tierFollowDelay = std::chrono::milliseconds(500);
    // How long the undo bar stays.
    static constexpr Duration undoBarDuration = std::chrono::seconds(10);
};

}  // namespace kestrow
