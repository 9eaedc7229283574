#pragma once

#include "KestrowBase/Time.h"
#include "KestrowUI/Common/AppModelTunables.h"

#include <chrono>

namespace kestrow {

// Timings of the sidebar's session list.
struct SessionListTunables {
    // After the store's observation failed, the first wait before subscribing again; each
    // further failure in a row doubles it, up to retryLongest.
    static constexpr Duration retryFirst = std::chrono::seconds(1);
    static constexpr Duration retryLongest = std::chrono::seconds(30);
    // How long the undo bar offers to reverse an archive.
    static constexpr Duration undoBarLifetime = AppModelTunables::undoBarDuration;
};

}  // namespace kestrow
